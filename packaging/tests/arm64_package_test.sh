#!/usr/bin/env bash
# The arm64 packages that CPack makes of the cross build: the Debian packages' architecture and
# requirements (stated, as this machine cannot read them from an arm64 C library), the .tar.gz
# named linux-arm64 with the files of both, and its programs at work under qemu in a Debian 11
# arm64 root: --version, help, a completion request, the emulator with the tool against it,
# and an API error.
# Usage: arm64_package_test.sh BUILD ROOT
source "$(dirname "$0")/common.sh"
build=$1 root=$2

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; finish; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/out/tarvane_${version}_arm64.deb"
emulator_deb="$work/out/tarvane-emulator_${version}_arm64.deb"
tgz="$work/out/tarvane-$version-linux-arm64.tar.gz"
for file in "$deb" "$emulator_deb" "$tgz"; do
  [ -f "$file" ] || { ls "$work/out" >&2; fail "no $(basename "$file")"; finish; }
done
for file in "$deb" "$emulator_deb"; do
  [ "$(dpkg-deb --field "$file" Architecture)" = arm64 ] || fail "$(basename "$file"): not arm64"
done
[ "$(dpkg-deb --field "$deb" Depends)" = "libc6 (>= 2.31), libcurl4 (>= 7.74.0), ca-certificates" ] ||
  fail "the tool's Depends: $(dpkg-deb --field "$deb" Depends)"
[ "$(dpkg-deb --field "$emulator_deb" Depends)" = "libc6 (>= 2.31)" ] ||
  fail "the emulator's Depends: $(dpkg-deb --field "$emulator_deb" Depends)"
for file in "$deb" "$emulator_deb"; do
  dpkg-deb --contents "$file" | awk '{print $6}' | sed -n 's|^\./usr/||p' | grep -v '/$' | grep -v '^$'
done | sort >"$work/deb.files"
tar -tzf "$tgz" | sed 's|^[^/]*/||' | grep -v '/$' | grep -v '^$' | sort >"$work/tgz.files"
diff "$work/deb.files" "$work/tgz.files" >&2 || fail "the .tar.gz holds other files"
grep -qx share/man/man1/tarvane-volumes.1 "$work/deb.files" || fail "no manual pages"

mkdir -p "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked"
bin="$work/unpacked/tarvane-$version-linux-arm64/bin"
readelf -h "$bin/tarvane" | grep -q 'Machine:.*AArch64' || fail "the tool is no arm64 program"
run_env=()
run() { clean_env "${run_env[@]}" qemu-aarch64-static -L "$root" "$@"; }
[ "$(run "$bin/tarvane" --version)" = "tarvane version $version" ] || fail "--version"
run "$bin/tarvane" help | grep -q '^Usage:' || fail "help"
run "$bin/tarvane" __complete vol 2>/dev/null | grep -q '^volumes' || fail "completion request"

run "$bin/tarvane-emulator" --port 0 --key tvk_arm >"$work/emulator.out" 2>&1 &
emulator=$!
for _ in $(seq 200); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
run_env=(TARVANE_API_URL="$(sed -n '1s/^listening on //p' "$work/emulator.out")"
  TARVANE_API_KEY=tvk_arm TARVANE_PROJECT=prj-demo)
run "$bin/tarvane" volumes create -d '{"name":"arm-1","size":10}' >"$work/created" 2>&1 ||
  fail "volumes create: $(cat "$work/created")"
listed=$(run "$bin/tarvane" volumes list 2>&1)
[ "$(grep -c arm-1 <<<"$listed")" = 1 ] || fail "volumes list: $listed"
run "$bin/tarvane" volumes get vol-missing >/dev/null 2>"$work/error" && fail "a missing volume succeeded"
[[ "$(cat "$work/error")" == "Error: "* ]] || fail "API error: $(cat "$work/error")"
kill "$emulator" 2>/dev/null
wait "$emulator" 2>/dev/null

finish
