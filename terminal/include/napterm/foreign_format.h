// Files of other formats that people rename .nap by mistake, known by their
// first bytes (NAPLPS itself has no signature). One table for every reader
// that refuses them: the command line and the web viewer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace napterm {

// "a JPEG image", "a PDF document", ... or null when the bytes start like
// none of them.
inline const char* foreignFormat(const std::uint8_t* head, std::size_t n) {
    struct Signature {
        const char* bytes;
        std::size_t length;
        const char* what;
    };
    // clang-format off
    static const Signature kSignatures[] = {
        {"\xFF\xD8\xFF", 3, "a JPEG image"},       {"\x89PNG\r\n\x1A\n", 8, "a PNG image"},
        {"GIF87a", 6, "a GIF image"},              {"GIF89a", 6, "a GIF image"},
        {"%PDF-", 5, "a PDF document"},            {"%!PS", 4, "a PostScript file"},
        {"PK\x03\x04", 4, "a ZIP archive"},        {"\x1F\x8B", 2, "a gzip file"},
        {"\x7F" "ELF", 4, "a program"},            {"RIFF", 4, "a RIFF (WAV, AVI, WebP) file"},
        {"<?xml", 5, "an XML file"},
        {"\x00\x00\x01\x00", 4, "an icon"},        {"II*\x00", 4, "a TIFF image"},
        {"MM\x00*", 4, "a TIFF image"},
    };
    // clang-format on
    for (const Signature& s : kSignatures)
        if (n >= s.length && std::memcmp(head, s.bytes, s.length) == 0) return s.what;
    return nullptr;
}

}  // namespace napterm
