# SPDX-License-Identifier: GPL-2.0-or-later
# Debian's hardening flags, as dpkg-buildflags gives them for the machine the build is for:
# fortified C library calls, the stack protector, a read-only relocation table bound at start
# (relro, bindnow); PIE is the compiler's default on Debian. They apply to every target, so
# the tests check the code the package ships. dpkg-buildflags' optimisation and debug flags are
# left to the build type, and its file prefix maps to the one set above, which keeps objects the
# same from any clone. Fortified calls need an optimising build: none for Debug.
option(LUMILOOP_HARDENING "Build with the hardening flags of dpkg-buildflags (where it exists)" ON)
find_program(LUMILOOP_DPKG_BUILDFLAGS dpkg-buildflags)
if(LUMILOOP_HARDENING AND LUMILOOP_DPKG_BUILDFLAGS)
  set(lumiloop_buildflags_env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath")
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    list(APPEND lumiloop_buildflags_env DEB_HOST_ARCH=arm64)
  endif()
  set(lumiloop_hardening_compile "")
  set(lumiloop_hardening_link "")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${lumiloop_buildflags_env} ${LUMILOOP_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed; configure with -DLUMILOOP_HARDENING=OFF to build without it")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O[0-9sgz]?|g[0-9]?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
    foreach(flag IN LISTS flags)
      if(kind STREQUAL "LDFLAGS")
        list(APPEND lumiloop_hardening_link ${flag})
      elseif(flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND lumiloop_hardening_compile "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
      else()
        list(APPEND lumiloop_hardening_compile ${flag})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES lumiloop_hardening_compile)
  add_compile_options(${lumiloop_hardening_compile})
  add_link_options(${lumiloop_hardening_link})
endif()
