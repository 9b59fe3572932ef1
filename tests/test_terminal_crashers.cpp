// Replays every input that once crashed, hung or misbehaved in the terminal
// renderer (tests/crashers/terminal/) through the fuzz target's own driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_terminal_one.h"
#include "shared_folder.h"  // skipped tests say why after a ctest run

namespace fs = std::filesystem;

TEST(TerminalCrashers, EveryRecordedInputRunsCleanly) {
    const fs::path dir = fs::path(NAP_SOURCE_DIR) / "tests" / "crashers" / "terminal";
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(fuzzTerminalInput(bytes.data(), bytes.size()), "");
        ++replayed;
    }
    if (replayed == 0) GTEST_SKIP() << "no terminal crashers recorded yet";
}
