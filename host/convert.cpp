/*
 * Turns one picture into a PNG, BMP, SVG or PDF and puts it at a path or on standard output.
 * convertFile settles the format, checks the numbers and reads the picture, then takes one of two
 * routes: raster formats query the filter for the final size and then draw, while SVG and PDF give
 * the filter a document of the host's to fill during the query and render that. Both routes only
 * fill a byte buffer; writing is the last step, so an earlier failure leaves the output untouched.
 */
#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "loader.h"
#include "pdf_writer.h"
#include "raster_writer.h"
#include "svg_writer.h"

namespace naplps {
namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// The process's file-creation mask, read without changing it (umask() would
// race with other threads writing files).
mode_t processUmask() {
    // Read once, on the first call, and kept; a later change of the mask is not seen. The value is
    // octal, and 022 stands in when the file or its Umask line is absent.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// write() may take fewer bytes than asked, so the loop advances by what was taken and retries when
// a signal interrupts. A size of 0 succeeds without a call.
bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the bytes to a temporary file beside the output and renames it into
// place, so that the output either appears whole or not at all.
bool writeOutput(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error) {
    if (path == "-") {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
            *error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        // fwrite may leave bytes in the buffer, so an error such as a full disk can surface only
        // at the flush.
        if (std::fflush(stdout) != 0) {
            *error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const fs::path target(path);
    fs::path folder = target.parent_path();
    // A bare name like a.png has no parent path. The temporary file must share the output's
    // folder, since rename() cannot move a file between file systems.
    if (folder.empty()) folder = ".";
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    // Saved at once, because close() and unlink() below may overwrite errno before the message is
    // built.
    int savedErrno = errno;
    // mkstemp creates the file with mode 0600. This gives it the mode of an ordinary new file: a
    // mask of 022 yields 0644.
    if (ok && ::fchmod(fd, 0666 & ~processUmask()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // close() can report a delayed write error, so it counts as a failure, but it does not replace
    // an earlier one.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // Comes last, once the contents, mode and close have succeeded: until then an existing output
    // keeps its old bytes.
    if (ok && std::rename(name.data(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(name.data());
        *error = "cannot write " + quoted(path) + ": " + std::strerror(savedErrno);
    }
    return ok;
}

uint32_t sizingModeOf(Fit fit) {
    switch (fit) {
    case Fit::Keep: return 1;
    case Fit::Width: return 2;
    case Fit::Height: return 3;
    case Fit::Contain: return 0;
    }
    return 0;
}

ConvertResult failure(std::string text) { return ConvertResult{false, std::move(text)}; }

}  // namespace

std::optional<OutputFormat> formatFromName(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.find_last_of('/');
    // A dot before the last slash belongs to a folder: "v1.png/out" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "png") return OutputFormat::Png;
    if (ext == "bmp") return OutputFormat::Bmp;
    if (ext == "svg") return OutputFormat::Svg;
    if (ext == "pdf") return OutputFormat::Pdf;
    return std::nullopt;
}

const char* extensionOf(OutputFormat format) {
    switch (format) {
    case OutputFormat::Png: return ".png";
    case OutputFormat::Bmp: return ".bmp";
    case OutputFormat::Svg: return ".svg";
    case OutputFormat::Pdf: return ".pdf";
    }
    return "";
}

ConvertResult convertFile(const Filter& filter, const ConvertOptions& options) {
    std::optional<OutputFormat> format = options.format;
    // Standard output has no extension to go by, so it defaults to PNG.
    if (!format) format = options.output == "-" ? std::optional<OutputFormat>(OutputFormat::Png)
                                                : formatFromName(options.output);
    if (!format)
        return failure("cannot tell the image format of " + quoted(options.output) +
                       " (name it .png, .bmp, .svg or .pdf, or give --format)");
    const int bpp = options.bitsPerPixel;
    const bool raster = *format == OutputFormat::Png || *format == OutputFormat::Bmp;
    // Vector formats skip this test, as their depth is fixed at 24 below.
    if (raster && bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return failure("bits per pixel must be 1, 4, 8, 16, 24 or 32, not " + std::to_string(bpp));
    if (options.width < 0 || options.height < 0) return failure("width and height must not be negative");

    PictureResult read = readPicture(options.input);
    if (!read.ok) return failure(read.error);
    const Picture& picture = read.picture;
    const std::string shown = shownName(options.input);

    InfoOptions info;
    info.width = options.width;
    info.height = options.height;
    info.sizingMode = sizingModeOf(options.fit);
    info.bitsPerPixel = raster ? bpp : 24;
    info.setOption = !options.antialias;
    info.optionValue = options.antialias ? 0u : VEC_OPTION_NO_ANTIALIAS;

    std::vector<unsigned char> bytes;
    if (raster) {
        // Keep the query alive until loadRaster returns: it supplies the final size and owns the
        // cached document being drawn.
        InfoResult query = queryInfo(filter, picture, info);
        if (query.status == STATUS_FILE_ERROR && !query.error.empty())
            return failure("cannot open " + shown + ": " + query.error);
        if (query.status != STATUS_SUCCESS) return failure(describeFailure(options.input, query.status, "reading"));
        // Only a picture held in memory needs the cached document; otherwise loadRaster is called
        // with a null one.
        if (!query.cached && picture.inMemory())
            return failure(shown + ": the filter kept no document to draw (it cannot be sized)");
        RasterOptions ro;
        ro.width = query.info.width;
        ro.height = query.info.height;
        ro.bitsPerPixel = bpp;
        ro.setOption = !options.antialias;
        ro.optionValue = info.optionValue;
        RasterImage image;
        const int32_t status = loadRaster(filter, picture, query.cached.get(), ro, image);
        if (status != STATUS_SUCCESS) return failure(describeFailure(options.input, status, "drawing"));
        std::string error;
        const bool encoded = *format == OutputFormat::Png ? encodePng(image, bytes, &error)
                                                          : encodeBmp(image, bytes, &error);
        if (!encoded) return failure(shown + ": " + error);
    } else {
        // The host's own document receives the objects during the query, so
        // that the picture is decoded once, from a file or from memory alike.
        std::unique_ptr<VectorDocument> document;
        try {
            document = std::make_unique<VectorDocument>();
        } catch (const FilterError& e) {
            return failure(e.what());
        }
        // Set before the query, which fills this document; it must then outlive the rendering
        // below.
        info.vectorHandle = document->handle();
        info.keepDocument = false;
        InfoResult query = queryInfo(filter, picture, info);
        if (query.status == STATUS_FILE_ERROR && !query.error.empty())
            return failure("cannot open " + shown + ": " + query.error);
        if (query.status != STATUS_SUCCESS) return failure(describeFailure(options.input, query.status, "reading"));
        const int w = query.info.width, h = query.info.height;
        if (*format == OutputFormat::Svg) {
            try {
                const std::string svg = renderSvg(document->handle(), w, h);
                bytes.assign(svg.begin(), svg.end());
            } catch (const FilterError& e) {
                return failure(shown + ": " + e.what());
            }
        } else {
            std::string error;
            const std::string pdf = renderPdf(document->handle(), w, h, options.antialias, &error);
            // An empty result is renderPdf's sign of failure, with or without a message.
            if (pdf.empty()) return failure(shown + ": " + (error.empty() ? "cannot make the PDF" : error));
            bytes.assign(pdf.begin(), pdf.end());
        }
    }
    std::string error;
    if (!writeOutput(options.output, bytes, &error)) return failure(error);
    return ConvertResult{true, {}};
}

}  // namespace naplps
