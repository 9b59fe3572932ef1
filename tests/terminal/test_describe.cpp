// The display list as data: typed fields that say what each entry draws,
// written out as text and JSON.
#include "napterm/describe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include "terminal_support.h"

namespace {

using napterm::CharCode;
using napterm::DescribedEntry;
using napterm::Field;
using napterm::OpKind;
using napterm::PointRun;

// The result points into the entry's own field list, so the description must outlive it. With a
// repeated key the first field wins, and an absent key gives null.
const Field* fieldOf(const DescribedEntry& e, std::string_view key) {
    for (const Field& f : e.fields)
        if (f.key == key) return &f;
    return nullptr;
}

// Searches in display order, so a kind that occurs more than once yields its earliest entry, and
// null means there is none.
const DescribedEntry* firstOf(const napterm::Description& d, OpKind kind) {
    for (const DescribedEntry& e : d.entries)
        if (e.kind == kind) return &e;
    return nullptr;
}

TEST(TerminalDescribe, EachFieldHoldsItsValueAsItsType) {
    // A point, SET COLOR of white, the character 'A'.
    const napterm::Picture pic = termtest::decodeHex("26 52 40 40 3C 7F 7F 7F 0F 41");
    const napterm::Description d = napterm::describe(pic);
    ASSERT_EQ(d.entries.size(), pic.ops.size());

    const DescribedEntry* set = firstOf(d, OpKind::SetColor);
    ASSERT_NE(set, nullptr);
    const Field* rgb = fieldOf(*set, "rgb6");
    ASSERT_NE(rgb, nullptr);
    // std::get throws when the variant holds another alternative, so these lines check the field's
    // type as well as its value.
    EXPECT_EQ(std::get<napterm::Rgb6>(rgb->value), (napterm::Rgb6{63, 63, 63}));

    const DescribedEntry* chr = firstOf(d, OpKind::Char);
    ASSERT_NE(chr, nullptr);
    EXPECT_EQ(std::get<std::string_view>(fieldOf(*chr, "set")->value), "primary");
    EXPECT_EQ(std::get<CharCode>(fieldOf(*chr, "code")->value).value, 0x41);

    const DescribedEntry* point = firstOf(d, OpKind::Point);
    ASSERT_NE(point, nullptr);
    const auto& run = std::get<PointRun>(fieldOf(*point, "points")->value);
    ASSERT_EQ(run.count, 1u);
    const napterm::Op op = termtest::opsOf(pic, OpKind::Point).front();
    // Each index is used only with its own array: run.first into the description's points,
    // op.first into the picture's. The two need not be equal.
    EXPECT_EQ(d.points[run.first].x, pic.points[op.first].x);
    EXPECT_EQ(d.points[run.first].y, pic.points[op.first].y);
    EXPECT_EQ(std::get<bool>(fieldOf(*point, "filled")->value), false);
    EXPECT_EQ(std::get<std::uint32_t>(fieldOf(*point, "color")->value), op.style.color);
}

// Entries naming points the picture does not hold (a picture made by hand)
// list the points it does hold, and none past its end.
TEST(TerminalDescribe, PointsPastThePictureAreNotListed) {
    struct Case {
        std::uint32_t first, count, listed;
    };
    // The picture holds three points, so a run from 2 asking for 5 lists only index 2, and a run
    // from 3 starts at the end and lists none. In the last case first + count wraps in 32 bits to
    // 3, which would pass a plain comparison with the size.
    for (const Case c : {Case{0, 3, 3}, Case{2, 5, 1}, Case{3, 1, 0}, Case{10, 2, 0}, Case{UINT32_MAX - 1, 5, 0}}) {
        napterm::Picture pic;
        pic.points = {{0.25, 0.5}, {0.5, 0.25}, {0.75, 0.125}};
        napterm::Op line;
        line.kind = OpKind::Line;
        line.first = c.first;
        line.count = c.count;
        pic.ops.push_back(line);
        const napterm::Description d = napterm::describe(pic);
        const auto& run = std::get<PointRun>(fieldOf(d.entries.at(0), "points")->value);
        EXPECT_EQ(run.count, c.listed) << c.first << " + " << c.count;
        const std::string text = napterm::toText(d);
        const std::string json = napterm::toJson(d);
        if (c.listed == 0) {
            // The newline right after the equals sign shows that nothing was listed; the JSON
            // counterpart is an empty array that closes its object.
            EXPECT_NE(text.find(" points=\n"), std::string::npos) << text;
            EXPECT_NE(json.find("\"points\":[]}"), std::string::npos) << json;
        }
    }
}

// A coordinate of hundreds of digits (a picture made by hand) is written
// whole, not cut at a buffer's end.
TEST(TerminalDescribe, ANumberIsNeverCutShort) {
    napterm::Picture pic;
    pic.points = {{1e300, -1e300}};
    napterm::Op point;
    point.kind = OpKind::Point;
    point.count = 1;
    pic.ops.push_back(point);
    // 1e300 prints as 301 digits, a point and 6 decimals, 308 characters. The pair with its minus
    // sign and comma takes 618, and the JSON brackets add 4, so 800 leaves room for the
    // terminator.
    char whole[800];
    std::snprintf(whole, sizeof whole, "%.6f,%.6f", 1e300, -1e300);
    const napterm::Description d = napterm::describe(pic);
    // The key before and the newline after pin both ends of the number, so a lost tail cannot
    // match.
    EXPECT_NE(napterm::toText(d).find(std::string(" points=") + whole + "\n"), std::string::npos);
    std::snprintf(whole, sizeof whole, "[[%.6f,%.6f]]", 1e300, -1e300);
    EXPECT_NE(napterm::toJson(d).find(whole), std::string::npos);
}

TEST(TerminalDescribe, EveryValueOfTheEnumerationsHasANameOfItsOwn) {
    // Relies on enumerators running from 0 to last without gaps. The value after last must be
    // nameless, so a named enumerator added there fails until the call below is updated.
    const auto check = [](auto last, const char* what) {
        using E = decltype(last);
        // A fresh set for each call, so names must differ within one enumeration but may recur in
        // another.
        std::set<std::string> seen;
        for (int v = 0; v <= static_cast<int>(last); ++v) {
            const std::string n = napterm::name(static_cast<E>(v));
            EXPECT_NE(n, "?") << what << " " << v;
            EXPECT_TRUE(seen.insert(n).second) << what << " " << v << ": " << n << " twice";
        }
        EXPECT_STREQ(napterm::name(static_cast<E>(static_cast<int>(last) + 1)), "?") << what;
    };
    check(OpKind::Raster, "OpKind");
    check(napterm::LineTexture::DotDash, "LineTexture");
    check(napterm::FillPattern::MaskD, "FillPattern");
    check(napterm::ColourMode::MapWithBackground, "ColourMode");
    check(napterm::CharSet::Blank, "CharSet");
    // The loop accepts any distinct names; these two fix the exact spelling, lower case with
    // hyphens.
    EXPECT_STREQ(napterm::name(OpKind::SetColor), "set-color");
    EXPECT_STREQ(napterm::name(napterm::FillPattern::MaskA), "mask-a");
}

}  // namespace
