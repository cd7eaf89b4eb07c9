# SPDX-License-Identifier: GPL-2.0-or-later
# The package's version: the program's own version (project(VERSION), which the version record
# keeps), then "+git", the commit's time in UTC and its hash, e.g. 1.0.0.0+git20270101120000.0123456789ab.
# Each commit makes a newer version than the commits before it, so apt upgrades a screen to the
# latest build, and two builds of different commits never share a version. A build outside git
# is the program's version alone (older than any build from git); -DLUMILOOP_PACKAGE_VERSION=...
# sets one outright. Sets LUMILOOP_PACKAGE_VERSION, LUMILOOP_PACKAGE_COMMIT and
# LUMILOOP_PACKAGE_DATE (RFC 2822, for the changelog: the commit's time, so a build of one commit
# is the same package whenever it is made).
find_package(Git QUIET)
set(LUMILOOP_PACKAGE_COMMIT "")
# Only this source tree's own clone counts, not a repository some folder above it belongs to.
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE lumiloop_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${CMAKE_SOURCE_DIR}" lumiloop_source_real)
  if(lumiloop_git_top)
    file(REAL_PATH "${lumiloop_git_top}" lumiloop_git_top)
  endif()
endif()
if(GIT_FOUND AND lumiloop_git_top STREQUAL lumiloop_source_real)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} -c core.abbrev=12
                          log -1 "--format=%cd %h %cD" --date=format-local:%Y%m%d%H%M%S
                  OUTPUT_VARIABLE lumiloop_git OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE lumiloop_git_failed
                  ERROR_QUIET)
  if(NOT lumiloop_git_failed AND lumiloop_git MATCHES "^([0-9]+) ([0-9a-f]+) (.+)$")
    set(lumiloop_git_version "${PROJECT_VERSION}+git${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
    set(LUMILOOP_PACKAGE_COMMIT ${CMAKE_MATCH_2})
    set(LUMILOOP_PACKAGE_DATE "${CMAKE_MATCH_3}")
    # A new commit configures again, so a plain "cmake --build" packages the new version.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-dir
                            --git-common-dir --symbolic-full-name HEAD
                    OUTPUT_VARIABLE lumiloop_git_dirs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" lumiloop_git_dirs "${lumiloop_git_dirs}")
    list(LENGTH lumiloop_git_dirs lumiloop_git_count)
    if(lumiloop_git_count EQUAL 3)
      list(GET lumiloop_git_dirs 0 lumiloop_git_dir)
      list(GET lumiloop_git_dirs 1 lumiloop_git_common)
      list(GET lumiloop_git_dirs 2 lumiloop_git_ref)
      foreach(file ${lumiloop_git_dir}/HEAD ${lumiloop_git_common}/${lumiloop_git_ref} ${lumiloop_git_common}/packed-refs)
        if(EXISTS ${file})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        endif()
      endforeach()
    endif()
  endif()
endif()
if(NOT lumiloop_git_version)
  set(lumiloop_git_version ${PROJECT_VERSION})
  string(TIMESTAMP LUMILOOP_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
if(NOT LUMILOOP_PACKAGE_VERSION)
  set(LUMILOOP_PACKAGE_VERSION ${lumiloop_git_version})
endif()
message(STATUS "Package version: ${LUMILOOP_PACKAGE_VERSION}")
