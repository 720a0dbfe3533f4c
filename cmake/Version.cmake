# The release number: project(VERSION) in the top CMakeLists.txt, read by the
# code (and by tools/release.sh) from the generated quorvane_version.h.
#
# It has the form MAJOR.MINOR with a two-digit minor (0.14, 1.00): KbMedia
# Player shows the plug-in's number 14 as "0.14", so the texts the other hosts
# show ("Quorvane decoder" "0.14") can only agree with it in that form.
include_guard(GLOBAL)

if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9][0-9]$")
  message(FATAL_ERROR "project(VERSION ${PROJECT_VERSION}): the version is MAJOR.MINOR with a two-digit minor, such as 0.14")
endif()
math(EXPR QV_VERSION_NUMBER "${PROJECT_VERSION_MAJOR} * 100 + ${PROJECT_VERSION_MINOR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvane_version.h.in ${PROJECT_BINARY_DIR}/generated/quorvane_version.h @ONLY)
# Every area may read it.
include_directories(${PROJECT_BINARY_DIR}/generated)
