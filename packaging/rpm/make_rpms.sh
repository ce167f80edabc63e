#!/usr/bin/env bash
# Makes the RPM packages of a built tree with Debian's rpm tools: tarvane-VERSION.ARCH.rpm and
# tarvane-emulator-VERSION.ARCH.rpm in OUT, ARCH being the build's processor (x86_64, aarch64).
# The files are those that the Debian packages hold, installed with the build's own strip.
# Prints the two packages' paths.
# Usage: make_rpms.sh BUILD OUT
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
recipe="$(cd "$(dirname "$0")" && pwd)/tarvane.recipe"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
case "$(readelf -h "$build/tarvane" | sed -n 's/^ *Machine: *//p')" in
  AArch64) arch=aarch64 ;;
  *X86-64) arch=x86_64 ;;
  *) echo "make_rpms.sh: $build/tarvane is of no processor known here" >&2; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for component in tool emulator; do
  DESTDIR="$work/stage" cmake --install "$build" --prefix /usr --strip --component "$component" \
    >/dev/null
done
mkdir -p "$out"
rpmbuild -bb --quiet --target "$arch-linux" \
  --define "_topdir $work/top" --define "_rpmdir $out" \
  --define "_rpmfilename %%{NAME}-%%{VERSION}.%%{ARCH}.rpm" \
  --define "version_of_build $version" --define "stage $work/stage" \
  --define "_buildhost tarvane" --define "source_date_epoch_from_changelog 0" \
  "$recipe" >"$work/rpmbuild.log" 2>&1 || { cat "$work/rpmbuild.log" >&2; exit 1; }
echo "$out/tarvane-$version.$arch.rpm"
echo "$out/tarvane-emulator-$version.$arch.rpm"
