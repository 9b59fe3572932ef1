// What `naplps info` and `naplps objects` print, as readable text or JSON.
#pragma once
#include <cstdint>
#include <string>

#include "host/filter/loader.h"

namespace naplps {

// Shortest text that reads back as the same double ("null" when not finite).
std::string jsonNumber(double v);
// The shortest text of the value to 15 significant digits, all a double holds
// for certain: -1.275 for the -1.2750000000000001 that arithmetic leaves
// (still "null" when not finite, never "-0"). For measures people read:
// bounds, an SVG's viewBox.
std::string shortNumber(double v);
// The value with `decimals` digits after the point, as printf's "%.*f"
// writes it ("null" when not finite): coordinates listed at one precision.
std::string fixedNumber(double v, int decimals);
// A JSON string of 16-bit units, each unit one character; quotes, backslashes,
// control and non-ASCII units as escapes.
std::string jsonString16(const uint16_t* units, size_t count);
std::string jsonString(const std::string& utf8);
// "file":NAME for a JSON object, and when the name is not UTF-8 (which a JSON
// string cannot hold as it is) "file_bytes" beside it: the name's bytes in
// hex, from which a script gets the very file back.
std::string jsonFileFields(const std::string& name);
// Bytes as lowercase hex, two digits each.
std::string hexBytes(const std::string& bytes);
// "#rrggbb" from red | green << 8 | blue << 16.
std::string colourText(uint32_t packed);

// How much of the stream meant nothing to a NAPLPS decoder, for info.
struct StreamShare {
    uint64_t bytes = 0;       // the stream's length
    uint64_t examined = 0;    // bytes decoded for the count
    uint64_t passedOver = 0;  // of those, bytes that changed nothing
};

// What info prints with --renderer filter: the file, the filter's query
// record, the bytes passed over.
std::string infoText(const std::string& file, int32_t status, const FileInfo& info, const StreamShare& share);
std::string infoJson(const std::string& file, int32_t status, const FileInfo& info, const StreamShare& share);
// Its parts: the record as lines ("status: ...") or as one JSON object
// ({"status":1,...}), and the passed-over line or its JSON fields (no braces).
std::string filterRecordText(int32_t status, const FileInfo& info);
std::string filterRecordJson(int32_t status, const FileInfo& info);
std::string passedOverText(const StreamShare& share);
std::string passedOverJson(const StreamShare& share);

// Every object of the document in the order added.
std::string objectsText(const std::string& file, int32_t status, const void* document);
std::string objectsJson(const std::string& file, int32_t status, const void* document);

}  // namespace naplps
