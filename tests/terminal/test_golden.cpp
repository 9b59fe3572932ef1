// Goldens of the terminal renderer: every example picture and every crafted
// stream of tests/golden/streams/ decodes to its checked-in display list
// (describe()'s JSON, one entry a line) and paints its checked-in 640 x 480
// frame (an indexed PNG: the map addresses, the map as its palette). They
// guard the renderer in a checkout without the reference frames. A failure
// names the first entry, or the region of pixels, that changed;
// `scripts/golden` (NAP_GOLDEN_UPDATE=1) rewrites the files on purpose.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/writers/raster_writer.h"
#include "napterm/describe.h"
#include "napterm/napterm.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = NAP_SOURCE_DIR;
const fs::path kGoldenDir = kSourceDir / "tests" / "golden" / "terminal";
constexpr int kWidth = napterm::Frame::kWidth, kHeight = napterm::Frame::kHeight;
constexpr std::size_t kMapSize = std::tuple_size_v<decltype(napterm::Frame::map)>;

bool updating() {
    const char* v = std::getenv("NAP_GOLDEN_UPDATE");
    return v != nullptr && std::string(v) == "1";
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

struct GoldenCase {
    std::string name;  // a test name: letters, digits and '_'
    fs::path stream;
    fs::path list;   // <folder>/<stem>.json
    fs::path frame;  // <folder>/<stem>.png
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.stream; }

// The example pictures and the crafted streams, each group in its folder of
// tests/golden/terminal/.
std::vector<GoldenCase> goldenCases() {
    std::vector<GoldenCase> cases;
    const auto add = [&](const fs::path& inputs, const std::string& group) {
        std::error_code ec;
        std::vector<fs::path> streams;
        for (const auto& e : fs::directory_iterator(inputs, ec))
            if (e.is_regular_file() && e.path().extension() == ".nap") streams.push_back(e.path());
        std::sort(streams.begin(), streams.end());
        for (const fs::path& s : streams) {
            const std::string stem = s.stem().string();
            std::string name = group + "_" + stem;
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            const fs::path folder = kGoldenDir / group;
            cases.push_back({name, s, folder / (stem + ".json"), folder / (stem + ".png")});
        }
    };
    add(kSourceDir / "examples", "examples");
    add(kSourceDir / "tests" / "golden" / "streams", "streams");
    return cases;
}

// ---- The display list, one entry a line -----------------------------------

struct ListLine {
    std::string text;
    std::string where;  // "ops[3]", "definitions[0].ops[1]", "end of warnings", "head"
};

// describe()'s one-line JSON broken before every element of an array of
// objects or strings, and before the bracket that closes one, each line named
// by where it starts. The lines, concatenated, are the JSON again.
std::vector<ListLine> listLines(const std::string& json) {
    struct Level {
        bool array = false, split = false, expectKey = false;
        std::string path, key;
        std::size_t index = 0;
    };
    std::vector<Level> stack;
    std::vector<ListLine> lines;
    std::size_t start = 0;
    std::string where = "head";
    const auto breakAt = [&](std::size_t at, std::string next) {
        lines.push_back({json.substr(start, at - start), where});
        start = at;
        where = std::move(next);
    };
    const auto element = [](const Level& l) { return l.path + "[" + std::to_string(l.index) + "]"; };
    bool inString = false, escaped = false;
    std::size_t keyStart = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') {
                inString = false;
                if (!stack.empty() && stack.back().expectKey) {
                    stack.back().key = json.substr(keyStart, i - keyStart);
                    stack.back().expectKey = false;
                }
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            keyStart = i + 1;
        } else if (c == '{' || c == '[') {
            Level child;
            child.array = c == '[';
            child.expectKey = c == '{';
            if (!stack.empty()) {
                const Level& parent = stack.back();
                child.path = parent.array ? element(parent)
                                          : (parent.path.empty() ? parent.key : parent.path + "." + parent.key);
            }
            const char next = i + 1 < json.size() ? json[i + 1] : '\0';
            child.split = child.array && (next == '{' || next == '"');
            stack.push_back(child);
            if (child.split) breakAt(i + 1, element(child));
        } else if (c == ',' && !stack.empty()) {
            Level& l = stack.back();
            if (l.array) ++l.index;
            else l.expectKey = true;
            if (l.split) breakAt(i + 1, element(l));
        } else if ((c == '}' || c == ']') && !stack.empty()) {
            if (stack.back().split) breakAt(i, "end of " + stack.back().path);
            stack.pop_back();
        }
    }
    if (start < json.size()) lines.push_back({json.substr(start), where});
    return lines;
}

std::string joinLines(const std::vector<ListLine>& lines) {
    std::string out;
    for (const ListLine& l : lines) out += l.text + "\n";
    return out;
}

std::string describeJson(const napterm::Picture& pic) {
    std::string json = napterm::toJson(napterm::describe(pic));
    while (!json.empty() && (json.back() == '\n' || json.back() == ' ')) json.pop_back();
    return json;
}

// Where two listings first differ, or "" when they are the same.
std::string firstListDifference(const std::vector<ListLine>& golden, const std::vector<ListLine>& now) {
    std::ostringstream msg;
    const std::size_t common = std::min(golden.size(), now.size());
    std::size_t i = 0;
    while (i < common && golden[i].text == now[i].text) ++i;
    if (i == common && golden.size() == now.size()) return {};
    const auto text = [](const std::vector<ListLine>& v, std::size_t k) {
        return k < v.size() ? v[k].text : std::string("(nothing)");
    };
    if (i < common && golden[i].where == now[i].where) msg << golden[i].where << " (line " << i + 1 << ") differs";
    else
        msg << "line " << i + 1 << " differs: the golden has " << (i < golden.size() ? golden[i].where : "no more")
            << ", this decode " << (i < now.size() ? now[i].where : "no more");
    msg << "\n  golden: " << text(golden, i) << "\n  now:    " << text(now, i) << "\n  (" << golden.size()
        << " lines in the golden, " << now.size() << " now)";
    return msg.str();
}

// ---- The frame as an indexed PNG ------------------------------------------

struct IndexedImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> index;  // rows top down
    std::vector<std::array<std::uint8_t, 3>> palette;
};

// Through the host's PNG writer, the map addresses as they are: 17 palette
// entries, no index renumbered. The reader below stays libpng's, apart from
// the writer on purpose, so that a fault of the writer cannot hide itself.
bool writeIndexedPng(const fs::path& path, const napterm::Frame& f) {
    naplps::RasterImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.bitsPerPixel = 8;
    image.stride = kWidth;
    image.pixels.assign(f.index.begin(), f.index.end());
    for (const auto& rgb : f.map) image.palette.insert(image.palette.end(), {rgb[2], rgb[1], rgb[0], 0});
    naplps::PngOptions options;
    options.paletteAsGiven = true;
    options.smallest = true;  // written rarely, kept in the tree
    std::vector<unsigned char> bytes;
    if (!naplps::encodePng(image, bytes, nullptr, options)) return false;
    return writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A palette PNG as it is stored, its indices untranslated; nullopt with the
// reason in `error` for anything else.
std::optional<IndexedImage> readIndexedPng(const fs::path& path, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        return std::nullopt;
    }
    if (!(image.format & PNG_FORMAT_FLAG_COLORMAP) || image.colormap_entries == 0 || image.colormap_entries > 256) {
        png_image_free(&image);
        error = "not an indexed PNG";
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB_COLORMAP;
    IndexedImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.index.resize(PNG_IMAGE_SIZE(image));
    std::vector<std::uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.index.data(), 0, colormap.data())) {
        error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    for (std::size_t k = 0; k + 2 < colormap.size() && k / 3 < image.colormap_entries; k += 3)
        out.palette.push_back({colormap[k], colormap[k + 1], colormap[k + 2]});
    png_image_free(&image);
    return out;
}

std::string hexColour(const std::array<std::uint8_t, 3>& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
    return buf;
}

// Where the painted frame differs from the golden one, or "" when it does
// not: the map entries that changed, and the region of pixels whose address
// changed with its first pixel (rows top first).
std::string firstFrameDifference(const IndexedImage& golden, const napterm::Frame& now) {
    std::ostringstream msg;
    if (golden.width != kWidth || golden.height != kHeight || golden.index.size() != now.index.size()) {
        msg << "the golden frame is " << golden.width << " x " << golden.height << ", this one " << kWidth << " x "
            << kHeight;
        return msg.str();
    }
    const auto colour = [](const std::vector<std::array<std::uint8_t, 3>>& palette, std::size_t k) {
        return k < palette.size() ? hexColour(palette[k]) : std::string("(none)");
    };
    if (golden.palette.size() != kMapSize) msg << "the golden palette has " << golden.palette.size() << " entries";
    for (std::size_t k = 0; k < kMapSize; ++k)
        if (k >= golden.palette.size() || golden.palette[k] != now.map[k])
            msg << (msg.tellp() ? "; " : "") << "map address " << k << ": golden " << colour(golden.palette, k)
                << ", now " << hexColour(now.map[k]);
    long count = 0;
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1, fx = -1, fy = -1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
            if (golden.index[p] == now.index[p]) continue;
            if (count++ == 0) fx = x, fy = y;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    if (count != 0) {
        const std::size_t p = static_cast<std::size_t>(fy) * kWidth + static_cast<std::size_t>(fx);
        const std::uint8_t g = golden.index[p], n = now.index[p];
        msg << (msg.tellp() ? "; " : "") << count << " of " << kWidth * kHeight << " pixels differ, within x " << x0
            << ".." << x1 << ", y " << y0 << ".." << y1 << "; the first at (" << fx << ", " << fy
            << "): golden address " << int{g} << " " << colour(golden.palette, g) << ", now " << int{n} << " "
            << (n < kMapSize ? hexColour(now.map[n]) : std::string("(none)"));
    }
    return msg.str();
}

// ---- The table ------------------------------------------------------------

class TerminalGolden : public ::testing::TestWithParam<GoldenCase> {
protected:
    napterm::Picture decodeStream() const {
        const std::string bytes = readFile(GetParam().stream);
        return napterm::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
};

TEST_P(TerminalGolden, DisplayListMatches) {
    const GoldenCase& c = GetParam();
    const std::string json = describeJson(decodeStream());
    const std::vector<ListLine> now = listLines(json);
    std::string joined;
    for (const ListLine& l : now) joined += l.text;
    ASSERT_EQ(joined, json) << "the listing's lines are not the JSON they were cut from";
    if (updating()) {
        fs::create_directories(c.list.parent_path());
        ASSERT_TRUE(writeFile(c.list, joinLines(now))) << "could not write " << c.list;
        return;
    }
    ASSERT_TRUE(fs::exists(c.list)) << c.list << " is missing: run scripts/golden and review what it writes";
    std::string golden = readFile(c.list);
    golden.erase(std::remove(golden.begin(), golden.end(), '\n'), golden.end());
    std::string difference = firstListDifference(listLines(golden), now);
    if (difference.empty() && readFile(c.list) != joinLines(now))
        difference = "the entries match but the golden file's line breaks differ";
    EXPECT_TRUE(difference.empty()) << c.stream.filename() << ": " << difference
                                    << "\n(if the change is meant, run scripts/golden and review the diff)";
}

TEST_P(TerminalGolden, FrameMatches) {
    const GoldenCase& c = GetParam();
    const napterm::Frame now = napterm::paint(decodeStream());
    ASSERT_EQ(now.index.size(), static_cast<std::size_t>(kWidth) * kHeight);
    std::string error;
    if (updating()) {
        // A frame whose addresses and map are unchanged stays as it is: new
        // bytes from a new PNG encoder are no change of behaviour to review.
        if (fs::exists(c.frame)) {
            const std::optional<IndexedImage> kept = readIndexedPng(c.frame, error);
            if (kept && firstFrameDifference(*kept, now).empty()) return;
        }
        fs::create_directories(c.frame.parent_path());
        ASSERT_TRUE(writeIndexedPng(c.frame, now)) << "could not write " << c.frame;
        // What was written reads back as it was painted.
        const std::optional<IndexedImage> back = readIndexedPng(c.frame, error);
        ASSERT_TRUE(back.has_value()) << c.frame << ": " << error;
        EXPECT_EQ(firstFrameDifference(*back, now), "");
        return;
    }
    ASSERT_TRUE(fs::exists(c.frame)) << c.frame << " is missing: run scripts/golden and review what it writes";
    const std::optional<IndexedImage> golden = readIndexedPng(c.frame, error);
    ASSERT_TRUE(golden.has_value()) << c.frame << ": " << error;
    const std::string difference = firstFrameDifference(*golden, now);
    EXPECT_TRUE(difference.empty()) << c.stream.filename() << ": " << difference
                                    << "\n(if the change is meant, run scripts/golden and review the diff)";
}

INSTANTIATE_TEST_SUITE_P(Pictures, TerminalGolden, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// Every golden file belongs to a picture that is still there; scripts/golden
// removes those whose picture is gone.
TEST(TerminalGoldenFiles, EachBelongsToAPicture) {
    std::set<fs::path> expected;
    for (const GoldenCase& c : goldenCases()) expected.insert(c.list), expected.insert(c.frame);
    ASSERT_GE(expected.size(), 2u * 4) << "no example pictures found";
    std::vector<fs::path> orphans;
    for (const char* folder : {"examples", "streams"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kGoldenDir / folder, ec))
            if (!expected.count(e.path())) orphans.push_back(e.path());
    }
    if (updating()) {
        for (const fs::path& p : orphans) fs::remove(p);
        return;
    }
    std::string list;
    for (const fs::path& p : orphans) list += "\n  " + p.string();
    EXPECT_TRUE(orphans.empty()) << "golden files without a picture:" << list;
}

// The listing's cut, on a document with every shape it meets: nested arrays
// of objects cut, arrays of numbers and empty arrays kept whole, brackets and
// commas inside strings ignored.
TEST(TerminalGoldenFiles, ListingCutsAtEntries) {
    const std::string json =
        R"({"ops":[{"kind":"line","points":[[0.1,0.2],[0.3,0.4]]},{"kind":"char"}],)"
        R"("definitions":[{"name":1,"ops":[]},{"name":2,"ops":[{"kind":"rect"}]}],"warnings":["a, [b]","c"]})";
    const std::vector<ListLine> lines = listLines(json);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {R"({"ops":[)", "head"},
        {R"({"kind":"line","points":[[0.1,0.2],[0.3,0.4]]},)", "ops[0]"},
        {R"({"kind":"char"})", "ops[1]"},
        {R"(],"definitions":[)", "end of ops"},
        {R"({"name":1,"ops":[]},)", "definitions[0]"},
        {R"({"name":2,"ops":[)", "definitions[1]"},
        {R"({"kind":"rect"})", "definitions[1].ops[0]"},
        {R"(]})", "end of definitions[1].ops"},
        {R"(],"warnings":[)", "end of definitions"},
        {R"("a, [b]",)", "warnings[0]"},
        {R"("c")", "warnings[1]"},
        {R"(]})", "end of warnings"},
    };
    ASSERT_EQ(lines.size(), expected.size()) << joinLines(lines);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].text, expected[k].first) << "line " << k;
        EXPECT_EQ(lines[k].where, expected[k].second) << "line " << k;
    }
}

}  // namespace
