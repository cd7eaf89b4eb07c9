#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The private X server of the widget and media tests, as a CTest fixture: "start STATE" starts an
# Xvfb on a free display number (-displayfd), writes its name (":N") to STATE/display, which the
# tests read (support/qt_gtest_main.cpp), and leaves it running; "stop STATE" ends it.
# A server left over from an interrupted run is ended by the next start.
set -euo pipefail
action="${1:?usage: $0 start|stop STATE_DIR}"
state="${2:?usage: $0 start|stop STATE_DIR}"
mkdir -p "$state"

stop() {
  if [ -s "$state/pid" ]; then
    local pid
    pid="$(cat "$state/pid")"
    # Only our server: the pid file may outlive it, and the number may be reused.
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$state/pid" "$state/display" "$state/display.new"
}

case "$action" in
  start)
    stop
    command -v Xvfb >/dev/null || { echo "$0: Xvfb is missing (scripts/deps.sh run installs it)" >&2; exit 1; }
    : > "$state/display.new"
    # Its own session, its output in a file: ctest waits for nothing it holds.
    setsid Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$state/display.new" \
      </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! > "$state/pid"
    # -displayfd writes the number once the server takes connections.
    for _ in $(seq 300); do
      if [ -s "$state/display.new" ] && grep -q '^[0-9]' "$state/display.new"; then
        echo ":$(tr -dc 0-9 < "$state/display.new")" > "$state/display"
        rm -f "$state/display.new"
        echo "X server $(cat "$state/display") (pid $(cat "$state/pid"))"
        exit 0
      fi
      kill -0 "$(cat "$state/pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "$0: Xvfb did not start:" >&2
    cat "$state/xvfb.log" >&2
    stop
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
