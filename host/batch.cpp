/*
 * Converts the .nap files below one folder into an output folder with the same structure. The scan
 * runs to its end first, on the calling thread, and yields a job list, the entries that could not
 * be used and a count of skipped ones. The output folders are then made, and a pool of threads
 * draws job indexes from one atomic counter. Each worker writes only the result slot of the index
 * it drew, so the results need no lock. Once the pool has joined, scan and conversion failures are
 * merged, sorted and printed, and they decide the exit code.
 */
#include "batch.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace naplps {
namespace {

struct Job {
    fs::path input;     // as found below the input folder
    fs::path relative;  // relative to the input folder, shown in messages
    fs::path output;
};

struct Failure {
    std::string path;
    std::string reason;
};

// Looks at the last four characters in either case, so X.NAP matches, and so does a file named
// just .nap. The cast to unsigned char is needed because std::tolower is undefined for negative
// char values.
bool hasNapExtension(const fs::path& name) {
    const std::string s = name.filename().string();
    if (s.size() < 4) return false;
    std::string ext = s.substr(s.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".nap";
}

std::string outputExtension(OutputFormat format) {
    std::string ext = extensionOf(format);
    if (!ext.empty() && ext[0] != '.') ext.insert(ext.begin(), '.');
    return ext;
}

// Walks one folder, its entries in name order so that every run lists the
// same files in the same order.
class Scanner {
public:
    Scanner(const fs::path& outRoot, const std::string& ext) : outRoot_(outRoot), ext_(ext) {}

    // Lists the folder completely before visiting anything. An error partway through therefore
    // records one failure for the folder, and none of its entries become jobs. visit calls back
    // here for subfolders; rel is empty only for the input root.
    void scan(const fs::path& dir, const fs::path& rel) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        if (ec) {
            failures.push_back({display(rel), "cannot read folder: " + ec.message()});
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        for (const fs::directory_entry& entry : entries) visit(entry, rel / entry.path().filename());
    }

    std::vector<Job> jobs;
    std::vector<Failure> failures;
    int skipped = 0;

private:
    static std::string display(const fs::path& rel) { return rel.empty() ? std::string(".") : rel.generic_string(); }

    // Compares what the paths refer to, not their spelling, so a relative or linked output path is
    // still recognised. An error counts as "not the output folder". Only entries are tested, not
    // the root given to scan, so a run with the same input and output folder still scans it.
    bool isOutputFolder(const fs::path& p) const {
        std::error_code ec;
        return fs::equivalent(p, outRoot_, ec);
    }

    void visit(const fs::directory_entry& entry, const fs::path& rel) {
        std::error_code ec;
        // The status of the entry itself, links not followed. A link to a folder is thus no real
        // folder and is never entered, which keeps a link to a parent from causing endless
        // recursion.
        const fs::file_status own = entry.symlink_status(ec);
        const bool realFolder = !ec && fs::is_directory(own);
        if (realFolder && isOutputFolder(entry.path())) return;  // never convert our own output
        if (hasNapExtension(rel)) {
            std::error_code sec;
            // This status does follow links: a link to a regular file is converted, and a dangling
            // one becomes a failure.
            const fs::file_status target = fs::status(entry.path(), sec);
            if (sec) {
                failures.push_back({display(rel), "cannot read file: " + sec.message()});
            } else if (fs::is_regular_file(target)) {
                addJob(entry.path(), rel);
            } else if (fs::is_directory(target)) {
                failures.push_back({display(rel), "is a folder, not a picture file"});
            } else {
                failures.push_back({display(rel), "is not a regular file"});
            }
            // A real folder named x.nap is reported as a failure, yet the pictures inside it are
            // still found.
            if (realFolder) scan(entry.path(), rel);
            return;
        }
        if (realFolder) {
            scan(entry.path(), rel);
        } else {
            ++skipped;  // other files, and links to folders, which are not followed
        }
    }

    // Maps an input to its output: art/x.nap becomes art/x.png below the output root, and a.b.nap
    // becomes a.b.png, since only the last extension is replaced.
    void addJob(const fs::path& input, const fs::path& rel) {
        fs::path out = rel;
        out.replace_extension(ext_);
        const fs::path output = outRoot_ / out;
        // x.nap and x.NAP in one folder would both write x.png.
        const auto [pos, fresh] = outputs_.emplace(output.generic_string(), display(rel));
        // emplace leaves an existing entry alone, so the first input keeps the output and
        // pos->second names it. Upper case sorts first, so x.NAP is converted and x.nap is
        // reported.
        if (!fresh) {
            failures.push_back({display(rel), "its output " + out.generic_string() + " is already written for " +
                                                  pos->second});
            return;
        }
        jobs.push_back({input, rel, output});
    }

    fs::path outRoot_;
    std::string ext_;
    // Output path to the shown name of the input that claimed it.
    std::map<std::string, std::string> outputs_;
};

// Progress on a terminal: one line redrawn after every finished file.
class Progress {
public:
    Progress(size_t total, bool enabled) : total_(total), enabled_(enabled && total > 0) {}

    // Called by the workers at once; the lock covers both count and drawing, so the counts appear
    // in order. It must run at most total_ times, or the subtraction for the dots would wrap
    // around.
    void step() {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        ++done_;
        constexpr size_t kWidth = 40;
        // Rounded down: 3 of 7 files give 3 * 40 / 7 = 17 marks and 23 dots.
        const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
        std::string bar(filled, '#');
        bar.append(kWidth - filled, '.');
        // The carriage return redraws in place. The text never gets shorter, so nothing of the
        // previous one is left to erase.
        std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
        if (done_ == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    std::mutex mutex_;
    size_t total_;
    size_t done_ = 0;
    bool enabled_;
};

}  // namespace

// The parser keeps references to the members of options, and the antialias callback captures it
// too, so options must outlive the parse.
CLI::App* addBatchOptions(CLI::App& app, BatchOptions& options) {
    CLI::App* cmd = app.add_subcommand("batch", "Convert every .nap file below a folder, keeping its structure");
    cmd->add_option("input", options.inputDir, "Folder searched for .nap files (recursively)")
        ->required()
        ->check(CLI::ExistingDirectory);
    cmd->add_option("output", options.outputDir, "Folder that receives the pictures")->required();
    const std::map<std::string, OutputFormat> formats{
        {"png", OutputFormat::Png}, {"svg", OutputFormat::Svg}, {"pdf", OutputFormat::Pdf}, {"bmp", OutputFormat::Bmp}};
    cmd->add_option("-f,--format", options.format, "Output format: png, svg, pdf or bmp (default png)")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
    // An explicit 0 is refused here, so from the command line the 0 for "one per hardware thread"
    // comes only from leaving the option out.
    cmd->add_option("-j,--jobs", options.jobs, "Conversions run at once (default: one per hardware thread)")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--width", options.width, "Width in pixels (0: the filter's default)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--height", options.height, "Height in pixels (0: the filter's default)")
        ->check(CLI::NonNegativeNumber);
    const std::map<std::string, Fit> fits{
        {"keep", Fit::Keep}, {"contain", Fit::Contain}, {"width", Fit::Width}, {"height", Fit::Height}};
    cmd->add_option("--fit", options.fit, "Sizing: keep, contain, width or height (default contain)")
        ->transform(CLI::CheckedTransformer(fits, CLI::ignore_case));
    cmd->add_option("--bpp", options.bitsPerPixel, "Bits per pixel of raster output: 1, 4, 8, 16, 24 or 32")
        ->check(CLI::IsMember({1, 4, 8, 16, 24, 32}));
    cmd->add_flag_callback("--no-antialias", [&options] { options.antialias = false; }, "Paint without antialiasing");
    return cmd;
}

int runBatchCommand(const Filter& filter, const BatchOptions& options) {
    std::error_code ec;
    const fs::path inRoot(options.inputDir);
    if (!fs::is_directory(inRoot, ec)) {
        std::fprintf(stderr, "naplps batch: %s is not a folder\n", options.inputDir.c_str());
        return 2;
    }
    const fs::path outRoot(options.outputDir);
    // Must come before the scan: an output folder inside the input folder can only be recognised
    // and left out once it exists.
    fs::create_directories(outRoot, ec);
    if (ec || !fs::is_directory(outRoot)) {
        std::fprintf(stderr, "naplps batch: cannot create output folder %s: %s\n", options.outputDir.c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return 2;
    }

    Scanner scanner(outRoot, outputExtension(options.format));
    scanner.scan(inRoot, fs::path());
    std::vector<Job>& jobs = scanner.jobs;
    std::vector<Failure> failures = std::move(scanner.failures);

    // Folders first, on this thread: workers creating the same folder at once could race.
    std::vector<std::string> prepError(jobs.size());
    std::set<fs::path> made;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const fs::path parent = jobs[i].output.parent_path();
        if (made.count(parent)) continue;
        std::error_code dec;
        fs::create_directories(parent, dec);
        // Only successes are remembered, so each job below a folder that cannot be made tries
        // again and gets its own error message.
        if (dec) prepError[i] = "cannot create folder " + parent.string() + ": " + dec.message();
        else made.insert(parent);
    }

    std::vector<ConvertResult> results(jobs.size());
    Progress progress(jobs.size(), isatty(STDERR_FILENO) == 1);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each index is handed out once. With 5 jobs and 2 threads, the draws of 5 and 6 end the
        // two loops.
        for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
            if (!prepError[i].empty()) {
                results[i] = {false, prepError[i]};
            } else {
                ConvertOptions co;
                co.input = jobs[i].input.string();
                co.output = jobs[i].output.string();
                co.format = options.format;
                co.width = options.width;
                co.height = options.height;
                co.fit = options.fit;
                co.bitsPerPixel = options.bitsPerPixel;
                co.antialias = options.antialias;
                // An exception leaving a thread's function would end the whole program; caught
                // here, it fails just this file.
                try {
                    results[i] = convertFile(filter, co);
                } catch (const std::exception& e) {
                    results[i] = {false, e.what()};
                }
                if (!results[i].ok && results[i].error.empty()) results[i].error = "conversion failed";
            }
            progress.step();
        }
    };
    size_t threads = options.jobs > 0 ? static_cast<size_t>(options.jobs) : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, which is raised to 1. With 8 hardware threads and 3 jobs,
    // 3 threads start; without jobs, one starts and ends at once. The inner max keeps the upper
    // bound from falling below the lower one.
    threads = std::clamp<size_t>(threads, 1, std::max<size_t>(jobs.size(), 1));
    {
        // A jthread joins when destroyed, so the end of this block waits for every worker. After
        // it, the results can be read without a lock.
        std::vector<std::jthread> pool;
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    }

    size_t converted = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (results[i].ok) ++converted;
        else failures.push_back({jobs[i].relative.generic_string(), results[i].error});
    }
    std::sort(failures.begin(), failures.end(),
              [](const Failure& a, const Failure& b) { return a.path < b.path; });
    for (const Failure& f : failures) std::fprintf(stderr, "failed: %s: %s\n", f.path.c_str(), f.reason.c_str());
    std::fprintf(stderr, "naplps batch: %zu converted, %zu failed, %d skipped\n", converted, failures.size(),
                 scanner.skipped);
    // Failures of the scan count as well as failed conversions; skipped entries do not.
    return failures.empty() ? 0 : 1;
}

}  // namespace naplps
