/*
 * Builds one HTML page from a list of conversion results and can write it to an open stdio stream.
 * Entries are first grouped by folder and counted, since the summary line precedes the sections,
 * and are then turned into list items in sorted order. Names, messages and URLs pass through the
 * escaping functions on their way into the markup, and the finished page is held in one string
 * before anything is written. No state is kept between calls, so the functions can be called in
 * any order.
 */
#include "gallery.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

namespace naplps {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) {
    // Plain char may be signed, in which case bytes from 0x80 up would compare as negative
    // numbers; the cast keeps the range tests below valid.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b < 0x80) return 1;
    // The lead byte fixes the length and, in four cases, narrows the second byte. C0 and C1 are
    // refused and E0 and F0 get a higher lower bound, because those forms would encode a character
    // in more bytes than it needs. ED stops at 9F to keep out the surrogates, and F4 at 8F to stay
    // within U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b == 0xE0) n = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEF) n = 3, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b == 0xF0) n = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) n = 4;
    else if (b == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    // A sequence cut off by the end of the text counts as malformed. This test must come before
    // the reads of the following bytes.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// Path segments, without empty ones and ".".
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound is inclusive: at start == size both find and substr are still valid and give an
    // empty part, which is dropped, and the next start ends the loop. "a//b/./c" gives a, b, c;
    // ".." is kept as an ordinary segment.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(std::move(part));
        start = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::string duration(double seconds) {
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // Rounded to whole tenths before the split, so that the seconds can't show as 60.0: 119.97
        // becomes 1200 tenths, printed as "2 min 0.0 s".
        const auto tenths = static_cast<long long>(std::llround(seconds * 10));
        std::snprintf(text, sizeof text, "%lld min %.1f s", tenths / 600, static_cast<double>(tenths % 600) / 10);
    }
    return text;
}

// The displayed size: the picture fitted into the thumbnail box.
std::pair<long, long> fitted(int32_t w, int32_t h, const GalleryOptions& o) {
    // The smaller ratio makes both sides fit. For 640 by 400 in a box of 200 by 150 the ratios are
    // 0.3125 and 0.375, giving 200 by 125. Pictures smaller than the box are enlarged. Both sides
    // must be above zero, which the caller checks.
    const double scale =
        std::min(static_cast<double>(o.thumbnailWidth) / w, static_cast<double>(o.thumbnailHeight) / h);
    // A very long, thin picture could round to zero on its short side, so each side keeps at least
    // one pixel.
    return {std::max(1L, std::lround(w * scale)), std::max(1L, std::lround(h * scale))};
}

// %W and %H are placeholders that style() fills in. Other percent signs here are CSS units and
// must not be followed directly by W or H.
const char* kStyle = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; background: #f4f4f4; }
h1 { font-size: 1.5em; margin: 0 0 0.3em; }
h2 { font-size: 1.1em; margin: 1.5em 0 0.5em; padding-bottom: 0.2em; border-bottom: 1px solid #ccc; font-family: monospace; }
.summary { color: #555; margin: 0; }
ul.pictures { list-style: none; margin: 0; padding: 0; display: flex; flex-wrap: wrap; gap: 12px; }
li.picture { background: #fff; border: 1px solid #ddd; border-radius: 4px; padding: 8px; width: %Wpx; }
li.failed { border-color: #c33; background: #fff4f4; }
.thumb { width: %Wpx; height: %Hpx; display: flex; align-items: center; justify-content: center; background: #000; }
.thumb img { display: block; max-width: 100%; max-height: 100%; }
.missing { color: #c33; background: #fff; border: 1px dashed #c33; box-sizing: border-box; }
.name { margin: 6px 0 0; font-weight: bold; overflow-wrap: anywhere; }
.facts { margin: 0; color: #555; }
.failure { margin: 4px 0 0; color: #a00; overflow-wrap: anywhere; }
.warning { margin: 4px 0 0; color: #850; overflow-wrap: anywhere; }
)";

std::string style(const GalleryOptions& o) {
    std::string s = kStyle;
    for (const auto& [key, value] :
         {std::pair{std::string("%W"), o.thumbnailWidth}, std::pair{std::string("%H"), o.thumbnailHeight}}) {
        // The search goes on from the place just replaced; the inserted text is a number, so it
        // can't contain the key again and the loop ends.
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at))
            s.replace(at, key.size(), std::to_string(value));
    }
    return s;
}

std::string base64(const std::vector<unsigned char>& b) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every started group of three bytes, plus a line break for each 57 bytes,
    // which is one full line.
    out.reserve((b.size() + 2) / 3 * 4 + b.size() / 57 + 1);
    for (size_t i = 0; i < b.size(); i += 3) {
        // Three bytes are packed into 24 bits and read back as four 6-bit indexes. Bytes past the
        // end count as zero and their characters become '=': the single byte 0x4D gives "TQ==".
        const uint32_t n = (uint32_t{b[i]} << 16) | (i + 1 < b.size() ? uint32_t{b[i + 1]} << 8 : 0u) |
                           (i + 2 < b.size() ? uint32_t{b[i + 2]} : 0u);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < b.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < b.size() ? k[n & 63] : '=';
        if ((i / 3) % 19 == 18) out += '\n';  // lines of 76 characters
    }
    return out;
}

}  // namespace

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // One pass over the input, so the '&' of a reference just written is never escaped again. Each
    // branch advances i itself.
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                ++i;
                continue;
            case '<':
                out += "&lt;";
                ++i;
                continue;
            case '>':
                out += "&gt;";
                ++i;
                continue;
            case '"':
                out += "&quot;";
                ++i;
                continue;
            case '\'':
                out += "&#39;";
                ++i;
                continue;
            default: break;
        }
        // Tab and line breaks fall in this range too, so the result is always a single line.
        if (u < 0x20 || u == 0x7F) {
            out += kReplacement;
            ++i;
            continue;
        }
        const size_t n = utf8Length(text, i);
        if (n == 0) {
            out += kReplacement;
            // Only one byte is skipped, so valid text after a bad byte survives: 0xC3 followed by
            // "(" gives the replacement character and then "(".
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

std::string urlEscapePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // Unsigned, so that the shift below yields an index from 0 to 15 for bytes above 0x7F as
        // well.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::string galleryHtml(const std::vector<GalleryEntry>& entries, const GalleryOptions& given) {
    GalleryOptions options = given;
    // Works on the copy, leaving the caller's options alone. The lower bound keeps the scale in
    // fitted() above zero.
    options.thumbnailWidth = std::clamp(options.thumbnailWidth, 16, 4096);
    options.thumbnailHeight = std::clamp(options.thumbnailHeight, 16, 4096);

    // Folder (as segments) -> the entries in it, by name.
    struct Item {
        std::string name;
        // Points into the caller's vector, which outlives this map.
        const GalleryEntry* entry;
    };
    // Keyed by segments rather than by the joined path, as '-' sorts before '/': with plain
    // strings "a-b" would come between "a" and "a/b".
    std::map<std::vector<std::string>, std::vector<Item>> folders;
    size_t failed = 0, moving = 0;
    for (const auto& e : entries) {
        auto parts = segments(e.source);
        // A source without any real segment, such as "." or an empty one, is shown as it stands
        // and goes to the top folder.
        std::string name = parts.empty() ? e.source : parts.back();
        if (!parts.empty()) parts.pop_back();
        folders[parts].push_back({std::move(name), &e});
        if (e.failure) ++failed;
        // The same test as in the facts line below: a duration that is zero, negative, infinite or
        // not a number counts as still.
        if (e.durationSeconds && std::isfinite(*e.durationSeconds) && *e.durationSeconds > 0) ++moving;
    }
    for (auto& [folder, items] : folders)
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            // Names can tie within a folder when sources differ only in parts that segments()
            // drops, as "a/b.nap" and "a//b.nap" do; the full source then decides.
            return a.name != b.name ? a.name < b.name : a.entry->source < b.entry->source;
        });

    const std::string title = htmlEscape(options.title);
    std::string html;
    html.reserve(1024 + entries.size() * 400);
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += "<title>" + title + "</title>\n<style>" + style(options) + "</style>\n</head>\n<body>\n";
    html += "<h1>" + title + "</h1>\n";
    html += "<p class=\"summary\">" + std::to_string(entries.size()) +
            (entries.size() == 1 ? " picture" : " pictures") + " in " + std::to_string(folders.size()) +
            (folders.size() == 1 ? " folder" : " folders") + ", " + std::to_string(moving) + " animated, " +
            std::to_string(failed) + " failed</p>\n";

    for (const auto& [folder, items] : folders) {
        html += "<section>\n<h2>" + (folder.empty() ? std::string("./") : htmlEscape(joined(folder)) + "/") + "</h2>\n";
        html += "<ul class=\"pictures\">\n";
        for (const auto& item : items) {
            const GalleryEntry& e = *item.entry;
            const std::string name = htmlEscape(item.name);
            html += e.failure ? "<li class=\"picture failed\">\n" : "<li class=\"picture\">\n";
            // end() stands for "no player here": no script given, a failed entry, or no bytes
            // under this source. The lookup uses the source string exactly as given, not its
            // normalised segments.
            const auto bytes = options.playerScript.empty() || e.failure ? options.playerBytes.end()
                                                                         : options.playerBytes.find(e.source);
            // The base64 alphabet has no '<', so the inlined bytes can't close the script element
            // early.
            if (bytes != options.playerBytes.end()) {
                // Half the terminal's size, at most the thumbnail's box.
                html += "<div class=\"player\"><naplps-player src=\"" + htmlEscape(urlEscapePath(e.source)) +
                        "\" scale=\"0.5\" controls loop><script type=\"application/x-naplps\">\n" +
                        base64(bytes->second) + "</script></naplps-player></div>\n";
            } else if (!e.image.empty()) {
                // Percent-encoding has to come first; done the other way round, the '&' and ';' of
                // the references would be encoded as part of the path.
                const std::string src = htmlEscape(urlEscapePath(e.image));
                html += "<div class=\"thumb\"><a href=\"" + src + "\"><img src=\"" + src + "\" alt=\"" + name + "\"";
                // Guards the divisions in fitted(). Without a known size the attributes are left
                // out and the style's max-width and max-height limit the image.
                if (e.width > 0 && e.height > 0) {
                    const auto [w, h] = fitted(e.width, e.height, options);
                    html += " width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"";
                }
                html += "></a></div>\n";
            } else {
                html += "<div class=\"thumb missing\">no image</div>\n";
            }
            if (bytes != options.playerBytes.end() && !e.image.empty())
                html +=
                    "<p class=\"name\"><a href=\"" + htmlEscape(urlEscapePath(e.image)) + "\">" + name + "</a></p>\n";
            else html += "<p class=\"name\">" + name + "</p>\n";
            // A picture that produced nothing has no size or duration to tell.
            if (!e.image.empty() || !e.failure) {
                html += "<p class=\"facts\">";
                if (e.width > 0 && e.height > 0)
                    html += std::to_string(e.width) + " &times; " + std::to_string(e.height);
                else html += "size unknown";
                if (e.durationSeconds && std::isfinite(*e.durationSeconds) && *e.durationSeconds > 0)
                    html += e.imageMoves ? " &middot; " + duration(*e.durationSeconds)
                                         : " &middot; moves for " + duration(*e.durationSeconds) + " (a still here)";
                else html += " &middot; still";
                html += "</p>\n";
            }
            for (const std::string& w : e.warnings) html += "<p class=\"warning\">Warning: " + htmlEscape(w) + "</p>\n";
            if (e.failure) html += "<p class=\"failure\">Failed: " + htmlEscape(*e.failure) + "</p>\n";
            html += "</li>\n";
        }
        html += "</ul>\n</section>\n";
    }
    // Loaded once, after the sections, however many players the page holds.
    if (!options.playerScript.empty())
        html += "<script src=\"" + htmlEscape(urlEscapePath(options.playerScript)) + "\"></script>\n";
    html += "</body>\n</html>\n";
    return html;
}

bool writeGallery(const std::vector<GalleryEntry>& entries, std::FILE* stream, std::string* error,
                  const GalleryOptions& options) {
    if (!stream) {
        if (error) *error = "no stream to write the gallery to";
        return false;
    }
    const std::string html = galleryHtml(entries, options);
    // A short count is a failure, though part of the page may already be in the stream. Success
    // means that the stream accepted all bytes; it isn't flushed here, so the caller must still
    // check its own flush or close.
    if (std::fwrite(html.data(), 1, html.size(), stream) != html.size()) {
        if (error) *error = "the gallery page could not be written";
        return false;
    }
    return true;
}

}  // namespace naplps
