// naplps: NAPLPS pictures on the command line, read through the filter's
// three exports like any host would.
#include <cairo.h>
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "batch.h"
#include "convert.h"
#include "loader.h"
#include "report.h"

#ifndef NAP_VERSION
// Stands in when the build defines no version. It has to be a string literal, because the
// description given to the App below joins it to the neighbouring literals at compile time.
#define NAP_VERSION "0.0.0"
#endif

namespace {

using naplps::Fit;
using naplps::OutputFormat;

// Under a leak checker, the font caches that painting text fills would be
// reported at exit: release them once every conversion has finished.
void releaseFontCaches() {
#if defined(__SANITIZE_ADDRESS__)
    // Cairo goes first: its font caches hold Fontconfig objects, which must be let go while
    // Fontconfig is still initialised. The call also requires that no Cairo object is still alive,
    // so it belongs after the last conversion.
    cairo_debug_reset_static_data();
    // Looking FcFini up at run time avoids linking to Fontconfig just for this. A null result
    // means no loaded library offers the symbol, and the step is skipped.
    if (void* fini = dlsym(RTLD_DEFAULT, "FcFini")) reinterpret_cast<void (*)()>(fini)();
#endif
}

// Prints one line on standard error and returns 1, so a caller can write "return fail(...)" and
// pass the exit status straight on. Standard output stays reserved for results.
int fail(const std::string& line) {
    std::fprintf(stderr, "naplps: %s\n", line.c_str());
    return 1;
}

// One table serves --fit of both info and convert, so the two accept the same names. The static
// map is built on the first call and lives until exit, which keeps the returned reference valid.
const std::map<std::string, Fit>& fitNames() {
    static const std::map<std::string, Fit> names{
        {"keep", Fit::Keep}, {"contain", Fit::Contain}, {"width", Fit::Width}, {"height", Fit::Height}};
    return names;
}

// Maps a Fit to the number the information query takes; the numbers do not have to follow the
// enum's order. There is no default label, so a compiler's switch warning can point at a Fit added
// later, and the last return covers a value outside the enum.
uint32_t sizingMode(Fit fit) {
    switch (fit) {
    case Fit::Keep: return 1;
    case Fit::Width: return 2;
    case Fit::Height: return 3;
    case Fit::Contain: return 0;
    }
    return 0;
}

// CLI11 writes into these fields while it parses, through references bound in main. Zero or less
// for a size or the depth is passed on as it is and asks for the filter's default.
struct InfoArgs {
    std::string file;
    int width = 0;
    int height = 0;
    Fit fit = Fit::Contain;
    int bitsPerPixel = 0;
    bool json = false;
};

struct ObjectsArgs {
    std::string file;
    bool json = false;
};

// Reads the picture, queries the filter and prints the answer as text or JSON. It returns 0 on
// success and 1 after a message, and each failure leaves before anything reaches standard output.
int runInfo(const naplps::Filter& filter, const InfoArgs& args) {
    naplps::PictureResult read = naplps::readPicture(args.file);
    if (!read.ok) return fail(read.error);
    naplps::InfoOptions options;
    options.width = args.width;
    options.height = args.height;
    options.sizingMode = sizingMode(args.fit);
    options.bitsPerPixel = args.bitsPerPixel;
    options.keepDocument = false;  // nothing is loaded after the query
    const naplps::InfoResult result = naplps::queryInfo(filter, read.picture, options);
    // This test must come before the general one, which would also catch STATUS_FILE_ERROR and
    // lose the reason. A file error that brings no text falls through to describeFailure.
    if (result.status == STATUS_FILE_ERROR && !result.error.empty())
        return fail("cannot open " + naplps::shownName(args.file) + ": " + result.error);
    if (result.status != STATUS_SUCCESS) return fail(naplps::describeFailure(args.file, result.status, "reading"));
    const std::string text = args.json ? naplps::infoJson(args.file, result.status, result.info)
                                       : naplps::infoText(args.file, result.status, result.info);
    std::fputs(text.c_str(), stdout);
    return 0;
}

// Works like runInfo, but has the query fill a document owned here and then lists that document's
// objects. FilterError is caught at both places that may throw it and becomes a message with
// status 1.
int runObjects(const naplps::Filter& filter, const ObjectsArgs& args) {
    naplps::PictureResult read = naplps::readPicture(args.file);
    if (!read.ok) return fail(read.error);
    // Declared outside the try block so that the document made inside it survives: the query fills
    // it through its handle and the listing reads it through the same handle, so it must live
    // until the text is built.
    std::unique_ptr<naplps::VectorDocument> document;
    try {
        document = std::make_unique<naplps::VectorDocument>();
    } catch (const naplps::FilterError& e) {
        return fail(e.what());
    }
    // The query decodes into the host's own document (InfoRequest field 88),
    // which works for standard input too, where a load by name cannot.
    naplps::InfoOptions options;
    options.vectorHandle = document->handle();
    options.keepDocument = false;
    const naplps::InfoResult result = naplps::queryInfo(filter, read.picture, options);
    if (result.status == STATUS_FILE_ERROR && !result.error.empty())
        return fail("cannot open " + naplps::shownName(args.file) + ": " + result.error);
    if (result.status != STATUS_SUCCESS) return fail(naplps::describeFailure(args.file, result.status, "reading"));
    std::string text;
    // The listing is collected in full and printed only after the try block. If it throws halfway,
    // the user gets the error alone and no partial list or broken JSON on standard output.
    try {
        text = args.json ? naplps::objectsJson(args.file, result.status, document->handle())
                         : naplps::objectsText(args.file, result.status, document->handle());
    } catch (const naplps::FilterError& e) {
        return fail(naplps::shownName(args.file) + ": " + e.what());
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace

// Describes the commands to CLI11, parses, finds the filter library and runs the one command
// chosen. The exit status is 0 on success and 1 for a failure reported by fail; batch and the
// parser return codes of their own.
int main(int argc, char** argv) {
    CLI::App app{"naplps " NAP_VERSION ": read NAPLPS (.nap) videotex pictures, list what they draw and convert "
                 "them to PNG, BMP, SVG or PDF",
                 "naplps"};
    app.set_version_flag("--version", std::string("naplps ") + NAP_VERSION, "Print the version and exit");
    // Exactly one command is needed. A missing one is reported by the parser, so the code after
    // the parse can count on a command being there.
    app.require_subcommand(1);
    app.footer(
        "A FILE of '-' reads the picture from standard input; '-o -' writes the image to standard output.\n"
        "The filter library libnapfilter.so is taken from NAPLPS_FILTER when set, else from beside the\n"
        "program, else from the library search path.\n\n"
        "Examples:\n"
        "  naplps info picture.nap --json\n"
        "  naplps objects picture.nap\n"
        "  naplps convert picture.nap -o picture.png --width 800 --fit width\n"
        "  naplps batch pictures/ images/ --format svg --jobs 4\n\n"
        "Run 'naplps COMMAND --help' for the options of a command.");

    // info
    InfoArgs info;
    // CLI11 keeps references to the fields bound here and fills them during the parse. The
    // argument structs are therefore locals of main itself and must not move into a narrower
    // block.
    CLI::App* infoCmd = app.add_subcommand("info", "Show what the filter reports about a picture");
    infoCmd->add_option("file", info.file, "The .nap picture, or '-' for standard input")->required();
    infoCmd->add_option("--width", info.width, "Requested width in pixels (0 or less: the filter's default, 400)");
    infoCmd->add_option("--height", info.height, "Requested height in pixels (0 or less: the filter's default, 400)");
    // The transformer turns the typed name into a Fit in any letter case and refuses other words.
    // Its own description is emptied because the type name already shows the choices in the help.
    infoCmd
        ->add_option("--fit", info.fit,
                     "Sizing: keep (the requested size), contain (fit inside it keeping the aspect ratio, the "
                     "default), width (keep the width), height (keep the height)")
        ->transform(CLI::CheckedTransformer(fitNames(), CLI::ignore_case).description(""))
        ->type_name("keep|contain|width|height");
    infoCmd->add_option("--bpp", info.bitsPerPixel, "Bits per pixel to report (0 or less: 24)");
    infoCmd->add_flag("--json", info.json, "Print one JSON object instead of text");
    infoCmd->footer(
        "Prints the format code, size, bits per pixel, bytes per row, image size, resolution and the\n"
        "picture's bounds, as the filter's information query fills them.\n\n"
        "Examples:\n"
        "  naplps info picture.nap\n"
        "  naplps info picture.nap --width 640 --height 480 --fit keep --bpp 8 --json\n"
        "  cat picture.nap | naplps info -");

    // objects
    ObjectsArgs objects;
    CLI::App* objectsCmd = app.add_subcommand("objects", "List every object the picture draws");
    objectsCmd->add_option("file", objects.file, "The .nap picture, or '-' for standard input")->required();
    objectsCmd->add_flag("--json", objects.json, "Print one JSON object with the layers and the objects");
    objectsCmd->footer(
        "One line per object in the order drawn: lines, rectangles, polylines, polygons, circles,\n"
        "arcs, filled arcs and text, with their coordinates, pen (style, width, colour) and brush.\n\n"
        "Examples:\n"
        "  naplps objects picture.nap\n"
        "  naplps objects picture.nap --json");

    // convert
    naplps::ConvertOptions convert;
    CLI::App* convertCmd = app.add_subcommand("convert", "Convert a picture to PNG, BMP, SVG or PDF");
    convertCmd->add_option("input", convert.input, "The .nap picture, or '-' for standard input")->required();
    convertCmd
        ->add_option("-o,--output", convert.output,
                     "The image to write, or '-' for standard output; its extension (.png, .bmp, .svg, .pdf) "
                     "chooses the format")
        ->required();
    convertCmd->add_option("--width", convert.width, "Width in pixels (0: the filter's default, 400)")
        ->check(CLI::NonNegativeNumber);
    convertCmd->add_option("--height", convert.height, "Height in pixels (0: the filter's default, 400)")
        ->check(CLI::NonNegativeNumber);
    convertCmd
        ->add_option("--fit", convert.fit,
                     "Sizing: keep (exactly width x height), contain (fit inside keeping the aspect ratio, the "
                     "default), width (keep the width), height (keep the height)")
        ->transform(CLI::CheckedTransformer(fitNames(), CLI::ignore_case).description(""))
        ->type_name("keep|contain|width|height");
    convertCmd
        ->add_option("--bpp", convert.bitsPerPixel,
                     "Bits per pixel of PNG and BMP output: 1, 4, 8 (with a palette), 16, 24 or 32 (default 24)")
        ->check(CLI::IsMember({1, 4, 8, 16, 24, 32}));
    // The callback runs only when the flag is given, so otherwise the antialias value that
    // ConvertOptions starts with stands.
    convertCmd->add_flag_callback("--no-antialias", [&convert] { convert.antialias = false; },
                                  "Paint without antialiasing (hard edges, exact colours)");
    const std::map<std::string, OutputFormat> formats{
        {"png", OutputFormat::Png}, {"bmp", OutputFormat::Bmp}, {"svg", OutputFormat::Svg}, {"pdf", OutputFormat::Pdf}};
    convertCmd
        ->add_option("--format", convert.format,
                     "Output format png, bmp, svg or pdf, whatever the output's name (standard output: png "
                     "unless given)")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case).description(""))
        ->type_name("png|bmp|svg|pdf");
    convertCmd->footer(
        "Nothing is written when the conversion fails.\n\n"
        "Examples:\n"
        "  naplps convert picture.nap -o picture.png\n"
        "  naplps convert picture.nap -o picture.bmp --bpp 8 --width 640 --height 480 --fit keep\n"
        "  naplps convert picture.nap -o picture.svg --width 800 --fit width\n"
        "  naplps convert picture.nap -o picture.pdf --no-antialias\n"
        "  cat picture.nap | naplps convert - -o - --format png > picture.png");

    // batch
    naplps::BatchOptions batch;
    CLI::App* batchCmd = naplps::addBatchOptions(app, batch);
    batchCmd->footer(
        "Examples:\n"
        "  naplps batch pictures/ images/\n"
        "  naplps batch pictures/ images/ --format pdf --jobs 4 --width 1024 --fit width");

    // The macro returns from main when parsing stops, be it for a mistake, --help or --version.
    // Nothing below runs then, so help is available even where the filter library cannot be found.
    CLI11_PARSE(app, argc, argv);

    // Returning from the handler skips releaseFontCaches, which has nothing to release before a
    // picture has been painted.
    std::unique_ptr<naplps::Filter> filter;
    try {
        filter = naplps::Filter::locate();
    } catch (const naplps::FilterError& e) {
        return fail(e.what());
    }

    // The commands set code instead of returning, so that both success and failure pass through
    // the release of the font caches at the end.
    int code = 0;
    if (infoCmd->parsed()) {
        code = runInfo(*filter, info);
    } else if (objectsCmd->parsed()) {
        code = runObjects(*filter, objects);
    } else if (convertCmd->parsed()) {
        const naplps::ConvertResult result = naplps::convertFile(*filter, convert);
        code = result.ok ? 0 : fail(result.error);
    } else if (batchCmd->parsed()) {
        code = naplps::runBatchCommand(*filter, batch);
    } else {
        code = fail("no command given (try --help)");
    }
    // By now the command functions have returned and their local drawing objects are gone, as the
    // release requires. The filter itself is still loaded and is destroyed only when main returns.
    releaseFontCaches();
    return code;
}
