/*
 * Supplies the byte streams that the benchmarks load, either generated or read from disk. The
 * generators work from a counter with no random source, so a given size yields the same bytes on
 * each run. Those built from commands append whole steps until the size is reached and may run
 * past it, while the stream of bare operand bytes has exactly that size. Reading from disk
 * tolerates absence: no corpus directory gives an empty list, and no test card gives a generated
 * picture of at least 64 KiB.
 */
#include "bench_streams.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Common/NAPOpcodes.h"
#include "tests/support/stream_builder.h"

namespace napbench {
namespace {

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

Bytes figureDenseStream(size_t size) {
    naptest::StreamBuilder sb;
    unsigned i = 0;
    while (sb.bytes().size() < size) {
        // Both coordinates stay within -200 to 199. As 37 and 53 share no factor with 400,
        // positions repeat only after 400 steps.
        const int x = static_cast<int>(i * 37 % 400) - 200, y = static_cast<int>(i * 53 % 400) - 200;
        sb.op(OP_SET_COLOR).raw({0x40 | static_cast<int>(i & 0x3F), 0x7F, 0x55});
        sb.cmd(OP_POINT_SET_ABS, {{x, y}});
        sb.cmd((i & 1) ? OP_RECT_FILLED : OP_RECT_OUTLINED, {{20, 15}});
        sb.cmd((i & 2) ? OP_POLY_FILLED : OP_POLY_OUTLINED, {{10, 0}, {0, 10}, {-10, 0}});
        sb.cmd(OP_LINE_REL, {{5, 5}, {5, -5}});
        ++i;
    }
    return sb.bytes();
}

Bytes textHeavyStream(size_t size) {
    naptest::StreamBuilder sb;
    sb.text(0, 8, 10);  // path 0, size (8, 10)
    unsigned i = 0;
    static const char kLine[] = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 naplps!";
    while (sb.bytes().size() < size) {
        sb.cmd(OP_POINT_SET_ABS, {{-200, 200 - static_cast<int>(i % 40) * 10}});
        sb.textRun(kLine);
        ++i;
    }
    return sb.bytes();
}

Bytes arcHeavyStream(size_t size) {
    naptest::StreamBuilder sb;
    unsigned i = 0;
    while (sb.bytes().size() < size) {
        // Points on a circle about the origin, none level with the centre or
        // straight above or below it, so that every command yields an arc.
        const int k = 1 + static_cast<int>(i % 20);
        // Points after the first are relative: (-3k, 4k), then (4k, 3k), then (3k, -4k), all at
        // distance 5k from the origin. The next command goes on to (-4k, -3k) and (-3k, 4k) on the
        // same circle.
        sb.cmd((i & 1) ? OP_SET_ARC_FILLED : OP_SET_ARC_OUTLINED, {{-3 * k, 4 * k}, {7 * k, -k}, {-k, -7 * k}});
        sb.cmd((i & 2) ? OP_ARC_FILLED : OP_ARC_OUTLINED, {{-7 * k, k}, {k, 7 * k}});  // from (3k, -4k)
        ++i;
    }
    return sb.bytes();
}

Bytes passedOverStream(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(0x40 + (i * 7 % 64));
    return out;
}

std::vector<std::pair<std::string, Bytes>> corpusStreams() {
    std::vector<std::pair<std::string, Bytes>> out;
    std::filesystem::path dir = NAP_CORPUS_DIR;
    if (const char* env = std::getenv("NAP_CORPUS")) dir = env;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".nap") out.emplace_back(e.path().filename().string(), readFile(e.path()));
    }
    // Directory order is unspecified; sorting by name keeps the sequence stable between runs.
    std::sort(out.begin(), out.end());
    return out;
}

Bytes richPicture() {
    std::filesystem::path card = std::filesystem::path(NAP_SOURCE_DIR) / "examples" / "testcard.nap";
    std::error_code ec;
    if (std::filesystem::exists(card, ec)) return readFile(card);
    return figureDenseStream(64 * 1024);
}

}  // namespace napbench
