# 32-bit Linux build of the portable core (g++ -m32 from g++-multilib), so that its
# tests run with a 32-bit size_t, as in the shipped i686 program.
#
# How its programs run is chosen here, once, when the build folder is configured
# (BM_I686_RUNS, cmake/i686_runs.cmake):
#   - where the processor runs 32-bit programs, natively;
#   - elsewhere, under qemu's user-mode emulator, through scripts/qemu-i386-run.sh as the
#     build's emulator (never registered with binfmt_misc). AddressSanitizer's leak check
#     cannot run under the emulator and is turned off there; its other checks run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
# g++, unless the command line or the preset names another compiler (clang-14 for the
# fuzz-i686 preset).
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/i686_runs.cmake)
if(NOT BM_I686_RUNS STREQUAL "native")
  get_filename_component(bm_source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${bm_source_dir}/scripts/qemu-i386-run.sh)
endif()
set(CMAKE_C_FLAGS_INIT "-m32 -O1 -g")
set(CMAKE_CXX_FLAGS_INIT "-m32 -O1 -g")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
