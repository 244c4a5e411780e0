# Sets BM_I686_RUNS: how this machine runs 32-bit x86 programs, as `scripts/i686.sh mode`
# finds by running one (it only looks: it changes nothing on the machine): native (the
# processor), emulated (qemu's user-mode emulator, registered with binfmt_misc by
# `scripts/i686.sh run` while the programs run) or none. The i686 toolchain files choose
# from it how their programs run. Kept in the cache, so that a build folder stays as it
# was configured (a fresh configure asks again); -DBM_I686_RUNS=... on a first configure
# gives the answer instead of asking.
if(NOT DEFINED BM_I686_RUNS)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/i686.sh mode
                  OUTPUT_VARIABLE bm_probe_result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT bm_probe_result MATCHES "^(native|emulated)$")
    set(bm_probe_result none)
  endif()
  set(BM_I686_RUNS ${bm_probe_result} CACHE STRING "How this machine runs 32-bit x86 programs: native, emulated or none (found at configure time)")
endif()
if(NOT BM_I686_RUNS MATCHES "^(native|emulated|none)$")
  message(FATAL_ERROR "BM_I686_RUNS is native, emulated or none, not '${BM_I686_RUNS}'")
endif()
# The checks CMake compiles for itself read the toolchain file again: they get the answer
# instead of asking once more.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BM_I686_RUNS)
