// `naplps encode` as a user runs it: a picture re-encoded and what it
// writes checked by decoding it, -v's report, the budget, the 8-bit form,
// standard input and output, and each mistake answered with one line, the
// input untouched and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "harness.h"
#include "napterm/encode.h"
#include "napterm/napterm.h"
#include "output_check.h"

namespace {

namespace fs = std::filesystem;
using naptest::RunOptions;
using naptest::RunResult;

// Each test here runs the real program in a fresh temporary folder through runIn, then reads back
// the files, standard output and messages it left. Streams that should succeed are decoded again
// by the library, so the checks are about what is drawn, how many bytes were passed over and how
// long the transfer takes, not about stored bytes. The budgets are worked out from a first run
// without a limit, so they follow the encoder's own output size. The refusals are rows of a table,
// each compared with an exit code and the text on standard error.
const fs::path kExamples = fs::path(NAP_SOURCE_DIR) / "examples";
const fs::path kStreams = fs::path(NAP_SOURCE_DIR) / "tests" / "golden" / "streams";

// The span points into `bytes` without copying, so the string must live until decode returns; a
// temporary passed by a caller does. The cast gives the decoder unsigned bytes, which matters for
// the 8-bit form, where values are 0x80 and above.
napterm::Picture decoded(const std::string& bytes) {
    return napterm::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Relative names in `args` are looked up in `dir`, which keeps outputs inside the temporary folder
// and lets expected messages use short names.
RunResult runIn(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = {}) {
    RunOptions options;
    options.cwd = dir;
    options.input = input;
    return naptest::runNaplps(args, options);
}

TEST(CliEncode, ReencodesAPictureThatDrawsTheSameFromFewerBytes) {
    naptest::TempDir dir;
    fs::copy_file(kExamples / "house.nap", dir.path() / "house.nap");
    // Read before the run, so the last check can tell whether encoding touched the input.
    const std::string in = naptest::readFile(dir.path() / "house.nap");
    const RunResult r = runIn(dir.path(), {"encode", "house.nap", "-o", "small.nap"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string out = naptest::readFile(dir.path() / "small.nap");
    EXPECT_LT(out.size(), in.size());
    const napterm::Picture back = decoded(out);
    // Checked apart from the drawing, because two pictures could look alike even if the decoder
    // had skipped part of the stream.
    EXPECT_EQ(back.bytesPassedOver, 0u);
    // The bytes are meant to differ, so the comparison is of what is drawn; an empty string means
    // no difference.
    EXPECT_EQ(napterm::drawnDifference(decoded(in), back), "");
    EXPECT_EQ(naptest::readFile(dir.path() / "house.nap"), in);
}

TEST(CliEncode, VerboseReportsBytesCommandsColoursAndTransferTimes) {
    naptest::TempDir dir;
    const RunResult r =
        runIn(dir.path(), {"encode", (kExamples / "shapes.nap").string(), "-o", "s.nap", "-v", "--8bit"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string out = naptest::readFile(dir.path() / "s.nap");
    const napterm::Picture back = decoded(out);
    const std::string want = "naplps: " + std::to_string(out.size()) + " bytes (";
    // rfind from position 0 can match only at the start, so this is a prefix test. The size in the
    // report must be that of the file on disk.
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
    for (const char* part : {" commands, ", "; it arrives in ", " at 1200 bit/s, ", " at 9600 bit/s"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    char at1200[32];
    // Rounded to one decimal as the report does: 12,340,000 microseconds gives "12.3 s at 1200".
    std::snprintf(at1200, sizeof at1200, "%.1f s at 1200",
                  static_cast<double>(napterm::transferMicros(back, napterm::Line{1200})) / 1e6);
    EXPECT_NE(r.err.find(at1200), std::string::npos) << r.err;
    // The 8-bit form: the PDIs in the right half.
    EXPECT_NE(out.find_first_of(std::string("\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"
                                            "\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF")),
              std::string::npos);
    EXPECT_EQ(back.bytesPassedOver, 0u);
}

TEST(CliEncode, StandardInputToStandardOutput) {
    naptest::TempDir dir;
    const std::string in = naptest::readFile(kExamples / "colours.nap");
    // The first "-" reads the picture from standard input and the second writes the stream to
    // standard output, so a message printed there would become part of the decoded bytes.
    const RunResult r = runIn(dir.path(), {"encode", "-", "-o", "-"}, in);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(napterm::drawnDifference(decoded(in), decoded(r.out)), "");
}

// A budget walks the source's coarser settings until the stream fits, and
// says with what; a budget nothing fits is an error that writes nothing.
TEST(CliEncode, BudgetsSimplifySvgAndBitmapsUntilTheyFit) {
    // One drawing and one bitmap, so both kinds of source are put under a budget.
    const fs::path sources[] = {fs::path(NAP_SOURCE_DIR) / "tests" / "authoring" / "logo.svg",
                                kStreams / "polygons.png"};
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.filename().string());
        naptest::TempDir dir;
        const RunResult full = runIn(dir.path(), {"encode", source.string(), "-o", "full.nap", "-q"});
        ASSERT_EQ(full.exitCode, 0) << full.err;
        const std::string whole = naptest::readFile(dir.path() / "full.nap");
        const napterm::Picture back = decoded(whole);
        EXPECT_EQ(back.bytesPassedOver, 0u);
        EXPECT_TRUE(back.warnings.empty());

        // Integer division rounds down, and the size check below repeats the same expression: a
        // stream of 1001 bytes gives a budget of 750.
        const std::string budget = std::to_string(whole.size() * 3 / 4);
        const RunResult fit = runIn(dir.path(), {"encode", source.string(), "-o", "fit.nap", "--max-bytes", budget});
        ASSERT_EQ(fit.exitCode, 0) << fit.err;
        const std::string small = naptest::readFile(dir.path() / "fit.nap");
        EXPECT_LE(small.size(), whole.size() * 3 / 4);
        EXPECT_EQ(decoded(small).bytesPassedOver, 0u);
        EXPECT_NE(fit.err.find("naplps: fits the budget with "), std::string::npos) << fit.err;

        // The arguments are valid and only the picture fails to fit, hence exit code 1 and not 2.
        const RunResult none = runIn(dir.path(), {"encode", source.string(), "-o", "none.nap", "--max-bytes", "10"});
        EXPECT_EQ(none.exitCode, 1);
        EXPECT_NE(none.err.find("naplps: nothing fits the budget: the simplest picture takes "), std::string::npos)
            << none.err;
        EXPECT_FALSE(fs::exists(dir.path() / "none.nap"));

        // On a line: the time the stream takes to arrive.
        const std::uint64_t micros = napterm::transferMicros(back, napterm::Line{1200});
        char seconds[32];
        // Three quarters of the unlimited time, turned from microseconds into seconds: 8,000,000
        // gives "6.000".
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(micros) * 0.75 / 1e6);
        const RunResult line =
            runIn(dir.path(), {"encode", source.string(), "-o", "line.nap", "--seconds", seconds, "--baud", "1200"});
        ASSERT_EQ(line.exitCode, 0) << line.err;
        // The extra 1000 microseconds covers the rounding of `seconds` to a millisecond. With
        // 8,333,333 the option says 6.250, just above the 6,249,999 that the integer division
        // gives.
        EXPECT_LE(napterm::transferMicros(decoded(naptest::readFile(dir.path() / "line.nap")), napterm::Line{1200}),
                  micros * 3 / 4 + 1000);
    }
}

TEST(CliEncode, MistakesAndRefusalsWriteNothing) {
    // One command line and the answer it must get. Wrong or missing arguments end with 2; a file,
    // picture or budget that fails ends with 1.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // the whole of standard error, or its start when it ends in "..."
    };
    const std::string page = (kExamples / "house.nap").string();
    // The relative names in.nap and doc.pdf are made anew for each row in the loop below, while
    // none.nap is left missing on purpose.
    const std::vector<Case> cases = {
        {"no output",
         {"encode", page},
         2,
         "naplps: encode: give the stream to write with -o OUTPUT.nap (or -o - for standard output)\n"},
        {"the input as output",
         {"encode", "in.nap", "-o", "in.nap"},
         2,
         "naplps: will not write 'in.nap': it is the input picture 'in.nap' (choose another output name)\n"},
        {"too many colours",
         {"encode", page, "-o", "o.nap", "--colours", "17"},
         2,
         "naplps: --colours takes a whole number from 1 to 16, not '17'\n"},
        {"a corner threshold out of range",
         {"encode", page, "-o", "o.nap", "--detail", "2"},
         2,
         "naplps: --detail takes a corner threshold from 0 to 1.3334, such as 1, not '2'\n"},
        {"seconds without a line",
         {"encode", page, "-o", "o.nap", "--seconds", "3"},
         2,
         "naplps: --seconds needs the line's rate: give --baud too\n"},
        {"two budgets",
         {"encode", page, "-o", "o.nap", "--seconds", "3", "--baud", "1200", "--max-bytes", "9"},
         2,
         "naplps: encode: give --max-bytes or --seconds, not both\n"},
        {"a budget a picture cannot be simplified to",
         {"encode", page, "-o", "o.nap", "--max-bytes", "10"},
         1,
         "naplps: the re-encoded picture takes ..."},
        {"a line too slow for the time",
         {"encode", page, "-o", "o.nap", "--seconds", "0.1", "--baud", "300"},
         1,
         "naplps: the re-encoded picture takes ..."},
        {"a PDF",
         {"encode", "doc.pdf", "-o", "o.nap"},
         1,
         "naplps: 'doc.pdf' is a PDF document; encode takes NAPLPS (.nap), SVG, PNG, JPEG or GIF\n"},
        {"a page no stream can say again",
         {"encode", (kStreams / "hostile-extremes.nap").string(), "-o", "o.nap"},
         1,
         "naplps: cannot re-encode ..."},
        {"a missing file",
         {"encode", "none.nap", "-o", "o.nap"},
         1,
         "naplps: cannot open 'none.nap': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        naptest::TempDir dir;
        fs::copy_file(kExamples / "house.nap", dir.path() / "in.nap");
        // Only a header and a comment line of high bytes: the expected answer is a refusal, so no
        // pages are needed.
        naptest::writeFile(dir.path() / "doc.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        const std::string in = naptest::readFile(dir.path() / "in.nap");
        const RunResult r = runIn(dir.path(), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const std::string& want = c.err;
        // The length is tested first, since size() - 3 would wrap around on a shorter string and
        // compare would throw. The text before the dots, with its trailing space, must then open
        // standard error.
        if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(r.err.rfind(want.substr(0, want.size() - 3), 0), 0u) << r.err;
            // The rest of such a message is not spelt out in the table, so counting newlines is
            // what holds it to one line.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, want);
        }
        EXPECT_FALSE(fs::exists(dir.path() / "o.nap"));
        // This also covers the row that names in.nap as its own output, which the o.nap check
        // cannot see.
        EXPECT_EQ(naptest::readFile(dir.path() / "in.nap"), in);
    }
}

}  // namespace
