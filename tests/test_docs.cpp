// The documentation is what the program does: the README's examples on the
// project's own pictures print what the README shows, every example of the
// help and the manual runs, and the help and the manual name the same options.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "harness.h"
#include "output_check.h"

namespace {

using namespace naptest;
namespace fs = std::filesystem;

const fs::path kSource = NAP_SOURCE_DIR;

// A command line of the documentation with the output shown under it.
struct Example {
    std::string command;
    std::vector<std::string> shown;  // empty: nothing shown (nothing expected)
    int line = 0;
};

// The commands of the ```sh blocks: "$ command" lines with their output, and
// bare command lines.
std::vector<Example> examplesOf(const fs::path& markdown) {
    std::vector<Example> examples;
    std::istringstream in(readFile(markdown));
    std::string line;
    bool inBlock = false, collecting = false;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock && line == "```sh";
            collecting = false;
            continue;
        }
        if (!inBlock) continue;
        if (line.rfind("$ ", 0) == 0) {
            examples.push_back({line.substr(2), {}, number});
            collecting = true;
        } else if (collecting) {
            examples.back().shown.push_back(line);
        } else if (line.rfind("naplps ", 0) == 0 || line.rfind("cat ", 0) == 0) {
            examples.push_back({line, {}, number});
        }
    }
    return examples;
}

// A shown line matches when equal; "..." alone stands for any further lines,
// and "..." inside a line for any text there.
bool matches(const std::vector<std::string>& shown, const std::vector<std::string>& actual, std::string* why) {
    size_t a = 0;
    for (size_t s = 0; s < shown.size(); ++s, ++a) {
        if (shown[s] == "...") return true;
        if (a >= actual.size()) {
            *why = "the program printed less than shown, from: " + shown[s];
            return false;
        }
        const size_t dots = shown[s].find("...");
        const bool ok = dots == std::string::npos
                            ? shown[s] == actual[a]
                            : actual[a].size() >= shown[s].size() - 3 &&
                                  actual[a].compare(0, dots, shown[s], 0, dots) == 0 &&
                                  actual[a].compare(actual[a].size() - (shown[s].size() - dots - 3), std::string::npos,
                                                    shown[s], dots + 3) == 0;
        if (!ok) {
            *why = "shown:   " + shown[s] + "\nprinted: " + actual[a];
            return false;
        }
    }
    if (a != actual.size()) {
        *why = "the program printed more than shown: " + actual[a];
        return false;
    }
    return true;
}

// A folder to run examples in: the project's examples, and the names the
// help and the manual use (picture.nap, pictures/).
class ExampleFolder {
public:
    ExampleFolder() {
        fs::create_directory_symlink(kSource / "examples", dir_.path() / "examples");
        fs::copy_file(kSource / "examples" / "house.nap", dir_.path() / "picture.nap");
        fs::create_directories(dir_.path() / "pictures" / "sub");
        fs::copy_file(kSource / "examples" / "shapes.nap", dir_.path() / "pictures" / "sub" / "shapes.nap");
    }
    CommandResult run(const std::string& command) const {
        const std::string folder = fs::path(NAP_CLI_PATH).parent_path().string();
        return runCommand("cd " + shellQuote(dir_.path().string()) + " && PATH=" + shellQuote(folder) +
                          ":\"$PATH\" && sh -c " + shellQuote(command));
    }

private:
    TempDir dir_;
};

TEST(Docs, ReadmeExamplesPrintWhatTheReadmeShows) {
    size_t checked = 0;
    for (const char* doc : {"README.md"}) {
        ExampleFolder folder;
        for (const Example& e : examplesOf(kSource / doc)) {
            if (e.command.find("examples/") == std::string::npos) continue;  // pictures of the user's own
            SCOPED_TRACE(std::string(doc) + ":" + std::to_string(e.line) + ": " + e.command);
            const CommandResult r = folder.run(e.command);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            std::string why;
            EXPECT_TRUE(matches(e.shown, linesOf(r.out), &why)) << why;
            ++checked;
        }
    }
    // The info, objects, convert and batch examples: 18 when this was written.
    EXPECT_GE(checked, 18u);
}

TEST(Docs, MatcherCatchesDrift) {
    std::string why;
    EXPECT_TRUE(matches({"a", "b"}, {"a", "b"}, &why));
    EXPECT_TRUE(matches({"a", "..."}, {"a", "b", "c"}, &why));
    EXPECT_TRUE(matches({"{x...}"}, {"{x,1,2}"}, &why));
    EXPECT_FALSE(matches({"a", "b"}, {"a", "c"}, &why));
    EXPECT_FALSE(matches({"a"}, {"a", "b"}, &why));
    EXPECT_FALSE(matches({"a", "b"}, {"a"}, &why));
    EXPECT_FALSE(matches({"{x...}"}, {"{y,1}"}, &why));
    EXPECT_FALSE(matches({"{x...yz}"}, {"{xz}"}, &why));
}

// Every example line of the help and of the manual runs and succeeds.
TEST(Docs, HelpAndManualExamplesRun) {
    std::vector<std::string> commands;
    for (const char* command : {"", "info", "objects", "convert", "batch"}) {
        const RunResult help =
            runNaplps(command[0] ? std::vector<std::string>{command, "--help"} : std::vector<std::string>{"--help"});
        ASSERT_EQ(help.exitCode, 0);
        for (const std::string& line : linesOf(help.out))
            if (line.rfind("  naplps ", 0) == 0 || line.rfind("  cat ", 0) == 0) commands.push_back(line.substr(2));
    }
    const std::string man = readFile(kSource / "docs" / "naplps.1");
    const size_t examples = man.find(".SH EXAMPLES\n.nf\n");
    ASSERT_NE(examples, std::string::npos);
    std::istringstream in(man.substr(examples + 17));
    std::string line;
    size_t fromManual = 0;
    while (std::getline(in, line) && line != ".fi") {
        commands.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
        ++fromManual;
    }
    EXPECT_GE(fromManual, 10u);
    EXPECT_GE(commands.size(), 30u);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ExampleFolder folder;
        const CommandResult r = folder.run(command + " > /dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Nothing on standard error but a batch's summary of a clean run.
        if (command.rfind("naplps batch ", 0) == 0)
            EXPECT_TRUE(
                std::regex_match(r.err, std::regex("naplps: batch: [0-9]+ converted, 0 failed, [0-9]+ skipped.*\n")))
                << r.err;
        else EXPECT_EQ(r.err, "");
    }
}

// Long options in the option column of a command's help.
std::set<std::string> helpOptions(const std::vector<std::string>& args) {
    const RunResult r = runNaplps(args);
    std::set<std::string> names;
    bool inOptions = false;
    static const std::regex option(R"(--[a-z][a-z-]*)");
    for (const std::string& line : linesOf(r.out)) {
        if (line == "Options:") {
            inOptions = true;
            continue;
        }
        if (inOptions && line.empty()) break;
        if (!inOptions || line.rfind("  -", 0) != 0) continue;
        const std::string column = line.substr(0, std::min<size_t>(line.size(), 30));
        for (std::sregex_iterator it(column.begin(), column.end(), option), end; it != end; ++it)
            names.insert(it->str());
    }
    return names;
}

// Long options of one SYNOPSIS entry of the manual (".B naplps NAME" up to ".PP").
std::set<std::string> manualOptions(const std::string& man, const std::string& entry) {
    const std::string start = entry + "\n";
    const size_t at = man.find(start);
    if (at == std::string::npos) return {};
    const size_t end = man.find("\n.PP", at);
    const std::string text = std::regex_replace(man.substr(at, end - at), std::regex(R"(\\-)"), "-");
    std::set<std::string> names;
    static const std::regex option(R"(--[a-z][a-z-]*)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), e; it != e; ++it) names.insert(it->str());
    return names;
}

TEST(Docs, HelpAndManualNameTheSameOptions) {
    const std::string man = readFile(kSource / "docs" / "naplps.1");
    const std::string optionsSection = std::regex_replace(
        man.substr(man.find(".SH OPTIONS"), man.find(".SH JSON") - man.find(".SH OPTIONS")), std::regex(R"(\\-)"), "-");
    struct Command {
        std::vector<std::string> help;
        std::string synopsis;
    };
    const Command commands[] = {
        {{"--help"}, ".B naplps"},
        {{"info", "--help"}, ".B naplps info"},
        {{"objects", "--help"}, ".B naplps objects"},
        {{"convert", "--help"}, ".B naplps convert"},
        {{"batch", "--help"}, ".B naplps batch"},
        {{"encode", "--help"}, ".B naplps encode"},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.synopsis);
        std::set<std::string> help = helpOptions(c.help);
        ASSERT_FALSE(help.empty());
        std::set<std::string> synopsis = manualOptions(man, c.synopsis);
        // -h and --help come with every command; the synopsis names them once, at the top.
        if (c.help.size() > 1) help.erase("--help");
        if (c.help.size() == 1)
            synopsis.erase("--quiet"), synopsis.erase("--verbose"), help.erase("--quiet"), help.erase("--verbose");
        EXPECT_EQ(help, synopsis);
        for (const std::string& name : help)
            EXPECT_NE(optionsSection.find(name), std::string::npos) << name << " is not explained under OPTIONS";
    }
    EXPECT_NE(manualOptions(man, ".B naplps").count("--quiet"), 0u);
    EXPECT_EQ(helpOptions({"--help"}).count("--quiet"), 1u);
}

}  // namespace

namespace {

// The `code` spans of README from `after` up to `until`.
std::set<std::string> spansBetween(const std::string& text, const std::string& after, const std::string& until) {
    std::set<std::string> spans;
    const size_t from = text.find(after);
    if (from == std::string::npos) return spans;
    const size_t to = text.find(until, from + after.size());
    const std::string part = text.substr(from + after.size(), to - from - after.size());
    static const std::regex span("`([^`]+)`");
    for (std::sregex_iterator it(part.begin(), part.end(), span), end; it != end; ++it) spans.insert((*it)[1].str());
    return spans;
}

std::set<std::string> listed(const std::string& set) {
    const CommandResult r =
        runCommand(shellQuote((kSource / "scripts" / "setup-deps").string()) + " " + set + " --list");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    return {lines.begin(), lines.end()};
}

// The quick start says what each script installs, package by package, as
// scripts/setup-deps installs them; converting needs none of the test tools.
TEST(Docs, ReadmeSaysWhatEachScriptInstalls) {
    const std::string readme = readFile(kSource / "README.md");
    const std::set<std::string> convert = listed("convert"), all = listed("all");
    std::set<std::string> rest;
    for (const std::string& p : all)
        if (!convert.count(p)) rest.insert(p);
    EXPECT_EQ(spansBetween(readme, "`scripts/examples` installs", "\n\n"), convert);
    EXPECT_EQ(spansBetween(readme, "`scripts/test` adds", "(`scripts/setup-deps"), rest);
    for (const char* heavy : {"chromium", "clang", "libgtest-dev", "libgmock-dev", "libbenchmark-dev"}) {
        EXPECT_EQ(convert.count(heavy), 0u) << heavy;
        EXPECT_EQ(all.count(heavy), 1u) << heavy;
    }
}

}  // namespace
