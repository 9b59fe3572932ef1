// One fuzz input through the filter's exports. The first two bytes choose the
// request (sizes, reported depth, host bitmap depth, sizing mode, option, and
// how the vector decode is reached); the rest is the stream.
// Returns a description of a finding (blocks left live), or an empty string.
// Crashes and undefined behaviour are left to the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

std::string fuzzOneInput(const uint8_t* data, size_t size);
