#!/usr/bin/env bash
# Builds the Debian package trelvo-server_<version>_<arch>.deb from the
# release preset (only the packaged programs are built), checks its
# contents, dependencies and systemd unit, and prints where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build/release
# /usr for the package's paths; cpack installs what is built, not "all".
cmake --preset release -G Ninja -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target trelvo-server trelvo-checkout trelvo_package_proxy trelvo_web_files
rm -f "$build"/package/trelvo-server_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null

debs=("$build"/package/trelvo-server_*_"$(dpkg --print-architecture)".deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "FAIL: no package in $build/package" >&2; exit 1; }

fail=0
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for f in ./usr/bin/trelvo-server ./usr/bin/trelvo-checkout \
  ./usr/share/trelvo-server/templates/serverfunctioninvoker.html \
  ./usr/share/trelvo-server/templates/reversestring.html \
  ./usr/share/trelvo-server/js/dsrest.js ./usr/share/trelvo-server/js/serverfunctions.js \
  ./etc/trelvo-server/config.ini ./usr/lib/systemd/system/trelvo-server.service; do
  if grep -qxF "$f" <<<"$contents"; then echo "ok   contents: $f"; else echo "FAIL contents: $f missing"; fail=1; fi
done

depends=$(dpkg-deb --field "$deb" Depends)
for d in libc6 libsqlite3-0 libcurl4 libodbc2 libinih1 libmimalloc2.0 adduser; do
  if grep -q "\b$d\b" <<<"$depends"; then echo "ok   depends: $d"; else echo "FAIL depends: $d not in '$depends'"; fail=1; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --control "$deb" "$work/control"
if grep -qxF /etc/trelvo-server/config.ini "$work/control/conffiles"; then
  echo "ok   conffiles: /etc/trelvo-server/config.ini"
else
  echo "FAIL conffiles: /etc/trelvo-server/config.ini is not a conffile"; fail=1
fi
dpkg-deb --extract "$deb" "$work/root"
# Newer than the program, or the server would try to rewrite it in its
# read-only share folder.
if [[ ! "$work/root/usr/share/trelvo-server/js/serverfunctions.js" -ot "$work/root/usr/bin/trelvo-server" ]]; then
  echo "ok   proxy: serverfunctions.js is not older than the program"
else
  echo "FAIL proxy: serverfunctions.js is older than the program"; fail=1
fi
# ExecStart names /usr/bin/trelvo-server, present only once installed: the
# check runs the packed program instead.
if packaging/verify-unit.sh "$work/root/usr/lib/systemd/system/trelvo-server.service" \
  "$work/root/usr/bin/trelvo-server"; then :; else fail=1; fi

if ((fail)); then
  echo "FAIL: $deb has problems (above)" >&2
  exit 1
fi
echo "Package: $(realpath "$deb")"
