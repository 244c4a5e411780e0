#pragma once
// The builds of the decoder's fast loop, one for each processor target the loop is
// compiled for, and the choice between them at each run of it (FastLoop, decided once
// for a decoder by makeInflater).
//
// A part of the decoder's one translation unit: core/zip/inflate.cpp alone includes it, after
// core/zip/inflate/fast_loop.h.

namespace bm {
namespace {

// The fast loop built for any processor of the target, and with BMI2 on x86: its
// shifts take their count from any register and leave the flags alone, so the loop
// moves fewer values into the count register and extracts extra bits in fewer steps.
template <bool NearEnd, bool FullRoots>
[[gnu::noinline]] void runFastPlain(Inflater& s, CallBuffers& io) {
    runFastLoop<NearEnd, FullRoots, false>(s, io);
}

#ifdef BM_INFLATE_BMI2
template <bool NearEnd, bool FullRoots>
[[gnu::noinline, gnu::target("bmi2")]] void runFastBmi2(Inflater& s, CallBuffers& io) {
    runFastLoop<NearEnd, FullRoots, true>(s, io);
}
#endif

template <bool NearEnd, bool FullRoots>
void runFast(Inflater& s, CallBuffers& io) {
#ifdef BM_INFLATE_BMI2
    if (s.fastLoop == FastLoop::Bmi2) return runFastBmi2<NearEnd, FullRoots>(s, io);
#endif
    runFastPlain<NearEnd, FullRoots>(s, io);
}

}  // namespace
}  // namespace bm
