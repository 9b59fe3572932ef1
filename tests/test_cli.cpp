// The naplps program as a user runs it: exit codes, the one-line errors, the
// JSON it prints, and the images it writes, read back with libpng.
#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli_runner.h"
#include "harness.h"
#include "host/cli/output.h"
#include "host/filter/loader.h"

namespace fs = std::filesystem;
using naptest::Bytes;
using naptest::StreamBuilder;
using naptest::TempDir;

namespace {

// ---- Running the program ------------------------------------------------------

using naptest::RunResult;

// Reads the file as raw bytes. A file that cannot be opened gives an empty string and no error, so
// a missing image shows up later, as a PNG that does not read back or a comparison that fails.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes when the function returns, so the bytes are
// on disk before the next run of the program reads them.
void spill(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs naplps with the arguments, the bytes on standard input, and the
// environment with `env` added (a value of "" removes the variable). These
// are tests of the filter's pictures: every command draws with it.
RunResult naplps(const std::vector<std::string>& args, const std::string& input = {},
                 const std::map<std::string, std::string>& env = {}) {
    naptest::RunOptions options;
    options.input = input;
    options.env = env;
    // Goes through the shared runner with the argument list passed through withFilter, so the
    // tests here start the program by one path and differ only in arguments, input and
    // environment.
    return naptest::runNaplps(naptest::withFilter(args), options);
}

// Counts newline characters, not pieces of text: "a\nb" counts as 1 and text without a final
// newline as 0. Expecting exactly 1 therefore also checks that the line is ended.
size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// ---- A tiny JSON reader -------------------------------------------------------

struct Json;
using JsonObject = std::vector<std::pair<std::string, Json>>;  // keys in order
using JsonArray = std::vector<Json>;
// One parsed value, which owns its text and children. The vectors in the two aliases may name Json
// before it is complete, and that is what lets the variant hold arrays and objects of its own
// type. The accessors use std::get, so asking for the wrong kind throws std::bad_variant_access
// instead of giving a default.
struct Json {
    std::variant<std::nullptr_t, bool, double, std::u16string, JsonArray, JsonObject> v;
    // Searches in stored order and returns the first match; a missing key throws. A repeated key
    // would be hidden here but shows in keys(), which is why the tests compare the whole key list
    // as well. The reference points into this value and lasts as long as it does.
    const Json& operator[](const std::string& key) const {
        for (const auto& [k, val] : std::get<JsonObject>(v))
            if (k == key) return val;
        throw std::runtime_error("no key " + key);
    }
    // Bounds-checked through at(), so an array that is too short throws.
    const Json& operator[](size_t i) const { return std::get<JsonArray>(v).at(i); }
    double num() const { return std::get<double>(v); }
    const std::u16string& str() const { return std::get<std::u16string>(v); }
    // Narrows each 16-bit unit to one char, so it suits text known to be ASCII; a unit above 0xFF
    // would lose its high byte. Text that may hold more is compared through str().
    std::string ascii() const { return std::string(str().begin(), str().end()); }
    const JsonArray& arr() const { return std::get<JsonArray>(v); }
    // Keeps the order of the document, duplicates included, so comparing with an expected list
    // checks names, order and count at once.
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto& p : std::get<JsonObject>(v)) k.push_back(p.first);
        return k;
    }
};

// A recursive descent parser over one string. The position i_ is shared by all the methods: each
// one consumes what it recognises and leaves i_ just after it. Failures leave by exception, so no
// partly built value is returned.
class JsonReader {
public:
    // Keeps a reference, not a copy, so the text must outlive the reader.
    explicit JsonReader(const std::string& s) : s_(s) {}
    Json document() {
        Json j = value();
        ws();
        // White space after the value, such as the newline that ends a line of output, is allowed;
        // a second value on the same text is not. That is how the tests know that a line holds one
        // document and nothing else.
        if (i_ != s_.size()) fail("trailing text");
        return j;
    }

private:
    // The offset is the current i_, which may already be one past the offending character. Being
    // noreturn, it can end a branch of string() or value() without a return statement after it.
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string(what) + " at " + std::to_string(i_));
    }
    void ws() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Skips white space even when the character then does not match, so a failed eat can move i_,
    // but only past blanks. This lets value() try a closing bracket first and go on to parse an
    // element if it is not there.
    bool eat(char c) {
        ws();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!eat(c)) fail("unexpected character");
    }
    // Returns UTF-16 code units, the same form in which the decoder's text is compared in the
    // objects test. It assumes i_ is at the opening quote or at blanks before it. Running out of
    // text ends the loop, and the expect after it then fails for want of a closing quote.
    std::u16string string() {
        expect('"');
        std::u16string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            // Stricter than JSON itself, which allows raw UTF-8: the program must print anything
            // outside 0x20 to 0x7F as an escape, and output that does not is rejected here. The
            // cast matters because a plain char may be signed, and bytes from 0x80 up would then
            // compare as negative.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
                fail("raw control or non-ASCII");
            if (c != '\\') {
                out.push_back(static_cast<char16_t>(c));
                continue;
            }
            // at() throws if the text ends right after a backslash, where plain indexing would go
            // on with no character to read.
            const char e = s_.at(i_++);
            switch (e) {
                case '"': out.push_back(u'"'); break;
                case '\\': out.push_back(u'\\'); break;
                case '/': out.push_back(u'/'); break;
                case 'n': out.push_back(u'\n'); break;
                case 'r': out.push_back(u'\r'); break;
                case 't': out.push_back(u'\t'); break;
                case 'u':
                    out.push_back(static_cast<char16_t>(std::stoul(s_.substr(i_, 4), nullptr, 16)));
                    i_ += 4;
                    break;
                default: fail("bad escape");
            }
        }
        expect('"');
        return out;
    }
    // Chooses by the first character after the blanks and calls itself for the elements of arrays
    // and objects. Anything that is not a bracket, a quote or one of the three words is left to
    // the number case, which also rejects what is not a value at all.
    Json value() {
        ws();
        if (i_ >= s_.size()) fail("end of text");
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            JsonObject o;
            // The empty object is settled first, because the loop below demands at least one key.
            // A trailing comma fails too: after "," the loop calls string(), which finds "}" where
            // a quote must be.
            if (!eat('}')) {
                do {
                    ws();
                    std::u16string k = string();
                    expect(':');
                    // The key is narrowed to char, which loses nothing for ASCII names. It was
                    // read into k beforehand, so the recursive value() call is free to move i_ on
                    // past the colon.
                    o.emplace_back(std::string(k.begin(), k.end()), value());
                } while (eat(','));
                expect('}');
            }
            return Json{o};
        }
        if (c == '[') {
            ++i_;
            JsonArray a;
            // The same shape as for objects: "[]" is taken here, and "[1,]" fails because value()
            // finds "]" after the comma, which strtod cannot read as a number.
            if (!eat(']')) {
                do a.push_back(value());
                while (eat(','));
                expect(']');
            }
            return Json{a};
        }
        if (c == '"') return Json{string()};
        // compare with a position and length looks at no more than the text that is left, so a
        // cut-off "nul" at the end is simply unequal and falls through to the number case.
        if (s_.compare(i_, 4, "null") == 0) {
            i_ += 4;
            return Json{nullptr};
        }
        if (s_.compare(i_, 4, "true") == 0) {
            i_ += 4;
            return Json{true};
        }
        if (s_.compare(i_, 5, "false") == 0) {
            i_ += 5;
            return Json{false};
        }
        // c_str() ends in a null character, so strtod stops at the end of the text at the latest.
        // It rounds to the nearest double, and so a number printed with enough digits reads back
        // to the identical value, which the exact comparisons of radius and angles depend on.
        const char* begin = s_.c_str() + i_;
        char* end = nullptr;
        const double d = std::strtod(begin, &end);
        // strtod leaves end at begin when it converted nothing; without this check i_ would stand
        // still and the bad text would pass as 0.
        if (end == begin) fail("not a value");
        i_ += static_cast<size_t>(end - begin);
        return Json{d};
    }
    const std::string& s_;
    size_t i_ = 0;
};

// The reader exists only for this call. The result holds its own copies, so the text may go away
// afterwards, which allows calls on a temporary such as the output of a run.
Json parseJson(const std::string& s) { return JsonReader(s).document(); }

// ---- Fixtures -------------------------------------------------------------------

// A red filled rectangle over the top half of a 200 x 100 picture whose
// bottom edge is a white line.
Bytes halfRed() {
    // The rectangle is given as a corner and a size: (0, 50) and 200 x 50 reach up to y = 100. The
    // line at y = 0 is what stretches the picture down to the full 200 x 100. Two objects result,
    // one line and one rectangle, and several tests count on that number, on the colours and on
    // the 2 to 1 shape.
    return StreamBuilder()
        .setColorWhite()
        .cmd(OP_SET_LINE_ABS, {{0, 0}, {200, 0}})
        .setColor(63, 0, 0)
        .cmd(OP_SET_RECT_FILLED, {{0, 50}, {200, 50}})
        .bytes();
}

// One of each figure, in the order the objects test expects them.
Bytes everyFigure() {
    // The arc points are steps from the point before. The circle goes from (0, 0) to (10, 0) and
    // back, so its centre lies halfway, at x = 5, with radius 5. The arc goes from (3, 4) to (-4,
    // 3) to (-3, -4): all three lie 5 from the origin and the last is opposite the first, hence a
    // sweep of 180. Adding or reordering a figure means changing the table in the objects test and
    // the count of 8 in the test of several pictures.
    return StreamBuilder()
        .setColor(63, 0, 0)
        .cmd(OP_SET_LINE_ABS, {{1, 2}, {30, 40}})     // line
        .cmd(OP_SET_RECT_FILLED, {{0, 0}, {40, 30}})  // filled rectangle
        .pointSetAbs(10, 10)
        .cmd(OP_LINE_ABS, {{20, 10}, {20, 30}})  // polyline from (10, 10)
        .setColor(0, 63, 0)
        .cmd(OP_SET_POLY_OUTLINED, {{50, 50}, {10, 0}, {0, 10}})  // hollow polygon
        .pointSetAbs(0, 0)
        .cmd(OP_ARC_OUTLINED, {{10, 0}, {-10, 0}})  // circle: the end is the start
        .pointSetAbs(3, 4)
        .cmd(OP_ARC_OUTLINED, {{-7, -1}, {1, -7}})  // arc about (0, 0)
        .pointSetAbs(3, 4)
        .cmd(OP_ARC_FILLED, {{-7, -1}, {1, -7}})  // filled arc
        .text(0, 6, 8)
        .pointSetAbs(60, 60)
        .textRun("A\"b\\")  // text with a quote and a backslash
        .bytes();
}

// Returns the full path, which the tests pass on as an argument and also expect to find in
// messages and in the "file" field.
fs::path writeFile(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    const fs::path p = dir.path() / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
}

// A directory iterator gives names in no fixed order, so they are sorted to make two listings
// comparable with ==.
std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Names of subfolders are in the list too, but not what is inside them.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- PNG read-back ----------------------------------------------------------------

struct Png {
    // Becomes true only after the last row and the end of the PNG have been read, so it must be
    // checked before the other members are used.
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = -1;
    std::vector<png_color> palette;
    std::vector<std::vector<unsigned char>> rows;  // as stored

    // Gives the colour at a pixel, with y counted from the top, for palette images of 1, 4 or 8
    // bits and for 8-bit RGB. An image with alpha has four bytes a pixel and does not fit the
    // second branch; the transparency test indexes its rows directly. Rows are bounds-checked, but
    // x must be below the width.
    void rgb(png_uint_32 x, png_uint_32 y, unsigned& r, unsigned& g, unsigned& b) const {
        const unsigned char* row = rows.at(y).data();
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            const int perByte = 8 / bitDepth;
            // The leftmost pixel sits in the highest bits of its byte. At 4 bits and x = 5 there
            // are 2 pixels to a byte, so byte 2 is used with shift 8 - 4 * (1 + 1) = 0, the low
            // half. At 1 bit and x = 40 it is byte 5 with shift 7, the top bit.
            const unsigned shift = static_cast<unsigned>(8 - bitDepth * (1 + static_cast<int>(x) % perByte));
            const unsigned index = (row[x / perByte] >> shift) & ((1u << bitDepth) - 1);
            // at() throws if the image uses an index that its own palette does not define.
            const png_color& c = palette.at(index);
            r = c.red, g = c.green, b = c.blue;
        } else {
            r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
        }
    }
};

// Decodes from memory, so the same function serves any PNG bytes. No conversions are asked of
// libpng, and so bit depth, colour type and packed rows come out as the program wrote them, which
// is what the depth test needs to see.
Png readPng(const std::string& bytes) {
    Png p;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Source {
        const std::string* data;
        size_t at;
    } src{&bytes, 0};
    // libpng reports an error by jumping back here, so this has to be set before the first call
    // that reads. Locals changed after setjmp cannot be relied on after the jump, so a fresh Png
    // with ok false is returned and not the partly filled p.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Png{};
    }
    png_set_read_fn(png, &src, [](png_structp s, png_bytep out, png_size_t n) {
        auto* in = static_cast<Source*>(png_get_io_ptr(s));
        // Asking for more bytes than are left means the PNG is cut short. png_error does not
        // return, so the copy below runs only when all n bytes exist. An empty string fails here
        // on the very first read.
        if (in->at + n > in->data->size()) png_error(s, "short");
        std::memcpy(out, in->data->data() + in->at, n);
        in->at += n;
    });
    png_read_info(png, info);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.bitDepth = png_get_bit_depth(png, info);
    p.colourType = png_get_color_type(png, info);
    png_colorp pal = nullptr;
    int count = 0;
    // RGB images normally carry no palette; p.palette then stays empty. The entries are copied
    // because the array belongs to libpng and goes when the read structures are destroyed.
    if (png_get_PLTE(png, info, &pal, &count)) p.palette.assign(pal, pal + count);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The row length comes from libpng, as several pixels can share a byte: 80 pixels at 1 bit
    // take 10 bytes. All rows get their full size before their addresses are collected, since
    // libpng writes straight into them.
    p.rows.assign(p.height, std::vector<unsigned char>(rowBytes));
    std::vector<png_bytep> ptrs;
    for (auto& r : p.rows) ptrs.push_back(r.data());
    png_read_image(png, ptrs.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    p.ok = true;
    return p;
}

// Starts at the highest of the four bytes and shifts down to the first, so the result does not
// depend on the byte order of the machine: bytes 36 00 00 00 in hex give 54. at() throws when the
// four bytes run past the end.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// ---- Tests ---------------------------------------------------------------------------

TEST(Cli, VersionAndHelp) {
    const RunResult v = naplps({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, "naplps 1.0.0\n");

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {{"--help"}, {"info", "objects", "convert", "batch", "--version", "Examples:", "NAPLPS_FILTER", "'-'"}},
        {{"info", "--help"}, {"--width", "--height", "--fit", "keep", "contain", "--bpp", "--json", "Examples:"}},
        {{"objects", "--help"}, {"--json", "Examples:"}},
        {{"convert", "--help"},
         {"--output", "--width", "--height", "--fit", "--bpp", "--no-antialias", "--format", "Examples:", "-o -"}},
        {{"batch", "--help"}, {"--jobs", "Examples:"}},
    };
    for (const Case& c : cases) {
        const RunResult r = naplps(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args[0];
        for (const std::string& m : c.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << c.args[0] << ": " << m;
    }
}

// Checks that info computes the picture's final size for each kind of fit and that the size fields
// agree with one another, both as JSON and as text.
TEST(Cli, InfoJsonHasExactlyTheFieldsAndTheSizeOfEachFit) {
    TempDir dir;
    const fs::path file = writeFile(dir, "half.nap", halfRed());
    struct Case {
        std::vector<std::string> extra;
        // The last value is the bytes per row, padded to a multiple of 4: 300 pixels at 24 bits
        // take 900 bytes, while 400 pixels at 1 bit take 50 and are padded to 52.
        double width, height, bpp, row;
    };
    // The widened bounds are 202 x 101, an aspect ratio of exactly 2.
    const Case cases[] = {
        {{"--width", "300", "--height", "200", "--fit", "keep", "--bpp", "8"}, 300, 200, 8, 300},
        {{"--width", "300", "--height", "200"}, 300, 150, 24, 900},
        {{"--width", "300", "--fit", "width"}, 300, 150, 24, 900},
        {{"--height", "200", "--fit", "height", "--bpp", "1"}, 400, 200, 1, 52},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"info", file.string(), "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = naplps(args);
        // Stops the test here on failure, because parsing the empty output of a failed run would
        // throw and hide the message on standard error.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lineCount(r.out), 1u);
        const Json j = parseJson(r.out);
        // Keys are compared in order, so adding, renaming or moving a field in the program's
        // output breaks this on purpose.
        EXPECT_EQ(j.keys(),
                  (std::vector<std::string>{"file", "status", "format", "width", "height", "bits_per_pixel",
                                            "bytes_per_row", "image_size", "x_resolution", "y_resolution", "bounds",
                                            "bytes", "bytes_examined", "bytes_passed_over", "passed_over_share"}));
        EXPECT_EQ(j["file"].ascii(), file.string());
        EXPECT_EQ(j["status"].num(), 1);
        EXPECT_EQ(j["format"].num(), 181);
        EXPECT_EQ(j["width"].num(), c.width);
        EXPECT_EQ(j["height"].num(), c.height);
        EXPECT_EQ(j["bits_per_pixel"].num(), c.bpp);
        EXPECT_EQ(j["bytes_per_row"].num(), c.row);
        // Ties three fields together: for the 1-bit case 52 * 200 gives 10400 bytes.
        EXPECT_EQ(j["image_size"].num(), c.row * c.height);
        EXPECT_EQ(j["x_resolution"].num(), 96);
        EXPECT_EQ(j["y_resolution"].num(), 96);
        EXPECT_EQ(j["bounds"].keys(), (std::vector<std::string>{"min", "max"}));
        // The drawing covers 0 to 200 by 0 to 100. The bounds are wider by 1 on each side in x and
        // 0.5 in y, the same fraction of each extent, so the aspect ratio stays 2.
        EXPECT_EQ(j["bounds"]["min"][0].num(), -1.0);
        EXPECT_EQ(j["bounds"]["min"][1].num(), -0.5);
        EXPECT_EQ(j["bounds"]["max"][0].num(), 201.0);
        EXPECT_EQ(j["bounds"]["max"][1].num(), 100.5);
    }
    // The text form names every field too.
    const RunResult text = naplps({"info", file.string(), "--width", "300", "--height", "200", "--fit", "keep"});
    ASSERT_EQ(text.exitCode, 0);
    // Each entry is searched for together with a newline, so "width: 300" cannot be satisfied by a
    // longer number such as 3000.
    for (const char* line : {"format: 181 (NAPLPS)", "width: 300", "height: 200", "bits per pixel: 24",
                             "bytes per row: 900", "image size: 180000", "resolution: 96 x 96",
                             "bounds: (-1, -0.5, 0) to (201, 100.5, 0)", "fixed fields: 1 1 1 64 -1"})
        EXPECT_NE(text.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text.out;
}

// Compares standard error whole for files that cannot be opened, so any extra line, or a change of
// wording, fails. Standard output must stay empty, so that a script reading it does not take part
// of a failed run for a result.
TEST(Cli, ErrorsAreOneLineAndANonZeroExit) {
    TempDir dir;
    const fs::path good = writeFile(dir, "picture.nap", halfRed());
    const fs::path missing = dir.path() / "missing.nap";
    fs::create_directory(dir.path() / "folder.nap");
    const std::string folder = (dir.path() / "folder.nap").string();
    struct Case {
        std::vector<std::string> args;
        std::string line;  // the whole of standard error
    };
    const Case cases[] = {
        {{"info", missing.string()}, "naplps: cannot open '" + missing.string() + "': No such file or directory\n"},
        {{"objects", folder, "--json"}, "naplps: cannot open '" + folder + "': it is a folder\n"},
        {{"convert", folder, "-o", (dir.path() / "x.png").string()},
         "naplps: cannot open '" + folder + "': it is a folder\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = naplps(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.line);
    }
    // A filter that cannot be loaded.
    const RunResult noFilter = naplps({"info", good.string()}, {}, {{"NAPLPS_FILTER", "/nonexistent/libnapfilter.so"}});
    EXPECT_EQ(noFilter.exitCode, 1);
    EXPECT_EQ(lineCount(noFilter.err), 1u);
    // rfind with position 0 matches only at the start, which makes it a test for a prefix. What
    // follows the colon is the reason for the failure and is left open.
    EXPECT_EQ(noFilter.err.rfind("naplps: cannot load the filter '/nonexistent/libnapfilter.so': ", 0), 0u)
        << noFilter.err;
}

// Decodes the same file twice, once through the program's JSON and once in this process, and
// compares them field by field. The second decoding supplies exact doubles; a few values worked
// out by hand at the end guard against both sides being wrong in the same way.
TEST(Cli, ObjectsJsonListsOneOfEachFigureExactly) {
    TempDir dir;
    const fs::path file = writeFile(dir, "figures.nap", everyFigure());
    const RunResult r = naplps({"objects", file.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineCount(r.out), 1u);
    const Json j = parseJson(r.out);
    EXPECT_EQ(j.keys(), (std::vector<std::string>{"file", "status", "layers", "objects"}));
    EXPECT_EQ(j["status"].num(), 1);
    ASSERT_EQ(j["layers"].arr().size(), 1u);
    EXPECT_EQ(j["layers"][0].ascii(), "Default Layer");

    // The same stream decoded in this process gives the exact values to compare with.
    naplps::Filter filter(NAP_FILTER_PATH);
    naplps::VectorDocument doc;
    ASSERT_EQ(naplps::loadVector(filter, naplps::Picture::file(file.string()), doc), STATUS_SUCCESS);
    const JsonArray& objects = j["objects"].arr();
    // The counts must agree before the loop, which uses one index for both the JSON list and the
    // decoded document.
    ASSERT_EQ(static_cast<int64_t>(objects.size()), vecObjectCount(doc.handle()));

    // The expected type and key list of each object, in the order in which everyFigure() draws
    // them. The key lists also state which kinds have a brush: the line, the polyline and the open
    // arc have none.
    struct Want {
        const char* type;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> pen{"style", "width", "color"}, brush{"style", "color"};
    const Want want[] = {
        {"line", {"type", "points", "pen"}},
        {"rectangle", {"type", "points", "pen", "brush"}},
        {"polyline", {"type", "points", "pen"}},
        {"polygon", {"type", "points", "pen", "brush"}},
        {"circle", {"type", "center", "radius", "pen", "brush"}},
        {"arc", {"type", "center", "radius", "start", "sweep", "pen"}},
        {"filled_arc", {"type", "center", "radius", "start", "sweep", "pen", "brush"}},
        {"text", {"type", "anchor", "text", "path", "height", "pen", "brush"}},
    };
    // Asserted, not merely expected, because want[i] in the loop would otherwise be read past its
    // end.
    ASSERT_EQ(objects.size(), std::size(want));
    // The stored colour has red in its lowest byte, so 0x0000FF prints as "#ff0000". Each part is
    // masked to 8 bits, so the text is seven characters and fills the buffer exactly with its
    // ending null.
    auto hex = [](uint32_t c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        return std::string(buf);
    };
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(want[i].type);
        const Json& o = objects[i];
        VecObjectView v{};
        ASSERT_EQ(vecGetObject(doc.handle(), static_cast<int64_t>(i), &v), STATUS_SUCCESS);
        EXPECT_EQ(o.keys(), want[i].keys);
        EXPECT_EQ(o["type"].ascii(), want[i].type);
        EXPECT_EQ(o["pen"].keys(), pen);
        EXPECT_EQ(o["pen"]["style"].num(), v.penStyle);
        EXPECT_EQ(o["pen"]["width"][0].num(), v.penWidthX);
        EXPECT_EQ(o["pen"]["width"][1].num(), v.penWidthY);
        EXPECT_EQ(o["pen"]["color"].ascii(), hex(v.penColor));
        if (v.hasBrush) {
            EXPECT_EQ(o["brush"].keys(), brush);
            EXPECT_EQ(o["brush"]["style"].num(), v.brushStyle);
            // For brush style 1, the one the hollow polygon has, the program prints black whatever
            // colour the view carries; for other styles the real colour is compared.
            EXPECT_EQ(o["brush"]["color"].ascii(), v.brushStyle == 1 ? "#000000" : hex(v.brushColor));
        }
        // Looking up "points" throws when the key is absent, so the check is made only for objects
        // whose view has points.
        if (v.pointCount > 0) {
            ASSERT_EQ(o["points"].arr().size(), static_cast<size_t>(v.pointCount));
            for (int32_t k = 0; k < v.pointCount; ++k) {
                // The view keeps points as a flat run of x, y pairs, the JSON as pairs: point 1 is
                // entries 2 and 3 of the flat array.
                EXPECT_EQ(o["points"][k][0].num(), v.points[2 * k]);
                EXPECT_EQ(o["points"][k][1].num(), v.points[2 * k + 1]);
            }
        }
        // Equality without a tolerance is intended here: it demands that the program print enough
        // digits to restore each value bit for bit.
        if (v.type == OBJECT_CIRCLE || v.type == OBJECT_ARC || v.type == OBJECT_FILLED_ARC) {
            // Printed numbers read back to the very same doubles.
            EXPECT_EQ(o["center"][0].num(), v.centerX);
            EXPECT_EQ(o["center"][1].num(), v.centerY);
            EXPECT_EQ(o["radius"].num(), v.radius);
        }
        if (v.type == OBJECT_ARC || v.type == OBJECT_FILLED_ARC) {
            EXPECT_EQ(o["start"].num(), v.startAngle);
            EXPECT_EQ(o["sweep"].num(), v.sweep);
        }
        if (v.type == OBJECT_TEXT) {
            EXPECT_EQ(o["anchor"][0].num(), v.anchorX);
            EXPECT_EQ(o["anchor"][1].num(), v.anchorY);
            // Compared as UTF-16 units with an explicit length, so the text need not end in a null
            // and is not narrowed on the way.
            EXPECT_EQ(o["text"].str(),
                      std::u16string(reinterpret_cast<const char16_t*>(v.text), static_cast<size_t>(v.textLength)));
            EXPECT_EQ(o["path"].num(), v.textPath);
            EXPECT_EQ(o["height"].num(), v.textHeight);
        }
    }
    // Values known from the stream itself.
    EXPECT_EQ(objects[0]["points"][1][0].num(), 30);
    EXPECT_EQ(objects[0]["pen"]["color"].ascii(), "#ff0000");
    EXPECT_EQ(objects[1]["brush"]["style"].num(), 0);
    EXPECT_EQ(objects[1]["brush"]["color"].ascii(), "#ff0000");
    EXPECT_EQ(objects[2]["points"].arr().size(), 3u);
    EXPECT_EQ(objects[3]["brush"]["style"].num(), 1);
    EXPECT_EQ(objects[3]["brush"]["color"].ascii(), "#000000");
    EXPECT_EQ(objects[3]["pen"]["color"].ascii(), "#00ff00");
    EXPECT_EQ(objects[4]["center"][0].num(), 5);
    EXPECT_EQ(objects[4]["radius"].num(), 5);
    EXPECT_EQ(objects[5]["radius"].num(), 5);
    EXPECT_EQ(objects[5]["sweep"].num(), 180);
    EXPECT_EQ(objects[7]["text"].ascii(), "A\"b\\");
    // Quote and backslash travel as escapes.
    EXPECT_NE(r.out.find(R"("text":"A\"b\\")"), std::string::npos);

    // The text form: one line per object, each starting with its type.
    const RunResult plain = naplps({"objects", file.string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::istringstream lines(plain.out);
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
        // Guards want[n] on the next line in case the program prints more lines than there are
        // figures; the count after the loop catches too few.
        ASSERT_LT(n, std::size(want));
        EXPECT_EQ(line.rfind(std::string(want[n].type) + " ", 0), 0u) << line;
        ++n;
    }
    EXPECT_EQ(n, std::size(want));
}

// Writes the same picture at each supported depth and checks how the PNG stores it. Depths 1, 4
// and 8 must become palette images of that bit depth, while 16, 24 and 32 all become 8-bit RGB,
// without alpha even at 32.
TEST(Cli, ConvertsToPngAtEachDepth) {
    TempDir dir;
    const fs::path file = writeFile(dir, "half.nap", halfRed());
    struct Case {
        int bpp;
        int colourType, bitDepth;
    };
    const Case cases[] = {
        {1, PNG_COLOR_TYPE_PALETTE, 1}, {4, PNG_COLOR_TYPE_PALETTE, 4}, {8, PNG_COLOR_TYPE_PALETTE, 8},
        {16, PNG_COLOR_TYPE_RGB, 8},    {24, PNG_COLOR_TYPE_RGB, 8},    {32, PNG_COLOR_TYPE_RGB, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        const fs::path out = dir.path() / ("half" + std::to_string(c.bpp) + ".png");
        // "keep" forces 80 x 40 exactly. The sample points lie well inside the two halves: row 8
        // of 40 falls near y = 80 of the picture, inside the rectangle, and row 30 near y = 24,
        // between the rectangle and the line.
        const RunResult r = naplps({"convert", file.string(), "-o", out.string(), "--width", "80", "--height", "40",
                                    "--fit", "keep", "--bpp", std::to_string(c.bpp), "--no-antialias"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const Png png = readPng(slurp(out));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 80u);
        EXPECT_EQ(png.height, 40u);
        EXPECT_EQ(png.colourType, c.colourType);
        EXPECT_EQ(png.bitDepth, c.bitDepth);
        if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
            // The palette must be full, not cut down to the colours in use: 2, 16 or 256 entries.
            EXPECT_EQ(png.palette.size(), size_t{1} << c.bpp);
        }
        unsigned red = 0, green = 0, blue = 0;
        png.rgb(40, 8, red, green, blue);  // top half: the red rectangle
        // With only two colours the palette need not contain pure red, so at 1 bit a clearly red
        // shade is enough; the other depths must give it exactly.
        if (c.bpp == 1) {
            EXPECT_GT(red, 200u);
            EXPECT_LT(green + blue, red / 2);
        } else {
            EXPECT_EQ(red, 255u);
            EXPECT_EQ(green, 0u);
            EXPECT_EQ(blue, 0u);
        }
        png.rgb(40, 30, red, green, blue);  // bottom half: black
        // The parts are unsigned, so their sum is 0 only if all three are 0.
        EXPECT_EQ(red + green + blue, 0u);
    }
}

// Takes the BMP apart at its fixed header offsets and checks the pixels by position; SVG and PDF
// are checked only by their opening bytes and, for SVG, the size and the red of the rectangle.
TEST(Cli, ConvertsToBmpBottomUpAndToSvgAndPdf) {
    TempDir dir;
    const fs::path file = writeFile(dir, "half.nap", halfRed());
    for (int bpp : {8, 24}) {
        SCOPED_TRACE(bpp);
        const fs::path out = dir.path() / "half.bmp";
        const RunResult r = naplps({"convert", file.string(), "-o", out.string(), "--width", "80", "--height", "40",
                                    "--fit", "keep", "--bpp", std::to_string(bpp), "--no-antialias"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string bmp = slurp(out);
        // Rows are padded to whole 32-bit words. At 8 bits (640 + 31) / 32 = 20 words or 80 bytes;
        // at 24 bits (1920 + 31) / 32 = 60 words or 240 bytes.
        const uint32_t stride = ((static_cast<uint32_t>(bpp) * 80 + 31) / 32) * 4;
        // At 8 bits a table of 256 colours, 4 bytes each, stands between the 54 bytes of headers
        // and the pixels; at 24 bits the pixels follow the headers directly.
        const uint32_t paletteBytes = bpp == 8 ? 1024 : 0;
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(le32(bmp, 2), bmp.size());
        // This field says where the pixels start: byte 1078 at 8 bits, byte 54 at 24.
        EXPECT_EQ(le32(bmp, 10), 54 + paletteBytes);
        EXPECT_EQ(le32(bmp, 14), 40u);
        EXPECT_EQ(le32(bmp, 18), 80u);
        EXPECT_EQ(le32(bmp, 22), 40u);  // positive: bottom-up
        // The bit count is a 16-bit field, so the upper half of the word read here belongs to the
        // next field and is masked off.
        EXPECT_EQ(le32(bmp, 28) & 0xFFFF, static_cast<uint32_t>(bpp));
        EXPECT_EQ(le32(bmp, 30), 0u);
        // An exact size also makes the lookups below stay within the data: 1078 + 80 * 40 = 4278
        // bytes at 8 bits and 54 + 240 * 40 = 9654 at 24.
        ASSERT_EQ(bmp.size(), 54 + paletteBytes + stride * 40);
        // Stored rows run from the bottom line (the white edge, then black) to the top (red).
        auto colourAt = [&](uint32_t storedRow, uint32_t x) {
            const size_t at = 54 + paletteBytes + static_cast<size_t>(stride) * storedRow;
            if (bpp == 8) {
                const unsigned index = static_cast<unsigned char>(bmp[at + x]);
                return le32(bmp, 54 + 4 * index) & 0xFFFFFF;  // B, G, R as a little-endian word
            }
            // Reads four bytes for a three-byte pixel and masks off the last, which belongs to the
            // next pixel. This works for x = 40, but in the last stored row the final pixel would
            // have no byte after it.
            return le32(bmp, at + 3 * x) & 0xFFFFFF;
        };
        // Row 5 from the bottom is near y = 13, above the white line and below the rectangle. Row
        // 39 is the top one, near y = 99 and still red. Were the rows stored top down, the first
        // check would find red.
        EXPECT_EQ(colourAt(5, 40), 0u);
        EXPECT_EQ(colourAt(39, 40), 0xFF0000u);  // red in the high byte of B, G, R
    }
    const fs::path svg = dir.path() / "half.svg", pdf = dir.path() / "half.pdf";
    ASSERT_EQ(naplps({"convert", file.string(), "-o", svg.string()}).exitCode, 0);
    ASSERT_EQ(naplps({"convert", file.string(), "-o", pdf.string()}).exitCode, 0);
    const std::string svgText = slurp(svg);
    EXPECT_EQ(svgText.rfind("<?xml", 0), 0u);
    // With no size given, the default applies: a 2 to 1 picture fitted in 400 x 400 is 400 x 200.
    EXPECT_NE(svgText.find("width=\"400\" height=\"200\""), std::string::npos);
    EXPECT_NE(svgText.find("#ff0000"), std::string::npos);
    EXPECT_EQ(slurp(pdf).rfind("%PDF-", 0), 0u);

    // Text is painted too, and the program still ends cleanly after it.
    const fs::path figures = writeFile(dir, "figures.nap", everyFigure());
    for (const char* name : {"figures.png", "figures.pdf", "figures.svg"}) {
        const RunResult r = naplps({"convert", figures.string(), "-o", (dir.path() / name).string()});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_GT(fs::file_size(dir.path() / name), 0u) << name;
    }
}

// The cases separate two kinds of failure: an input that cannot be opened exits with 1, an output
// whose format or folder is unusable exits with 2.
TEST(Cli, FailedConversionWritesNothing) {
    TempDir dir;
    const fs::path good = writeFile(dir, "good.nap", halfRed());
    fs::create_directory(dir.path() / "folder.nap");
    const fs::path out = dir.path() / "out.png";
    struct Case {
        std::vector<std::string> args;
        std::string errStart;
        int exitCode;
    };
    const Case cases[] = {
        // clang-format off
        {{"convert", (dir.path() / "missing.nap").string(), "-o", out.string()}, "naplps: cannot open '", 1},
        {{"convert", (dir.path() / "folder.nap").string(), "-o", out.string()}, "naplps: cannot open '", 1},
        {{"convert", good.string(), "-o", (dir.path() / "out.tiff").string()},
         "naplps: cannot tell the image format", 2},
        {{"convert", good.string(), "-o", (dir.path() / "no" / "such" / "folder.png").string()},
         "naplps: cannot write", 2},
        // clang-format on
    };
    // Taken after the inputs are made and before any conversion. Comparing the whole listing, not
    // only out.png, also catches a temporary file left behind under another name.
    const std::vector<std::string> before = folderEntries(dir.path());
    for (const Case& c : cases) {
        const RunResult r = naplps(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1];
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
        EXPECT_EQ(folderEntries(dir.path()), before) << "a failed conversion left a file";
    }
    // An existing output stays as it was when the conversion fails.
    spill(out, "old");
    EXPECT_EQ(naplps({"convert", (dir.path() / "missing.nap").string(), "-o", out.string()}).exitCode, 1);
    EXPECT_EQ(slurp(out), "old");
}

// "-" stands for standard input as a source and for standard output as a target. There is no file
// name whose ending could tell the format then, so the conversions name it with --format.
TEST(Cli, StandardInputAndOutput) {
    TempDir dir;
    const Bytes bytes = halfRed();
    const fs::path file = writeFile(dir, "half.nap", bytes);
    const std::string stream(bytes.begin(), bytes.end());
    const fs::path out = dir.path() / "half.png";
    ASSERT_EQ(naplps({"convert", file.string(), "-o", out.string()}).exitCode, 0);

    const RunResult piped = naplps({"convert", "-", "-o", "-", "--format", "png"}, stream);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // Equality of bytes means that nothing depending on the input's name or on the particular run
    // may enter the PNG.
    EXPECT_EQ(piped.out, slurp(out));  // the same bytes as from the file
    const RunResult bmp = naplps({"convert", "-", "-o", "-", "--format", "bmp"}, stream);
    ASSERT_EQ(bmp.exitCode, 0) << bmp.err;
    EXPECT_EQ(bmp.out.substr(0, 2), "BM");

    const RunResult info = naplps({"info", "-", "--json"}, stream);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const Json j = parseJson(info.out);
    EXPECT_EQ(j["file"].ascii(), "-");
    EXPECT_EQ(j["width"].num(), 400);
    EXPECT_EQ(j["height"].num(), 200);
    const RunResult objects = naplps({"objects", "-", "--json"}, stream);
    ASSERT_EQ(objects.exitCode, 0) << objects.err;
    // The list for halfRed(): its line and its rectangle.
    EXPECT_EQ(parseJson(objects.out)["objects"].arr().size(), 2u);
}

}  // namespace

namespace {

// ---- What a user asks for, they get ----------------------------------------------

// Width and height of a PNG from its header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png.at(at + i));
        return v;
    };
    return {be32(16), be32(20)};
}

// Gives the same size options to info and to convert, so that the size info announces is the size
// of the image convert really writes.
TEST(Cli, SizeOptionsGiveWhatIsAskedFor) {
    TempDir dir;
    const fs::path file = writeFile(dir, "half.nap", halfRed());  // aspect ratio exactly 2
    struct Case {
        // Worked for the 2 to 1 picture: a box of 800 x 100 leaves room for 200 x 100, since the
        // height is the tighter side. "--fit height" ignores the 300 of width and gives 600 x 300.
        // A scale multiplies the default 400 x 200.
        std::vector<std::string> size;
        uint32_t width, height;
    };
    const Case cases[] = {
        {{}, 400, 200},                                     // the default: inside 400 x 400
        {{"--width", "800"}, 800, 400},                     // the width alone keeps the aspect ratio
        {{"--height", "100"}, 200, 100},                    // the height alone too
        {{"--width", "800", "--height", "100"}, 200, 100},  // both: fit the box
        {{"--width", "800", "--height", "100", "--fit", "keep"}, 800, 100},
        {{"--width", "300", "--height", "300", "--fit", "height"}, 600, 300},
        {{"--scale", "2"}, 800, 400},
        {{"--scale", "0.5"}, 200, 100},
    };
    for (const Case& c : cases) {
        // Joins the options into one string so that a failure names its case; for the case without
        // options it is empty.
        std::string shown;
        for (const std::string& a : c.size) shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> info{"info", file.string(), "--json"};
        info.insert(info.end(), c.size.begin(), c.size.end());
        const RunResult i = naplps(info);
        ASSERT_EQ(i.exitCode, 0) << i.err;
        const Json j = parseJson(i.out);
        EXPECT_EQ(j["width"].num(), c.width);
        EXPECT_EQ(j["height"].num(), c.height);
        const fs::path out = dir.path() / "out.png";
        std::vector<std::string> convert{"convert", file.string(), "-o", out.string()};
        convert.insert(convert.end(), c.size.begin(), c.size.end());
        const RunResult r = naplps(convert);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(pngSize(slurp(out)), std::make_pair(c.width, c.height));
    }
    // The help says what the default size is.
    EXPECT_NE(naplps({"convert", "--help"}).out.find("fitted in 400 x 400 pixels"), std::string::npos);
}

// Any name opens: without .nap (with a note unless --input-format nap says
// so), and names that are not UTF-8.
TEST(Cli, PicturesOpenWhateverTheirNames) {
    TempDir dir;
    const Bytes bytes = halfRed();
    const fs::path reference = writeFile(dir, "half.nap", bytes);
    const fs::path refPng = dir.path() / "ref.png";
    ASSERT_EQ(naplps({"convert", reference.string(), "-o", refPng.string()}).exitCode, 0);
    // For a single picture the text list carries no file name, so the output for differently named
    // copies can be compared with this one directly.
    const std::string refObjects = naplps({"objects", reference.string()}).out;
    ASSERT_FALSE(refObjects.empty());
    struct Case {
        std::string name;
        // Whether the program is expected to remark on the name. The cases show that the ending
        // counts in either letter case, and that a name without any ending is remarked on too.
        bool noted;
    };
    const Case cases[] = {{"car.txt", true},
                          {"noextension", true},
                          {"caf\xe9.nap", false},
                          {"bad\xff\xfe.NAP", false},
                          {"\xef\xbf\xbd\xff.nap", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = writeFile(dir, c.name, bytes);
        // quotedName is the program's own function for showing a name, so the expected text
        // follows its quoting rules. The note is built for each case but compared only where one
        // is due.
        const std::string note = "naplps: " + naplps::quotedName(file.string()) +
                                 " does not end in .nap: reading it as a NAPLPS picture (--input-format nap says "
                                 "so without this note)\n";
        const fs::path png = dir.path() / "out.png";
        RunResult r = naplps({"convert", file.string(), "-o", png.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.noted ? note : "");
        EXPECT_EQ(slurp(png), slurp(refPng));
        // Naming the format takes the place of the note, so standard error must be empty even for
        // car.txt; further down -q has the same effect.
        r = naplps({"objects", file.string(), "--input-format", "nap"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, refObjects);
        r = naplps({"info", file.string(), "-q"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // A name with a newline cannot forge a line of the report.
    const fs::path tricky = writeFile(dir, "a\nstatus: forged.nap", bytes);
    const RunResult r = naplps({"info", tricky.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The newline must appear as the four characters \x0a inside the name's line. Were it printed
    // raw, the rest of the name would stand as a line of its own that looks like a field of the
    // report.
    EXPECT_EQ(r.out.find("\nstatus: forged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a\\x0astatus: forged.nap\n"), std::string::npos) << r.out;
}

// Covers the three kinds of background: a colour in several spellings, the default black, and
// transparent. The size is fixed at 80 x 40, so the same two sample points serve throughout: (40,
// 8) in the rectangle and (40, 30) in the empty half.
TEST(Cli, BackgroundColourAndTransparency) {
    TempDir dir;
    const fs::path file = writeFile(dir, "half.nap", halfRed());
    const std::vector<std::string> size{"--width", "80", "--height", "40", "--fit", "keep", "--no-antialias"};
    // Converts under the given name and reads the result back. A failed run is reported here, and
    // the caller then sees ok as false or a stale image from an earlier run of the same name.
    auto convert = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args{"convert", file.string(), "-o", (dir.path() / name).string()};
        args.insert(args.end(), size.begin(), size.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = naplps(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readPng(slurp(dir.path() / name));
    };
    unsigned r = 0, g = 0, b = 0;
    for (const char* white : {"white", "#fff", "#FFFFFF"}) {
        SCOPED_TRACE(white);
        const Png png = convert("white.png", {"--background", white});
        ASSERT_TRUE(png.ok);
        png.rgb(40, 30, r, g, b);  // the empty bottom half
        EXPECT_EQ(r + g + b, 3u * 255);
        png.rgb(40, 8, r, g, b);  // the red rectangle
        EXPECT_EQ(r, 255u);
        EXPECT_EQ(g + b, 0u);
    }
    // The host's own painting (any background but black) matches the filter's.
    const Png filter = convert("filter.png", {});
    // One step away from black, the nearest colour that takes the other way of painting, so the
    // two images should differ by no more than that step.
    const Png near = convert("near.png", {"--background", "#010101"});
    // Both images must have been read before the loop, which walks all 80 x 40 pixels and would
    // throw on missing rows.
    ASSERT_TRUE(filter.ok && near.ok);
    size_t differing = 0;
    for (png_uint_32 y = 0; y < 40; ++y)
        for (png_uint_32 x = 0; x < 80; ++x) {
            unsigned r2 = 0, g2 = 0, b2 = 0;
            filter.rgb(x, y, r, g, b);
            near.rgb(x, y, r2, g2, b2);
            // The values are unsigned, so the smaller is taken from the larger to keep the
            // difference from wrapping round. A difference of 1 per channel is allowed, which is
            // just what black against #010101 gives. A pixel counts once, however many channels
            // are off.
            differing += (std::max(r, r2) - std::min(r, r2) > 1) || (std::max(g, g2) - std::min(g, g2) > 1) ||
                         (std::max(b, b2) - std::min(b, b2) > 1);
        }
    EXPECT_EQ(differing, 0u);
    // Transparent: an alpha channel, clear where nothing is drawn.
    const Png clear = convert("clear.png", {"--bpp", "32", "--background", "transparent"});
    ASSERT_TRUE(clear.ok);
    EXPECT_EQ(clear.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    // Four bytes a pixel, with alpha as the fourth: x = 40 starts at byte 160 and its alpha is
    // byte 163. The first checks want 0 in the empty half and 255 in the rectangle, the last wants
    // full red at byte 160.
    EXPECT_EQ(clear.rows.at(30)[4 * 40 + 3], 0u);
    EXPECT_EQ(clear.rows.at(8)[4 * 40 + 3], 255u);
    EXPECT_EQ(clear.rows.at(8)[4 * 40], 255u);
}

// `file` converts to `out` with the warning `line`; with --strict it is that
// error and nothing is written.
void expectWarnedThenRefused(const fs::path& file, const fs::path& out, const std::string& line) {
    // Removing the output first makes its existence afterwards proof that this run wrote it; the
    // second removal does the same for the refusal. Note how the message changes: "warning: " goes
    // away under --strict and " (--strict)" is added at the end.
    fs::remove(out);
    RunResult r = naplps({"convert", file.string(), "-o", out.string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "naplps: warning: " + line + "\n");
    EXPECT_TRUE(fs::exists(out));
    fs::remove(out);
    r = naplps({"convert", file.string(), "-o", out.string(), "--strict"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "naplps: " + line + " (--strict)\n");
    EXPECT_FALSE(fs::exists(out));
}

// A stream that holds no NAPLPS picture (empty, or another format's file) is
// refused by every command, naming what it is, and nothing is written;
// --input-format nap draws it anyway with a warning, which --strict refuses.
TEST(Cli, OtherFormatsAndEmptyStreamsAreRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;  // after the quoted name
        std::string warning;  // with --input-format nap, after the quoted name
    };
    // The bytes with nulls inside are built with an explicit length, 11 and 16, because a plain
    // literal would end at the first null. If such a literal is edited, its length must be changed
    // with it.
    const Case cases[] = {
        // clang-format off
        {"empty.nap", "", "is empty: there is no NAPLPS picture in it", "is empty: the image is blank"},
        {"photo.nap", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(200, 'x'),
         "is a JPEG image, not a NAPLPS picture",
         "looks like a JPEG image, not a NAPLPS picture: what it draws is noise"},
        {"paper.nap", "%PDF-1.4\n" + std::string(300, ' '), "is a PDF document, not a NAPLPS picture",
         "looks like a PDF document, not a NAPLPS picture: what it draws is noise"},
        {"image.nap", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "is a PNG image, not a NAPLPS picture",
         "looks like a PNG image, not a NAPLPS picture: what it draws is noise"},
        // clang-format on
    };
    const fs::path out = dir.path() / "out.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / c.name;
        spill(file, c.bytes);
        // The refusal ends by naming the option that overrides it, while the warning given with
        // that option uses a different wording, so the two are kept as separate fields.
        const std::string refused =
            "naplps: '" + file.string() + "' " + c.refusal + " (--input-format nap draws it anyway)\n";
        // Four routes into the program that must all refuse alike: both renderers of convert, the
        // JSON of info and the text of objects.
        const std::vector<std::vector<std::string>> commands = {
            {"convert", file.string(), "-o", out.string()},
            {"convert", file.string(), "-o", out.string(), "--renderer", "terminal"},
            {"info", file.string(), "--json"},
            {"objects", file.string()},
        };
        for (const auto& args : commands) {
            // Only the terminal command has six arguments, so the length is enough to label it.
            SCOPED_TRACE(args[0] + (args.size() > 5 ? " terminal" : ""));
            const RunResult r = naplps(args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, refused);
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(out));
        }
        // The same bytes on standard input.
        const RunResult piped = naplps({"convert", "-", "-o", out.string()}, c.bytes);
        EXPECT_EQ(piped.exitCode, 1);
        EXPECT_EQ(piped.err, "naplps: standard input " + c.refusal + " (--input-format nap draws it anyway)\n");
        EXPECT_FALSE(fs::exists(out));
        // Asked for, it is drawn with the warning; --strict still refuses.
        RunResult r = naplps({"convert", file.string(), "-o", out.string(), "--input-format", "nap"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "naplps: warning: '" + file.string() + "' " + c.warning + "\n");
        EXPECT_TRUE(fs::exists(out));
        // Needed so that the check after the --strict run, and those of the next case, do not find
        // the image written just above.
        fs::remove(out);
        r = naplps({"convert", file.string(), "-o", out.string(), "--input-format", "nap", "--strict"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "naplps: '" + file.string() + "' " + c.warning + " (--strict)\n");
        EXPECT_FALSE(fs::exists(out));
    }
    // A sound picture gets no warning.
    const fs::path good = writeFile(dir, "good.nap", halfRed());
    // --strict turns warnings into failures, so exit code 0 with nothing on standard error shows
    // that this picture raises none.
    const RunResult r = naplps({"convert", good.string(), "-o", (dir.path() / "good.png").string(), "--strict"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

// A stream of which every byte is passed over warns however short it is; a
// few stray bytes in a real picture do not.
TEST(Cli, AStreamAllPassedOverWarnsAtAnyLength) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* percent;  // of the warning, or null for none
    };
    const Case cases[] = {
        {"abcd.nap", "ABCD", "100"},
        {"one.nap", "A", "100"},
        {"seven.nap", "ABCDEFG", "100"},
    };
    const fs::path out = dir.path() / "out.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / c.name;
        spill(file, c.bytes);
        const std::string line = "'" + file.string() + "' does not read as a NAPLPS picture: " + c.percent +
                                 "% of its bytes were passed over, so what it draws is likely noise";
        expectWarnedThenRefused(file, out, line);
    }
    // A picture with three stray bytes after it: passed over, but few and not all.
    Bytes stray = halfRed();
    // The three letters come after the last drawing command and are counted as passed over, yet
    // the run stays silent: the count alone does not bring the warning, the share of the whole
    // does.
    stray.insert(stray.end(), {'A', 'B', 'C'});
    const fs::path file = writeFile(dir, "stray.nap", stray);
    const RunResult info = naplps({"info", file.string(), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(parseJson(info.out)["bytes_passed_over"].num(), 3);
}

// Noise renamed .nap has no signature to give it away: the share of bytes
// the decoder passed over does, and info reports that share.
TEST(Cli, NoiseWarnsByTheShareOfBytesPassedOver) {
    TempDir dir;
    // The C++ standard fixes the sequence of mt19937 for a given seed, so the noise is the same
    // 3000 bytes on every platform and a failure can be repeated.
    std::mt19937 random(20261224);
    std::string noise(3000, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    noise[0] = 'N';  // no other format's signature
    const fs::path file = dir.path() / "noise.nap";
    spill(file, noise);
    const fs::path out = dir.path() / "out.png";

    RunResult info = naplps({"info", file.string(), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const Json j = parseJson(info.out);
    EXPECT_EQ(j["bytes"].num(), 3000);
    EXPECT_EQ(j["bytes_examined"].num(), 3000);
    const double share = j["passed_over_share"].num();
    // A wide band, since the exact share depends on how the decoder reads this noise; the count is
    // checked against it separately.
    EXPECT_GE(share, 0.2);
    EXPECT_LE(share, 0.6);
    // The tolerance leaves room for a share printed with about four decimals: 1000 bytes of 3000
    // could be printed as 0.3333.
    EXPECT_NEAR(share, j["bytes_passed_over"].num() / 3000, 1e-4);
    // The warning's whole percentage is worked out from the share in the JSON, so the two must
    // agree after rounding: 0.3333 becomes 33.
    const std::string percent = std::to_string(static_cast<int>(std::lround(share * 100)));
    const std::string line = "'" + file.string() + "' does not read as a NAPLPS picture: " + percent +
                             "% of its bytes were passed over, so what it draws is likely noise";
    // info warns but still prints its report and exits with 0; only the refusal under --strict,
    // checked by the call below, makes the warning an error.
    EXPECT_EQ(info.err, "naplps: warning: " + line + "\n");
    expectWarnedThenRefused(file, out, line);

    // A sound picture passes nothing over.
    const fs::path good = writeFile(dir, "good.nap", everyFigure());
    info = naplps({"info", good.string(), "--json", "--strict"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(parseJson(info.out)["bytes_passed_over"].num(), 0);
}

// Real pages stay far below the warning's share; the one corpus file that is
// an error message saved as .nap ("File ... not found.") is above it.
TEST(Cli, CorpusPagesPassLittleOver) {
    const std::vector<fs::path> files = naptest::corpusFiles();
    NAP_NEEDS_SHARED(files.empty(), "corpus/");
    // All the pages go into one run, which prints a line of JSON for each. -q keeps standard error
    // free of remarks about single pages.
    std::vector<std::string> args{"info", "--json", "-q"};
    for (const fs::path& f : files) args.push_back(f.string());
    const RunResult r = naplps(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
        const Json j = parseJson(line);
        const fs::path name = fs::path(j["file"].ascii()).filename();
        SCOPED_TRACE(name.string());
        ++seen;
        // The two limits leave a gap between 0.15 and 0.2 into which no file of the corpus may
        // fall, so real pages and the error message stay clearly apart.
        if (name == "comsanta.nap") EXPECT_GE(j["passed_over_share"].num(), 0.2);
        else EXPECT_LT(j["passed_over_share"].num(), 0.15);
    }
    // Without this count, a page dropped from the output would go unnoticed, since the loop checks
    // only the lines that are there.
    EXPECT_EQ(seen, files.size());
}

// The missing file stands between two good ones, so the run must get past a failure and still
// report what follows, in the order given.
TEST(Cli, SeveralPicturesForInfoAndObjects) {
    TempDir dir;
    const fs::path a = writeFile(dir, "a.nap", halfRed());
    const fs::path b = writeFile(dir, "b.nap", everyFigure());
    const fs::path missing = dir.path() / "missing.nap";
    RunResult r = naplps({"info", a.string(), missing.string(), b.string(), "--json"});
    EXPECT_EQ(r.exitCode, 1);  // one failed; the others are reported all the same
    EXPECT_EQ(r.err, "naplps: cannot open '" + missing.string() + "': No such file or directory\n");
    const std::vector<std::string> lines = naptest::linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parseJson(lines[0])["file"].ascii(), a.string());
    EXPECT_EQ(parseJson(lines[1])["file"].ascii(), b.string());
    // The second picture must measure the same as when it is the only one, so nothing may carry
    // over from the picture before it.
    EXPECT_EQ(parseJson(lines[1])["width"].num(), parseJson(naplps({"info", b.string(), "--json"}).out)["width"].num());

    r = naplps({"objects", a.string(), b.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> objects = naptest::linesOf(r.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(parseJson(objects[0])["objects"].arr().size(), 2u);
    EXPECT_EQ(parseJson(objects[1])["objects"].arr().size(), 8u);
    // In text, each list under the picture's name.
    r = naplps({"objects", a.string(), b.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // In the text form the lists are parted by a blank line, and each starts with the name and a
    // colon. With a single picture no such heading is printed, as the objects test shows.
    EXPECT_EQ(r.out.rfind(a.string() + ":\nline ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n\n" + b.string() + ":\nline "), std::string::npos) << r.out;
}

// The file ends in .txt on purpose: without -q or --input-format nap each run would put the note
// about the name on standard error and spoil the exact comparisons.
TEST(Cli, QuietAndVerbose) {
    TempDir dir;
    const fs::path file = writeFile(dir, "half.txt", halfRed());
    const fs::path out = dir.path() / "half.png";
    RunResult r = naplps({"convert", file.string(), "-o", out.string(), "-q"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // -v is accepted before the command here and after it in the loop below.
    r = naplps({"-v", "convert", file.string(), "-o", out.string(), "--input-format", "nap"});
    EXPECT_EQ(r.exitCode, 0);
    // Read after the conversion, since the message reports the size of the file just written.
    const std::string size = std::to_string(fs::file_size(out));
    EXPECT_EQ(r.err, "naplps: '" + file.string() + "': " + std::to_string(halfRed().size()) +
                         " bytes (0 passed over); 2 objects: 1 line, 1 rectangle; wrote 400 x 200 PNG at 24 bits (" +
                         size + " bytes) to '" + out.string() + "'\n");
    // info and objects say what was decoded too, on standard error, their output unchanged.
    const std::string decoded = "naplps: '" + file.string() + "': " + std::to_string(halfRed().size()) +
                                " bytes (0 passed over); 2 objects: 1 line, 1 rectangle\n";
    for (const char* command : {"info", "objects"}) {
        SCOPED_TRACE(command);
        const RunResult plain = naplps({command, file.string(), "-q"});
        r = naplps({command, file.string(), "-v", "--input-format", "nap"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, decoded);
        // The summary goes to standard error alone, so a script reading standard output gets the
        // same text with -v as without.
        EXPECT_EQ(r.out, plain.out);
    }
}

}  // namespace
