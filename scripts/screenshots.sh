#!/usr/bin/env bash
# Pictures of the window and its start-up time: runs the real zantrel-isp
# under Xvfb against zantrel-isp-sim and lets the program grab its own window
# (ZISP_SCREENSHOT_DIR, see src/ui/screenshot_driver.h).
#
#   scripts/screenshots.sh [OUTPUT_DIR]      (default: <build>/screenshots)
#   ZISP_BUILD_DIR=build-ui scripts/screenshots.sh
#
# Pictures: package-idle, package-devicelist, package-running, package-done
# (the example package programming two simulated devices), tool-idle,
# tool-loaded, tool-running, tool-done (zantrel-isp as built, which is the
# tool: a KX6 file is loaded and programmed).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZISP_BUILD_DIR:-build}
out=$(realpath -m "${1:-$build/screenshots}")
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" \
  --target zantrel-isp zantrel-isp-sim zantrel-isp-pack example-package >/dev/null

app=$build/src/ui/zantrel-isp
sim=$build/src/sim/zantrel-isp-sim
pack=$build/src/pack/zantrel-isp-pack
examples=$build/examples/package/settings
command -v Xvfb >/dev/null || { echo "Xvfb is needed (apt-get install xvfb)" >&2; exit 1; }

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# A display of our own.
display=
for n in $(seq 91 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  display=":$n"
  break
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done

# Two demo boards that the example package knows by a special VID/PID entry,
# and one board on the tool's default ids.
"$sim" "$dir/bus" \
  --device 0c45:7300:0100:8,kind=bootloader,family=0,serial=board-A \
  --device 0c45:7300:0100:8,kind=bootloader,family=0,serial=board-B \
  --device 0c45:7903:0100:8,kind=bootloader,family=0,serial=bench-1 >"$dir/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/sim.log" ] && break; sleep 0.05; done

# The example package; its demo firmware suits the simulated chips.
kx6=$examples/Settings/FWFiles/KX6P7764_demo.KX6
package=$dir/zantrel-isp-example-package
"$pack" --base "$app" -o "$package" --image "$examples/Settings/FWFiles/KX48P72x_demo.hex" \
  --chip KX48P72x --password 40917263 --vid 0C45 --pid 7900 --security 0 --settings "$examples" >/dev/null

mkdir -p "$out"
# Tool mode remembers its chip and folder per user: not this user's.
export XDG_CONFIG_HOME=$dir/config
export DISPLAY=$display ZISP_VIRTUAL_HID=$dir/bus ZISP_SCREENSHOT_DIR=$out ZISP_SCREENSHOT_RUN=1
ZISP_SCREENSHOT_NAME=package timeout 180 "$package"
# The window program itself is the tool (it carries the tool marker).
ZISP_SCREENSHOT_NAME=tool ZISP_SCREENSHOT_LOAD="KX6P7764|$kx6" timeout 180 "$app"
unset ZISP_SCREENSHOT_DIR ZISP_SCREENSHOT_RUN

# Start-up: from the program's start to its first painted window, five times.
times=()
for _ in 1 2 3 4 5; do
  before=$(date +%s%3N)
  ZISP_STARTUP_MARK="$dir/mark" ZISP_EXIT_AFTER_PAINT=1 timeout 60 "$package" >/dev/null
  times+=($(( $(cat "$dir/mark") - before )))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "start-up to first paint (ms), five runs sorted: $sorted"
ls "$out"
