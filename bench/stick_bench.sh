#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The stick copy against cp: the same clips from the same exFAT stick (a loop device mounted with
# exfat-fuse) into the same show file system, interleaved, ROUNDS times each. cp is timed with a
# sync of the target file system after it (the player flushes every file before its switch).
# Needs root (loop device, mount namespace). Usage: bench/stick_bench.sh BUILD [CLIPS MB_EACH ROUNDS [TARGET_DIR]]
set -euo pipefail
build=$1 clips=${2:-12} each=${3:-40} rounds=${4:-3}
target=${5:-/var/tmp}
bench="$build/bench/stick_bench"
[ -x "$bench" ] || { echo "build it first: cmake --build $build --target stick_bench" >&2; exit 2; }
work=$(mktemp -d "$target/stick-bench.XXXXXX")
dev=""
cleanup() { [ -n "$dev" ] && losetup -d "$dev" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
truncate -s $((clips * each + 64))M "$work/stick.img"
mkfs.exfat -L BENCH "$work/stick.img" >/dev/null
dev=$(losetup -f --show "$work/stick.img")
mkdir -p "$work/src" "$work/mnt"
for i in $(seq -w 1 "$clips"); do head -c "${each}M" /dev/urandom >"$work/src/$i-clip.avi"; done
unshare --mount --propagation private bash -s "$work" "$dev" "$bench" "$rounds" <<'INNER'
set -euo pipefail
work=$1 dev=$2 bench=$3 rounds=$4
mount.exfat-fuse "$dev" "$work/mnt"
mkdir -p "$work/mnt/lumiloop"
cp "$work/src/"* "$work/mnt/lumiloop/"
bytes=$(du -sb "$work/mnt/lumiloop" | cut -f1)
echo "stick: $(ls "$work/mnt/lumiloop" | wc -l) clips, $((bytes / 1000000)) MB on exFAT (exfat-fuse), target $(df --output=fstype "$work" | tail -1) $work"
for r in $(seq "$rounds"); do
  rm -rf "$work/cp" "$work/show"; mkdir -p "$work/cp" "$work/show"; sync
  t0=$(date +%s.%N); cp -r "$work/mnt/lumiloop/." "$work/cp/"; sync -f "$work/cp"; t1=$(date +%s.%N)
  echo "round $r cp -r + sync: $(echo "$t1 - $t0" | bc) s, $(echo "$bytes / ($t1 - $t0) / 1000000" | bc) MB/s"
  rm -rf "$work/cp"; sync
  echo "round $r stick copy: $("$bench" "$work/mnt/lumiloop" "$work/show")"
done
umount "$work/mnt"
INNER
