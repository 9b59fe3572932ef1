// PDF output: one page painted by the vector kernel, the same bytes on every run.
#include <memory>

#include "harness.h"
#include "host/filter/loader.h"
#include "host/writers/pdf_writer.h"
#include "output_check.h"

namespace {

using namespace naptest;
namespace fs = std::filesystem;

// The function-local static loads the filter on the first call, and later calls share that one
// instance until the program exits.
const naplps::Filter& filter() {
    static naplps::Filter f(NAP_FILTER_PATH);
    return f;
}

// A failed load is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller therefore still gets a non-null document and carries on.
std::unique_ptr<naplps::VectorDocument> load(const fs::path& path) {
    auto doc = std::make_unique<naplps::VectorDocument>();
    EXPECT_EQ(naplps::loadVector(filter(), naplps::Picture::file(path.string()), *doc), STATUS_SUCCESS);
    return doc;
}

fs::path example(const char* name) { return fs::path(NAP_SOURCE_DIR) / "examples" / name; }

class PdfTest : public LeakCheckedTest {};

// Rendering one document twice shows whether painting leaves state behind in it; rendering a
// second, separately loaded document shows whether the bytes depend on a particular load.
TEST_F(PdfTest, SameBytesOnEveryRun) {
    for (const char* name : {"testcard.nap", "house.nap"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto first = load(example(name));
        auto second = load(example(name));
        const std::string a = naplps::renderPdf(first->handle(), 320, 240, true, &error);
        // Stops here on failure, because two empty results would compare equal below.
        ASSERT_FALSE(a.empty()) << error;
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test.
        EXPECT_EQ(a.rfind("%PDF-", 0), 0u);
        EXPECT_NE(a.find("%%EOF"), std::string::npos);
        EXPECT_EQ(a, naplps::renderPdf(first->handle(), 320, 240, true, &error));
        EXPECT_EQ(a, naplps::renderPdf(second->handle(), 320, 240, true, &error));
        // The page has the size asked for, in points.
        EXPECT_NE(a.find("/MediaBox [ 0 0 320 240 ]"), std::string::npos);
    }
}

TEST_F(PdfTest, PageSizeMustBePositive) {
    auto doc = load(example("shapes.nap"));
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-5, -5}}) {
        // A fresh string for each size, so a message from an earlier refusal cannot satisfy the
        // check.
        std::string error;
        EXPECT_TRUE(naplps::renderPdf(doc->handle(), w, h, true, &error).empty());
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // The size is valid here, which leaves the null handle as the only reason to refuse.
    EXPECT_TRUE(naplps::renderPdf(nullptr, 10, 10, true, &error).empty());
    EXPECT_FALSE(error.empty());
}

// Through the program: two conversions write identical files.
TEST(PdfCommand, ConvertWritesTheSameFileTwice) {
    TempDir dir;
    const std::string cli = naplpsCommand();
    std::string bytes[2];
    for (int i = 0; i < 2; ++i) {
        // Each run gets its own name, run0.pdf and run1.pdf, so the second cannot overwrite the
        // first.
        const fs::path out = dir.path() / ("run" + std::to_string(i) + ".pdf");
        const CommandResult r = runCommand(cli + " convert " + shellQuote(example("testcard.nap").string()) + " -o " +
                                           shellQuote(out.string()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        bytes[i] = readFile(out);
    }
    EXPECT_EQ(bytes[0].rfind("%PDF-", 0), 0u);
    EXPECT_EQ(bytes[0], bytes[1]);
}

// When a PDF rasteriser is at hand, the page shows the picture's colours.
TEST(PdfRendering, FilledRectangleShowsItsColour) {
    if (!haveProgram("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
    StreamBuilder s;
    s.setColor(63, 0, 0).cmd(OP_SET_RECT_FILLED, {{0, 0}, {100, 100}});  // red, filling the whole picture
    TempFile nap(s.bytes());
    TempDir dir;
    const fs::path pdf = dir.path() / "red.pdf";
    CommandResult r = runCommand(naplpsCommand() + " convert --renderer filter " + shellQuote(nap.path().string()) +
                                 " -o " + shellQuote(pdf.string()) + " --width 100 --height 100");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // At 72 dots per inch one PDF point becomes one pixel. With -singlefile no page number is
    // added to the name, hence page.png below.
    r = runCommand("pdftoppm -png -r 72 -singlefile " + shellQuote(pdf.string()) + " " +
                   shellQuote((dir.path() / "page").string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RgbImage page;
    std::string error;
    ASSERT_TRUE(readPng(dir.path() / "page.png", page, &error)) << error;
    ASSERT_GT(page.width, 10);
    const unsigned char* centre = page.at(page.width / 2, page.height / 2);
    // The limits leave room for small colour shifts yet tell red from a blank page: white (255,
    // 255, 255) fails on green and blue, black on red.
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 50);
    EXPECT_LT(centre[2], 50);
}

}  // namespace
