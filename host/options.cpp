/*
 * Turns the command line into a checked CommandLine, or into a message with an exit code. CLI11
 * only sorts the words: Definition declares the grammar and binds option values to plain strings
 * in a Raw, and the parse functions then convert and range-check them, throwing UsageError that
 * quotes the text as typed. parseCommandLine drives this: it parses, picks the command, reports
 * words nobody took and fills that command's fields. The commands share the strings in Raw, which
 * works because at most one command is accepted in a run.
 */
#include "options.h"

#include "terminal_output.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#ifndef NAP_VERSION
// Used when the build passes no version. It is pasted between string literals in Definition's
// description, so a replacement must be a quoted literal too.
#define NAP_VERSION "0.0.0"
#endif

namespace naplps {
namespace {

// Lower-cases byte by byte for comparing keywords. The cast to unsigned char matters: std::tolower
// is undefined for negative values, which a plain char can hold for bytes above 0x7F.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A value as typed, shown in messages with anything unprintable escaped.
std::string typed(const std::string& text) {
    // Works on unsigned bytes, so each byte of a multi-byte character is escaped by itself: an e
    // with an acute accent in UTF-8 shows as '\xc3\xa9'. Control bytes, such as a terminal's
    // escape character (\x1b), can therefore not act on the user's screen.
    std::string s = "'";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            // An escape takes four characters and the terminating null, so eight bytes are enough
            // for any value of c.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s + "'";
}

// The values every command may take, as typed; checked once parsing is done.
struct Raw {
    // Filled by info, objects and convert alike; parseCommandLine checks how many each of them
    // allows.
    std::vector<std::string> positionals;
    std::string inDir, outDir;
    // Values stay strings so that the parse functions, not CLI11, decide what is valid and word
    // the message. An empty string does not tell whether an option was given; has() does.
    std::string output, width, height, scale, fit, bpp, format, background, jobs, inputFormat, renderer, at, frame;
    bool json = false, noAntialias = false, strict = false, skipExisting = false, dryRun = false, gallery = false;
    bool smallest = false;
    std::multimap<std::string, CLI::Option*> given;  // by long name, one for each command that takes it

    // Tells whether the user gave the option, under whichever command. Several commands register
    // the same long name, --width for example, so all entries for it are looked at; only the
    // parsed command's can have a count above zero. A name that was never registered gives false.
    bool has(const std::string& name) const {
        const auto [from, to] = given.equal_range(name);
        for (auto it = from; it != to; ++it)
            if (it->second->count() > 0) return true;
        return false;
    }
};

// Files the option under its long name so that Raw::has can find it later. The pointer belongs to
// the CLI::App, which must outlive the use of raw. An option added without this call would look as
// if it had never been given.
CLI::Option* remember(Raw& raw, const std::string& name, CLI::Option* option) {
    raw.given.emplace(name, option);
    return option;
}

// ---- The options, one group per concern, shared by the commands that take it.

void addSizeOptions(CLI::App& cmd, Raw& raw) {
    // The texts are converted later by sizeFrom, which also refuses --scale next to a side.
    // Nothing is range-checked while CLI11 parses.
    remember(raw, "--width",
             cmd.add_option("--width", raw.width,
                            "Width in pixels, 1 to 16384. Alone, the height follows the "
                            "picture's aspect ratio")
                 ->type_name("W"));
    remember(raw, "--height",
             cmd.add_option("--height", raw.height,
                            "Height in pixels, 1 to 16384. Alone, the width follows the "
                            "picture's aspect ratio")
                 ->type_name("H"));
    remember(raw, "--scale",
             cmd.add_option("--scale", raw.scale,
                            "A factor of the default size (the picture fitted in 400 x 400 "
                            "pixels; the terminal renderer's 640 x 480): 2 doubles it")
                 ->type_name("F"));
    remember(raw, "--fit",
             cmd.add_option("--fit", raw.fit,
                            "How --width and --height are used: keep (exactly W x H), contain "
                            "(fit inside W x H keeping the aspect ratio; the default when both "
                            "are given), width (keep W), height (keep H)")
                 ->type_name("MODE"));
}

// The help text is a parameter because the depth means different things: info only reports it,
// while convert and batch write pixels with it.
void addDepthOption(CLI::App& cmd, Raw& raw, const char* what) {
    remember(raw, "--bpp", cmd.add_option("--bpp", raw.bpp, what)->type_name("N"));
}

void addDrawOptions(CLI::App& cmd, Raw& raw) {
    addDepthOption(cmd, raw,
                   "Bits per pixel of PNG and BMP output: 1, 4, 8 (with a palette), 16, 24 (the "
                   "default) or 32. With --renderer terminal the default is 8, a palette of the "
                   "picture's own colours, which loses none (32 for a transparent background)");
    remember(raw, "--background",
             cmd.add_option("--background", raw.background,
                            "Background colour: #rrggbb, #rgb, black (the default), white, or transparent "
                            "(PNG with --bpp 32, PDF; SVG with --renderer terminal)")
                 ->type_name("COLOR"));
    remember(raw, "--no-antialias",
             cmd.add_flag("--no-antialias", raw.noAntialias, "Paint without antialiasing (hard edges, exact colours)"));
}

void addPngOptions(CLI::App& cmd, Raw& raw) {
    remember(raw, "--smallest",
             cmd.add_flag("--smallest", raw.smallest,
                          "PNG: the smallest file, for archiving, at many times the time (the same pixels)"));
}

void addReadOptions(CLI::App& cmd, Raw& raw, bool inputFormat) {
    // batch passes false: it finds its inputs by their .nap names, so it has no use for forcing
    // the format of an oddly named file. An --input-format typed there ends up among the words
    // nobody took.
    if (inputFormat)
        remember(raw, "--input-format",
                 cmd.add_option("--input-format", raw.inputFormat,
                                "nap: read the input as NAPLPS whatever its name (without the note that a "
                                "name without .nap gets)")
                     ->type_name("nap"));
    remember(raw, "--strict",
             cmd.add_flag("--strict", raw.strict,
                          "Treat doubtful input (an empty stream, another format's file, a stream of which a fifth "
                          "or more of the bytes were passed over) as an error"));
}

// Who draws: the filter or the terminal renderer; the default named from the
// one constant that sets it.
void addRendererOption(CLI::App& cmd, Raw& raw, const std::string& what) {
    remember(raw, "--renderer", cmd.add_option("--renderer", raw.renderer, what)->type_name("terminal|filter"));
}

// Which moment of the terminal's timeline a still shows.
void addMomentOptions(CLI::App& cmd, Raw& raw) {
    remember(raw, "--at",
             cmd.add_option("--at", raw.at,
                            "With --renderer terminal: the still as the picture stands SECONDS "
                            "into its timeline (its pauses, then its blinking), instead of the end "
                            "of the stream")
                 ->type_name("SECONDS"));
    remember(raw, "--frame",
             cmd.add_option("--frame", raw.frame,
                            "With --renderer terminal: frame N of the timeline (0 the first), "
                            "as 'naplps info --renderer terminal' counts them")
                 ->type_name("N"));
}

// Builds the help from rendererName(kDefaultRenderer), so changing the constant changes the text
// shown for both convert and batch.
std::string drawRendererHelp() {
    return std::string(
               "Who draws the picture: filter (what an application hosting the plug-in shows) or "
               "terminal (as a period NAPLPS terminal showed it, 640 x 480 unless a size is asked; SVG "
               "and PDF drawn as vectors). Default: ") +
           rendererName(kDefaultRenderer);
}

// The names differ by command, since batch adds the short -f, but the option is always remembered
// as --format, the name parseCommandLine asks for.
void addFormatOption(CLI::App& cmd, Raw& raw, const std::string& names, const char* what) {
    remember(raw, "--format", cmd.add_option(names, raw.format, what)->type_name("png|bmp|svg|pdf|gif|apng"));
}

const char* kTopFooter =
    "Without --width, --height or --scale a picture is fitted in 400 x 400 pixels keeping its aspect ratio.\n"
    "A FILE of '-' reads the picture from standard input; '-o -' writes the image to standard output.\n"
    "The filter library libnapfilter.so is taken from NAPLPS_FILTER when set, else from beside the\n"
    "program, else from the library search path.\n"
    "Exit status: 0 done, 1 a picture could not be read or converted, 2 a mistake on the command line\n"
    "or an output that cannot be used.\n\n"
    "Examples:\n"
    "  naplps info picture.nap --json\n"
    "  naplps objects picture.nap\n"
    "  naplps convert picture.nap -o picture.png --width 800\n"
    "  naplps batch pictures/ images/ --format svg --jobs 4\n\n"
    "Run 'naplps COMMAND --help' for the options of a command.";

// Holds the whole grammar together with the variables it writes to. The options keep references to
// raw, quiet, verbose and helpTopic, so an object of this type must stay where it was built;
// parseCommandLine keeps it as a local for the whole parse.
struct Definition {
    CLI::App app{"naplps " NAP_VERSION
                 ": read NAPLPS (.nap) videotex pictures, list what they draw and convert "
                 "them to PNG, BMP, SVG, PDF, GIF or APNG",
                 "naplps"};
    CLI::App* info = nullptr;
    CLI::App* objects = nullptr;
    CLI::App* convert = nullptr;
    CLI::App* batch = nullptr;
    CLI::App* help = nullptr;
    Raw raw;
    // These belong to the top-level app and not to Raw, since they apply to every command;
    // fallthrough lets them be typed after the command's name as well.
    bool quiet = false, verbose = false;
    std::vector<std::string> helpTopic;

    Definition() {
        app.set_version_flag("-V,--version", std::string("naplps ") + NAP_VERSION, "Print the version and exit");
        app.set_help_flag("-h,--help", "Print this help, or a command's with 'naplps COMMAND --help'");
        app.add_flag("-q,--quiet", quiet, "Print nothing but errors");
        app.add_flag("-v,--verbose", verbose,
                     "Also say what was decoded and written (and, for batch, what was skipped)");
        // No command at all is accepted here, so that parseCommandLine can answer with its own
        // message listing the commands. The upper limit of one is what allows the commands to
        // share Raw.
        app.require_subcommand(0, 1);
        // Unknown words are collected instead of raising CLI11's error, and parseCommandLine later
        // words a message for the first of them.
        app.allow_extras();
        // Must be set before the subcommands are added, as a new subcommand takes over this
        // setting from its parent. It lets "naplps convert a.nap -o a.png -q" find -q in the
        // top-level app.
        app.fallthrough();
        app.footer(kTopFooter);
        app.get_formatter()->label("Subcommands", "Commands");
        app.get_formatter()->label("SUBCOMMAND", "COMMAND");
        app.get_formatter()->label("Positionals", "Arguments");

        info = app.add_subcommand("info", "Show what the filter reports about pictures");
        // Not marked as required: an empty list is noticed in parseCommandLine, which can then say
        // what to give and where the help is. The empty type name keeps a type such as TEXT out of
        // the help.
        info->add_option("FILE", raw.positionals, "The .nap pictures, or '-' for standard input")->type_name("");
        addSizeOptions(*info, raw);
        addDepthOption(*info, raw, "Bits per pixel to report: 1, 4, 8, 16, 24 (the default) or 32");
        remember(raw, "--json", info->add_flag("--json", raw.json, "Print one JSON object per picture, one a line"));
        addReadOptions(*info, raw, true);
        addRendererOption(*info, raw,
                          "terminal: also report what the terminal renderer's decode found (operations, "
                          "warnings); the rest is the filter's query either way");
        info->footer(
            "Prints the format code, size, bits per pixel, bytes per row, image size, resolution and the\n"
            "picture's bounds, as the filter's information query fills them. Without --width, --height\n"
            "or --scale the size is the picture fitted in 400 x 400 pixels.\n\n"
            "Examples:\n"
            "  naplps info picture.nap\n"
            "  naplps info *.nap --json\n"
            "  naplps info picture.nap --width 640 --height 480 --fit keep --bpp 8 --json\n"
            "  cat picture.nap | naplps info -");

        objects = app.add_subcommand("objects", "List every object pictures draw");
        objects->add_option("FILE", raw.positionals, "The .nap pictures, or '-' for standard input")->type_name("");
        remember(raw, "--json", objects->add_flag("--json", raw.json, "Print one JSON object per picture, one a line"));
        addReadOptions(*objects, raw, true);
        addRendererOption(*objects, raw,
                          "terminal: list the terminal renderer's display list (every operation with its "
                          "resolved attributes) instead of the filter's objects");
        objects->footer(
            "One line per object in the order drawn: lines, rectangles, polylines, polygons, circles,\n"
            "arcs, filled arcs and text, with their coordinates, pen (style, width, colour) and brush.\n\n"
            "Examples:\n"
            "  naplps objects picture.nap\n"
            "  naplps objects picture.nap --json\n"
            "  naplps objects picture.nap --renderer terminal --json");

        convert = app.add_subcommand("convert", "Convert a picture to PNG, BMP, SVG, PDF, GIF or APNG");
        convert->add_option("FILE", raw.positionals, "The .nap picture, or '-' for standard input")->type_name("");
        remember(raw, "--output",
                 convert
                     ->add_option("-o,--output", raw.output,
                                  "The image to write, or '-' for standard output; its extension (.png, "
                                  ".bmp, .svg, .pdf, .gif, .apng) chooses the format")
                     ->type_name("OUTPUT"));
        addFormatOption(*convert, raw, "--format",
                        "Output format, whatever the output's name (standard output: png unless given); gif "
                        "and apng with --renderer terminal");
        addSizeOptions(*convert, raw);
        addDrawOptions(*convert, raw);
        addPngOptions(*convert, raw);
        addReadOptions(*convert, raw, true);
        addRendererOption(*convert, raw, drawRendererHelp());
        addMomentOptions(*convert, raw);
        convert->footer(
            "Without --width, --height or --scale the picture is fitted in 400 x 400 pixels; with\n"
            "--renderer terminal it is the terminal's 640 x 480 screen, scaled nearest-neighbour to any\n"
            "size asked. SVG and PDF are drawn as vectors, of the moment --at or --frame picks too (with\n"
            "a transparent --background the page holds the raster as an image); an SVG of a picture that\n"
            "blinks blinks in a browser, and --frame gives a still of it. GIF and\n"
            "APNG (.gif, .apng) hold the terminal's whole timeline: its pauses, then its blinking.\n"
            "Nothing is written when the conversion fails; the input is never overwritten.\n\n"
            "Examples:\n"
            "  naplps convert picture.nap -o picture.png\n"
            "  naplps convert picture.nap -o picture.png --width 800\n"
            "  naplps convert picture.nap -o picture.bmp --bpp 8 --width 640 --height 480 --fit keep\n"
            "  naplps convert picture.nap -o picture.png --bpp 32 --background transparent\n"
            "  naplps convert picture.nap -o picture.pdf --scale 2 --no-antialias\n"
            "  naplps convert picture.nap -o picture.png --renderer terminal\n"
            "  naplps convert picture.nap -o picture.gif --renderer terminal\n"
            "  naplps convert picture.nap -o picture.png --renderer terminal --at 2.5\n"
            "  cat picture.nap | naplps convert - -o - --format png > picture.png");

        batch = app.add_subcommand("batch", "Convert every .nap file below a folder, keeping its structure");
        // Both folders are optional to CLI11 as well; parseCommandLine reports a missing one
        // together with the hint to the help.
        batch->add_option("IN_DIR", raw.inDir, "The folder searched for .nap files (recursively)")->type_name("");
        batch->add_option("OUT_DIR", raw.outDir, "The folder that receives the images (made when missing)")
            ->type_name("");
        addFormatOption(*batch, raw, "-f,--format",
                        "Output format (default png; gif and apng with --renderer terminal)");
        remember(raw, "--jobs",
                 batch
                     ->add_option("-j,--jobs", raw.jobs,
                                  "Conversions run at once, 1 to 1024 (default: one per hardware "
                                  "thread)")
                     ->type_name("N"));
        addSizeOptions(*batch, raw);
        addDrawOptions(*batch, raw);
        addPngOptions(*batch, raw);
        addRendererOption(*batch, raw, drawRendererHelp());
        addMomentOptions(*batch, raw);
        remember(raw, "--gallery",
                 batch->add_flag("--gallery", raw.gallery,
                                 "Also write OUT_DIR/index.html: a page with every picture's image, name, size, "
                                 "duration and any failure, by folder (offline, no scripts)"));
        remember(raw, "--skip-existing",
                 batch->add_flag("--skip-existing", raw.skipExisting, "Leave pictures whose output already exists"));
        remember(raw, "--dry-run",
                 batch->add_flag("--dry-run", raw.dryRun,
                                 "List what would be converted (IN -> OUT on standard output), write nothing"));
        remember(raw, "--json",
                 batch->add_flag("--json", raw.json, "Print the summary as one JSON object on standard output"));
        addReadOptions(*batch, raw, false);
        batch->footer(
            "Without --width, --height or --scale each picture is fitted in 400 x 400 pixels.\n"
            "Folders are searched whatever their names; links to folders are not followed. The summary\n"
            "counts what was converted, what failed (each named with the reason) and what was skipped, by\n"
            "reason; --verbose lists the skipped files.\n\n"
            "Examples:\n"
            "  naplps batch pictures/ images/\n"
            "  naplps batch pictures/ images/ --format pdf --jobs 4 --width 1024\n"
            "  naplps batch pictures/ images/ --renderer terminal\n"
            "  naplps batch pictures/ images/ --renderer terminal --format gif --gallery\n"
            "  naplps batch pictures/ images/ --skip-existing --json");

        help = app.add_subcommand("help", "Print the help of the program or of a command");
        // The topic is a list, but only its first entry is looked up; with none, the program's own
        // help is printed.
        help->add_option("COMMAND", helpTopic, "info, objects, convert or batch")->type_name("[COMMAND]");

        // Runs after every command has set its footer, because footer() replaces the text and the
        // note has to be appended to the finished one. The help command is left out of the note.
        for (CLI::App* cmd : {info, objects, convert, batch, help}) {
            cmd->allow_extras();
            if (cmd != help)
                cmd->footer(cmd->get_footer() +
                            "\n\n-q (--quiet) and -v (--verbose) work with every command; see 'naplps --help'.");
        }
    }

    // Returns the command CLI11 recognised, or null when there was none. It is also used after a
    // parse error, where the command may have been seen before the mistake and can then be named
    // in the message.
    CLI::App* selected() const {
        for (CLI::App* cmd : {info, objects, convert, batch, help})
            if (cmd->parsed()) return cmd;
        return nullptr;
    }
};

// Shared by the messages for a missing command, an unknown one and an unknown help topic, so a new
// command has to be added to one sentence only.
std::string commandsHint() { return "the commands are info, objects, convert and batch (see 'naplps --help')"; }

// Accepts null, for errors that came before any command was recognised, and then points to the
// program's help.
std::string helpHint(const CLI::App* cmd) {
    return cmd ? "see 'naplps " + cmd->get_name() + " --help'" : std::string("see 'naplps --help'");
}

// Collects the size options and throws UsageError for a bad value or a forbidden mix. Sides that
// were not given keep the value SizeRequest starts with. A --fit without any side is not refused
// here.
SizeRequest sizeFrom(const Raw& raw) {
    SizeRequest s;
    if (raw.has("--width")) s.width = parseSide("--width", raw.width);
    if (raw.has("--height")) s.height = parseSide("--height", raw.height);
    if (raw.has("--scale")) {
        // parseSide never returns less than 1, so a side that was given always tests true here.
        // The sides must therefore be parsed before this check.
        if (s.width || s.height) throw UsageError("--scale cannot be combined with --width or --height");
        s.scale = parseScale(raw.scale);
    }
    if (raw.has("--fit")) s.fit = parseFit(raw.fit);
    return s;
}

Renderer rendererFrom(const Raw& raw) { return raw.has("--renderer") ? parseRenderer(raw.renderer) : kDefaultRenderer; }

// A missing --input-format leaves forceNap as constructed. The one accepted word is compared in
// lower case, so NAP works too, while the message quotes what was typed.
InputOptions readFrom(const Raw& raw) {
    InputOptions r;
    r.strict = raw.strict;
    if (raw.has("--input-format")) {
        if (lower(raw.inputFormat) != "nap")
            throw UsageError("--input-format takes nap (NAPLPS, the only format read), not " + typed(raw.inputFormat));
        r.forceNap = true;
    }
    return r;
}

}  // namespace

// Accepts only a complete whole number: "640px" stops before the end of the text, and "+640" or "
// 640" does not start as from_chars expects. Zero and negative values within range are refused as
// well, but a side above kMaxSide is deliberately let through.
int parseSide(const std::string& option, const std::string& text) {
    long long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec == std::errc::invalid_argument || res.ptr != e)
        throw UsageError(option + " takes a whole number of pixels, 1 to " + std::to_string(kMaxSide) + ", not " +
                         typed(text));
    // For 99999999999999999999 from_chars reports an overflow but still consumes all the digits,
    // so the value gets past the first test and is cut to 1000000000 here. That limit fits an int,
    // which keeps the cast at the end from losing anything.
    if (res.ec == std::errc::result_out_of_range || v > 1000000000LL) v = 1000000000LL;
    if (v < 1)
        throw UsageError(option + " takes a whole number of pixels, 1 to " + std::to_string(kMaxSide) + ", not " +
                         typed(text));
    // Larger values are refused with what they would cost, once the other side is known.
    return static_cast<int>(v);
}

// Checks in two steps: first that the text is one finite number above zero, then that the default
// side times this factor stays between one pixel and kMaxSide. Each step has its own message, as
// the second can name the resulting size.
double parseScale(const std::string& text) {
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    // The cast makes this a floating-point division. With the 400 and 16384 pixels of the help
    // text the limit is 40.96; a whole-number division would give 40 and refuse a factor of 40.5.
    const double largest = static_cast<double>(kMaxSide) / kDefaultSide;
    // from_chars also reads "inf" and "nan", hence the isfinite test: a NaN would pass the
    // comparison with zero. A number too large for a double, such as 1e400, is caught by the error
    // code.
    if (text.empty() || res.ec != std::errc() || res.ptr != e || !std::isfinite(v) || v <= 0)
        throw UsageError("--scale takes a factor above 0, such as 0.5 or 2, not " + typed(text));
    // With a default side of 400, a factor of 0.001 would give 0.4 of a pixel and 41 would give
    // 16400; both are refused. The lowest factor accepted is 0.0025, exactly one pixel.
    if (v * kDefaultSide < 1 || v > largest) {
        std::ostringstream s;
        // The text is shown without escaping because from_chars has matched all of it as a finite
        // number, so it holds no unprintable bytes.
        s << "--scale " << text << " would make a side of " << std::lround(v * kDefaultSide)
          << " pixels; the factor runs from " << 1.0 / kDefaultSide << " to " << largest << " (" << kMaxSide
          << " pixels)";
        throw UsageError(s.str());
    }
    return v;
}

// Compares texts, not numbers, so other spellings such as "08" or "8.0" are refused. The option's
// name is passed in for the message.
int parseBitsPerPixel(const std::string& option, const std::string& text) {
    for (int bpp : {1, 4, 8, 16, 24, 32})
        if (text == std::to_string(bpp)) return bpp;
    throw UsageError(option + " takes 1, 4, 8, 16, 24 or 32 bits per pixel, not " + typed(text));
}

// Letter case does not matter, but the message quotes the original spelling. A new Fit needs a
// line here and a word in both the message and the help of --fit.
Fit parseFit(const std::string& text) {
    const std::string t = lower(text);
    if (t == "keep") return Fit::Keep;
    if (t == "contain") return Fit::Contain;
    if (t == "width") return Fit::Width;
    if (t == "height") return Fit::Height;
    throw UsageError("--fit takes keep, contain, width or height, not " + typed(text));
}

// Knows all formats whichever renderer is chosen: gif and apng are accepted here although the help
// offers them with --renderer terminal only. Whether a format suits the rest of the request is a
// separate question.
OutputFormat parseFormat(const std::string& option, const std::string& text) {
    const std::string t = lower(text);
    if (t == "png") return OutputFormat::Png;
    if (t == "bmp") return OutputFormat::Bmp;
    if (t == "svg") return OutputFormat::Svg;
    if (t == "pdf") return OutputFormat::Pdf;
    if (t == "gif") return OutputFormat::Gif;
    if (t == "apng") return OutputFormat::Apng;
    throw UsageError(option + " takes png, bmp, svg, pdf, gif or apng, not " + typed(text));
}

// Zero and 1000000 are both allowed. The isfinite test is needed because "nan" is read without an
// error and neither comparison would reject it.
double parseSeconds(const std::string& text) {
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || !std::isfinite(v) || v < 0 || v > 1e6)
        throw UsageError("--at takes a time in seconds from 0 to 1000000, such as 2.5, not " + typed(text));
    return v;
}

// Reading into an unsigned type makes from_chars refuse a minus sign, so no test for negative
// values is needed. Frames count from 0, and a value too large for 32 bits is refused through the
// error code.
uint32_t parseFrame(const std::string& text) {
    uint32_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v > 1000000)
        throw UsageError("--frame takes a frame number from 0 to 1000000, not " + typed(text));
    return v;
}

Renderer parseRenderer(const std::string& text) {
    const std::string t = lower(text);
    if (t == "terminal") return Renderer::Terminal;
    if (t == "filter") return Renderer::Filter;
    throw UsageError("--renderer takes terminal or filter, not " + typed(text));
}

// A number outside 1 to 1024 is refused and not cut to the nearest limit, so a typing mistake does
// not quietly start another number of conversions. "4x" fails because the text is not used up.
int parseJobs(const std::string& text) {
    int v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < 1 || v > 1024)
        throw UsageError("--jobs takes a whole number of conversions at once, 1 to 1024, not " + typed(text));
    return v;
}

// Takes a keyword or a hex colour in any letter case. The keywords are dealt with first, so
// whatever reaches the hex part must start with # and have exactly three or six digits.
Background parseBackground(const std::string& text) {
    const std::string t = lower(text);
    Background bg;
    // "none" works as a second word for transparent. The colour channels keep their initial
    // values, so a reader has to look at the kind first.
    if (t == "transparent" || t == "none") {
        bg.kind = Background::Kind::Transparent;
        return bg;
    }
    // Returned exactly as constructed, the same value as when no --background is given.
    if (t == "black") return bg;
    bg.kind = Background::Kind::Colour;
    if (t == "white") {
        bg.red = bg.green = bg.blue = 255;
        return bg;
    }
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // The length is tested before t[0] is read and before the digits are checked, so an empty text
    // or a lone # goes to the error. Once all digits are known to be hex, std::stoul below cannot
    // throw.
    const bool shortForm = t.size() == 4 && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), hex);
    const bool longForm = t.size() == 7 && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), hex);
    if (!shortForm && !longForm)
        throw UsageError("--background takes #rrggbb, #rgb, black, white or transparent, not " + typed(text));
    auto value = [&](size_t at, size_t n) { return static_cast<uint8_t>(std::stoul(t.substr(at, n), nullptr, 16)); };
    if (longForm) {
        bg.red = value(1, 2);
        bg.green = value(3, 2);
        bg.blue = value(5, 2);
    } else {
        // One digit stands for the same digit twice, and multiplying by 17 does that: f is 15 and
        // gives 255, 8 gives 136 (0x88). So #f80 becomes 255, 136, 0, the same as #ff8800.
        bg.red = static_cast<uint8_t>(value(1, 1) * 17);
        bg.green = static_cast<uint8_t>(value(2, 1) * 17);
        bg.blue = static_cast<uint8_t>(value(3, 1) * 17);
    }
    // #000 and #000000 are given the Default kind and not Colour, so spelling out black does not
    // count as asking for a special background.
    if (bg.red == 0 && bg.green == 0 && bg.blue == 0) bg.kind = Background::Kind::Default;
    return bg;
}

// Does not print and does not end the process: help, version and errors come back as text with an
// exit code for the caller to use. The checks run in order and stop at the first mistake, so a
// command line with several gets a message for one only.
CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    // Fills in the code and the text and returns a copy of cl, so an early exit is a single return
    // statement.
    auto answer = [&](int code, std::string text) {
        cl.exitCode = code;
        cl.text = std::move(text);
        return cl;
    };
    // The version alone needs none of the grammar, which costs more to build
    // than the rest of the program takes to start.
    if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V"))
        return answer(kExitOk, std::string("naplps ") + NAP_VERSION + "\n");
    Definition d;
    try {
        d.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CLI11's help() passes on to the command that was parsed, so "naplps convert --help"
        // prints the help of convert and "naplps --help" that of the program.
        return answer(kExitOk, d.app.help());
    } catch (const CLI::CallForAllHelp&) {
        return answer(kExitOk, d.app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion&) {
        return answer(kExitOk, std::string("naplps ") + NAP_VERSION + "\n");
    } catch (const CLI::ParseError& e) {
        // Can be null when the mistake came before any command; the prefix is then left out and
        // the hint names the general help.
        CLI::App* cmd = d.selected();
        const std::string prefix = cmd ? cmd->get_name() + ": " : std::string();
        std::string what = e.what();
        // "--width: 1 required TEXT missing": an option given without its value.
        if (e.get_name() == "ArgumentMismatch" && what.rfind("-", 0) == 0 && what.find(':') != std::string::npos)
            what = what.substr(0, what.find(':')) + " needs a value";
        return answer(kExitUsage, "naplps: " + prefix + what + " (" + helpHint(cmd) + ")\n");
    }
    CLI::App* cmd = d.selected();
    try {
        // Anything the parser did not take: an unknown command, option or argument.
        std::vector<std::string> extras = d.app.remaining();
        // Because of the fallthrough, a word no option took may be kept by the top-level app or by
        // the command, so both are searched. The top-level ones come first, and only the first
        // word is reported.
        for (CLI::App* sub : {d.info, d.objects, d.convert, d.batch, d.help}) {
            const std::vector<std::string> more = sub->remaining();
            extras.insert(extras.end(), more.begin(), more.end());
        }
        if (!cmd) {
            // Without a command, a first word that has no leading dash is taken for a misspelt
            // command, as in "naplps convrt a.nap"; one with a dash is reported as an unknown
            // option.
            if (!extras.empty() && extras[0].rfind("-", 0) != 0)
                throw UsageError(typed(extras[0]) + " is not a command; " + commandsHint());
            if (!extras.empty()) throw UsageError("unknown option " + typed(extras[0]) + " (see 'naplps --help')");
            throw UsageError("no command given; " + commandsHint());
        }
        const std::string name = cmd->get_name();
        if (!extras.empty()) {
            const std::string& x = extras[0];
            // A dash followed by a digit, such as -5, is more likely a stray value than an option
            // and is reported as an unexpected argument, as is a lone dash. The size test protects
            // the access to x[1].
            if (x.size() > 1 && x[0] == '-' && !std::isdigit(static_cast<unsigned char>(x[1])))
                throw UsageError(name + ": unknown option " + typed(x) + " (" + helpHint(cmd) + ")");
            throw UsageError(name + ": unexpected argument " + typed(x) + " (" + helpHint(cmd) + ")");
        }
        if (cmd == d.help) {
            // The formatter is called directly because app.help() would pass on to the parsed
            // command, which here is help itself.
            if (d.helpTopic.empty())
                return answer(kExitOk, d.app.get_formatter()->make_help(&d.app, "naplps", CLI::AppFormatMode::Normal));
            for (CLI::App* sub : {d.info, d.objects, d.convert, d.batch})
                if (sub->get_name() == d.helpTopic[0]) return answer(kExitOk, sub->help("naplps"));
            throw UsageError("help: " + typed(d.helpTopic[0]) + " is not a command; " + commandsHint());
        }
        // With this pair ruled out, the order of the two tests in the next line does not matter.
        // The check comes after the help command, which ignores both flags.
        if (d.quiet && d.verbose) throw UsageError("--quiet and --verbose cannot be given together");
        cl.verbosity = d.quiet ? Verbosity::Quiet : d.verbose ? Verbosity::Verbose : Verbosity::Normal;
        const Raw& raw = d.raw;
        const std::vector<std::string>& pos = raw.positionals;
        if (cmd == d.info || cmd == d.objects) {
            if (pos.empty())
                throw UsageError(name + ": give at least one picture (FILE, or - for standard input) (" +
                                 helpHint(cmd) + ")");
            // The first read would use up standard input and leave nothing for a second. Repeating
            // an ordinary file name is allowed.
            if (std::count(pos.begin(), pos.end(), std::string("-")) > 1)
                throw UsageError(name + ": standard input (-) can be read only once");
        }
        if (cmd == d.info) {
            cl.command = Command::Info;
            cl.info.files = pos;
            cl.info.size = sizeFrom(raw);
            if (raw.has("--bpp")) cl.info.bitsPerPixel = parseBitsPerPixel("--bpp", raw.bpp);
            cl.info.json = raw.json;
            cl.info.input = readFrom(raw);
            cl.info.renderer = rendererFrom(raw);
            // An empty string from askedSizeProblem means the size is acceptable. This has to
            // follow the parsing of --bpp, since the depth is part of the question.
            const SizeAsked a = resolveSize(cl.info.size);
            if (std::string why = askedSizeProblem(a, cl.info.bitsPerPixel, std::nullopt); !why.empty())
                throw UsageError(why);
        } else if (cmd == d.objects) {
            cl.command = Command::Objects;
            cl.objects.files = pos;
            cl.objects.json = raw.json;
            cl.objects.input = readFrom(raw);
            cl.objects.renderer = rendererFrom(raw);
        } else if (cmd == d.convert || cmd == d.batch) {
            // convert and batch share the same options, so the reference picks the struct to fill
            // and the lines below serve both commands.
            ConvertOptions& co = cmd == d.convert ? cl.convert : cl.batch.convert;
            co.size = sizeFrom(raw);
            if (raw.has("--bpp")) co.bitsPerPixel = parseBitsPerPixel("--bpp", raw.bpp);
            if (raw.has("--background")) co.background = parseBackground(raw.background);
            co.antialias = !raw.noAntialias;
            co.read = readFrom(raw);
            co.verbosity = cl.verbosity;
            co.renderer = rendererFrom(raw);
            if (raw.has("--at") && raw.has("--frame")) throw UsageError("--at and --frame cannot be given together");
            if (raw.has("--at")) co.atSeconds = parseSeconds(raw.at);
            if (raw.has("--frame")) co.frame = parseFrame(raw.frame);
            // Comes after the background and the renderer have been set, because the default depth
            // depends on both: the help gives 8, or 32 for a transparent background. fewestBits is
            // set only when the user left the depth open, so an explicit --bpp is kept.
            if (co.renderer == Renderer::Terminal && !raw.has("--bpp")) {
                co.bitsPerPixel = terminalDefaultDepth(co.background);
                co.fewestBits = true;
            }
            co.smallest = raw.smallest;
            // Left unset without --format. For convert the output's name may then decide, so no
            // default is filled in at this point.
            if (raw.has("--format")) co.format = parseFormat("--format", raw.format);
            if (cmd == d.convert) {
                cl.command = Command::Convert;
                if (pos.empty()) throw UsageError("convert: give the picture to convert (" + helpHint(cmd) + ")");
                // The usual cause is a shell pattern that matched several files; the first extra
                // name is quoted and batch is suggested.
                if (pos.size() > 1)
                    throw UsageError("convert: one picture at a time (" + typed(pos[1]) +
                                     " is extra); 'naplps batch' converts folders");
                if (!raw.has("--output"))
                    throw UsageError("convert: give the image to write with -o OUTPUT (or -o - for standard output)");
                co.input = pos[0];
                co.output = raw.output;
            } else {
                cl.command = Command::Batch;
                // Testing for empty strings catches a missing folder and also one given as "".
                if (raw.inDir.empty() || raw.outDir.empty())
                    throw UsageError("batch: give the input folder and the output folder (" + helpHint(cmd) + ")");
                cl.batch.inputDir = raw.inDir;
                cl.batch.outputDir = raw.outDir;
                // batch has no output name to take a format from, so it falls back to PNG. This
                // must stand before the requestProblem call below, which reads *co.format.
                if (!co.format) co.format = OutputFormat::Png;
                if (raw.has("--jobs")) cl.batch.jobs = parseJobs(raw.jobs);
                cl.batch.skipExisting = raw.skipExisting;
                cl.batch.dryRun = raw.dryRun;
                cl.batch.json = raw.json;
                cl.batch.gallery = raw.gallery;
                // A combination that cannot work is refused once, before the folder is searched,
                // and not repeated as a failure for each picture.
                if (std::string why = requestProblem(co, *co.format); !why.empty()) throw UsageError(why);
            }
        }
    } catch (const UsageError& e) {
        // Catches the mistakes found by the checks above and by the parse functions they call.
        // Part of cl may already be filled in by then, so the caller must go by the exit code and
        // text and not by the command's fields.
        return answer(kExitUsage, std::string("naplps: ") + e.what() + "\n");
    }
    return cl;
}

}  // namespace naplps
