#!/usr/bin/env bash
# The shipped Linux programs run on glibc 2.31 and newer: none may need a symbol version of the
# C library newer than 2.31, a version of the shared C++ runtime or unwinder (they are linked
# in), or a shared library beyond the C library's own. The check reads the programs' dynamic
# symbols and needed libraries, and first proves that it fails on a program that does need a
# newer C library (one that calls arc4random, glibc 2.36, linked against this machine's, and
# the same for arm64 with the cross compiler when an arm64 program is checked).
# Usage: libc_floor_test.sh PROGRAM...
source "$(dirname "$0")/common.sh"

floor=2.31
allowed_libraries="libc.so.6 libpthread.so.0 libdl.so.2 libm.so.6 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1"

# The binutils that read PROGRAM: this machine's, or the arm64 cross ones.
objdump_of() {
  if readelf -h "$1" | grep -q 'Machine:.*AArch64'; then
    echo aarch64-linux-gnu-objdump
  else
    echo objdump
  fi
}

# Prints what PROGRAM needs beyond the floor, one line each; nothing when it runs there.
beyond_floor() {
  local program=$1 version library objdump
  objdump=$(objdump_of "$program")
  for version in $($objdump -T "$program" | grep -oE '\((GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+\)' |
    tr -d '()' | sort -u); do
    case "$version" in
      GLIBC_*)
        [ "$(printf '%s\n' "${version#GLIBC_}" "$floor" | sort -V | tail -n 1)" = "$floor" ] ||
          echo "symbol version $version: $($objdump -T "$program" | grep -F "($version)" |
            awk '{print $NF}' | sort -u | paste -sd ' ')"
        ;;
      *) echo "symbol version $version of a shared runtime" ;;
    esac
  done
  for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [[ " $allowed_libraries " == *" $library "* ]] || echo "needs the shared library $library"
  done
}

# The check must see a newer C library where there is one, for each processor checked.
cat >"$work/newer.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
int main(void) { printf("%u\n", arc4random()); return 0; }
C
compilers=(gcc)
for program in "$@"; do
  [ "$(objdump_of "$program")" = objdump ] || { compilers+=(aarch64-linux-gnu-gcc); break; }
done
for compiler in "${compilers[@]}"; do
  if $compiler -o "$work/newer" "$work/newer.c" 2>"$work/gcc.log"; then
    found=$(beyond_floor "$work/newer")
    [[ "$found" == *"GLIBC_2.36: arc4random"* ]] ||
      fail "the check misses a program of $compiler that needs glibc 2.36: <$found>"
  else
    cat "$work/gcc.log" >&2
    fail "cannot build the program that needs a newer C library with $compiler"
  fi
done

[ $# -gt 0 ] || fail "no program to check"
for program in "$@"; do
  found=$(beyond_floor "$program")
  [ -z "$found" ] || fail "$(basename "$program") does not run on glibc $floor:"$'\n'"$found"
done

finish
