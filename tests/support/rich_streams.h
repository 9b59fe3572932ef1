// Representative streams for the robustness suites: the project's example
// pictures, one stream that uses every command, and files read whole.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "stream_builder.h"

namespace naptest {

// The whole content of a file (empty when it cannot be read).
Bytes readFileBytes(const std::filesystem::path& path);

// examples/*.nap by file name, sorted.
std::vector<std::pair<std::string, Bytes>> exampleStreams();

// Every command at least once: DOMAIN with full, short and absent logical
// pels, TEXTURE, RESET, every point, line, rectangle, polygon and arc command
// in both fill forms and an 8-bit form, FIELD, SET COLOR, SELECT COLOR
// defining (growing the map twice) and selecting (map hit and default
// table), TEXT and text runs with a line break.
Bytes everyCommandStream();

// The smallest n corpus files (none without the corpus), smallest first.
std::vector<std::filesystem::path> smallestCorpusFiles(size_t n);

}  // namespace naptest
