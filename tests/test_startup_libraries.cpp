// The program maps at start-up only what every run uses; the encoders of the
// other formats, FFmpeg, Cairo and the kernels are loaded when first called.
// Linked directly again, each would cost every run its relocations (FFmpeg's
// chain alone was most of a terminal PNG's time).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "output_check.h"

namespace fs = std::filesystem;
using naptest::TempDir;

namespace {

// The libraries the dynamic linker maps for a run of the program with these
// arguments, start-up and dlopen alike, one "file=NAME [0];" line each.
std::string librariesLoaded(const std::string& args) {
    const naptest::CommandResult r =
        naptest::runCommand("LD_DEBUG=files " + naptest::naplpsCommand() + " " + args + " 2>&1 >/dev/null");
    return r.out;
}

// Mapped, not merely looked for: a dlopen with RTLD_NOLOAD (the leak
// checker's build asks whether the font libraries are there) names the file
// too, but only a load generates its link map.
bool loads(const std::string& trace, const std::string& soname) {
    for (size_t at = trace.find("file=" + soname); at != std::string::npos; at = trace.find("file=" + soname, at + 1)) {
        const size_t end = trace.find('\n', at);
        if (trace.substr(at, end == std::string::npos ? std::string::npos : end - at).find("generating link map") !=
            std::string::npos)
            return true;
    }
    return false;
}

const char* const kLate[] = {"libavcodec", "libavformat", "libavutil",     "libswscale", "libcairo",
                             "libgif",     "libwebp",     "libjpeg",       "libz.so",    "libnapvec",
                             "libpng16",   "libpotrace",  "libimagequant", "libgomp"};

TEST(StartupLibraries, TerminalPngLoadsNoneOfTheLateLibraries) {
    TempDir dir;
    const fs::path png = dir.path() / "t.png";
    const std::string trace =
        librariesLoaded("convert " + naptest::shellQuote(std::string(NAP_SOURCE_DIR) + "/examples/house.nap") + " -o " +
                        naptest::shellQuote(png.string()));
    ASSERT_TRUE(fs::exists(png)) << trace;
    ASSERT_TRUE(loads(trace, "libc.so")) << "no trace of the dynamic linker: " << trace;
    for (const char* name : kLate) EXPECT_FALSE(loads(trace, name)) << name << " loaded for a terminal PNG";
    EXPECT_FALSE(loads(librariesLoaded("--version"), "libavcodec"));
}

// Each format loads its encoder on the first call; FFmpeg, the heaviest,
// only for video.
TEST(StartupLibraries, EachFormatLoadsItsEncoderWhenWritten) {
    struct Case {
        const char* extension;
        const char* library;
    };
    const Case cases[] = {{"gif", "libgif"},   {"webp", "libwebp"},    {"jpg", "libjpeg"},
                          {"apng", "libz.so"}, {"mp4", "libavformat"}, {"pdf", "libcairo"}};
    TempDir dir;
    for (const Case& c : cases) {
        const fs::path out = dir.path() / (std::string("t.") + c.extension);
        const std::string trace =
            librariesLoaded("convert " + naptest::shellQuote(std::string(NAP_SOURCE_DIR) + "/examples/house.nap") +
                            " -o " + naptest::shellQuote(out.string()));
        EXPECT_TRUE(fs::exists(out)) << c.extension << ": " << trace;
        EXPECT_TRUE(loads(trace, c.library)) << c.extension;
        if (std::string(c.extension) != "mp4") {
            EXPECT_FALSE(loads(trace, "libavcodec")) << c.extension;
        }
    }
}

// A bitmap to encode loads its reader, the quantiser and the tracer, and
// nothing of the other formats.
TEST(StartupLibraries, EncodingABitmapLoadsTheTracerWhenCalled) {
    TempDir dir;
    const fs::path png = dir.path() / "t.png", nap = dir.path() / "t.nap";
    librariesLoaded("convert " + naptest::shellQuote(std::string(NAP_SOURCE_DIR) + "/examples/house.nap") + " -o " +
                    naptest::shellQuote(png.string()));
    ASSERT_TRUE(fs::exists(png));
    const std::string trace =
        librariesLoaded("encode " + naptest::shellQuote(png.string()) + " -o " + naptest::shellQuote(nap.string()));
    EXPECT_TRUE(fs::exists(nap)) << trace;
    for (const char* name : {"libpng16", "libimagequant", "libpotrace"}) EXPECT_TRUE(loads(trace, name)) << name;
    for (const char* name : {"libavcodec", "libcairo", "libwebp", "libnapvec"})
        EXPECT_FALSE(loads(trace, name)) << name;
}

}  // namespace
