// Synthetic NAPLPS streams of a given size for the benchmarks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace napbench {

using Bytes = std::vector<unsigned char>;

// RECT, POLY and LINE commands with colours, about `size` bytes.
Bytes figureDenseStream(size_t size);
// Text runs of 60 characters between position commands.
Bytes textHeavyStream(size_t size);
// ARC and SET & ARC commands through three points.
Bytes arcHeavyStream(size_t size);
// Operand bytes with no command: the walk passes over them.
Bytes passedOverStream(size_t size);
// The files of the shared corpus, when present.
std::vector<std::pair<std::string, Bytes>> corpusStreams();
// A rich picture: the project's test card when present, else a figure-dense stream.
Bytes richPicture();

}  // namespace napbench
