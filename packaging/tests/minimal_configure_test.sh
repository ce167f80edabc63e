#!/usr/bin/env bash
# A packager's build (the tool and the emulator): configured with the tests and the benchmarks
# switched off, it must need none of GoogleTest, Google Benchmark or the test-only libraries
# (zlib is no longer one of them: the tool decodes compressed answers with it).
# Looking any of them up fails the configure step here, as it would where they are missing.
# With a C library root, the same build against it (as scripts/package makes the packages) must
# configure too.
# Usage: minimal_configure_test.sh <source folder> [<C library root>]
source "$(dirname "$0")/common.sh"
source_dir=$1 libc_root=${2:-}

cat >"$work/missing.cmake" <<'CMAKE'
macro(find_package name)
  if("${name}" MATCHES "^(GTest|GoogleTest|benchmark|PkgConfig|OpenSSL)$")
    message(FATAL_ERROR "looked up ${name}, which a packager's build must not need")
  endif()
  _find_package(${ARGV})
endmacro()
CMAKE

configure() {
  cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES="$work/missing.cmake" "$@" >"$work/configure.log" 2>&1
}

if configure -DTARVANE_TESTS=OFF -DTARVANE_BENCH=OFF; then
  targets=$(ninja -C "$work/build" -t targets all 2>/dev/null)
  for target in tarvane tarvane-emulator tarvane-manpages tarvane_completion_files \
    tarvane_manual_pages package; do
    grep -q "^$target:" <<<"$targets" || fail "no target $target"
  done
  for target in tarvane_cli_tests tarvane_emulator_tests commandline_bench; do
    ! grep -q "^$target:" <<<"$targets" || fail "target $target in a packager's build"
  done
else
  cat "$work/configure.log" >&2
  fail "configure without tests and benchmarks"
fi

if [ -n "$libc_root" ]; then
  rm -rf "$work/build"
  configure -DTARVANE_TESTS=OFF -DTARVANE_BENCH=OFF -DTARVANE_LIBC_ROOT="$libc_root" || {
    cat "$work/configure.log" >&2
    fail "configure without tests and benchmarks against the C library root"
  }
fi

# The hiding works: a developer's configuration asks for those libraries.
rm -rf "$work/build"
if configure; then
  fail "the default configuration looked up none of the hidden libraries"
fi
grep -q "must not need" "$work/configure.log" || fail "the default configuration failed otherwise"

finish
