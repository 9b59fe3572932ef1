// What convert and info do with the options people reach for: several
// pictures into a folder, --no-clobber, -f and --, the size both report,
// the depth and background chosen, --frames, and names and numbers in what
// they print. Each case: the exit status, all of standard error, and every
// file on disk afterwards.
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "harness.h"
#include "output_check.h"

namespace {

namespace fs = std::filesystem;
using naptest::RunOptions;
using naptest::RunResult;
using naptest::TempDir;

// Cases run in folders of their own, so example pictures are copied or named from here.
// fs::copy_file throws when its source is missing, so renaming an example stops the tests that set
// it up.
const fs::path kExamples = fs::path(NAP_SOURCE_DIR) / "examples";

// Every file below `root` by its path, with its bytes ("/" for a folder).
using Tree = std::map<std::string, std::string>;
// Keys are relative to root and use / on every platform, so the tables can spell them as literals:
// root/sub/a.nap becomes "sub/a.nap". Root itself gets no entry. A folder's "/" is a marker, so a
// file holding just that one byte would look the same.
Tree tree(const fs::path& root) {
    Tree files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[e.path().lexically_relative(root).generic_string()] =
            e.is_directory() ? std::string("/") : naptest::readFile(e.path());
    return files;
}

// The program runs with `dir` as its working directory, which lets a case give short relative
// names and compare messages that quote those names exactly.
RunResult runIn(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = {}) {
    RunOptions options;
    options.cwd = dir;
    options.input = input;
    return naptest::runNaplps(args, options);
}

// The PNG's width, height, bit depth and colour type, from its header.
struct PngHeader {
    // The defaults are what a caller sees when the bytes are not a PNG. Depth and colour type
    // start at -1, which no PNG header can hold, so a failed read cannot match an expected type.
    uint32_t width = 0, height = 0;
    int depth = -1, colourType = -1;
};
PngHeader pngHeader(const std::string& png) {
    PngHeader h;
    // A PNG opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // so its fields start at byte 16 and the colour type is byte 25: hence at least 26 bytes. The
    // size test must come first, as it keeps the reads below in range. The compare starts at 1 to
    // step over the signature's non-ASCII first byte.
    if (png.size() < 26 || png.compare(1, 3, "PNG") != 0) return h;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        // Big-endian: bytes 00 00 03 20 give (3 << 8) | 0x20 = 800. The cast matters where char is
        // signed: a byte of 0x80 or more would otherwise widen to a negative number and set all
        // the higher bits.
        for (size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(png[at + k]);
        return v;
    };
    h.width = be32(16);
    h.height = be32(20);
    h.depth = static_cast<unsigned char>(png[24]);
    h.colourType = static_cast<unsigned char>(png[25]);
    return h;
}

// A case run in a folder holding a.nap (the house), b.nap (the shapes),
// sub/a.nap (the shapes again) and bad.nap (a PDF).
struct Case {
    const char* name;
    // nullptr when the standard folder is enough. Whatever this makes belongs to the starting
    // state, so it need not be repeated in `added`.
    std::function<void(const fs::path&)> setUp;  // more files, before the run
    std::vector<std::string> args;
    int exitCode;
    // Compared whole, so an empty string asserts that the run said nothing on standard error.
    std::string err;
    // Folders count too: a run that makes out/ needs {"out", "/"} besides the files in it. A name
    // already on disk is given its new bytes here. There is no way to say that a file was deleted.
    Tree added;  // the files the run adds or changes (their bytes), beside those set up
    // Last and with a default, so a row can stop at `added`; the program then gets empty standard
    // input.
    std::string input = {};
};

// The starting folder of one case. runCases builds a new one each time, so nothing a case writes
// can reach the next.
class Folder {
public:
    Folder() {
        fs::copy_file(kExamples / "house.nap", dir_.path() / "a.nap");
        fs::copy_file(kExamples / "shapes.nap", dir_.path() / "b.nap");
        fs::create_directory(dir_.path() / "sub");
        // Shares its name with the a.nap above but holds another picture: both would become a.png
        // in one output folder, and the bytes tell which of the two was drawn.
        fs::copy_file(kExamples / "shapes.nap", dir_.path() / "sub" / "a.nap");
        // Named like a picture but starting as a PDF does, which gives the cases an input that
        // convert refuses.
        naptest::writeFile(dir_.path() / "bad.nap", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// Checks each case by comparing the whole folder before and after. The checks do not stop at the
// first failure, so one run shows everything wrong with a case, and the trace names the case.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // Calling an empty std::function throws, and many rows pass nullptr.
        if (c.setUp) c.setUp(folder.path());
        // Taken after setUp and before the run. Taken earlier, the set-up files would be reported
        // as written by the program; taken later, the program's own output would be expected of
        // itself.
        Tree expected = tree(folder.path());
        const RunResult r = runIn(folder.path(), c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        // Assignment replaces as well as adds: a keep.png set up as "old" is expected to hold the
        // new picture if the row lists it, and still "old" if it does not.
        for (const auto& [name, bytes] : c.added) expected[name] = bytes;
        const Tree now = tree(folder.path());
        EXPECT_EQ(now.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            const auto at = now.find(name);
            if (at == now.end()) {
                ADD_FAILURE() << name << " is missing";
                continue;
            }
            // The comparison is made inside EXPECT_TRUE so that the macro receives a bool and a
            // name, not the bytes of two whole pictures to print.
            EXPECT_TRUE(at->second == bytes) << name << " is not what was expected";
        }
        // The other direction: a stray file, or an output folder made before the command was
        // refused, fails the case here by name.
        for (const auto& [name, bytes] : now)
            if (!expected.count(name)) ADD_FAILURE() << name << " was written";
    }
}

// What a conversion of one example writes, for comparison.
std::string converted(const std::string& example, const std::string& ext, std::vector<std::string> extra = {}) {
    // The reference comes from the program under test, so cases built on it prove that two ways of
    // asking agree, not that the drawing is right. The format follows `ext` through the output's
    // name, unless `extra` overrides it.
    TempDir dir;
    const fs::path out = dir.path() / ("x." + ext);
    std::vector<std::string> args{"convert", (kExamples / example).string(), "-o", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = naptest::runNaplps(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return naptest::readFile(out);
}

TEST(CliConvert, SeveralPicturesIntoAFolder) {
    // Made with default size, depth and renderer, so a row that compares with these must leave
    // those options alone too.
    const std::string house = converted("house.nap", "png"), shapes = converted("shapes.nap", "png");
    const std::string houseSvg = converted("house.nap", "svg");
    // Gives a setUp that puts a file holding "old" at `name`, making its parent folder first; for
    // a bare name that folder already exists and nothing is made. The inner lambda copies `name`
    // because it runs long after the argument has gone.
    auto old = [](const std::string& name) {
        return [name](const fs::path& d) {
            fs::create_directories((d / name).parent_path());
            naptest::writeFile(d / name, "old");
        };
    };
    const std::string refusedPdf =
        "naplps: 'bad.nap' is a PDF document, not a NAPLPS picture (--input-format nap draws it anyway)\n";
    // A mistake on the command line exits with 2 and must leave the disk untouched, so those rows
    // list no files, not even "out". A picture that fails exits with 1 while its neighbours are
    // still written. In the --no-clobber rows the kept file is absent from the list, which asserts
    // that it still holds "old". The last row reads sub, whose one picture is the shapes, and
    // needs -- because its output folder's name starts with a dash.
    const std::vector<Case> cases = {
        {"a folder named with a final /, made",
         nullptr,
         {"convert", "a.nap", "b.nap", "-o", "out/"},
         0,
         "",
         {{"out", "/"}, {"out/a.png", house}, {"out/b.png", shapes}}},
        {"one picture into a folder",
         nullptr,
         {"convert", "a.nap", "-o", "made/deeper/"},
         0,
         "",
         {{"made", "/"}, {"made/deeper", "/"}, {"made/deeper/a.png", house}}},
        {"an existing folder without the /",
         [](const fs::path& d) { fs::create_directory(d / "imgs"); },
         {"convert", "a.nap", "b.nap", "-o", "imgs"},
         0,
         "",
         {{"imgs/a.png", house}, {"imgs/b.png", shapes}}},
        {"a format for the folder",
         nullptr,
         {"convert", "a.nap", "-o", "out/", "-f", "svg"},
         0,
         "",
         {{"out", "/"}, {"out/a.svg", houseSvg}}},
        {"several pictures, one file",
         nullptr,
         {"convert", "a.nap", "b.nap", "-o", "x.png"},
         2,
         "naplps: convert: several pictures are written into a folder: give -o DIR/ ('x.png' is not a folder)\n",
         {}},
        {"two pictures of one name",
         nullptr,
         {"convert", "a.nap", "sub/a.nap", "-o", "out/"},
         2,
         "naplps: convert: 'a.nap' and 'sub/a.nap' would both write 'out/a.png'\n",
         {}},
        {"standard input into a folder",
         nullptr,
         {"convert", "-", "-o", "out/"},
         2,
         "naplps: convert: standard input has no name to write in a folder: give -o FILE for it\n",
         {}},
        {"one of several fails, the rest are written",
         nullptr,
         {"convert", "a.nap", "bad.nap", "b.nap", "-o", "out/"},
         1,
         refusedPdf,
         {{"out", "/"}, {"out/a.png", house}, {"out/b.png", shapes}}},
        {"--no-clobber keeps what exists, says so",
         old("out/a.png"),
         {"convert", "a.nap", "b.nap", "-o", "out/", "--no-clobber"},
         0,
         "naplps: kept 'out/a.png': it exists (--no-clobber)\n",
         {{"out/b.png", shapes}}},
        {"-n on one file",
         old("keep.png"),
         {"convert", "a.nap", "-o", "keep.png", "-n"},
         0,
         "naplps: kept 'keep.png': it exists (--no-clobber)\n",
         {}},
        {"-n -q keeps it quietly", old("keep.png"), {"convert", "a.nap", "-o", "keep.png", "-n", "-q"}, 0, "", {}},
        {"-n writes what is missing",
         nullptr,
         {"convert", "a.nap", "-o", "new.png", "-n"},
         0,
         "",
         {{"new.png", house}}},
        {"-y replaces, as without it",
         old("keep.png"),
         {"convert", "a.nap", "-o", "keep.png", "-y"},
         0,
         "",
         {{"keep.png", house}}},
        {"-n and -y",
         nullptr,
         {"convert", "a.nap", "-o", "keep.png", "-n", "-y"},
         2,
         "naplps: --no-clobber and --yes cannot be given together\n",
         {}},
        {"-f whatever the name",
         nullptr,
         {"convert", "-f", "svg", "a.nap", "-o", "picture.img"},
         0,
         "",
         {{"picture.img", houseSvg}}},
        {"-- before a name like an option",
         [](const fs::path& d) { fs::copy_file(kExamples / "house.nap", d / "-v.nap"); },
         {"convert", "-o", "dash.png", "--", "-v.nap"},
         0,
         "",
         {{"dash.png", house}}},
        {"-- with nothing after it",
         nullptr,
         {"convert", "-o", "x.png", "--"},
         2,
         "naplps: convert: give the picture to convert (see 'naplps convert --help')\n",
         {}},
        {"-- in batch", nullptr, {"batch", "-q", "--", "sub", "-out"}, 0, "", {{"-out", "/"}, {"-out/a.png", shapes}}},
    };
    runCases(cases);
}

// info reports the image convert writes, for either renderer and every way
// of asking for a size.
TEST(CliConvert, InfoReportsTheSizeConvertWrites) {
    // The empty row asks for the default size. The others give one side, a factor, or both sides,
    // with and without --fit; each goes unchanged to info and to convert, for both renderers: 14
    // pairs of runs.
    const std::vector<std::vector<std::string>> sizes = {
        {},
        {"--width", "800"},
        {"--height", "100"},
        {"--scale", "0.5"},
        {"--width", "300", "--height", "300"},
        {"--width", "300", "--height", "100", "--fit", "keep"},
        {"--width", "300", "--height", "100", "--fit", "height"},
    };
    TempDir dir;
    const std::string picture = (kExamples / "house.nap").string();
    // The outer parentheses belong to the raw string, so the groups are 1 width, 2 height and 3
    // depth. The three fields must stand side by side in this order in the JSON.
    const std::regex sizeOf(R"("width":(\d+),"height":(\d+),"bits_per_pixel":(\d+))");
    for (const char* renderer : {"filter", "terminal"}) {
        for (const auto& size : sizes) {
            std::string shown = renderer;
            for (const std::string& s : size) shown += " " + s;
            SCOPED_TRACE(shown);
            std::vector<std::string> info{"info", picture, "--json", "--renderer", renderer};
            info.insert(info.end(), size.begin(), size.end());
            const RunResult i = naptest::runNaplps(info);
            // ASSERT, as there is nothing to compare convert's picture with if info failed.
            ASSERT_EQ(i.exitCode, 0) << i.err;
            EXPECT_EQ(i.err, "");
            std::smatch m;
            // The match points into i.out, so `i` has to stay alive and unchanged for as long as
            // `m` is read.
            ASSERT_TRUE(std::regex_search(i.out, m, sizeOf)) << i.out;
            // Every turn writes the same file. If a conversion failed and the test went on, the
            // picture of the turn before could be measured instead, so convert's status below is
            // an ASSERT as well.
            const fs::path out = dir.path() / "x.png";
            std::vector<std::string> convert{"convert", picture, "-o", out.string(), "--renderer", renderer};
            convert.insert(convert.end(), size.begin(), size.end());
            const RunResult c = naptest::runNaplps(convert);
            ASSERT_EQ(c.exitCode, 0) << c.err;
            EXPECT_EQ(c.err, "");
            const PngHeader h = pngHeader(naptest::readFile(out));
            // Joined into one string so that a failure shows both sizes whole, as in "800 x 600".
            EXPECT_EQ(std::to_string(h.width) + " x " + std::to_string(h.height), m[1].str() + " x " + m[2].str());
            // 8 bits: a palette (colour type 3); 24 bits: RGB (2).
            EXPECT_EQ(m[3].str(), std::string(renderer) == "terminal" ? "4" : "24");  // the map's 16 colours
            EXPECT_EQ(h.colourType, std::string(renderer) == "terminal" ? 3 : 2);
        }
    }
    // The case that was reported: the terminal's 4:3 at 800 wide.
    const RunResult r = naptest::runNaplps({"info", picture, "--renderer", "terminal", "--width", "800"});
    // 800 * 3 / 4 = 600. The three lines are matched as one piece, so their order and wording are
    // fixed as well as the numbers.
    EXPECT_NE(r.out.find("width: 800\nheight: 600\nbits per pixel: 4\n"), std::string::npos) << r.out;
}

// A transparent background gives a PNG its alpha channel by itself; CSS
// colour names are colours; --bpp where a format has no depth, and a
// --frame beyond the last, are mistakes on the command line.
TEST(CliConvert, DepthBackgroundAndFrameChoices) {
    // The references ask for 32 bits outright, while the first two cases leave --bpp out. Equal
    // bytes then show that transparency chose that depth by itself.
    const std::string transparentFilter =
        converted("house.nap", "png", {"--renderer", "filter", "--bpp", "32", "--background", "transparent"});
    const std::string transparentTerminal =
        converted("house.nap", "png", {"--renderer", "terminal", "--bpp", "32", "--background", "transparent"});
    // Without this the cases below could pass with no alpha channel at all, as they compare the
    // program's output with its own.
    EXPECT_EQ(pngHeader(transparentFilter).colourType, 6);  // RGBA
    // The --bpp refusals use depths such as 8 and 24 that are fine for a PNG, so it is the format
    // that is refused and not the number. Frames count from 0: of 5 frames the last is 4, which
    // makes 5 the first number out of range.
    const std::vector<Case> cases = {
        {"transparent picks 32 bits (filter)",
         nullptr,
         {"convert", "a.nap", "-o", "t.png", "--renderer", "filter", "--background", "transparent"},
         0,
         "",
         {{"t.png", transparentFilter}}},
        {"transparent picks 32 bits (terminal)",
         nullptr,
         {"convert", "a.nap", "-o", "t.png", "--renderer", "terminal", "--background", "transparent"},
         0,
         "",
         {{"t.png", transparentTerminal}}},
        {"transparent at a depth given",
         nullptr,
         {"convert", "a.nap", "-o", "t.png", "--renderer", "filter", "--background", "transparent", "--bpp", "24"},
         2,
         "naplps: a transparent background needs 32 bits (an alpha channel): leave --bpp out or give --bpp 32\n",
         {}},
        {"transparent BMP",
         nullptr,
         {"convert", "a.nap", "-o", "t.bmp", "--renderer", "filter", "--background", "transparent"},
         2,
         "naplps: a transparent background needs a PNG (an alpha channel); BMP has none\n",
         {}},
        {"--bpp on SVG",
         nullptr,
         {"convert", "a.nap", "-o", "x.svg", "--bpp", "8"},
         2,
         "naplps: --bpp sets the depth of PNG, BMP, WebP and JPEG images; SVG has none (leave --bpp out)\n",
         {}},
        {"--bpp on PDF",
         nullptr,
         {"convert", "a.nap", "-o", "x.pdf", "--bpp", "24"},
         2,
         "naplps: --bpp sets the depth of PNG, BMP, WebP and JPEG images; PDF has none (leave --bpp out)\n",
         {}},
        {"--bpp on GIF",
         nullptr,
         {"convert", "a.nap", "-o", "x.gif", "--renderer", "terminal", "--bpp", "8"},
         2,
         "naplps: --bpp sets the depth of PNG, BMP, WebP and JPEG images; GIF has none (leave --bpp out)\n",
         {}},
        {"--bpp on APNG",
         nullptr,
         {"convert", "a.nap", "-o", "x.apng", "--renderer", "terminal", "--bpp", "32"},
         2,
         "naplps: --bpp sets the depth of PNG, BMP, WebP and JPEG images; APNG has none (leave --bpp out)\n",
         {}},
        {"--bpp on a batch of SVG",
         nullptr,
         {"batch", "sub", "out", "-f", "svg", "--bpp", "24"},
         2,
         "naplps: --bpp sets the depth of PNG, BMP, WebP and JPEG images; SVG has none (leave --bpp out)\n",
         {}},
        {"--frame past the last",
         [](const fs::path& d) { fs::copy_file(kExamples / "crossing.nap", d / "c.nap"); },
         {"convert", "c.nap", "-o", "x.png", "--renderer", "terminal", "--frame", "5"},
         2,
         "naplps: 'c.nap': its timeline has 5 frames: --frame takes 0 to 4\n",
         {}},
        {"an unknown colour name",
         nullptr,
         {"convert", "a.nap", "-o", "x.png", "--background", "mauve"},
         2,
         "naplps: --background takes #rrggbb, #rgb, a CSS colour name (black, white, navy, ...) or transparent, "
         "not 'mauve'\n",
         {}},
    };
    // The refused rows list no files, so this also checks that nothing was left behind, such as
    // the batch's out folder.
    runCases(cases);

    // A colour name paints what its #rrggbb paints, in any case.
    const struct {
        const char* name;
        const char* hex;
    } colours[] = {{"navy", "#000080"}, {"RebeccaPurple", "#663399"}, {"grey", "#808080"}, {"olive", "#808000"}};
    for (const auto& c : colours) {
        SCOPED_TRACE(c.name);
        for (const char* renderer : {"filter", "terminal"}) {
            // Shared by both conversions of a pair, so that the spelling of the colour is the one
            // difference between them.
            const std::vector<std::string> common = {"--renderer", renderer, "--bpp", "24", "--width", "64"};
            std::vector<std::string> named = common, hex = common;
            named.insert(named.end(), {"--background", c.name});
            hex.insert(hex.end(), {"--background", c.hex});
            const std::string byName = converted("shapes.nap", "png", named);
            // Two empty results would be equal, so the comparison below means something only once
            // this holds.
            EXPECT_FALSE(byName.empty());
            EXPECT_TRUE(byName == converted("shapes.nap", "png", hex)) << renderer;
        }
    }
}

// --frames writes every frame of the timeline, each named by the pattern,
// with its start and length in -v.
TEST(CliConvert, FramesPatternWritesEveryFrame) {
    auto crossing = [](const fs::path& d) { fs::copy_file(kExamples / "crossing.nap", d / "c.nap"); };
    std::vector<std::string> frames;
    // Each frame is first written alone with --frame, so the cases below check that --frames gives
    // the same bytes as asking for the frames one at a time.
    for (int k = 0; k < 5; ++k)
        frames.push_back(converted("crossing.nap", "png", {"--renderer", "terminal", "--frame", std::to_string(k)}));
    const std::string svg2 = converted("crossing.nap", "svg", {"--renderer", "terminal", "--frame", "2"});
    Tree fivePngs;
    // %03d pads to three digits, so frame 4 is frame004.png. The fixed "00" here is right for
    // numbers of one digit; a timeline of more than ten frames would need real padding.
    for (int k = 0; k < 5; ++k) fivePngs["f/frame00" + std::to_string(k) + ".png"] = frames[k];
    fivePngs["f"] = "/";
    // The folder f has to be there before the run, because --frames does not make it: the row with
    // none/ is refused for that very reason.
    auto folder = [&](const fs::path& d) {
        crossing(d);
        fs::create_directory(d / "f");
    };
    std::string verbose;
    // Each start is the one before plus its length: 3.0 + 0.5 = 3.5. All five lengths add up to 4
    // seconds.
    const char* starts[] = {"0.0", "1.0", "2.0", "3.0", "3.5"};
    const char* lengths[] = {"1.0", "1.0", "1.0", "0.5", "0.5"};
    // One line per frame, in frame order. The byte count is taken from the reference picture, so
    // it follows any change in the encoder; 640 x 480 and 8 bits are fixed in the text.
    for (int k = 0; k < 5; ++k)
        verbose += "naplps: 'c.nap': frame " + std::to_string(k) + " of 5: from " + starts[k] + " s for " + lengths[k] +
                   " s; wrote 640 x 480 PNG at 8 bits (" + std::to_string(frames[k].size()) + " bytes) to 'f/frame00" +
                   std::to_string(k) + ".png'\n";
    // In the pattern p%d%%.svg, %d becomes the number and %% a single percent sign, so frame 0 is
    // p0%.svg. The pattern needs exactly one %d: none, two, or another letter such as %s is a
    // mistake, exit 2. The missing folder is reported with the first frame's name, none/0.png, and
    // no frame is written.
    const std::vector<Case> cases = {
        {"five PNGs",
         folder,
         {"convert", "c.nap", "--frames", "f/frame%03d.png", "--renderer", "terminal"},
         0,
         "",
         fivePngs},
        {"-v tells each frame",
         folder,
         {"convert", "c.nap", "--frames", "f/frame%03d.png", "--renderer", "terminal", "-v"},
         0,
         verbose,
         fivePngs},
        {"SVG frames, %% for a percent sign",
         crossing,
         {"convert", "c.nap", "--frames", "p%d%%.svg", "--renderer", "terminal"},
         0,
         "",
         {{"p0%.svg", converted("crossing.nap", "svg", {"--renderer", "terminal", "--frame", "0"})},
          {"p1%.svg", converted("crossing.nap", "svg", {"--renderer", "terminal", "--frame", "1"})},
          {"p2%.svg", svg2},
          {"p3%.svg", converted("crossing.nap", "svg", {"--renderer", "terminal", "--frame", "3"})},
          {"p4%.svg", converted("crossing.nap", "svg", {"--renderer", "terminal", "--frame", "4"})}}},
        {"a still picture has one frame",
         nullptr,
         {"convert", "a.nap", "--frames", "h%d.png", "--renderer", "terminal"},
         0,
         "",
         {{"h0.png", converted("house.nap", "png", {"--renderer", "terminal"})}}},
        {"no %d",
         crossing,
         {"convert", "c.nap", "--frames", "frame.png", "--renderer", "terminal"},
         2,
         "naplps: --frames takes a name with one %d for the frame's number (as frame%03d.png), not 'frame.png' "
         "(%% for a percent sign)\n",
         {}},
        {"two %d",
         crossing,
         {"convert", "c.nap", "--frames", "%d-%d.png", "--renderer", "terminal"},
         2,
         "naplps: --frames takes a name with one %d, not '%d-%d.png'\n",
         {}},
        {"%s is no number",
         crossing,
         {"convert", "c.nap", "--frames", "%s.png", "--renderer", "terminal"},
         2,
         "naplps: --frames takes a name with one %d for the frame's number (as frame%03d.png), not '%s.png' "
         "(%% for a percent sign)\n",
         {}},
        {"with -o",
         crossing,
         {"convert", "c.nap", "--frames", "%d.png", "-o", "x.png", "--renderer", "terminal"},
         2,
         "naplps: convert: give -o OUTPUT or --frames PATTERN, not both\n",
         {}},
        {"with --frame",
         crossing,
         {"convert", "c.nap", "--frames", "%d.png", "--frame", "1", "--renderer", "terminal"},
         2,
         "naplps: --frames writes every frame; --at and --frame choose one\n",
         {}},
        {"the filter has no timeline",
         crossing,
         {"convert", "c.nap", "--frames", "%d.png", "--renderer", "filter"},
         2,
         "naplps: --frames writes the terminal renderer's timeline: leave out --renderer filter\n",
         {}},
        {"into GIFs",
         crossing,
         {"convert", "c.nap", "--frames", "%d.gif", "--renderer", "terminal"},
         2,
         "naplps: --frames writes a still of each frame; GIF holds them all in one file (use -o)\n",
         {}},
        {"a folder that does not exist: nothing written",
         crossing,
         {"convert", "c.nap", "--frames", "none/%d.png", "--renderer", "terminal"},
         2,
         "naplps: cannot write 'none/0.png': the folder 'none' does not exist\n",
         {}},
        {"-n keeps a frame that exists",
         [&](const fs::path& d) {
             // Must come first: it makes f, where the old frame is then put.
             folder(d);
             naptest::writeFile(d / "f" / "frame001.png", "old");
         },
         {"convert", "c.nap", "--frames", "f/frame%03d.png", "--renderer", "terminal", "-n"},
         0,
         "naplps: kept 'f/frame001.png': it exists (--no-clobber)\n",
         [&] {
             // Entries of `added` replace what was set up, so the shared tree as it stands would
             // expect frame 1 redrawn. This copy puts "old" back for that file and leaves fivePngs
             // as it is for the other rows.
             Tree t = fivePngs;
             t["f/frame001.png"] = "old";
             return t;
         }()},
    };
    runCases(cases);
}

// A name that is not UTF-8 keeps its bytes in JSON, in hex beside the escaped name.
TEST(CliConvert, NamesThatAreNotUtf8KeepTheirBytes) {
    TempDir dir;
    // The byte E9 followed by a dot is not valid UTF-8. The file system must accept such names for
    // this test to run.
    const std::string name = "caf\xE9.nap";  // Latin-1
    fs::copy_file(kExamples / "shapes.nap", dir.path() / name);
    fs::create_directory(dir.path() / "in");
    // A PDF under such a name, so that batch has a failure to report and has to print the name in
    // its list.
    naptest::writeFile(dir.path() / "in" / ("x\xFF.nap"), "%PDF-1.4\n");
    struct Query {
        std::vector<std::string> args;
        std::string expected;  // in the one line printed
    };
    // file_bytes is the name as it was given, two hex digits a byte: 63 61 66 e9 2e 6e 61 70 for
    // the first. The last row's value starts with 69 6e 2f 2e 2e 2f, which is "in/../", so the
    // path is kept as typed. The displayed name varies: info and objects put U+FFFD for the bad
    // byte, while batch writes it out as a backslash and xff, with the backslash escaped for JSON.
    const Query queries[] = {
        {{"info", name, "--json"}, "{\"file\":\"caf\\ufffd.nap\",\"file_bytes\":\"636166e92e6e6170\",\"renderer\":"},
        {{"info", name, "--json", "--renderer", "filter"},
         "{\"file\":\"caf\\ufffd.nap\",\"file_bytes\":\"636166e92e6e6170\",\"status\":1,"},
        {{"objects", name, "--json", "--renderer", "filter"},
         "{\"file\":\"caf\\ufffd.nap\",\"file_bytes\":\"636166e92e6e6170\",\"status\":1,"},
        {{"objects", name, "--json", "--renderer", "terminal"},
         "{\"file\":\"caf\\ufffd.nap\",\"file_bytes\":\"636166e92e6e6170\",\"renderer\":\"terminal\","},
        {{"batch", "in", "out", "--json", "-q"},
         "\"failures\":[{\"file\":\"x\\\\xff.nap\",\"file_bytes\":\"78ff2e6e6170\",\"error\":"},
        {{"info", "in/../" + name, "--json"}, "\"file_bytes\":\"696e2f2e2e2f636166e92e6e6170\""},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.args[0]);
        const RunResult r = runIn(dir.path(), q.args);
        EXPECT_NE(r.out.find(q.expected), std::string::npos) << r.out;
        // All of the JSON is one line, ended by the single newline in the output.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    }
    // A UTF-8 name has no such field.
    fs::copy_file(kExamples / "shapes.nap", dir.path() / "caf\xC3\xA9.nap");
    const RunResult r = runIn(dir.path(), {"info", "caf\xC3\xA9.nap", "--json"});
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    // "renderer" following "file" directly is what shows that file_bytes is absent. The two bytes
    // C3 A9 are one character and print as one escape.
    EXPECT_EQ(r.out.rfind("{\"file\":\"caf\\u00e9.nap\",\"renderer\":", 0), 0u) << r.out;
}

// Bounds and an SVG's viewBox print in the fewest digits that hold them.
TEST(CliConvert, NumbersPrintShortest) {
    TempDir dir;
    const std::string house = (kExamples / "house.nap").string();
    RunResult r = naptest::runNaplps({"info", house});
    // The text form gives three coordinates, the JSON below two. Whole numbers have no decimal
    // point, and the newlines at both ends pin the entire line.
    EXPECT_NE(r.out.find("\nbounds: (-1.275, -1, 0) to (256.275, 201, 0)\n"), std::string::npos) << r.out;
    r = naptest::runNaplps({"info", house, "--json"});
    EXPECT_NE(r.out.find("\"bounds\":{\"min\":[-1.275,-1],\"max\":[256.275,201]}"), std::string::npos) << r.out;
    const fs::path svg = dir.path() / "h.svg";
    r = naptest::runNaplps({"convert", house, "-o", svg.string(), "--renderer", "filter"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = naptest::readFile(svg);
    // The viewBox is the same bounds as a corner and a size: 256.275 + 1.275 = 257.55 wide and 201
    // + 1 = 202 high. The width is a computed value, so rounding noise in its last digits would
    // show here. A failure prints just the start of the file, where the viewBox stands.
    EXPECT_NE(text.find("viewBox=\"-1.275 -1 257.55 202\""), std::string::npos) << text.substr(0, 300);
    // The background has to cover exactly the viewBox, so the same four numbers must appear,
    // printed the same way.
    EXPECT_NE(text.find("<rect x=\"-1.275\" y=\"-1\" width=\"257.55\" height=\"202\" fill=\"#000000\"/>"),
              std::string::npos);
}

}  // namespace
