#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds Lumiloop and plays a folder of clips the way a user does: the executable is copied
# into the folder and started from there. Without a folder it plays a generated demo show.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh" run
bash "$root/scripts/build.sh"

folder="${1:-}"
if [ -z "$folder" ]; then
  folder="$build/demo"
  bash "$root/scripts/make-demo.sh" "$folder"
fi
folder="$(cd "$folder" && pwd)"
cp "$build/lumiloop" "$folder/lumiloop"

cd /
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A machine without a desktop: play on a virtual screen, so the build can still be tried.
  echo "No display found: playing $folder on a virtual 1280x720 screen; Ctrl+C ends it."
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$folder/lumiloop"
fi
echo "Playing $folder full screen; double-click the picture to end."
exec "$folder/lumiloop"
