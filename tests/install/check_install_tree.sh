#!/usr/bin/env bash
# Installs the build into a staging folder and checks that everything a user
# needs lands where Debian expects it.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

status=0
expect() {
  if [ ! -e "$stage/usr/$1" ]; then echo "missing: /usr/$1"; status=1; fi
}
for program in zantrel-isp zantrel-isp-cli zantrel-isp-pack zantrel-isp-sim; do
  expect "bin/$program"
  if [ -e "$stage/usr/bin/$program" ] && [ ! -x "$stage/usr/bin/$program" ]; then
    echo "not executable: /usr/bin/$program"; status=1
  fi
done
expect lib/udev/rules.d/60-zantrel-isp.rules
expect share/applications/zantrel-isp.desktop
expect share/icons/hicolor/scalable/apps/zantrel-isp.svg
expect share/metainfo/io.zantrel.isp.metainfo.xml

rules="$stage/usr/lib/udev/rules.d/60-zantrel-isp.rules"
if [ -e "$rules" ]; then
  grep -q 'TAG+="uaccess"' "$rules" || { echo "udev rules lack uaccess"; status=1; }
  for pid in 7300 7400 7500 75f0 7600 7700 7800 7900 7b00 7010 7040; do
    grep -q "ATTRS{idProduct}==\"$pid\"" "$rules" || { echo "udev rules lack PID $pid"; status=1; }
  done
fi
desktop="$stage/usr/share/applications/zantrel-isp.desktop"
if [ -e "$desktop" ]; then
  grep -q '^Exec=zantrel-isp$' "$desktop" || { echo "desktop entry does not start zantrel-isp"; status=1; }
fi
if command -v desktop-file-validate >/dev/null && [ -e "$desktop" ]; then
  desktop-file-validate "$desktop" || status=1
fi
# The installed window program opens as the tool, and the installed pack tool
# makes a package of it (its default base) that opens as a package.
. "$(dirname "$0")/window_face.sh"
program="$stage/usr/bin/zantrel-isp"
face=$(window_face "$program")
[ "$face" = "zantrel-isp: tool mode" ] || { echo "installed zantrel-isp opens as: $face"; status=1; }
"$stage/usr/bin/zantrel-isp-pack" -o "$stage/package" --vid 0C45 --pid 7300 >/dev/null || status=1
face=$(window_face "$stage/package")
[ "$face" = "zantrel-isp: package mode" ] || { echo "package of the installed program opens as: $face"; status=1; }

[ $status -eq 0 ] && echo "install tree complete"
exit $status
