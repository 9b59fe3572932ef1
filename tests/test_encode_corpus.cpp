// Every page of the shared corpora re-encoded: the stream napterm::encode()
// writes from a page's display list draws the same frame and timeline in
// the terminal renderer (in both forms), passes nothing over and keeps
// clear of what the period terminal read otherwise; the corpus as a whole
// takes fewer bytes. Skipped without the shared folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encode_safety.h"
#include "napterm/encode.h"
#include "napterm/napterm.h"
#include "shared_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives the .nap files directly inside one shared folder, without descending into subfolders. A
// missing folder gives an empty list instead of an exception, because the check passes an error
// code.
std::vector<fs::path> pages(const std::string& folder) {
    std::vector<fs::path> out;
    const fs::path dir = naptest::sharedFolder() / folder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold. Lowercasing lets "PAGE.NAP" match too.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (e.is_regular_file() && ext == ".nap") out.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting keeps failure output, and which page is
    // named worst on a tie, the same between runs.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint8_t> readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The parameter is a folder name below the shared folder.
class CorpusReencode : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusReencode, EveryPageDrawsTheSameAndTheWholeShrinks) {
    const auto files = pages(GetParam());
    NAP_NEEDS_SHARED(files.empty(), GetParam());
    std::size_t before = 0, after = 0, worstGrowth = 0;
    std::string worst;
    double worstRatio = 0;
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto bytes = readAll(p);
        const napterm::Picture source = napterm::decode(bytes);
        const napterm::Encoded e = napterm::encode(source);
        const napterm::Picture back = napterm::decode(e.bytes);
        EXPECT_EQ(back.bytesPassedOver, 0u);
        EXPECT_EQ(encodetest::unsafeConstruct(e.bytes, false), "");
        // The 8-bit form draws the same too.
        napterm::EncodeOptions eight;
        eight.eightBit = true;
        const napterm::Encoded e8 = napterm::encode(source, eight);
        const napterm::Picture back8 = napterm::decode(e8.bytes);
        EXPECT_EQ(back8.bytesPassedOver, 0u);
        EXPECT_EQ(encodetest::unsafeConstruct(e8.bytes, true), "");
        EXPECT_EQ(napterm::drawnDifference(source, back8), "") << "8-bit";
        // The streamed message is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(back.warnings.empty()) << back.warnings.front();
        EXPECT_EQ(napterm::drawnDifference(source, back), "") << "notes: " << (e.notes.empty() ? "" : e.notes.front());
        before += bytes.size();
        after += e.bytes.size();
        // The divisor is at least 1, so an empty page cannot divide by zero: 0 bytes becoming 5
        // counts as a ratio of 5.
        const double ratio =
            static_cast<double>(e.bytes.size()) / static_cast<double>(std::max<std::size_t>(bytes.size(), 1));
        if (ratio > worstRatio) {
            worstRatio = ratio;
            worst = p.filename().string();
        }
        if (e.bytes.size() > bytes.size()) worstGrowth = std::max(worstGrowth, e.bytes.size() - bytes.size());
    }
    std::printf("%s: %zu pages, %zu bytes -> %zu (%.1f %%); worst %s at %.1f %%\n", GetParam(), files.size(), before,
                after, 100.0 * static_cast<double>(after) / static_cast<double>(before), worst.c_str(),
                100 * worstRatio);
    // Only the total must shrink, so a single page may grow. The 8-bit form is not counted.
    EXPECT_LT(after, before);
}

// Test names allow no hyphen, so "corpus-prodigy" runs as "prodigy". Any further folder would get
// that name too and clash, unless the lambda is extended.
INSTANTIATE_TEST_SUITE_P(Shared, CorpusReencode, ::testing::Values("corpus", "corpus-prodigy"),
                         [](const auto& info) { return std::string(info.index == 0 ? "corpus" : "prodigy"); });

}  // namespace
