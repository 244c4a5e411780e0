#pragma once
// What this processor offers the core's processor-specific code: read once, for the
// decoder's fast loop and the CRC-32 alike, and the same for the life of the program.

namespace bm {

struct CpuFeatures {
    bool bmi2 = false;       // BMI2's shifts and bit extraction (x86)
    bool clmul = false;      // PCLMULQDQ with SSE2: carry-less multiplication of 16-byte registers
    bool wideClmul = false;  // VPCLMULQDQ with AVX2 and the system saving 32-byte registers: the same on 32 bytes
};

// The processor's features, probed on the first call (safe from any thread). All false
// away from x86. Out of line, in a file of its own: the decoder's 32-bit Windows object
// may hold only its own functions (tests/artifact/check_decoder_object.py).
const CpuFeatures& cpuFeatures() noexcept;

}  // namespace bm
