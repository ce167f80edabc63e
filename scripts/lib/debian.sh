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
