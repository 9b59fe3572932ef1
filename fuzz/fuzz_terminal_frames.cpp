// libFuzzer entry point for the terminal renderer's frames and timeline,
// checked against what its API promises (fuzz_terminal_one.cpp): any finding
// aborts so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz_terminal_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string finding = fuzzTerminalInput(data, size);
    if (!finding.empty()) {
        std::fprintf(stderr, "%s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
