// Reading a package entry after entry through one reader sets the reader up once: after
// the first entry nothing is allocated, however many entries follow. (Per-entry set-up
// of the decoder's window and tables was what made packages of many small files slow.)
//
// Allocations are counted by replacing the global operator new and delete. That
// replacement holds for a whole program, so this test is a program of its own: the
// other native tests keep the sanitizer's own checks of new and delete.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/zip/zip_reader.h"
#include "zip_builder.h"

namespace {
std::atomic<std::size_t> allocations{0};

void* allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The decoder keeps its window on a cache line, so it is made by the aligned new.
void* operator new(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace bm {
namespace {

using testzip::Bytes;

// A thousand entries as an application tree has them: deflated text and binary-like
// data of a few hundred bytes to some kilobytes, stored files, empty files and
// directories, names longer than a short string keeps inline.
testzip::Archive thousandEntries() {
    testzip::Archive archive;
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int i = 0; archive.entries.size() < 1000; ++i) {
        const std::string folder = "application/resources/folder-" + std::to_string(i % 40) + "/";
        if (i % 25 == 0) {
            archive.entries.push_back(testzip::directory(folder));
            continue;
        }
        Bytes content(static_cast<std::size_t>(next() >> 20) % 6000);
        for (std::size_t k = 0; k < content.size(); ++k) {
            content[k] = (k / 64) % 3 == 2 ? static_cast<std::uint8_t>(next() >> 16)
                                           : static_cast<std::uint8_t>("the update package; "[k % 20]);
        }
        const std::uint16_t method = i % 7 == 3 ? 0 : 8;
        archive.entries.push_back(testzip::file(folder + "entry-" + std::to_string(i) + ".dat", content, method));
        if (i % 11 == 5) archive.entries.back().strategy = Z_FIXED;
    }
    return archive;
}

TEST(ReaderAllocations, EntriesAfterTheFirstAllocateNothing) {
    const testzip::Archive archive = thousandEntries();
    ZipArchive opened;
    ASSERT_FALSE(openArchive(memoryPackageFile("pkg.zip", testzip::build(archive).bytes), opened));
    ASSERT_EQ(opened.entries.size(), 1000u);
    ASSERT_EQ(opened.entries[1].method, 8);

    std::vector<std::uint8_t> buffer(4096);
    EntryReaderPtr reader;
    std::uint64_t delivered = 0;
    std::size_t ended = 0;
    auto readEntryThrough = [&](std::size_t index) {
        if (openEntry(opened, index, reader)) return;
        for (;;) {
            const ReadResult read = readEntry(*reader, buffer);
            delivered += read.count;
            if (read.status == ReadStatus::End) ++ended;
            if (read.status != ReadStatus::More) break;
        }
        (void)closeEntry(*reader);
    };
    readEntryThrough(0);
    readEntryThrough(1);  // the first deflated entry makes the decoder
    const std::size_t before = allocations.load();
    for (std::size_t index = 2; index < opened.entries.size(); ++index) readEntryThrough(index);
    const std::size_t made = allocations.load() - before;

    EXPECT_EQ(made, 0u);
    EXPECT_EQ(ended, opened.entries.size());  // every entry read to its checked end
    std::uint64_t expected = 0;
    for (const testzip::Entry& entry : archive.entries) expected += entry.content.size();
    EXPECT_EQ(delivered, expected);
    EXPECT_FALSE(closeArchive(opened));
}

}  // namespace
}  // namespace bm
