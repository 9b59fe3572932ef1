// Replays every input that once crashed, hung or leaked (tests/crashers/,
// named by symptom) through the same driver the fuzz target uses.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_one.h"
#include "harness.h"

namespace fs = std::filesystem;

TEST(Crashers, EveryRecordedInputRunsCleanly) {
    fs::path dir = fs::path(NAP_SOURCE_DIR) / "tests" / "crashers";
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(fuzzOneInput(bytes.data(), bytes.size()), "");
        ++replayed;
    }
    if (replayed == 0) GTEST_SKIP() << "no crashers recorded yet";
}
