#!/usr/bin/env bash
# `cmake --install` of a built tree into a staging folder (DESTDIR): the tool's component
# (the tool, the completion files exactly as the installed tool prints them, manual pages that
# render without warnings, one page per command of the root, and the documentation), then the
# emulator's (the emulator, its manual page, the licence).
# Usage: install_test.sh <build folder>
source "$(dirname "$0")/common.sh"
build=$1
stage="$work/stage"

DESTDIR="$stage" cmake --install "$build" --prefix /usr --component tool >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; finish; }
usr="$stage/usr"

for file in bin/tarvane share/bash-completion/completions/tarvane \
  share/zsh/vendor-completions/_tarvane share/fish/vendor_completions.d/tarvane.fish \
  share/man/man1/tarvane.1 share/man/man1/tarvane-volumes.1 share/doc/tarvane/README.md \
  share/doc/tarvane/LICENSE; do
  [ -f "$usr/$file" ] || fail "missing $file"
done
[ -x "$usr/bin/tarvane" ] || fail "bin/tarvane is not executable"

# The completion files are what the installed tool itself prints.
for pair in bash:share/bash-completion/completions/tarvane zsh:share/zsh/vendor-completions/_tarvane \
  fish:share/fish/vendor_completions.d/tarvane.fish; do
  shell=${pair%%:*} file=${pair#*:}
  clean_env "$usr/bin/tarvane" completion "$shell" >"$work/$shell.expected" ||
    fail "tarvane completion $shell"
  cmp -s "$work/$shell.expected" "$usr/$file" || fail "$file differs from tarvane completion $shell"
done

# One page for every command that the root offers, none for help; every page renders cleanly.
clean_env "$usr/bin/tarvane" __completeNoDesc "" 2>/dev/null | sed '/^:/d; /^help$/d' |
  sed 's/.*/tarvane-&.1/' | sort >"$work/pages.expected"
echo tarvane.1 >>"$work/pages.expected"
(cd "$usr/share/man/man1" && ls) | sort >"$work/pages.installed"
sort -o "$work/pages.expected" "$work/pages.expected"
[ "$(wc -l <"$work/pages.expected")" -eq 30 ] || fail "expected tarvane(1) and 29 command pages"
diff "$work/pages.expected" "$work/pages.installed" >&2 || fail "installed pages differ"
for page in "$usr"/share/man/man1/*.1; do
  warnings=$(clean_env MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt")
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  [ -s "$work/page.txt" ] || fail "$(basename "$page") renders empty"
done
clean_env MANWIDTH=100 man -l "$usr/share/man/man1/tarvane-volumes.1" 2>/dev/null >"$work/volumes.txt"
for text in "tarvane volumes update <id> [flags]" "-d, --data string" "--timeout duration"; do
  grep -qF -- "$text" "$work/volumes.txt" || fail "tarvane-volumes(1) lacks: $text"
done

# The emulator's component, on its own.
emulator="$work/emulator"
DESTDIR="$emulator" cmake --install "$build" --prefix /usr --component emulator \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install the emulator"; }
(cd "$emulator" && find . -type f | sort) >"$work/emulator.files"
printf '%s\n' ./usr/bin/tarvane-emulator ./usr/share/doc/tarvane-emulator/LICENSE \
  ./usr/share/man/man1/tarvane-emulator.1 | diff - "$work/emulator.files" >&2 ||
  fail "the emulator's component holds other files"
clean_env "$emulator/usr/bin/tarvane-emulator" --help | grep -q -- '--state FILE' ||
  fail "tarvane-emulator --help"
warnings=$(clean_env MANWIDTH=80 man --warnings -l "$emulator/usr/share/man/man1/tarvane-emulator.1" \
  2>&1 >"$work/page.txt")
[ -z "$warnings" ] || fail "tarvane-emulator.1: $warnings"
grep -q -- '--op-duration' "$work/page.txt" || fail "tarvane-emulator.1 lacks --op-duration"

finish
