/*
 * Turns one picture, whether a NAPLPS stream, an SVG or a bitmap, into a NAPLPS stream that can be
 * held to a number of bytes or a transfer time. encodeFile plans the output, reads the whole input
 * into memory, picks a route from the bytes and writes once the result has passed its checks. A
 * NAPLPS input is re-encoded once and must draw the same; the other kinds go through fromSource,
 * which remakes the picture more coarsely until it fits. Both routes decode the stream they have
 * just made, and safety and transfer time are judged on that decode. Notes gather in one
 * EncodeResult along the way.
 */
#include "encode_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "host/authoring/sources.h"
#include "napterm/encode.h"
#include "napterm/foreign_format.h"
#include "napterm/napterm.h"
#include "output.h"

namespace naplps {
namespace {

// Code 2 is for a command line or output that cannot be used, 1 for the picture. The notes come by
// value, so a caller can pass result.notes and assign the return to the same result without losing
// them.
EncodeResult failure(std::string error, int code, std::vector<std::string> notes = {}) {
    EncodeResult r;
    r.error = std::move(error);
    r.exitCode = code;
    r.notes = std::move(notes);
    return r;
}

// All of a file or of standard input; false with `error` set.
bool readAll(const std::string& input, std::vector<unsigned char>& bytes, std::string& error, bool& usage) {
    const bool stdinput = input == "-";
    // Reading a terminal would wait for someone to type a picture. Setting usage makes encodeFile
    // exit with 2 instead of 1.
    if (stdinput && ::isatty(STDIN_FILENO) == 1) {
        error = "will not read a picture from a terminal: give a FILE, or pipe the picture in (< picture.nap)";
        usage = true;
        return false;
    }
    const std::string shown = stdinput ? std::string("standard input") : quotedName(input);
    const int fd = stdinput ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + shown + ": " + std::strerror(errno);
        return false;
    }
    // Closes the descriptor on whichever return is taken, but leaves standard input open, since it
    // was not opened here.
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) ::close(fd);
        }
    } closer{fd, !stdinput};
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal arrived before any data did; nothing was lost, so the read is simply tried
            // again.
            if (errno == EINTR) continue;
            // Opening a folder read-only succeeds, so a folder is first noticed here, at the read.
            error = errno == EISDIR ? "cannot open " + shown + ": it is a folder"
                                    : "cannot read " + shown + ": " + std::strerror(errno);
            return false;
        }
        // Only 0 means the end: a pipe may hand over less than a full buffer at a time, so a short
        // read must not stop the loop.
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Tested after each chunk, so an endless pipe is cut off at most one 64 KiB buffer past
        // the limit. An input of exactly the limit passes.
        if (bytes.size() > kMaxEncodeInput) {
            error = shown + " is more than 256 MiB, the largest picture encode reads";
            return false;
        }
    }
    if (bytes.empty()) {
        error = shown + " is empty";
        return false;
    }
    return true;
}

bool looksLikeSvg(const std::vector<unsigned char>& bytes) {
    // An SVG document: "<svg" (after an XML declaration, comments or a
    // doctype) within its first few kilobytes.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    std::size_t k = 0;
    // Steps over a UTF-8 byte order mark, which may stand before the first '<'.
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) k = 3;
    while (k < n && (bytes[k] == ' ' || bytes[k] == '\t' || bytes[k] == '\r' || bytes[k] == '\n')) ++k;
    // Text must open with '<', so a stream that merely contains "<svg" further on is not taken for
    // SVG. An input that is blank up to the limit ends here too.
    if (k >= n || bytes[k] != '<') return false;
    const std::string head(bytes.begin() + static_cast<std::ptrdiff_t>(k),
                           bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // The whole tag must lie inside the window: one starting at offset 4092 is found, one at 4093
    // has lost its last letter. The match is case-sensitive.
    return head.find("<svg") != std::string::npos;
}

// Rounded for messages only: 12340000 gives "12.3 s". Budget::fits compares the microseconds
// themselves.
std::string seconds(std::uint64_t micros) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f s", static_cast<double>(micros) / 1e6);
    return b;
}

// What a budget allows; `why` says how far a stream is from it.
struct Budget {
    // Unset means no limit; a limit of 0 is still a limit, because presence is tested and not the
    // value.
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> micros;
    std::uint32_t baud = 9600;
    bool any() const { return bytes || micros; }
    // `decoded` must be the decode of e.bytes, as the time is worked out from it. A stream exactly
    // at a limit fits. Size is tested first, so a stream over both limits reports its bytes, and
    // `why` is left alone on success.
    bool fits(const napterm::Encoded& e, const napterm::Picture& decoded, std::string& why) const {
        if (bytes && e.bytes.size() > *bytes) {
            why = std::to_string(e.bytes.size()) + " bytes, over the " + std::to_string(*bytes) + " allowed";
            return false;
        }
        if (micros) {
            const std::uint64_t t = napterm::transferMicros(decoded, napterm::Line{baud});
            if (t > *micros) {
                why = seconds(t) + " at " + std::to_string(baud) + " bit/s, over the " + seconds(*micros) + " allowed";
                return false;
            }
        }
        return true;
    }
};

// A stream that is safe to send: nothing passed over, nothing damaged.
std::string unsafe(const napterm::Picture& decoded) {
    // Gives the reason as text, empty when there is none; a single byte passed over is enough to
    // refuse.
    if (decoded.bytesPassedOver != 0)
        return std::to_string(decoded.bytesPassedOver) + " bytes of it would be passed over";
    if (!decoded.warnings.empty()) return "decoding it warns: " + decoded.warnings.front();
    return {};
}

#if defined(NAP_ENCODE_FROM_SVG)
// fromSource picks the overload by its Options type, so a new kind of source needs one of these as
// well as an authoring::coarser.
std::string describeOptions(const authoring::SvgOptions& o) {
    char b[160];
    std::snprintf(b, sizeof b, "%d colours, curves within %.4g of the unit screen, shapes under %.3g dropped",
                  o.colours, o.flatness, o.minArea);
    return b;
}
#endif
#if defined(NAP_ENCODE_FROM_BITMAP)
std::string describeOptions(const authoring::TraceOptions& o) {
    char b[160];
    std::snprintf(b, sizeof b,
                  "%d colours, corner threshold %.3g, curve tolerance %.3g, regions under %d pixels dropped", o.colours,
                  o.cornerThreshold, o.curveTolerance, o.minPixels);
    return b;
}
#endif
#if defined(NAP_ENCODE_FROM_SVG) || defined(NAP_ENCODE_FROM_BITMAP)

// The source made with `options`, then with each coarser step until the
// stream fits the budget.
template <class Options, class Make>
bool fromSource(Options options, Make make, napterm::EncodeOptions eo, const Budget& budget, napterm::Encoded& out,
                EncodeResult& result) {
    // Each round starts again from the original input, not from the last attempt. If coarser gives
    // two further steps, there are at most four rounds: the options as asked, the two steps, then
    // the second step again with shorter coordinates.
    for (int step = 0;; ++step) {
        std::string error;
        const std::optional<authoring::Source> src = make(options, error);
        if (!src) {
            result = failure("cannot read the picture: " + error, 1, result.notes);
            return false;
        }
        napterm::Encoded e = napterm::encode(src->picture, eo);
        const napterm::Picture back = napterm::decode(e.bytes);
        // An unsafe stream ends the search at once; coarser options are tried only for size or
        // time.
        if (const std::string bad = unsafe(back); !bad.empty()) {
            result = failure("the stream written would not be safe to send: " + bad, 1, result.notes);
            return false;
        }
        std::string why;
        if (budget.fits(e, back, why)) {
            // Notes are taken from the round that fits, so abandoned attempts leave none behind.
            // With no budget the first round is that one.
            for (const std::string& n : src->notes) result.notes.push_back(n);
            for (const std::string& n : e.notes) result.notes.push_back(n);
            if (budget.any())
                result.notes.push_back("fits the budget with " + describeOptions(options) +
                                       (eo.coordinateBits ? ", coordinates to 1/256 of the unit screen" : ""));
            out = std::move(e);
            return true;
        }
        // Detail is given up first and coordinate precision last, once coarser has nothing more to
        // offer.
        const std::optional<Options> next = authoring::coarser(options);
        if (next) {
            options = *next;
        } else if (eo.coordinateBits == 0) {
            // Last, coordinates of three bytes (a step of 2.5 pixels) instead
            // of the four a pixel's precision takes.
            eo.coordinateBits = 9;
        } else {
            // Shorter coordinates have been tried as well by now, so `why` describes the coarsest
            // attempt.
            result = failure("nothing fits the budget: the simplest picture takes " + why, 1, result.notes);
            return false;
        }
    }
}
#endif

}  // namespace

// `foreign` is set only when nothing is returned. Bytes without a known signature that do not look
// like SVG count as NAPLPS, so noise gets through here and is left to the warning in encodeFile.
std::optional<EncodeInput> encodeInputOf(const std::vector<unsigned char>& bytes, std::string& foreign) {
    const char* what = napterm::foreignFormat(bytes.data(), bytes.size());
    if (!what) return looksLikeSvg(bytes) ? EncodeInput::Svg : EncodeInput::Naplps;
    const std::string w = what;
    // These texts must match the wording of napterm::foreignFormat exactly; a kind reworded there
    // would be refused as foreign here.
    if (w == "a PNG image") return EncodeInput::Png;
    if (w == "a JPEG image") return EncodeInput::Jpeg;
    if (w == "a GIF image") return EncodeInput::Gif;
    if (w == "an XML file" && looksLikeSvg(bytes)) return EncodeInput::Svg;
    foreign = w;
    return std::nullopt;
}

EncodeResult encodeFile(const EncodeArgs& args) {
    EncodeResult result;
    OutputPlan plan;
    std::string error;
    // Comes before the input is read, so an unusable output is reported before standard input is
    // consumed or anything decoded.
    if (!planOutput(args.output, args.input, true, plan, &error)) return failure(error, 2);

    std::vector<unsigned char> bytes;
    bool usage = false;
    if (!readAll(args.input, bytes, error, usage)) return failure(error, usage ? 2 : 1);
    const std::string shown = args.input == "-" ? std::string("standard input") : quotedName(args.input);
    std::string foreign;
    const std::optional<EncodeInput> kind = encodeInputOf(bytes, foreign);
    if (!kind) return failure(shown + " is " + foreign + "; encode takes NAPLPS (.nap), SVG, PNG, JPEG or GIF", 1);

    napterm::EncodeOptions eo;
    eo.eightBit = args.eightBit;
    Budget budget;
    budget.bytes = args.maxBytes;
    if (args.seconds) {
        // Rounded to the nearest microsecond: 1.5 seconds becomes 1500000. Without a time limit
        // the baud rate has no effect on the budget.
        budget.micros = static_cast<std::uint64_t>(std::llround(*args.seconds * 1e6));
        budget.baud = args.baud.value_or(9600);
    }

    napterm::Encoded encoded;
    if (*kind == EncodeInput::Naplps) {
        if (args.colours || args.detail)
            result.notes.push_back(
                "--colours and --detail shape SVG and bitmaps; a NAPLPS picture is re-encoded as it draws");
        const napterm::Picture source = napterm::decode(bytes);
        // More than a fifth, in whole numbers: of 1000 bytes, 200 passed over are accepted and 201
        // warned about. The floor of 8 keeps tiny streams quiet, and encoding goes on either way.
        if (source.bytesPassedOver * 5 > bytes.size() && source.bytesPassedOver >= 8)
            result.notes.push_back("warning: " + shown + " has " + std::to_string(source.bytesPassedOver) + " of " +
                                   std::to_string(bytes.size()) +
                                   " bytes that change nothing; is it a NAPLPS picture?");
        encoded = napterm::encode(source, eo);
        const napterm::Picture back = napterm::decode(encoded.bytes);
        // Never a stream that draws otherwise: what cannot be matched is refused.
        if (const std::string diff = napterm::drawnDifference(source, back); !diff.empty())
            return failure("cannot re-encode " + shown + " so that it draws the same (" + diff +
                               (encoded.notes.empty() ? std::string() : "; " + encoded.notes.front()) +
                               "); nothing written",
                           1, result.notes);
        if (const std::string bad = unsafe(back); !bad.empty())
            return failure("cannot re-encode " + shown + " safely: " + bad + "; nothing written", 1, result.notes);
        std::string why;
        if (!budget.fits(encoded, back, why))
            return failure("the re-encoded picture takes " + why + "; a NAPLPS picture is not simplified to fit", 1,
                           result.notes);
        // Only a note: a stream that gained nothing, or even grew, is still written.
        if (encoded.bytes.size() >= bytes.size())
            result.notes.push_back("note: the re-encoded stream is " + std::to_string(encoded.bytes.size()) +
                                   " bytes, no fewer than the " + std::to_string(bytes.size()) + " read");
    } else if (*kind == EncodeInput::Svg) {
#if defined(NAP_ENCODE_FROM_SVG)
        authoring::SvgOptions so;
        if (args.colours) so.colours = *args.colours;
        if (args.detail)
            result.notes.push_back("--detail shapes the tracing of bitmaps; an SVG's curves are kept as drawn");
        auto make = [&](const authoring::SvgOptions& o, std::string& err) {
            return authoring::fromSvg(std::span<const std::uint8_t>(bytes.data(), bytes.size()), o, err);
        };
        // On false, result already holds the failure and the notes so far, so it is returned as it
        // is.
        if (!fromSource(so, make, eo, budget, encoded, result)) return result;
#else
        return failure("SVG is not built into this naplps: it encodes NAPLPS pictures only", 1);
#endif
    } else {
#if defined(NAP_ENCODE_FROM_BITMAP)
        authoring::TraceOptions to;
        if (args.colours) to.colours = *args.colours;
        if (args.detail) to.cornerThreshold = *args.detail;
        auto make = [&](const authoring::TraceOptions& o, std::string& err) {
            return authoring::fromBitmap(std::span<const std::uint8_t>(bytes.data(), bytes.size()), o, err);
        };
        if (!fromSource(to, make, eo, budget, encoded, result)) return result;
#else
        // NAPLPS and SVG were handled above, so what is neither PNG nor JPEG here is GIF.
        const char* name = *kind == EncodeInput::Png ? "PNG" : *kind == EncodeInput::Jpeg ? "JPEG" : "GIF";
        return failure(std::string(name) + " is not built into this naplps: it encodes NAPLPS pictures only", 1);
#endif
    }

    if (args.verbosity == Verbosity::Verbose) {
        // Decoded once more because fromSource hands back the encoded stream but not its decode,
        // which the transfer times need.
        const napterm::Picture back = napterm::decode(encoded.bytes);
        result.notes.push_back(std::to_string(encoded.stats.bytes) + " bytes (" + std::to_string(bytes.size()) +
                               " read), " + std::to_string(encoded.stats.commands) + " commands, " +
                               std::to_string(encoded.stats.colours) +
                               (encoded.stats.colours == 1 ? " colour" : " colours") + "; it arrives in " +
                               seconds(napterm::transferMicros(back, napterm::Line{1200})) + " at 1200 bit/s, " +
                               seconds(napterm::transferMicros(back, napterm::Line{9600})) + " at 9600 bit/s");
        for (const std::string& n : encoded.notes) result.notes.push_back("note: " + n);
    }
    std::vector<unsigned char> out(encoded.bytes.begin(), encoded.bytes.end());
    // Reached only after the checks of either route have passed. A failed write counts against the
    // output, hence 2.
    if (!writePlanned(plan, out, &error)) return failure(error, 2, result.notes);
    result.ok = true;
    result.exitCode = 0;
    return result;
}

}  // namespace naplps
