// The reader as a whole: archives written by different tools read back the same.
#include "core/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "zip_reading.h"

namespace bm::ziptest {
namespace {

// Reads each fixture archive entry by entry into a map from file name to bytes, and compares that
// map with the first fixture's. Entry order therefore plays no part in the comparison.
Bytes readFixture(const std::string& name) {
    std::ifstream in(std::string(BM_FIXTURE_DIR) + "/" + name, std::ios::binary);
    // A missing fixture is recorded without stopping the test, and the function goes on to return
    // empty bytes.
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ZipFixtures, ArchivesFromDifferentToolsReadIdentically) {
    const char* fixtures[] = {
        "tree-python-deflate.zip", "tree-python-stored.zip", "tree-zip.zip", "tree-zip-stream.zip", "tree-7z.zip",
        "tree-bsdtar.zip",         "tree-zip64.zip"};
    std::map<std::string, Bytes> reference;
    for (const char* name : fixtures) {
        ZipArchive opened = openOk(readFixture(name));
        std::map<std::string, Bytes> files;
        for (std::size_t i = 0; i < opened.entries.size(); ++i) {
            const ZipEntry& entry = opened.entries[i];
            // With a 1000-byte buffer, a longer entry needs several reads.
            const Outcome outcome = readThrough(opened, i, 1000);
            EXPECT_EQ(outcome.openError, "") << name << " " << entry.name;
            EXPECT_EQ(outcome.error, "") << name << " " << entry.name;
            // Directories stay out of the map, so archives may differ in which ones they list.
            if (entry.mode & kModeDirectory) {
                EXPECT_TRUE(outcome.data.empty());
                continue;
            }
            // The mask drops the file type bits: 0100644 becomes 0644.
            EXPECT_EQ(entry.mode & 0777, 0644u) << name << " " << entry.name;
            files[entry.name] = outcome.data;
        }
        EXPECT_FALSE(closeArchive(opened));
        // Without this floor, fixtures that all yielded no files would pass unnoticed, since an
        // empty map never becomes a reference.
        EXPECT_GE(files.size(), 4u) << name;
        if (reference.empty()) {
            reference = files;
        } else {
            EXPECT_TRUE(files == reference) << name << " differs from " << fixtures[0];
        }
    }
}

}  // namespace
}  // namespace bm::ziptest
