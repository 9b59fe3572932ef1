// libFuzzer entry point for the terminal renderer: decode any bytes, paint the
// display list and draw it as SVG (with small budgets so each input stays
// quick) and list it; sanitizers report what goes wrong.
#include <cstddef>
#include <cstdint>
#include <span>

#include "napterm/describe.h"
#include "napterm/napterm.h"
#include "napterm/vector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    napterm::Limits limits;
    limits.maxOps = 1u << 14;
    limits.maxPoints = 1u << 16;
    const napterm::Picture pic = napterm::decode(std::span<const std::uint8_t>(data, size), limits);
    napterm::RenderOptions options;
    options.width = 97;
    options.height = 61;
    options.maxPixelWrites = std::uint64_t{1} << 22;
    const napterm::Image img = napterm::render(pic, options);
    if (img.rgb.size() != static_cast<std::size_t>(97 * 61 * 3)) __builtin_trap();
    napterm::VectorOptions vector;
    vector.maxVertices = std::uint64_t{1} << 16;
    vector.crispEdges = (size & 2) != 0;
    if (napterm::toSvg(pic, vector).empty()) __builtin_trap();
    const napterm::Description listing = napterm::describe(pic);
    (void)((size & 1) != 0 ? napterm::toJson(listing) : napterm::toText(listing));
    return 0;
}
