# What the two mingw-w64 toolchain files share; each sets TOOLCHAIN_PREFIX and
# CMAKE_SYSTEM_PROCESSOR first, then includes this. Each then says how its programs run,
# in two cache entries that scripts/lib.sh, scripts/wine-session.sh and the tests read:
#   BM_WINE_LOADER  the Wine loader that runs them (the session's prefix is made by it);
#   BM_WINE_RUNS    how that loader runs on this machine, as the build folder was
#                   configured: native, emulated (only inside `scripts/i686.sh run`) or
#                   none (no emulator: the Windows tests are built, not run).
set(CMAKE_SYSTEM_NAME Windows)
# The -posix variants: the default -win32 ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static, so the executable needs no mingw DLLs (Wine refuses to start it otherwise).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
