#include "batch.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gallery.h"
#include "host/filter/loader.h"
#include "interrupt.h"
#include "output.h"
#include "report.h"

namespace fs = std::filesystem;

namespace naplps {
namespace {

struct Job {
    fs::path input;     // as found below the input folder
    std::string shown;  // relative to the input folder, shown in messages
    fs::path output;
};

struct Entry {
    std::string path;  // as shown: relative to the input folder, escaped
    std::string reason;
    fs::path found;   // where it is, for those found below the input folder
    std::string raw;  // relative to the input folder as its bytes are
};

// Why an entry below the input folder is not converted; the summary counts
// each reason.
constexpr const char* kNotNap = "not a .nap file";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kFolderLink = "a link to a folder (not followed)";
constexpr const char* kExisting = "output exists (--skip-existing)";

std::string display(const fs::path& rel) { return rel.empty() ? std::string(".") : escapedName(rel.generic_string()); }

// Walks one folder, its entries in name order so that every run lists the
// same files in the same order.
class Scanner {
public:
    Scanner(const fs::path& outRoot, const std::string& ext, bool skipExisting)
        : outRoot_(outRoot), ext_(ext), skipExisting_(skipExisting) {}

    void scan(const fs::path& dir, const fs::path& rel) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        if (ec) {
            failures.push_back({display(rel), "cannot read folder: " + ec.message(), dir, rel.generic_string()});
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        for (const fs::directory_entry& entry : entries) visit(entry, rel / entry.path().filename());
    }

    std::vector<Job> jobs;
    std::vector<Entry> failures;
    std::vector<Entry> skipped;

private:
    bool isOutputFolder(const fs::path& p) const {
        std::error_code ec;
        return fs::equivalent(p, outRoot_, ec);
    }

    void visit(const fs::directory_entry& entry, const fs::path& rel) {
        std::error_code ec;
        const fs::file_status own = entry.symlink_status(ec);
        if (!ec && fs::is_directory(own)) {
            // A folder, whatever its name (x.nap included); never our own output.
            if (!isOutputFolder(entry.path())) scan(entry.path(), rel);
            return;
        }
        if (!hasNapExtension(rel.filename().string())) {
            std::error_code tec;
            const bool folderLink = fs::is_symlink(own) && fs::is_directory(fs::status(entry.path(), tec));
            skipped.push_back({display(rel), folderLink ? kFolderLink : kNotNap, entry.path(), rel.generic_string()});
            return;
        }
        std::error_code sec;
        const fs::file_status target = fs::status(entry.path(), sec);
        const std::string raw = rel.generic_string();
        if (sec) {
            failures.push_back({display(rel), "cannot read file: " + sec.message(), entry.path(), raw});
        } else if (fs::is_regular_file(target)) {
            addJob(entry.path(), rel);
        } else if (fs::is_directory(target)) {
            skipped.push_back({display(rel), kFolderLink, entry.path(), raw});
        } else {
            skipped.push_back({display(rel), kNotRegular, entry.path(), raw});
        }
    }

    void addJob(const fs::path& input, const fs::path& rel) {
        fs::path out = rel;
        out.replace_extension(ext_);
        const fs::path output = outRoot_ / out;
        // x.nap and x.NAP in one folder would both write x.png.
        const auto [pos, fresh] = outputs_.emplace(output.generic_string(), display(rel));
        if (!fresh) {
            failures.push_back(
                {display(rel),
                 "its output " + escapedName(out.generic_string()) + " is already written for " + pos->second, input,
                 rel.generic_string()});
            return;
        }
        fs::path stem = output;
        stem.replace_extension();
        stems_.insert(comparable(stem));
        if (skipExisting_) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(output, ec))) {
                skipped.push_back({display(rel), kExisting, input, rel.generic_string()});
                return;
            }
        }
        jobs.push_back({input, display(rel), output});
    }

public:
    // An image this batch writes, or wrote in an earlier run in another
    // format: what a re-run into its own input folder finds beside the
    // pictures, which is no file passed over.
    bool isOwnImage(const fs::path& file) {
        static const std::set<std::string> kOwn = {".png", ".bmp", ".svg", ".pdf", ".gif", ".apng"};
        std::string ext = file.extension().string();
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!kOwn.count(ext)) return false;
        fs::path stem = file;
        stem.replace_extension();
        return stems_.count(comparable(stem)) > 0;
    }

private:
    // The path made canonical as far as it exists. A name that does not
    // exist in its folder (as an output's stem mostly does not) is that
    // folder's canonical path and the name, the folder's worked out once:
    // one look-up a file instead of one for each folder above it.
    std::string comparable(const fs::path& p) {
        const fs::path name = p.filename();
        if (!name.empty() && name != "." && name != "..") {
            std::error_code ec;
            const fs::file_status own = fs::symlink_status(p, ec);
            if (own.type() == fs::file_type::not_found) {
                auto [at, fresh] = folders_.try_emplace(p.parent_path().string());
                if (fresh) {
                    std::error_code fec;
                    const fs::path c = fs::weakly_canonical(p.parent_path(), fec);
                    at->second = fec ? std::string() : c.string();
                }
                if (!at->second.empty()) return (fs::path(at->second) / name).string();
            }
        }
        std::error_code ec;
        const fs::path c = fs::weakly_canonical(p, ec);
        return (ec ? p : c).string();
    }

    fs::path outRoot_;
    std::string ext_;
    bool skipExisting_;
    std::map<std::string, std::string> outputs_;
    std::set<std::string> stems_;                 // every output's path without its extension
    std::map<std::string, std::string> folders_;  // a folder's canonical path, empty when it has none
};

int terminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

std::string clock(double seconds) {
    const long s = std::lround(std::max(seconds, 0.0));
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Progress on a terminal: one line, as wide as the terminal, redrawn after
// every finished file: the bar, the count, the time left and the file.
class Progress {
public:
    Progress(size_t total, size_t done, bool enabled)
        : total_(total),
          done_(done),
          start_(done),
          enabled_(enabled && total > 0),
          began_(std::chrono::steady_clock::now()) {}

    // A worker takes up a file: the next redraw names it.
    void starting(const std::string& file) {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        current_ = file;
    }

    void step() {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        ++done_;
        const int width = terminalWidth();
        const std::string count = " " + std::to_string(done_) + "/" + std::to_string(total_);
        std::string eta;
        const size_t ran = done_ - start_;
        if (ran > 0 && done_ < total_) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
            eta = " " + clock(elapsed / static_cast<double>(ran) * static_cast<double>(total_ - done_)) + " left";
        }
        const int room = width - 1 - static_cast<int>(count.size() + eta.size());
        int barWidth = std::clamp(room / 3, 0, 40);
        if (barWidth < 10) barWidth = 0;
        std::string line;
        if (barWidth > 0) {
            const size_t filled = done_ * static_cast<size_t>(barWidth) / total_;
            line = "[" + std::string(filled, '#') + std::string(static_cast<size_t>(barWidth) - filled, '.') + "]";
        }
        line += count + eta;
        const int left = width - 1 - static_cast<int>(line.size()) - 2;
        if (done_ < total_ && left > 4) {
            std::string name = current_;
            if (static_cast<int>(name.size()) > left) name = "..." + name.substr(name.size() - (left - 3));
            line += "  " + name;
        }
        if (static_cast<int>(line.size()) > width - 1) line.resize(static_cast<size_t>(std::max(width - 1, 0)));
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        if (done_ == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    std::mutex mutex_;
    size_t total_;
    size_t done_;
    size_t start_;
    bool enabled_;
    std::chrono::steady_clock::time_point began_;
    std::string current_;
};

// OUT_DIR/index.html: every picture converted or failed, written whole or not
// at all like the images; false with the one-line reason when it cannot be.
// The web player's script (naplps.js of the wasm build): NAPLPS_WEB_PLAYER
// names it, else the one this build was configured with.
fs::path webPlayerScript() {
    if (const char* env = std::getenv("NAPLPS_WEB_PLAYER"); env && *env) return env;
#ifdef NAP_WEB_PLAYER
    return NAP_WEB_PLAYER;
#else
    return {};
#endif
}

// For the player gallery: the player's script and every converted picture's
// .nap copied beside the page, their bytes kept for it to inline.
bool copyPlayerFiles(const fs::path& outRoot, const std::vector<Job>& jobs, const std::vector<ConvertResult>& results,
                     GalleryOptions& gallery, std::string* error) {
    const fs::path script = webPlayerScript();
    std::error_code ec;
    if (script.empty() || !fs::is_regular_file(script, ec)) {
        *error = "the web player " + (script.empty() ? std::string("naplps.js") : script.string()) +
                 " is missing (build it: cmake --preset wasm && cmake --build --preset wasm; "
                 "NAPLPS_WEB_PLAYER names another)";
        return false;
    }
    const auto copy = [&](const fs::path& from, const fs::path& to) {
        if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return true;  // the output folder is the input's
        fs::create_directories(to.parent_path(), ec);
        if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
            *error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
            return false;
        }
        return true;
    };
    if (!copy(script, outRoot / "naplps.js")) return false;
    gallery.playerScript = "naplps.js";
    gallery.thumbnailWidth = 320;
    gallery.thumbnailHeight = 240;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!results[i].ok) continue;
        std::FILE* f = std::fopen(jobs[i].input.c_str(), "rb");
        if (!f) continue;  // the card shows its image alone
        std::vector<unsigned char> bytes;
        unsigned char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
        if (!copy(jobs[i].input, outRoot / fs::path(jobs[i].shown))) return false;
        gallery.playerBytes.emplace(jobs[i].shown, std::move(bytes));
    }
    return true;
}

bool writeGalleryPage(const fs::path& outRoot, OutputFormat format, const std::vector<Job>& jobs,
                      const std::vector<ConvertResult>& results, const std::vector<Entry>& failures, bool player,
                      std::string* error) {
    std::vector<GalleryEntry> entries;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!results[i].ok) continue;  // among the failures, with the summary's reason
        GalleryEntry e;
        e.source = jobs[i].shown;
        e.image = jobs[i].output.lexically_relative(outRoot).generic_string();
        e.width = results[i].width;
        e.height = results[i].height;
        e.durationSeconds = results[i].durationSeconds;
        e.imageMoves = player || format == OutputFormat::Gif || format == OutputFormat::Apng;
        // The warning names the file as the conversion was given it; the card names it already.
        const std::string full = quotedName(jobs[i].input.string()) + " ";
        for (std::string w : results[i].warnings) {
            if (w.rfind(full, 0) == 0) w.erase(0, full.size());
            e.warnings.push_back(std::move(w));
        }
        entries.push_back(std::move(e));
    }
    for (const Entry& f : failures) {
        GalleryEntry e;
        e.source = f.path;
        e.failure = f.reason;
        entries.push_back(std::move(e));
    }
    GalleryOptions gallery;
    if (player && !copyPlayerFiles(outRoot, jobs, results, gallery, error)) return false;
    const std::string html = galleryHtml(entries, gallery);
    OutputPlan plan;
    const std::string page = (outRoot / "index.html").string();
    return planOutput(page, "-", false, plan, error) &&
           writePlanned(plan, std::vector<unsigned char>(html.begin(), html.end()), error);
}

std::string entriesJson(const std::vector<Entry>& entries, const char* key) {
    std::string s = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) s += ',';
        s += "{\"file\":" + jsonString(entries[i].path);
        // The escaped name stands for bytes that are not UTF-8; these are the bytes.
        if (!isValidUtf8(entries[i].raw)) s += ",\"file_bytes\":\"" + hexBytes(entries[i].raw) + "\"";
        s += std::string(",\"") + key + "\":" + jsonString(entries[i].reason) + "}";
    }
    return s + "]";
}

}  // namespace

int runBatchCommand(const Filter* filter, const BatchOptions& options) {
    std::error_code ec;
    const fs::path inRoot(options.inputDir);
    if (!fs::is_directory(inRoot, ec)) {
        std::fprintf(stderr, "naplps: batch: %s is not a folder\n", quotedName(options.inputDir).c_str());
        return 2;
    }
    const fs::path outRoot(options.outputDir);
    if (!options.dryRun) fs::create_directories(outRoot, ec);
    if (!options.dryRun && (ec || !fs::is_directory(outRoot))) {
        std::fprintf(stderr, "naplps: batch: cannot use %s as the output folder: %s\n",
                     quotedName(options.outputDir).c_str(), ec ? ec.message().c_str() : "it is not a folder");
        return 2;
    }
    const OutputFormat format = options.convert.format.value_or(OutputFormat::Png);
    const Verbosity verbosity = options.convert.verbosity;

    Scanner scanner(outRoot, extensionOf(format), options.skipExisting);
    scanner.scan(inRoot, fs::path());
    std::vector<Job>& jobs = scanner.jobs;
    std::vector<Entry> failures = std::move(scanner.failures);
    // Our own images beside the pictures, and a gallery page of an earlier
    // run, are not files passed over.
    const fs::path page = outRoot / "index.html";
    std::vector<Entry> skipped;
    for (Entry& e : scanner.skipped) {
        if (e.reason == std::string(kNotNap) && !e.found.empty()) {
            std::error_code pec;
            if (scanner.isOwnImage(e.found) || fs::equivalent(e.found, page, pec)) continue;
        }
        skipped.push_back(std::move(e));
    }

    if (options.dryRun) {
        for (const Job& job : jobs)
            std::printf("%s -> %s\n", job.shown.c_str(), escapedName(job.output.string()).c_str());
        std::fflush(stdout);
    }

    // Folders first, on this thread: workers creating the same folder at once could race.
    std::vector<std::string> prepError(jobs.size());
    std::set<fs::path> made;
    for (size_t i = 0; i < jobs.size() && !options.dryRun; ++i) {
        const fs::path parent = jobs[i].output.parent_path();
        if (made.count(parent)) continue;
        std::error_code dec;
        fs::create_directories(parent, dec);
        if (dec) prepError[i] = "cannot create folder " + quotedName(parent.string()) + ": " + dec.message();
        else made.insert(parent);
    }

    std::vector<ConvertResult> results(jobs.size());
    // Which results are complete: set under `finishing`, which an interrupt
    // holds while it reports them, so that it sees each one whole or not at all.
    std::vector<char> finished(jobs.size(), 0);
    std::mutex finishing;
    const bool progressShown = !options.dryRun && verbosity != Verbosity::Quiet && isatty(STDERR_FILENO) == 1;
    Progress progress(jobs.size() + failures.size(), failures.size(), progressShown);
    // The largest inputs first: the heaviest pages then start early instead
    // of being what the last worker is still busy with.
    std::vector<size_t> order(jobs.size());
    {
        std::vector<uintmax_t> size(jobs.size(), 0);
        for (size_t i = 0; i < jobs.size(); ++i) {
            std::error_code sec;
            const uintmax_t n = fs::file_size(jobs[i].input, sec);
            size[i] = sec ? 0 : n;
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k = next.fetch_add(1); k < jobs.size(); k = next.fetch_add(1)) {
            const size_t i = order[k];
            progress.starting(jobs[i].shown);
            ConvertResult result;
            if (!prepError[i].empty()) {
                result.error = prepError[i];
            } else {
                ConvertOptions co = options.convert;
                co.input = jobs[i].input.string();
                co.output = jobs[i].output.string();
                co.format = format;
                co.read.nameChosen = true;
                try {
                    result = convertFile(filter, co);
                } catch (const std::bad_alloc&) {
                    result = ConvertResult{};
                    result.error = "not enough memory to convert it";
                } catch (const std::exception& e) {
                    result = ConvertResult{};
                    result.error = e.what();
                }
                if (!result.ok && result.error.empty()) result.error = "conversion failed";
            }
            {
                std::lock_guard lock(finishing);
                results[i] = std::move(result);
                finished[i] = 1;
            }
            progress.step();
        }
    };

    // The summary of what is finished: at the end, or when interrupted.
    auto summarise = [&](bool interrupted) -> bool {
        size_t converted = 0, unfinished = 0;
        std::vector<std::string> notes;
        std::set<std::string> noted;  // a line that every conversion gives (JPEG's warning) is said once
        std::vector<Entry> failed = failures;
        for (size_t i = 0; i < jobs.size() && !options.dryRun; ++i) {
            if (!finished[i]) {
                ++unfinished;
                continue;
            }
            for (const std::string& n : results[i].notes)
                if (noted.insert(n).second) notes.push_back(n);
            if (results[i].ok) {
                ++converted;
                continue;
            }
            // The conversion's own line names the file as the program was given
            // it; the summary names it relative to the input folder.
            std::string reason = results[i].error;
            const std::string full = quotedName(jobs[i].input.string());
            if (reason.rfind(full + ": ", 0) == 0) reason.erase(0, full.size() + 2);
            else if (reason.rfind(full + " ", 0) == 0) reason.erase(0, full.size() + 1);
            failed.push_back(
                {jobs[i].shown, reason, jobs[i].input, jobs[i].input.lexically_relative(inRoot).generic_string()});
        }
        std::sort(failed.begin(), failed.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        bool galleryFailed = false;
        if (options.gallery && !options.dryRun && !interrupted) {
            std::string why;
            if (!writeGalleryPage(outRoot, format, jobs, results, failed, options.galleryPlayer, &why)) {
                std::fprintf(stderr, "naplps: batch: the gallery: %s\n", why.c_str());
                galleryFailed = true;
            }
        }
        std::map<std::string, size_t> byReason;
        for (const Entry& e : skipped) ++byReason[e.reason];

        if (interrupted && progressShown) std::fputs("\r\033[K", stderr);
        if (verbosity != Verbosity::Quiet)
            for (const std::string& n : notes) std::fprintf(stderr, "naplps: %s\n", n.c_str());
        for (const Entry& f : failed)
            std::fprintf(stderr, "naplps: failed: %s: %s\n", f.path.c_str(), f.reason.c_str());
        if (verbosity == Verbosity::Verbose)
            for (const Entry& e : skipped)
                std::fprintf(stderr, "naplps: skipped: %s: %s\n", e.path.c_str(), e.reason.c_str());
        std::string reasons;
        for (const auto& [reason, n] : byReason)
            reasons += (reasons.empty() ? " (" : ", ") + std::to_string(n) + " " + reason;
        if (!reasons.empty()) reasons += ")";
        if (interrupted) {
            std::fprintf(stderr, "naplps: batch: interrupted: %zu converted, %zu failed, %zu skipped%s; %zu not done\n",
                         converted, failed.size(), skipped.size(), reasons.c_str(), unfinished);
            return false;
        }
        if (options.dryRun) {
            std::fprintf(stderr,
                         "naplps: batch: %zu to convert, %zu failed, %zu skipped%s (dry run: nothing written)\n",
                         jobs.size(), failed.size(), skipped.size(), reasons.c_str());
        } else if (verbosity != Verbosity::Quiet || !failed.empty()) {
            std::fprintf(stderr, "naplps: batch: %zu converted, %zu failed, %zu skipped%s\n", converted, failed.size(),
                         skipped.size(), reasons.c_str());
        }
        if (options.json) {
            std::string s =
                "{\"input\":" + jsonString(options.inputDir) + ",\"output\":" + jsonString(options.outputDir);
            s += ",\"format\":\"" + std::string(extensionOf(format) + 1) + "\"";
            s += ",\"dry_run\":" + std::string(options.dryRun ? "true" : "false");
            s += ",\"converted\":" + std::to_string(options.dryRun ? 0 : converted);
            s += ",\"to_convert\":" + std::to_string(jobs.size());
            s += ",\"failed\":" + std::to_string(failed.size());
            s += ",\"skipped\":" + std::to_string(skipped.size());
            s += ",\"skipped_by_reason\":{";
            bool first = true;
            for (const auto& [reason, n] : byReason) {
                if (!first) s += ',';
                first = false;
                s += jsonString(reason) + ":" + std::to_string(n);
            }
            s += "},\"failures\":" + entriesJson(failed, "error") +
                 ",\"skipped_files\":" + entriesJson(skipped, "reason") + "}\n";
            std::fputs(s.c_str(), stdout);
            std::fflush(stdout);
        }
        return failed.empty() && !galleryFailed;
    };

    size_t threads = options.jobs > 0 ? static_cast<size_t>(options.jobs) : std::thread::hardware_concurrency();
    threads = std::clamp<size_t>(threads, 1, std::max<size_t>(jobs.size(), 1));
    if (!options.dryRun) {
        onInterrupt([&](int) {
            std::lock_guard lock(finishing);  // held: the process ends with it
            summarise(true);
        });
        {
            // This thread is one of the workers: one thread fewer to start,
            // and with --jobs 1 none at all.
            std::vector<std::jthread> pool;
            for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
            work();
        }
        onInterrupt({});
    }
    return summarise(false) ? 0 : 1;
}

}  // namespace naplps
