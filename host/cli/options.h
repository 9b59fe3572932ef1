// The command line of `naplps`: the options of every command, defined in one
// place (options.cpp), parsed with CLI11 and checked here, so that every
// mistake is answered with one line in this program's own words.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "encode_command.h"

namespace naplps {

// Exit statuses, as the manual documents them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a picture could not be read or converted
inline constexpr int kExitUsage = 2;   // a mistake on the command line, or an output that cannot be used

// A mistake on the command line: printed as "naplps: MESSAGE", exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InfoArgs {
    std::vector<std::string> files;
    SizeRequest size;
    std::optional<int> bitsPerPixel;  // --bpp; unset: the renderer's default (the filter's 24, the terminal's 8)
    bool json = false;
    InputOptions input;
    Renderer renderer = kDefaultRenderer;  // terminal: what convert writes first, the filter's record after
    std::optional<uint32_t> baud;          // --baud: the transfer time at that rate reported too
};

struct ObjectsArgs {
    std::vector<std::string> files;
    bool json = false;
    InputOptions input;
    Renderer renderer = kDefaultRenderer;  // terminal: its display list; filter: the filter's objects
};

enum class Command { None, Info, Objects, Convert, Batch, Encode };

struct CommandLine {
    Command command = Command::None;
    Verbosity verbosity = Verbosity::Normal;
    InfoArgs info;
    ObjectsArgs objects;
    ConvertOptions convert;
    // convert into a folder (-o DIR/, or several pictures): each input written
    // as convertFolder/NAME.EXT with the options of `convert`.
    std::vector<std::string> convertInputs;
    std::string convertFolder;
    BatchOptions batch;
    EncodeArgs encode;
    // Set when the command line is answered without running a command
    // (--help, --version, a mistake): print `text` to standard output (or
    // standard error for a mistake) and exit with `exitCode`.
    std::optional<int> exitCode;
    std::string text;
};

// Parses and checks the command line. Never throws for a user's mistake.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Checked conversions of option values, each throwing UsageError with a line
// that names the option, what was typed and what is allowed.
int parseSide(const std::string& option, const std::string& text);
double parseScale(const std::string& text);
int parseBitsPerPixel(const std::string& option, const std::string& text);
Fit parseFit(const std::string& text);
OutputFormat parseFormat(const std::string& option, const std::string& text);
int parseJobs(const std::string& text);
Background parseBackground(const std::string& text);
Renderer parseRenderer(const std::string& text);
double parseSeconds(const std::string& text);
int parseQuality(const std::string& text);
uint32_t parseFrame(const std::string& text);
uint32_t parseBaud(const std::string& text);
uint32_t parseFps(const std::string& text);
uint32_t parseLoops(const std::string& text);
int parseColours(const std::string& text);
double parseDetail(const std::string& text);
uint64_t parseMaxBytes(const std::string& text);
double parseBudgetSeconds(const std::string& text);

}  // namespace naplps
