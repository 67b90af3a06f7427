#!/usr/bin/env bash
# Builds the Debian packages trelvo-server_<version>_<arch>.deb and
# trelvo-server-sandbox_<version>_<arch>.deb (erp-sandbox and the gateway
# stand-in) from the release preset, with only the packaged programs built,
# checks their contents, dependencies and systemd units, and prints where
# they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package

build=build/release
arch=$(dpkg --print-architecture)
# /usr for the package's paths; no test, benchmark or window (the release
# preset turns them on again); cpack installs what is built, not "all".
cmake --preset release -G Ninja -DCMAKE_INSTALL_PREFIX=/usr \
  -DTRELVO_BUILD_TESTS=OFF -DTRELVO_BUILD_BENCH=OFF -DTRELVO_BUILD_GUI=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target trelvo-server trelvo-checkout trelvo_package_proxy trelvo_web_files \
  erp-sandbox gateway-sandbox
rm -f "$build"/package/trelvo-server*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null

deb=$(ls "$build"/package/trelvo-server_*_"$arch".deb 2>/dev/null | head -n1 || true)
sandbox=$(ls "$build"/package/trelvo-server-sandbox_*_"$arch".deb 2>/dev/null | head -n1 || true)
for f in "$deb" "$sandbox"; do
  [[ -n $f && -f $f ]] || { echo "FAIL: a package is missing in $build/package" >&2; ls "$build/package" >&2; exit 1; }
done

fail=0
# has_files DEB FILE...: each FILE is in DEB.
has_files() {
  local deb=$1 contents f
  shift
  contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
  for f in "$@"; do
    if grep -qxF "$f" <<<"$contents"; then echo "ok   contents: $f"; else echo "FAIL contents: $f missing in $(basename "$deb")"; fail=1; fi
  done
}
# has_depends DEB NAME...: each NAME is in DEB's Depends.
has_depends() {
  local deb=$1 depends d
  shift
  depends=$(dpkg-deb --field "$deb" Depends)
  for d in "$@"; do
    if grep -qE "(^|[ ,])$d( |,|$)" <<<"$depends"; then echo "ok   depends: $(basename "$deb"): $d"; else echo "FAIL depends: $d not in '$depends'"; fail=1; fi
  done
}

has_files "$deb" ./usr/bin/trelvo-server ./usr/bin/trelvo-checkout \
  ./usr/share/trelvo-server/templates/serverfunctioninvoker.html \
  ./usr/share/trelvo-server/templates/reversestring.html \
  ./usr/share/trelvo-server/js/dsrest.js ./usr/share/trelvo-server/js/serverfunctions.js \
  ./etc/trelvo-server/config.ini ./usr/lib/systemd/system/trelvo-server.service
has_depends "$deb" libc6 libsqlite3-0 libcurl4 libodbc2 libinih1 libmimalloc2.0 adduser
has_files "$sandbox" ./usr/bin/erp-sandbox ./usr/bin/gateway-sandbox \
  ./usr/lib/systemd/system/trelvo-gateway-sandbox.service
has_depends "$sandbox" libc6 libsqlite3-0 trelvo-server
# The stand-ins belong to the sandbox package only.
if dpkg-deb --contents "$deb" | grep -qE '/(erp|gateway)-sandbox$'; then
  echo "FAIL contents: a stand-in is in $(basename "$deb")"; fail=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --control "$deb" "$work/control"
if grep -qxF /etc/trelvo-server/config.ini "$work/control/conffiles"; then
  echo "ok   conffiles: /etc/trelvo-server/config.ini"
else
  echo "FAIL conffiles: /etc/trelvo-server/config.ini is not a conffile"; fail=1
fi
dpkg-deb --extract "$deb" "$work/root"
dpkg-deb --extract "$sandbox" "$work/root"
# Newer than the program, or the server would try to rewrite it in its
# read-only share folder.
if [[ ! "$work/root/usr/share/trelvo-server/js/serverfunctions.js" -ot "$work/root/usr/bin/trelvo-server" ]]; then
  echo "ok   proxy: serverfunctions.js is not older than the program"
else
  echo "FAIL proxy: serverfunctions.js is older than the program"; fail=1
fi
# ExecStart names a program under /usr/bin, present only once installed:
# the check runs the packed one instead.
units=$work/root/usr/lib/systemd/system
packaging/verify-unit.sh "$units/trelvo-server.service" "$work/root/usr/bin/trelvo-server" || fail=1
packaging/verify-unit.sh "$units/trelvo-gateway-sandbox.service" "$work/root/usr/bin/gateway-sandbox" || fail=1

if ((fail)); then
  echo "FAIL: the packages have problems (above)" >&2
  exit 1
fi
echo "Package: $(realpath "$deb")"
echo "Package: $(realpath "$sandbox")"
