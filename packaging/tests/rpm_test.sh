#!/usr/bin/env bash
# The RPM packages of a built tree (packaging/rpm/make_rpms.sh): rpmlint reports nothing but what
# the build recipe explains; the requirements are exactly the stated ones
# (no generated names); and both packages install with `rpm --root` into a scratch copy of a
# Debian 11 root, where the files are in the places RPM distributions use and the installed
# tool runs: under qemu for aarch64, against the installed emulator; for x86_64 through the
# root's own loader and C library, and against the emulator with this machine's (the build
# root has no libcurl). (--nodeps: the root has no RPM database of its packages.)
# Usage: rpm_test.sh BUILD ROOT
source "$(dirname "$0")/common.sh"
build=$1 base=$2
recipe="$(dirname "$0")/../rpm/tarvane.recipe"

if ! "$(dirname "$0")/../rpm/make_rpms.sh" "$build" "$work/out" >"$work/rpms" 2>"$work/make.log"; then
  cat "$work/make.log" >&2
  fail "make_rpms.sh"
  finish
fi
tool_rpm=$(sed -n 1p "$work/rpms") emulator_rpm=$(sed -n 2p "$work/rpms")
arch=${tool_rpm%.rpm}
arch=${arch##*.}
for file in "$tool_rpm" "$emulator_rpm"; do
  [ -f "$file" ] || fail "no $(basename "$file")"
done
[[ "$(basename "$tool_rpm")" =~ ^tarvane-[0-9.]+\.(x86_64|aarch64)\.rpm$ ]] ||
  fail "the tool's package is named $(basename "$tool_rpm")"

# rpmlint: whatever it reports is explained in the build recipe.
rpmlint "$tool_rpm" "$emulator_rpm" >"$work/lint" 2>&1
grep -q ' packages and 0 specfiles checked' "$work/lint" || fail "rpmlint: $(cat "$work/lint")"
while read -r tag; do
  grep -q "^# - $tag:" "$recipe" || fail "rpmlint reports $tag, which the recipe does not explain: $(grep -F ": $tag" "$work/lint")"
done < <(sed -n 's/^[^ ]*: [EW]: \([^ ]*\).*/\1/p' "$work/lint" | sort -u)

requires() { rpm -qp --requires "$1" 2>/dev/null | grep -v '^rpmlib(' | sort | paste -sd ','; }
[ "$(requires "$tool_rpm")" = "ca-certificates,glibc >= 2.31,libcurl >= 7.74" ] ||
  fail "the tool requires: $(requires "$tool_rpm")"
[ "$(requires "$emulator_rpm")" = "glibc >= 2.31" ] ||
  fail "the emulator requires: $(requires "$emulator_rpm")"
[ "$(rpm -qp --queryformat '%{ARCH}' "$tool_rpm")" = "$arch" ] || fail "the package's ARCH"

root="$work/root"
cp -a "$base" "$root"
rpm --root "$root" --dbpath /var/lib/rpm -i --nodeps --ignorearch "$tool_rpm" "$emulator_rpm" >"$work/rpm.log" 2>&1 ||
  { cat "$work/rpm.log" >&2; fail "rpm --root -i"; finish; }
rpm --root "$root" --dbpath /var/lib/rpm -q tarvane tarvane-emulator >/dev/null || fail "rpm -q after installing"
for file in bin/tarvane bin/tarvane-emulator share/man/man1/tarvane.1.gz \
  share/man/man1/tarvane-volumes.1.gz share/man/man1/tarvane-emulator.1.gz \
  share/bash-completion/completions/tarvane share/zsh/site-functions/_tarvane \
  share/fish/vendor_completions.d/tarvane.fish share/doc/tarvane/README.md \
  share/licenses/tarvane/LICENSE share/licenses/tarvane-emulator/LICENSE; do
  [ -s "$root/usr/$file" ] || fail "no /usr/$file installed"
done
[ ! -e "$root/usr/share/zsh/vendor-completions" ] || fail "a Debian zsh folder is installed"

# The installed programs, run in the root (run) and making requests (request), with the
# variables in run_env.
run_env=()
if [ "$arch" = aarch64 ]; then
  run() { clean_env "${run_env[@]}" qemu-aarch64-static -L "$root" "$root$1" "${@:2}"; }
  request() { run "$@"; }
else
  library_path="$root/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu"
  run() {
    clean_env "${run_env[@]}" "$root/lib64/ld-linux-x86-64.so.2" --library-path "$library_path" \
      "$root$1" "${@:2}"
  }
  request() { clean_env "${run_env[@]}" "$root$1" "${@:2}"; }
fi
version=$(run /usr/bin/tarvane --version)
[[ "$version" =~ ^tarvane\ version\ [0-9.]+$ ]] || fail "installed tarvane --version: $version"
[ "$(run /usr/bin/tarvane completion bash)" = "$(cat "$root/usr/share/bash-completion/completions/tarvane")" ] ||
  fail "the installed bash completion is not the tool's"
run /usr/bin/tarvane-emulator --port 0 --key tvk_rpm >"$work/emulator.out" 2>&1 &
emulator=$!
for _ in $(seq 200); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
url=$(sed -n '1s/^listening on //p' "$work/emulator.out")
run_env=(TARVANE_API_URL="$url" TARVANE_API_KEY=tvk_rpm TARVANE_PROJECT=prj-demo)
created=$(request /usr/bin/tarvane volumes create -d '{"name":"rpm-1","size":10}' 2>&1)
listed=$(request /usr/bin/tarvane volumes list 2>&1)
kill "$emulator" 2>/dev/null
wait "$emulator" 2>/dev/null
[[ "$listed" == *rpm-1* ]] || fail "the installed tool against the installed emulator: $created / $listed"

finish
