#!/usr/bin/env bash
# The Windows packages under wine: the .zip holds the tool and the local API emulator, with their
# version resources, README.md, LICENSE and the PowerShell completion script; the .msi installs
# both under Program Files with its Add/Remove Programs entry, a new cmd finds them through PATH
# and the tool reaches a local server, the installed emulator among them, a newer build of the same version replaces it and an older one is refused, and
# uninstalling removes the files and the PATH entry. packaging/windows/pack, which makes the
# packages, signs them with a throwaway certificate made here, and the signatures verify.
# Runs in the wine prefix that WINEPREFIX names (scripts/test's), and leaves it as it found it.
#   windows_package_test.sh ZIP MSI
source "$(dirname "$0")/common.sh"
zip=$1
msi=$2
export WINEDEBUG=-all
[ -n "${WINEPREFIX:-}" ] || { echo "windows_package_test.sh: WINEPREFIX names no prefix" >&2; exit 1; }
command -v wine >/dev/null || { echo "windows_package_test.sh: no wine" >&2; exit 1; }
python3 -c "import http.server" || { echo "windows_package_test.sh: no python3" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "windows_package_test.sh: no osslsigncode" >&2; exit 1; }
# Debian's python3, with python3-pefile, reads the version resource.
debian_python=/usr/bin/python3
"$debian_python" -c "import pefile" || { echo "windows_package_test.sh: no python3-pefile" >&2; exit 1; }
pack="$(dirname "$0")/../windows/pack"
version=$(sed -n 's/^project(tarvane VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
folder='C:\Program Files\Tarvane'
installed="$WINEPREFIX/drive_c/Program Files/Tarvane"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# --- The .zip
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip") || fail "the .zip cannot be unpacked"
top="$work/zip/tarvane-$version-windows-x86_64"
for file in tarvane.exe tarvane-emulator.exe README.md LICENSE tarvane-completion.ps1; do
  check "the .zip holds $file" test -s "$top/$file"
done
check "LICENSE is the Apache License 2.0" grep -q "Version 2.0, January 2004" "$top/LICENSE"
check "the completion script is what the tool prints" \
  cmp -s "$top/tarvane-completion.ps1" <(wine "$top/tarvane.exe" completion powershell </dev/null)
check "README.md says how to load the completion script from the profile" \
  grep -qF '. "$env:ProgramFiles\Tarvane\tarvane-completion.ps1"' "$top/README.md"
out=$(wine "$top/tarvane-emulator.exe" --version </dev/null 2>&1)
[ "$out" = "tarvane-emulator $version" ] || fail "the .zip's emulator says for --version: $out"

# tarvane.exe's version resource: what Explorer shows in the file's details.
version_resource() {
  "$debian_python" - "$1" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
for fixed in pe.VS_FIXEDFILEINFO:
    for field in ("FileVersion", "ProductVersion"):
        high, low = getattr(fixed, field + "MS"), getattr(fixed, field + "LS")
        print("fixed %s %d.%d.%d.%d" % (field, high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF))
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        for key, value in sorted(table.entries.items()):
            print(table.LangID.decode(), key.decode(), value.decode())
PY
}
# expected_resource NAME DESCRIPTION
expected_resource() {
  echo "fixed FileVersion $version.0
fixed ProductVersion $version.0
040904B0 CompanyName Tarvane
040904B0 FileDescription $2
040904B0 FileVersion $version.0
040904B0 InternalName $1
040904B0 LegalCopyright Copyright (C) Tarvane. Apache License 2.0.
040904B0 OriginalFilename $1.exe
040904B0 ProductName Tarvane CLI
040904B0 ProductVersion $version.0"
}
out=$(version_resource "$top/tarvane.exe" 2>&1)
[ "$out" = "$(expected_resource tarvane "Tarvane command-line tool")" ] ||
  fail "tarvane.exe's version resource: $out"
out=$(version_resource "$top/tarvane-emulator.exe" 2>&1)
[ "$out" = "$(expected_resource tarvane-emulator "Tarvane local API emulator")" ] ||
  fail "tarvane-emulator.exe's version resource: $out"

# --- Signing, with a throwaway certificate authority and a code-signing certificate from it,
# whose key is encrypted. packaging/windows/pack makes two more builds of this version from
# the .zip's files: a newer one signed, an older one unsigned.
mkdir -p "$work/ca" "$work/newer" "$work/older"
(
  cd "$work/ca" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Throwaway test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
      -keyout ca.key -out ca.pem &&
    openssl req -newkey rsa:2048 -subj "/CN=Throwaway test signer" -passout pass:test-password \
      -keyout signer.key -out signer.csr &&
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
      "extendedKeyUsage=codeSigning" >signer.ext &&
    openssl x509 -req -days 2 -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -extfile signer.ext -out signer.pem
) >/dev/null 2>&1 || fail "openssl makes no throwaway certificate"
verify() { osslsigncode verify -CAfile "$work/ca/ca.pem" -in "$1" >/dev/null 2>&1; }
unsigned_line="packaging/windows/pack: the packages are unsigned (TARVANE_SIGN_CERT and TARVANE_SIGN_KEY are not set)"

cp -R "$top" "$work/newer/"
SOURCE_DATE_EPOCH=4000000000 TARVANE_SIGN_CERT="$work/ca/signer.pem" \
  TARVANE_SIGN_KEY="$work/ca/signer.key" TARVANE_SIGN_KEY_PASSWORD=test-password \
  "$pack" "$work/newer/${top##*/}" "$work/newer" >/dev/null 2>"$work/newer.err" ||
  fail "pack with a certificate: $(cat "$work/newer.err")"
[ ! -s "$work/newer.err" ] || fail "pack with a certificate says: $(cat "$work/newer.err")"
newer_msi="$work/newer/${top##*/}.msi"
mkdir -p "$work/newer/unzipped"
(cd "$work/newer/unzipped" && cmake -E tar xf "../${top##*/}.zip") || fail "the signed .zip cannot be unpacked"
check "the signed .zip's tarvane.exe verifies against the CA" verify "$work/newer/unzipped/${top##*/}/tarvane.exe"
check "the signed .zip's tarvane-emulator.exe verifies against the CA" \
  verify "$work/newer/unzipped/${top##*/}/tarvane-emulator.exe"
check "the signed .msi verifies against the CA" verify "$newer_msi"
cp "$work/newer/unzipped/${top##*/}/tarvane.exe" "$work/tampered.exe"
printf '\x90' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
! verify "$work/tampered.exe" || fail "a signed tarvane.exe with a changed byte verifies"
cp "$newer_msi" "$work/tampered.msi"
msibuild "$work/tampered.msi" -q "UPDATE Property SET Value = 'Someone' WHERE Property = 'Manufacturer'"
! verify "$work/tampered.msi" || fail "a signed .msi with a changed property verifies"

# A key that cannot be read (a wrong password) fails the run and leaves no package behind.
mkdir -p "$work/failed"
cp -R "$top" "$work/failed/"
cp "$newer_msi" "$work/failed/"
! TARVANE_SIGN_CERT="$work/ca/signer.pem" TARVANE_SIGN_KEY="$work/ca/signer.key" \
  TARVANE_SIGN_KEY_PASSWORD=wrong "$pack" "$work/failed/${top##*/}" "$work/failed" >/dev/null 2>&1 ||
  fail "pack succeeds with a wrong key password"
[ ! -e "$work/failed/${top##*/}.msi" ] && [ ! -e "$work/failed/${top##*/}.zip" ] ||
  fail "pack leaves packages behind when signing fails: $(ls "$work/failed")"

cp -R "$top" "$work/older/"
out=$(env -u TARVANE_SIGN_CERT -u TARVANE_SIGN_KEY SOURCE_DATE_EPOCH=1000000000 \
  "$pack" "$work/older/${top##*/}" "$work/older" 2>&1 >/dev/null) || fail "pack without a certificate: $out"
[ "$out" = "$unsigned_line" ] || fail "pack without a certificate says: $out"
older_msi="$work/older/${top##*/}.msi"
! verify "$older_msi" || fail "the unsigned .msi verifies"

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

# The Add/Remove Programs entries of the tool: the product code of each, one a line.
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
products() {
  wine reg query "$uninstall" /s </dev/null 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { n = split($0, parts, "\\"); key = parts[n] }
    /^ +DisplayName +REG_SZ +Tarvane CLI$/ { print key }'
}
# product_values CODE NAME...: those values of that entry, one a line as "NAME TYPE DATA".
product_values() {
  local entry name
  entry=$(wine reg query "$uninstall\\$1" </dev/null 2>/dev/null | tr -d '\r')
  shift
  for name in "$@"; do
    sed -n "s/^ *\($name\) *\(REG_[A-Z_]*\) *\(.*\)/\1 \2 \3/p" <<<"$entry"
  done
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
build_key='HKLM\Software\Tarvane'

# Should a check fail half-way, the prefix is left without the package.
trap 'for code in $(products); do wine msiexec /x "$code" /qn </dev/null >/dev/null 2>&1; done
  restore_path; rm -rf "$work"' EXIT
[ ! -e "$installed" ] && [ -z "$(products)" ] || fail "Tarvane is already installed in the prefix"

check "msiexec /i installs" wine msiexec /i "$msi" /qn </dev/null
check "tarvane.exe is under Program Files" test -f "$installed/tarvane.exe"
check "the completion script is installed beside it" test -f "$installed/tarvane-completion.ps1"
check "tarvane-emulator.exe is installed beside it" test -f "$installed/tarvane-emulator.exe"
path_value | grep -qiF "$folder" || fail "the system PATH lacks the tool's folder: $(path_value)"
out=$(new_cmd tarvane --version)
[ "$out" = "tarvane version $version" ] || fail "a new cmd does not find tarvane through PATH: $out"
[ "$(products)" = "$(product_code "$msi")" ] || fail "the entries in Add/Remove Programs: $(products)"
out=$(product_values "$(product_code "$msi")" InstallLocation NoModify)
expected="InstallLocation REG_SZ $folder\\
NoModify REG_DWORD 0x1"
[ "$out" = "$expected" ] || fail "the entry's install location and Modify: $out"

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

# The installed emulator, found through PATH too, and the installed tool against it.
out=$(new_cmd tarvane-emulator --version)
[ "$out" = "tarvane-emulator $version" ] || fail "a new cmd does not find tarvane-emulator through PATH: $out"
coproc EMULATOR { exec wine "$installed/tarvane-emulator.exe" --port 0 --key tvk_msi --op-duration 0 </dev/null 2>&1; }
emulator_pid=$EMULATOR_PID
read -r line <&"${EMULATOR[0]}"
url=${line#listening on }
out=$(TARVANE_API_URL="$url" TARVANE_API_KEY=tvk_msi TARVANE_PROJECT=prj-demo new_cmd tarvane volumes list)
[ "$out" = "ID  NAME  STATUS  CREATED" ] || fail "the installed tool against the installed emulator ($line): $out"
kill "$emulator_pid" 2>/dev/null
wait "$emulator_pid" 2>/dev/null

# Another build of this version: a newer one replaces the installed one, an older one is
# refused and leaves the newer one as it was.
check "msiexec /i installs a newer build of the same version" wine msiexec /i "$newer_msi" /qn </dev/null
[ "$(products)" = "$(product_code "$newer_msi")" ] ||
  fail "after a newer build, the entries in Add/Remove Programs: $(products) (newer: $(product_code "$newer_msi"))"
check "the installed tarvane.exe is the signed one" verify "$installed/tarvane.exe"
check "the installed tarvane-emulator.exe is the signed one" verify "$installed/tarvane-emulator.exe"
out=$(path_value | tr ';' '\n' | grep -ciF "$folder")
[ "$out" = 1 ] || fail "after a newer build, the tool's folder is on the PATH $out times: $(path_value)"
! wine msiexec /i "$older_msi" /qn </dev/null >/dev/null 2>&1 ||
  fail "msiexec /i installs an older build over a newer one"
[ "$(products)" = "$(product_code "$newer_msi")" ] ||
  fail "after an older build, the entries in Add/Remove Programs: $(products)"
check "after an older build, tarvane.exe is still the newer one" verify "$installed/tarvane.exe"

check "msiexec /x uninstalls" wine msiexec /x "$newer_msi" /qn </dev/null
[ ! -e "$installed" ] || fail "files are left after uninstalling: $(ls -A "$installed")"
[ -z "$(products)" ] || fail "entries are left in Add/Remove Programs after uninstalling: $(products)"
! wine reg query "$build_key" </dev/null >/dev/null 2>&1 || fail "$build_key is left after uninstalling"
! path_value | grep -qiF "$folder" || fail "the PATH entry is left after uninstalling: $(path_value)"
out=$(new_cmd tarvane --version)
[ "$out" != "tarvane version $version" ] || fail "a new cmd still finds tarvane after uninstalling"
out=$(new_cmd tarvane-emulator --version)
[ "$out" != "tarvane-emulator $version" ] || fail "a new cmd still finds tarvane-emulator after uninstalling"
finish
