# Cross build for 64-bit Windows; its programs run under Wine's 64-bit loader.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Wine's 64-bit loader runs on any machine that builds this.
set(BM_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader that runs this build's programs")
set(BM_WINE_RUNS native CACHE INTERNAL "How this build's Wine loader runs here: native, emulated or none")
set(CMAKE_CROSSCOMPILING_EMULATOR ${BM_WINE_LOADER})
