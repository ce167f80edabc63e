# Shared by the packaging tests: a private temporary folder, removed at exit, and the report of
# a failed check. Each test counts its failures and exits with status 1 if there was any.
set -uo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check DESCRIPTION COMMAND...: runs the command and reports a failure when it fails.
check() {
  local what=$1
  shift
  "$@" || fail "$what"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# A clean environment for the programs under test: a private home, no settings of the user.
clean_env() {
  env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    PATH="/usr/bin:/bin" TERM=dumb "$@"
}
mkdir -p "$work/home"
