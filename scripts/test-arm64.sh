#!/usr/bin/env bash
# The arm64 build, tested on this amd64 machine under qemu:
#  1. builds lumiloop_VERSION_arm64.deb (scripts/package.sh --arch arm64) and checks that it is
#     an arm64 package whose Depends name the arm64 libraries;
#  2. runs the unit tests, cross-built, under qemu-aarch64-static;
#  3. plays a short show with the arm64 player on Xvfb, driven by this machine's end-to-end test;
#  4. installs the package with apt-get into a fresh arm64 Debian root (a copy of the one
#     scripts/arm64-root.sh keeps) and checks that every library the player needs is there.
# scripts/test.sh runs this after the other tests. Needs root (chroot); uses sudo otherwise.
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
bash "$root/scripts/deps.sh" test
bash "$root/scripts/package.sh" --arch arm64
sysroot="$($sudo env LUMILOOP_ARM64_CACHE="$cache" bash "$root/scripts/arm64-root.sh" sysroot)"
debs=("$arm"/lumiloop_*_arm64.deb)
deb="${debs[0]}"
[ -f "$deb" ] || fail "no arm64 package in $arm"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not an arm64 package"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libqt6widgets6 libmpv2; do
  grep -q -E "(^|, )$lib( |,|$)" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done

step "unit tests under qemu"
cmake --build "$arm" -j"$(nproc)" --target unit_tests cycle_tests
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

step "install into a fresh arm64 root"
target="$cache/install-test"
$sudo rm -rf "$target"
$sudo cp -a "$cache/base" "$target"
# The packages the sysroot fetched (every library the player uses) save downloading them again.
$sudo find "$cache/sysroot/var/cache/apt/archives" -maxdepth 1 -name '*.deb' \
  -exec cp -l -t "$target/var/cache/apt/archives" {} + 2>/dev/null || true
$sudo cp "$deb" "$target/tmp/"
$sudo cp -L /etc/resolv.conf "$target/etc/resolv.conf"
in_target() { $sudo env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 chroot "$target" "$@"; }
pkg="/tmp/$(basename "$deb")"
if ! in_target apt-get install -y -q --no-install-recommends -o DPkg::Options::=--force-unsafe-io "$pkg" >"$arm/install-test.log" 2>&1; then
  in_target apt-get update -q >>"$arm/install-test.log" 2>&1
  in_target apt-get install -y -q --no-install-recommends -o DPkg::Options::=--force-unsafe-io "$pkg" >>"$arm/install-test.log" 2>&1 ||
    { cat "$arm/install-test.log"; fail "apt-get could not install the package in the arm64 root"; }
fi
in_target dpkg-query -W -f='installed: ${Package} ${Version} ${Architecture}\n' lumiloop
for file in /usr/bin/lumiloop /usr/bin/lumiloop-folder /usr/bin/lumiloop-refresh /usr/lib/systemd/user/lumiloop@.service; do
  in_target test -e "$file" || fail "the installed package lacks $file"
done
missing="$(in_target ldd /usr/bin/lumiloop | grep 'not found' || true)"
[ -z "$missing" ] || fail "libraries the package's Depends did not bring: $missing"
$sudo rm -rf "$target"
step "done"
