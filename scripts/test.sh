#!/usr/bin/env bash
# Builds Lumiloop and runs every test: unit, widget, media, end-to-end, and the Debian package,
# which it builds and installs with apt-get (into /usr) before the tests run; then the arm64
# package, built and tested under qemu by scripts/test-arm64.sh. Arguments go to ctest, and with
# them the arm64 part is left out.
# Widget and media tests run on a virtual X server started here; end-to-end tests start
# their own servers at the screen sizes they need.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh" test
bash "$root/scripts/build.sh"
# The package tests check the installed program: build the .deb and install it (again) first.
bash "$root/scripts/package.sh" --install

status=0
(cd "$build" && xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" \
  ctest --output-on-failure --timeout 600 -j1 "$@") || status=$?
# Then the arm64 package and its tests under qemu; not when ctest was given a choice of tests.
if [ $# -eq 0 ]; then
  bash "$root/scripts/test-arm64.sh" || status=$?
fi
exit "$status"
