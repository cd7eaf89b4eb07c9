#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what the tests need, builds Lumiloop and runs every test through the CMake presets
# (CMakePresets.json): "ctest --preset default" in build/, whose fixtures start the widget and media
# tests' X server and install the package for the package tests. A whole run (no arguments) also
# builds the sanitizer build (build-sanitize/, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs its tests, and builds and tests the arm64 package under qemu (scripts/test-arm64.sh), both
# beside ctest: the tests mostly wait (on clips playing, idle delays, desktops coming up), the
# builds and qemu mostly compute. Arguments go to ctest (e.g. -L unit, -R Name), and with them
# the sanitizer and arm64 parts are left out. Prints how long each stage took.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

began=$(date +%s)
last=$began
timings=()
stage_done() {  # name: notes the time since the previous stage
  local now
  now=$(date +%s)
  timings+=("$(printf '%-48s %5d s' "$1" $((now - last)))")
  echo "== test.sh: $1 took $((now - last)) s"
  last=$now
}

full=no
[ $# -eq 0 ] && full=yes
# The build needs only the build packages; the rest (the desktops the sessions run, and for a
# whole run the arm64 tools) are installed meanwhile, as dpkg mostly waits on the disk.
bash scripts/deps.sh build
levels=(test)
[ "$full" = no ] || levels+=(arm64)
deps_log="$(mktemp)"
bash scripts/deps.sh "${levels[@]}" > "$deps_log" 2>&1 &
installs=$!
stage_done "packages (build)"

# The benchmarks are left out unless the build folder was configured with LUMILOOP_BUILD_BENCH=ON.
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
stage_done "build"
wait "$installs" || { cat "$deps_log"; echo "$0: installing the ${levels[*]} packages failed" >&2; exit 1; }
stage_done "packages (${levels[*]}), after the build"

status=0
background=()  # name:pid:log of the stages beside ctest; each notes its own time in log.seconds
beside() {  # name log command...: runs the command beside ctest
  local name="$1" log="$2"
  shift 2
  (
    start=$(date +%s)
    code=0
    "$@" > "$log" 2>&1 || code=$?
    echo $(($(date +%s) - start)) > "$log.seconds"
    exit "$code"
  ) &
  background+=("$name:$!:$log")
}
if [ "$full" = yes ]; then
  mkdir -p build
  beside "sanitizer build and its tests" build/sanitize.log bash -c \
    'cmake --preset sanitize >/dev/null && cmake --build --preset sanitize -j"$(nproc)" >/dev/null && ctest --preset sanitize'
  beside "arm64 package and its tests" build/arm64.log bash scripts/test-arm64.sh
fi
ctest --preset default "$@" || status=$?
stage_done "ctest --preset default ${*:-(every test)}"
for stage in "${background[@]}"; do
  IFS=: read -r name pid log <<<"$stage"
  stage_status=0
  wait "$pid" || stage_status=$?
  echo "== test.sh: the $name ($log)"
  cat "$log"
  [ "$stage_status" -eq 0 ] || { echo "== test.sh: the $name failed" >&2; status=$stage_status; }
  stage_done "$name, after ctest"
  timings+=("$(printf '%-48s %5d s' "  ($name, beside ctest)" "$(cat "$log.seconds" 2>/dev/null || echo 0)")")
done
echo "== test.sh: stages"
printf '  %s\n' "${timings[@]}"
printf '  %-48s %5d s\n' total $(($(date +%s) - began))
exit "$status"
