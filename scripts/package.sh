#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds Lumiloop's Debian package (lumiloop_VERSION_ARCH.deb) in build/ (or $LUMILOOP_BUILD_DIR).
# VERSION is the program's version and the commit's time and hash (1.0.0.0+git20270101120000.0123456789ab),
# so each commit's package is newer than the last. With --install it also installs that package
# with apt-get (using sudo when not root); running it again upgrades, or reinstalls the same
# commit built again with changes not yet committed.
# With --arch arm64 it cross-builds the package for 64-bit ARM (Raspberry Pi 4/5, arm64 Debian)
# in build-arm64/ (or $LUMILOOP_ARM64_BUILD_DIR), against an arm64 Debian root that
# scripts/arm64-root.sh unpacks and keeps (no emulation); the amd64 build is left alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"

install=no
arch=""
while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=yes ;;
    --arch)
      arch="${2:-}"
      shift
      ;;
    --arch=*) arch="${1#--arch=}" ;;
    *) echo "usage: $0 [--install] [--arch arm64]" >&2; exit 2 ;;
  esac
  shift
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

native="$(dpkg --print-architecture)"
if [ -n "$arch" ] && [ "$arch" != "$native" ]; then
  if [ "$arch" != arm64 ]; then
    echo "$0: can build for $native and arm64, not $arch" >&2
    exit 2
  fi
  if [ "$install" = yes ]; then
    echo "$0: an arm64 package installs on an arm64 machine; copy it there" >&2
    exit 2
  fi
  build="${LUMILOOP_ARM64_BUILD_DIR:-$root/build-arm64}"
  bash "$root/scripts/deps.sh" arm64
  # A root the caller has just made ready is taken as it is.
  sysroot="${LUMILOOP_ARM64_SYSROOT:-$($sudo bash "$root/scripts/arm64-root.sh" sysroot)}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DLUMILOOP_ARM64_SYSROOT="$sysroot" \
    -DLUMILOOP_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  # With the manual pages and the compressed documents, which the package carries too.
  cmake --build "$build" -j"$(nproc)" --target lumiloop lumiloop-clips lumiloop-fleet lumiloop-display-watch manpages package_docs

  # The package's Depends on the arm64 libraries: dpkg-shlibdeps run here, looking for the
  # libraries in the arm64 root and for their packages in the dpkg database made beside it.
  work="$(mktemp -d)"
  mkdir -p "$work/debian/lumiloop/usr/bin" "$work/debian/lumiloop/DEBIAN"
  printf 'Source: lumiloop\n\nPackage: lumiloop\nArchitecture: arm64\n' > "$work/debian/control"
  mkdir -p "$work/debian/lumiloop/usr/libexec/lumiloop"
  cp "$build/lumiloop" "$build/lumiloop-clips" "$build/lumiloop-fleet" "$work/debian/lumiloop/usr/bin/"
  cp "$build/lumiloop-display-watch" "$work/debian/lumiloop/usr/libexec/lumiloop/"
  # CC: dpkg-architecture checks the host type against the compiler's.
  shlibs="$(cd "$work" && DEB_HOST_ARCH=arm64 CC=aarch64-linux-gnu-gcc dpkg-shlibdeps -O \
    --admindir="$sysroot.dpkg" -l"$sysroot/usr/lib/aarch64-linux-gnu" -l"$sysroot/lib/aarch64-linux-gnu" \
    -e"$work/debian/lumiloop/usr/bin/lumiloop" -e"$work/debian/lumiloop/usr/bin/lumiloop-clips" \
    -e"$work/debian/lumiloop/usr/bin/lumiloop-fleet" -e"$work/debian/lumiloop/usr/libexec/lumiloop/lumiloop-display-watch" |
    sed -n 's/^shlibs:Depends=//p')"
  rm -rf "$work"
  [ -n "$shlibs" ] || { echo "$0: dpkg-shlibdeps found no arm64 libraries for lumiloop" >&2; exit 1; }
  cmake "$build" -DLUMILOOP_DEB_SHLIBS_DEPENDS="$shlibs" >/dev/null
else
  bash "$root/scripts/deps.sh" build
  # The package installs into /usr, and the units it carries name that bin folder.
  bash "$root/scripts/build.sh" -DCMAKE_INSTALL_PREFIX=/usr
fi

rm -f "$build"/lumiloop_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=("$build"/lumiloop_*.deb)
[ -f "${deb[0]}" ] || { echo "cpack made no package in $build" >&2; exit 1; }
echo "Package: ${deb[0]}"

if [ "$install" = yes ]; then
  # --reinstall: the same commit built again (with changes not committed yet) has the same
  # version, and still replaces the installed files. Another apt-get at work is waited for.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -o DPkg::Lock::Timeout=300 --reinstall "${deb[0]}" \
    >/dev/null
  echo "Installed: $(dpkg-query -W -f='${Package} ${Version}' lumiloop)"
fi
