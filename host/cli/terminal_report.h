// What info and objects print about the terminal renderer's decode of a
// picture: its operations, timeline and warnings, beside the filter's record.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "napterm/napterm.h"
#include "report.h"
#include "terminal_size.h"

namespace naplps {

// "57 operations: 3 clear, 40 char, ...; 2 warnings" for --verbose.
std::string terminalSummary(const napterm::Picture& picture);

// What info prints with the terminal renderer: first what convert with the
// same options writes (size, depth, the timeline's frames and duration), the
// bytes passed over and the terminal's decode (operations, warnings); then,
// under its own heading or JSON key "filter", the filter's query record
// (filterRecordText or filterRecordJson), what a host of the plug-in is told.
struct TerminalReport {
    PixelSize size;
    int bitsPerPixel = 8;
    StreamShare share;
    std::optional<uint32_t> baud;  // --baud: the timeline of the picture arriving, and its transfer time
};
std::string terminalInfoJson(const std::string& file, const napterm::Picture& picture, const TerminalReport& report,
                             const std::string& filterRecord);
std::string terminalInfoText(const std::string& shownFile, const napterm::Picture& picture,
                             const TerminalReport& report, const std::string& filterRecord);

// objects --renderer terminal: the display list (napterm::describe), in JSON
// one object on one line with the file's name added.
std::string terminalObjects(const std::string& file, const napterm::Picture& picture, bool json);

}  // namespace naplps
