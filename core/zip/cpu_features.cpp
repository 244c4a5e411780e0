#include "core/zip/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BM_CPU_X86 1
#include <cpuid.h>
#endif

namespace bm {
namespace {

#ifdef BM_CPU_X86

// Whether the system saves the 32-byte registers on a switch (XCR0's SSE and AVX bits).
// Only to be asked where CPUID reports OSXSAVE: elsewhere the instruction faults.
bool systemSavesWideRegisters() {
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
}

CpuFeatures probe() {
    CpuFeatures features;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 7 (structured extended features) in b and c, where the processor has it.
    unsigned leaf7b = 0, leaf7c = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        leaf7b = b;
        leaf7c = c;
    }
    features.bmi2 = (leaf7b & bit_BMI2) != 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return features;
    features.clmul = (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
    const unsigned wideNeeds = bit_PCLMUL | bit_AVX | bit_OSXSAVE;
    features.wideClmul = (c & wideNeeds) == wideNeeds && systemSavesWideRegisters() && (leaf7b & bit_AVX2) != 0 &&
                         (leaf7c & bit_VPCLMULQDQ) != 0;
    return features;
}

#else

CpuFeatures probe() { return CpuFeatures{}; }

#endif

}  // namespace

const CpuFeatures& cpuFeatures() noexcept {
    static const CpuFeatures features = probe();  // read once, never changes
    return features;
}

}  // namespace bm
