// naplps: NAPLPS pictures on the command line, read through the filter's
// three exports like any host would.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "batch.h"
#include "convert.h"
#include "host/filter/loader.h"
#include "interrupt.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "terminal_encode.h"
#include "terminal_report.h"

namespace {

using namespace naplps;

// Under a leak checker, the font caches that painting text fills would be
// reported at exit: release them once every conversion has finished. Cairo
// and fontconfig are there only when something was drawn with them, through
// the program's first call or with the filter (whose symbols are not global).
void releaseFontCaches() {
#if defined(__SANITIZE_ADDRESS__)
    auto call = [](const char* library, const char* function) {
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
            if (void* f = dlsym(handle, function)) reinterpret_cast<void (*)()>(f)();
            dlclose(handle);
        }
    };
    call("libcairo.so.2", "cairo_debug_reset_static_data");
    call("libfontconfig.so.1", "FcFini");
#endif
}

void say(const std::string& line) { std::fprintf(stderr, "naplps: %s\n", line.c_str()); }

int fail(const std::string& line, int code = kExitFailed) {
    say(line);
    return code;
}

void sayNotes(const std::vector<std::string>& notes, Verbosity verbosity) {
    if (verbosity == Verbosity::Quiet) return;
    for (const std::string& n : notes) say(n);
}

// Reads one picture for info or objects: the notes and warnings it gets are
// printed; the exit status (with the error printed) when it cannot be read or
// --strict refuses it, else 0.
int openForReport(const std::string& file, const InputOptions& options, Verbosity verbosity, Picture& picture,
                  ReadPicture& read) {
    read = openInput(file, options, picture);
    sayNotes(read.notes, verbosity);
    if (!read.ok) return fail(read.error, read.usage ? kExitUsage : kExitFailed);
    for (const std::string& w : read.warnings) {
        if (options.strict) return fail(w + " (--strict)");
        if (verbosity != Verbosity::Quiet) say("warning: " + w);
    }
    return kExitOk;
}

// What was decoded, for --verbose: "'a.nap': 296 bytes (0 passed over); 18 objects: ...".
std::string decodedLine(const std::string& file, const StreamShare& share, const void* document) {
    return inputName(file) + ": " + std::to_string(share.bytes) + " bytes (" + std::to_string(share.passedOver) +
           " passed over); " + objectSummary(document);
}

int reportQueryFailure(const std::string& file, const InfoResult& result) {
    if (result.status == STATUS_FILE_ERROR && !result.error.empty())
        return fail("cannot open " + inputName(file) + ": " + result.error);
    return fail(filterFailure(file, result.status, "reading"));
}

// The terminal renderer's decode of a picture already opened (the one its
// check made, when it read the whole stream); false (with the error printed)
// when its bytes cannot be read.
bool decodeForReport(const std::string& file, const Picture& picture, ReadPicture& read, napterm::Picture& decoded) {
    if (read.decoded) {
        decoded = std::move(*read.decoded);
        read.decoded.reset();
        return true;
    }
    std::vector<uint8_t> stream;
    std::string error;
    if (!pictureStream(picture, stream, &error)) {
        say(error.empty() ? "cannot read " + inputName(file) : error);
        return false;
    }
    decoded = napterm::decode(stream);
    return true;
}

// The depth of the PNG convert writes when --bpp is left out: the fewest bits
// that hold the still's colours.
int defaultStillDepth(const napterm::Picture& decoded) {
    ConvertOptions options;
    options.renderer = Renderer::Terminal;
    options.bitsPerPixel = terminalDefaultDepth(Background{});
    options.fewestBits = true;
    return terminalStillDepth(napterm::paint(decoded), options, OutputFormat::Png);
}

int runInfo(const Filter& filter, const InfoArgs& args, Verbosity verbosity) {
    int code = kExitOk;
    const SizeAsked asked = resolveSize(args.size);
    bool first = true;
    for (const std::string& file : args.files) {
        Picture picture;
        ReadPicture read;
        if (const int failed = openForReport(file, args.input, verbosity, picture, read); failed != kExitOk) {
            code = std::max(code, failed);
            continue;
        }
        const StreamShare share{read.bytes, read.examined, read.passedOver};
        InfoOptions options;
        options.width = asked.width;
        options.height = asked.height;
        options.sizingMode = asked.fit == Fit::Keep     ? 1
                             : asked.fit == Fit::Width  ? 2
                             : asked.fit == Fit::Height ? 3
                                                        : 0;
        options.bitsPerPixel = args.bitsPerPixel.value_or(24);
        options.keepDocument = false;  // nothing is loaded after the query
        const InfoResult result = queryInfo(filter, picture, options);
        if (result.status != STATUS_SUCCESS) {
            code = reportQueryFailure(file, result);
            continue;
        }
        std::string text;
        if (args.renderer == Renderer::Terminal) {
            napterm::Picture decoded;
            if (!decodeForReport(file, picture, read, decoded)) {
                code = kExitFailed;
                continue;
            }
            if (verbosity == Verbosity::Verbose)
                say(inputName(file) + ": " + std::to_string(share.bytes) + " bytes (" +
                    std::to_string(share.passedOver) + " passed over); " + terminalSummary(decoded));
            // The size and depth convert writes, decided where convert decides them.
            TerminalReport report;
            report.size = terminalSize(args.size);
            report.bitsPerPixel = args.bitsPerPixel ? *args.bitsPerPixel : defaultStillDepth(decoded);
            report.share = share;
            report.baud = args.baud;
            text = args.json ? terminalInfoJson(file, decoded, report, filterRecordJson(result.status, result.info))
                             : terminalInfoText(escapedName(file), decoded, report,
                                                filterRecordText(result.status, result.info));
        } else {
            if (verbosity == Verbosity::Verbose) {
                VectorDocument document;
                InfoOptions again = options;
                again.vectorHandle = document.handle();
                if (queryInfo(filter, picture, again).status == STATUS_SUCCESS)
                    say(decodedLine(file, share, document.handle()));
            }
            text = args.json ? infoJson(file, result.status, result.info, share)
                             : infoText(escapedName(file), result.status, result.info, share);
        }
        if (!args.json && !first) std::fputc('\n', stdout);
        first = false;
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    return code;
}

int runObjects(const Filter* loaded, const ObjectsArgs& args, Verbosity verbosity) {
    int code = kExitOk;
    const bool several = args.files.size() > 1;
    bool first = true;
    for (const std::string& file : args.files) {
        Picture picture;
        ReadPicture read;
        if (const int failed = openForReport(file, args.input, verbosity, picture, read); failed != kExitOk) {
            code = std::max(code, failed);
            continue;
        }
        const StreamShare share{read.bytes, read.examined, read.passedOver};
        if (args.renderer == Renderer::Terminal) {
            napterm::Picture decoded;
            if (!decodeForReport(file, picture, read, decoded)) {
                code = kExitFailed;
                continue;
            }
            std::string text = terminalObjects(file, decoded, args.json);
            if (several && !args.json)
                text = (first ? "" : "\n") + escapedName(file == "-" ? "standard input" : file) + ":\n" + text;
            first = false;
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            continue;
        }
        if (!loaded) return fail("the filter library is not loaded", kExitUsage);
        const Filter& filter = *loaded;
        VectorDocument document;
        // The query decodes into the host's own document (InfoRequest field 88),
        // which works for standard input too, where a load by name cannot.
        InfoOptions options;
        options.vectorHandle = document.handle();
        options.keepDocument = false;
        const InfoResult result = queryInfo(filter, picture, options);
        if (result.status != STATUS_SUCCESS) {
            code = reportQueryFailure(file, result);
            continue;
        }
        if (verbosity == Verbosity::Verbose) say(decodedLine(file, share, document.handle()));
        std::string text;
        try {
            text = args.json ? objectsJson(file, result.status, document.handle())
                             : objectsText(file, result.status, document.handle());
        } catch (const FilterError& e) {
            code = fail(inputName(file) + ": " + e.what());
            continue;
        }
        // Several pictures in text: each list under its name, as ls and head do.
        if (several && !args.json)
            text = (first ? "" : "\n") + escapedName(file == "-" ? "standard input" : file) + ":\n" + text;
        first = false;
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    return code;
}

// Each picture into the folder as NAME.EXT, one after another; a failure is
// reported and the rest still converted, as cp does with several files.
int convertIntoFolder(const Filter* filter, const CommandLine& cl) {
    const std::filesystem::path folder(cl.convertFolder);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail("cannot make the folder " + quotedName(cl.convertFolder) + ": " + ec.message(), kExitUsage);
    }
    int code = kExitOk;
    for (const std::string& input : cl.convertInputs) {
        ConvertOptions options = cl.convert;
        options.input = input;
        std::filesystem::path name = std::filesystem::path(input).filename();
        name.replace_extension(extensionOf(options.format.value_or(OutputFormat::Png)));
        options.output = (folder / name).string();
        const ConvertResult result = convertFile(filter, options);
        sayNotes(result.notes, cl.verbosity);
        if (!result.ok) code = std::max(code, fail(result.error, result.exitCode));
    }
    return code;
}

int run(int argc, char** argv) {
    const CommandLine cl = parseCommandLine(argc, argv);
    if (cl.exitCode) {
        std::fputs(cl.text.c_str(), *cl.exitCode == kExitOk ? stdout : stderr);
        return *cl.exitCode;
    }
    // The terminal renderer needs no plug-in: the filter is loaded only for
    // what it draws or reports.
    const bool terminalOnly = cl.command == Command::Encode ||
                              (cl.command == Command::Objects && cl.objects.renderer == Renderer::Terminal) ||
                              (cl.command == Command::Convert && cl.convert.renderer == Renderer::Terminal) ||
                              (cl.command == Command::Batch && cl.batch.convert.renderer == Renderer::Terminal);
    std::unique_ptr<Filter> filter;
    if (!terminalOnly) {
        try {
            filter = Filter::locate();
        } catch (const FilterError& e) {
            return fail(e.what());
        }
    }
    switch (cl.command) {
        case Command::Info: return runInfo(*filter, cl.info, cl.verbosity);
        case Command::Objects: return runObjects(filter.get(), cl.objects, cl.verbosity);
        case Command::Convert: {
            if (cl.convertFolder.empty()) {
                const ConvertResult result = convertFile(filter.get(), cl.convert);
                sayNotes(result.notes, cl.verbosity);
                return result.ok ? kExitOk : fail(result.error, result.exitCode);
            }
            return convertIntoFolder(filter.get(), cl);
        }
        case Command::Batch: return runBatchCommand(filter.get(), cl.batch);
        case Command::Encode: {
            const EncodeResult result = encodeFile(cl.encode);
            sayNotes(result.notes, cl.verbosity);
            return result.ok ? kExitOk : fail(result.error, result.exitCode);
        }
        case Command::None: break;
    }
    return fail("no command given (see 'naplps --help')", kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
    catchInterrupts();
    int code = kExitFailed;
    try {
        code = run(argc, argv);
    } catch (const std::bad_alloc&) {
        code = fail("not enough memory");
    } catch (const std::exception& e) {
        code = fail(e.what());
    }
    releaseFontCaches();
    return code;
}
