#!/usr/bin/env bash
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

echo "Playing $folder full screen; double-click the picture to end."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start this from a desktop session (or set DISPLAY)." >&2
  exit 1
fi
exec "$folder/lumiloop"
