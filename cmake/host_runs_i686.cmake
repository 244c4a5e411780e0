# Sets BM_HOST_RUNS_I686: whether this machine's kernel runs 32-bit x86 programs, as
# scripts/host-runs-i686.sh finds by running one. The i686 builds choose from it how
# their tests run (natively or under an emulator, or not at all). Kept in the cache, so
# that a build folder stays as it was configured; a fresh configure asks again.
if(NOT DEFINED BM_HOST_RUNS_I686)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/host-runs-i686.sh
                  RESULT_VARIABLE bm_probe_status)
  if(bm_probe_status EQUAL 0)
    set(bm_probe_result ON)
  else()
    set(bm_probe_result OFF)
  endif()
  set(BM_HOST_RUNS_I686 ${bm_probe_result} CACHE BOOL "The kernel runs 32-bit x86 programs (found at configure time)")
endif()
# The checks CMake compiles for itself read the toolchain file again: they get the answer
# instead of asking once more.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BM_HOST_RUNS_I686)
