#!/usr/bin/env bash
# Runs a 32-bit Linux program under qemu's user-mode emulator, for the native32 tests on
# a machine whose kernel runs no 32-bit programs (the build's emulator; never registered
# with binfmt_misc).
#   scripts/qemu-i386-run.sh <program> [args...]
# AddressSanitizer works under the emulator, with two settings made here, and only here:
#   - no leak check: it stops the program's threads through ptrace, which the emulator
#     does not offer, and waits forever;
#   - a quarantine of freed blocks of 64 MB instead of 256: at 256, tests that make and
#     drop decoders by the thousand ran the emulated 32-bit address space out (the
#     sanitizer's allocator then failed its own check, mapping at address 0).
export ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec /usr/bin/qemu-i386-static "$@"
