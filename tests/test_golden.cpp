// Golden traces: every example picture and every crafted stream in
// tests/golden/streams/ decodes to its checked-in object trace (the tool's
// `objects --json`, one object a line) and paints its checked-in bitmap (a
// PNG at one fixed size and depth, without antialiasing). A difference is a
// change of behaviour: the test names the first object or the pixel region
// that changed. `scripts/golden` (NAP_GOLDEN_UPDATE=1) rewrites the files
// on purpose, and the change of a golden file is reviewed like code.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "output_check.h"

namespace fs = std::filesystem;

namespace {

// The one size and depth every golden bitmap is painted at.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kBitsPerPixel = 24;

const fs::path kGoldenDir = fs::path(NAP_SOURCE_DIR) / "tests" / "golden";

bool updating() {
    const char* v = std::getenv("NAP_GOLDEN_UPDATE");
    return v != nullptr && std::string(v) == "1";
}

struct GoldenCase {
    std::string name;  // a test name: letters, digits and '_'
    fs::path stream;
    fs::path trace;   // <folder>/<stem>.json
    fs::path bitmap;  // <folder>/<stem>.png
};

std::string testName(const std::string& group, const std::string& stem) {
    std::string out = group + "_" + stem;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

// The example pictures keep their traces in golden/examples/; the crafted
// streams keep theirs beside them in golden/streams/.
std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> cases;
    const auto add = [&](const fs::path& inputs, const std::string& group, const fs::path& traces) {
        std::error_code ec;
        std::vector<fs::path> streams;
        for (const auto& e : fs::directory_iterator(inputs, ec))
            if (e.is_regular_file() && e.path().extension() == ".nap") streams.push_back(e.path());
        std::sort(streams.begin(), streams.end());
        for (const fs::path& s : streams) {
            const std::string stem = s.stem().string();
            cases.push_back({testName(group, stem), s, traces / (stem + ".json"), traces / (stem + ".png")});
        }
    };
    add(fs::path(NAP_SOURCE_DIR) / "examples", "examples", kGoldenDir / "examples");
    add(kGoldenDir / "streams", "streams", kGoldenDir / "streams");
    return cases;
}

// The tool's one-line JSON split at the elements of its "objects" array: the
// head up to and including the '[', each object (all but the last with its
// comma), and the tail from the ']'. Joined by newlines it is the same JSON.
std::optional<std::vector<std::string>> traceLines(const std::string& json) {
    static const std::string key = "\"objects\":[";
    std::vector<std::string> lines;
    bool inArray = false, inString = false, escaped = false;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"' && depth == 1 && !inArray && json.compare(i, key.size(), key) == 0) {
            start = i + key.size();
            lines.push_back(json.substr(0, start));
            inArray = true;
            depth = 2;
            i = start - 1;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == ',' && inArray && depth == 2) {
            lines.push_back(json.substr(start, i - start + 1));
            start = i + 1;
        } else if (c == '}' || c == ']') {
            if (inArray && depth == 2) {
                if (i > start) lines.push_back(json.substr(start, i - start));
                std::string tail = json.substr(i);
                while (!tail.empty() && (tail.back() == '\n' || tail.back() == ' ')) tail.pop_back();
                lines.push_back(tail);
                return lines;
            }
            --depth;
        }
    }
    return std::nullopt;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Where two traces first differ, or "" when they are the same.
std::string firstTraceDifference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    const size_t common = std::min(expected.size(), actual.size());
    std::ostringstream msg;
    for (size_t i = 0; i < common; ++i) {
        if (expected[i] == actual[i]) continue;
        if (i == 0) msg << "the trace's head differs";
        else if (i + 1 == expected.size() || i + 1 == actual.size()) msg << "the trace differs after object " << i - 1;
        else msg << "object " << i - 1 << " (line " << i + 1 << ") differs";
        msg << "\n  golden: " << expected[i] << "\n  now:    " << actual[i];
        break;
    }
    if (msg.tellp() == 0 && expected.size() != actual.size())
        msg << "the golden trace has " << expected.size() << " lines, this decode " << actual.size();
    if (msg.tellp() != 0 && expected.size() != actual.size())
        msg << "\n  (" << (expected.size() < 2 ? 0 : expected.size() - 2) << " objects in the golden trace, "
            << (actual.size() < 2 ? 0 : actual.size() - 2) << " now)";
    return msg.str();
}

std::string hexColour(const unsigned char* p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", p[0], p[1], p[2]);
    return buf;
}

// The region of pixels where two bitmaps differ, or "" when they are the same.
std::string firstBitmapDifference(const naptest::RgbImage& expected, const naptest::RgbImage& actual) {
    std::ostringstream msg;
    if (expected.width != actual.width || expected.height != actual.height) {
        msg << "the golden bitmap is " << expected.width << " x " << expected.height << ", this one " << actual.width
            << " x " << actual.height;
        return msg.str();
    }
    int count = 0, x0 = expected.width, y0 = expected.height, x1 = -1, y1 = -1, fx = -1, fy = -1;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            if (std::equal(expected.at(x, y), expected.at(x, y) + 3, actual.at(x, y))) continue;
            if (count++ == 0) fx = x, fy = y;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    if (count == 0) return {};
    msg << count << " of " << expected.width * expected.height << " pixels differ, within x " << x0 << ".." << x1
        << ", y " << y0 << ".." << y1 << " (rows top first); the first at (" << fx << ", " << fy << "): golden "
        << hexColour(expected.at(fx, fy)) << ", now " << hexColour(actual.at(fx, fy));
    return msg.str();
}

// gtest prints a parameter of a failed test: its stream's path, not its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.stream; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

// The trace as the tool prints it, run from the stream's folder so that the
// "file" field holds the bare name wherever the tree is checked out. The
// crafted streams include an empty one, which is drawn only when asked.
TEST_P(Golden, ObjectTraceMatches) {
    const GoldenCase& c = GetParam();
    const naptest::CommandResult r = naptest::runCommand(
        "cd " + naptest::shellQuote(c.stream.parent_path().string()) + " && " + naptest::naplpsCommand() +
        " objects --renderer filter --json --input-format nap " + naptest::shellQuote(c.stream.filename().string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::optional<std::vector<std::string>> lines = traceLines(r.out);
    ASSERT_TRUE(lines.has_value()) << "no \"objects\" array in: " << r.out;
    if (updating()) {
        fs::create_directories(c.trace.parent_path());
        naptest::writeFile(c.trace, joinLines(*lines));
        EXPECT_EQ(naptest::readFile(c.trace), joinLines(*lines)) << "could not write " << c.trace;
        return;
    }
    ASSERT_TRUE(fs::exists(c.trace)) << c.trace << " is missing: run scripts/golden and review what it writes";
    const std::string golden = naptest::readFile(c.trace);
    std::string difference = firstTraceDifference(splitLines(golden), *lines);
    if (difference.empty() && golden != joinLines(*lines)) difference = "the lines match but their ends differ";
    EXPECT_TRUE(difference.empty()) << c.stream.filename() << ": " << difference
                                    << "\n(if the change is meant, run scripts/golden and review the diff)";
}

TEST_P(Golden, BitmapMatches) {
    const GoldenCase& c = GetParam();
    naptest::TempDir dir;
    const fs::path png = dir.path() / "bitmap.png";
    const naptest::CommandResult r = naptest::runCommand(
        naptest::naplpsCommand() + " convert --renderer filter " + naptest::shellQuote(c.stream.string()) + " -o " +
        naptest::shellQuote(png.string()) + " --width " + std::to_string(kWidth) + " --height " +
        std::to_string(kHeight) + " --fit keep --bpp " + std::to_string(kBitsPerPixel) +
        " --no-antialias --input-format nap");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    naptest::RgbImage now;
    std::string error;
    ASSERT_TRUE(naptest::readPng(png, now, &error)) << error;
    if (updating()) {
        // A bitmap whose pixels are the same stays as it is: a new PNG
        // encoder alone is no change of behaviour to review.
        naptest::RgbImage kept;
        std::string why;
        if (fs::exists(c.bitmap) && naptest::readPng(c.bitmap, kept, &why) && firstBitmapDifference(kept, now).empty())
            return;
        fs::create_directories(c.bitmap.parent_path());
        fs::copy_file(png, c.bitmap, fs::copy_options::overwrite_existing);
        return;
    }
    ASSERT_TRUE(fs::exists(c.bitmap)) << c.bitmap << " is missing: run scripts/golden and review what it writes";
    naptest::RgbImage golden;
    ASSERT_TRUE(naptest::readPng(c.bitmap, golden, &error)) << c.bitmap << ": " << error;
    const std::string difference = firstBitmapDifference(golden, now);
    EXPECT_TRUE(difference.empty()) << c.stream.filename() << ": " << difference
                                    << "\n(if the change is meant, run scripts/golden and review the diff)";
}

INSTANTIATE_TEST_SUITE_P(Pictures, Golden, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// Every golden file belongs to a picture that is still there: a trace whose
// stream was removed is removed with it by scripts/golden.
TEST(GoldenFiles, EachBelongsToAPicture) {
    std::set<fs::path> expected;
    for (const GoldenCase& c : goldenCases()) expected.insert(c.trace), expected.insert(c.bitmap);
    ASSERT_GE(expected.size(), 2u * 4) << "no example pictures found";
    std::vector<fs::path> orphans;
    for (const char* folder : {"examples", "streams"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kGoldenDir / folder, ec)) {
            const fs::path ext = e.path().extension();
            if ((ext == ".json" || ext == ".png") && !expected.count(e.path())) orphans.push_back(e.path());
        }
    }
    if (updating()) {
        for (const fs::path& p : orphans) fs::remove(p);
        return;
    }
    std::string list;
    for (const fs::path& p : orphans) list += "\n  " + p.string();
    EXPECT_TRUE(orphans.empty()) << "golden files without a picture:" << list;
}

}  // namespace
