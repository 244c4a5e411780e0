#include "core/zip/cpu_features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "core/zip/inflate.h"

namespace {

// The probe against the kernel's own reading of the processor, the first processor's
// "flags" line of /proc/cpuinfo (the kernel drops the AVX flags where it does not save
// those registers). A probe that reads a wrong bit or leaf would not fail any decoding
// test: the decoder and the CRC-32 would only run their plain code. Only where the tests
// run on the processor itself: under an emulator the file is the host's, CPUID the
// emulator's.
#if defined(__x86_64__) && defined(__linux__)
TEST(CpuFeatures, AgreeWithTheKernelsFlags) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    std::istringstream words(line.substr(line.find(':') + 1));
    const std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    auto has = [&](const char* flag) { return flags.count(flag) != 0; };

    const bm::CpuFeatures& cpu = bm::cpuFeatures();
    EXPECT_EQ(cpu.bmi2, has("bmi2"));
    EXPECT_EQ(cpu.clmul, has("pclmulqdq") && has("sse2"));
    EXPECT_EQ(cpu.wideClmul, has("vpclmulqdq") && has("avx2") && has("pclmulqdq") && has("avx"));
    EXPECT_EQ(bm::fastestLoop(), cpu.bmi2 ? bm::FastLoop::Bmi2 : bm::FastLoop::Plain);
}
#endif

}  // namespace
