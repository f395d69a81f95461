# Cross-compiles for 64-bit Windows with MinGW-w64 (posix thread model) and runs what it builds
# under wine, so CTest executes the Windows test programs on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KQV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KQV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KQV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KQV_MINGW_TRIPLE}-windres)

# Libraries cross-built by scripts/setup.d/30-windows-deps.sh, then the toolchain's own.
get_filename_component(KQV_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../.deps/win64" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${KQV_WINDOWS_PREFIX} /usr/${KQV_MINGW_TRIPLE})
set(CMAKE_PREFIX_PATH ${KQV_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${KQV_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything links statically, so the module and the tests need no MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
