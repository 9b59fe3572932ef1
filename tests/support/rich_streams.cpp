#include "rich_streams.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "harness.h"

namespace naptest {

namespace fs = std::filesystem;

Bytes readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, Bytes>> exampleStreams() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& e : fs::directory_iterator(fs::path(NAP_SOURCE_DIR) / "examples"))
        if (e.is_regular_file() && e.path().extension() == ".nap")
            out.emplace_back(e.path().filename().string(), readFileBytes(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

Bytes everyCommandStream() {
    StreamBuilder s;
    s.domain(3, 1, 2)       // full logical pel
        .raw({0x20, 0x40})  // RESET and a passed-over operand byte
        .raw({0x23, 0x41})  // TEXTURE: dotted
        .pointSetAbs(10, 10)
        .cmd(0x25, {{4, 4}, {-2, 1}})     // POINT SET REL
        .cmd(0x26, {{20, 20}})            // POINT ABS
        .cmd(0x27, {{1, -1}})             // POINT REL
        .cmd(0x28, {{30, 20}, {30, 40}})  // LINE ABS
        .cmd(0x29, {{5, 0}, {0, -5}})     // LINE REL
        .cmd(0x2A, {{0, 0}, {50, 50}})    // SET & LINE ABS
        .cmd(0x2B, {{10, 60}, {20, -5}})  // SET & LINE REL
        .raw({0x23, 0x42})                // TEXTURE: dashed
        .pointSetAbs(30, 40)
        .cmd(0x2C, {{-70, -10}, {10, -70}})  // ARC OUTLINED about (0, 0)
        .pointSetAbs(130, 140)
        .cmd(0x2D, {{-70, -10}, {10, -70}})             // ARC FILLED about (100, 100)
        .cmd(0x2E, {{60, 60}, {10, 0}})                 // SET & ARC, one displacement: circle
        .cmd(0x2F, {{-30, 40}, {70, -10}, {-10, -70}})  // SET & ARC FILLED
        .cmd(0xAE, {{70, 140}, {70, -10}, {-10, -70}})  // 8-bit SET & ARC
        .cmd(0x2C, {{10, 0}, {-10, 0}})                 // end at the start: full circle
        .setColor(3, 1, 2)
        .cmd(0x30, {{15, 10}})                     // RECT OUTLINED
        .cmd(0x31, {{-15, 10}})                    // RECT FILLED
        .cmd(0x32, {{5, 5}, {10, 20}})             // SET & RECT OUTLINED
        .cmd(0x33, {{25, 5}, {10, -20}})           // SET & RECT FILLED
        .cmd(0x34, {{10, 0}, {0, 10}})             // POLY OUTLINED
        .cmd(0x35, {{-10, 0}, {0, -10}, {5, 5}})   // POLY FILLED
        .cmd(0x36, {{40, 40}, {10, 0}, {0, 10}})   // SET & POLY OUTLINED
        .cmd(0x37, {{60, 40}, {10, 5}, {-5, 10}})  // SET & POLY FILLED
        .cmd(0xB1, {{7, 7}})                       // 8-bit RECT FILLED
        .text(1, 6, 10)
        .cmd(0x38, {{4, 50}, {30, -12}});  // FIELD
    // SELECT COLOR defining entries 1 and then 5 (the map grows), selecting
    // entry 1, an undefined entry 3 (default grey) and an index above the top.
    s.raw({0x3E, 0x41}).setColorWhite();
    s.raw({0x3E, 0x45}).setColor(1, 2, 3);
    s.raw({0x3E, 0x41, 0x3E, 0x43, 0x3E, 0x7F, 0xBE, 0x60});
    s.text(0, 8, 12).textRun("Hi there").pointSetAbs(0, 200).raw({0x0F, 'A', 0x0D, 0x0A, 'B', 0x0E});
    s.raw({0x89, 'x', 0x09, 'y', 0xAE});                    // run ended by an opcode byte
    s.domain(2, 2, 1, 1).cmd(0x28, {{100, 100}});           // smaller operands
    s.raw({0x21, 0x48, 0x78}).cmd(0x2A, {{1, 1}, {9, 9}});  // short logical pel
    s.raw({0x21, 0x48}).cmd(0x30, {{3, 3}});                // no logical pel
    s.domain(8, 4, 3).cmd(0x32, {{-1000000, 1000000}, {2000000, -2000000}});
    s.raw({0x3E}).raw(singleValue(70000, 4)).setColor(1, 1, 1);  // index beyond the map's limit
    s.raw({0x39, 0x40, 0x3A, 0x41, 0x3B, 0x42});                 // incremental commands, skipped
    return s.bytes();
}

std::vector<fs::path> smallestCorpusFiles(size_t n) {
    std::vector<fs::path> files = corpusFiles();
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
    if (files.size() > n) files.resize(n);
    return files;
}

}  // namespace naptest
