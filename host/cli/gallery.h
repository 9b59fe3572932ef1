// The index page of a converted folder: one page, a thumbnail of every
// picture with its name, size, duration and any failure, grouped by folder.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace naplps {

struct GalleryEntry {
    // The picture, relative to the input folder, folders separated by '/'.
    std::string source;
    // Its converted image, relative to the output folder (where index.html
    // goes); empty when none was written.
    std::string image;
    // The image's size in pixels; 0 when not known.
    int32_t width = 0;
    int32_t height = 0;
    // How long the picture's timeline runs, for one that moves.
    std::optional<double> durationSeconds;
    // Why the conversion failed, when it did.
    std::optional<std::string> failure;
    // Whether the image itself moves (GIF, APNG), or is a still of a picture
    // that moves all the same (PNG and the other still formats).
    bool imageMoves = true;
    // What was doubtful about the input (a stream mostly passed over), one line each.
    std::vector<std::string> warnings;
};

struct GalleryOptions {
    std::string title = "Converted pictures";
    // The box each thumbnail is fitted into, in CSS pixels.
    int32_t thumbnailWidth = 200;
    int32_t thumbnailHeight = 150;
    // When not empty: each picture plays in the web player (<naplps-player>,
    // this script's URL relative to the page) instead of showing its image,
    // which its name links to. The player reads the picture from its .nap
    // beside the page (GalleryEntry::source), and from its bytes inlined here
    // by source, since a page opened from file:// cannot read its neighbours.
    std::string playerScript;
    std::map<std::string, std::vector<unsigned char>> playerBytes;
};

// The page: plain HTML with its style inline, no scripts and nothing fetched
// from elsewhere, so that it works offline. Each thumbnail is the image itself
// scaled by its width and height attributes (an animated image moves by
// itself) and links to the image. Folders are sorted (a folder's subfolders
// right after it), pictures by name within their folder. Names are
// HTML-escaped and image paths percent-encoded, so no file name can add
// markup or turn a path into another URL.
std::string galleryHtml(const std::vector<GalleryEntry>& entries, const GalleryOptions& options = {});

// The page written to `stream` (left open); false with `error` set when the write fails.
bool writeGallery(const std::vector<GalleryEntry>& entries, std::FILE* stream, std::string* error,
                  const GalleryOptions& options = {});

// Text made safe for HTML content and quoted attributes: &, <, >, " and '
// become references, control characters and bytes that are not UTF-8 the
// replacement character.
std::string htmlEscape(const std::string& text);

// A relative path as a URL path: every byte but letters, digits, '-', '.',
// '_', '~' and the '/' between folders percent-encoded.
std::string urlEscapePath(const std::string& path);

}  // namespace naplps
