#!/usr/bin/env bash
# Builds Lumiloop and runs every test: unit, widget, media, end-to-end, and the Debian package,
# which it builds and installs with apt-get (into /usr) before the tests run.
# Widget and media tests run on a virtual X server started here; end-to-end tests start
# their own servers at the screen sizes they need.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh" test
bash "$root/scripts/build.sh"
# The package tests check the installed program: build the .deb and install it (again) first.
bash "$root/scripts/package.sh" --install

cd "$build"
exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" \
  ctest --output-on-failure --timeout 600 -j1 "$@"
