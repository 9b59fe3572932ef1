#include "bench_streams.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Common/NAPOpcodes.h"

namespace napbench {
namespace {

void multiValue(Bytes& out, int x, int y) {
    const unsigned ux = static_cast<unsigned>(x) & 0x1FF, uy = static_cast<unsigned>(y) & 0x1FF;
    for (int k = 0; k < 3; ++k) {
        const int shift = 3 * (2 - k);
        out.push_back(static_cast<unsigned char>(0x40 | (((ux >> shift) & 7) << 3) | ((uy >> shift) & 7)));
    }
}

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

Bytes figureDenseStream(size_t size) {
    Bytes out;
    out.reserve(size + 64);
    unsigned i = 0;
    while (out.size() < size) {
        const int x = static_cast<int>(i * 37 % 400) - 200, y = static_cast<int>(i * 53 % 400) - 200;
        out.push_back(OP_SET_COLOR);
        out.push_back(static_cast<unsigned char>(0x40 | (i & 0x3F)));
        out.push_back(0x7F);
        out.push_back(0x55);
        out.push_back(OP_POINT_SET_ABS);
        multiValue(out, x, y);
        out.push_back((i & 1) ? OP_RECT_FILLED : OP_RECT_OUTLINED);
        multiValue(out, 20, 15);
        out.push_back((i & 2) ? OP_POLY_FILLED : OP_POLY_OUTLINED);
        multiValue(out, 10, 0);
        multiValue(out, 0, 10);
        multiValue(out, -10, 0);
        out.push_back(OP_LINE_REL);
        multiValue(out, 5, 5);
        multiValue(out, 5, -5);
        ++i;
    }
    return out;
}

Bytes textHeavyStream(size_t size) {
    Bytes out;
    out.reserve(size + 128);
    // TEXT: path 0, size (8, 10). One byte at a time: g++ 12 at -O3 warns
    // falsely about inserting a braced list into a fresh vector.
    for (int b : {int{OP_TEXT}, 0x40, 0x40}) out.push_back(static_cast<unsigned char>(b));
    multiValue(out, 8, 10);
    unsigned i = 0;
    static const char kLine[] = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 naplps!";
    while (out.size() < size) {
        out.push_back(OP_POINT_SET_ABS);
        multiValue(out, -200, 200 - static_cast<int>(i % 40) * 10);
        out.push_back(OP_TEXT_START);
        out.insert(out.end(), kLine, kLine + sizeof kLine - 1);
        out.push_back(OP_TEXT_END);
        ++i;
    }
    return out;
}

Bytes arcHeavyStream(size_t size) {
    Bytes out;
    out.reserve(size + 64);
    unsigned i = 0;
    while (out.size() < size) {
        // Points on a circle about the origin, none level with the centre or
        // straight above or below it, so that every command yields an arc.
        const int k = 1 + static_cast<int>(i % 20);
        out.push_back((i & 1) ? OP_SET_ARC_FILLED : OP_SET_ARC_OUTLINED);  // from (-3k, 4k)
        multiValue(out, -3 * k, 4 * k);
        multiValue(out, 7 * k, -k);
        multiValue(out, -k, -7 * k);
        out.push_back((i & 2) ? OP_ARC_FILLED : OP_ARC_OUTLINED);  // from the current point (3k, -4k)
        multiValue(out, -7 * k, k);
        multiValue(out, k, 7 * k);
        ++i;
    }
    return out;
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
