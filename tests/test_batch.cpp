// `naplps batch`: a folder tree converted in parallel, failures reported
// without stopping the rest, the same outputs whatever the number of jobs.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "cli_runner.h"
#include "harness.h"
#include "host/cli/report.h"
#include "output_check.h"

namespace {

using namespace naptest;
namespace fs = std::filesystem;

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

CommandResult batch(const fs::path& in, const fs::path& out, const std::string& extra = "") {
    return runCommand(naplpsCommand() + " batch " + shellQuote(in.string()) + " " + shellQuote(out.string()) +
                      (extra.empty() ? "" : " " + extra));
}

// Every regular file below the folder, by relative path, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = readFile(e.path());
    return out;
}

Bytes picture(int shift) {
    StreamBuilder s;
    s.setColor(63, static_cast<uint32_t>(shift * 7 % 64), 10).cmd(OP_SET_RECT_FILLED, {{shift, 0}, {40, 30}});
    s.setColorWhite().text(0, 4, 8).pointSetAbs(0, 40).textRun("N" + std::to_string(shift));
    return s.bytes();
}

// A tree with good pictures in subfolders, an upper-case extension, a file
// that is not a picture, and two entries named .nap that cannot be read.
class BatchTree : public ::testing::Test {
protected:
    void SetUp() override {
        in_ = dir_.path() / "in";
        out_ = dir_.path() / "out";
        fs::create_directories(in_ / "sub" / "deeper");
        auto put = [&](const fs::path& rel, const Bytes& b) { writeFile(in_ / rel, std::string(b.begin(), b.end())); };
        put("a.nap", picture(1));
        put("sub/b.NAP", picture(2));
        put("sub/deeper/c.nap", picture(3));
        writeFile(in_ / "notes.txt", "not a picture");
        fs::create_symlink(in_ / "missing-target", in_ / "sub" / "gone.nap");  // dangling: cannot be opened
        fs::create_directory(in_ / "folder.nap");                              // a folder, not a file
    }
    TempDir dir_;
    fs::path in_, out_;
};

TEST_F(BatchTree, ConvertsTheRestAndReportsFailures) {
    const CommandResult r = batch(in_, out_, "--jobs 3");
    EXPECT_EQ(r.exitCode, 1) << r.err;

    const auto files = filesBelow(out_);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "sub/b.png", "sub/deeper/c.png"}));
    for (const auto& [name, bytes] : files) EXPECT_EQ(bytes.substr(0, 8), kPngSignature) << name;
    EXPECT_FALSE(fs::exists(out_ / "sub" / "gone.png"));
    EXPECT_FALSE(fs::exists(out_ / "folder.png"));

    // Each failure named with its reason, and the totals; a folder named
    // folder.nap is a folder (searched, empty), not a failed picture.
    EXPECT_NE(r.err.find("naplps: failed: sub/gone.nap: cannot read file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("folder.nap"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 converted, 1 failed, 1 skipped (1 not a .nap file)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("notes.txt"), std::string::npos) << r.err;
}

// A failure inside the conversion itself (the output name is taken by a
// folder) is reported like the others and leaves the other files converted.
TEST_F(BatchTree, FailureWhileWritingIsReported) {
    fs::remove(in_ / "sub" / "gone.nap");
    fs::remove(in_ / "folder.nap");
    fs::create_directories(out_ / "sub" / "deeper" / "c.svg");
    const CommandResult r = batch(in_, out_, "--format svg --jobs 2");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("sub/deeper/c.nap: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 converted, 1 failed, 1 skipped"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(out_ / "sub" / "deeper" / "c.svg"));
    EXPECT_EQ(readFile(out_ / "a.svg").rfind("<?xml", 0), 0u);
    EXPECT_EQ(readFile(out_ / "sub" / "b.svg").rfind("<?xml", 0), 0u);
}

TEST_F(BatchTree, AllGoodExitsZero) {
    fs::remove(in_ / "sub" / "gone.nap");
    fs::remove(in_ / "folder.nap");
    const CommandResult r = batch(in_, out_, "--format pdf");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("3 converted, 0 failed, 1 skipped"), std::string::npos) << r.err;
    const auto files = filesBelow(out_);
    ASSERT_EQ(files.size(), 3u);
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
        EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u) << name;
    }
}

// x.nap and x.NAP in one folder would both write x.png: the second is refused.
TEST_F(BatchTree, OutputNameClash) {
    fs::remove(in_ / "sub" / "gone.nap");
    fs::remove(in_ / "folder.nap");
    writeFile(in_ / "sub" / "b.nap", readFile(in_ / "a.nap"));
    const CommandResult r = batch(in_, out_);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("3 converted, 1 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("already written"), std::string::npos) << r.err;
}

TEST(BatchCommand, UnusableFolders) {
    TempDir dir;
    writeFile(dir.path() / "file", "x");
    struct Case {
        fs::path in, out;
    };
    for (const Case& c : {Case{dir.path() / "absent", dir.path() / "o1"}, Case{dir.path() / "file", dir.path() / "o2"},
                          Case{dir.path(), dir.path() / "file" / "o3"}}) {
        const CommandResult r = batch(c.in, c.out);
        EXPECT_NE(r.exitCode, 0) << c.in << " -> " << c.out;
        EXPECT_FALSE(r.err.empty());
    }
    const CommandResult bad = batch(dir.path(), dir.path() / "o4", "--format gif --at 1");
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "o4"));
}

// The number of jobs never changes a byte of the results.
TEST(BatchCommand, JobsDoNotChangeOutputs) {
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "x" / "y");
    for (const char* name : {"testcard.nap", "house.nap", "colours.nap", "shapes.nap"})
        fs::copy_file(fs::path(NAP_SOURCE_DIR) / "examples" / name, in / "x" / name);
    for (int i = 0; i < 12; ++i) {
        const Bytes b = picture(i);
        writeFile(in / (i % 2 ? "x/y" : ".") / ("p" + std::to_string(i) + ".nap"), std::string(b.begin(), b.end()));
    }
    for (const char* format : {"png", "svg"}) {
        SCOPED_TRACE(format);
        const fs::path one = dir.path() / (std::string("one-") + format);
        const fs::path eight = dir.path() / (std::string("eight-") + format);
        const CommandResult r1 = batch(in, one, std::string("--jobs 1 --width 200 --format ") + format);
        ASSERT_EQ(r1.exitCode, 0) << r1.err;
        const auto a = filesBelow(one);
        EXPECT_EQ(a.size(), 16u);
        const CommandResult r8 = batch(in, eight, std::string("--jobs 8 --width 200 --format ") + format);
        ASSERT_EQ(r8.exitCode, 0) << r8.err;
        EXPECT_TRUE(filesBelow(eight) == a);
    }
}

// Pictures that all hold text, converted by as many workers as pictures, so
// that the first text of the process is drawn on several threads at once: a
// race while the font caches filled used to change the text of a whole run
// (not of every run, hence the repeats).
TEST(BatchCommand, TextOfTheFirstPicturesIsTheSameInParallel) {
    TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    for (const char* name : {"testcard.nap", "house.nap", "colours.nap", "shapes.nap"})
        fs::copy_file(fs::path(NAP_SOURCE_DIR) / "examples" / name, in / name);
    const fs::path one = dir.path() / "one", many = dir.path() / "many";
    const CommandResult r1 = batch(in, one, "--jobs 1 --width 200 --format png");
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    const auto alone = filesBelow(one);
    ASSERT_EQ(alone.size(), 4u);
    for (int run = 0; run < 10; ++run) {
        fs::remove_all(many);
        const CommandResult r = batch(in, many, "--jobs 4 --width 200 --format png");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(filesBelow(many) == alone) << "parallel run " << run;
    }
}

// Every picture of the corpus converts, in both a raster and the vector format.
TEST(BatchCorpus, EveryFileConverts) {
    const fs::path corpus = corpusDir();
    NAP_NEEDS_SHARED(corpus.empty(), "corpus/");
    size_t naps = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        naps += e.is_regular_file() && ext == ".nap";
    }
    ASSERT_GT(naps, 0u);
    TempDir dir;
    for (const char* format : {"svg", "png"}) {
        SCOPED_TRACE(format);
        const fs::path out = dir.path() / format;
        const CommandResult r = batch(corpus, out, std::string("--width 160 --format ") + format);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(std::to_string(naps) + " converted, 0 failed"), std::string::npos) << r.err;
        EXPECT_EQ(filesBelow(out).size(), naps);
    }
}

}  // namespace

namespace {

using namespace naptest;
namespace fs = std::filesystem;

// A folder of three pictures, one picture link that leads nowhere, a text
// file, a link to a folder, a FIFO named like a picture and a folder named
// like one.
class BatchReport : public ::testing::Test {
protected:
    void SetUp() override {
        in_ = dir_.path() / "in";
        out_ = dir_.path() / "out";
        fs::create_directories(in_ / "sub");
        for (const char* name : {"a.nap", "b.nap", "sub/c.nap"}) {
            const Bytes b = picture(static_cast<int>(std::string(name).size()));
            writeFile(in_ / name, std::string(b.begin(), b.end()));
        }
        fs::create_symlink(in_ / "nowhere", in_ / "gone.nap");
        writeFile(in_ / "notes.txt", "not a picture");
        fs::create_directory_symlink(in_ / "sub", in_ / "again");
        ASSERT_EQ(::mkfifo((in_ / "pipe.nap").c_str(), 0600), 0);
        fs::create_directory(in_ / "folder.nap");
    }
    RunResult run(std::vector<std::string> extra, const RunOptions& options = {}) {
        std::vector<std::string> args{"batch", in_.string(), out_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runNaplps(args, options);
    }
    TempDir dir_;
    fs::path in_, out_;
};

const char* kSummary =
    "naplps: batch: 3 converted, 1 failed, 3 skipped (1 a link to a folder (not followed), 1 not a .nap file, "
    "1 not a regular file)\n";

TEST_F(BatchReport, SkippedFilesAreCountedByReasonAndListedWhenVerbose) {
    RunResult r = run({"--jobs", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("naplps: failed: gone.nap: cannot read file: No such file or directory\n") + kSummary);
    // Verbose: a line for each picture written, then the skipped files by name.
    r = run({"--verbose", "--renderer", "filter"});
    const std::string tail = std::string("naplps: failed: gone.nap: cannot read file: No such file or directory\n") +
                             "naplps: skipped: again: a link to a folder (not followed)\n"
                             "naplps: skipped: notes.txt: not a .nap file\n"
                             "naplps: skipped: pipe.nap: not a regular file\n" +
                             kSummary;
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    const std::vector<std::string> lines = linesOf(r.err.substr(0, r.err.size() - tail.size()));
    ASSERT_EQ(lines.size(), 3u) << r.err;
    for (const std::string& line : lines)
        EXPECT_NE(line.find(" bytes (0 passed over); 2 objects: 1 rectangle, 1 text; wrote "), std::string::npos)
            << line;
}

TEST_F(BatchReport, JsonSummary) {
    const RunResult r = run({"--json", "-q"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"input\":" + naplps::jsonString(in_.string()) +
                         ",\"output\":" + naplps::jsonString(out_.string()) +
                         ",\"format\":\"png\",\"dry_run\":false,\"converted\":3,\"to_convert\":3,\"failed\":1,"
                         "\"skipped\":3,\"skipped_by_reason\":{\"a link to a folder (not followed)\":1,\"not a "
                         ".nap file\":1,\"not a regular file\":1},\"failures\":[{\"file\":\"gone.nap\",\"error\":"
                         "\"cannot read file: No such file or directory\"}],\"skipped_files\":[{\"file\":\"again\","
                         "\"reason\":\"a link to a folder (not followed)\"},{\"file\":\"notes.txt\",\"reason\":\"not "
                         "a .nap file\"},{\"file\":\"pipe.nap\",\"reason\":\"not a regular file\"}]}\n");
    // Quiet: the failure is still told.
    EXPECT_EQ(r.err, std::string("naplps: failed: gone.nap: cannot read file: No such file or directory\n") + kSummary);
}

TEST_F(BatchReport, DryRunWritesNothingAndSkipExistingLeavesOutputs) {
    RunResult r = run({"--dry-run"});
    EXPECT_EQ(r.exitCode, 1);  // the link that leads nowhere would fail
    EXPECT_EQ(r.out, "a.nap -> " + (out_ / "a.png").string() + "\nb.nap -> " + (out_ / "b.png").string() +
                         "\nsub/c.nap -> " + (out_ / "sub" / "c.png").string() + "\n");
    EXPECT_FALSE(fs::exists(out_));

    fs::create_directories(out_);
    writeFile(out_ / "a.png", "mine");
    r = run({"--skip-existing"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("2 converted, 1 failed, 4 skipped (1 a link to a folder (not followed), 1 not a .nap file, "
                         "1 not a regular file, 1 output exists (--skip-existing))"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(out_ / "a.png"), "mine");
    EXPECT_EQ(readFile(out_ / "b.png").substr(0, 8), kPngSignature);
}

// A newline in a name cannot forge a line of the summary.
TEST_F(BatchReport, NamesArePrintedSafely) {
    fs::create_symlink(in_ / "nowhere", in_ / "x\nnaplps: batch: 9 converted, 0 failed, 0 skipped\n.nap");
    const RunResult r = run({});
    size_t summaries = 0;
    for (const std::string& line : linesOf(r.err)) summaries += line.rfind("naplps: batch:", 0) == 0;
    EXPECT_EQ(summaries, 1u) << r.err;
    EXPECT_NE(
        r.err.find("naplps: failed: x\\x0anaplps: batch: 9 converted, 0 failed, 0 skipped\\x0a.nap: cannot read file"),
        std::string::npos)
        << r.err;
}

// On a terminal: one line redrawn, never wider than the terminal, ending on
// the summary's count, with the time left and the file at work on the way.
TEST_F(BatchReport, ProgressFitsTheTerminalAndEndsOnTheSummary) {
    for (int i = 0; i < 12; ++i) {
        const Bytes b = picture(i);
        writeFile(in_ / "sub" / ("many-" + std::to_string(i) + ".nap"), std::string(b.begin(), b.end()));
    }
    for (int columns : {50, 120}) {
        SCOPED_TRACE(columns);
        fs::remove_all(out_);
        RunOptions tty;
        tty.stderrTerminal = true;
        tty.terminalColumns = columns;
        const RunResult r = run({"--jobs", "1"}, tty);
        EXPECT_EQ(r.exitCode, 1);
        std::vector<std::string> bars;
        std::string current;
        for (char c : r.err) {
            if (c == '\r' || c == '\n') {
                if (current.find("/16") != std::string::npos) bars.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        ASSERT_EQ(bars.size(), 16u - 1u) << r.err;  // one redraw per file converted; the failure is counted first
        bool sawEta = false, sawFile = false;
        for (std::string bar : bars) {
            const size_t clear = bar.find("\033[K");
            ASSERT_NE(clear, std::string::npos) << bar;
            bar.erase(clear);
            EXPECT_LT(bar.size(), static_cast<size_t>(columns)) << bar;
            sawEta |= bar.find(" left") != std::string::npos;
            sawFile |= bar.find(".nap") != std::string::npos;
        }
        EXPECT_TRUE(sawEta);
        EXPECT_TRUE(sawFile);
        EXPECT_NE(bars.back().find(" 16/16"), std::string::npos) << bars.back();
        EXPECT_NE(r.err.find("15 converted, 1 failed"), std::string::npos) << r.err;
    }
}

// Converting a folder into itself, again and again: the images of earlier
// runs, in any of the formats, are no files passed over; the rest are.
TEST(BatchRerun, ItsOwnImagesAreNotCountedAsSkipped) {
    struct Step {
        std::vector<std::string> extra;
        std::string err;                 // all of standard error
        std::vector<std::string> added;  // files the step writes
    };
    const Step steps[] = {
        {{}, "naplps: batch: 2 converted, 0 failed, 1 skipped (1 not a .nap file)\n", {"a.png", "sub/b.png"}},
        {{}, "naplps: batch: 2 converted, 0 failed, 1 skipped (1 not a .nap file)\n", {}},
        {{"-f", "svg", "--gallery"},
         "naplps: batch: 2 converted, 0 failed, 1 skipped (1 not a .nap file)\n",
         {"a.svg", "sub/b.svg", "index.html"}},
        {{"-f", "svg", "--gallery", "-v"}, "", {}},  // checked by its last lines below
        {{"--skip-existing"},
         "naplps: batch: 0 converted, 0 failed, 3 skipped (1 not a .nap file, 2 output exists (--skip-existing))\n",
         {}},
    };
    TempDir dir;
    fs::create_directories(dir.path() / "sub");
    for (const char* name : {"a.nap", "sub/b.nap"}) {
        const Bytes b = picture(static_cast<int>(std::string(name).size()));
        writeFile(dir.path() / name, std::string(b.begin(), b.end()));
    }
    writeFile(dir.path() / "notes.txt", "not a picture");
    std::map<std::string, std::string> expected = filesBelow(dir.path());
    for (const Step& step : steps) {
        std::vector<std::string> args{"batch", ".", ".", "--renderer", "filter"};
        args.insert(args.end(), step.extra.begin(), step.extra.end());
        SCOPED_TRACE(std::accumulate(args.begin(), args.end(), std::string(),
                                     [](std::string a, const std::string& b) { return a + " " + b; }));
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = runNaplps(args, options);
        EXPECT_EQ(r.exitCode, 0);
        if (!step.err.empty()) {
            EXPECT_EQ(r.err, step.err);
        } else {
            // Verbose: only the text file is listed as skipped.
            const std::string tail =
                "naplps: skipped: notes.txt: not a .nap file\n"
                "naplps: batch: 2 converted, 0 failed, 1 skipped (1 not a .nap file)\n";
            ASSERT_GE(r.err.size(), tail.size()) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
            EXPECT_EQ(r.err.find("skipped: a.png"), std::string::npos) << r.err;
        }
        const std::map<std::string, std::string> now = filesBelow(dir.path());
        for (const std::string& name : step.added) {
            EXPECT_TRUE(now.count(name)) << name;
            expected[name] = now.count(name) ? now.at(name) : "";
        }
        std::vector<std::string> names, wanted;
        for (const auto& [name, bytes] : now) names.push_back(name);
        for (const auto& [name, bytes] : expected) wanted.push_back(name);
        EXPECT_EQ(names, wanted);
    }
}

// Another format's file named .nap fails the batch, named with what it is,
// unless --input-format nap asks to draw it; then it converts with a warning.
TEST(BatchRerun, AnotherFormatFailsUnlessAskedFor) {
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    const Bytes good = picture(3);
    writeFile(dir.path() / "in" / "good.nap", std::string(good.begin(), good.end()));
    writeFile(dir.path() / "in" / "paper.nap", "%PDF-1.4\n" + std::string(300, ' '));
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = runNaplps({"batch", "in", "out", "--renderer", "filter"}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "naplps: failed: paper.nap: is a PDF document, not a NAPLPS picture (--input-format nap draws it "
              "anyway)\nnaplps: batch: 1 converted, 1 failed, 0 skipped\n");
    EXPECT_EQ(filesBelow(dir.path() / "out").size(), 1u);
    EXPECT_EQ(filesBelow(dir.path() / "out").count("good.png"), 1u);
    r = runNaplps({"batch", "in", "out", "--renderer", "filter", "--input-format", "nap"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "naplps: warning: 'in/paper.nap' looks like a PDF document, not a NAPLPS picture: what it draws is "
              "noise\nnaplps: batch: 2 converted, 0 failed, 0 skipped\n");
    const auto written = filesBelow(dir.path() / "out");
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written.count("paper.png"), 1u);
}

}  // namespace
