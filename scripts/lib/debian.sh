# Shared by the scripts that fetch from Debian or make Debian roots: sourced, not run.

# The machine's own Debian mirror, as its apt sources name it.
debian_mirror() {
  local uri
  uri=$(grep -hE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    grep -v -- '-security' | grep -m1 -oE 'https?://[^ ]+' || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

# Makes a minimal root of Debian SUITE (bullseye, bookworm, trixie) with debootstrap, once:
# later calls find it in the cache. Prints nothing but failures; needs root.
# usage: cached_debian_root CACHE SUITE  -> the root's path on standard output
cached_debian_root() {
  local cache=$1 suite=$2 base="$1/$2-minbase"
  if [ ! -x "$base/bin/bash" ]; then
    if ! command -v debootstrap >/dev/null; then
      DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2
    fi
    echo "making a minimal Debian $suite root in $base (once)" >&2
    rm -rf "$base.new"
    mkdir -p "$cache"
    debootstrap --variant=minbase "$suite" "$base.new" "$(debian_mirror)" \
      >"$cache/debootstrap-$suite.log" 2>&1 ||
      { tail -n 20 "$cache/debootstrap-$suite.log" >&2; return 1; }
    mv "$base.new" "$base"
  fi
  echo "$base"
}

# A copy of a cached root to run in, with proc, sys, dev and a fresh /tmp mounted, the root a
# mount point of its own (as on any machine: `unshare --mount` needs "/" to be one), and the
# machine's name resolution and host names. The caller's EXIT trap must call root_release.
# usage: root_copy BASE DIR
root_mounts=()
root_copy() {
  local base=$1 root=$2
  cp -a "$base/." "$root/"
  cp /etc/hosts /etc/resolv.conf "$root/etc/"
  mount --bind "$root" "$root" && root_mounts+=("$root")
  mount --make-private "$root"
  mount -t proc proc "$root/proc" && root_mounts+=("$root/proc")
  root_bind /sys "$root/sys" r
  root_bind /dev "$root/dev" r
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" && root_mounts+=("$root/tmp")
}

# usage: root_bind SOURCE TARGET [recursive]
root_bind() {
  mkdir -p "$2"
  if [ -n "${3:-}" ]; then
    mount --rbind "$1" "$2"
    mount --make-rslave "$2"  # nothing done below it reaches this machine's own mounts
  else
    mount --bind "$1" "$2"
  fi
  root_mounts+=("$2")
}

# Ends whatever still runs inside the root (an interrupted check leaves builds and servers),
# unmounts and removes it.
# usage: root_release DIR
root_release() {
  local root=$1 i p
  [ -d "$root" ] || return 0
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  for ((i = ${#root_mounts[@]} - 1; i >= 0; i--)); do
    umount -R -l "${root_mounts[$i]}" 2>/dev/null || true
  done
  root_mounts=()
  rm -rf --one-file-system "$root"
}

# Unpacks Debian SUITE's PACKAGES of architecture ARCH, with all they depend on, into DIR: a root
# to build against or to run programs of ARCH in through qemu's user emulation
# (`qemu-aarch64-static -L DIR PROGRAM`). Nothing of the packages' scripts runs, so what a
# script would make is made here: the absolute links are made relative (they would lead out of
# the root), and the CA certificates are gathered into the bundle that TLS clients read.
# Fetched with apt-get from the machine's mirror into a private apt state; needs no root.
# Writes DIR/.made with the packages and versions last.
# usage: unpacked_debian_root SUITE ARCH DIR PACKAGE...
unpacked_debian_root() {
  local suite=$1 arch=$2 root=$3
  shift 3
  local apt_dir="$root.apt" deb link target
  rm -rf "$apt_dir" "$root"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/state" "$root"
  echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) $suite main" \
    >"$apt_dir/sources.list"
  local options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State=$apt_dir/state" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache" -o Dir::State::status=/dev/null
    -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)" -o Acquire::Languages=none
    -o APT::Install-Recommends=false
  )
  apt-get "${options[@]}" -qq update >&2
  apt-get "${options[@]}" -qq -y --download-only install "$@" >&2
  for deb in "$apt_dir"/cache/archives/*.deb; do
    dpkg-deb -x "$deb" "$root"
    dpkg-deb -f "$deb" Package Version Architecture | paste -sd ' ' >>"$apt_dir/packages"
  done
  find "$root" -type l | while read -r link; do
    target=$(readlink "$link")
    case "$target" in
      /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link" ;;
    esac
  done
  # Releases with everything below /usr (Debian 12 on) get the links that base-files would
  # make: the loader is looked for in /lib.
  for link in bin sbin lib; do
    [ -e "$root/$link" ] || [ ! -d "$root/usr/$link" ] || ln -s "usr/$link" "$root/$link"
  done
  if [ -d "$root/usr/share/ca-certificates" ]; then
    mkdir -p "$root/etc/ssl/certs"
    find "$root/usr/share/ca-certificates" -name '*.crt' | sort | xargs cat \
      >"$root/etc/ssl/certs/ca-certificates.crt"
  fi
  mv "$apt_dir/packages" "$root/.made"
  rm -rf "$apt_dir"
}
