#!/usr/bin/env bash
# Builds the .deb and checks its control data: name, version, runtime
# dependencies (shared libraries, never development packages) and contents.
set -euo pipefail
build=$1
version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb | head -n 1)

status=0
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "zantrel-isp" ] || { echo "Package: $(field Package)"; status=1; }
[ "$(field Version)" = "$version" ] || { echo "Version $(field Version) != $version"; status=1; }
depends=$(field Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libminizip1 zlib1g libc6; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib"; status=1; }
done
if grep -q -- '-dev' <<<"$depends"; then echo "Depends names a development package"; status=1; fi
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/zantrel-isp ./usr/bin/zantrel-isp-cli ./usr/bin/zantrel-isp-pack \
            ./usr/bin/zantrel-isp-sim ./usr/lib/udev/rules.d/60-zantrel-isp.rules; do
  grep -q " $path\$" <<<"$contents" || { echo "package lacks $path"; status=1; }
done
# The packaged window program (stripped) opens as the tool.
. "$(dirname "$0")/window_face.sh"
dpkg-deb -x "$deb" "$out/root"
face=$(window_face "$out/root/usr/bin/zantrel-isp")
[ "$face" = "zantrel-isp: tool mode" ] || { echo "packaged zantrel-isp opens as: $face"; status=1; }

[ $status -eq 0 ] && echo "package $(basename "$deb") checked"
exit $status
