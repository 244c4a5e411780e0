# 32-bit Linux build of the portable core (g++ -m32 from g++-multilib), so that its
# tests run with a 32-bit size_t, as in the shipped i686 program. This kernel cannot
# start 32-bit programs: CTest and the test discovery run them through qemu's user-mode
# emulator, named here (never registered with binfmt_misc).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
# (A preset that sets CMAKE_CXX_FLAGS or CMAKE_EXE_LINKER_FLAGS itself repeats -m32 there.)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-i386-static)
# The Debian GoogleTest libraries are 64-bit: the tests build it from its source.
set(BM_GTEST_FROM_SOURCE ON)
