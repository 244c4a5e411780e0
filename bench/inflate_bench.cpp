// Benchmark of the package reader's decoding: reads a generated package of a few
// hundred MB through the reader (inflate + CRC-32 + end-of-entry checks), and in the
// same run decodes the same deflate streams with zlib and libdeflate, and times the
// CRC-32 against zlib's. A second mode measures peak memory while one entry grows
// from 1 MB to 1 GB.
//
//   inflate_bench [--package PATH] [--reps N]     throughput (package made if missing)
//   inflate_bench --filter TEXT [--filter TEXT]   only the rows whose name contains a TEXT
//   inflate_bench --memory                        peak memory for a 1 MB and a 1 GB entry

#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/zip/crc32.h"
#include "core/install/extract.h"
#include "core/zip/inflate.h"
#include "core/zip/zip_reader.h"
#include "zip_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    (void)std::fprintf(stderr, "inflate_bench: %s\n", what.c_str());  // the exit says it either way
    std::exit(1);
}

// ---------------------------------------------------------------------------------
// Deterministic content

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

// Source-code and log-like text: words from a vocabulary, numbers, indentation.
void appendText(Bytes& out, std::size_t size, Rng& rng) {
    // A vocabulary, read as running text.
    // clang-format off
    static const char* const words[] = {
        "return", "const", "std::size_t", "if", "else", "for", "while", "update", "package", "install",
        "directory", "error", "= 0;", "{", "}", "(", ")", "->", "result", "status", "window", "entry",
        "the", "of", "and", "to", "a", "in", "is", "that", "file", "read", "write", "offset", "buffer",
        "INFO", "WARN", "2026-12-15T07:24:53Z", "version", "=", "==", "//", "#include", "<vector>", "nullptr"};
    // clang-format on
    const std::size_t end = out.size() + size;
    while (out.size() < end) {
        const unsigned indent = rng.below(4) * 4;
        out.insert(out.end(), indent, ' ');
        const unsigned count = 3 + rng.below(10);
        for (unsigned i = 0; i < count; ++i) {
            if (rng.below(9) == 0) {
                const std::string number = std::to_string(rng.below(100000));
                out.insert(out.end(), number.begin(), number.end());
            } else {
                const char* w = words[rng.below(sizeof words / sizeof words[0])];
                out.insert(out.end(), w, w + std::strlen(w));
            }
            out.push_back(' ');
        }
        out.push_back('\n');
    }
    out.resize(end);
}

// Executable- and resource-like binary: records of small integers, zero padding,
// repeated byte patterns, some noise.
void appendBinary(Bytes& out, std::size_t size, Rng& rng) {
    const std::size_t end = out.size() + size;
    std::uint32_t value = rng.below(1 << 20);
    while (out.size() < end) {
        switch (rng.below(6)) {
        case 0: out.insert(out.end(), 16 + rng.below(200), 0); break;
        case 1:
            for (unsigned i = 0; i < 64; ++i) {
                value += rng.below(64);
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
            }
            break;
        case 2: {
            const std::size_t back = std::min<std::size_t>(out.size(), 1 + rng.below(20000));
            const std::size_t len = std::min<std::size_t>(back, 8 + rng.below(300));
            for (std::size_t i = 0; i < len; ++i) out.push_back(out[out.size() - back]);
            break;
        }
        default:
            for (unsigned i = 0, n = 8 + rng.below(120); i < n; ++i)
                out.push_back(static_cast<std::uint8_t>(rng.below(4) == 0 ? rng.next() : (rng.next() & 0x1f) + 0x40));
        }
    }
    out.resize(end);
}

void appendRandom(Bytes& out, std::size_t size, Rng& rng) {
    const std::size_t start = out.size();
    out.resize(start + size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng.next();
        std::memcpy(out.data() + start + i, &v, std::min<std::size_t>(8, size - i));
    }
}

// The date the package's entries carry (2025-12-15), as in the packages measured so far.
constexpr std::uint16_t kEntryDate = 0x5b8f;

// About 3,000 files, ~410 MB uncompressed: half text, a third binary-like, the rest
// random (a quarter of those stored, the others deflated as the tools do anyway). The
// package is written entry by entry, so only one entry's content is held at a time.
Bytes makePackage() {
    Rng rng{0x9e3779b97f4a7c15ull};
    bm::testzip::Writer zip;
    std::size_t total = 0;
    for (unsigned i = 0; i < 3000; ++i) {
        // Mostly small files, some large ones: sizes from 200 B to 4 MB, a few of 16 MB.
        std::size_t size = 200u << rng.below(12);
        size += rng.below(static_cast<std::uint32_t>(size));
        if (i % 500 == 7) size = 16u << 20;
        Bytes data;
        data.reserve(size);
        const unsigned kind = rng.below(10);
        std::string name;
        if (kind < 5) {
            appendText(data, size, rng);
            name = "app/src/module" + std::to_string(i) + ".txt";
        } else if (kind < 8) {
            appendBinary(data, size, rng);
            name = "app/bin/lib" + std::to_string(i) + ".dll";
        } else {
            appendRandom(data, size, rng);
            name = "app/data/blob" + std::to_string(i) + ".bin";
        }
        total += size;
        const bool stored = kind == 9 && i % 4 == 0;
        bm::testzip::Entry entry = bm::testzip::file(std::move(name), std::move(data), stored ? 0 : 8);
        entry.modDate = kEntryDate;
        bm::testzip::addEntry(zip, entry);
    }
    std::printf("generated %llu entries, %.1f MB uncompressed\n", static_cast<unsigned long long>(zip.count),
                static_cast<double>(total) / 1e6);
    return bm::testzip::finishArchive(zip, {}).bytes;
}

// ---------------------------------------------------------------------------------
// Decoding with each library

bm::PackageFile packageOver(const Bytes& bytes) {
    bm::PackageFile file;
    file.path = "package.zip";
    file.size = bytes.size();
    file.readAt = [&bytes](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = 0;
        if (offset < bytes.size()) {
            got = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes.size() - offset));
            std::memcpy(into.data(), bytes.data() + offset, got);
        }
        return bm::Error();
    };
    file.close = [] { return bm::Error(); };
    return file;
}

constexpr std::size_t kOutputChunk = bm::kCopyBufferSize;  // what extraction hands the reader

// Every entry through openEntry/readEntry/closeEntry; returns the bytes delivered.
std::uint64_t readWholePackage(const Bytes& package) {
    bm::ZipArchive archive;
    if (bm::Error e = bm::openArchive(packageOver(package), archive)) die("open: " + e.message);
    Bytes buffer(kOutputChunk);
    std::uint64_t delivered = 0;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        bm::EntryReaderPtr reader;
        if (bm::Error e = bm::openEntry(archive, i, reader)) die("openEntry: " + e.message);
        for (;;) {
            const bm::ReadResult r = bm::readEntry(*reader, buffer);
            delivered += r.count;
            if (r.status == bm::ReadStatus::Failed) die(archive.entries[i].name + ": " + r.error.message);
            if (r.status == bm::ReadStatus::End) break;
        }
        if (bm::Error e = bm::closeEntry(*reader)) die("closeEntry: " + e.message);
    }
    if (bm::Error e = bm::closeArchive(archive)) die("close: " + e.message);
    return delivered;
}

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t uncompressed;
    std::uint32_t crc;
};

std::vector<Stream> deflateStreams(const Bytes& package) {
    bm::ZipArchive archive;
    if (bm::Error e = bm::openArchive(packageOver(package), archive)) die("open: " + e.message);
    std::vector<Stream> streams;
    for (const bm::ZipEntry& entry : archive.entries) {
        if (entry.method != 8) continue;
        const std::uint8_t* local = package.data() + entry.localHeaderOffset;
        const std::size_t start =
            entry.localHeaderOffset + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
        streams.push_back({package.data() + start, static_cast<std::size_t>(entry.compressedSize),
                           static_cast<std::size_t>(entry.uncompressedSize), entry.crc32});
    }
    (void)bm::closeArchive(archive);
    return streams;
}

std::uint64_t oursRaw(const std::vector<Stream>& streams, bool withCrc) {
    Bytes out(kOutputChunk);
    std::uint64_t total = 0;
    // One decoder for every stream, as the reader keeps one: reset, not made again.
    auto inflater = bm::makeInflater();
    for (const Stream& s : streams) {
        bm::resetInflater(*inflater);
        std::size_t pos = 0;
        std::uint32_t crc = 0;
        for (;;) {
            const bm::InflateResult r =
                bm::inflate(*inflater, s.data + pos, s.size - pos, true, out.data(), out.size());
            pos += r.consumed;
            if (withCrc) crc = bm::crc32Update(crc, out.data(), r.produced);
            total += r.produced;
            if (r.status == bm::InflateStatus::StreamEnd) break;
            if (r.status != bm::InflateStatus::OutputFull) die("our inflate failed");
        }
        if (withCrc && crc != s.crc) die("our CRC differs");
    }
    return total;
}

std::uint64_t zlibRaw(const std::vector<Stream>& streams, bool withCrc) {
    Bytes out(kOutputChunk);
    std::uint64_t total = 0;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) die("inflateInit2");
    for (const Stream& s : streams) {
        inflateReset(&z);
        z.next_in = const_cast<std::uint8_t*>(s.data);
        z.avail_in = static_cast<uInt>(s.size);
        uLong crc = crc32(0, nullptr, 0);
        for (;;) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            const std::size_t produced = out.size() - z.avail_out;
            if (withCrc) crc = crc32(crc, out.data(), static_cast<uInt>(produced));
            total += produced;
            if (r == Z_STREAM_END) break;
            if (r != Z_OK) die("zlib inflate failed");
        }
        if (withCrc && crc != s.crc) die("zlib CRC differs");
    }
    inflateEnd(&z);
    return total;
}

// libdeflate decodes whole buffers only: the output is the entry's full size.
std::uint64_t libdeflateRaw(const std::vector<Stream>& streams, bool withCrc) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t largest = 0;
    for (const Stream& s : streams) largest = std::max(largest, s.uncompressed);
    Bytes out(largest);
    std::uint64_t total = 0;
    for (const Stream& s : streams) {
        std::size_t produced = 0;
        if (libdeflate_deflate_decompress(d, s.data, s.size, out.data(), s.uncompressed, &produced) !=
            LIBDEFLATE_SUCCESS)
            die("libdeflate failed");
        if (withCrc && libdeflate_crc32(0, out.data(), produced) != s.crc) die("libdeflate CRC differs");
        total += produced;
    }
    libdeflate_free_decompressor(d);
    return total;
}

// Processor time of this (single-threaded) process: on a shared machine it varies far
// less than the wall clock, and on an idle one the two agree.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(const std::function<void()>& work) {
    const double start = cpuSeconds();
    work();
    return cpuSeconds() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int throughput(const std::string& path, int reps, const std::vector<std::string>& filters) {
    auto anyFilterHas = [&](const char* text) {
        return std::any_of(filters.begin(), filters.end(),
                           [&](const std::string& filter) { return filter.find(text) != std::string::npos; });
    };
    Bytes package;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) package.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (package.empty()) {
        std::printf("making %s ...\n", path.c_str());
        package = makePackage();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
        if (!out) die("cannot write " + path);
    }
    const std::vector<Stream> streams = deflateStreams(package);
    std::uint64_t deflated = 0, compressed = 0;
    for (const Stream& s : streams) deflated += s.uncompressed, compressed += s.size;
    std::printf("package %.1f MB; %zu deflate streams: %.1f MB -> %.1f MB\n", static_cast<double>(package.size()) / 1e6,
                streams.size(), static_cast<double>(compressed) / 1e6, static_cast<double>(deflated) / 1e6);

    // CRC input: the uncompressed content of the first streams, 64 MB.
    Bytes plain;
    for (const Stream& s : streams) {
        if (!filters.empty() && !anyFilterHas("CRC") && !anyFilterHas("crc")) break;
        if (plain.size() >= (64u << 20)) break;
        z_stream z{};
        inflateInit2(&z, -15);
        const std::size_t at = plain.size();
        plain.resize(at + s.uncompressed);
        z.next_in = const_cast<std::uint8_t*>(s.data);
        z.avail_in = static_cast<uInt>(s.size);
        z.next_out = plain.data() + at;
        z.avail_out = static_cast<uInt>(s.uncompressed);
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
    }

    struct Row {
        const char* name;
        std::function<std::uint64_t()> run;
        std::vector<double> mbps;
    };
    std::uint64_t readerBytes = 0;
    volatile std::uint32_t sink = 0;
    std::vector<Row> rows = {
        {"reader: every entry, decode + CRC + checks", [&] { return readerBytes = readWholePackage(package); }, {}},
        {"ours: inflate + CRC-32", [&] { return oursRaw(streams, true); }, {}},
        {"zlib: inflate + crc32", [&] { return zlibRaw(streams, true); }, {}},
        {"libdeflate: decompress + crc32", [&] { return libdeflateRaw(streams, true); }, {}},
        {"ours: inflate only", [&] { return oursRaw(streams, false); }, {}},
        {"zlib: inflate only", [&] { return zlibRaw(streams, false); }, {}},
        {"libdeflate: decompress only", [&] { return libdeflateRaw(streams, false); }, {}},
        {"ours: CRC-32 (64 MB)",
         [&] {
             sink = sink + bm::crc32Update(0, plain.data(), plain.size());
             return plain.size();
         },
         {}},
        {"zlib: crc32 (64 MB)",
         [&] {
             sink = sink + static_cast<std::uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
             return plain.size();
         },
         {}},
        {"libdeflate: crc32 (64 MB)",
         [&] {
             sink = sink + libdeflate_crc32(0, plain.data(), plain.size());
             return plain.size();
         },
         {}},
    };
    if (!filters.empty()) {
        std::erase_if(rows, [&](const Row& row) {
            return std::none_of(filters.begin(), filters.end(), [&](const std::string& filter) {
                return std::string(row.name).find(filter) != std::string::npos;
            });
        });
        for (int rep = 0; rep < reps; ++rep)
            for (Row& row : rows) {
                std::uint64_t bytes = 0;
                const double t = seconds([&] { bytes = row.run(); });
                std::printf("  %-46s %8.1f\n", row.name, static_cast<double>(bytes) / 1e6 / t);
            }
        return 0;
    }
    for (int rep = 0; rep < reps; ++rep) {
        for (Row& row : rows) {
            std::uint64_t bytes = 0;
            const double t = seconds([&] { bytes = row.run(); });
            row.mbps.push_back(static_cast<double>(bytes) / 1e6 / t);
        }
    }
    std::printf(
        "\nmedian of %d runs, MB of uncompressed data per second of processor time (reader: %.1f MB delivered)\n", reps,
        static_cast<double>(readerBytes) / 1e6);
    for (const Row& row : rows) std::printf("  %-46s %8.1f\n", row.name, median(row.mbps));

    // Ratios per repetition (same repetition, same machine load), then their median.
    auto ratio = [&](std::size_t a, std::size_t b) {
        std::vector<double> r;
        r.reserve(static_cast<std::size_t>(reps));
        for (int i = 0; i < reps; ++i) r.push_back(rows[a].mbps[i] / rows[b].mbps[i]);
        return median(r);
    };
    std::printf("\nmedian ratios\n");
    std::printf("  ours/zlib       inflate + CRC   %.2f\n", ratio(1, 2));
    std::printf("  ours/libdeflate inflate + CRC   %.2f\n", ratio(1, 3));
    std::printf("  reader/zlib     (reader vs zlib inflate + crc32 of the same streams) %.2f\n", ratio(0, 2));
    std::printf("  ours/zlib       inflate only    %.2f\n", ratio(4, 5));
    std::printf("  ours/libdeflate inflate only    %.2f\n", ratio(4, 6));
    std::printf("  ours/zlib       CRC-32          %.2f\n", ratio(7, 8));
    std::printf("  ours/libdeflate CRC-32          %.2f\n", ratio(7, 9));
    return 0;
}

// ---------------------------------------------------------------------------------
// Peak memory as one entry grows

// A package with one deflate entry of `megabytes` MB that exists only as reads: the
// entry's stream is one compressed MB of text (flushed so that it ends on a byte
// boundary and refers to nothing before it) repeated, then an empty final block. The
// package file answers each read from those pieces, so nothing grows with the entry
// but the decoder's own state.
struct SyntheticPackage {
    Bytes segment;           // compresses the 1 MB pattern
    std::uint64_t repeats;   // the entry is `repeats` times the pattern
    std::uint32_t crc;       // of the whole entry
    Bytes head;              // local header
    Bytes tail;              // final block, central directory, end record
    std::uint64_t dataSize;  // compressed size: the repeated segments and the final block

    std::uint64_t repeatedSize() const { return segment.size() * repeats; }
    std::uint64_t size() const { return head.size() + repeatedSize() + tail.size(); }
    void read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
        while (count > 0) {
            std::size_t n;
            if (offset < head.size()) {
                n = std::min<std::size_t>(count, head.size() - offset);
                std::memcpy(into, head.data() + offset, n);
            } else if (offset < head.size() + repeatedSize()) {
                const std::uint64_t at = (offset - head.size()) % segment.size();
                n = static_cast<std::size_t>(std::min<std::uint64_t>(count, segment.size() - at));
                std::memcpy(into, segment.data() + at, n);
            } else {
                const std::uint64_t at = offset - head.size() - repeatedSize();
                n = std::min<std::size_t>(count, tail.size() - at);
                std::memcpy(into, tail.data() + at, n);
            }
            into += n;
            offset += n;
            count -= n;
        }
    }
};

SyntheticPackage makeSyntheticPackage(std::uint64_t megabytes) {
    Rng rng{42};
    Bytes pattern;
    appendText(pattern, 1 << 20, rng);
    SyntheticPackage p;
    {
        z_stream z{};
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
        p.segment.resize(deflateBound(&z, static_cast<uLong>(pattern.size())) + 64);
        z.next_in = pattern.data();
        z.avail_in = static_cast<uInt>(pattern.size());
        z.next_out = p.segment.data();
        z.avail_out = static_cast<uInt>(p.segment.size());
        if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0) die("deflate");
        p.segment.resize(z.total_out);
        deflateEnd(&z);
    }
    p.repeats = megabytes;
    const uLong one = crc32(0, pattern.data(), static_cast<uInt>(pattern.size()));
    uLong crc = 0;
    for (std::uint64_t i = 0; i < megabytes; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(pattern.size()));
    p.crc = static_cast<std::uint32_t>(crc);
    // The package as written holds only the final block as the entry's data, with the
    // sizes and checksum of the whole entry; the repeated segments go in where its data
    // starts.
    const Bytes finalBlock = {0x03, 0x00};  // fixed final block holding only its end code
    p.dataSize = p.segment.size() * megabytes + finalBlock.size();
    const std::uint64_t uncompressed = (std::uint64_t{1} << 20) * megabytes;
    bm::testzip::Entry entry = bm::testzip::file("big.bin", Bytes(), 8);
    entry.compressed = finalBlock;
    entry.modDate = kEntryDate;
    entry.crc32 = p.crc;
    entry.compressedSize = p.dataSize;
    entry.uncompressedSize = uncompressed;
    entry.localCompressedSize = static_cast<std::uint32_t>(p.dataSize);
    entry.localUncompressedSize = static_cast<std::uint32_t>(uncompressed);
    bm::testzip::Archive archive;
    archive.entries.push_back(std::move(entry));
    const std::uint64_t repeatedSize = p.repeatedSize();
    archive.directoryOffset = static_cast<std::uint32_t>(bm::testzip::build(archive).directoryOffset + repeatedSize);
    const bm::testzip::Built built = bm::testzip::build(archive);
    const auto dataStart = static_cast<std::ptrdiff_t>(built.dataOffsets[0]);
    p.head.assign(built.bytes.begin(), built.bytes.begin() + dataStart);
    p.tail.assign(built.bytes.begin() + dataStart, built.bytes.end());
    return p;
}

// Reads the one entry through the reader; returns the bytes delivered.
std::uint64_t readSynthetic(const SyntheticPackage& p) {
    bm::PackageFile file;
    file.path = "big.zip";
    file.size = p.size();
    file.readAt = [&p](std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), offset < p.size() ? p.size() - offset : 0));
        p.read(offset, into.data(), got);
        return bm::Error();
    };
    file.close = [] { return bm::Error(); };
    bm::ZipArchive archive;
    if (bm::Error e = bm::openArchive(std::move(file), archive)) die("open: " + e.message);
    Bytes buffer(kOutputChunk);
    std::uint64_t delivered = 0;
    bm::EntryReaderPtr reader;
    if (bm::Error e = bm::openEntry(archive, 0, reader)) die("openEntry: " + e.message);
    for (;;) {
        const bm::ReadResult r = bm::readEntry(*reader, buffer);
        delivered += r.count;
        if (r.status == bm::ReadStatus::Failed) die("read: " + r.error.message);
        if (r.status == bm::ReadStatus::End) break;
    }
    if (bm::Error e = bm::closeEntry(*reader)) die("closeEntry: " + e.message);
    reader.reset();
    (void)bm::closeArchive(archive);
    return delivered;
}

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int memory() {
    std::printf("peak resident memory of a process that reads one entry through the reader (%zu KiB reads)\n",
                kOutputChunk / 1024);
    for (std::uint64_t megabytes : {std::uint64_t{1}, std::uint64_t{1024}}) {
        // Written out before the fork, or the child would write it again.
        if (std::fflush(stdout) != 0) die("cannot write the results");
        const pid_t child = fork();
        if (child == 0) {
            const SyntheticPackage package = makeSyntheticPackage(megabytes);
            const long before = maxRssKb();
            const auto start = Clock::now();
            const std::uint64_t delivered = readSynthetic(package);
            const double t = std::chrono::duration<double>(Clock::now() - start).count();
            if (delivered != (megabytes << 20)) die("wrong size delivered");
            std::printf("  entry %5llu MB: max RSS %ld KB before reading, %ld KB after (%.0f MB/s wall clock)\n",
                        static_cast<unsigned long long>(megabytes), before, maxRssKb(),
                        static_cast<double>(delivered) / 1e6 / t);
            _exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("memory child failed");
    }
    return 0;
}

int run(int argc, char** argv) {
    std::string path = "build/bench/package.zip";
    int reps = 5;
    std::vector<std::string> filters;  // runs only the rows whose name contains one of them
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--memory") return memory();
        if (arg == "--package" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg == "--filter" && i + 1 < argc) {
            filters.emplace_back(argv[++i]);
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else {
            (void)std::fprintf(stderr,
                               "usage: inflate_bench [--package PATH] [--reps N] [--filter TEXT]... | --memory\n");
            return 2;
        }
    }
    return throughput(path, reps, filters);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {  // a machine short of memory or disk
        die(failure.what());
    }
}
