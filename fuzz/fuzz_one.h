// One fuzz input through the filter's exports. The first six bytes choose the
// request (which export and mode, the size, the depth, the sizing mode, and
// an allocation to fail); the rest is the stream. The request is made cleanly
// and, when an allocation is named, again with it failing: that run must
// deliver exactly what the clean run did, or fail with nothing of the host's
// touched (see fuzz_one.cpp).
// Returns a description of a finding (a broken rule, or blocks left live), or
// an empty string. Crashes and undefined behaviour are left to the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

std::string fuzzOneInput(const uint8_t* data, size_t size);
