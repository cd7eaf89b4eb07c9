#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# CPU the refresh of a show costs on a folder whose clips do not change: the timer starts one run
# a minute (the path unit only when the folder itself changes), so the CPU of one run is the CPU
# per minute. A stand-in for systemctl answers for the user manager (the show's state), so this
# runs anywhere; the real systemctl adds one short process per run.
#
# Usage: bench/refresh_cpu.sh [FILES] [RUNS] [SCRIPT]
#   FILES  files in the folder, in folders of 100, every fourth a clip (default 20000)
#   RUNS   runs to average (default 10)
#   SCRIPT the refresh to measure (default the installed /usr/bin/lumiloop-refresh; an older
#          copy measures the version before, e.g. git show REV:packaging/lumiloop-refresh)
set -euo pipefail
files=${1:-20000}
runs=${2:-10}
script=$(readlink -f "${3:-/usr/bin/lumiloop-refresh}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/show"
cat >"$work/bin/systemctl" <<'STUB'
#!/bin/sh
for a; do
    case $a in
        show) echo "$BENCH_SHOW"; exit 0 ;;
        is-active) [ "$BENCH_SHOW" = active ]; exit ;;
        is-failed) exit 1 ;;
    esac
done
exit 0
STUB
chmod +x "$work/bin/systemctl"

for ((n = 0; n < files; n++)); do
  printf -v dir '%s/show/d%03d' "$work" $((n / 100))
  [ $((n % 100)) -eq 0 ] && mkdir -p "$dir"
  if [ $((n % 4)) -eq 0 ]; then printf -v name 'clip%05d.avi' "$n"; else printf -v name 'note%05d.txt' "$n"; fi
  : >"$dir/$name"
done
state="$work/state/show.clips"
mkdir -p "$work/state"
if [ -x "$(dirname "$script")/lumiloop-clips" ]; then
  "$script" record "$work/show" "$state"
else  # a version before lumiloop-clips: record with its own command
  PATH="$work/bin:$PATH" "$script" record "$work/show" "$state"
fi

measure() {  # label, show state
  local out
  out=$( { BENCH_SHOW=$2 PATH="$work/bin:$PATH" /usr/bin/time -f '%U %S %e' bash -c '
      for ((r = 0; r < '"$runs"'; r++)); do "$0" check "$1" "$2" lumiloop@bench.service >/dev/null; done' \
      "$script" "$work/show" "$state"; } 2>&1 | tail -1)
  read -r user sys wall <<<"$out"
  awk -v l="$1" -v u="$user" -v s="$sys" -v w="$wall" -v r="$runs" \
    'BEGIN { printf "%-34s CPU %.3f s per run (= per minute), wall %.2f s per run\n", l, (u + s) / r, w / r }'
}

echo "$files files ($((files / 4)) clips), $runs runs, $script"
measure "show running, clips unchanged" active
measure "show ended by a double-click" inactive
