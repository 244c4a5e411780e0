// What judging a hostile package costs: the packages a hostile author would write to
// stall or exhaust the updater (the longest link texts, thousands of links followed by
// thousands of files, a name thousands of levels deep) are extracted over a target that
// writes nothing, as the package checker does. Prints the time and the heap's peak for
// each, next to the size of the package's longest name or text.
//
//   build/bench/bench/hostile_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/install/extract.h"
#include "core/install/install_model.h"
#include "zip_builder.h"

namespace {

// The heap's live bytes and their peak, counted by every allocation of this program.
std::size_t g_liveBytes = 0;
std::size_t g_peakBytes = 0;

}  // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block) throw std::bad_alloc();
    *block = size;
    g_liveBytes += size;
    if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    g_liveBytes -= *block;
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

// The decoder keeps its window on a cache line, so it is made by the aligned new: the
// size is kept in a header of a whole alignment.
void* operator new(std::size_t size, std::align_val_t alignment) {
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(std::max_align_t));
    char* block = static_cast<char*>(std::aligned_alloc(align, (size + 2 * align - 1) / align * align));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    g_liveBytes += size;
    if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
    return block + align;
}

void operator delete(void* pointer, std::align_val_t alignment) noexcept {
    if (!pointer) return;
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(std::max_align_t));
    char* block = static_cast<char*>(pointer) - align;
    g_liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

void operator delete(void* pointer, std::size_t, std::align_val_t alignment) noexcept {
    operator delete(pointer, alignment);
}

namespace {

namespace tz = bm::testzip;

tz::Entry link(std::string name, std::string_view text) { return tz::link(std::move(name), text, 8); }

std::string repeated(std::string_view first, std::string_view next, int times) {
    std::string out(first);
    for (int i = 1; i < times; ++i) out += next;
    return out;
}

struct Case {
    const char* what;
    tz::Archive archive;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back(
        {"link text a/a/.../a: 32,768 elements, 65,535 bytes", {.entries = {link("l", repeated("a", "/a", 32768))}}});
    out.push_back({"link text x/../x/..: 13,107 pairs, 65,534 bytes",
                   {.entries = {link("l", repeated("x/..", "/x/..", 13107))}}});
    out.push_back({"link text a/a/.../../..: 13,106 down, 13,107 up (refused)",
                   {.entries = {link("l", repeated("a/", "a/", 13106) + repeated("..", "/..", 13107))}}});
    Case many{"20,000 links, then 20,000 files", {}};
    many.archive.entries.push_back(tz::directory("links/"));  // a link entry gets no parent folders
    for (int i = 0; i < 20000; ++i) {
        const std::string number = std::to_string(i);
        many.archive.entries.push_back(link("links/" + number, "../files/" + number + ".txt"));
    }
    for (int i = 0; i < 20000; ++i) {
        many.archive.entries.push_back(tz::file("files/" + std::to_string(i) + ".txt", "x"));
    }
    out.push_back(std::move(many));
    out.push_back(
        {"one file 15,000 levels deep (29,999-byte name)", {.entries = {tz::file(repeated("a", "/a", 15000), "x")}}});
    return out;
}

}  // namespace

int main() {
    std::printf("| package | entries | longest name or text | time | heap peak |\n|---|---|---|---|---|\n");
    for (Case& c : cases()) {
        std::size_t longest = 0;
        for (const tz::Entry& entry : c.archive.entries) {
            longest = std::max({longest, entry.name.size(), entry.content.size()});
        }
        const std::size_t entries = c.archive.entries.size();
        bm::PackageFile package = bm::memoryPackageFile("hostile.zip", tz::build(c.archive).bytes);
        c.archive.entries.clear();
        c.archive.entries.shrink_to_fit();

        const std::size_t before = g_liveBytes;
        g_peakBytes = g_liveBytes;
        const auto start = std::chrono::steady_clock::now();
        bm::ExtractStats stats;
        bm::ExtractObserver observer;
        observer.stats = &stats;
        const bm::Error result =
            bm::extractPackage(std::move(package), "C:\\Brindlemark", bm::targetThatWritesNothing(), observer);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("| %s | %zu | %zu bytes | %.1f ms | %.2f MiB |\n", c.what, entries, longest, seconds * 1e3,
                    static_cast<double>(g_peakBytes - before) / (1 << 20));
        if (result) (void)std::fprintf(stderr, "  (%s: %s)\n", c.what, result.message.c_str());
    }
    return 0;
}
