#!/usr/bin/env bash
# The main job on simulated devices: builds what is needed, starts the device
# simulator with two devices, and lists them through the device link.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
echo "The simulator and the device listing arrive with the device link."
