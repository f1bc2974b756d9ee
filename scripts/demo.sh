#!/usr/bin/env bash
# The main job on simulated devices: builds what is needed, starts the device
# simulator with two devices, and lists them through the device link.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Only the simulator and the command-line front end are needed here.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZISP_BUILD_GUI=OFF -DZISP_BUILD_TESTS=OFF -DZISP_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target zantrel-isp-sim zantrel-isp-cli

sim=build-demo/src/sim/zantrel-isp-sim
cli=build-demo/src/cli/zantrel-isp-cli

# The bus socket lives in a private folder; the simulator goes when we do.
dir=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

"$sim" "$dir/bus" --device 0c45:7300:0100:8 --device 0c45:7300:0100:8 >"$dir/sim.log" &
sim_pid=$!
# The simulator writes its first line once it listens.
for _ in $(seq 100); do
  [ -s "$dir/sim.log" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "the simulator did not start" >&2; exit 1; }
  sleep 0.05
done
cat "$dir/sim.log"

echo
echo "\$ ZISP_VIRTUAL_HID=$dir/bus zantrel-isp-cli list --vid 0C45 --pid 7300 --size 8"
ZISP_VIRTUAL_HID="$dir/bus" "$cli" list --vid 0C45 --pid 7300 --size 8
