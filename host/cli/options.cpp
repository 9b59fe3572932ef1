/*
 * Turns the command line into a CommandLine: either the chosen command with its options converted
 * and checked, or an exit code with the text to print. Definition builds a CLI11 grammar that
 * stores values as plain text in one shared Raw. parseCommandLine then passes that text through
 * the parse functions, which throw UsageError with a worded reason, and checks how the options
 * combine. It catches those errors in one place and turns them into one message line with
 * kExitUsage. The order matters: the grammar is parsed first, then leftover words are refused,
 * then help is answered, and values are converted last, some of them needing others already set.
 */
#include "options.h"

#include "terminal_size.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#ifndef NAP_VERSION
// Must be a string literal, because Definition joins it to its neighbours by literal
// concatenation. The build can define it; this value applies otherwise.
#define NAP_VERSION "0.0.0"
#endif

namespace naplps {
namespace {

namespace fs = std::filesystem;

// The cast to unsigned char is required: tolower is undefined for the negative values a plain char
// can hold. In the C locale just the letters A to Z change, so bytes of UTF-8 text pass through.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A value as typed, shown in messages with anything unprintable escaped.
std::string typed(const std::string& text) {
    // Bytes 0x20 to 0x7E are copied and every other byte becomes \xNN, so a control character
    // cannot disturb the terminal and a message stays on one line. A UTF-8 e-acute, bytes C3 A9,
    // comes out as \xc3\xa9. Quotes and backslashes are copied as they are, so the result is for
    // reading and not for parsing back.
    std::string s = "'";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            // An escape takes five bytes with its terminating zero: the backslash, the x, two
            // digits and the zero.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s + "'";
}

// The values every command may take, as typed; checked once parsing is done.
struct Raw {
    // The FILE arguments of info, objects, convert and encode. Batch binds its two folders to
    // inDir and outDir instead, and parseCommandLine adds the words after "--" to whichever
    // applies.
    std::vector<std::string> positionals;
    std::string inDir, outDir;
    std::string output, width, height, scale, fit, bpp, format, background, jobs, inputFormat, renderer, at, frame,
        baud, fps, frames, quality, loops;
    // Flags can be read directly, since false already means not given. The text values above need
    // has() to tell an absent option from one that was typed. Replacing an output is the default,
    // so yes is used just to refuse the pair with noClobber.
    bool json = false, noAntialias = false, strict = false, skipExisting = false, dryRun = false, gallery = false,
         noClobber = false, yes = false;
    bool smallest = false;
    bool eightBit = false;                           // encode --8bit
    std::string colours, detail, maxBytes, seconds;  // encode's budget and the sources' settings
    std::string galleryKind;                         // --gallery's value: "static" (or none) or "player"
    // The options belong to the CLI::App objects of the Definition that holds this Raw, so these
    // pointers are good for as long as that Definition lives.
    std::multimap<std::string, CLI::Option*> given;  // by long name, one for each command that takes it

    // Whether the option was typed, whatever its value. The name is the long one with its dashes,
    // as passed to remember: "--format" also answers for -f. A name that no built command
    // registered gives false.
    bool has(const std::string& name) const {
        // When the whole grammar is built, info, convert and batch each register their own --width
        // under this one name. Options of a command not on the line have a count of 0, so checking
        // all the entries finds the one that was used.
        const auto [from, to] = given.equal_range(name);
        for (auto it = from; it != to; ++it)
            if (it->second->count() > 0) return true;
        return false;
    }
};

// Files the option under its long name for Raw::has and hands it back. An option added without
// this call would still be parsed, but has() would report it as not given and its value would be
// ignored.
CLI::Option* remember(Raw& raw, const std::string& name, CLI::Option* option) {
    raw.given.emplace(name, option);
    return option;
}

// ---- The options, one group per concern, shared by the commands that take it.

void addSizeOptions(CLI::App& cmd, Raw& raw) {
    // All four values are taken as text and converted later by sizeFrom, so that a bad number gets
    // this program's wording instead of CLI11's. type_name changes just the label shown in the
    // help.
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
                            "A factor of the default size (the terminal's 640 x 480 screen; with "
                            "--renderer filter the picture fitted in 400 x 400 pixels): 2 doubles it")
                 ->type_name("F"));
    remember(raw, "--fit",
             cmd.add_option("--fit", raw.fit,
                            "How --width and --height are used: keep (exactly W x H), contain "
                            "(fit inside W x H keeping the aspect ratio; the default when both "
                            "are given), width (keep W), height (keep H)")
                 ->type_name("MODE"));
}

// The description is passed in because info reports a depth while convert and batch write one,
// with different defaults.
void addDepthOption(CLI::App& cmd, Raw& raw, const char* what) {
    remember(raw, "--bpp", cmd.add_option("--bpp", raw.bpp, what)->type_name("N"));
}

// Shared by convert and batch, the commands that produce images. Which of these settings suit the
// chosen format and renderer is not decided here: parseCommandLine asks requestProblem for that
// once the format of a folder is known.
void addDrawOptions(CLI::App& cmd, Raw& raw) {
    addDepthOption(cmd, raw,
                   "Bits per pixel of PNG, BMP, WebP and JPEG output (the last two store those pixels as RGB): "
                   "1, 4, 8 (with a palette), 16, 24 or 32. The "
                   "default is a palette of the picture's own colours, which loses none (PNG at the fewest "
                   "bits that hold them, 4 for the terminal's 16, otherwise 8; 32 for a "
                   "transparent background); with --renderer filter it is 24. SVG, PDF, GIF, APNG, MP4 "
                   "and WebM have no depth to set");
    remember(raw, "--background",
             cmd.add_option("--background", raw.background,
                            "Background colour: #rrggbb, #rgb, a CSS colour name (black, the default; white, "
                            "navy, ...), or transparent (PNG and WebP at 32 bits, SVG, PDF; with --renderer "
                            "filter PNG and WebP at 32 bits, and PDF)")
                 ->type_name("COLOR"));
    remember(raw, "--no-antialias",
             cmd.add_flag("--no-antialias", raw.noAntialias, "Paint without antialiasing (hard edges, exact colours)"));
    remember(raw, "--quality",
             cmd.add_option("--quality", raw.quality,
                            "1 to 100: JPEG's quality (default 90); for WebP, lossy compression at it "
                            "instead of lossless")
                 ->type_name("Q"));
}

// Taken by convert and batch. The flag is copied to the options for any format, and
// parseCommandLine does not check it against the format.
void addPngOptions(CLI::App& cmd, Raw& raw) {
    remember(raw, "--smallest",
             cmd.add_flag("--smallest", raw.smallest,
                          "PNG: the smallest file, for archiving, at many times the time (the same pixels)"));
}

// Shared by info, objects, convert and batch, and read back by readFrom. Encode does not take
// these.
void addReadOptions(CLI::App& cmd, Raw& raw) {
    remember(raw, "--input-format",
             cmd.add_option("--input-format", raw.inputFormat,
                            "nap: read the input as NAPLPS whatever its name (without the note that a "
                            "name without .nap gets) and whatever its bytes (an empty stream or another "
                            "format's file, refused otherwise, is drawn with a warning)")
                 ->type_name("nap"));
    remember(raw, "--strict",
             cmd.add_flag("--strict", raw.strict,
                          "Treat doubtful input (a stream of which a fifth or more of the bytes were passed over; "
                          "with --input-format nap, an empty stream or another format's file) as an error"));
}

// Who draws: the filter or the terminal renderer; the default named from the
// one constant that sets it.
void addRendererOption(CLI::App& cmd, Raw& raw, const std::string& what) {
    remember(raw, "--renderer", cmd.add_option("--renderer", raw.renderer, what)->type_name("terminal|filter"));
}

// The line the picture arrives by: its rate, and how often the transfer is sampled.
void addLineOptions(CLI::App& cmd, Raw& raw, bool sampled) {
    // With sampled true, as convert and batch ask, the picture is drawn as it arrives and --fps
    // exists too. With it false, as info asks, the rate serves a report alone. Encode adds a
    // --baud of its own, since there it is the rate of a time budget.
    remember(raw, "--baud",
             cmd.add_option("--baud", raw.baud,
                            sampled ? "The picture as it arrived down a line of N bit/s "
                                      "(300 to 115200, ten bits a byte), drawn as its bytes came, then its pauses "
                                      "and blinking; --at is then the moment of the transfer"
                                    : "Also report how long the picture takes to arrive "
                                      "and draw at N bit/s (300 to 115200, ten bits a byte), and the timeline of "
                                      "it arriving")
                 ->type_name("N"));
    // Without sampling there are no frames to space out, so info gets no --fps and typing it there
    // is an unknown option.
    if (!sampled) return;
    remember(raw, "--fps",
             cmd.add_option("--fps", raw.fps,
                            "With --baud: frames a second while the picture arrives, 1 to 10 (default 10); "
                            "frames that look alike are one")
                 ->type_name("F"));
}

// Which moment of the terminal's timeline a still shows.
void addMomentOptions(CLI::App& cmd, Raw& raw) {
    // The grammar accepts --at and --frame together; parseCommandLine refuses the pair, as both
    // choose one moment.
    remember(raw, "--at",
             cmd.add_option("--at", raw.at,
                            "The still as the picture stands SECONDS into its timeline (its "
                            "pauses, then its blinking), instead of the end of the stream")
                 ->type_name("SECONDS"));
    remember(raw, "--frame",
             cmd.add_option("--frame", raw.frame, "Frame N of the timeline (0 the first), as 'naplps info' counts them")
                 ->type_name("N"));
}

// How often a video plays a blinking cycle.
void addLoopsOption(CLI::App& cmd, Raw& raw) {
    // The help takes its limit from kMaxLoops, the same constant parseLoops checks against, so the
    // two cannot drift apart.
    remember(raw, "--loops",
             cmd.add_option("--loops", raw.loops,
                            "MP4 and WebM: how many times a blinking picture's cycle plays, 1 to " +
                                std::to_string(kMaxLoops) + " (default: as often as fills " +
                                std::to_string(kVideoSeconds) + " s)")
                 ->type_name("N"));
}

// What convert does with an output that exists.
void addClobberOptions(CLI::App& cmd, Raw& raw) {
    // Filed under the long name, though the short -n sets it too. Asking for both -n and -y is
    // refused later, in the convert branch of parseCommandLine.
    remember(raw, "--no-clobber",
             cmd.add_flag("-n,--no-clobber", raw.noClobber,
                          "Keep an output that exists, saying so, instead of replacing it"));
    remember(raw, "--yes",
             cmd.add_flag("-y,--yes", raw.yes,
                          "Replace an output that exists, once the new image is complete (the default)"));
}

// Names the default from kDefaultRenderer, which rendererFrom also falls back on, so the help
// keeps to what happens when --renderer is left out.
std::string drawRendererHelp() {
    return std::string(
               "Who draws the picture: terminal (as a period NAPLPS terminal showed it, 640 x 480 "
               "unless a size is asked; SVG and PDF drawn as vectors) or filter (what an application "
               "hosting the plug-in shows, fitted in 400 x 400). Default: ") +
           rendererName(kDefaultRenderer);
}

// The names argument carries the short and long spellings for CLI11 ("-f,--format"), while the key
// for has() stays "--format" whatever the spelling.
void addFormatOption(CLI::App& cmd, Raw& raw, const std::string& names, const char* what) {
    remember(raw, "--format",
             cmd.add_option(names, raw.format, what)->type_name("png|bmp|svg|pdf|gif|apng|webp|jpeg|mp4|webm"));
}

const char* kTopFooter =
    "Pictures are drawn as a period NAPLPS terminal showed them, on its 640 x 480 screen; --renderer\n"
    "filter draws what an application hosting the plug-in shows, fitted in 400 x 400 pixels.\n"
    "A FILE of '-' reads the picture from standard input; '-o -' writes the image to standard output.\n"
    "The filter library libnapfilter.so is taken from NAPLPS_FILTER when set, else from beside the\n"
    "program, else from the library search path.\n"
    "Exit status: 0 done, 1 a picture could not be read or converted, 2 a mistake on the command line\n"
    "or an output that cannot be used. Interrupted (SIGINT, SIGTERM, SIGHUP), it removes its temporary\n"
    "files and ends by that signal.\n\n"
    "Examples:\n"
    "  naplps info picture.nap --json\n"
    "  naplps objects picture.nap\n"
    "  naplps convert picture.nap -o picture.png --width 800\n"
    "  naplps batch pictures/ images/ --format svg --jobs 4\n"
    "  naplps encode picture.nap -o smaller.nap\n\n"
    "Run 'naplps COMMAND --help' for the options of a command.";

// The grammar together with the storage it writes to. CLI11 keeps references to raw, quiet,
// verbose and helpTopic, so a Definition must stay where it was built, neither copied nor moved,
// and must outlive every use of the parsed values.
struct Definition {
    CLI::App app{"naplps " NAP_VERSION
                 ": read NAPLPS (.nap) videotex pictures, list what they draw and convert "
                 "them to PNG, BMP, SVG, PDF, GIF, APNG, WebP, JPEG, MP4 or WebM",
                 "naplps"};
    // Owned by app. The constructor sets all six even when it builds the options of just one
    // command, so they can be followed without a null check.
    CLI::App* info = nullptr;
    CLI::App* objects = nullptr;
    CLI::App* convert = nullptr;
    CLI::App* batch = nullptr;
    CLI::App* encode = nullptr;
    CLI::App* help = nullptr;
    Raw raw;
    // These belong to the program rather than to a command, and therefore sit outside Raw. The
    // fallthrough setting below lets them be typed after the command's name as well.
    bool quiet = false, verbose = false;
    // Bound as a list, so several words are accepted; parseCommandLine answers for the first.
    std::vector<std::string> helpTopic;

    // Only the command named on the line gets its options (the rest their
    // names and summaries, which the top help lists): building every
    // command's grammar costs more than starting the program. An empty
    // `only` builds them all, for help and for lines naming no one command.
    explicit Definition(const std::string& only = std::string()) {
        // True for the command named in only, and for every command when only is empty. The
        // add_subcommand calls stand outside these tests, so the parser knows all the command
        // names either way.
        auto wanted = [&](const char* name) { return only.empty() || only == name; };
        app.set_version_flag("-V,--version", std::string("naplps ") + NAP_VERSION, "Print the version and exit");
        app.set_help_flag("-h,--help", "Print this help, or a command's with 'naplps COMMAND --help'");
        app.add_flag("-q,--quiet", quiet, "Print nothing but errors");
        app.add_flag("-v,--verbose", verbose,
                     "Also say what was decoded and written (and, for batch, what was skipped)");
        // A line without a command passes the parser, so that parseCommandLine can word that error
        // and list the commands.
        app.require_subcommand(0, 1);
        // Words the grammar does not know are kept for remaining() instead of raising CLI11's own
        // error. parseCommandLine must therefore look at them, or a mistyped option would be
        // silently ignored.
        app.allow_extras();
        // Lets a command pass an option it lacks up to the program: in "naplps info a.nap -q", -q
        // is looked up here after info fails to know it. Subcommands inherit the setting when they
        // are created, so it has to come before the add_subcommand calls.
        app.fallthrough();
        app.footer(kTopFooter);
        // Replaces CLI11's own words in the help. The commands share the program's formatter, so
        // these labels hold for their help too.
        app.get_formatter()->label("Subcommands", "Commands");
        app.get_formatter()->label("SUBCOMMAND", "COMMAND");
        app.get_formatter()->label("Positionals", "Arguments");

        info =
            app.add_subcommand("info", "Show the size, depth and timeline convert writes, and what the filter reports");
        if (wanted("info")) {
            // FILE is not marked as required, so a line without one reaches parseCommandLine and
            // gets the message written there. The empty type name keeps CLI11 from printing a type
            // label after FILE.
            info->add_option("FILE", raw.positionals, "The .nap pictures, or '-' for standard input")->type_name("");
            addSizeOptions(*info, raw);
            addDepthOption(*info, raw,
                           "Bits per pixel to report: 1, 4, 8, 16, 24 or 32 (by default what convert writes, 8; the "
                           "filter's record at 24)");
            remember(raw, "--json",
                     info->add_flag("--json", raw.json, "Print one JSON object per picture, one a line"));
            addReadOptions(*info, raw);
            addRendererOption(*info, raw,
                              "terminal (the default): what convert writes (size, depth, frames, duration) and "
                              "the terminal's decode, then the filter's query record; filter: the filter's "
                              "query record alone");
            // False leaves out --fps: info reports the transfer's timing and draws no frames of
            // it.
            addLineOptions(*info, raw, false);
            info->footer(
                "Prints first what 'naplps convert' with the same options writes: the size (the terminal's\n"
                "640 x 480 unless a size is asked), bits per pixel, the timeline's frames and duration, and\n"
                "what the terminal's decode found; then, under 'filter', the format code, size, bits per\n"
                "pixel, bytes per row, image size, resolution and bounds as the filter's information query\n"
                "fills them for a host of the plug-in. With --renderer filter it prints that record alone\n"
                "(without a size the picture fitted in 400 x 400 pixels).\n\n"
                "Examples:\n"
                "  naplps info picture.nap\n"
                "  naplps info *.nap --json\n"
                "  naplps info picture.nap --width 640 --height 480 --fit keep --bpp 8 --json\n"
                "  naplps info picture.nap --renderer filter\n"
                "  cat picture.nap | naplps info -");
        }

        // Objects lists what is drawn rather than drawing it, so it takes no size, depth or line
        // rate; typing one of those is an unknown option here.
        objects = app.add_subcommand("objects", "List every object pictures draw");
        if (wanted("objects")) {
            objects->add_option("FILE", raw.positionals, "The .nap pictures, or '-' for standard input")->type_name("");
            remember(raw, "--json",
                     objects->add_flag("--json", raw.json, "Print one JSON object per picture, one a line"));
            addReadOptions(*objects, raw);
            addRendererOption(*objects, raw,
                              "terminal (the default): the terminal renderer's display list (every operation "
                              "with its resolved attributes); filter: the objects of the filter's document");
            objects->footer(
                "One line per operation of the terminal's display list in the order drawn, with its resolved\n"
                "attributes. With --renderer filter, one line per object of the filter's document: lines,\n"
                "rectangles, polylines, polygons, circles, arcs, filled arcs and text, with their\n"
                "coordinates, pen (style, width, colour) and brush.\n\n"
                "Examples:\n"
                "  naplps objects picture.nap\n"
                "  naplps objects picture.nap --json\n"
                "  naplps objects picture.nap --renderer filter --json");
        }

        convert =
            app.add_subcommand("convert", "Convert pictures to PNG, BMP, SVG, PDF, GIF, APNG, WebP, JPEG, MP4 or WebM");
        if (wanted("convert")) {
            convert
                ->add_option("FILE", raw.positionals,
                             "The .nap pictures (several with -o DIR/), or '-' for standard input")
                ->type_name("");
            // The parser takes neither --output nor --frames as required. parseCommandLine insists
            // on exactly one of them and explains which is missing or in excess.
            remember(raw, "--output",
                     convert
                         ->add_option("-o,--output", raw.output,
                                      "The image to write, or '-' for standard output; its extension (.png, "
                                      ".bmp, .svg, .pdf, .gif, .apng, .webp, .jpg, .mp4, .webm) chooses the format. A "
                                      "folder (named with "
                                      "a final '/', made when missing) receives DIR/NAME.EXT for each FILE")
                         ->type_name("OUTPUT"));
            // The pattern itself is checked by framesPatternProblem once parsing is done, before
            // any picture is read.
            remember(raw, "--frames",
                     convert
                         ->add_option("--frames", raw.frames,
                                      "Instead of -o: every frame of the timeline "
                                      "as a still, each named by PATTERN with its number for %d (frame%03d.png: "
                                      "frame000.png, ...); -v gives each frame's start and length")
                         ->type_name("PATTERN"));
            addFormatOption(*convert, raw, "-f,--format",
                            "Output format, whatever the output's name (standard output and folders: png unless "
                            "given); gif, apng, mp4 and webm not with --renderer filter");
            addClobberOptions(*convert, raw);
            addSizeOptions(*convert, raw);
            addDrawOptions(*convert, raw);
            addPngOptions(*convert, raw);
            addReadOptions(*convert, raw);
            addRendererOption(*convert, raw, drawRendererHelp());
            addMomentOptions(*convert, raw);
            addLineOptions(*convert, raw, true);
            addLoopsOption(*convert, raw);
            convert->footer(
                "Without --width, --height or --scale the picture is the terminal's 640 x 480 screen, scaled\n"
                "nearest-neighbour to any size asked (with --renderer filter, fitted in 400 x 400 pixels).\n"
                "SVG and PDF are drawn as vectors, of the moment --at or --frame picks too (with\n"
                "a transparent --background the page holds the raster as an image); an SVG of a picture that\n"
                "blinks blinks in a browser, and --frame gives a still of it. GIF and\n"
                "APNG (.gif, .apng) hold the terminal's whole timeline: its pauses, then its blinking;\n"
                "with --baud N, first the picture arriving at N bit/s, sampled --fps times a second.\n"
                "WebP (.webp) holds the PNG's pixels, lossless unless --quality is given; JPEG (.jpg, .jpeg)\n"
                "smears their flat colours, and says so.\n"
                "MP4 (H.264) and WebM (VP9) videos hold it too, at 10 frames a second: a blinking cycle\n"
                "played --loops times (by default as often as fills 10 s), the end of a picture that\n"
                "stops held 3 s.\n"
                "Nothing is written when the conversion fails or is interrupted; the input is never\n"
                "overwritten. '--' ends the options: the arguments after it are pictures, even one named\n"
                "like an option.\n\n"
                "Examples:\n"
                "  naplps convert picture.nap -o picture.png\n"
                "  naplps convert pictures/sub/*.nap -o images/ -f svg\n"
                "  naplps convert picture.nap -o picture.png --width 800\n"
                "  naplps convert picture.nap -o picture.bmp --bpp 8 --width 640 --height 480 --fit keep\n"
                "  naplps convert picture.nap -o picture.png --background transparent\n"
                "  naplps convert picture.nap -o picture.png --background navy -n\n"
                "  naplps convert picture.nap -o picture.pdf --scale 2 --no-antialias\n"
                "  naplps convert picture.nap -o picture.gif\n"
                "  naplps convert picture.nap -o picture.png --at 2.5\n"
                "  naplps convert picture.nap --frames frame%03d.png\n"
                "  naplps convert picture.nap -o picture.gif --baud 1200\n"
                "  naplps convert picture.nap -o picture.mp4\n"
                "  naplps convert picture.nap -o picture.webm --width 320 --loops 3\n"
                "  naplps convert picture.nap -o picture.webp\n"
                "  naplps convert picture.nap -o picture.webp --quality 80\n"
                "  naplps convert picture.nap -o picture.png --renderer filter\n"
                "  cat picture.nap | naplps convert - -o - --format png > picture.png");
        }

        batch = app.add_subcommand("batch", "Convert every .nap file below a folder, keeping its structure");
        if (wanted("batch")) {
            // The two folders are separate strings, where the other commands gather a list. An
            // empty string later means that the folder was not given.
            batch->add_option("IN_DIR", raw.inDir, "The folder searched for .nap files (recursively)")->type_name("");
            batch->add_option("OUT_DIR", raw.outDir, "The folder that receives the images (made when missing)")
                ->type_name("");
            addFormatOption(*batch, raw, "-f,--format",
                            "Output format (default png; gif, apng, mp4 and webm not with --renderer filter)");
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
            addLineOptions(*batch, raw, true);
            addLoopsOption(*batch, raw);
            // The value is optional, as expected(0, 1) says: the presence of the option asks for
            // the gallery, and just the value player also asks for the playing version. IsMember
            // makes CLI11 itself refuse other values, unlike the options whose text is checked
            // after parsing.
            remember(raw, "--gallery",
                     batch
                         ->add_option("--gallery", raw.galleryKind,
                                      "Also write OUT_DIR/index.html: a page with every picture's image, name, size, "
                                      "duration and any failure, by folder (offline, no scripts); --gallery player: "
                                      "with each picture playing in the web player, its .nap copied beside it")
                         ->expected(0, 1)
                         ->type_name("[player]")
                         ->check(CLI::IsMember({"static", "player"})));
            remember(
                raw, "--skip-existing",
                batch->add_flag("--skip-existing", raw.skipExisting, "Leave pictures whose output already exists"));
            remember(raw, "--dry-run",
                     batch->add_flag("--dry-run", raw.dryRun,
                                     "List what would be converted (IN -> OUT on standard output), write nothing"));
            remember(raw, "--json",
                     batch->add_flag("--json", raw.json, "Print the summary as one JSON object on standard output"));
            addReadOptions(*batch, raw);
            batch->footer(
                "Without --width, --height or --scale each picture is the terminal's 640 x 480 screen (with\n"
                "--renderer filter, fitted in 400 x 400 pixels).\n"
                "Folders are searched whatever their names; links to folders are not followed. The summary\n"
                "counts what was converted, what failed (each named with the reason) and what was skipped, by\n"
                "reason; --verbose lists the skipped files.\n\n"
                "Examples:\n"
                "  naplps batch pictures/ images/\n"
                "  naplps batch pictures/ images/ --format pdf --jobs 4 --width 1024\n"
                "  naplps batch pictures/ images/ --format gif --gallery\n"
                "  naplps batch pictures/ images/ --renderer filter\n"
                "  naplps batch pictures/ images/ --skip-existing --json");
        }

        // Encode has neither the read options nor a renderer. Its --baud means something different
        // from that of the other commands: it serves --seconds alone, and parseCommandLine refuses
        // either of the two without the other.
        encode = app.add_subcommand("encode", "Write a picture as NAPLPS: a .nap re-encoded smaller, SVG or a bitmap");
        if (wanted("encode")) {
            encode
                ->add_option("FILE", raw.positionals,
                             "The picture: .nap, SVG, PNG, JPEG or GIF (told by its content), "
                             "or '-' for standard input")
                ->type_name("");
            remember(
                raw, "--output",
                encode->add_option("-o,--output", raw.output, "The .nap stream to write, or '-' for standard output")
                    ->type_name("OUTPUT"));
            remember(raw, "--8bit",
                     encode->add_flag("--8bit", raw.eightBit,
                                      "Write the 8-bit form (C1 and the graphics in the right half) instead of the "
                                      "7-bit form every terminal reads"));
            remember(
                raw, "--colours",
                encode->add_option("--colours", raw.colours, "SVG and bitmaps: at most N colours, 1 to 16 (default 16)")
                    ->type_name("N"));
            remember(raw, "--detail",
                     encode
                         ->add_option("--detail", raw.detail,
                                      "Bitmaps: the tracer's corner threshold, 0 (every corner sharp) to 1.3334 (none)")
                         ->type_name("D"));
            remember(raw, "--max-bytes",
                     encode
                         ->add_option("--max-bytes", raw.maxBytes,
                                      "A budget: the stream at most N bytes (SVG and bitmaps are simplified until it "
                                      "fits)")
                         ->type_name("N"));
            remember(raw, "--seconds",
                     encode
                         ->add_option("--seconds", raw.seconds,
                                      "A budget: the picture arrived and drawn within S seconds at --baud")
                         ->type_name("S"));
            remember(raw, "--baud",
                     encode->add_option("--baud", raw.baud, "The line rate of --seconds, 300 to 115200 bit/s")
                         ->type_name("B"));
            encode->footer(
                "A NAPLPS picture is decoded and written again from its display list: it draws the same frames\n"
                "and timeline in the terminal renderer, usually from fewer bytes, or nothing is written. SVG\n"
                "drawings and PNG, JPEG and GIF bitmaps are drawn with at most 16 colours. What is written is\n"
                "checked by decoding it: nothing in it is passed over, and it keeps to what the period terminal\n"
                "was seen to draw as the standard says. -v reports the bytes, commands and colours and the\n"
                "transfer time at 1200 and 9600 bit/s. The input is never overwritten.\n\n"
                "Examples:\n"
                "  naplps encode picture.nap -o smaller.nap\n"
                "  naplps encode drawing.svg -o drawing.nap -v\n"
                "  naplps encode photo.png -o photo.nap --colours 8 --max-bytes 4000\n"
                "  naplps encode photo.jpg -o photo.nap --seconds 30 --baud 1200\n"
                "  naplps encode picture.nap -o picture8.nap --8bit");
        }

        // An ordinary subcommand, so that "naplps help convert" parses like any other line.
        // onlyCommand returns an empty name for it, which makes the constructor build every
        // command's options; without that the help shown would lack them.
        help = app.add_subcommand("help", "Print the help of the program or of a command");
        help->add_option("COMMAND", helpTopic, "info, objects, convert, batch or encode")->type_name("[COMMAND]");

        // Runs after the commands have set their own footers, because it appends to what
        // get_footer returns. Each command also keeps its unknown words, which parseCommandLine
        // collects from all of them.
        for (CLI::App* cmd : {info, objects, convert, batch, encode, help}) {
            cmd->allow_extras();
            if (cmd != help)
                cmd->footer(cmd->get_footer() +
                            "\n\n-q (--quiet) and -v (--verbose) work with every command; see 'naplps --help'.");
        }
    }

    // The command found on the line, or null when there was none. It also works after a failed
    // parse, where it tells which command's name and help the error message should mention.
    CLI::App* selected() const {
        for (CLI::App* cmd : {info, objects, convert, batch, encode, help})
            if (cmd->parsed()) return cmd;
        return nullptr;
    }
};

std::string commandsHint() { return "the commands are info, objects, convert, batch and encode (see 'naplps --help')"; }

// Without a command the hint points to the program's own help. The callers put the result in
// brackets at the end of a message.
std::string helpHint(const CLI::App* cmd) {
    return cmd ? "see 'naplps " + cmd->get_name() + " --help'" : std::string("see 'naplps --help'");
}

// Leaves each field as constructed unless its option was typed. Values are checked one at a time
// here; whether the resulting picture is too large is asked later, when the depth is known as
// well. A bad value or combination leaves by UsageError.
SizeRequest sizeFrom(const Raw& raw) {
    SizeRequest s;
    if (raw.has("--width")) s.width = parseSide("--width", raw.width);
    if (raw.has("--height")) s.height = parseSide("--height", raw.height);
    if (raw.has("--scale")) {
        // A scale sets both sides from the default size, so a width or height beside it would
        // contradict it. The sides are read first, which makes this test independent of the order
        // typed.
        if (s.width || s.height) throw UsageError("--scale cannot be combined with --width or --height");
        s.scale = parseScale(raw.scale);
    }
    // Accepted even when no side was given: "--fit keep" alone is stored, and its meaning is left
    // to the code that resolves the size.
    if (raw.has("--fit")) s.fit = parseFit(raw.fit);
    return s;
}

// The one place where a missing --renderer gets its default, for all the commands that take it.
Renderer rendererFrom(const Raw& raw) { return raw.has("--renderer") ? parseRenderer(raw.renderer) : kDefaultRenderer; }

// Several pictures, or an output named as a folder (a final '/'): each
// picture's image goes into the folder as NAME.EXT. Fills cl.convertInputs
// and cl.convertFolder; the reason when the names cannot be used so.
std::string planConversions(const std::vector<std::string>& inputs, const std::string& output, CommandLine& cl) {
    std::error_code ec;
    // A final '/' settles it by spelling alone, since the folder need not exist yet. Without the
    // slash, an existing folder counts just when several pictures are given: "a.nap b.nap -o
    // images" goes into images, while "a.nap -o images" is treated as one output file.
    const bool slash = !output.empty() && output.back() == '/';
    // The overload with an error code is used so that a path that does not exist gives false
    // instead of throwing.
    const bool folder = slash || (inputs.size() > 1 && fs::is_directory(output, ec));
    // For one picture the folder stays empty, which is how the rest of the program recognises a
    // conversion to a single output.
    if (!folder) {
        if (inputs.size() > 1)
            return "convert: several pictures are written into a folder: give -o DIR/ (" + typed(output) +
                   " is not a folder)";
        return {};
    }
    // Filled before the names are checked. A failure below leaves them set, which does no harm:
    // the caller turns the reason into an exit code, and that is looked at before anything else.
    cl.convertFolder = output;
    cl.convertInputs = inputs;
    std::map<std::string, std::string> writer;  // output name -> the input that writes it
    // Reads cl.convert.format, so --format must have been stored before this function is called.
    // The fallback to PNG has to match the one the caller applies to folders afterwards.
    const OutputFormat format = cl.convert.format.value_or(OutputFormat::Png);
    for (const std::string& input : inputs) {
        // Standard input would end up as a file called "-" with an extension, so it is refused
        // here; this also covers "-" given several times among the pictures.
        if (input == "-") return "convert: standard input has no name to write in a folder: give -o FILE for it";
        // filename() is empty for a path ending in '/', such as "pics/", and is ".." for a path
        // ending in that; neither can become NAME.EXT.
        fs::path name = fs::path(input).filename();
        if (name.empty() || name == "." || name == "..")
            return "convert: " + typed(input) + " names no file to write in a folder";
        // Replaces just the last extension: "sub/a.v1.nap" as SVG becomes "a.v1.svg". The names
        // must be derived exactly as the conversion into the folder derives them, or this check
        // would compare names that are not the ones written.
        name.replace_extension(extensionOf(format));
        // emplace keeps the first entry, so at->second is the earlier input when the name is
        // taken. "x/a.nap" and "y/a.nap" both give a.png and are refused before either is
        // converted; so is one picture listed twice.
        const auto [at, fresh] = writer.emplace(name.string(), input);
        if (!fresh)
            return "convert: " + typed(at->second) + " and " + typed(input) + " would both write " +
                   typed((fs::path(output) / name).string());
    }
    return {};
}

InputOptions readFrom(const Raw& raw) {
    // The filename plays no part here: this records what was asked, and the reading of the picture
    // applies it.
    InputOptions r;
    r.strict = raw.strict;
    if (raw.has("--input-format")) {
        // Compared without regard to case, so NAP is accepted. An option that has a single valid
        // value still refuses the others, rather than ignoring them.
        if (lower(raw.inputFormat) != "nap")
            throw UsageError("--input-format takes nap (NAPLPS, the only format read), not " + typed(raw.inputFormat));
        r.forceNap = true;
    }
    return r;
}

}  // namespace

// Reads one side in pixels, naming the option it came from in its errors. from_chars takes no
// leading spaces or plus sign and stops at the first character that does not fit, so requiring
// res.ptr to reach the end refuses "800px" and "12.5".
int parseSide(const std::string& option, const std::string& text) {
    long long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec == std::errc::invalid_argument || res.ptr != e)
        throw UsageError(option + " takes a whole number of pixels, 1 to " + std::to_string(kMaxSide) + ", not " +
                         typed(text));
    // A number above the limit is not refused here but capped, so that it fits in an int whatever
    // was typed: 20000 stays 20000, while 5000000000 becomes 1000000000. The cap lies far above
    // the limit, so the size check that follows still refuses it.
    if (res.ec == std::errc::result_out_of_range || v > 1000000000LL) v = 1000000000LL;
    // Zero and negative numbers parse correctly as whole numbers, so they need this test of their
    // own.
    if (v < 1)
        throw UsageError(option + " takes a whole number of pixels, 1 to " + std::to_string(kMaxSide) + ", not " +
                         typed(text));
    // Larger values are refused with what they would cost, once the other side is known.
    return static_cast<int>(v);
}

// Reads the factor with from_chars, whose decimal point is '.' in any locale. It also understands
// "inf" and "nan", which is why isfinite is asked besides the sign.
double parseScale(const std::string& text) {
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    // The factor at which a side of kDefaultSide pixels reaches kMaxSide. It is computed from the
    // two constants, so the limit and the message follow them.
    const double largest = static_cast<double>(kMaxSide) / kDefaultSide;
    if (text.empty() || res.ec != std::errc() || res.ptr != e || !std::isfinite(v) || v <= 0)
        throw UsageError("--scale takes a factor above 0, such as 0.5 or 2, not " + typed(text));
    // The lower test asks for a side of at least one pixel after scaling. With a side of 400, for
    // example, 0.0025 would be the smallest factor.
    if (v * kDefaultSide < 1 || v > largest) {
        std::ostringstream s;
        // The text can be shown as typed, without escaping, because it has just been read to its
        // end as a number.
        s << "--scale " << text << " would make a side of " << std::lround(v * kDefaultSide)
          << " pixels; the factor runs from " << 1.0 / kDefaultSide << " to " << largest << " (" << kMaxSide
          << " pixels)";
        throw UsageError(s.str());
    }
    return v;
}

// Compares the text with each allowed number's own spelling, so "08", "+8" and "8 " are refused
// along with the depths that do not exist. The option's name is a parameter for the sake of the
// message.
int parseBitsPerPixel(const std::string& option, const std::string& text) {
    for (int bpp : {1, 4, 8, 16, 24, 32})
        if (text == std::to_string(bpp)) return bpp;
    throw UsageError(option + " takes 1, 4, 8, 16, 24 or 32 bits per pixel, not " + typed(text));
}

// Case does not matter, but abbreviations are not accepted. An empty value falls through to the
// error like any other unknown word.
Fit parseFit(const std::string& text) {
    const std::string t = lower(text);
    if (t == "keep") return Fit::Keep;
    if (t == "contain") return Fit::Contain;
    if (t == "width") return Fit::Width;
    if (t == "height") return Fit::Height;
    throw UsageError("--fit takes keep, contain, width or height, not " + typed(text));
}

// Both spellings jpeg and jpg give the same format. A new format needs a line here, its name in
// the message, and the label and help text of --format.
OutputFormat parseFormat(const std::string& option, const std::string& text) {
    const std::string t = lower(text);
    if (t == "png") return OutputFormat::Png;
    if (t == "bmp") return OutputFormat::Bmp;
    if (t == "svg") return OutputFormat::Svg;
    if (t == "pdf") return OutputFormat::Pdf;
    if (t == "gif") return OutputFormat::Gif;
    if (t == "apng") return OutputFormat::Apng;
    if (t == "webp") return OutputFormat::Webp;
    if (t == "jpeg" || t == "jpg") return OutputFormat::Jpeg;
    if (t == "mp4") return OutputFormat::Mp4;
    if (t == "webm") return OutputFormat::Webm;
    throw UsageError(option + " takes png, bmp, svg, pdf, gif, apng, webp, jpeg, mp4 or webm, not " + typed(text));
}

// The shape shared by the numeric parsers below: from_chars must succeed, must use up the whole
// text and must give a value in range. "80%" fails because the end is not reached, and a number
// too large for the type fails through res.ec, so nothing wraps around.
int parseQuality(const std::string& text) {
    int v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < 1 || v > 100)
        throw UsageError("--quality takes a whole number from 1 to 100, not " + typed(text));
    return v;
}

// Zero is allowed, as it names the very start of the timeline. parseBudgetSeconds below differs in
// this one point.
double parseSeconds(const std::string& text) {
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || !std::isfinite(v) || v < 0 || v > 1e6)
        throw UsageError("--at takes a time in seconds from 0 to 1000000, such as 2.5, not " + typed(text));
    return v;
}

// Reading into an unsigned type makes from_chars refuse a minus sign, so "-1200" is an error and
// does not become a huge rate. The limits come from napterm's constants but the message spells
// them out as digits, so a change to one needs the other.
uint32_t parseBaud(const std::string& text) {
    uint32_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < napterm::kMinBaud || v > napterm::kMaxBaud)
        throw UsageError("--baud takes a line rate in bit/s from 300 to 115200, such as 1200, not " + typed(text));
    return v;
}

// The bound is kMaxEncodeColours while the message and the option's help say 16; all three have to
// change together.
int parseColours(const std::string& text) {
    int v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < 1 || v > kMaxEncodeColours)
        throw UsageError("--colours takes a whole number from 1 to 16, not " + typed(text));
    return v;
}

// Takes a value up to 1e-9 above kMaxDetail, so that a threshold rounded slightly upwards is not
// refused.
double parseDetail(const std::string& text) {
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || !std::isfinite(v) || v < 0 || v > kMaxDetail + 1e-9)
        throw UsageError("--detail takes a corner threshold from 0 to 1.3334, such as 1, not " + typed(text));
    // Brings a value from that margin back to the limit, so callers get at most kMaxDetail.
    return std::min(v, kMaxDetail);
}

// The limit is 2 to the power 31, or 2147483648. It is shifted as a uint64_t because that result
// does not fit in a 32-bit int. Zero is refused, since no stream could meet it.
uint64_t parseMaxBytes(const std::string& text) {
    uint64_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < 1 || v > (uint64_t{1} << 31))
        throw UsageError("--max-bytes takes a number of bytes from 1 to 2147483648, such as 4000, not " + typed(text));
    return v;
}

// Must be above zero, unlike the moment of --at: a picture cannot arrive in no time at all.
double parseBudgetSeconds(const std::string& text) {
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || !std::isfinite(v) || v <= 0 || v > 1e6)
        throw UsageError("--seconds takes a time in seconds above 0 and up to 1000000, such as 30, not " + typed(text));
    return v;
}

// At the highest rate, 10, there is one frame for each tenth of a second, the unit the timeline
// counts in, so a higher rate could show nothing more.
uint32_t parseFps(const std::string& text) {
    uint32_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < 1 || v > 10)
        throw UsageError("--fps takes 1 to 10 frames a second (the timeline counts tenths), not " + typed(text));
    return v;
}

// The limit in the message is printed from kMaxLoops, so it follows the constant by itself.
uint32_t parseLoops(const std::string& text) {
    uint32_t v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < 1 || v > kMaxLoops)
        throw UsageError("--loops takes a number of times from 1 to " + std::to_string(kMaxLoops) + ", not " +
                         typed(text));
    return v;
}

// Frames count from 0, so there is no lower test to make. The upper limit merely bounds the
// number: how many frames the picture has is not known until it has been decoded.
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

// A fixed upper bound keeps a typing mistake from asking for an absurd number of threads. Leaving
// the option out is handled by the caller, which then does not set the number at all.
int parseJobs(const std::string& text) {
    int v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    const auto res = std::from_chars(b, e, v);
    if (text.empty() || res.ec != std::errc() || res.ptr != e || v < 1 || v > 1024)
        throw UsageError("--jobs takes a whole number of conversions at once, 1 to 1024, not " + typed(text));
    return v;
}

namespace {

// The colours CSS names (CSS Color 4, the 148 of its named-color table), by
// name, sorted for a binary search.
struct NamedColour {
    // Lower case, and in ascending order through the table: the binary search in cssColour would
    // miss entries that stand out of order.
    const char* name;
    // Packed as 0xRRGGBB. Orange, 0xffa500, is red 255, green 165 and blue 0.
    uint32_t rgb;
};
// clang-format off
constexpr NamedColour kCssColours[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000}, {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a}, {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e}, {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c}, {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b}, {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b}, {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc}, {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b}, {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3}, {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969},
    {"dimgrey", 0x696969}, {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22}, {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700}, {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xadff2f},
    {"grey", 0x808080}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c}, {"indigo", 0x4b0082},
    {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa}, {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6}, {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead}, {"navy", 0x000080}, {"oldlace", 0xfdf5e6}, {"olive", 0x808000},
    {"olivedrab", 0x6b8e23}, {"orange", 0xffa500}, {"orangered", 0xff4500}, {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee}, {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f}, {"pink", 0xffc0cb}, {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399}, {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513}, {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57}, {"seashell", 0xfff5ee}, {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb}, {"slateblue", 0x6a5acd}, {"slategray", 0x708090},
    {"slategrey", 0x708090}, {"snow", 0xfffafa}, {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c},
    {"teal", 0x008080}, {"thistle", 0xd8bfd8}, {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee},
    {"wheat", 0xf5deb3}, {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32}
};
// clang-format on

std::optional<uint32_t> cssColour(const std::string& name) {
    // The comparison is true while an entry sorts before the name, so this finds the first entry
    // that does not. The caller must pass the name in lower case, as parseBackground does.
    const auto at = std::lower_bound(std::begin(kCssColours), std::end(kCssColours), name,
                                     [](const NamedColour& c, const std::string& n) { return n.compare(c.name) > 0; });
    // The entry found may be just the next one in order: "navyblue" stops at "oldlace", so the
    // names have to be compared. A name after "yellowgreen" gives the end of the table, which must
    // be tested first because it cannot be read.
    if (at == std::end(kCssColours) || name != at->name) return std::nullopt;
    return at->rgb;
}

}  // namespace

// Tries the words first, then the CSS names, then the two hexadecimal forms, all in lower case.
// Black in any spelling is returned as the default background rather than as a chosen colour, so
// that "black", "#000" and "#000000" act alike.
Background parseBackground(const std::string& text) {
    const std::string t = lower(text);
    Background bg;
    if (t == "transparent" || t == "none") {
        bg.kind = Background::Kind::Transparent;
        return bg;
    }
    // Has to come before the table lookup, which also knows black but would return it as a chosen
    // colour.
    if (t == "black") return bg;
    bg.kind = Background::Kind::Colour;
    if (const std::optional<uint32_t> named = cssColour(t)) {
        // The casts keep the lowest eight bits. For orange, 0xffa500 shifted by 16 is 0xff, and
        // shifted by 8 is 0xffa5, of which 0xa5 (165) remains.
        bg.red = static_cast<uint8_t>(*named >> 16);
        bg.green = static_cast<uint8_t>(*named >> 8);
        bg.blue = static_cast<uint8_t>(*named);
        return bg;
    }
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // The length is tested before t[0] is read, so an empty text is handled too. Checking every
    // digit here also means that the conversion below cannot throw.
    const bool shortForm = t.size() == 4 && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), hex);
    const bool longForm = t.size() == 7 && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), hex);
    if (!shortForm && !longForm)
        throw UsageError(
            "--background takes #rrggbb, #rgb, a CSS colour name (black, white, navy, ...) or "
            "transparent, not " +
            typed(text));
    // Reads n hexadecimal digits starting at position at. At most two digits are asked for, so the
    // value fits in a byte.
    auto value = [&](size_t at, size_t n) { return static_cast<uint8_t>(std::stoul(t.substr(at, n), nullptr, 16)); };
    if (longForm) {
        bg.red = value(1, 2);
        bg.green = value(3, 2);
        bg.blue = value(5, 2);
    } else {
        // In the short form each digit stands for itself doubled, and 16 * d + d is 17 * d. So
        // "#fa0" gives 15 * 17 = 255, 10 * 17 = 170 and 0, the same as "#ffaa00".
        bg.red = static_cast<uint8_t>(value(1, 1) * 17);
        bg.green = static_cast<uint8_t>(value(2, 1) * 17);
        bg.blue = static_cast<uint8_t>(value(3, 1) * 17);
    }
    // Catches "#000" and "#000000"; the word black has already returned above.
    if (bg.red == 0 && bg.green == 0 && bg.blue == 0) bg.kind = Background::Kind::Default;
    return bg;
}

// The one command whose grammar the line needs: the first word not an
// option, when it names info, objects, convert or batch and no other word
// names a command or asks for every help; else empty, and all are built.
std::string onlyCommand(int argc, const char* const* argv) {
    // The names of Definition's subcommands. If the first word is not listed here, everything is
    // built, so a command missing from this list would still work, just with a slower start.
    static constexpr std::string_view kCommands[] = {"info", "objects", "convert", "batch", "encode", "help"};
    auto isCommand = [](std::string_view word) {
        return std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands);
    };
    std::string_view only;
    for (int k = 1; k < argc; ++k) {
        const std::string_view word(argv[k]);
        // Words after the mark are names of pictures, so "info -- batch" still builds info alone,
        // and the file called batch does not count as a command.
        if (word == "--") break;
        if (word == "--help-all") return {};
        // Options before the command are stepped over. The program's own options take no values,
        // so the first word without a dash is either the command or a mistake, and a mistake gets
        // the full grammar.
        if (only.empty() && !word.empty() && word[0] != '-') {
            if (!isCommand(word) || word == "help") return {};
            only = word;
        } else if (isCommand(word)) {
            // A second command name may be a real word of the line or merely a file or a value, as
            // in "info batch". Telling them apart would need the grammar, so everything is built,
            // which costs time but changes no result.
            return {};
        }
    }
    // Still empty when the line held nothing but options, as with "naplps --help".
    return std::string(only);
}

// Prints nothing itself. Either exitCode is set and text holds what to show (help and version with
// kExitOk, mistakes with kExitUsage), or exitCode stays unset and command says which group of
// fields was filled. The caller has to look at exitCode first, since after a mistake some fields
// may already hold values. UsageError and CLI11's parse errors are caught inside.
CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    // Sets exitCode even for success, because its presence is what tells the caller to stop. It
    // returns a copy of the result, so each use is a return statement.
    auto answer = [&](int code, std::string text) {
        cl.exitCode = code;
        cl.text = std::move(text);
        return cl;
    };
    // The version alone needs none of the grammar, which costs more to build
    // than the rest of the program takes to start.
    if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V"))
        return answer(kExitOk, std::string("naplps ") + NAP_VERSION + "\n");
    // Lives to the end of the function, since the texts converted below are stored in it.
    Definition d(onlyCommand(argc, argv));
    // "--" ends the options: what follows are names, whatever they look
    // like. The parser is given what comes before it, and the rest is
    // added to the command's arguments once it is known.
    std::vector<const char*> front;
    std::vector<std::string> afterMark;
    // Starts after the program's name and ends at the first "--", or at argc when there is none;
    // the loop that fills afterMark then does nothing. A second "--" is an ordinary name.
    int mark = 1;
    while (mark < argc && std::string(argv[mark]) != "--") ++mark;
    // Keeps argv[0], which CLI11 expects as the program's name and does not parse as an argument.
    front.assign(argv, argv + mark);
    for (int k = mark + 1; k < argc; ++k) afterMark.emplace_back(argv[k]);
    // CLI11 reports requests for help and the version by exceptions that derive from ParseError,
    // so their handlers must stand before the general one or they would be treated as mistakes.
    try {
        d.app.parse(static_cast<int>(front.size()), front.data());
    } catch (const CLI::CallForHelp&) {
        // CLI11 passes this call on to the command that was parsed, so "naplps info --help" prints
        // info's help although the program is asked.
        return answer(kExitOk, d.app.help());
    } catch (const CLI::CallForAllHelp&) {
        return answer(kExitOk, d.app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion&) {
        return answer(kExitOk, std::string("naplps ") + NAP_VERSION + "\n");
    } catch (const CLI::ParseError& e) {
        // The parse may have failed before any command was reached, as with a bad word at the
        // front. The message then has no prefix and the hint points to the program's help.
        CLI::App* cmd = d.selected();
        const std::string prefix = cmd ? cmd->get_name() + ": " : std::string();
        std::string what = e.what();
        // "--width: 1 required TEXT missing": an option given without its value.
        if (e.get_name() == "ArgumentMismatch" && what.rfind("-", 0) == 0 && what.find(':') != std::string::npos)
            what = what.substr(0, what.find(':')) + " needs a value";
        // For "naplps info --width" this gives "naplps: info: --width needs a value (see 'naplps
        // info --help')".
        return answer(kExitUsage, "naplps: " + prefix + what + " (" + helpHint(cmd) + ")\n");
    }
    CLI::App* cmd = d.selected();
    try {
        // Anything the parser did not take: an unknown command, option or argument.
        std::vector<std::string> extras = d.app.remaining();
        // remaining() covers one level by default, so the program's own leftovers come first and
        // each command's are added after them. The messages below mention the first entry alone.
        for (CLI::App* sub : {d.info, d.objects, d.convert, d.batch, d.encode, d.help}) {
            const std::vector<std::string> more = sub->remaining();
            extras.insert(extras.end(), more.begin(), more.end());
        }
        // Looks for a word without a leading dash first, since "naplps convrt a.nap" is most
        // likely a mistyped command. rfind with position 0 tests for the prefix without searching
        // the rest.
        if (!cmd) {
            if (!extras.empty() && extras[0].rfind("-", 0) != 0)
                throw UsageError(typed(extras[0]) + " is not a command; " + commandsHint());
            if (!extras.empty()) throw UsageError("unknown option " + typed(extras[0]) + " (see 'naplps --help')");
            throw UsageError("no command given; " + commandsHint());
        }
        const std::string name = cmd->get_name();
        if (cmd == d.batch) {
            // Fills whichever folder is still missing, in order, so "batch in -- out" and "batch
            // -- in out" mean the same. A third name is refused here, because the parser has not
            // seen these words.
            for (const std::string& a : afterMark) {
                if (d.raw.inDir.empty()) d.raw.inDir = a;
                else if (d.raw.outDir.empty()) d.raw.outDir = a;
                else throw UsageError(name + ": unexpected argument " + typed(a) + " (" + helpHint(cmd) + ")");
            }
        } else if (cmd == d.help) {
            d.helpTopic.insert(d.helpTopic.end(), afterMark.begin(), afterMark.end());
        } else {
            // Appended behind the pictures named before the mark, which keeps them in the order
            // typed. This must happen before the counts of pictures below are checked.
            d.raw.positionals.insert(d.raw.positionals.end(), afterMark.begin(), afterMark.end());
        }
        if (!extras.empty()) {
            const std::string& x = extras[0];
            // A dash followed by a digit, such as -5, and a lone dash are reported as unexpected
            // arguments, since they look more like a value or standard input than an option.
            if (x.size() > 1 && x[0] == '-' && !std::isdigit(static_cast<unsigned char>(x[1])))
                throw UsageError(name + ": unknown option " + typed(x) + " (" + helpHint(cmd) + ")");
            throw UsageError(name + ": unexpected argument " + typed(x) + " (" + helpHint(cmd) + ")");
        }
        if (cmd == d.help) {
            // Asks the formatter directly. app.help() would pass the request on to the parsed
            // command, which here is help itself, and print that command's help.
            if (d.helpTopic.empty())
                return answer(kExitOk, d.app.get_formatter()->make_help(&d.app, "naplps", CLI::AppFormatMode::Normal));
            // Compared exactly, so the topic must be spelled as the command is. The options are
            // there to be shown because the word help made onlyCommand ask for the full grammar.
            for (CLI::App* sub : {d.info, d.objects, d.convert, d.batch, d.encode})
                if (sub->get_name() == d.helpTopic[0]) return answer(kExitOk, sub->help("naplps"));
            throw UsageError("help: " + typed(d.helpTopic[0]) + " is not a command; " + commandsHint());
        }
        // Comes after the help command has been answered, so it applies to the commands that do
        // work.
        if (d.quiet && d.verbose) throw UsageError("--quiet and --verbose cannot be given together");
        cl.verbosity = d.quiet ? Verbosity::Quiet : d.verbose ? Verbosity::Verbose : Verbosity::Normal;
        const Raw& raw = d.raw;
        const std::vector<std::string>& pos = raw.positionals;
        if (cmd == d.info || cmd == d.objects) {
            if (pos.empty())
                throw UsageError(name + ": give at least one picture (FILE, or - for standard input) (" +
                                 helpHint(cmd) + ")");
            // After the first read standard input is at its end, so a second "-" would look like
            // an empty picture.
            if (std::count(pos.begin(), pos.end(), std::string("-")) > 1)
                throw UsageError(name + ": standard input (-) can be read only once");
        }
        if (cmd == d.info) {
            cl.command = Command::Info;
            cl.info.files = pos;
            cl.info.size = sizeFrom(raw);
            cl.info.json = raw.json;
            cl.info.input = readFrom(raw);
            cl.info.renderer = rendererFrom(raw);
            // Left unset when not typed, so that the report can find the depth for itself: for the
            // terminal renderer the fewest bits that hold the picture's colours, for the filter
            // 24.
            if (raw.has("--bpp")) cl.info.bitsPerPixel = parseBitsPerPixel("--bpp", raw.bpp);
            if (raw.has("--baud")) {
                cl.info.baud = parseBaud(raw.baud);
                if (cl.info.renderer != Renderer::Terminal)
                    throw UsageError("--baud times the terminal renderer's drawing: leave out --renderer filter");
            }
            // A size convert would refuse is refused here too, at the depth convert would write.
            std::string why;
            // Each renderer has its own default size, so each side of this test resolves the
            // request its own way. Both give an empty string when the size is acceptable.
            if (cl.info.renderer == Renderer::Terminal) {
                const PixelSize size = terminalSize(cl.info.size);
                why = sizeProblem(size.width, size.height,
                                  cl.info.bitsPerPixel.value_or(terminalDefaultDepth(Background{})), std::nullopt);
            } else {
                // 24 is the depth the filter is queried at when --bpp is left out, so the size is
                // judged at the depth that will be reported.
                why = askedSizeProblem(resolveSize(cl.info.size), cl.info.bitsPerPixel.value_or(24), std::nullopt);
            }
            if (!why.empty()) throw UsageError(why);
        } else if (cmd == d.objects) {
            cl.command = Command::Objects;
            cl.objects.files = pos;
            cl.objects.json = raw.json;
            cl.objects.input = readFrom(raw);
            cl.objects.renderer = rendererFrom(raw);
        } else if (cmd == d.encode) {
            cl.command = Command::Encode;
            EncodeArgs& ea = cl.encode;
            if (pos.empty()) throw UsageError("encode: give the picture to encode (" + helpHint(cmd) + ")");
            if (pos.size() > 1) throw UsageError("encode: one picture at a time (" + typed(pos[1]) + " is extra)");
            // The output is required: encode does not derive a name from the input.
            if (!raw.has("--output"))
                throw UsageError("encode: give the stream to write with -o OUTPUT.nap (or -o - for standard output)");
            ea.input = pos[0];
            // Kept as typed; "-" for standard output is not treated specially here.
            ea.output = raw.output;
            ea.eightBit = raw.eightBit;
            ea.verbosity = cl.verbosity;
            if (raw.has("--colours")) ea.colours = parseColours(raw.colours);
            if (raw.has("--detail")) ea.detail = parseDetail(raw.detail);
            if (raw.has("--max-bytes")) ea.maxBytes = parseMaxBytes(raw.maxBytes);
            if (raw.has("--seconds")) ea.seconds = parseBudgetSeconds(raw.seconds);
            if (raw.has("--baud")) ea.baud = parseBaud(raw.baud);
            // The two budgets exclude each other, and the rate goes with the time budget alone, so
            // that neither --seconds nor --baud is accepted and then ignored. At ten bits a byte,
            // 30 seconds at 1200 bit/s leave room for at most 3600 bytes.
            if (ea.maxBytes && ea.seconds) throw UsageError("encode: give --max-bytes or --seconds, not both");
            if (ea.seconds && !ea.baud) throw UsageError("--seconds needs the line's rate: give --baud too");
            if (ea.baud && !ea.seconds) throw UsageError("--baud is the rate of --seconds: give --seconds too");
        } else if (cmd == d.convert || cmd == d.batch) {
            // Convert and batch keep the same kind of options in different places. Working through
            // a reference lets the code below fill either one, up to the point where the two
            // commands differ.
            ConvertOptions& co = cmd == d.convert ? cl.convert : cl.batch.convert;
            co.size = sizeFrom(raw);
            if (raw.has("--bpp")) {
                co.bitsPerPixel = parseBitsPerPixel("--bpp", raw.bpp);
                // Remembers that the depth was typed, which the number alone would not show, since
                // it may equal a default.
                co.depthGiven = true;
            }
            if (raw.has("--background")) co.background = parseBackground(raw.background);
            co.antialias = !raw.noAntialias;
            co.read = readFrom(raw);
            co.verbosity = cl.verbosity;
            co.renderer = rendererFrom(raw);
            if (raw.has("--at") && raw.has("--frame")) throw UsageError("--at and --frame cannot be given together");
            if (raw.has("--at")) co.atSeconds = parseSeconds(raw.at);
            if (raw.has("--frame")) co.frame = parseFrame(raw.frame);
            if (raw.has("--baud")) co.baud = parseBaud(raw.baud);
            // The value is checked before the need for --baud, so a wrong number is reported first
            // when both are at fault.
            if (raw.has("--fps")) {
                co.fps = parseFps(raw.fps);
                if (!co.baud) throw UsageError("--fps samples the transfer: give --baud too");
            }
            // The default depth depends on the background, so this must follow the lines that set
            // the background and the renderer. fewestBits marks the depth as a default that may be
            // lowered to fit the colours; a depth typed with --bpp is left alone.
            if (co.renderer == Renderer::Terminal && !raw.has("--bpp")) {
                co.bitsPerPixel = terminalDefaultDepth(co.background);
                co.fewestBits = true;
            }
            co.smallest = raw.smallest;
            // Must be stored before planConversions runs, since that function derives the output
            // names from it. It stays unset when not typed, because for a single output the file's
            // extension can decide.
            if (raw.has("--format")) co.format = parseFormat("--format", raw.format);
            if (raw.has("--quality")) co.quality = parseQuality(raw.quality);
            if (raw.has("--loops")) co.loops = parseLoops(raw.loops);
            if (cmd == d.convert) {
                cl.command = Command::Convert;
                if (pos.empty()) throw UsageError("convert: give the picture to convert (" + helpHint(cmd) + ")");
                if (raw.noClobber && raw.yes) throw UsageError("--no-clobber and --yes cannot be given together");
                co.noClobber = raw.noClobber;
                // This branch does not call planConversions, so the folder stays empty and the
                // picture goes through the conversion for one input.
                if (raw.has("--frames")) {
                    if (raw.has("--output")) throw UsageError("convert: give -o OUTPUT or --frames PATTERN, not both");
                    if (raw.has("--at") || raw.has("--frame"))
                        throw UsageError("--frames writes every frame; --at and --frame choose one");
                    if (pos.size() > 1)
                        throw UsageError("convert: --frames takes one picture at a time (" + typed(pos[1]) +
                                         " is extra)");
                    if (std::string why = framesPatternProblem(raw.frames); !why.empty()) throw UsageError(why);
                    co.framesPattern = raw.frames;
                    co.input = pos[0];
                } else {
                    if (!raw.has("--output"))
                        throw UsageError(
                            "convert: give the image to write with -o OUTPUT (or -o - for standard output)");
                    // For a folder this is just the first picture; each conversion then replaces
                    // the input and output in its own copy of the options.
                    co.input = pos[0];
                    co.output = raw.output;
                    if (std::string why = planConversions(pos, raw.output, cl); !why.empty()) throw UsageError(why);
                    if (!cl.convertFolder.empty()) {
                        // One format for the folder, checked once rather than for every picture.
                        if (!co.format) co.format = OutputFormat::Png;
                        // The check needs the depth that would really be written. It is put into a
                        // copy, so that the options each picture starts from keep the depth as it
                        // was asked.
                        ConvertOptions settled = co;
                        settled.bitsPerPixel = outputDepth(co, *co.format);
                        if (std::string why = requestProblem(settled, *co.format); !why.empty()) throw UsageError(why);
                    }
                }
            } else {
                cl.command = Command::Batch;
                // Tested by emptiness, not through has(), because the folders are positional and
                // may also have come from behind the "--" mark.
                if (raw.inDir.empty() || raw.outDir.empty())
                    throw UsageError("batch: give the input folder and the output folder (" + helpHint(cmd) + ")");
                cl.batch.inputDir = raw.inDir;
                cl.batch.outputDir = raw.outDir;
                // From here on the format is known to be set, which the checks below rely on when
                // they read it.
                if (!co.format) co.format = OutputFormat::Png;
                if (raw.has("--jobs")) cl.batch.jobs = parseJobs(raw.jobs);
                cl.batch.skipExisting = raw.skipExisting;
                cl.batch.dryRun = raw.dryRun;
                cl.batch.json = raw.json;
                // The option's presence turns the gallery on, with or without a value; "static"
                // and no value are treated alike.
                cl.batch.gallery = raw.has("--gallery");
                cl.batch.galleryPlayer = raw.galleryKind == "player";
                if (cl.batch.gallery && isVideo(*co.format))
                    throw UsageError("--gallery shows images; MP4 and WebM are videos (use gif or apng for it)");
                // The gallery page shows each picture's duration, so every conversion is asked to
                // report its timeline.
                co.reportTimeline = cl.batch.gallery;
                // Unlike for convert, the depth is stored in the options themselves: batch has one
                // format for all its pictures. It comes before requestProblem, which judges the
                // settled depth.
                co.bitsPerPixel = outputDepth(co, *co.format);
                if (std::string why = requestProblem(co, *co.format); !why.empty()) throw UsageError(why);
            }
        }
    } catch (const UsageError& e) {
        // Every refused value or combination ends here, including those thrown inside the parse
        // functions, so they all share the "naplps: " prefix, the single line and the usage
        // status.
        return answer(kExitUsage, std::string("naplps: ") + e.what() + "\n");
    }
    // exitCode is still unset here, which tells the caller to go on and run the command.
    return cl;
}

}  // namespace naplps
