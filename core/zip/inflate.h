#pragma once
// Streaming raw deflate decoder (RFC 1951) with a 32 KiB window. The caller feeds
// compressed bytes in pieces of any size and drains output into buffers of any size.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bm {

struct Inflater;  // decoder state, window included; opaque
struct InflaterDeleter {
    void operator()(Inflater* inflater) const;
};
using InflaterPtr = std::unique_ptr<Inflater, InflaterDeleter>;

// The builds of the decoder's fast loop: one for any processor of the target, and on
// x86 one with BMI2's shifts (Intel's processors since 2013, AMD's since 2015).
// Both decode the same.
enum class FastLoop { Plain, Bmi2 };

// The fastest build this processor runs.
FastLoop fastestLoop();

// A decoder ready for a stream. Its window and tables (about 44 KiB) are made here
// once; reuse it for further streams through resetInflater. It runs the fastest
// loop; the second form runs the one named where the processor has it, else the
// plain one (tests and the fuzzer check that both agree).
InflaterPtr makeInflater();
InflaterPtr makeInflater(FastLoop loop);

// Starts a new stream on the same decoder: nothing of the previous stream is seen by
// the next, and nothing is allocated or cleared beyond the few counters of a stream.
void resetInflater(Inflater& inflater);

enum class InflateStatus {
    NeedsInput,  // every byte offered was taken and more input is needed
    OutputFull,  // the output buffer is full; call again with more room
    StreamEnd,   // the final block ended; bytes after it are not taken
    Truncated,   // inputIsFinal was set and the input ended before the final block did
    Corrupt,     // the stream breaks the format; see corruptOffset
};

struct InflateResult {
    std::size_t consumed = 0;  // bytes of the offered input taken
    std::size_t produced = 0;  // bytes written to the output buffer
    InflateStatus status = InflateStatus::NeedsInput;
    std::uint64_t corruptOffset = 0;  // with Corrupt: compressed bytes taken in all when the damage was found
};

// Decodes from `input` into `output`. `inputIsFinal` says that no input follows the
// bytes offered. After StreamEnd, Truncated or Corrupt the same result comes back
// on every later call.
InflateResult inflate(Inflater& inflater, const std::uint8_t* input, std::size_t inputSize, bool inputIsFinal,
                      std::uint8_t* output, std::size_t outputSize);

}  // namespace bm
