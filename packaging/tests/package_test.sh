#!/usr/bin/env bash
# The packages that CPack makes of a built tree: the Debian packages' fields and files (the
# tool's and the emulator's), the .tar.gz with the files of both, and the unpacked tool's
# package in use: its tool runs, and bash (with bash-completion), zsh and fish each find its
# completion file through their usual search paths below the unpacked folder and complete
# "tarvane vol" to "volumes".
# Usage: package_test.sh <build folder>
source "$(dirname "$0")/common.sh"
build=$1

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; finish; }
deb="$work/out/tarvane_0.1.407_amd64.deb"
emulator_deb="$work/out/tarvane-emulator_0.1.407_amd64.deb"
tgz="$work/out/tarvane-0.1.407-linux-x86_64.tar.gz"
for file in "$deb" "$emulator_deb"; do
  [ -f "$file" ] || { ls "$work/out" >&2; fail "no $(basename "$file")"; finish; }
done
[ -f "$tgz" ] || fail "no $(basename "$tgz")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tarvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = 0.1.407 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
[[ ", $depends," =~ ,\ libcurl4\ \(\>=\ [0-9.]+\), ]] || fail "Depends lacks libcurl4: $depends"
[[ ", $depends," == *", ca-certificates,"* ]] || fail "Depends lacks ca-certificates: $depends"
# The programs of a release build (against glibc 2.31) run there: no package may ask for a
# newer C library. A sanitizer build is linked against this machine's.
floor_build=$(grep -c '^TARVANE_LIBC_ROOT:PATH=.' "$build/CMakeCache.txt")
for file in "$deb" "$emulator_deb"; do
  [ "$floor_build" -eq 1 ] || break
  libc=$(dpkg-deb --field "$file" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
  [ -n "$libc" ] && [ "$(printf '%s\n' "$libc" 2.31 | sort -V | tail -n 1)" = 2.31 ] ||
    fail "$(basename "$file") asks for libc6 $libc: $(dpkg-deb --field "$file" Depends)"
done
[ "$(dpkg-deb --field "$emulator_deb" Package)" = tarvane-emulator ] ||
  fail "emulator Package: $(dpkg-deb --field "$emulator_deb" Package)"
[[ "$(dpkg-deb --field "$emulator_deb" Depends)" != *libcurl* ]] ||
  fail "the emulator depends on libcurl: $(dpkg-deb --field "$emulator_deb" Depends)"
description=$(field Description)
[[ "$(head -n 1 <<<"$description")" == "command line of the Tarvane cloud's public API" ]] ||
  fail "Description summary: $description"
[ "$(wc -l <<<"$description")" -gt 2 ] || fail "Description has no long text"
[ "$(sed -n 2p <<<"$description")" != " $(head -n 1 <<<"$description")" ] ||
  fail "Description repeats its summary: $description"
[[ "$(dpkg-deb --field "$emulator_deb" Description | head -n 1)" == \
  "local emulator of the Tarvane cloud's public API" ]] ||
  fail "emulator Description: $(dpkg-deb --field "$emulator_deb" Description)"
[[ "$description" != *";"* ]] || fail "Description carries list separators: $description"
dpkg-deb --info "$deb" >"$work/info.txt" || fail "dpkg-deb --info"

# The files of both Debian packages in the .tar.gz, under /usr in the Debian ones.
for file in "$deb" "$emulator_deb"; do
  dpkg-deb --contents "$file" | awk '{print $6}' | sed -n 's|^\./usr/||p' | grep -v '/$' | grep -v '^$'
done | sort >"$work/deb.files"
tar -tzf "$tgz" | sed 's|^[^/]*/||' | grep -v '/$' | grep -v '^$' | sort >"$work/tgz.files"
for file in bin/tarvane share/bash-completion/completions/tarvane \
  share/zsh/vendor-completions/_tarvane share/fish/vendor_completions.d/tarvane.fish \
  share/man/man1/tarvane.1 share/man/man1/tarvane-kubernetes-clusters.1 \
  share/doc/tarvane/README.md share/doc/tarvane/LICENSE bin/tarvane-emulator \
  share/man/man1/tarvane-emulator.1 share/doc/tarvane-emulator/LICENSE; do
  grep -qxF "$file" "$work/deb.files" || fail "the Debian packages lack /usr/$file"
done
diff "$work/deb.files" "$work/tgz.files" >&2 || fail "the .tar.gz holds other files"

root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
version=$(clean_env "$root/usr/bin/tarvane" --version)
[ "$version" = "tarvane version 0.1.407" ] || fail "tarvane --version: $version"

# The shells see the unpacked folder the way they see /usr: its bin on PATH, its share among
# XDG_DATA_DIRS (bash-completion, fish) or in fpath (zsh).
in_root() {
  clean_env PATH="$root/usr/bin:/usr/bin:/bin" XDG_DATA_DIRS="$root/usr/share:/usr/share" "$@"
}

# bash: bash-completion's on-demand loader, as its default completion calls it on the first Tab.
bash_script='
source /usr/share/bash-completion/bash_completion
complete -p tarvane >/dev/null 2>&1 && { echo "registered before loading"; exit 1; }
_completion_loader tarvane
shopt -s extdebug
function=$(complete -p tarvane | sed -n "s/.*-F \([^ ]*\).*/\1/p")
declare -F "$function" | awk "{print \"from \" \$3}"
compopt() { :; }
COMP_LINE="tarvane vol" COMP_POINT=11 COMP_WORDS=(tarvane vol) COMP_CWORD=1
"$function" tarvane vol tarvane
printf "<%s>\n" "${COMPREPLY[@]}"
'
out=$(in_root bash --norc --noprofile -c "$bash_script" 2>&1)
[ "$out" = "from $root/usr/share/bash-completion/completions/tarvane"$'\n'"<volumes>" ] ||
  fail "bash: $out"

# zsh: an interactive zsh in a pseudo-terminal, with the unpacked vendor folder in fpath.
zsh_script='
zmodload zsh/zpty
out=$HOME/zsh.out
zpty z zsh -f -i
zpty -w z "fpath=(${(q)ROOT}/usr/share/zsh/vendor-completions \$fpath); autoload -U compinit; compinit -u -d ${(q)HOME}/zcompdump"
zpty -w z "PS1=\"> \"; unsetopt beep; zmodload zsh/parameter"
zpty -w z "dump() { print -r -- \"BUFFER<\$BUFFER> \$functions_source[_tarvane]\" >${(q)out}; }; zle -N dump; bindkey \"^X^P\" dump"
zpty -w z "print READY\$((6*7))"
seen=
for i in {1..400}; do
  while zpty -r -t z chunk; do seen+=$chunk; done
  [[ $seen == *READY42*"> "* ]] && break
  sleep 0.025
done
zpty -w -n z "tarvane vol"$'"'"'\t'"'"'$'"'"'\C-x\C-p'"'"'
for i in {1..400}; do
  [[ -s $out ]] && break
  sleep 0.025
done
zpty -d z
cat $out
'
out=$(in_root ROOT="$root" zsh -f -c "$zsh_script" 2>&1)
[ "$out" = "BUFFER<tarvane volumes > $root/usr/share/zsh/vendor-completions/_tarvane" ] ||
  fail "zsh: $out"

# fish: its vendor completion folders come from XDG_DATA_DIRS.
out=$(in_root fish -c 'complete -C "tarvane vol"; functions --details __tarvane_fetch' 2>&1)
[ "$out" = "volumes"$'\t'"Volumes"$'\n'"$root/usr/share/fish/vendor_completions.d/tarvane.fish" ] ||
  fail "fish: $out"

finish
