// Where an image goes, decided before any work is done, so that no input is
// ever overwritten and nothing but a regular file is ever replaced.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace naplps {

struct OutputPlan {
    enum class Kind {
        Stdout,   // "-"
        Replace,  // a regular file (or none yet): a temporary file beside it, renamed over it when complete
        InPlace,  // a device, a FIFO, or a descriptor under /proc: opened and written as it is
    };
    Kind kind = Kind::Replace;
    std::string given;   // as the user typed it
    std::string target;  // with every symbolic link of the last component resolved
    bool exists = false;
    mode_t mode = 0;  // of the existing regular file, kept by the replacement
    uid_t owner = 0;
    gid_t group = 0;
};

// Decides how `output` is written, refusing (with one line in `error`) an
// output that is the input itself (however it is spelled: a symbolic link,
// a hard link, another path), a folder, a file in a folder that does not
// exist, or binary data for standard output when that is a terminal.
// `input` is "-" for standard input, which is never compared.
bool planOutput(const std::string& output, const std::string& input, bool binary, OutputPlan& plan, std::string* error);

// Writes the bytes as planned; a Replace leaves the old file (or no file)
// when writing fails.
bool writePlanned(const OutputPlan& plan, const std::vector<unsigned char>& bytes, std::string* error);

// How a path appears in messages: quoted, with control characters and bytes
// that are not UTF-8 shown as \xNN, so that no name can forge a line.
std::string quotedName(const std::string& path);
// The same without the quotes (batch summaries, where names stand alone).
std::string escapedName(const std::string& path);
// True when the text is UTF-8 throughout (control characters allowed).
bool isValidUtf8(const std::string& s);
// A picture named on a command line in messages: "standard input" for "-".
std::string inputName(const std::string& input);

}  // namespace naplps
