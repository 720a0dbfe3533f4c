# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
# The POSIX thread model (std::thread for -j, winpthreads linked statically), for quorvane.exe;
# normally used through tools/windows/build-cli.sh, which also builds the libraries. The plug-ins
# use cmake/mingw-x86_64.cmake (win32 thread model: no thread DLL beside them).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLET x86_64-w64-mingw32)
set(QV_MINGW_THREADS -posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
