# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 64-bit ARM (Raspberry Pi 4/5, arm64 Debian 12) on an amd64 Debian 12 machine:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DLUMILOOP_ARM64_SYSROOT=/var/cache/lumiloop-arm64/sysroot
# scripts/package.sh --arch arm64 does this, after scripts/arm64-root.sh has made the root.
# The compiler is Debian's aarch64-linux-gnu cross GCC; headers and libraries (Qt 6, libmpv, X11,
# ALSA, GoogleTest) come from an arm64 Debian root: their -dev packages and the libraries they
# need, unpacked from Debian's arm64 packages (no maintainer script ran in it, no emulation). Qt's code generators
# (moc, uic, rcc) are this machine's own, from its qt6-base-dev. Programs built here run under
# qemu-aarch64-static with the root as their library prefix, which is how ctest starts the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(LUMILOOP_ARM64_SYSROOT "/var/cache/lumiloop-arm64/sysroot" CACHE PATH "arm64 Debian root with the -dev packages")
# try_compile projects read this file again without the cache: hand the root on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMILOOP_ARM64_SYSROOT)
if(NOT EXISTS "${LUMILOOP_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "No arm64 root at ${LUMILOOP_ARM64_SYSROOT}: make it with scripts/arm64-root.sh sysroot")
endif()

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${LUMILOOP_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${LUMILOOP_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's host tools: this machine's Qt 6 of the same version.
set(QT_HOST_PATH "/usr")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake")

# pkg-config (libmpv, X11, ALSA) reads the root's .pc files and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LUMILOOP_ARM64_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${LUMILOOP_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${LUMILOOP_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest (and GoogleTest's test discovery) run the arm64 executables under qemu, which looks up
# the programs' absolute paths in the root first. It does so for opening files but not for
# access(), with which Qt checks that its plugin folder exists: name that folder outright.
# QEMU_LD_PREFIX: arm64 programs a test starts itself (the clips tool) run through binfmt_misc's
# qemu, which takes the root from there.
set(CMAKE_CROSSCOMPILING_EMULATOR env "QT_PLUGIN_PATH=${LUMILOOP_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/qt6/plugins"
                                  "QEMU_LD_PREFIX=${LUMILOOP_ARM64_SYSROOT}"
                                  qemu-aarch64-static -L "${LUMILOOP_ARM64_SYSROOT}")
