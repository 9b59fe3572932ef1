// The gdk-pixbuf loader module: the terminal renderer by default and the
// filter on request (NAPLPS_PIXBUF_RENDERER), whole-file and incremental
// loads, the sizes an application asks for, moving pictures as animations,
// failures reported as GErrors, and the thumbnailer, all against the
// build-tree loader cache and MIME database.
#include "harness.h"

#if NAP_HAVE_PIXBUF

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <napterm/napterm.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using naptest::Bytes;
using naptest::StreamBuilder;
using naptest::TempDir;
using naptest::TempFile;

// gdk-pixbuf reads these once, on first use, so they are set before any call.
void pointAtBuildTree() {
    static const bool done = [] {
        setenv("GDK_PIXBUF_MODULE_FILE", NAP_PIXBUF_MODULE_FILE, 1);
        const char* dirs = getenv("XDG_DATA_DIRS");
        std::string all =
            std::string(NAP_PIXBUF_DATA_DIR) + ":" + (dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
        setenv("XDG_DATA_DIRS", all.c_str(), 1);
        return true;
    }();
    (void)done;
}

constexpr const char kRendererVariable[] = "NAPLPS_PIXBUF_RENDERER";

// Sets NAPLPS_PIXBUF_RENDERER for a scope (null: unset) and restores it. The
// module reads it at every load.
class RendererChoice {
public:
    explicit RendererChoice(const char* value) {
        if (const char* old = getenv(kRendererVariable)) saved_ = old;
        if (value) setenv(kRendererVariable, value, 1);
        else unsetenv(kRendererVariable);
    }
    ~RendererChoice() {
        if (saved_) setenv(kRendererVariable, saved_->c_str(), 1);
        else unsetenv(kRendererVariable);
    }
    RendererChoice(const RendererChoice&) = delete;
    RendererChoice& operator=(const RendererChoice&) = delete;

private:
    std::optional<std::string> saved_;
};

std::string shown(const char* value) { return value ? "\"" + std::string(value) + "\"" : "unset"; }

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;
Pixbuf own(GdkPixbuf* p) { return Pixbuf(p, &g_object_unref); }

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    std::string text() const { return error ? error->message : "(no error)"; }
};

// A black-outlined 200 x 100 frame with a red rectangle in its upper left and a
// blue one in its lower right (y points up in the picture, down in the pixbuf).
Bytes picture() {
    StreamBuilder b;
    b.cmd(0x32, {{0, 0}, {200, 100}});  // SET & RECT OUTLINED, black
    b.setColor(63, 0, 0);
    b.cmd(0x33, {{20, 50}, {80, 40}});  // SET & RECT FILLED: x 20..100, y 50..90
    b.setColor(0, 0, 63);
    b.cmd(0x33, {{120, 10}, {60, 30}});  // x 120..180, y 10..40
    return b.bytes();
}

// Where a picture point lands in a w x h rendering: the frame's bounds widened
// by half a percent on each side, mapped onto the pixels with y flipped.
std::pair<int, int> pixelOf(double x, double y, int w, int h) {
    const double minX = -1.0, maxX = 201.0, minY = -0.5, maxY = 100.5;
    return {static_cast<int>((x - minX) / (maxX - minX) * w), static_cast<int>((maxY - y) / (maxY - minY) * h)};
}

std::array<int, 3> rgbAt(const GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_read_pixels(p) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(p) +
                       static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(p);
    return {px[0], px[1], px[2]};
}

constexpr std::array<int, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

// The four probe points of picture(): inside each rectangle and in the two
// empty quarters, so a flip, a mirror or swapped channels all show.
void expectPicture(const GdkPixbuf* p, const std::string& what) {
    ASSERT_NE(p, nullptr) << what;
    int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    struct Probe {
        double x, y;
        std::array<int, 3> rgb;
    } probes[] = {{60, 70, kRed}, {150, 25, kBlue}, {150, 70, kBlack}, {60, 25, kBlack}};
    for (const Probe& probe : probes) {
        auto [px, py] = pixelOf(probe.x, probe.y, w, h);
        EXPECT_EQ(rgbAt(p, px, py), probe.rgb) << what << " at picture (" << probe.x << ", " << probe.y << "), pixel ("
                                               << px << ", " << py << ") of " << w << " x " << h;
    }
}

// Number of pixels whose R, G, B differ (sizes must match), with the first one.
std::string pixelDifference(const GdkPixbuf* a, const GdkPixbuf* b) {
    int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b))
        return "sizes differ: " + std::to_string(w) + " x " + std::to_string(h) + " and " +
               std::to_string(gdk_pixbuf_get_width(b)) + " x " + std::to_string(gdk_pixbuf_get_height(b));
    long differing = 0;
    std::string first;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rgbAt(a, x, y) != rgbAt(b, x, y) && differing++ == 0)
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return differing == 0 ? "" : std::to_string(differing) + " pixels differ;" + first;
}

// What napterm draws for these bytes at this size, and how a pixbuf differs
// from it: "" when every pixel agrees.
napterm::Image terminalImage(const Bytes& data, int width, int height, uint32_t blinkTenths = 0) {
    napterm::RenderOptions options;
    options.width = width;
    options.height = height;
    options.moment.blinkTenths = blinkTenths;
    return napterm::render(napterm::decode(std::span<const std::uint8_t>(data.data(), data.size())), options);
}

std::string differenceFrom(const GdkPixbuf* p, const napterm::Image& image) {
    int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    if (w != image.width || h != image.height)
        return "sizes differ: " + std::to_string(w) + " x " + std::to_string(h) + " and " +
               std::to_string(image.width) + " x " + std::to_string(image.height);
    if (gdk_pixbuf_get_n_channels(p) != 3)
        return "the pixbuf has " + std::to_string(gdk_pixbuf_get_n_channels(p)) + " channels";
    long differing = 0;
    std::string first;
    for (int y = 0; y < h; ++y) {
        const guchar* row = gdk_pixbuf_read_pixels(p) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(p);
        const std::uint8_t* want = image.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int x = 0; x < w; ++x)
            if (std::memcmp(row + 3 * x, want + 3 * x, 3) != 0 && differing++ == 0)
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
    return differing == 0 ? "" : std::to_string(differing) + " pixels differ;" + first;
}

// Distinct colours of an image, so that a comparison of two blank pictures
// cannot pass for one of two drawings.
size_t colourCount(const napterm::Image& image) {
    std::vector<uint32_t> seen;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        uint32_t c = (uint32_t{image.rgb[i]} << 16) | (uint32_t{image.rgb[i + 1]} << 8) | image.rgb[i + 2];
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    return seen.size();
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A moment `ms` milliseconds after an animation's start (gdk-pixbuf's
// animation times are GTimeVals).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GTimeVal timeAt(long ms) { return GTimeVal{1000 + ms / 1000, (ms % 1000) * 1000}; }
G_GNUC_END_IGNORE_DEPRECATIONS

// One of the project's own example pictures.
fs::path examplePicture(const char* name) { return fs::path(NAP_SOURCE_DIR) / "examples" / name; }

// The module with the renderer of the environment, whatever it is.
class PixbufLoader : public naptest::LeakCheckedTest {
protected:
    void SetUp() override {
        pointAtBuildTree();
        naptest::LeakCheckedTest::SetUp();
    }
};

// The module with NAPLPS_PIXBUF_RENDERER=filter: what the plug-in draws.
class FilterPixbufLoader : public PixbufLoader {
protected:
    RendererChoice filter_{"filter"};
};

// The module with NAPLPS_PIXBUF_RENDERER unset: the terminal renderer.
class TerminalPixbufLoader : public PixbufLoader {
protected:
    RendererChoice terminal_{nullptr};
};

struct LoaderRecord {
    int sizePrepared = 0, areaPrepared = 0;
    int announcedWidth = 0, announcedHeight = 0;
    int updatedTop = 1 << 30, updatedBottom = 0;
};

void recordLoaderSignals(GdkPixbufLoader* loader, LoaderRecord* rec) {
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gint w, gint h, gpointer user) {
                         auto* r = static_cast<LoaderRecord*>(user);
                         ++r->sizePrepared;
                         r->announcedWidth = w;
                         r->announcedHeight = h;
                     }),
                     rec);
    g_signal_connect(
        loader, "area-prepared",
        G_CALLBACK(+[](GdkPixbufLoader*, gpointer user) { ++static_cast<LoaderRecord*>(user)->areaPrepared; }), rec);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader*, gint, gint y, gint, gint h, gpointer user) {
                         auto* r = static_cast<LoaderRecord*>(user);
                         r->updatedTop = std::min(r->updatedTop, y);
                         r->updatedBottom = std::max(r->updatedBottom, y + h);
                     }),
                     rec);
}

// Feeds the stream in chunks of `chunk` bytes and closes the loader.
Pixbuf loadInChunks(GdkPixbufLoader* loader, const Bytes& data, size_t chunk, GError** error) {
    for (size_t at = 0; at < data.size(); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        if (!gdk_pixbuf_loader_write(loader, data.data() + at, n, error)) {
            gdk_pixbuf_loader_close(loader, nullptr);
            return own(nullptr);
        }
    }
    if (!gdk_pixbuf_loader_close(loader, error)) return own(nullptr);
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
    return own(p ? GDK_PIXBUF(g_object_ref(p)) : nullptr);
}

int run(const std::string& command) {
    int rc = system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string buildTreeEnvironment() {
    std::string env = "GDK_PIXBUF_MODULE_FILE=" + shellQuoted(NAP_PIXBUF_MODULE_FILE) + " XDG_DATA_DIRS=" +
                      shellQuoted(std::string(NAP_PIXBUF_DATA_DIR) + ":/usr/local/share:/usr/share");
    if (const char* renderer = getenv(kRendererVariable))
        env += std::string(" ") + kRendererVariable + "=" + shellQuoted(renderer);
    if (*NAP_PIXBUF_PRELOAD) env += " LD_PRELOAD=" + shellQuoted(NAP_PIXBUF_PRELOAD) + " ASAN_OPTIONS=detect_leaks=0";
    return env;
}

// ---- Whole files ----

TEST_F(FilterPixbufLoader, FileLoadsAtTheDefaultWidthWithItsAspect) {
    for (const char* name : {"picture.nap", "PICTURE.NAP"}) {
        TempFile file(picture(), name);
        ErrorHolder err;
        Pixbuf p = own(gdk_pixbuf_new_from_file(file.path().c_str(), &err.error));
        ASSERT_TRUE(p) << name << ": " << err.text();
        EXPECT_EQ(gdk_pixbuf_get_width(p.get()), 640) << name;
        EXPECT_NEAR(gdk_pixbuf_get_height(p.get()), 320, 1) << name;  // the frame is twice as wide as high
        expectPicture(p.get(), name);
    }
}

TEST_F(PixbufLoader, FormatIsRegisteredUnderItsNameTypeAndExtension) {
    TempFile file(picture());
    // The size is learnt from the size-prepared step, without rendering: the
    // terminal's screen, or the filter's 640 pixels wide with the picture's
    // aspect (the frame is twice as wide as high).
    struct Case {
        const char* renderer;
        int width, height;
    } cases[] = {{nullptr, 640, 480}, {"terminal", 640, 480}, {"filter", 640, 320}};
    for (const Case& c : cases) {
        RendererChoice choice(c.renderer);
        int w = 0, h = 0;
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.path().c_str(), &w, &h);
        ASSERT_NE(format, nullptr) << shown(c.renderer);
        gchar* name = gdk_pixbuf_format_get_name(format);
        gchar** mimes = gdk_pixbuf_format_get_mime_types(format);
        gchar** exts = gdk_pixbuf_format_get_extensions(format);
        EXPECT_STREQ(name, "naplps");
        ASSERT_NE(mimes[0], nullptr);
        EXPECT_STREQ(mimes[0], "image/x-naplps");
        ASSERT_NE(exts[0], nullptr);
        EXPECT_STREQ(exts[0], "nap");
        EXPECT_TRUE(gdk_pixbuf_format_is_scalable(format));
        g_free(name);
        g_strfreev(mimes);
        g_strfreev(exts);
        EXPECT_EQ(w, c.width) << shown(c.renderer);
        EXPECT_NEAR(h, c.height, 1) << shown(c.renderer);
    }
}

TEST_F(FilterPixbufLoader, SameRowsAsTheCommandLineTool) {
    TempFile file(picture());
    TempDir out;
    fs::path png = out.path() / "picture.png";
    ASSERT_EQ(run(shellQuoted(NAP_CLI_PATH) + " convert --renderer filter " + shellQuoted(file.path()) + " -o " +
                  shellQuoted(png)),
              0);
    ErrorHolder err;
    Pixbuf reference = own(gdk_pixbuf_new_from_file(png.c_str(), &err.error));
    ASSERT_TRUE(reference) << err.text();
    int w = gdk_pixbuf_get_width(reference.get()), h = gdk_pixbuf_get_height(reference.get());
    // Asked for the tool's size exactly, the loader paints the same document.
    Pixbuf ours = own(gdk_pixbuf_new_from_file_at_scale(file.path().c_str(), w, h, FALSE, &err.error));
    ASSERT_TRUE(ours) << err.text();
    EXPECT_EQ(pixelDifference(ours.get(), reference.get()), "");
    expectPicture(ours.get(), "loader at the tool's size");
}

// ---- Incremental loading ----

TEST_F(FilterPixbufLoader, IncrementalLoadInSmallChunksMatchesTheWholeFile) {
    Bytes data = picture();
    TempFile file(data);
    ErrorHolder err;
    Pixbuf whole = own(gdk_pixbuf_new_from_file(file.path().c_str(), &err.error));
    ASSERT_TRUE(whole) << err.text();

    for (size_t chunk : {size_t{1}, size_t{7}, data.size()}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("naplps", &err.error);
        ASSERT_NE(loader, nullptr) << err.text();
        LoaderRecord rec;
        recordLoaderSignals(loader, &rec);
        Pixbuf p = loadInChunks(loader, data, chunk, &err.error);
        g_object_unref(loader);
        ASSERT_TRUE(p) << err.text();
        EXPECT_EQ(pixelDifference(p.get(), whole.get()), "");
        EXPECT_EQ(rec.sizePrepared, 1);
        EXPECT_EQ(rec.areaPrepared, 1);
        EXPECT_EQ(rec.announcedWidth, gdk_pixbuf_get_width(whole.get()));
        EXPECT_EQ(rec.announcedHeight, gdk_pixbuf_get_height(whole.get()));
        EXPECT_EQ(rec.updatedTop, 0);
        EXPECT_EQ(rec.updatedBottom, gdk_pixbuf_get_height(whole.get()));
    }
}

TEST_F(FilterPixbufLoader, LoaderChosenByMimeTypeHonoursSetSize) {
    ErrorHolder err;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-naplps", &err.error);
    ASSERT_NE(loader, nullptr) << err.text();
    gdk_pixbuf_loader_set_size(loader, 101, 77);
    Pixbuf p = loadInChunks(loader, picture(), 7, &err.error);
    g_object_unref(loader);
    ASSERT_TRUE(p) << err.text();
    // Rendered at that size, not scaled afterwards: the probes stay exact.
    EXPECT_EQ(gdk_pixbuf_get_width(p.get()), 101);
    EXPECT_EQ(gdk_pixbuf_get_height(p.get()), 77);
    expectPicture(p.get(), "101 x 77");
}

// ---- Sizes asked for by the application ----

TEST_F(FilterPixbufLoader, RequestedSizesAreHonoured) {
    struct Case {
        int width, height;
        gboolean keepAspect;
        int expectWidth, expectHeight;
    } cases[] = {
        {200, 200, TRUE, 200, 100},   // fits inside, aspect kept
        {1000, 100, TRUE, 200, 100},  // the height limits
        {300, 300, FALSE, 300, 300},  // stretched
        {-1, 64, TRUE, 128, 64},      // only the height given
        {1280, -1, TRUE, 1280, 640},  // larger than the default
    };
    TempFile file(picture());
    for (const Case& c : cases) {
        std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        ErrorHolder err;
        Pixbuf p =
            own(gdk_pixbuf_new_from_file_at_scale(file.path().c_str(), c.width, c.height, c.keepAspect, &err.error));
        ASSERT_TRUE(p) << what << ": " << err.text();
        EXPECT_NEAR(gdk_pixbuf_get_width(p.get()), c.expectWidth, 1) << what;
        EXPECT_NEAR(gdk_pixbuf_get_height(p.get()), c.expectHeight, 1) << what;
        expectPicture(p.get(), what);
    }
    ErrorHolder err;
    Pixbuf p = own(gdk_pixbuf_new_from_file_at_size(file.path().c_str(), 64, 64, &err.error));
    ASSERT_TRUE(p) << err.text();
    EXPECT_EQ(gdk_pixbuf_get_width(p.get()), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(p.get()), 32);
}

// ---- The terminal renderer, the default ----

// A filled rectangle in map entry 9, which then blinks to entry 6's colour,
// half a second each way.
Bytes blinkingPicture() {
    StreamBuilder b;
    b.raw({0x3E, 0x64});                  // SELECT COLOR 9
    b.cmd(0x33, {{32, 32}, {192, 128}});  // SET & RECT FILLED
    b.raw({0x3F, 0x58, 0x45, 0x45});      // BLINK to 6, 5 tenths on, 5 off
    return b.bytes();
}

enum class Way { File, AtScale, AtSize, Loader };

// Loads `path` (whose bytes are `data`) the way an application would.
Pixbuf load(Way way, const fs::path& path, const Bytes& data, int width, int height, gboolean keepAspect,
            GError** error) {
    switch (way) {
        case Way::File: return own(gdk_pixbuf_new_from_file(path.c_str(), error));
        case Way::AtScale:
            return own(gdk_pixbuf_new_from_file_at_scale(path.c_str(), width, height, keepAspect, error));
        case Way::AtSize: return own(gdk_pixbuf_new_from_file_at_size(path.c_str(), width, height, error));
        case Way::Loader: {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-naplps", error);
            if (!loader) return own(nullptr);
            if (width > 0 && height > 0) gdk_pixbuf_loader_set_size(loader, width, height);
            Pixbuf p = loadInChunks(loader, data, 7, error);
            g_object_unref(loader);
            return p;
        }
    }
    return own(nullptr);
}

// Every way of asking, at every kind of size: the pixbuf has the size asked
// for (the terminal's 4:3 kept where the request is a scale to fit) and is
// napterm's picture drawn at that size, pixel for pixel.
TEST_F(TerminalPixbufLoader, PicturesAreNaptermsAtEverySize) {
    struct Case {
        const char* what;
        Way way;
        int width, height;
        gboolean keepAspect;
        int expectWidth, expectHeight;
    } cases[] = {
        {"whole file", Way::File, 0, 0, TRUE, 640, 480},
        {"loader without a size", Way::Loader, 0, 0, TRUE, 640, 480},
        {"loader set to 101 x 77", Way::Loader, 101, 77, TRUE, 101, 77},
        {"fit in 200 x 200", Way::AtScale, 200, 200, TRUE, 200, 150},
        {"fit in 1000 x 100", Way::AtScale, 1000, 100, TRUE, 133, 100},
        {"stretched to 300 x 300", Way::AtScale, 300, 300, FALSE, 300, 300},
        {"64 high", Way::AtScale, -1, 64, TRUE, 85, 64},
        {"1280 wide", Way::AtScale, 1280, -1, TRUE, 1280, 960},
        {"at size 64", Way::AtSize, 64, 64, TRUE, 64, 48},
    };
    // Two of the project's examples that the terminal draws in many colours
    // (the others draw for the filter, off the terminal's screen), and the
    // crafted pictures of this file.
    struct Input {
        const char* name;
        Bytes data;
    } inputs[] = {{"testcard.nap", readFile(examplePicture("testcard.nap"))},
                  {"shapes.nap", readFile(examplePicture("shapes.nap"))},
                  {"picture()", picture()},
                  {"blinkingPicture()", blinkingPicture()}};
    for (const Input& input : inputs) {
        ASSERT_GE(colourCount(terminalImage(input.data, 640, 480)), 2u) << input.name << " draws nothing";
        TempFile file(input.data);
        const fs::path& path = file.path();
        const Bytes& data = input.data;
        for (const Case& c : cases) {
            std::string what = std::string(input.name) + ", " + c.what;
            ErrorHolder err;
            Pixbuf p = load(c.way, path, data, c.width, c.height, c.keepAspect, &err.error);
            ASSERT_TRUE(p) << what << ": " << err.text();
            int w = gdk_pixbuf_get_width(p.get()), h = gdk_pixbuf_get_height(p.get());
            EXPECT_NEAR(w, c.expectWidth, 1) << what;
            EXPECT_NEAR(h, c.expectHeight, 1) << what;
            EXPECT_FALSE(gdk_pixbuf_get_has_alpha(p.get())) << what;
            EXPECT_EQ(differenceFrom(p.get(), terminalImage(data, w, h)), "") << what;
        }
    }
}

// The loader's own ceiling, which a file manager relies on: a stream is read
// as far as its first MiB, and painting stops at a quarter of napterm's
// default work, giving what was drawn by then.
TEST_F(TerminalPixbufLoader, APictureThatCostsTooMuchShowsWhatWasDrawnSoFar) {
    const Bytes whiteScreen = {0x0E, 0x33, 0x40, 0x40, 0x40, 0x5B, 0x79, 0x78};  // SO, filled RECT
    struct Case {
        const char* what;
        Bytes stream;
        Bytes drawnSoFar;  // what the loader draws: a prefix, or the stream with less work
        uint64_t work;
    };
    std::vector<Case> cases;
    {
        // A white screen after a MiB of bytes that draw nothing: not reached.
        Bytes b(std::size_t{1} << 20, 0x7F);
        const Bytes prefix = b;
        b.insert(b.end(), whiteScreen.begin(), whiteScreen.end());
        cases.push_back({"a white screen after 1 MiB", b, prefix, napterm::RenderOptions{}.maxPixelWrites});
    }
    {
        // Four hundred full screens, 250 in colour 1 and then 150 in colour 7
        // (SELECT COLOR), 1.2 x 10^8 pixel writes: the loader stops at 6.7 x 10^7,
        // in colour 1; napterm's whole budget ends in colour 7.
        Bytes b = {0x0E};
        for (int k = 0; k < 400; ++k) {
            b.push_back(0x3E);  // SELECT COLOR: entry 1, then entry 7
            b.push_back(k < 250 ? 0x44 : 0x5C);
            b.insert(b.end(), whiteScreen.begin() + 1, whiteScreen.end());
        }
        cases.push_back({"400 full-screen fills", b, b, uint64_t{1} << 26});
    }
    for (const Case& c : cases) {
        TempFile file(c.stream);
        ErrorHolder err;
        Pixbuf p = load(Way::File, file.path(), c.stream, 0, 0, TRUE, &err.error);
        ASSERT_TRUE(p) << c.what << ": " << err.text();
        napterm::RenderOptions options;
        options.maxPixelWrites = c.work;
        const napterm::Picture drawn = napterm::decode(c.drawnSoFar);
        EXPECT_EQ(differenceFrom(p.get(), napterm::render(drawn, options)), "") << c.what;
        EXPECT_NE(differenceFrom(p.get(), terminalImage(c.stream, 640, 480)), "") << c.what << ": drawn whole";
    }
}

// Unset, empty or "terminal" in any case: the terminal; "filter" in any case:
// the filter's picture, zoomed to what it drew, as before.
TEST_F(PixbufLoader, TheEnvironmentChoosesTheRenderer) {
    struct Case {
        const char* value;
        bool terminal;
    } cases[] = {{nullptr, true},    {"", true},        {"terminal", true},
                 {"TERMINAL", true}, {"filter", false}, {"Filter", false}};
    Bytes data = picture();
    TempFile file(data);
    for (const Case& c : cases) {
        RendererChoice choice(c.value);
        ErrorHolder err;
        Pixbuf p = own(gdk_pixbuf_new_from_file(file.path().c_str(), &err.error));
        ASSERT_TRUE(p) << shown(c.value) << ": " << err.text();
        int w = gdk_pixbuf_get_width(p.get()), h = gdk_pixbuf_get_height(p.get());
        napterm::Image terminal = terminalImage(data, w, h);
        if (c.terminal) {
            EXPECT_EQ(w, 640) << shown(c.value);
            EXPECT_EQ(h, 480) << shown(c.value);
            EXPECT_EQ(differenceFrom(p.get(), terminal), "") << shown(c.value);
        } else {
            EXPECT_EQ(w, 640) << shown(c.value);
            EXPECT_NEAR(h, 320, 1) << shown(c.value);
            expectPicture(p.get(), shown(c.value));
            EXPECT_NE(differenceFrom(p.get(), terminal), "") << shown(c.value);
        }
    }
}

// A still shows the picture as the stream leaves it, blinking colours in
// their "on" phase: through a loader, and in what the thumbnailer writes.
TEST_F(TerminalPixbufLoader, StillsShowBlinkingColoursOn) {
    Bytes data = blinkingPicture();
    ASSERT_NE(colourCount(terminalImage(data, 64, 48)), 1u);
    ASSERT_NE(terminalImage(data, 64, 48, 0).rgb, terminalImage(data, 64, 48, 5).rgb) << "the stream does not blink";
    TempFile file(data);
    ErrorHolder err;
    Pixbuf p = own(gdk_pixbuf_new_from_file_at_size(file.path().c_str(), 64, 64, &err.error));
    ASSERT_TRUE(p) << err.text();
    EXPECT_EQ(differenceFrom(p.get(), terminalImage(data, 64, 48, 0)), "");
    EXPECT_NE(differenceFrom(p.get(), terminalImage(data, 64, 48, 5)), "");
}

// ---- Moving pictures as animations ----

// SELECT COLOR of map entry `entry` and a filled square at x.
void square(StreamBuilder& b, int entry, int x) {
    b.raw({0x3E, 0x40 + 4 * entry});
    b.cmd(0x33, {{x, 32}, {48, 48}});
}
void wait(StreamBuilder& b, int tenths) { b.raw({0x3D, 0x5C, 0x40 + tenths}); }

// One moment of an animation: `at` milliseconds after its start it shows the
// picture of `stream` at blink time `blinkTenths`, for `delay` more ms (-1:
// for ever).
struct Moment {
    int at;
    Bytes stream;
    uint32_t blinkTenths;
    int delay;
};

struct AnimationCase {
    const char* what;
    Bytes stream;
    std::vector<Moment> moments;  // empty: a static image
};

std::vector<AnimationCase> animationCases() {
    std::vector<AnimationCase> cases;
    {
        StreamBuilder b, first, second;
        square(b, 1, 16);
        first = b;
        wait(b, 5);
        square(b, 2, 96);
        second = b;
        wait(b, 10);
        square(b, 3, 176);
        cases.push_back({"two WAITs: three scenes",
                         b.bytes(),
                         {{0, first.bytes(), 0, 500},
                          {499, first.bytes(), 0, 1},
                          {500, second.bytes(), 0, 1000},
                          {1500, b.bytes(), 0, -1},
                          {100000, b.bytes(), 0, -1}}});
    }
    {
        Bytes blink = blinkingPicture();
        cases.push_back({"blinking: on and off, half a second each, for ever",
                         blink,
                         {{0, blink, 0, 500},
                          {500, blink, 5, 500},
                          {1000, blink, 0, 500},
                          {1700, blink, 5, 300},
                          {60200, blink, 0, 300}}});
    }
    {
        // Blink time runs during the pause, and again once the stream ends.
        StreamBuilder b;
        b.raw(blinkingPicture());
        StreamBuilder before = b;
        wait(b, 10);
        square(b, 2, 176);
        cases.push_back({"blinking through a WAIT",
                         b.bytes(),
                         {{0, before.bytes(), 0, 500},
                          {500, before.bytes(), 5, 500},
                          {1000, b.bytes(), 0, 500},
                          {1500, b.bytes(), 5, 500},
                          {2000, b.bytes(), 0, 500}}});
    }
    cases.push_back({"nothing that moves", picture(), {}});
    {
        StreamBuilder b;
        square(b, 1, 16);
        wait(b, 20);
        cases.push_back({"a WAIT after the last drawing", b.bytes(), {}});
    }
    {
        StreamBuilder b;
        square(b, 9, 16);
        b.raw({0x3F, 0x64, 0x45, 0x45});  // entry 9 blinks to its own colour
        cases.push_back({"blinking to the same colour", b.bytes(), {}});
    }
    return cases;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // gdk-pixbuf's animation times are GTimeVals

    // Plays `animation` against `c` at width x height.
    void
    expectTimeline(GdkPixbufAnimation* animation, const AnimationCase& c, int width, int height,
                   const std::string& what) {
    ASSERT_NE(animation, nullptr) << what;
    EXPECT_EQ(gdk_pixbuf_animation_get_width(animation), width) << what;
    EXPECT_EQ(gdk_pixbuf_animation_get_height(animation), height) << what;
    // The static image is the still: the end of the stream, blinking colours on.
    EXPECT_EQ(differenceFrom(gdk_pixbuf_animation_get_static_image(animation), terminalImage(c.stream, width, height)),
              "")
        << what;
    EXPECT_EQ(gdk_pixbuf_animation_is_static_image(animation), c.moments.empty() ? TRUE : FALSE) << what;
    if (c.moments.empty()) return;
    GTimeVal start = timeAt(0);
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &start);
    for (const Moment& m : c.moments) {
        std::string when = what + " at " + std::to_string(m.at) + " ms";
        GTimeVal now = timeAt(m.at);
        gdk_pixbuf_animation_iter_advance(iter, &now);
        ASSERT_EQ(colourCount(terminalImage(m.stream, width, height, m.blinkTenths)) > 1, true) << when;
        EXPECT_EQ(differenceFrom(gdk_pixbuf_animation_iter_get_pixbuf(iter),
                                 terminalImage(m.stream, width, height, m.blinkTenths)),
                  "")
            << when;
        EXPECT_EQ(gdk_pixbuf_animation_iter_get_delay_time(iter), m.delay) << when;
        EXPECT_FALSE(gdk_pixbuf_animation_iter_on_currently_loading_frame(iter)) << when;
    }
    g_object_unref(iter);
}

G_GNUC_END_IGNORE_DEPRECATIONS

// gdk_pixbuf_animation_new_from_file at the terminal's size, and a loader set
// to a smaller size: a moving picture plays its scenes and blink phases with
// their delays; one that does not move is a static image.
TEST_F(TerminalPixbufLoader, MovingPicturesAreAnimations) {
    for (const AnimationCase& c : animationCases()) {
        TempFile file(c.stream);
        {
            ErrorHolder err;
            GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(file.path().c_str(), &err.error);
            ASSERT_NE(animation, nullptr) << c.what << ": " << err.text();
            expectTimeline(animation, c, 640, 480, std::string(c.what) + ", from the file");
            g_object_unref(animation);
        }
        ErrorHolder err;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("naplps", &err.error);
        ASSERT_NE(loader, nullptr) << err.text();
        gdk_pixbuf_loader_set_size(loader, 160, 120);
        Pixbuf still = loadInChunks(loader, c.stream, 5, &err.error);
        ASSERT_TRUE(still) << c.what << ": " << err.text();
        EXPECT_EQ(differenceFrom(still.get(), terminalImage(c.stream, 160, 120)), "") << c.what;
        expectTimeline(gdk_pixbuf_loader_get_animation(loader), c, 160, 120, std::string(c.what) + ", by a loader");
        g_object_unref(loader);
    }
}

// The animation is napterm::timeline's, frame for frame, from the file at
// the terminal's size and from a loader set to a smaller one: each frame is
// the timeline's frame drawn at that size, for its tenths, a looping
// timeline plays its cycle again after the end, and a timeline of one frame
// is a static image.
TEST_F(TerminalPixbufLoader, AnimationsPlayNaptermsTimelineFrameForFrame) {
    std::vector<Bytes> streams;
    for (const AnimationCase& c : animationCases()) streams.push_back(c.stream);
    {
        // Scenes while two processes of different periods (4 and 7 tenths) blink.
        StreamBuilder b;
        for (int entry = 1; entry <= 2; ++entry) {
            square(b, entry, entry * 64);
            b.raw({0x3F, 0x40 + 4 * (entry + 8), 0x40 + entry, 0x40 + 3 * entry, 0x40});
            wait(b, 9 * entry);
        }
        streams.push_back(b.bytes());
    }
    {
        // The blinking square covered after a pause: the colours go on
        // changing where nothing shows them, and the frames still follow.
        StreamBuilder b;
        b.raw(blinkingPicture());
        wait(b, 10);
        b.raw({0x3E, 0x48});
        b.cmd(0x33, {{0, 0}, {255, 200}});
        streams.push_back(b.bytes());
    }
    struct Size {
        int width, height;
        bool byLoader;
    } sizes[] = {{640, 480, false}, {160, 120, true}};
    for (size_t s = 0; s < streams.size(); ++s) {
        const Bytes& stream = streams[s];
        const napterm::Timeline t = napterm::timeline(napterm::decode(std::span<const std::uint8_t>(stream)));
        ASSERT_FALSE(t.frames.empty());
        TempFile file(stream);
        for (const Size& size : sizes) {
            const std::string what = "stream " + std::to_string(s) + " at " + std::to_string(size.width) + " x " +
                                     std::to_string(size.height);
            ErrorHolder err;
            GdkPixbufLoader* loader = nullptr;
            GdkPixbufAnimation* animation = nullptr;
            if (size.byLoader) {
                loader = gdk_pixbuf_loader_new_with_type("naplps", &err.error);
                ASSERT_NE(loader, nullptr) << err.text();
                gdk_pixbuf_loader_set_size(loader, size.width, size.height);
                ASSERT_TRUE(loadInChunks(loader, stream, 5, &err.error)) << what << ": " << err.text();
                animation = GDK_PIXBUF_ANIMATION(g_object_ref(gdk_pixbuf_loader_get_animation(loader)));
                g_object_unref(loader);
            } else {
                animation = gdk_pixbuf_animation_new_from_file(file.path().c_str(), &err.error);
            }
            ASSERT_NE(animation, nullptr) << what << ": " << err.text();
            EXPECT_EQ(gdk_pixbuf_animation_is_static_image(animation), t.frames.size() == 1 ? TRUE : FALSE) << what;
            // Every frame once, then the cycle once more.
            std::vector<size_t> order;
            for (size_t k = 0; k < t.frames.size(); ++k) order.push_back(k);
            for (size_t k = t.cycleStart; t.loops && k < t.frames.size(); ++k) order.push_back(k);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GTimeVal now = timeAt(0);
            GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &now);
            long at = 0;
            for (size_t k : order) {
                const std::string when = what + ", frame " + std::to_string(k) + " at " + std::to_string(at) + " ms";
                const napterm::TimelineFrame& f = t.frames[k];
                napterm::Frame frame;
                frame.index = t.screens.at(f.screen);
                frame.map = f.map;
                now = timeAt(at);
                gdk_pixbuf_animation_iter_advance(iter, &now);
                EXPECT_EQ(differenceFrom(gdk_pixbuf_animation_iter_get_pixbuf(iter),
                                         napterm::render(frame, size.width, size.height)),
                          "")
                    << when;
                const bool stays = !t.loops && k + 1 == t.frames.size();
                EXPECT_EQ(gdk_pixbuf_animation_iter_get_delay_time(iter), stays ? -1 : static_cast<int>(f.tenths) * 100)
                    << when;
                at += static_cast<long>(f.tenths) * 100;
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(iter);
            g_object_unref(animation);
        }
    }
}

// Streams whose timelines would be huge: thousands of scenes, blink
// processes whose cycle is hours long, thousands of blink processes, a WAIT
// of hours, thousands of pauses blinking in new colours. napterm's timeline
// keeps its bounds, and each loads as an animation of at most 64 distinct
// frames (the module's bound) that ends on, or starts its cycle with, the
// still.
TEST_F(TerminalPixbufLoader, HugeTimelinesStayBounded) {
    struct Case {
        const char* what;
        Bytes stream;
        bool moreFramesThanImages = false;  // the module's image bound is reached
    };
    std::vector<Case> cases;
    {
        StreamBuilder b;
        for (int k = 0; k < 3000; ++k) {
            square(b, 1 + k % 15, (k * 8) % 200);
            wait(b, 1);
        }
        square(b, 7, 200);
        cases.push_back({"3000 scenes", b.bytes()});
    }
    {
        StreamBuilder b;
        for (int entry = 1; entry < 16; ++entry) {
            square(b, entry, entry * 12);
            b.raw({0x3F, 0x40, 0x40 + 20 + entry, 0x40 + 21 + entry, 0x40});  // on 20+e, off 21+e tenths
        }
        cases.push_back({"15 blink processes of different periods", b.bytes()});
    }
    {
        // RESET stops the processes and lifts the decoder's bound on them.
        StreamBuilder b;
        for (int k = 0; k < 3000; ++k) {
            b.raw({0x20, 0x40, 0x42});  // RESET: blink processes
            square(b, 1 + k % 15, k % 200);
            b.raw({0x3F, 0x40 + 4 * ((k + 3) % 16), 0x41 + k % 60, 0x42 + k % 59});
            wait(b, 1);
        }
        cases.push_back({"3000 blink processes between RESETs", b.bytes()});
    }
    {
        StreamBuilder b;
        b.raw(blinkingPicture());
        b.raw({0x3D, 0x5C});
        for (int k = 0; k < 4000; ++k) b.raw({0x7F});  // 4000 x 6.3 s
        square(b, 2, 176);
        cases.push_back({"a seven-hour WAIT while blinking", b.bytes()});
    }
    {
        // Each pause blinks in colours of its own: more distinct frames than
        // the module keeps images.
        StreamBuilder b;
        b.raw(blinkingPicture());
        for (int k = 0; k < 3000; ++k) {
            b.raw({0x3C, 0x40 + k % 64, 0x40 + k / 64 % 64, 0x40});  // SET COLOR of the blinking entry
            wait(b, 20);
        }
        cases.push_back({"3000 blinking pauses in new colours", b.bytes(), true});
    }
    for (const Case& c : cases) {
        // napterm's timeline is bounded, and the module keeps fewer images than
        // it has distinct frames where it has many.
        const napterm::Timeline t =
            napterm::timeline(napterm::decode(std::span<const std::uint8_t>(c.stream.data(), c.stream.size())));
        const napterm::TimelineLimits limits;
        EXPECT_LE(t.frames.size(), limits.maxFrames) << c.what;
        EXPECT_LE(t.screens.size(), limits.maxScreens + 1) << c.what;
        std::vector<std::pair<std::uint32_t, napterm::DisplayMap>> distinct;
        for (const napterm::TimelineFrame& f : t.frames)
            if (std::find(distinct.begin(), distinct.end(), std::pair(f.screen, f.map)) == distinct.end())
                distinct.emplace_back(f.screen, f.map);
        if (c.moreFramesThanImages) {
            EXPECT_GT(distinct.size(), 64u) << c.what;
        }
        TempFile file(c.stream);
        const napterm::Image still = terminalImage(c.stream, 640, 480);
        ErrorHolder err;
        GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(file.path().c_str(), &err.error);
        ASSERT_NE(animation, nullptr) << c.what << ": " << err.text();
        EXPECT_FALSE(gdk_pixbuf_animation_is_static_image(animation)) << c.what;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GTimeVal now = timeAt(0);
        GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &now);
        std::vector<GdkPixbuf*> seen;
        long at = 0;
        bool reachedStill = false;
        for (int step = 0; step < 10000; ++step) {
            GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(iter);
            if (std::find(seen.begin(), seen.end(), frame) == seen.end()) {
                seen.push_back(frame);
                reachedStill = reachedStill || differenceFrom(frame, still) == "";
            }
            int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
            if (delay < 0) break;
            ASSERT_GT(delay, 0) << c.what;
            at += delay;
            now = timeAt(at);
            gdk_pixbuf_animation_iter_advance(iter, &now);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        EXPECT_GT(seen.size(), 1u) << c.what;
        EXPECT_LE(seen.size(), 64u) << c.what;
        EXPECT_TRUE(reachedStill) << c.what;
        g_object_unref(iter);
        g_object_unref(animation);
    }
}

// The filter has no time: its picture is a static image, the still the
// filter draws.
TEST_F(FilterPixbufLoader, AnimationsAreStaticImages) {
    TempFile file(blinkingPicture());
    ErrorHolder err;
    GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(file.path().c_str(), &err.error);
    ASSERT_NE(animation, nullptr) << err.text();
    EXPECT_TRUE(gdk_pixbuf_animation_is_static_image(animation));
    Pixbuf still = own(gdk_pixbuf_new_from_file(file.path().c_str(), &err.error));
    ASSERT_TRUE(still) << err.text();
    EXPECT_EQ(pixelDifference(gdk_pixbuf_animation_get_static_image(animation), still.get()), "");
    g_object_unref(animation);
}

// ---- Failures ----

// Both renderers refuse the same streams.
constexpr const char* kRenderers[] = {nullptr, "filter"};

TEST_F(PixbufLoader, UnreadableFilesGiveAnError) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder.nap");
    std::ofstream(dir.path() / "empty.nap").close();
    for (const char* renderer : kRenderers) {
        RendererChoice choice(renderer);
        for (const char* name : {"folder.nap", "empty.nap", "missing.nap"}) {
            std::string what = std::string(name) + " with the renderer " + shown(renderer);
            fs::path path = dir.path() / name;
            ErrorHolder err;
            Pixbuf p = own(gdk_pixbuf_new_from_file(path.c_str(), &err.error));
            EXPECT_FALSE(p) << what;
            ASSERT_NE(err.error, nullptr) << what;
            EXPECT_NE(std::string(err.error->message), "") << what;
            // Through a loader of the type the same files fail too.
            ErrorHolder err2;
            p = own(gdk_pixbuf_new_from_file_at_size(path.c_str(), 32, 32, &err2.error));
            EXPECT_FALSE(p) << what;
            EXPECT_NE(err2.error, nullptr) << what;
        }
    }
}

TEST_F(PixbufLoader, EmptyStreamThroughALoaderIsCorrupt) {
    for (const char* renderer : kRenderers) {
        RendererChoice choice(renderer);
        ErrorHolder err;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("naplps", &err.error);
        ASSERT_NE(loader, nullptr) << err.text();
        guchar nothing = 0;
        EXPECT_TRUE(gdk_pixbuf_loader_write(loader, &nothing, 0, &err.error)) << err.text();
        EXPECT_FALSE(gdk_pixbuf_loader_close(loader, &err.error)) << shown(renderer);
        EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr) << shown(renderer);
        g_object_unref(loader);
        ASSERT_NE(err.error, nullptr) << shown(renderer);
        EXPECT_TRUE(g_error_matches(err.error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE))
            << shown(renderer) << ": " << err.text();
    }
}

// A size whose rows gdk-pixbuf cannot address is refused with an error by
// both renderers, before any pixel is allocated.
TEST_F(PixbufLoader, APictureTooLargeToHoldIsAnError) {
    TempFile file(picture());
    for (const char* renderer : kRenderers) {
        RendererChoice choice(renderer);
        ErrorHolder err;
        Pixbuf p = own(gdk_pixbuf_new_from_file_at_scale(file.path().c_str(), 800000000, -1, TRUE, &err.error));
        EXPECT_FALSE(p) << shown(renderer);
        ASSERT_NE(err.error, nullptr) << shown(renderer);
        EXPECT_TRUE(g_error_matches(err.error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY))
            << shown(renderer) << ": " << err.text();
    }
}

// A value that names no renderer fails every load, whichever way it is made,
// with a GError that names the variable and the values it takes.
TEST_F(PixbufLoader, AnUnknownRendererIsAnError) {
    TempFile file(picture());
    for (const char* value : {"svg", "filters", " terminal", "terminal,filter", "\xff"}) {
        RendererChoice choice(value);
        ErrorHolder fromFile;
        EXPECT_FALSE(own(gdk_pixbuf_new_from_file(file.path().c_str(), &fromFile.error))) << shown(value);
        ErrorHolder atSize;
        EXPECT_FALSE(own(gdk_pixbuf_new_from_file_at_size(file.path().c_str(), 64, 64, &atSize.error))) << shown(value);
        ErrorHolder fed;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("naplps", &fed.error);
        ASSERT_NE(loader, nullptr) << fed.text();
        EXPECT_FALSE(loadInChunks(loader, picture(), 7, &fed.error)) << shown(value);
        g_object_unref(loader);
        for (const ErrorHolder* err : {&fromFile, &atSize, &fed}) {
            ASSERT_NE(err->error, nullptr) << shown(value);
            EXPECT_TRUE(g_error_matches(err->error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED)) << err->text();
            EXPECT_NE(err->text().find(kRendererVariable), std::string::npos) << err->text();
            EXPECT_NE(err->text().find("\"filter\""), std::string::npos) << err->text();
            EXPECT_TRUE(g_utf8_validate(err->error->message, -1, nullptr)) << shown(value);
        }
    }
}

// Every allocation of the filter failing in turn: either the picture comes
// out (a dropped command is not an error) or a GError does; never a crash,
// and whatever the filter obtained is released.
TEST_F(FilterPixbufLoader, EveryFailedAllocationIsAnErrorOrAPicture) {
    TempFile file(picture());
    int errors = 0;
    for (int64_t n = 1; n < 1000; ++n) {
        int64_t before = naptest::liveBlocks();
        krnTestReset();
        krnTestFailAllocAt(n);
        ErrorHolder err;
        Pixbuf p = own(gdk_pixbuf_new_from_file(file.path().c_str(), &err.error));
        bool reached = krnTestAllocCalls() >= n;
        krnTestFailAllocAt(0);
        EXPECT_EQ(naptest::liveBlocks(), before) << "failure at allocation " << n << ": " << naptest::liveReport();
        if (!p) {
            ++errors;
            ASSERT_NE(err.error, nullptr) << "allocation " << n;
            EXPECT_EQ(err.error->domain, GDK_PIXBUF_ERROR) << "allocation " << n;
        }
        if (!reached) {
            ASSERT_TRUE(p) << "no failure was injected, yet: " << err.text();
            expectPicture(p.get(), "after the last allocation");
            break;
        }
    }
    EXPECT_GT(errors, 0);  // the start-up allocations of the filter cannot be survived
}

// Real pictures: each opens at a thumbnail size through a file load and
// through a loader fed in small chunks, with the same pixels both ways, with
// either renderer; the terminal's are napterm's pictures.
TEST_F(PixbufLoader, CorpusPicturesLoadBothWaysAlike) {
    auto files = naptest::corpusFiles();
    NAP_NEEDS_SHARED(files.empty(), "corpus/");
    size_t animated = 0;
    for (const char* renderer : kRenderers) {
        RendererChoice choice(renderer);
        for (const fs::path& path : files) {
            std::string what = path.filename().string() + " with the renderer " + shown(renderer);
            Bytes data = readFile(path);
            ErrorHolder err;
            Pixbuf fromFile = own(gdk_pixbuf_new_from_file_at_size(path.c_str(), 96, 96, &err.error));
            if (data.empty()) {
                EXPECT_FALSE(fromFile) << what;
                continue;
            }
            ASSERT_TRUE(fromFile) << what << ": " << err.text();
            int w = gdk_pixbuf_get_width(fromFile.get()), h = gdk_pixbuf_get_height(fromFile.get());
            EXPECT_EQ(std::max(w, h), 96) << what;
            if (!renderer) {
                EXPECT_EQ(h, 72) << what;
                EXPECT_EQ(differenceFrom(fromFile.get(), terminalImage(data, w, h)), "") << what;
            }

            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("naplps", &err.error);
            ASSERT_NE(loader, nullptr) << err.text();
            gdk_pixbuf_loader_set_size(loader, w, h);
            Pixbuf chunked = loadInChunks(loader, data, 7, &err.error);
            ASSERT_TRUE(chunked) << what << ": " << err.text();
            EXPECT_EQ(pixelDifference(chunked.get(), fromFile.get()), "") << what;
            // The loader's animation: its static image is the still, and every
            // frame has the size asked for and a delay.
            GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader);
            ASSERT_NE(animation, nullptr) << what;
            EXPECT_EQ(pixelDifference(gdk_pixbuf_animation_get_static_image(animation), fromFile.get()), "") << what;
            if (!renderer && !gdk_pixbuf_animation_is_static_image(animation)) {
                ++animated;
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                GTimeVal now = timeAt(0);
                GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &now);
                long at = 0;
                for (int step = 0; step < 100; ++step) {
                    GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(iter);
                    EXPECT_EQ(gdk_pixbuf_get_width(frame), w) << what;
                    EXPECT_EQ(gdk_pixbuf_get_height(frame), h) << what;
                    int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
                    if (delay < 0) break;
                    ASSERT_GT(delay, 0) << what;
                    at += delay;
                    now = timeAt(at);
                    gdk_pixbuf_animation_iter_advance(iter, &now);
                }
                G_GNUC_END_IGNORE_DEPRECATIONS
                g_object_unref(iter);
            }
            g_object_unref(loader);
        }
    }
    // About a quarter of the corpus pauses or blinks.
    EXPECT_GT(animated, files.size() / 8);
}

// ---- Thumbnails ----

std::string thumbnailerProgram() {
    std::string thumbnailer = NAP_PIXBUF_THUMBNAILER;
    if (thumbnailer.find("NOTFOUND") != std::string::npos) return "";
    return thumbnailer;
}

// The thumbnailer writes a PNG of the size asked for, 4:3, that is the
// terminal's still drawn at that size: blinking colours on.
TEST_F(TerminalPixbufLoader, ThumbnailerWritesTheTerminalStill) {
    std::string thumbnailer = thumbnailerProgram();
    if (thumbnailer.empty()) GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
    struct Case {
        const char* what;
        Bytes data;
        int size, width, height;
    } cases[] = {
        {"testcard at 128", readFile(examplePicture("testcard.nap")), 128, 128, 96},
        {"testcard at 256", readFile(examplePicture("testcard.nap")), 256, 256, 192},
        {"blinking picture at 128", blinkingPicture(), 128, 128, 96},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.data.empty()) << c.what;
        TempFile file(c.data);
        TempDir out;
        fs::path thumb = out.path() / "thumb.png";
        ASSERT_EQ(run(buildTreeEnvironment() + " " + shellQuoted(thumbnailer) + " -s " + std::to_string(c.size) + " " +
                      shellQuoted(file.path()) + " " + shellQuoted(thumb)),
                  0)
            << c.what;
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(thumb.c_str(), nullptr, nullptr);
        ASSERT_NE(format, nullptr) << c.what;
        gchar* name = gdk_pixbuf_format_get_name(format);
        EXPECT_STREQ(name, "png") << c.what;
        g_free(name);
        ErrorHolder err;
        Pixbuf p = own(gdk_pixbuf_new_from_file(thumb.c_str(), &err.error));
        ASSERT_TRUE(p) << c.what << ": " << err.text();
        EXPECT_EQ(gdk_pixbuf_get_width(p.get()), c.width) << c.what;
        EXPECT_EQ(gdk_pixbuf_get_height(p.get()), c.height) << c.what;
        EXPECT_EQ(differenceFrom(p.get(), terminalImage(c.data, c.width, c.height)), "") << c.what;
    }
}

TEST_F(FilterPixbufLoader, ThumbnailerWritesAPngOfThePicture) {
    std::string thumbnailer = thumbnailerProgram();
    if (thumbnailer.empty()) GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
    TempFile file(picture());
    TempDir out;
    fs::path thumb = out.path() / "thumb.png";
    ASSERT_EQ(run(buildTreeEnvironment() + " " + shellQuoted(thumbnailer) + " -s 128 " + shellQuoted(file.path()) +
                  " " + shellQuoted(thumb)),
              0);
    ASSERT_TRUE(fs::exists(thumb));
    ErrorHolder err;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(thumb.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "png");
    g_free(name);
    Pixbuf p = own(gdk_pixbuf_new_from_file(thumb.c_str(), &err.error));
    ASSERT_TRUE(p) << err.text();
    EXPECT_EQ(gdk_pixbuf_get_width(p.get()), 128);
    EXPECT_NEAR(gdk_pixbuf_get_height(p.get()), 64, 1);
    expectPicture(p.get(), "thumbnail");
}

}  // namespace

#else

TEST(PixbufLoader, NeedsGdkPixbuf) { GTEST_SKIP() << "gdk-pixbuf-2.0 was not found when the build was configured"; }

#endif
