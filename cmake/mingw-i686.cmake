# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
# Normally used through tools/windows/build.sh, which also provides libbz2.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QV_MINGW_TRIPLET i686-w64-mingw32)
set(QV_MINGW_THREADS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
