#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The arm64 Debian 12 root the arm64 build and its tests use, made without emulation: this
# machine's own apt resolves the arm64 packages (its sources, with a private state and cache
# folder and APT::Architecture=arm64), downloads them, and dpkg-deb unpacks them. No maintainer
# script runs and nothing is installed on this machine.
#   sysroot     makes the root when it is missing or stale and prints its path: the runtime
#               closure of the libraries the player links plus the -dev packages the build
#               needs. It is the cross build's CMAKE_SYSROOT, the library prefix qemu runs the
#               arm64 programs with, and where dpkg-shlibdeps looks at the arm64 libraries.
#               Beside it, in SYSROOT.dpkg, the dpkg database made from the root's packages
#               (their control files, symbols and shlibs files, their file lists with the root's
#               path in front), for dpkg-shlibdeps --admindir on this machine.
#   apt ARGS    runs apt-get ARGS with that private arm64 configuration (the install test's
#               apt-get --simulate); the lists are fetched only when there are none yet.
#   unpack DIR DEB...
#               unpacks the packages into DIR the way the root is made (the install test's tree).
# Kept in $LUMILOOP_ARM64_CACHE (default /var/cache/lumiloop-arm64): apt's lists and downloaded
# packages, and the root with a stamp naming its package list and every resolved version. Each
# run refreshes the lists; the root is made again when the list, or what it resolves to (a
# security update), changed, or when the root is missing or was left half made.
set -euo pipefail
cache="${LUMILOOP_ARM64_CACHE:-/var/cache/lumiloop-arm64}"
# libdbus-1-dev and libxcb1-dev are named although Qt brings them: CMake asks for them by name.
dev_pkgs=(qt6-base-dev libmpv-dev libx11-dev libxss-dev libxfixes-dev libasound2-dev libdbus-1-dev
          libxcb1-dev libgtest-dev libsystemd-dev
          # the native Wayland client: Qt's platform interface, libwayland, the idle-inhibit protocol
          qt6-base-private-dev libwayland-dev wayland-protocols)
# Changes with the way the root is laid out, so that a root made by an older script is made again.
layout=2

what="${1:-}"
case "$what" in
  sysroot | apt | unpack) ;;
  *) echo "usage: $0 sysroot | apt ARGS... | unpack DIR DEB..." >&2; exit 2 ;;
esac
shift

mkdir -p "$cache/apt/state/lists/partial" "$cache/apt/cache/archives/partial"
[ -f "$cache/apt/state/status" ] || : > "$cache/apt/state/status"
# Read after the host's configuration (apt-get -c): the host's sources, keys and proxy stay; its
# hooks (they refresh the host's own caches) and architectures do not.
cat > "$cache/apt/apt.conf" <<EOF
#clear APT::Update::Post-Invoke-Success;
#clear APT::Update::Post-Invoke;
#clear DPkg::Pre-Invoke;
#clear DPkg::Post-Invoke;
#clear DPkg::Pre-Install-Pkgs;
#clear APT::Architectures;
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
APT::Install-Recommends "false";
APT::Sandbox::User "root";
Acquire::Languages "none";
Dir::State "$cache/apt/state";
Dir::State::status "$cache/apt/state/status";
Dir::Cache "$cache/apt/cache";
Dir::Cache::pkgcache "pkgcache.bin";
Dir::Cache::srcpkgcache "srcpkgcache.bin";
EOF
arm_apt() { DEBIAN_FRONTEND=noninteractive apt-get -c "$cache/apt/apt.conf" "$@"; }

# Unpacks packages into a tree: dpkg-deb -X lists what it unpacks, which becomes the package's
# file list in ADMIN (with PREFIX, the tree's final path, in front), beside its symbols and shlibs
# files and its control record; the alternatives its postinst would set up are noted (read from
# the script, which never runs).
unpack_one() {  # deb tree admin prefix
  local deb="$1" tree="$2" admin="$3" prefix="$4" ctl pkg name f
  ctl="$(mktemp -d)"
  dpkg-deb -e "$deb" "$ctl"
  pkg="$(sed -n 's/^Package: //p' "$ctl/control")"
  name="$pkg"
  grep -q -x 'Multi-Arch: same' "$ctl/control" && name="$pkg:arm64"
  dpkg-deb -X "$deb" "$tree" | sed -e "s|^\./|$prefix/|" -e 's|/$||' > "$admin/info/$name.list"
  for f in symbols shlibs; do
    [ -f "$ctl/$f" ] && cp "$ctl/$f" "$admin/info/$name.$f"
  done
  { sed -e '/^$/d' "$ctl/control"; echo 'Status: install ok installed'; echo; } > "$admin/info/$name.record"
  if [ -f "$ctl/postinst" ]; then
    # update-alternatives --install LINK NAME PATH PRIORITY, continued lines joined.
    sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$ctl/postinst" |
      sed -n -E 's/.*update-alternatives[[:space:]]+--install[[:space:]]+([^[:space:]$]+)[[:space:]]+([^[:space:]$]+)[[:space:]]+([^[:space:]$]+)[[:space:]]+([0-9]+).*/\1 \2 \3 \4/p' \
      > "$admin/info/$name.alternatives"
  fi
  rm -rf "$ctl"
}
export -f unpack_one

# unpack_tree TREE ADMIN PREFIX DEB...: every package (two at a time), then the alternatives as
# update-alternatives would make them (the highest priority wins), then the links made relative.
unpack_tree() {
  local tree="$1" admin="$2" prefix="$3" link alt path target
  shift 3
  mkdir -p "$tree" "$admin/info" "$admin/updates"
  echo 1 > "$admin/info/format"
  printf '%s\narm64\n' "$(dpkg --print-architecture)" > "$admin/arch"
  printf '%s\0' "$@" | xargs -0 -n 8 -P "$(nproc)" bash -c \
    'for deb in "$@"; do unpack_one "$deb" "$0" "'"$admin"'" "'"$prefix"'" || exit 255; done' "$tree"
  cat "$admin"/info/*.record > "$admin/status"
  rm -f "$admin"/info/*.record
  cat "$admin"/info/*.alternatives 2>/dev/null | sort -k2,2 -k4,4nr | sort -u -k2,2 |
    while read -r link alt path _; do
      [ -e "$tree$path" ] || continue
      mkdir -p "$tree/etc/alternatives" "$tree$(dirname "$link")"
      ln -sfn "$path" "$tree/etc/alternatives/$alt"
      ln -sfn "/etc/alternatives/$alt" "$tree$link"
    done
  rm -f "$admin"/info/*.alternatives
  # The cross linker and qemu read the tree's symbolic links from outside it: one pointing to an
  # absolute path would lead into this machine's own /usr. Make them relative to the tree.
  while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    case "$target" in
      /*) ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$tree$target")" "$link" ;;
    esac
  done < <(find "$tree/usr/lib" "$tree/usr/include" "$tree/lib" "$tree/etc/alternatives" -type l -print0 2>/dev/null)
}

if [ "$what" = unpack ]; then
  [ $# -ge 2 ] || { echo "usage: $0 unpack DIR DEB..." >&2; exit 2; }
  dir="$1"
  shift
  unpack_tree "$dir" "$dir.dpkg" "$dir" "$@"
  exit 0
fi

exec 9>"$cache/.lock"
flock 9

# The lists: fetched again for every root (a few seconds when nothing changed), so a root made
# before a security update is noticed as stale. Without a network the lists already here serve.
have_lists() { [ -n "$(ls "$cache/apt/state/lists" | grep -v -E '^(partial|lock)$' || true)" ]; }
if [ "$what" = sysroot ] || ! have_lists; then
  if ! arm_apt update -q >&2; then
    have_lists || { echo "$0: could not fetch the arm64 package lists" >&2; exit 1; }
    echo "$0: could not refresh the arm64 package lists; using the ones from before" >&2
  fi
fi

if [ "$what" = apt ]; then
  arm_apt "$@"
  exit
fi

# The closure apt resolves for the -dev packages on an empty system: name and version of each.
closure="$(arm_apt install -s "${dev_pkgs[@]}" | awk '/^Inst /{sub(/^\(/, "", $3); print $2, $3}' | sort)"
[ -n "$closure" ] || { echo "$0: apt resolved no arm64 packages" >&2; exit 1; }
stamp="$(printf 'layout %s\n%s\n%s\n' "$layout" "${dev_pkgs[*]}" "$closure" | sha256sum | cut -d' ' -f1)"

sysroot="$cache/sysroot"
admin="$cache/sysroot.dpkg"
if [ -f "$sysroot/.lumiloop-stamp" ] && [ "$(cat "$sysroot/.lumiloop-stamp")" = "$stamp" ] &&
  [ -f "$admin/status" ]; then
  echo "$sysroot"
  exit 0
fi

echo "Making the arm64 root in $sysroot: $(wc -l <<<"$closure") packages, unpacked with dpkg-deb" >&2
arm_apt install -q -y --download-only "${dev_pkgs[@]}" >&2
debs=()
while read -r name version; do
  found=("$cache/apt/cache/archives/${name}_${version//:/%3a}"_*.deb)
  [ -f "${found[0]}" ] || { echo "$0: apt downloaded no package for $name $version" >&2; exit 1; }
  debs+=("${found[0]}")
done <<<"$closure"
rm -rf "$sysroot.new" "$admin.new"
unpack_tree "$sysroot.new" "$admin.new" "$sysroot" "${debs[@]}"
echo "$stamp" > "$sysroot.new/.lumiloop-stamp"
rm -rf "$sysroot" "$admin"
mv "$admin.new" "$admin"
mv "$sysroot.new" "$sysroot"
echo "$sysroot"
