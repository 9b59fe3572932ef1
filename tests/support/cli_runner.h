// Runs the built naplps program as a user would: arguments, bytes on
// standard input, extra environment, a working folder, and standard output
// captured from a file or from a pseudo-terminal.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace naptest {

struct RunResult {
    int exitCode = -1;  // 128 + the signal when the program was killed
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;                       // standard input
    std::map<std::string, std::string> env;  // added; a value of "" removes the variable
    std::filesystem::path cwd;               // the working folder, when not empty
    bool stdoutTerminal = false;             // standard output a pseudo-terminal (read back into `out`)
    bool stdinTerminal = false;              // standard input a pseudo-terminal (`input` is not used)
    bool stderrTerminal = false;             // standard error a pseudo-terminal (read back into `err`)
    int terminalColumns = 80;                // the pseudo-terminal's width
};

RunResult runNaplps(const std::vector<std::string>& args, const RunOptions& options = {});

// The arguments with `--renderer filter` after the command (info, objects,
// convert, batch) when they name no renderer: for tests of the filter's
// pictures and reports, now that the terminal renderer is the default.
std::vector<std::string> withFilter(std::vector<std::string> args);

// Every line of `text` (without the newline).
std::vector<std::string> linesOf(const std::string& text);

}  // namespace naptest
