#!/usr/bin/env bash
# Builds Lumiloop and runs every test: unit, widget, media, end-to-end, the desktop sessions and
# the Debian package, which it builds and installs with apt-get (into /usr) before the tests run;
# then the arm64 package, built and tested under qemu by scripts/test-arm64.sh. Arguments go to
# ctest, and with them the arm64 part is left out. With a choice of labels (-L unit, -L
# 'widget|media', ...) only the packages, programs and installed package those labels need are
# installed and built: `scripts/test.sh -L unit` takes seconds once the build folder exists.
# Tests run three at a time: the desktop sessions, which mostly wait out idle delays, in two lines
# of their own, beside the rest. Widget and media tests share a virtual X server started here;
# the end-to-end and session tests start their own servers at the screen sizes they need.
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
  timings+=("$(printf '%-28s %5d s' "$1" $((now - last)))")
  echo "== test.sh: $1 took $((now - last)) s"
  last=$now
}

# What the ctest arguments select, by label: each label's test programs and the packages it needs
# (deps.sh build < run < test). -R, -E and the like may pick from any label.
all_labels=(unit widget media e2e sessions package)
declare -A targets=([unit]="rules_tests unit_tests cycle_tests" [widget]="widget_tests" [media]="media_tests"
                    [e2e]="e2e_tests desktop_e2e_tests render_path_e2e_tests" [sessions]="sessions_tests"
                    [package]="package_tests stick_tests")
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

bash "$root/scripts/deps.sh" "$level"
stage_done "packages ($level)"
# The benchmarks are left out unless the build folder was configured with LUMILOOP_BUILD_BENCH=ON.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ ${#labels[@]} -eq ${#all_labels[@]} ]; then
  cmake --build "$build" -j"$(nproc)"
else
  cmake --build "$build" -j"$(nproc)" --target "${build_targets[@]}"
fi
stage_done "build (${labels[*]})"
if [ "$with_package" = yes ]; then
  # The package tests check the installed program: build the .deb and install it (again) first.
  bash "$root/scripts/package.sh" --install
  stage_done "package build and install"
fi

status=0
display=()
# Only the widget and media tests use the display started here.
[ "$level" = build ] || display=(xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp")
(cd "$build" && "${display[@]}" ctest --output-on-failure --timeout 600 -j3 "$@") || status=$?
stage_done "ctest -j3 ${*:-(every test)}"
# Then the arm64 package and its tests under qemu; not when ctest was given a choice of tests.
if [ $# -eq 0 ]; then
  bash "$root/scripts/test-arm64.sh" || status=$?
  stage_done "arm64"
fi
echo "== test.sh: stages"
printf '  %s\n' "${timings[@]}"
echo "  total                        $(($(date +%s) - began)) s"
exit "$status"
