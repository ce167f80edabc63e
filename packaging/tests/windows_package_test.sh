#!/usr/bin/env bash
# The Windows packages under wine: the .zip holds the tool, README.md, LICENSE and the
# PowerShell completion script; the .msi installs the tool under Program Files, a new cmd finds
# it through PATH and reaches a local server with it, and uninstalling removes the files and
# the PATH entry. Runs in the wine prefix that WINEPREFIX names (scripts/test's), and leaves it
# as it found it.
#   windows_package_test.sh ZIP MSI
source "$(dirname "$0")/common.sh"
zip=$1
msi=$2
export WINEDEBUG=-all
[ -n "${WINEPREFIX:-}" ] || { echo "windows_package_test.sh: WINEPREFIX names no prefix" >&2; exit 1; }
command -v wine >/dev/null || { echo "windows_package_test.sh: no wine" >&2; exit 1; }
python3 -c "import http.server" || { echo "windows_package_test.sh: no python3" >&2; exit 1; }
version=$(sed -n 's/^project(tarvane VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
folder='C:\Program Files\Tarvane'
installed="$WINEPREFIX/drive_c/Program Files/Tarvane"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# --- The .zip
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip") || fail "the .zip cannot be unpacked"
top="$work/zip/tarvane-$version-windows-x86_64"
for file in tarvane.exe README.md LICENSE tarvane-completion.ps1; do
  check "the .zip holds $file" test -s "$top/$file"
done
check "LICENSE is the Apache License 2.0" grep -q "Version 2.0, January 2004" "$top/LICENSE"
check "the completion script is what the tool prints" \
  cmp -s "$top/tarvane-completion.ps1" <(wine "$top/tarvane.exe" completion powershell </dev/null)
check "README.md says how to load the completion script from the profile" \
  grep -qF '. "$env:ProgramFiles\Tarvane\tarvane-completion.ps1"' "$top/README.md"

# --- The .msi
path_value() {
  wine reg query "$environment" /v PATH </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p'
}
# Wine's msiexec leaves the separator of a removed PATH entry behind, and its cmd stops
# searching PATH at an empty entry: the value is put back as it was, so that runs do not add up.
restore_path() {
  wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$original_path" /f </dev/null >/dev/null 2>&1
}
original_path=$(path_value)
[ -n "$original_path" ] || { echo "windows_package_test.sh: the prefix has no system PATH" >&2; exit 1; }
# Runs in a folder without the tool, so that only PATH can find it.
new_cmd() { (cd "$work" && wine cmd /c "$@" </dev/null 2>&1 | tr -d '\r'); }

# Should a check fail half-way, the prefix is left without the package.
trap 'wine msiexec /x "$msi" /qn </dev/null >/dev/null 2>&1; restore_path; rm -rf "$work"' EXIT
[ ! -e "$installed" ] || fail "Tarvane is already installed in the prefix"

check "msiexec /i installs" wine msiexec /i "$msi" /qn </dev/null
check "tarvane.exe is under Program Files" test -f "$installed/tarvane.exe"
check "the completion script is installed beside it" test -f "$installed/tarvane-completion.ps1"
path_value | grep -qiF "$folder" || fail "the system PATH lacks the tool's folder: $(path_value)"
out=$(new_cmd tarvane --version)
[ "$out" = "tarvane version $version" ] || fail "a new cmd does not find tarvane through PATH: $out"

# A request to a local server from there.
cat >"$work/server.py" <<'PY'
import http.server, sys
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"path":"%s","key":"%s"}' % (self.path.encode(), self.headers.get("X-Api-Key", "").encode())
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
print(server.server_address[1], flush=True)
server.timeout = 60
server.handle_request()
PY
coproc SERVER { exec python3 "$work/server.py"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
out=$(TARVANE_API_URL="http://127.0.0.1:$port" TARVANE_API_KEY=tvk_msi new_cmd tarvane api GET /v1/ping)
expected=$'{\n  "key": "tvk_msi",\n  "path": "/v1/ping"\n}'
[ "$out" = "$expected" ] || fail "the installed tool's request to a local server: $out"
kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null

check "msiexec /x uninstalls" wine msiexec /x "$msi" /qn </dev/null
[ ! -e "$installed" ] || fail "files are left after uninstalling: $(ls -A "$installed")"
! path_value | grep -qiF "$folder" || fail "the PATH entry is left after uninstalling: $(path_value)"
out=$(new_cmd tarvane --version)
[ "$out" != "tarvane version $version" ] || fail "a new cmd still finds tarvane after uninstalling"
finish
