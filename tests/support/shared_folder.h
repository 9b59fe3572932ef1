// The shared material beside the checkout (the corpus, the period terminal's
// frames): NAPLPS_SHARED names its folder, else the one the build was
// configured with (-DNAP_SHARED_DIR, by default ../shared). A test that needs
// it and does not find it skips, saying what is missing and where it looked;
// with NAPLPS_REQUIRE_SHARED set (as CI sets it) it fails instead, so that a
// run can never pass while the reference tests silently did not run.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef NAP_SHARED_DIR
#error "NAP_SHARED_DIR must name the shared folder the build was configured with"
#endif

namespace naptest {

inline std::filesystem::path sharedFolder() {
    if (const char* env = std::getenv("NAPLPS_SHARED"); env && *env) return env;
    return NAP_SHARED_DIR;
}

// NAPLPS_REQUIRE_SHARED set to anything but "" or "0".
inline bool sharedRequired() {
    const char* env = std::getenv("NAPLPS_REQUIRE_SHARED");
    return env && *env && std::string(env) != "0";
}

inline std::string sharedMissing(const std::string& what) {
    return what + " not found in the shared folder " + sharedFolder().string() +
           " (NAPLPS_SHARED names another; the build's default is -DNAP_SHARED_DIR)";
}

namespace detail {

// While ctest runs the suite it makes NAP_SKIP_LOG_DIR, and prints what is
// in it after the tests (ctest itself shows only "Skipped"): each skipped
// test leaves a line there with its reason (unless NAP_SKIP_LOG_OFF is set,
// for a test run inside another test).
class SkipRecorder : public ::testing::EmptyTestEventListener {
    // Kept here: GoogleTest reports a result under the lock that asking it
    // for the current test takes.
    std::string name_ = "(set-up)";
    void OnTestStart(const ::testing::TestInfo& test) override {
        name_ = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
#ifdef NAP_SKIP_LOG_DIR
        if (!result.skipped() || std::getenv("NAP_SKIP_LOG_OFF") || !std::filesystem::is_directory(NAP_SKIP_LOG_DIR))
            return;
        const std::string& name = name_;
        std::string file = name;
        for (char& c : file)
            if (c == '/') c = '_';
        std::string why = result.message();
        why = why.substr(0, why.find('\n'));
        std::ofstream(std::filesystem::path(NAP_SKIP_LOG_DIR) / file, std::ios::app) << name << ": " << why << "\n";
#else
        (void)result;
#endif
    }
};

inline const bool kSkipRecorderInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
    return true;
}();

}  // namespace detail
}  // namespace naptest

// Skips the test (or fails it under NAPLPS_REQUIRE_SHARED) when `missing`,
// naming `what` of the shared folder it needs.
#define NAP_NEEDS_SHARED(missing, what)                                                                 \
    do {                                                                                                \
        if (missing) {                                                                                  \
            if (naptest::sharedRequired())                                                              \
                FAIL() << naptest::sharedMissing(what) << "; NAPLPS_REQUIRE_SHARED makes it a failure"; \
            GTEST_SKIP() << naptest::sharedMissing(what);                                               \
        }                                                                                               \
    } while (0)
