/*
 * Runs programs through the shell and reads what they produce, for tests that check output files.
 * A command's output goes through two temporary files into a CommandResult, and the checks for an
 * installed program and for well-formed XML are built on that same path. PNG pictures become
 * packed RGB bytes that can be compared, and XML becomes a tree of elements. Failures show in the
 * returned value for commands and pictures, while the XML parser throws.
 */
#include "output_check.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace naptest {

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Takes digits in pairs with spaces allowed between them: "1B 40" writes two bytes, 0x1B and 0x40.
// Each pair must be complete, since the pointer moves on by two; text that is not hex makes stoi
// throw.
fs::path writeHexFile(const fs::path& folder, const std::string& name, const char* hex) {
    std::string bytes;
    for (const char* p = hex; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    const fs::path file = folder / name;
    writeFile(file, bytes);
    return file;
}

CommandResult runCommand(const std::string& commandLine) {
    // mkstemp writes the name it chose over the X's, so these must be writable arrays, not
    // pointers to literals.
    char outName[] = "/tmp/naptest-outXXXXXX";
    char errName[] = "/tmp/naptest-errXXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    CommandResult result;
    if (outFd < 0 || errFd < 0) {
        if (outFd >= 0) close(outFd), unlink(outName);
        if (errFd >= 0) close(errFd), unlink(errName);
        result.err = "cannot create temporary files";
        return result;
    }
    close(outFd);
    close(errFd);
    // The parentheses make the redirections cover the whole line, as in "a; b", where they would
    // otherwise reach only b. Input from /dev/null lets a program that reads stdin see its end
    // instead of waiting.
    const std::string full =
        "(" + commandLine + ") >" + shellQuote(outName) + " 2>" + shellQuote(errName) + " </dev/null";
    const int status = std::system(full.c_str());
    // A shell that did not start, or that a signal ended, leaves exitCode at its initial value.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readFile(outName);
    result.err = readFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

// The variable is set for this one command only; callers append a space and their own quoted
// arguments.
std::string naplpsCommand() { return "NAPLPS_FILTER=" + shellQuote(NAP_FILTER_PATH) + " " + shellQuote(NAP_CLI_PATH); }

bool haveProgram(const std::string& name) { return runCommand("command -v " + shellQuote(name)).exitCode == 0; }

bool readPng(const fs::path& path, RgbImage& image, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        if (error) *error = png.message;
        return false;
    }
    // Must be set before the size is computed, as PNG_IMAGE_SIZE depends on it: a 4 x 2 picture
    // needs 4 * 2 * 3 = 24 bytes. This format has no alpha, so transparent pixels are laid over
    // the black given below.
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    png_color black{0, 0, 0};
    if (!png_image_finish_read(&png, &black, image.rgb.data(), 0, nullptr)) {
        if (error) *error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

double meanAbsDifference(const RgbImage& a, const RgbImage& b) {
    // 255 is the largest mean possible, so pictures of different size, or empty ones, fail a check
    // for a small difference. Otherwise the mean is over channel bytes: 10 20 30 against 13 20 30
    // gives 3 / 3 = 1.
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 255.0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

// The path travels as an argument, outside the Python source, so its characters cannot alter the
// script. A parse error ends Python with a nonzero code and its traceback goes to `error`; a
// machine without python3 gives false too.
bool xmlWellFormed(const fs::path& path, std::string* error) {
    const CommandResult r = runCommand("python3 -c 'import xml.dom.minidom,sys; xml.dom.minidom.parse(sys.argv[1])' " +
                                       shellQuote(path.string()));
    if (error) *error = r.err;
    return r.exitCode == 0;
}

const std::string& XmlElement::attr(const std::string& key) const {
    // Static, so the returned reference stays valid when the key is absent. A missing attribute
    // and an empty one look the same to the caller.
    static const std::string empty;
    auto it = attributes.find(key);
    return it == attributes.end() ? empty : it->second;
}

double XmlElement::number(const std::string& key) const {
    const std::string& v = attr(key);
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // The whole value must be a number: "12" gives 12 but "12px" gives NaN, which compares equal
    // to nothing.
    return (end && *end == '\0') ? d : std::numeric_limits<double>::quiet_NaN();
}

namespace {

// A recursive descent parser with one cursor, i_, which each step leaves just past what it
// consumed. It knows elements, attributes, text and a leading declaration; a comment, CDATA
// section or DOCTYPE fails because a name must follow '<'. The text is held by reference and must
// outlive the reader.
class XmlReader {
public:
    explicit XmlReader(const std::string& s) : s_(s) {}

    XmlElement document() {
        skipSpace();
        if (s_.compare(i_, 5, "<?xml") == 0) {
            const size_t end = s_.find("?>", i_);
            if (end == std::string::npos) fail("unterminated declaration");
            i_ = end + 2;
        }
        skipSpace();
        XmlElement root = element();
        skipSpace();
        if (i_ != s_.size()) fail("content after the root element");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("XML: " + what + " at offset " + std::to_string(i_));
    }
    void skipSpace() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    std::string name() {
        const size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == ':' || s_[i_] == '-' ||
                                  s_[i_] == '_' || s_[i_] == '.'))
            ++i_;
        if (i_ == start) fail("name expected");
        return s_.substr(start, i_ - start);
    }
    // Knows the five named entities; a numeric one such as &#65; throws. In "a&lt;b" the '&' is at
    // 1 and the ';' at 4, so `ent` is "lt" and the loop goes on at 5.
    std::string decode(const std::string& raw) const {
        std::string out;
        for (size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                out += raw[k];
                continue;
            }
            const size_t semi = raw.find(';', k);
            if (semi == std::string::npos) throw std::runtime_error("XML: bad entity");
            const std::string ent = raw.substr(k + 1, semi - k - 1);
            if (ent == "amp") out += '&';
            else if (ent == "lt") out += '<';
            else if (ent == "gt") out += '>';
            else if (ent == "quot") out += '"';
            else if (ent == "apos") out += '\'';
            else throw std::runtime_error("XML: unknown entity " + ent);
            k = semi;
        }
        return out;
    }
    XmlElement element() {
        if (i_ >= s_.size() || s_[i_] != '<') fail("'<' expected");
        ++i_;
        XmlElement e;
        e.name = name();
        for (;;) {
            skipSpace();
            if (i_ >= s_.size()) fail("unterminated tag");
            // Tested before a plain '>' so that an empty element returns here, without looking for
            // an end tag.
            if (s_.compare(i_, 2, "/>") == 0) {
                i_ += 2;
                return e;
            }
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            const std::string key = name();
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != '=') fail("'=' expected");
            ++i_;
            skipSpace();
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) fail("quote expected");
            const char q = s_[i_++];
            const size_t end = s_.find(q, i_);
            if (end == std::string::npos) fail("unterminated attribute");
            // emplace does not replace an existing key, so its false result reveals an attribute
            // given twice.
            if (!e.attributes.emplace(key, decode(s_.substr(i_, end - i_))).second) fail("repeated attribute " + key);
            i_ = end + 1;
        }
        for (;;) {
            const size_t lt = s_.find('<', i_);
            if (lt == std::string::npos) fail("unterminated element " + e.name);
            // Gathers only the element's own text, joined across its children: <a>x<b>y</b>z</a>
            // gives "xz" for a and "y" for b. White space is kept.
            e.text += decode(s_.substr(i_, lt - i_));
            i_ = lt;
            if (s_.compare(i_, 2, "</") == 0) {
                i_ += 2;
                if (name() != e.name) fail("mismatched end of " + e.name);
                skipSpace();
                if (i_ >= s_.size() || s_[i_] != '>') fail("'>' expected");
                ++i_;
                return e;
            }
            // The cursor stands on the child's '<', as element() requires, and returns just past
            // its end. Each level of nesting uses one level of the call stack.
            e.children.push_back(element());
        }
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

// Malformed text throws std::runtime_error. The tree holds its own strings, so it stays valid
// after `text` is gone.
XmlElement parseXml(const std::string& text) { return XmlReader(text).document(); }

}  // namespace naptest
