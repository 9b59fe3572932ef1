// What `naplps info` and `naplps objects` print, as readable text or JSON.
#pragma once
#include <cstdint>
#include <string>

#include "loader.h"

namespace naplps {

// Shortest text that reads back as the same double ("null" when not finite).
std::string jsonNumber(double v);
// A JSON string of 16-bit units, each unit one character; quotes, backslashes,
// control and non-ASCII units as escapes.
std::string jsonString16(const uint16_t* units, size_t count);
std::string jsonString(const std::string& utf8);
// "#rrggbb" from red | green << 8 | blue << 16.
std::string colourText(uint32_t packed);

std::string infoText(const std::string& file, int32_t status, const FileInfo& info);
std::string infoJson(const std::string& file, int32_t status, const FileInfo& info);

// Every object of the document in the order added.
std::string objectsText(const std::string& file, int32_t status, const void* document);
std::string objectsJson(const std::string& file, int32_t status, const void* document);

}  // namespace naplps
