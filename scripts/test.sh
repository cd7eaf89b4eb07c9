#!/usr/bin/env bash
# Builds Lumiloop and runs every test: unit, widget, media, end-to-end, the desktop sessions and
# the Debian package, which it builds and installs with apt-get (into /usr) before the tests run;
# beside them the arm64 package, built and tested under qemu by scripts/test-arm64.sh. Arguments go to
# ctest, and with them the arm64 part is left out. With a choice of labels (-L unit, -L
# 'widget|media', ...) only the packages, programs and installed package those labels need are
# installed and built: `scripts/test.sh -L unit` takes seconds once the build folder exists.
# Tests run six at a time: the desktop sessions, which mostly wait out idle delays, in four lines
# of their own, beside the rest. Widget and media tests share a virtual X server started here;
# the end-to-end and session tests start their own servers at the screen sizes they need.
# The build packages are installed first; the others while the build runs.
# Compiles go through ccache, so a second build, also of another clone, takes seconds.
# Prints how long each stage took.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"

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

# What the ctest arguments select, by label: each label's test programs and the packages it needs
# (deps.sh build < run < test). -R, -E and the like may pick from any label.
all_labels=(unit widget media e2e sessions package)
declare -A targets=([unit]="rules_tests unit_tests cycle_tests" [widget]="widget_tests" [media]="media_tests"
                    [e2e]="e2e_tests desktop_e2e_tests render_path_e2e_tests unattended_e2e_tests" [sessions]="sessions_tests"
                    [package]="package_tests stick_tests service_sessions_tests")
declare -A needs=([unit]=build [widget]=run [media]=run [e2e]=test [sessions]=test [package]=test)
include=""
exclude=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -L | --label-regex) include="${args[i + 1]:-}" ;;
    -L?*) include="${args[i]#-L}" ;;
    --label-regex=*) include="${args[i]#--label-regex=}" ;;
    -LE | --label-exclude) exclude="${args[i + 1]:-}" ;;
    -LE?*) exclude="${args[i]#-LE}" ;;
    --label-exclude=*) exclude="${args[i]#--label-exclude=}" ;;
  esac
done
labels=()
for label in "${all_labels[@]}"; do
  if [ -n "$include" ] && ! [[ $label =~ $include ]]; then continue; fi
  if [ -n "$exclude" ] && [[ $label =~ $exclude ]]; then continue; fi
  labels+=("$label")
done
[ ${#labels[@]} -gt 0 ] || { echo "$0: no test label matches ${include:+-L $include }${exclude:+-LE $exclude}" >&2; exit 2; }
level=build
build_targets=()
for label in "${labels[@]}"; do
  build_targets+=(${targets[$label]})
  case "${needs[$label]}" in
    test) level=test ;;
    run) [ "$level" = test ] || level=run ;;
  esac
done
with_package=no
for label in "${labels[@]}"; do [ "$label" = package ] && with_package=yes; done

# The build needs only the build packages; the rest (the desktops the sessions run, and for a
# whole run the arm64 tools) are installed meanwhile, as dpkg mostly waits on the disk.
full=no
[ $# -eq 0 ] && full=yes
bash "$root/scripts/deps.sh" build
installs=""
deps_log="$(mktemp)"
if [ "$level" != build ]; then
  levels=("$level")
  [ "$full" = no ] || levels+=(arm64)
  bash "$root/scripts/deps.sh" "${levels[@]}" > "$deps_log" 2>&1 &
  installs=$!
fi
stage_done "packages (build)"
# The benchmarks are left out unless the build folder was configured with LUMILOOP_BUILD_BENCH=ON.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ ${#labels[@]} -eq ${#all_labels[@]} ]; then
  cmake --build "$build" -j"$(nproc)"
else
  cmake --build "$build" -j"$(nproc)" --target "${build_targets[@]}"
fi
stage_done "build (${labels[*]})"
if [ -n "$installs" ]; then
  wait "$installs" || { cat "$deps_log"; echo "$0: installing the $level packages failed" >&2; exit 1; }
  stage_done "packages ($level), after the build"
fi
if [ "$with_package" = yes ]; then
  # The package tests check the installed program: build the .deb and install it (again) first.
  bash "$root/scripts/package.sh" --install
  stage_done "package build and install"
fi

status=0
# Most tests wait (on clips playing, idle delays, desktops coming up) far more than they compute.
jobs=6
# A whole run builds and tests the arm64 package beside ctest: the tests mostly wait (on idle
# delays, desktops coming up, clips playing), the cross build and qemu mostly compute.
arm64=""
if [ "$full" = yes ]; then
  bash "$root/scripts/test-arm64.sh" > "$build/arm64.log" 2>&1 &
  arm64=$!
fi
display=()
# Only the widget and media tests use the display started here.
[ "$level" = build ] || display=(xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp")
(cd "$build" && "${display[@]}" ctest --output-on-failure --timeout 600 -j"$jobs" "$@") || status=$?
stage_done "ctest -j$jobs ${*:-(every test)}"
if [ -n "$arm64" ]; then
  arm64_status=0
  wait "$arm64" || arm64_status=$?
  echo "== test.sh: the arm64 package and its tests ($build/arm64.log)"
  cat "$build/arm64.log"
  [ "$arm64_status" -eq 0 ] || { echo "== test.sh: arm64 failed" >&2; status=$arm64_status; }
  stage_done "arm64, after ctest"
fi
echo "== test.sh: stages"
printf '  %s\n' "${timings[@]}"
printf '  %-48s %5d s\n' total $(($(date +%s) - began))
exit "$status"
