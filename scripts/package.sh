#!/usr/bin/env bash
# Builds Lumiloop's Debian package (lumiloop_VERSION_ARCH.deb) in build/ (or $LUMILOOP_BUILD_DIR).
# With --install it also installs that package with apt-get (using sudo when not root); running
# it again reinstalls or upgrades.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"

install=no
case "${1:-}" in
  "") ;;
  --install) install=yes ;;
  *) echo "usage: $0 [--install]" >&2; exit 2 ;;
esac

bash "$root/scripts/deps.sh" build
# The package installs into /usr, and the units it carries name that bin folder.
bash "$root/scripts/build.sh" -DCMAKE_INSTALL_PREFIX=/usr
rm -f "$build"/lumiloop_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=("$build"/lumiloop_*.deb)
[ -f "${deb[0]}" ] || { echo "cpack made no package in $build" >&2; exit 1; }
echo "Package: ${deb[0]}"

if [ "$install" = yes ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # --reinstall: the same version built again replaces the installed files. Another apt-get
  # at work is waited for.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -o DPkg::Lock::Timeout=300 --reinstall "${deb[0]}" \
    >/dev/null
  echo "Installed: $(dpkg-query -W -f='${Package} ${Version}' lumiloop)"
fi
