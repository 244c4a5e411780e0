# Cross build for 64-bit Windows; tests run under Wine's 64-bit loader.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# The Wine loader the tests run the build's programs with (scripts/wine-session.sh reads it
# from the cache to make the session's prefix with it).
set(BM_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader that runs this build's programs")
set(CMAKE_CROSSCOMPILING_EMULATOR ${BM_WINE_LOADER})
set(BM_MANIFEST_ARCH amd64)
