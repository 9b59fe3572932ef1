// objects --json with the terminal renderer: the host writes the display
// list from napterm's description with its own JSON writer, and that must
// say what napterm's JSON of it says, byte for byte, with the file's fields
// in front.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/cli/report.h"
#include "host/cli/terminal_report.h"
#include "napterm/describe.h"
#include "napterm/napterm.h"

namespace {

namespace fs = std::filesystem;

std::string expected(const std::string& file, const napterm::Picture& pic) {
    const std::string library = napterm::toJson(napterm::describe(pic));
    return "{" + naplps::jsonFileFields(file) + ",\"renderer\":\"terminal\"," + library.substr(1);
}

std::vector<fs::path> streams() {
    std::vector<fs::path> out;
    const fs::path source = NAP_SOURCE_DIR;
    for (const fs::path& dir : {source / "examples", source / "tests" / "golden" / "streams"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".nap") out.push_back(e.path());
    }
    return out;
}

TEST(TerminalListing, TheHostWritesWhatNaptermWrites) {
    const auto files = streams();
    ASSERT_GT(files.size(), 5u);
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const napterm::Picture pic = napterm::decode(bytes);
        EXPECT_EQ(naplps::terminalObjects(f.string(), pic, true), expected(f.string(), pic)) << f;
        EXPECT_EQ(naplps::terminalObjects(f.string(), pic, false), napterm::toText(napterm::describe(pic))) << f;
    }
}

// Numbers where fixed decimals are easy to get wrong: negative zero, values
// that round to zero from either side, halfway cases, hundreds of digits;
// and every kind of field, in definitions and warnings too.
TEST(TerminalListing, EdgeNumbersAndEveryFieldAreWrittenAlike) {
    napterm::Picture pic;
    pic.points = {{-0.0, 1e-7}, {-1e-7, 0.0000005}, {0.1234565, -2.5e-7}, {1e300, -1e300}, {0.3, 1.0 / 3}};
    napterm::Op line;
    line.kind = napterm::OpKind::Line;
    line.count = 5;
    line.style.pel = {-0.0, 0.0078125};
    line.style.mode = napterm::ColourMode::MapWithBackground;
    line.style.fill = napterm::FillPattern::MaskC;
    pic.ops.push_back(line);
    napterm::Op chr;
    chr.kind = napterm::OpKind::Char;
    chr.code = 0x7F;
    chr.set = napterm::CharSet::Mosaic;
    chr.rotation = 3;
    chr.field = {-1.0 / 40, 5.0 / 128};
    pic.ops.push_back(chr);
    napterm::Op set;
    set.kind = napterm::OpKind::SetColor;
    set.index = 15;
    set.rgb = {63, 0, 21};
    pic.ops.push_back(set);
    napterm::Op clear;
    clear.kind = napterm::OpKind::Clear;
    napterm::Definition def;
    def.texture = true;
    def.name = 'B';
    def.size = {1, 0.5};
    def.ops = {clear, line};
    pic.definitions = {def, napterm::Definition{}};
    pic.warnings = {"display list beyond the limit", "a \"quoted\" \\ warning"};
    EXPECT_EQ(naplps::terminalObjects("a.nap", pic, true), expected("a.nap", pic));
}

}  // namespace
