# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
# Normally used through tools/windows/build.sh, which also provides libbz2 and libdeflate (its 64-bit stage).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLET x86_64-w64-mingw32)
set(QV_MINGW_THREADS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
