// Feeds arbitrary bytes to the deflate decoder in five ways (whole, one byte at a
// time, pieces of sizes drawn from the data, whole into output windows of 0 to 3
// bytes, whole with the plain build of the fast loop) and compares:
//  - the runs with each other: same status, output, bytes taken and damage offset,
//    whatever the split (the byte-at-a-time and tiny-window runs never enter the
//    fast loop) and whichever build of the fast loop ran (on a processor with BMI2
//    the others run that build);
//  - with zlib's raw inflate, over what zlib delivered (see `compareWithZlib`).
//
// Every input piece and every output window handed to the decoder is a heap block of
// exactly its size, made for that call and freed after it, so AddressSanitizer reports
// a read or write even one byte past (or before) what the decoder was given, and a
// pointer kept from an earlier call. The reader decodes into a one-byte probe on the
// stack at times; the tiny-window run does the same through exact blocks of 0-3 bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/zip/inflate.h"
#include "fuzz/fuzz_checks.h"
#include "exact_block.h"

namespace {

using bm::fuzz::check;
using bm::fuzz::samePrefix;
using bm::test::ExactBlock;

constexpr std::size_t kOutputCap = 1 << 18;      // keeps highly repetitive inputs quick
constexpr std::size_t kTinyOutputCap = 1 << 13;  // the tiny-window run makes a call per 1-3 bytes
constexpr std::size_t kLargeWindow = 70'000;

struct Run {
    std::vector<std::uint8_t> output;
    std::size_t consumed = 0;
    bm::InflateStatus status = bm::InflateStatus::NeedsInput;
    std::uint64_t corruptOffset = 0;
    bool capped = false;
};

struct PieceSizes {
    std::uint32_t state;
    std::size_t maxPiece;  // 0: everything at once
    std::size_t minPiece;  // 0 or 1
    std::size_t next() {
        if (maxPiece == 0) return SIZE_MAX;
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return minPiece + state % (maxPiece + 1 - minPiece);
    }
};

Run runOurs(const std::uint8_t* data, std::size_t size, PieceSizes inSizes, PieceSizes outSizes, std::size_t outputCap,
            std::uint8_t junk, bm::FastLoop loop = bm::fastestLoop()) {
    Run run;
    auto inflater = bm::makeInflater(loop);
    std::size_t pos = 0;
    std::size_t avail = 0;
    while (run.output.size() <= outputCap) {
        if (avail == 0) avail = std::min(inSizes.next(), size - pos);
        const std::size_t room = std::min(outSizes.next(), kLargeWindow);
        const bool final = pos + avail == size;
        // Fresh blocks of exactly the sizes offered. The window is filled with a byte
        // that differs between the runs, so output read before it is written shows up
        // as a difference between them.
        const ExactBlock piece(data + pos, avail);
        const ExactBlock window(room);
        if (room != 0) std::memset(window.data(), junk, room);
        const bm::InflateResult r = bm::inflate(*inflater, piece.data(), avail, final, window.data(), room);
        check(r.consumed <= avail && r.produced <= room);
        pos += r.consumed;
        avail -= r.consumed;
        run.output.insert(run.output.end(), window.data(), window.data() + r.produced);
        if (r.status == bm::InflateStatus::NeedsInput) {
            check(avail == 0 && !final);
            continue;
        }
        if (r.status == bm::InflateStatus::OutputFull) continue;
        run.status = r.status;
        run.corruptOffset = r.corruptOffset;
        run.consumed = pos;
        // Finished: the same outcome again, nothing taken or written.
        const ExactBlock rest(data + pos, size - pos);
        const ExactBlock more(1);
        const bm::InflateResult again = bm::inflate(*inflater, rest.data(), size - pos, true, more.data(), 1);
        check(again.status == r.status && again.consumed == 0 && again.produced == 0 &&
              again.corruptOffset == r.corruptOffset);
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
    // One buffer for every run, neither cleared nor given back: zeroing and mapping a
    // fresh 256 KiB per input cost more than the decoding.
    static const std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[kOutputCap + 1]);
    ZlibRun run;
    z_stream z{};
    check(inflateInit2(&z, -15) == Z_OK);
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = output.get();
    z.avail_out = static_cast<uInt>(kOutputCap + 1);
    run.result = inflate(&z, Z_SYNC_FLUSH);
    run.capped = z.avail_out == 0 && run.result != Z_STREAM_END;
    run.output.assign(output.get(), output.get() + z.total_out);
    run.consumed = z.total_in;
    inflateEnd(&z);
    return run;
}

// What must hold between our run and zlib's on the same bytes:
//  - zlib reached a good end: we end at the same byte with the same output.
//  - Otherwise we never end well, and where both delivered, the bytes are the same.
//    Beyond that the two may deliver different amounts:
//      * zlib refuses some streams sooner than our rules do (a literal/length code with
//        no end-of-block code, a code-length code with a single code of length 1), so
//        we may deliver more and fail (or run out of input) later: issue 12.
//      * zlib decodes a symbol as soon as its bits are there, we only once as many
//        bits are held as the end-of-block code has, so in a stream cut short, or damaged
//        in its last few bits, zlib may deliver a few bytes more than we do.
//      * zlib reads a code-length symbol from an empty code-length code as a length of
//        0 (and then refuses the block or waits for input); we find the damage there.
//    Two bounds still hold. When we find damage, every symbol before it was decoded by
//    zlib too and zlib delivers nothing past it, so zlib delivered no more than we did.
//    When zlib only wants more input and we find the stream cut short, our rules
//    accepted everything zlib did and hold at least as many bits per step, so we
//    delivered no more than zlib.
void compareWithZlib(const Run& ours, const ZlibRun& reference) {
    if (ours.capped || reference.capped) {
        check(samePrefix(ours.output, reference.output));
        return;
    }
    check(reference.result == Z_STREAM_END || reference.result == Z_DATA_ERROR || reference.result == Z_OK ||
          reference.result == Z_BUF_ERROR);
    if (reference.result == Z_STREAM_END) {
        check(ours.status == bm::InflateStatus::StreamEnd && ours.output == reference.output &&
              ours.consumed == reference.consumed);
        return;
    }
    check(ours.status != bm::InflateStatus::StreamEnd);
    check(samePrefix(ours.output, reference.output));
    if (ours.status == bm::InflateStatus::Corrupt) check(ours.output.size() >= reference.output.size());
    const bool zlibWantsInput = reference.result == Z_OK || reference.result == Z_BUF_ERROR;
    if (zlibWantsInput && ours.status == bm::InflateStatus::Truncated)
        check(ours.output.size() <= reference.output.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size && i < 64; ++i) seed = (seed ^ data[i]) * 16777619u;
    seed |= 1;

    const Run whole = runOurs(data, size, {seed, 0, 1}, {seed, 0, 1}, kOutputCap, 0x00);
    const Run bytewise = runOurs(data, size, {seed, 1, 1}, {seed ^ 0x9e3779b9u, 1 + seed % 300, 1}, kOutputCap, 0x5a);
    const Run pieces = runOurs(data, size, {seed * 3, 1 + (seed >> 8) % 700, 1},
                               {seed * 5, 1 + (seed >> 16) % 5000, (seed >> 4) % 8 == 0 ? 0u : 1u}, kOutputCap, 0xa5);
    const Run tiny = runOurs(data, size, {seed, 0, 1}, {seed * 7, 3, 0}, kTinyOutputCap, 0xff);
    // Where the plain build is the fastest one, the whole run was that run already.
    const Run plain = bm::fastestLoop() == bm::FastLoop::Plain
                          ? whole
                          : runOurs(data, size, {seed, 0, 1}, {seed, 0, 1}, kOutputCap, 0x3c, bm::FastLoop::Plain);

    for (const Run* other : {&bytewise, &pieces, &tiny, &plain}) {
        if (whole.capped || other->capped) {
            check(samePrefix(whole.output, other->output));
            continue;
        }
        check(other->status == whole.status && other->output == whole.output && other->consumed == whole.consumed &&
              other->corruptOffset == whole.corruptOffset);
    }

    compareWithZlib(whole, runZlib(data, size));
    return 0;
}
