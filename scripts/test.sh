#!/usr/bin/env bash
# Builds Lumiloop and runs every test: unit, widget, media and end-to-end.
# Widget and media tests run on a virtual X server started here; end-to-end tests start
# their own servers at the screen sizes they need.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh" test
bash "$root/scripts/build.sh"

cd "$build"
exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" \
  ctest --output-on-failure --timeout 600 -j1 "$@"
