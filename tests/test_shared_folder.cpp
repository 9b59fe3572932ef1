// Tests that need the shared folder find it where NAPLPS_SHARED says, skip
// with the reason when it is missing, and fail instead under
// NAPLPS_REQUIRE_SHARED, as CI runs them.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "output_check.h"

namespace {

using naptest::CommandResult;

// One corpus test of test_corpus, run with the environment given (and none
// of the requirement this run itself may be under, as CI's is).
CommandResult corpusTest(const std::string& environment) {
    return naptest::runCommand("env -u NAPLPS_REQUIRE_SHARED " + environment + " NAP_CORPUS= NAP_SKIP_LOG_OFF=1 " +
                               naptest::shellQuote(std::string(NAP_BINARY_DIR) + "/tests/test_corpus") +
                               " --gtest_filter=CorpusLoad.EveryPictureLoadsInBothModesWithoutLeaks 2>&1");
}

TEST(SharedFolder, MissingIsASkipWithItsReasonOrAFailureWhenRequired) {
    naptest::TempDir empty;
    const std::string absent = "NAPLPS_SHARED=" + naptest::shellQuote((empty.path() / "none").string());
    const std::string reason = "corpus/ not found in the shared folder " + (empty.path() / "none").string();
    struct Case {
        std::string environment;
        int exitCode;
        const char* verdict;
    };
    for (const Case& c : {Case{absent, 0, "[  SKIPPED ]"}, Case{absent + " NAPLPS_REQUIRE_SHARED=0", 0, "[  SKIPPED ]"},
                          Case{absent + " NAPLPS_REQUIRE_SHARED=1", 1, "[  FAILED  ]"}}) {
        SCOPED_TRACE(c.environment);
        const CommandResult r = corpusTest(c.environment);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_NE(r.out.find(reason), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
    }
}

TEST(SharedFolder, NamedByTheEnvironment) {
    naptest::TempDir dir;
    EXPECT_EQ(::setenv("NAPLPS_SHARED", dir.path().c_str(), 1), 0);
    EXPECT_EQ(naptest::sharedFolder(), dir.path());
    EXPECT_EQ(::unsetenv("NAPLPS_SHARED"), 0);
    EXPECT_EQ(naptest::sharedFolder(), std::filesystem::path(NAP_SHARED_DIR));
}

}  // namespace
