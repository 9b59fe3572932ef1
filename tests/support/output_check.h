// Helpers for tests of the converter's output files: running the command-line
// tool, reading PNGs back, checking XML, comparing pictures.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace naptest {

struct CommandResult {
    int exitCode = -1;  // -1 when the command did not exit normally
    std::string out;
    std::string err;
};

// Runs a shell command line, capturing standard output and standard error.
CommandResult runCommand(const std::string& commandLine);
// The argument quoted for /bin/sh.
std::string shellQuote(const std::string& s);
// The built command-line tool, quoted, told where the built filter is.
std::string naplpsCommand();
// Whether a program is found on PATH.
bool haveProgram(const std::string& name);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// Writes the stream given as hex byte pairs, spaces between them allowed
// ("3E 64 33"), to `folder`/`name`, and returns its path.
std::filesystem::path writeHexFile(const std::filesystem::path& folder, const std::string& name, const char* hex);

// An 8-bit RGB picture, rows top first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Reads any PNG as RGB (alpha composed over black); false on failure.
bool readPng(const std::filesystem::path& path, RgbImage& image, std::string* error = nullptr);

// Mean absolute difference per channel over two pictures of the same size, 0 to 255.
double meanAbsDifference(const RgbImage& a, const RgbImage& b);

// True when an XML parser accepts the file (python3's xml.dom.minidom).
// Returns false with the parser's message in `error`.
bool xmlWellFormed(const std::filesystem::path& path, std::string* error);

// One element of a small XML document: name, attributes, text inside it
// (entities decoded), and its children.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<XmlElement> children;
    const std::string& attr(const std::string& key) const;  // empty when absent
    double number(const std::string& key) const;            // NaN when absent or not a number
};

// A minimal parser for the converter's own SVG (elements, attributes, text,
// the XML declaration); throws std::runtime_error on anything it cannot read.
XmlElement parseXml(const std::string& text);

}  // namespace naptest
