# What the MinGW-w64 toolchain files share: QV_MINGW_TRIPLET names the target,
# QV_MINGW_THREADS the compilers' thread model ("" for Debian's default win32
# one, "-posix" for std::thread over winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLET}-gcc${QV_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLET}-g++${QV_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLET}-windres)

# A folder of libraries built for the target (-DCMAKE_FIND_ROOT_PATH=...) is searched too.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and library carries its C and C++ runtime, so that it needs
# nothing but the Windows system libraries, and libraries are taken static
# (zlib's import library would make the plug-in depend on zlib1.dll).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
