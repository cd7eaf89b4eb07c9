#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The arm64 build, tested on this amd64 machine under qemu:
#  1. builds lumiloop_VERSION_arm64.deb (scripts/package.sh --arch arm64) and checks that it is
#     an arm64 package whose Depends name the arm64 libraries, and that lintian --pedantic finds
#     nothing in it;
#  2. runs the unit tests, cross-built, under qemu-aarch64-static;
#  3. plays a short show with the arm64 player on Xvfb, driven by this machine's end-to-end test;
#  4. the install: apt-get, on arm64 Debian's package lists and an empty system, resolves the
#     package's Depends (--simulate); the packages it would install are unpacked into a fresh
#     tree with the package itself, whose files are checked, and the arm64 dynamic loader (under
#     qemu) finds every library the player needs in that tree.
# scripts/test.sh runs this beside the other tests. Needs root (the root's cache, binfmt_misc);
# uses sudo otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMILOOP_BUILD_DIR:-$root/build}"
arm="${LUMILOOP_ARM64_BUILD_DIR:-$root/build-arm64}"
cache="${LUMILOOP_ARM64_CACHE:-/var/cache/lumiloop-arm64}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

start=$SECONDS
step() { echo "== arm64: $* ($((SECONDS - start)) s)"; }
fail() { echo "arm64: $*" >&2; exit 1; }

step "package"
bash "$root/scripts/deps.sh" test arm64
sysroot="$($sudo env LUMILOOP_ARM64_CACHE="$cache" bash "$root/scripts/arm64-root.sh" sysroot)"
LUMILOOP_ARM64_SYSROOT="$sysroot" bash "$root/scripts/package.sh" --arch arm64
debs=("$arm"/lumiloop_*_arm64.deb)
deb="${debs[0]}"
[ -f "$deb" ] || fail "no arm64 package in $arm"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not an arm64 package"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libqt6widgets6 libmpv2; do
  grep -q -E "(^|, )$lib( |,|$)" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
# Debian's checks, as for the amd64 package in the package tests: no lintian tag without an override.
bash "$root/scripts/lint-package.sh" "$deb" || fail "lintian found faults in $deb"

# The arm64 programs a test starts itself (the clips tool) are exec'd by the kernel, which must
# hand them to qemu: the registration from qemu-user-static's binfmt.d file.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  [ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  if [ -e "$binfmt/register" ]; then
    $sudo sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register" 2>/dev/null || true
  fi
fi
[ -e "$binfmt/qemu-aarch64" ] || fail "cannot register qemu-aarch64 with binfmt_misc"

step "unit tests under qemu"
cmake --build "$arm" -j"$(nproc)" --target rules_tests unit_tests cycle_tests
(cd "$arm" && ctest --output-on-failure --timeout 600 -L unit)

step "a short show of the arm64 player on Xvfb"
# The test driver is this machine's own end-to-end test; only the player is the arm64 one.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target e2e_tests
# QT_PLUGIN_PATH: qemu finds the root's files when they are opened, not when Qt asks whether its
# plugin folder exists.
LUMILOOP_E2E_PLAYER="$arm/lumiloop" \
  LUMILOOP_E2E_LAUNCHER="env QT_PLUGIN_PATH=$sysroot/usr/lib/aarch64-linux-gnu/qt6/plugins qemu-aarch64-static -L $sysroot" \
  "$build/tests/e2e/e2e_tests" --gtest_filter='PlayerTest.ShortShowOfEachFormat*'

step "install: apt resolves the Depends on arm64 Debian, the loader finds every library"
arm_root() { $sudo env LUMILOOP_ARM64_CACHE="$cache" bash "$root/scripts/arm64-root.sh" "$@"; }
log="$arm/install-test.log"
# An empty system: every package the player needs must come from its Depends.
arm_root apt install --simulate --no-install-recommends "$deb" >"$log" 2>&1 ||
  { cat "$log"; fail "apt-get cannot install the package on arm64 Debian"; }
grep -q '^Inst lumiloop ' "$log" || { cat "$log"; fail "apt-get would not install lumiloop"; }
mapfile -t closure < <(awk '/^Inst / && $2 != "lumiloop" {sub(/^\(/, "", $3); print $2 "=" $3}' "$log")
echo "apt installs lumiloop with ${#closure[@]} packages"
arm_root apt install -q -y --download-only --no-install-recommends "$deb" >>"$log" 2>&1 ||
  { cat "$log"; fail "apt-get could not download the package's Depends"; }
files=("$deb")
for entry in "${closure[@]}"; do
  name="${entry%%=*}"
  version="${entry#*=}"
  found=("$cache/apt/cache/archives/${name}_${version//:/%3a}"_*.deb)
  [ -f "${found[0]}" ] || fail "apt downloaded no package for $name $version"
  files+=("${found[0]}")
done
target="$(mktemp -d)"
arm_root unpack "$target/root" "${files[@]}"
for file in /usr/bin/lumiloop /usr/bin/lumiloop-folder /usr/bin/lumiloop-refresh /usr/lib/systemd/user/lumiloop@.service; do
  [ -e "$target/root$file" ] || fail "the installed package lacks $file"
done
# ldd's own way: the dynamic loader lists what it loads, from the unpacked tree only; it stops
# at the first library it cannot find.
if ! libs="$(qemu-aarch64-static -L "$target/root" "$target/root/lib/ld-linux-aarch64.so.1" --list /usr/bin/lumiloop 2>&1)" ||
  grep -q -E 'not found|error while loading' <<<"$libs"; then
  echo "$libs"
  fail "a library the player needs is missing after installing the package's Depends"
fi
grep -q 'libmpv.so' <<<"$libs" || { echo "$libs"; fail "the arm64 loader did not list the player's libraries"; }
$sudo rm -rf "$target"
step "done"
