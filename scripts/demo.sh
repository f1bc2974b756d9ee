#!/usr/bin/env bash
# The main job on simulated devices. Builds what is needed, starts the device
# simulator with two demo boards, then
#   - with a display: opens the example upgrade package; press Start;
#   - without one: programs both boards through zantrel-isp-cli with the
#     package's firmware and prints the outcome.
# Real devices: when ZISP_DEMO_REAL=1 is set, no simulator is started and the
# attached hardware is used instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build-demo
gui=OFF
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then gui=ON; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZISP_BUILD_GUI=$gui -DZISP_BUILD_TESTS=OFF -DZISP_BUILD_BENCH=OFF >/dev/null
targets=(zantrel-isp-sim zantrel-isp-cli example-package)
[ "$gui" = ON ] && targets+=(zantrel-isp)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

sim=$build/src/sim/zantrel-isp-sim
cli=$build/src/cli/zantrel-isp-cli
package=$build/examples/package/zantrel-isp-example-package
firmware=$build/examples/package/settings/Settings/FWFiles/KX6P7764_demo.KX6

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

if [ "${ZISP_DEMO_REAL:-0}" != 1 ]; then
  # Two demo boards running their user firmware, on the ids that the example
  # package's first special entry (chip KX6P7764) looks for.
  "$sim" "$dir/bus" \
    --device 0c45:7300:0100:8,kind=bootloader,family=0,serial=board-A \
    --device 0c45:7300:0100:8,kind=bootloader,family=0,serial=board-B >"$dir/sim.log" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$dir/sim.log" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "the simulator did not start" >&2; exit 1; }
    sleep 0.05
  done
  cat "$dir/sim.log"
  export ZISP_VIRTUAL_HID="$dir/bus"
fi

if [ "$gui" = ON ]; then
  echo "Opening the example upgrade package; press \"Start updating\", then tick the boards."
  "$package"
  echo
  echo "Now the tool, as installed: press Load File (Ctrl+O), pick KX6P7764 and"
  echo "  $firmware"
  echo "or drop that file on the window; the window counts the attached boards. Press Start."
  "$build/src/ui/zantrel-isp"
  exit 0
fi

echo
echo "No display: programming both boards from the command line."
echo "\$ zantrel-isp-cli program --chip KX6P7764 --file $(basename "$firmware") --vid 0C45 --pid 7300 --all"
status=0
"$cli" program --chip KX6P7764 --file "$firmware" --vid 0C45 --pid 7300 --all || status=$?
echo
if [ $status -eq 0 ]; then
  echo "Both boards were programmed and verified."
else
  echo "The run failed (exit status $status)."
fi
echo "To see the window without a display: scripts/screenshots.sh (runs it under Xvfb and writes PNG files)."
exit $status
