# Cross build of the shipped 32-bit program. Its programs run under Wine's 32-bit loader
# (the wine32:i386 package, which scripts/bootstrap.sh installs where 32-bit programs
# run) in a WoW64 prefix: natively, or through the emulator that `scripts/i686.sh run`
# registers while they run. Where 32-bit programs run neither way (BM_I686_RUNS,
# cmake/i686_runs.cmake), or the loader is missing, the build has no emulator: its
# Windows tests are built but not run, and the artifact checks read the program from
# Linux.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# The instruction set: the Pentium 4's (SSE2, with SSE arithmetic for floating point),
# which every processor that runs Windows 8 or later has, tuned for today's processors.
# The compiler's default for this target is the Pentium Pro's (no SSE2): 16-byte copies
# then take four 32-bit moves.
set(CMAKE_C_FLAGS_INIT "-march=pentium4 -mtune=generic -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=pentium4 -mtune=generic -mfpmath=sse")
set(BM_WINE_LOADER /usr/lib/wine/wine CACHE FILEPATH "Wine loader that runs this build's programs")
include(${CMAKE_CURRENT_LIST_DIR}/i686_runs.cmake)
set(bm_wine_runs none)
if(BM_I686_RUNS MATCHES "^(native|emulated)$" AND EXISTS ${BM_WINE_LOADER})
  set(bm_wine_runs ${BM_I686_RUNS})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BM_WINE_LOADER})
endif()
set(BM_WINE_RUNS ${bm_wine_runs} CACHE INTERNAL "How this build's Wine loader runs here: native, emulated or none")
