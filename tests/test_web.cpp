// The web viewer in headless Chromium: the wasm build's page is loaded with
// the examples (and the shared corpus, when there), each picture is played
// through the player's scrubber, and every frame read back from the canvas
// must be the native renderer's frame of that moment, byte for byte. Damaged
// files must show their error on their card. Chromium is driven over its
// DevTools pipe, so that the page runs in real time (its timings mean
// something) and the test waits for exactly what it asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devtools_browser.h"
#include "napterm/napterm.h"
#include "shared_folder.h"

// Checks the web viewer's drawing against frames rendered natively from the same bytes. The
// fixture gives each test its own copy of the page; run() adds the pictures and the probe script
// to it, has Chromium load it and polls until the script's report is complete, and check() then
// compares that report with timelines it makes itself. The report's tab-separated layout, the
// frame hash and the choice of moments are written both in the script and in C++, so the two sides
// must change together. run() can stop early on a fatal failure, so callers must test for that
// before they use its lines.
extern char** environ;

namespace fs = std::filesystem;

namespace {

#ifndef NAP_WEB_DIR
#error "NAP_WEB_DIR must name the wasm build's web folder"
#endif

using naptest::kChromium;
// Frames checked per picture at most (a long blink cycle has hundreds).
constexpr std::size_t kMostFrames = 8;

// An empty NAPLPS_WEB counts as unset and falls back to the folder built in.
fs::path webFolder() {
    if (const char* env = std::getenv("NAPLPS_WEB"); env && *env) return env;
    return NAP_WEB_DIR;
}

// In CI (CI=true) a missing browser or wasm build fails the test.
bool inCi() {
    // Only the exact value "true" counts: an unset CI, or CI=1, leaves a missing prerequisite as a
    // skip.
    const char* env = std::getenv("CI");
    return env && std::string(env) == "true";
}

// A macro and not a function, because FAIL() and GTEST_SKIP() return from the function they stand
// in. It therefore fits only functions returning void, and nothing after it runs when the
// condition is false. The message is evaluated only in that case.
#define NAP_NEEDS(ok, what)                                                  \
    do {                                                                     \
        if (!(ok)) {                                                         \
            if (inCi()) FAIL() << (what) << " (CI=true makes it a failure)"; \
            GTEST_SKIP() << (what);                                          \
        }                                                                    \
    } while (0)

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits. Bytes missing
// at the end count as zero and their digits become '='. The single byte 0x4D gives n = 0x4D0000,
// digits 19 and 16, hence "TQ==".
std::string base64(const std::vector<std::uint8_t>& b) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{b[i]} << 16) | (i + 1 < b.size() ? std::uint32_t{b[i + 1]} << 8 : 0u) |
                                (i + 2 < b.size() ? b[i + 2] : 0u);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < b.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < b.size() ? k[n & 63] : '=';
    }
    return out;
}

// An FNV-1a-like hash of a frame, a step a pixel (R | G << 8 | B << 16: the
// page reads its canvas's RGBA bytes as little-endian words).
std::uint32_t frameHash(const std::vector<std::uint8_t>& screen, const napterm::DisplayMap& map) {
    // This start value and the multiplier below must equal those in the probe script, or no frame
    // matches.
    std::uint32_t h = 2166136261u;
    for (const std::uint8_t a : screen) {
        const auto& c = map[a];
        // Hashes the colour and not the address, so a frame that differs only in its map gets
        // another hash. Alpha is left out here just as the page masks it with 0xFFFFFF, and the
        // product wraps at 32 bits as Math.imul does.
        h = (h ^ (std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16)) * 16777619u;
    }
    return h;
}

// Frame k covers the tenths from its start up to, but not including, the next frame's start. With
// durations 3, 5 and a last frame, tenth 2 gives 0, tenth 3 gives 1 and tenth 8 gives 2. The last
// frame takes every later moment, whatever its own duration, so the timeline must hold at least
// one frame.
std::size_t frameAt(const napterm::Timeline& t, std::uint64_t tenths) {
    std::uint64_t start = 0;
    for (std::size_t k = 0; k + 1 < t.frames.size(); ++k) {
        if (tenths < start + t.frames[k].tenths) return k;
        start += t.frames[k].tenths;
    }
    return t.frames.size() - 1;
}

// The JSON string value after `"key":"` in `json`, unescaped; false when absent.
bool stringField(const std::string& json, const std::string& key, std::string& value) {
    // This is a text search, not a parse: it takes the first match at any depth and expects no
    // space around the colon. When the key is absent, `value` stays as it was.
    const std::string open = "\"" + key + "\":\"";
    std::size_t at = json.find(open);
    if (at == std::string::npos) return false;
    value.clear();
    for (at += open.size(); at < json.size() && json[at] != '"'; ++at) {
        char c = json[at];
        // Stepping over the backslash here keeps an escaped quote from ending the loop. Escapes
        // not listed below, such as \" and \\, stand for the character itself.
        if (c == '\\' && at + 1 < json.size()) {
            c = json[++at];
            if (c == 'n') c = '\n';
            else if (c == 't') c = '\t';
            else if (c == 'u' && at + 4 < json.size()) {
                c = static_cast<char>(std::stoi(json.substr(at + 1, 4), nullptr, 16));  // the page writes ASCII
                at += 4;
            }
        }
        value += c;
    }
    return true;
}

// The page's probe: once the viewer is ready, adds the files as a drop would,
// then plays each picture through the scrubber, one line per card and per
// moment checked, into window.__report.
const char* kProbe = R"JS(
<script>
window.__report = '';
(async () => {
  const out = [];
  try {
    await NAPLPS.ready;
    out.push('ready\t' + performance.now().toFixed(1));
    const files = window.__files.map(([n, b]) => new File([Uint8Array.from(atob(b), (c) => c.charCodeAt(0))], n));
    await NaplpsViewer.addFiles(files);
    const player = NaplpsViewer.player;
    if (window.__baud) player.setAttribute('baud', String(window.__baud));
    const scrub = player.shadowRoot.querySelector('.scrub');
    const canvas = player.shadowRoot.querySelector('canvas');
    const g = canvas.getContext('2d', { willReadFrequently: true });
    for (const e of NaplpsViewer.entries) {
      const shown = e.card.querySelector('.error');
      out.push(['card', e.name, e.ms.toFixed(3), shown ? 'error:' + shown.textContent : 'ok'].join('\t'));
      if (e.error) continue;
      NaplpsViewer.choose(e);
      const p = player.picture;
      const n = Math.min(p.frames.length, MOST);
      for (let k = 0; k < n; ++k) {
        const f = p.frames[k];
        for (const t of f.tenths > 1 ? [f.start, f.start + f.tenths - 1] : [f.start]) {
          scrub.value = String(t);
          scrub.dispatchEvent(new Event('input'));
          const d = new Uint32Array(g.getImageData(0, 0, canvas.width, canvas.height).data.buffer);
          let h = 2166136261;
          for (let i = 0; i < d.length; ++i) h = Math.imul(h ^ (d[i] & 0xFFFFFF), 16777619);
          h >>>= 0;
          out.push(['frame', e.name, t, player.frameIndex, h, canvas.width + 'x' + canvas.height].join('\t'));
        }
      }
    }
  } catch (err) {
    out.push('fail\t' + (err.stack || err));
  }
  window.__report = out.join('\n') || 'empty';
})();
</script>)JS";

// The native side of one file: hashes[k] belongs to timeline.frames[k], so the two must stay the
// same length and in the same order.
struct Expected {
    napterm::Timeline timeline;
    std::vector<std::uint32_t> hashes;
};

// Empty fields in the middle are kept, but an empty one at the end is not: "a\t\tb" gives three
// parts and "a\t" only one. An empty string gives none.
std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, by);) out.push_back(part);
    return out;
}

// Sorts its own copy, so the caller's order stays. For an even count it takes the upper of the
// middle two: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Holds one test's private folder, with the page under "site" and the browser's profile under
// "profile". A test calls run() and then, if every card should be fine, check() with the same
// files and baud.
class WebViewer : public ::testing::Test {
protected:
    void SetUp() override {
        NAP_NEEDS(fs::exists(kChromium), std::string(kChromium) + " is missing (scripts/setup-deps installs it)");
        NAP_NEEDS(fs::exists(webFolder() / "naplps.js"),
                  "the web build is missing in " + webFolder().string() +
                      " (cmake --preset wasm && cmake --build --preset wasm; NAPLPS_WEB names another)");
        // A parameterised test's name holds a '/', which would turn the folder name into a nested
        // path. The process id keeps tests running side by side in separate processes out of each
        // other's folders.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        work_ = fs::temp_directory_path() / ("naplps-web-" + std::to_string(getpid()) + "-" + name);
        // Process ids come round again, so a folder left by an earlier run may bear this name.
        fs::remove_all(work_);
        fs::create_directories(work_ / "site");
        for (const char* f : {"index.html", "naplps.js", "viewer.js"})
            fs::copy_file(webFolder() / f, work_ / "site" / f);
    }
    void TearDown() override {
        // The path is still empty when SetUp stopped at a missing prerequisite.
        if (!work_.empty()) fs::remove_all(work_);
    }

    // Runs the viewer on the files; the report's lines.
    void run(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
             std::vector<std::string>& lines, std::uint32_t baud = 0) {
        std::ifstream in(work_ / "site" / "index.html");
        std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The pictures travel inside the page as base64, so the script has nothing to fetch. Each
        // name goes between single quotes as it stands and must hold no quote or backslash; it is
        // also the key by which check() finds the picture again.
        std::string list = "<script>window.__files = [";
        for (const auto& [name, bytes] : files) list += "['" + name + "','" + base64(bytes) + "'],";
        // MOST is the limit check() counts with as well. A baud of 0 is false in the script, which
        // then leaves the player's attribute alone.
        list += "]; const MOST = " + std::to_string(kMostFrames) + "; window.__baud = " + std::to_string(baud) +
                ";</script>";
        // The last closing tag is taken, so that the probe comes after the rest of the body.
        const std::size_t body = page.rfind("</body>");
        ASSERT_NE(body, std::string::npos);
        page.insert(body, list + kProbe);
        // The temporary stream is closed at the end of this statement, so the page is complete on
        // disk before the browser loads it.
        std::ofstream(work_ / "site" / "probe.html") << page;

        naptest::DevToolsBrowser b;
        ASSERT_TRUE(b.start(work_ / "profile", "about:blank", {"--force-device-scale-factor=1"}));
        // One limit of 120 seconds shared by all the calls and the polling below, not a limit for
        // each.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const std::string target =
            b.call("Target.createTarget", "{\"url\":\"file://" + (work_ / "site" / "probe.html").string() + "\"}", "",
                   deadline);
        std::string targetId, session;
        ASSERT_TRUE(stringField(target, "targetId", targetId)) << "no page from Chromium: " << target;
        // The page's expressions are evaluated in a session, which comes only from attaching to
        // the target just created.
        ASSERT_TRUE(stringField(
            b.call("Target.attachToTarget", "{\"targetId\":\"" + targetId + "\",\"flatten\":true}", "", deadline),
            "sessionId", session));
        std::string report;
        // The script sets its report once, at its very end, and writes 'empty' if it has no lines,
        // so any text means it has finished. Until the script has run, the property is undefined,
        // which the expression turns into ''.
        while (report.empty() && std::chrono::steady_clock::now() < deadline) {
            const std::string r =
                b.call("Runtime.evaluate", "{\"expression\":\"window.__report || ''\",\"returnByValue\":true}", session,
                       deadline);
            // An empty reply is a failure of the connection; a reply whose value is empty only
            // means the page is still at work.
            ASSERT_FALSE(r.empty()) << "Chromium stopped answering";
            stringField(r, "value", report);
            if (report.empty()) usleep(50000);
        }
        ASSERT_FALSE(report.empty()) << "the page did not finish in time";
        lines = split(report, '\n');
        // rfind from position 0 is a test for a prefix: the script reports an exception as a line
        // that begins with "fail".
        for (const std::string& l : lines) ASSERT_NE(l.rfind("fail", 0), 0u) << l;
    }

    // Every frame the page showed is the native frame of its moment.
    void check(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
               const std::vector<std::string>& lines, const std::string& label, std::uint32_t baud = 0) {
        std::map<std::string, Expected> expected;
        for (const auto& [name, bytes] : files) {
            Expected e;
            const napterm::Picture picture = napterm::decode(bytes);
            napterm::Line line;
            line.baud = baud;
            // The baud is passed on only when it is not 0, matching the script, which sets the
            // player's attribute under the same condition.
            e.timeline = baud ? napterm::timeline(picture, line) : napterm::timeline(picture);
            // Frames name their screen by index and carry their own map, so frames sharing one
            // screen can still have different hashes.
            for (const napterm::TimelineFrame& f : e.timeline.frames)
                e.hashes.push_back(frameHash(e.timeline.screens[f.screen], f.map));
            // A second file of the same name would be dropped here, so names must be unique within
            // one run.
            expected.emplace(name, std::move(e));
        }
        std::map<std::string, std::size_t> checked;
        std::vector<double> ms;
        std::size_t cards = 0;
        for (const std::string& l : lines) {
            const auto f = split(l, '\t');
            if (f[0] == "ready") {
                std::cout << label << ": the viewer page ready (renderer loaded) " << f[1] << " ms after navigation\n";
                continue;
            }
            if (f[0] == "card") {
                ++cards;
                // The number of fields is asserted before they are read by index.
                ASSERT_EQ(f.size(), 4u) << l;
                EXPECT_EQ(f[3], "ok") << l;
                ms.push_back(std::stod(f[2]));
                continue;
            }
            ASSERT_EQ(f[0], "frame") << l;
            ASSERT_EQ(f.size(), 6u) << l;
            const Expected& e = expected.at(f[1]);
            const std::uint64_t t = std::stoull(f[2]);
            // The frame is worked out from the native durations, not from the page's answer, so
            // the scrubber's choice of frame and the pixels are tested separately.
            const std::size_t want = frameAt(e.timeline, t);
            EXPECT_EQ(std::stoul(f[3]), want) << f[1] << ": the scrubber at " << t << " tenths";
            EXPECT_EQ(f[5], "640x480") << l;
            EXPECT_EQ(static_cast<std::uint32_t>(std::stoul(f[4])), e.hashes[want])
                << f[1] << ": frame " << want << " (at " << t << " tenths) differs from the native one";
            ++checked[f[1]];
        }
        // Without this, a file that got no card at all would go unnoticed.
        EXPECT_EQ(cards, files.size());
        // Counts the moments as the script chooses them: the first and last tenth of a longer
        // frame, otherwise one. Durations 5, 1 and 0 give 2 + 1 + 1 = 4. A picture with no frame
        // lines counts as 0 and fails here.
        for (const auto& [name, e] : expected) {
            std::size_t moments = 0;
            for (std::size_t k = 0; k < std::min(e.timeline.frames.size(), kMostFrames); ++k)
                moments += e.timeline.frames[k].tenths > 1 ? 2 : 1;
            EXPECT_EQ(checked[name], moments) << name;
        }
        // Reported, not asserted: the browser's decode and paint of the end still.
        std::cout << label << ": " << cards << " pictures, decode+paint in the browser median " << median(ms)
                  << " ms, max " << (ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end())) << " ms\n";
    }

    fs::path work_;
};

// Looks at the folder itself, not below it, and takes just the two spellings of the extension. The
// paths are sorted because directory iteration has no set order.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> folder(const fs::path& dir) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && (e.path().extension() == ".nap" || e.path().extension() == ".NAP"))
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) files.emplace_back(p.filename().string(), readBytes(p));
    return files;
}

TEST_F(WebViewer, ExamplesPlayAsTheNativeRenderer) {
    const auto files = folder(fs::path(NAP_SOURCE_DIR) / "examples");
    // With an empty folder the comparison would pass without having compared anything.
    ASSERT_GE(files.size(), 6u);
    std::vector<std::string> lines;
    ASSERT_NO_FATAL_FAILURE(run(files, lines));
    check(files, lines, "examples");
}

// The baud attribute: the pictures arriving on a 1200 bit/s line, frame by frame.
TEST_F(WebViewer, ExamplesArriveAtTheBaudAsNatively) {
    const auto files = folder(fs::path(NAP_SOURCE_DIR) / "examples");
    std::vector<std::string> lines;
    ASSERT_NO_FATAL_FAILURE(run(files, lines, 1200));
    // The rate must be the one given to run(), or the expected timelines are of another line.
    check(files, lines, "examples at 1200 bit/s", 1200);
}

// The shared corpus, one test a folder (they run side by side).
class WebCorpus : public WebViewer, public ::testing::WithParamInterface<const char*> {};

TEST_P(WebCorpus, PlaysAsTheNativeRenderer) {
    const fs::path dir = naptest::sharedFolder() / GetParam();
    // Tested before folder(), whose directory iterator throws when the folder is missing.
    NAP_NEEDS_SHARED(!fs::is_directory(dir), std::string(GetParam()) + "/");
    const auto files = folder(dir);
    std::vector<std::string> lines;
    ASSERT_NO_FATAL_FAILURE(run(files, lines));
    check(files, lines, GetParam());
}
// GoogleTest allows no hyphen in a parameter's name, so the folder names cannot serve as they are.
// Names must also differ: a third folder would need its own branch here.
INSTANTIATE_TEST_SUITE_P(Shared, WebCorpus, ::testing::Values("corpus", "corpus-prodigy"),
                         [](const auto& info) { return std::string(info.param) == "corpus" ? "Telidon" : "Prodigy"; });

// Files that hold no picture show why on their card, and the rest still show.
TEST_F(WebViewer, DamagedFilesShowTheirError) {
    // Each damaged file ends in a different branch of nap_open: no bytes, a foreign signature, and
    // 64 of 64 bytes passed over. The good one comes last, to show that the errors before it do
    // not stop the rest.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"a-empty.nap", {}},
        {"b-png.nap", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
        {"c-noise.nap", std::vector<std::uint8_t>(64, 0x7F)},
        {"d-good.nap", readBytes(fs::path(NAP_SOURCE_DIR) / "examples" / "house.nap")},
    };
    std::vector<std::string> lines;
    ASSERT_NO_FATAL_FAILURE(run(files, lines));
    // check() is not used here, since it expects "ok" on every card.
    std::map<std::string, std::string> shown;
    for (const std::string& l : lines) {
        const auto f = split(l, '\t');
        if (f[0] == "card") shown[f[1]] = f[3];
    }
    EXPECT_EQ(shown["a-empty.nap"], "error:the file is empty: there is no NAPLPS picture in it");
    EXPECT_EQ(shown["b-png.nap"], "error:this is a PNG image, not a NAPLPS picture");
    EXPECT_EQ(shown["c-noise.nap"], "error:not a NAPLPS picture: all 64 bytes were passed over");
    EXPECT_EQ(shown["d-good.nap"], "ok");
    // An "ok" card alone does not show that the picture was played; a frame line does.
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("frame\td-good", 0) == 0; }),
        lines.end());
}

}  // namespace
