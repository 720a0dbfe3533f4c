# Tests that run a host harness natively and as a Windows program under Wine.
#
# Use from a tests/<area>/CMakeLists.txt of the native build:
#
#   include(WineCompare)
#   qv_add_wine_comparison(<test name>
#     HOST <harness target, e.g. kmp_host>
#     PLUGIN <deliverable target, e.g. quorvane>
#     [WORKDIR_FILES <fixture file>...]
#     ARGS <harness arguments>...)
#
# The test runs "<host> <plug-in file> <ARGS>" twice: the native harness with
# the native plug-in, and <QV_WINDOWS_BUILD_DIR>/bin/<host>.exe with
# <QV_WINDOWS_BUILD_DIR>/plugins/<plugin><its Windows suffix> under Wine. Each
# runs in a fresh directory holding copies of WORKDIR_FILES, so ARGS name them
# (and any output files) by their bare names. Standard output, exit status and
# the files left behind must be identical (tools/windows/compare.sh).
# A harness reports a broken host-side rule with a line starting "CHECK
# FAILED"; such a line fails the test even when both sides print it.
#
#   qv_add_wine_test(<test name> HOST ... PLUGIN ... [WORKDIR_FILES ...] ARGS ...
#                    PASS_REGULAR_EXPRESSION <regex>)
#
# runs only the Windows side and checks its output: for rules that exist only
# on Windows, such as file sharing.
#
# With the option X64 either function takes the host and the plug-in from
# the Windows build's 64-bit stage (<QV_WINDOWS_BUILD_DIR>/x64) and runs them
# in a 64-bit Wine prefix of their own (test wine_prefix_x64).
#
# The Windows build is made first with tools/windows/build.sh <dir>, and the
# native build is configured with -DQV_WINDOWS_BUILD_DIR=<dir>. Without that
# variable, or without wine, these functions add nothing. All Wine tests share
# one prefix under the build directory, created by the test wine_prefix.
include_guard(GLOBAL)

set(QV_WINDOWS_BUILD_DIR "" CACHE PATH "Windows build directory (tools/windows/build.sh) whose plug-ins are tested under Wine")
find_program(QV_WINE wine)
find_program(QV_WINEBOOT wineboot)
find_program(QV_WINESERVER wineserver)

# Directories that include this file later see none of its variables, so the
# functions read their settings from global properties.
if(NOT QV_WINDOWS_BUILD_DIR)
  message(STATUS "Wine tests: off (QV_WINDOWS_BUILD_DIR is not set)")
elseif(NOT QV_WINE OR NOT QV_WINEBOOT OR NOT QV_WINESERVER)
  message(STATUS "Wine tests: off (wine not found)")
else()
  message(STATUS "Wine tests: against ${QV_WINDOWS_BUILD_DIR}")
  set_property(GLOBAL PROPERTY QV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  add_test(NAME wine_prefix
           COMMAND bash -c ". \"$1\" && qv_wine_prepare \"$2\"" wine-prefix
                   ${PROJECT_SOURCE_DIR}/tools/windows/wine-env.sh ${CMAKE_BINARY_DIR}/wine-prefix)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP qv_wine TIMEOUT 300 LABELS wine)
  add_test(NAME wine_prefix_x64
           COMMAND bash -c ". \"$1\" && qv_wine_prepare \"$2\"" wine-prefix
                   ${PROJECT_SOURCE_DIR}/tools/windows/wine-env.sh ${CMAKE_BINARY_DIR}/wine-prefix-x64)
  set_tests_properties(wine_prefix_x64 PROPERTIES FIXTURES_SETUP qv_wine_x64 TIMEOUT 300 LABELS wine
                                                  ENVIRONMENT QV_WINEARCH=win64)
endif()

function(_qv_wine_test name mode)
  cmake_parse_arguments(W "X64" "HOST;PLUGIN;PASS_REGULAR_EXPRESSION" "WORKDIR_FILES;ARGS" ${ARGN})
  get_property(prefix GLOBAL PROPERTY QV_WINE_PREFIX)
  if(NOT prefix)
    return()
  endif()
  set(windows_dir ${QV_WINDOWS_BUILD_DIR})
  set(fixture qv_wine)
  set(environment QV_WINEARCH=win32)
  if(W_X64)
    set(windows_dir ${QV_WINDOWS_BUILD_DIR}/x64)
    set(prefix ${prefix}-x64)
    set(fixture qv_wine_x64)
    set(environment QV_WINEARCH=win64)
  endif()
  if(NOT W_HOST OR NOT W_PLUGIN)
    message(FATAL_ERROR "${name}: HOST and PLUGIN are required")
  endif()
  set(command bash ${PROJECT_SOURCE_DIR}/tools/windows/compare.sh
      --windows-host ${windows_dir}/bin/${W_HOST}.exe
      --windows-plugin ${windows_dir}/plugins/${W_PLUGIN}$<TARGET_PROPERTY:${W_PLUGIN},QV_WINDOWS_SUFFIX>
      --work ${CMAKE_CURRENT_BINARY_DIR}/wine/${name} --prefix ${prefix})
  if(mode STREQUAL "compare")
    list(APPEND command --native-host $<TARGET_FILE:${W_HOST}> --native-plugin $<TARGET_FILE:${W_PLUGIN}>)
  endif()
  foreach(file ${W_WORKDIR_FILES})
    list(APPEND command --file ${file})
  endforeach()
  add_test(NAME ${name} COMMAND ${command} -- ${W_ARGS})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 120 LABELS wine
                                           FAIL_REGULAR_EXPRESSION "CHECK FAILED" ENVIRONMENT ${environment})
  if(W_PASS_REGULAR_EXPRESSION)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${W_PASS_REGULAR_EXPRESSION}")
  endif()
endfunction()

function(qv_add_wine_comparison name)
  _qv_wine_test(${name} compare ${ARGN})
endfunction()

function(qv_add_wine_test name)
  _qv_wine_test(${name} windows ${ARGN})
endfunction()
