#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages Lumiloop needs: "build", "run" or "test" (each includes the ones before),
# "arm64": "build" and the tools of the arm64 cross build, or "release": "build" and what
# scripts/release.sh makes the apt repository with. Several levels are installed together.
set -euo pipefail

# file: CPack's Debian generator reads the programs' libraries with it. scdoc: the manual pages.
# git: the package's version names the commit it is built from.
build_pkgs=(build-essential dpkg-dev file cmake pkg-config qt6-base-dev libmpv-dev libavformat-dev libavcodec-dev libavutil-dev libx11-dev libxss-dev libxfixes-dev
            libasound2-dev libdbus-1-dev libxcb1-dev libsystemd-dev googletest libgtest-dev ccache scdoc git
            # the native Wayland client: Qt's platform interface, libwayland, the idle-inhibit protocol
            qt6-base-private-dev libwayland-dev wayland-protocols libwayland-bin)
# qt6-wayland: Qt's Wayland platform plugin, which the player runs on in a Wayland session.
run_pkgs=(ffmpeg xvfb xauth qt6-wayland)
test_pkgs=(xdotool wmctrl openbox x11-apps x11-utils
           # desktop sessions: session bus with mocked idle services, a screen that changes, Wayland
           dbus-daemon python3-dbusmock xscreensaver xserver-xephyr x11-xserver-utils weston xwayland
           # the installed package's tests: checkers, the autostart launcher, a systemd user manager
           desktop-file-utils appstream libglib2.0-bin systemd rsync util-linux strace
           # the package's checks (lintian, the manual pages) and the release: a signed apt
           # repository made with apt-ftparchive and gpg, installed from with apt-get
           lintian man-db groff-base apt-utils gnupg gpgv
           # USB sticks for the package tests: exFAT made on a loop device, mounted with FUSE
           exfatprogs exfat-fuse
           # a fleet: Syncthing carries the screens' status folders to the office (its REST API through
           # curl), headless Chromium opens the contact sheet
           syncthing curl chromium
           # real desktop sessions (ctest label "sessions"): XFCE, xscreensaver, GNOME Shell headless,
           # KDE Plasma on X11, MATE, LXDE, sway with waybar and swayidle (grim takes its screenshots)
           dbus-bin dconf-service dconf-gsettings-backend
           xfce4-session xfwm4 xfce4-panel xfce4-settings xfce4-power-manager
           gnome-shell gnome-session-bin gnome-settings-daemon
           kwin-x11 plasma-workspace plasma-desktop powerdevil
           mate-session-manager marco mate-panel mate-settings-daemon mate-power-manager mate-screensaver
           lxsession lxpanel lxde-common openbox-lxde-session
           sway swayidle waybar grim
           # the native Wayland client on sway and the kiosk compositor (ctest label "wayland")
           cage)
# The arm64 build: the cross compiler and binutils (dpkg-shlibdeps reads the arm64 programs with
# them), qemu to run the arm64 tests. The arm64 root is unpacked from Debian's packages.
arm64_pkgs=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static)
# The release: the apt repository's index (apt-ftparchive) and its signature.
release_pkgs=(apt-utils gnupg)

wanted=("${build_pkgs[@]}")
for level in "${@:-build}"; do
  case "$level" in
    build) ;;
    run) wanted+=("${run_pkgs[@]}") ;;
    test) wanted+=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
    arm64) wanted+=("${arm64_pkgs[@]}") ;;
    release) wanted+=("${release_pkgs[@]}") ;;
    *) echo "usage: $0 [build|run|test|arm64|release]..." >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
install=(apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=900)
# A CI machine is made afresh when lost: dpkg need not sync every file it writes to disk, and
# nobody reads manual pages there, so man-db need not index them again after every package.
if [ "${CI:-}" = true ]; then
  install+=(-o DPkg::Options::=--force-unsafe-io)
  $sudo rm -f /var/lib/man-db/auto-update
fi
$sudo "${install[@]}" "${missing[@]}"
