#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The installed Debian package the package and stick tests check, as a CTest fixture.
#   start STATE BUILD PREFIX: takes the lock on /usr that every install on this machine takes
#     ($LUMILOOP_USR_LOCK, /tmp/lumiloop-usr.lock), packs the build (cpack) and installs the
#     package with apt-get, then leaves the lock held by a small process of its own;
#   stop STATE: ends that process, which lets the lock go.
# So the lock is held from the install until the last package test has run: nobody else installs
# into /usr meanwhile. /usr is the machine's own, not a private copy: the tests run the
# installed units under a real systemd user manager and apt-get, both of which need the real /usr
# and dpkg's database. Needs root (sudo otherwise), like any apt-get install.
set -euo pipefail
usage="usage: $0 start STATE BUILD PREFIX | stop STATE"
action="${1:?$usage}"
state="${2:?$usage}"
lock="${LUMILOOP_USR_LOCK:-/tmp/lumiloop-usr.lock}"
mkdir -p "$state"

# Whether a process this one runs under holds the lock already (flock FILE ctest ...): then the
# install and the tests already run under it, and waiting for it would wait for ever.
held_above() {
  local inode pid up
  inode="$(stat -c %i "$lock" 2>/dev/null)" || return 1
  # /proc/locks: "1: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE ..."; waiters have "->" first.
  for pid in $(awk -v inode="$inode" '$2 == "FLOCK" { split($6, at, ":"); if (at[3] == inode) print $5 }' /proc/locks); do
    up=$$
    while [ -n "$up" ] && [ "$up" -gt 1 ]; do
      [ "$up" = "$pid" ] && return 0
      up="$(awk '/^PPid:/ { print $2 }' "/proc/$up/status" 2>/dev/null)"
    done
  done
  return 1
}

release() {
  if [ -s "$state/holder" ]; then
    local pid
    pid="$(cat "$state/holder")"
    # Only our holder: the pid file may outlive it.
    if grep -q lumiloop-usr-lock-holder "/proc/$pid/cmdline" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$state/holder" "$state/locked"
}

case "$action" in
  start)
    build="${3:?$usage}"
    prefix="${4:?$usage}"
    release
    if [ "$prefix" != /usr ]; then
      echo "$0: the package installs into /usr, but this build folder has CMAKE_INSTALL_PREFIX=$prefix;" \
        "configure it with -DCMAKE_INSTALL_PREFIX=/usr (the default preset does)" >&2
      exit 1
    fi
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    began=$SECONDS
    if held_above; then
      echo "$lock is held by a process ctest runs under"
    else
      # The holder takes the lock and keeps it until it is ended; bash keeps fd 9 across the exec.
      rm -f "$state/locked"
      setsid bash -c 'exec 9>>"$1"; flock 9; : > "$2/locked"; exec -a lumiloop-usr-lock-holder sleep infinity' \
        holder "$lock" "$state" </dev/null >/dev/null 2>&1 &
      echo $! > "$state/holder"
      echo "waiting for $lock"
      until [ -e "$state/locked" ]; do
        kill -0 "$(cat "$state/holder")" 2>/dev/null || { echo "$0: could not take $lock" >&2; exit 1; }
        sleep 0.2
      done
    fi
    echo "the lock taken after $((SECONDS - began)) s"
    began=$SECONDS
    trap 'release' ERR
    rm -f "$build"/lumiloop_*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    debs=("$build"/lumiloop_*.deb)
    [ -f "${debs[0]}" ] || { echo "$0: cpack made no package in $build" >&2; release; exit 1; }
    # --reinstall: the same version built again replaces the installed files.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -o DPkg::Lock::Timeout=300 --reinstall \
      "${debs[0]}" >/dev/null
    echo "Installed $(dpkg-query -W -f='${Package} ${Version}' lumiloop) from ${debs[0]} in $((SECONDS - began)) s;" \
      "$lock held"
    ;;
  stop) release ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
