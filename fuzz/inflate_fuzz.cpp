// Feeds arbitrary bytes to the deflate decoder in three ways (whole, one byte at a
// time, pieces of sizes drawn from the data) and compares:
//  - the three runs with each other: same status, output and damage offset, whatever
//    the split (the byte-at-a-time run never enters the fast loop);
//  - with zlib's raw inflate: a stream zlib decodes to its end must decode to the same
//    bytes and end at the same byte; one zlib rejects or finds cut short must not end
//    well here.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/inflate.h"

namespace {

constexpr std::size_t kOutputCap = 1 << 18;  // keeps highly repetitive inputs quick

struct Run {
    std::vector<std::uint8_t> output;
    std::size_t consumed = 0;
    bm::InflateStatus status = bm::InflateStatus::NeedsInput;
    std::uint64_t corruptOffset = 0;
    bool capped = false;
};

struct PieceSizes {
    std::uint32_t state;
    std::size_t maxPiece;
    std::size_t next() {
        if (maxPiece == 0) return SIZE_MAX;
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return 1 + state % maxPiece;
    }
};

Run runOurs(const std::uint8_t* data, std::size_t size, PieceSizes inSizes, PieceSizes outSizes) {
    Run run;
    auto inflater = bm::makeInflater();
    std::vector<std::uint8_t> buffer(70'000);
    std::size_t pos = 0;
    std::size_t avail = 0;
    while (run.output.size() <= kOutputCap) {
        if (avail == 0) avail = std::min(inSizes.next(), size - pos);
        const std::size_t room = std::min(outSizes.next(), buffer.size());
        const bool final = pos + avail == size;
        const bm::InflateResult r = bm::inflate(*inflater, data + pos, avail, final, buffer.data(), room);
        if (r.consumed > avail || r.produced > room) abort();
        pos += r.consumed;
        avail -= r.consumed;
        run.output.insert(run.output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.produced));
        if (r.status == bm::InflateStatus::NeedsInput) {
            if (avail != 0 || final) abort();
            continue;
        }
        if (r.status == bm::InflateStatus::OutputFull) continue;
        run.status = r.status;
        run.corruptOffset = r.corruptOffset;
        run.consumed = pos;
        return run;
    }
    run.capped = true;
    return run;
}

struct ZlibRun {
    std::vector<std::uint8_t> output;
    std::size_t consumed = 0;
    int result = Z_OK;
    bool capped = false;
};

ZlibRun runZlib(const std::uint8_t* data, std::size_t size) {
    ZlibRun run;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) abort();
    run.output.resize(kOutputCap + 1);
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = run.output.data();
    z.avail_out = static_cast<uInt>(run.output.size());
    run.result = inflate(&z, Z_SYNC_FLUSH);
    run.capped = z.avail_out == 0 && run.result != Z_STREAM_END;
    run.output.resize(z.total_out);
    run.consumed = z.total_in;
    inflateEnd(&z);
    return run;
}

bool samePrefix(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0) return true;
    return std::memcmp(a.data(), b.data(), n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size && i < 64; ++i) seed = (seed ^ data[i]) * 16777619u;
    seed |= 1;

    const Run whole = runOurs(data, size, {seed, 0}, {seed, 0});
    const Run bytewise = runOurs(data, size, {seed, 1}, {seed ^ 0x9e3779b9u, 1 + seed % 300});
    const Run pieces = runOurs(data, size, {seed * 3, 1 + (seed >> 8) % 700}, {seed * 5, 1 + (seed >> 16) % 5000});

    for (const Run* other : {&bytewise, &pieces}) {
        if (whole.capped || other->capped) {
            if (!samePrefix(whole.output, other->output)) abort();
            continue;
        }
        if (other->status != whole.status || other->output != whole.output || other->consumed != whole.consumed ||
            other->corruptOffset != whole.corruptOffset)
            abort();
    }

    const ZlibRun reference = runZlib(data, size);
    if (whole.capped || reference.capped) {
        if (!samePrefix(whole.output, reference.output)) abort();
        return 0;
    }
    switch (reference.result) {
    case Z_STREAM_END:
        if (whole.status != bm::InflateStatus::StreamEnd || whole.output != reference.output ||
            whole.consumed != reference.consumed)
            abort();
        break;
    default:
        // zlib refuses some streams sooner (a block without an end-of-block code, a
        // code-length code with a single length-1 code or none) or later (it reads a
        // code-length symbol from an empty set as a length of 0 and waits for input).
        // Either way the stream must not end well here, and what was delivered is what
        // zlib delivered too.
        if (whole.status == bm::InflateStatus::StreamEnd || whole.output.size() > reference.output.size() ||
            !samePrefix(whole.output, reference.output))
            abort();
        break;
    }
    return 0;
}
