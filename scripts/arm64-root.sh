#!/usr/bin/env bash
# Prepares the arm64 Debian 12 roots the arm64 build and its tests use, and prints the path of
# the one asked for:
#   base      a minimal arm64 system (debootstrap, finished under qemu), with apt's indexes
#   sysroot   base plus the arm64 development packages: the cross build's CMAKE_SYSROOT, the
#             library prefix qemu runs the arm64 programs with, and where dpkg-shlibdeps looks
#             at the arm64 libraries
# Both are kept in $LUMILOOP_ARM64_CACHE (default /var/cache/lumiloop-arm64) and made again only
# when the package list below changes or they are missing. Needs root: debootstrap, chroot and
# the registration of qemu with the kernel's binfmt_misc.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${LUMILOOP_ARM64_CACHE:-/var/cache/lumiloop-arm64}"
suite=bookworm
dev_pkgs=(qt6-base-dev libmpv-dev libx11-dev libxss-dev libxfixes-dev libasound2-dev libgtest-dev
          libsystemd-dev dpkg-dev)

what="${1:-}"
case "$what" in
  base | sysroot) ;;
  *) echo "usage: $0 base|sysroot" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot, binfmt_misc)" >&2; exit 1; }

bash "$root/scripts/deps.sh" arm64 >&2

# The arm64 programs inside the roots (dpkg's maintainer scripts, apt, dpkg-shlibdeps) start each
# other by exec: the kernel must hand arm64 executables to qemu. The registration from
# qemu-user-static's binfmt.d file carries the F flag, so it also works inside a chroot.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  if [ -e "$binfmt/register" ]; then
    cat /usr/lib/binfmt.d/qemu-aarch64.conf > "$binfmt/register" 2>/dev/null || true
  fi
fi
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  echo "$0: cannot register qemu-aarch64 with binfmt_misc; an arm64 root cannot be finished here" >&2
  exit 1
fi

# The host's own Debian mirror, from apt's sources (deb822 or one-line), else Debian's redirector.
mirror_url() {
  local url
  url="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null | grep -v -E '^[[:space:]]*#' |
    grep -o -E 'https?://[^ ]+/debian/?( |$)' | head -n1 | tr -d ' ')" || true
  echo "${url:-http://deb.debian.org/debian}"
}

in_root() {  # root, command...: runs the command in the arm64 root, with the host's name lookup
  local dir="$1"
  shift
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 chroot "$dir" "$@"
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

make_base() {
  local mirror stamp="$suite $(mirror_url)"
  mirror="$(mirror_url)"
  if [ -f "$cache/base/.lumiloop-stamp" ] && [ "$(cat "$cache/base/.lumiloop-stamp")" = "$stamp" ]; then
    return 0
  fi
  echo "Making an arm64 $suite root from $mirror (debootstrap, second stage under qemu)" >&2
  rm -rf "$cache/base.new"
  debootstrap --arch=arm64 --variant=minbase --foreign "$suite" "$cache/base.new" "$mirror" >&2
  # Not needed with the F flag above, but it keeps the root usable with a registration without it.
  cp /usr/bin/qemu-aarch64-static "$cache/base.new/usr/bin/"
  in_root "$cache/base.new" /debootstrap/debootstrap --second-stage >&2
  local security="${mirror%/debian*}/debian-security"
  cat > "$cache/base.new/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
  in_root "$cache/base.new" apt-get update -q >&2
  echo "$stamp" > "$cache/base.new/.lumiloop-stamp"
  rm -rf "$cache/base" "$cache/sysroot"
  mv "$cache/base.new" "$cache/base"
}

make_sysroot() {
  local stamp="${dev_pkgs[*]}"
  if [ -f "$cache/sysroot/.lumiloop-stamp" ] && [ "$(cat "$cache/sysroot/.lumiloop-stamp")" = "$stamp" ]; then
    return 0
  fi
  echo "Installing the arm64 development packages into $cache/sysroot (under qemu)" >&2
  rm -rf "$cache/sysroot.new"
  cp -a "$cache/base" "$cache/sysroot.new"
  rm -f "$cache/sysroot.new/.lumiloop-stamp"
  # A root that is made again when lost needs no fsync after every file: much faster under qemu.
  local install=(apt-get install -y -q --no-install-recommends -o DPkg::Options::=--force-unsafe-io)
  if ! in_root "$cache/sysroot.new" "${install[@]}" "${dev_pkgs[@]}" >&2; then
    in_root "$cache/sysroot.new" apt-get update -q >&2
    in_root "$cache/sysroot.new" "${install[@]}" "${dev_pkgs[@]}" >&2
  fi
  # The cross linker reads the root's symbolic links from outside it: one pointing to an absolute
  # path would lead into this machine's own /usr. Make them relative (alternatives included, as
  # libblas.so.3 goes through /etc/alternatives).
  local link target
  while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    case "$target" in
      /*) ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$cache/sysroot.new$target")" "$link" ;;
    esac
  done < <(find "$cache/sysroot.new/usr/lib" "$cache/sysroot.new/usr/include" "$cache/sysroot.new/etc/alternatives" \
    -type l -print0)
  echo "$stamp" > "$cache/sysroot.new/.lumiloop-stamp"
  rm -rf "$cache/sysroot"
  mv "$cache/sysroot.new" "$cache/sysroot"
}

make_base
[ "$what" = sysroot ] && make_sysroot
echo "$cache/$what"
