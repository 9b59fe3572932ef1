// One fuzz input through the terminal renderer (napterm): decode, the
// 640 x 480 frame, a scaled render, the timeline, an SVG and both listings. The first two bytes
// choose the render's size and moment and the listing's form; the rest is the
// stream. Returns a description of a broken promise of the API (a frame of
// the wrong size, an address beyond the map, an image of the wrong size, a
// timeline frame without its screen), or
// an empty string. Crashes and undefined behaviour are left to the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

std::string fuzzTerminalInput(const uint8_t* data, size_t size);
