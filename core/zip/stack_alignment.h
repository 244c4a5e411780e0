#pragma once
// The 32-bit Windows target promises a stack aligned to 4 bytes only, where a function
// that keeps 16-byte values on it needs 16: GCC then gives it a frame pointer to realign
// the stack by, one of seven registers. Such a function that other files call is marked
// BM_REALIGN_STACK instead and realigns the stack once, on entry, for itself and all it
// calls: the CRC-32's vector functions, and the decoder's entry points, whose file that
// target compiles assuming a 16-byte-aligned stack. The build says where the stack is
// aligned to 4 bytes only (BM_STACK_ALIGNED_TO_4, CMakeLists.txt); elsewhere it is
// aligned already and the mark is empty.

#ifdef BM_STACK_ALIGNED_TO_4
#define BM_REALIGN_STACK [[gnu::force_align_arg_pointer]]
#else
#define BM_REALIGN_STACK
#endif
