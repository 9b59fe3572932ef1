// The gallery page: escaping of hostile names, failures, the order of
// folders and pictures, and a real browser (headless Chromium) loading a page
// of converted pictures, and the page a batch run of the examples writes:
// every thumbnail must load and show, and every failure be listed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "cli_runner.h"
#include "harness.h"
#include "host/cli/gallery.h"
#include "host/writers/apng_writer.h"
#include "host/writers/gif_writer.h"
#include "output_check.h"
#include "timelines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using naplps::GalleryEntry;

// A tag as the page holds it: its name (with '/' for an end tag) and attributes.
struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// A strict little reader for the page's markup: every attribute must be
// name="value", and no text may hold '<' or '>' outside the style block.
// Anything a hostile name could inject shows up as an unexpected tag or
// attribute, or as a parse failure.
bool readTags(const std::string& html, std::vector<Tag>& tags, std::string& text, std::string& why) {
    size_t at = 0;
    while (at < html.size()) {
        const size_t open = html.find('<', at);
        const std::string between = html.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (between.find('>') != std::string::npos) {
            why = "a stray '>' in text: " + between;
            return false;
        }
        text += between;
        if (open == std::string::npos) break;
        const size_t close = html.find('>', open);
        if (close == std::string::npos) {
            why = "an unclosed tag";
            return false;
        }
        const std::string inside = html.substr(open + 1, close - open - 1);
        Tag tag;
        size_t i = 0;
        while (i < inside.size() && inside[i] != ' ') ++i;
        tag.name = inside.substr(0, i);
        while (i < inside.size()) {
            while (i < inside.size() && inside[i] == ' ') ++i;
            if (i == inside.size()) break;
            const size_t eq = inside.find('=', i);
            if (eq == std::string::npos || eq + 1 >= inside.size() || inside[eq + 1] != '"') {
                if (tag.name == "!DOCTYPE") break;
                why = "an attribute that is not name=\"value\" in <" + inside + ">";
                return false;
            }
            const size_t end = inside.find('"', eq + 2);
            if (end == std::string::npos) {
                why = "an unterminated attribute in <" + inside + ">";
                return false;
            }
            const std::string name = inside.substr(i, eq - i);
            if (tag.attributes.count(name)) {
                why = "a repeated attribute " + name;
                return false;
            }
            tag.attributes[name] = inside.substr(eq + 2, end - eq - 2);
            i = end + 1;
        }
        tags.push_back(tag);
        at = close + 1;
        if (tag.name == "style") {
            const size_t endStyle = html.find("</style>", at);
            if (endStyle == std::string::npos || html.substr(at, endStyle - at).find('<') != std::string::npos) {
                why = "a broken style block";
                return false;
            }
            at = endStyle;
        }
    }
    return true;
}

struct Page {
    std::vector<Tag> tags;
    std::string text;
};

Page parse(const std::string& html) {
    Page p;
    std::string why;
    EXPECT_TRUE(readTags(html, p.tags, p.text, why)) << why;
    const std::set<std::string> known = {"!DOCTYPE", "html", "head",    "meta", "title", "style", "body", "h1",
                                         "h2",       "p",    "section", "ul",   "li",    "div",   "a",    "img"};
    const std::map<std::string, std::set<std::string>> allowed = {
        {"html", {"lang"}}, {"meta", {"charset", "name", "content"}},
        {"li", {"class"}},  {"p", {"class"}},
        {"div", {"class"}}, {"ul", {"class"}},
        {"a", {"href"}},    {"img", {"src", "alt", "width", "height"}}};
    for (const auto& t : p.tags) {
        const std::string name = !t.name.empty() && t.name[0] == '/' ? t.name.substr(1) : t.name;
        EXPECT_TRUE(known.count(name)) << "unexpected tag <" << t.name << ">";
        for (const auto& [attr, value] : t.attributes) {
            const auto it = allowed.find(name);
            EXPECT_TRUE(it != allowed.end() && it->second.count(attr))
                << "unexpected attribute " << attr << " on <" << t.name << ">";
        }
    }
    return p;
}

std::vector<const Tag*> tagsNamed(const Page& p, const std::string& name) {
    std::vector<const Tag*> out;
    for (const auto& t : p.tags)
        if (t.name == name) out.push_back(&t);
    return out;
}

TEST(Gallery, HtmlEscape) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.nap", "plain.nap"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b", "a&amp;b"},
        {"say \"hi\" 'there'", "say &quot;hi&quot; &#39;there&#39;"},
        {"&amp;", "&amp;amp;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // kept
        {"bad\xFFutf", "bad\xEF\xBF\xBDutf"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("nul\0bell\a", 9),
         "nul\xEF\xBF\xBD"
         "bell\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(naplps::htmlEscape(in), out) << in;
}

TEST(Gallery, UrlEscapePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b-c_d.e~f.gif", "a/b-c_d.e~f.gif"},
        {"my picture.png", "my%20picture.png"},
        {"a#1?x=2&y%.gif", "a%231%3Fx%3D2%26y%25.gif"},
        {"javascript:alert(1).png", "javascript%3Aalert%281%29.png"},
        {"\"quote'.gif", "%22quote%27.gif"},
        {"<img>.gif", "%3Cimg%3E.gif"},
        {"back\\slash.gif", "back%5Cslash.gif"},
        {"caf\xC3\xA9.png", "caf%C3%A9.png"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(naplps::urlEscapePath(in), out) << in;
}

TEST(Gallery, HostileNamesStayText) {
    // Any byte but '/' and NUL can be part of a file name.
    const std::vector<GalleryEntry> entries = {
        {"x/<script>alert(\"x\").nap", "x/<script>alert(\"x\").gif", 640, 480, std::nullopt, std::nullopt, true, {}},
        {"x/a\" onerror=\"alert(1).nap",
         "x/a\" onerror=\"alert(1).png",
         640,
         480,
         std::nullopt,
         std::nullopt,
         true,
         {}},
        {"x/it's & <b>bold.nap",
         "x/it's & <b>bold.png",
         320,
         200,
         2.5,
         std::string("bad <i>stream</i> & \"more\""),
         true,
         {}},
        {"<dir>/&amp;.nap", "<dir>/&amp;.png", 64, 48, std::nullopt, std::nullopt, true, {}},
    };
    naplps::GalleryOptions options;
    options.title = "</title><script>x</script>";
    const std::string html = naplps::galleryHtml(entries, options);
    const Page page = parse(html);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    const auto images = tagsNamed(page, "img");
    ASSERT_EQ(images.size(), 4u);
    std::set<std::string> sources, alts;
    for (const Tag* img : images) {
        sources.insert(img->attributes.at("src"));
        alts.insert(img->attributes.at("alt"));
    }
    // Folders sort by their raw names: "<dir>" before "x".
    EXPECT_EQ(sources,
              (std::set<std::string>{"%3Cdir%3E/%26amp%3B.png", "x/%3Cscript%3Ealert%28%22x%22%29.gif",
                                     "x/a%22%20onerror%3D%22alert%281%29.png", "x/it%27s%20%26%20%3Cb%3Ebold.png"}));
    EXPECT_TRUE(alts.count("it&#39;s &amp; &lt;b&gt;bold.nap"));
    EXPECT_TRUE(alts.count("a&quot; onerror=&quot;alert(1).nap"));
    // The names, the folder and the failure reason arrive as text, escaped.
    EXPECT_NE(page.text.find("&lt;script&gt;alert(&quot;x&quot;).nap"), std::string::npos);
    EXPECT_NE(page.text.find("&lt;dir&gt;/"), std::string::npos);
    EXPECT_NE(page.text.find("&amp;amp;.nap"), std::string::npos);
    EXPECT_NE(page.text.find("Failed: bad &lt;i&gt;stream&lt;/i&gt; &amp; &quot;more&quot;"), std::string::npos);
    EXPECT_NE(page.text.find("&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
}

TEST(Gallery, FailuresAreListedWithTheirReasons) {
    const std::vector<GalleryEntry> entries = {
        {"good.nap", "good.png", 640, 480, std::nullopt, std::nullopt, true, {}},
        {"broken.nap", "", 0, 0, std::nullopt, std::string("the stream ends inside a command"), true, {}},
        {"partial.nap", "partial.png", 640, 480, std::nullopt, std::string("decoded with 2 warnings"), true, {}},
    };
    const std::string html = naplps::galleryHtml(entries);
    const Page page = parse(html);
    EXPECT_NE(page.text.find("Failed: the stream ends inside a command"), std::string::npos);
    EXPECT_NE(page.text.find("Failed: decoded with 2 warnings"), std::string::npos);
    EXPECT_NE(page.text.find("3 pictures in 1 folder, 0 animated, 2 failed"), std::string::npos);
    size_t failed = 0, items = 0;
    for (const Tag* li : tagsNamed(page, "li")) {
        ++items;
        if (li->attributes.at("class") == "picture failed") ++failed;
    }
    EXPECT_EQ(items, 3u);
    EXPECT_EQ(failed, 2u);
    // No image for the one that produced none, a placeholder instead.
    EXPECT_EQ(tagsNamed(page, "img").size(), 2u);
    size_t placeholders = 0;
    for (const Tag* div : tagsNamed(page, "div")) placeholders += div->attributes.at("class") == "thumb missing";
    EXPECT_EQ(placeholders, 1u);
    EXPECT_EQ(page.text.find("size unknown"), std::string::npos);
}

TEST(Gallery, SortedByFolderThenName) {
    const char* sources[] = {"z/last.nap",  "b.nap", "a/b/deep.nap",    "a-b/dash.nap",    "a/second.nap",
                             "a/first.nap", "A.nap", "./a/b/alpha.nap", "a/b/c/deeper.nap"};
    std::vector<GalleryEntry> entries;
    for (const char* s : sources)
        entries.push_back({s, std::string(s) + ".png", 64, 48, std::nullopt, std::nullopt, true, {}});
    // Each folder once, subfolders straight after their parent.
    // The headings are the text right after each <h2>, names the alt of each image.
    std::vector<std::string> headings, order;
    const std::string html = naplps::galleryHtml(entries);
    for (size_t at = html.find("<h2>"); at != std::string::npos; at = html.find("<h2>", at + 1))
        headings.push_back(html.substr(at + 4, html.find("</h2>", at) - at - 4));
    const Page page = parse(html);
    for (const Tag* img : tagsNamed(page, "img")) order.push_back(img->attributes.at("alt"));
    EXPECT_EQ(headings, (std::vector<std::string>{"./", "a/", "a/b/", "a/b/c/", "a-b/", "z/"}));
    EXPECT_EQ(order, (std::vector<std::string>{"A.nap", "b.nap", "first.nap", "second.nap", "alpha.nap", "deep.nap",
                                               "deeper.nap", "dash.nap", "last.nap"}));
}

TEST(Gallery, ThumbnailsFitTheBox) {
    struct Case {
        int32_t w, h;
        std::string width, height;
    };
    const Case cases[] = {{640, 480, "200", "150"},
                          {320, 200, "200", "125"},
                          {100, 400, "38", "150"},
                          {4000, 10, "200", "1"},
                          {50, 30, "200", "120"}};
    for (const auto& c : cases) {
        const Page page =
            parse(naplps::galleryHtml({{"p.nap", "p.png", c.w, c.h, std::nullopt, std::nullopt, true, {}}}));
        const auto images = tagsNamed(page, "img");
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0]->attributes.at("width"), c.width) << c.w << "x" << c.h;
        EXPECT_EQ(images[0]->attributes.at("height"), c.height) << c.w << "x" << c.h;
    }
    // Unknown size: no attributes, the style keeps the image inside the box.
    const Page page = parse(naplps::galleryHtml({{"p.nap", "p.png", 0, 0, std::nullopt, std::nullopt, true, {}}}));
    EXPECT_EQ(tagsNamed(page, "img").at(0)->attributes.count("width"), 0u);
}

TEST(Gallery, FactsAndNothingFromElsewhere) {
    const std::vector<GalleryEntry> entries = {
        {"a.nap", "a.gif", 640, 480, 12.5, std::nullopt, true, {}},
        {"b.nap", "b.png", 512, 384, std::nullopt, std::nullopt, true, {}},
        {"c.nap", "c.gif", 640, 480, 754.26, std::nullopt, true, {}},
    };
    const std::string html = naplps::galleryHtml(entries);
    const Page page = parse(html);
    EXPECT_NE(page.text.find("640 &times; 480 &middot; 12.5 s"), std::string::npos);
    EXPECT_NE(page.text.find("512 &times; 384 &middot; still"), std::string::npos);
    EXPECT_NE(page.text.find("12 min 34.3 s"), std::string::npos);
    EXPECT_NE(page.text.find("2 animated"), std::string::npos);
    for (const char* outside : {"http:", "https:", "//", "url(", "@import", "<link", "<script", "<iframe"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

// The page a batch writes says a picture moves and for how long whatever the
// image's format (a PNG is a still of it), and shows the warnings a picture
// got on its card.
TEST(Gallery, BatchTellsMovementAndWarningsForEveryFormat) {
    naptest::TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    const fs::path examples = fs::path(NAP_SOURCE_DIR) / "examples";
    fs::copy_file(examples / "crossing.nap", in / "crossing.nap");
    fs::copy_file(examples / "house.nap", in / "house.nap");
    std::string noise(3000, '\0');
    uint32_t seed = 20270104;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    noise[0] = 'N';  // no other format's signature
    naptest::writeFile(in / "noise.nap", noise);
    const naptest::RunResult info = naptest::runNaplps({"info", (in / "noise.nap").string(), "-q", "--json"});
    const size_t at = info.out.find("\"passed_over_share\":");
    ASSERT_NE(at, std::string::npos) << info.out;
    const long percent = std::lround(std::stod(info.out.substr(at + 20)) * 100);
    const std::string warning = "does not read as a NAPLPS picture: " + std::to_string(percent) +
                                "% of its bytes were passed over, so what it draws is likely noise";
    struct Case {
        const char* format;
        std::string crossingFacts;  // the crossing's card
        std::string noiseFacts;     // the noise pauses (WAIT) too
    };
    const Case cases[] = {
        {"png", "640 &times; 480 &middot; moves for 4.0 s (a still here)",
         "640 &times; 480 &middot; moves for 48.0 s (a still here)"},
        {"svg", "640 &times; 480 &middot; moves for 4.0 s (a still here)",
         "640 &times; 480 &middot; moves for 48.0 s (a still here)"},
        {"gif", "640 &times; 480 &middot; 4.0 s", "640 &times; 480 &middot; 48.0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path out = dir.path() / c.format;
        const naptest::RunResult r = naptest::runNaplps(
            {"batch", in.string(), out.string(), "--renderer", "terminal", "--format", c.format, "--gallery"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "naplps: warning: '" + (in / "noise.nap").string() + "' " + warning +
                             "\nnaplps: batch: 3 converted, 0 failed, 0 skipped\n");
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
        std::sort(written.begin(), written.end());
        const std::string ext = std::string(".") + c.format;
        EXPECT_EQ(written, (std::vector<std::string>{"crossing" + ext, "house" + ext, "index.html", "noise" + ext}));
        const std::string html = naptest::readFile(out / "index.html");
        parse(html);  // only the page's own markup
        EXPECT_NE(html.find("<p class=\"summary\">3 pictures in 1 folder, 2 animated, 0 failed</p>"),
                  std::string::npos);
        // Each card: the name, then the facts, then any warning.
        auto cardOf = [&](const std::string& name, const std::string& facts) {
            return "<p class=\"name\">" + name + "</p>\n<p class=\"facts\">" + facts + "</p>\n";
        };
        EXPECT_NE(html.find(cardOf("crossing.nap", c.crossingFacts) + "</li>"), std::string::npos) << html;
        EXPECT_NE(html.find(cardOf("house.nap", "640 &times; 480 &middot; still") + "</li>"), std::string::npos);
        EXPECT_NE(
            html.find(cardOf("noise.nap", c.noiseFacts) + "<p class=\"warning\">Warning: " + warning + "</p>\n</li>"),
            std::string::npos)
            << html;
        EXPECT_EQ(html.find("Warning:"), html.rfind("Warning:")) << "more than one warning";
    }
    // Warnings are text like the rest.
    const std::string html = naplps::galleryHtml({{"a.nap", "a.png", 64, 48, 2.0, std::nullopt, false, {"<b>&"}}});
    parse(html);
    EXPECT_NE(html.find("moves for 2.0 s (a still here)</p>\n<p class=\"warning\">Warning: &lt;b&gt;&amp;</p>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
}

TEST(Gallery, WriteToStream) {
    const std::vector<GalleryEntry> entries = {{"a.nap", "a.gif", 640, 480, 1.0, std::nullopt, true, {}}};
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string error;
    ASSERT_TRUE(naplps::writeGallery(entries, f, &error)) << error;
    std::rewind(f);
    std::string back(1 << 16, '\0');
    back.resize(std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    EXPECT_EQ(back, naplps::galleryHtml(entries));
    EXPECT_FALSE(naplps::writeGallery(entries, nullptr, &error));
    EXPECT_FALSE(error.empty());
}

// ---- A real browser ----

const char* kChromium = "/usr/bin/chromium";

struct BrowserRun {
    bool finished = false;
    int status = -1;
};

// How long one Chromium run may take before it counts as hung. Its first
// start on a machine busy with a parallel test run can take many seconds.
constexpr int kBrowserSeconds = 60;

// Runs Chromium with the arguments, its output to `out`, for at most
// `seconds`; on time-out its process group (its own, made here) is killed.
BrowserRun runChromium(const std::vector<std::string>& args, const fs::path& profile, const fs::path& out,
                       int seconds) {
    std::vector<std::string> all = {kChromium,
                                    "--headless",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--user-data-dir=" + profile.string()};
    if (geteuid() == 0) all.push_back("--no-sandbox");  // Chromium refuses to sandbox as root
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kChromium, &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    BrowserRun run;
    if (spawned != 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.finished = true;
            run.status = status;
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return run;
}

void writeBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

naplps::Animation solid(int32_t w, int32_t h, naptest::Rgb colour) {
    naplps::Animation a;
    a.width = w, a.height = h, a.loop = true;
    naplps::AnimationFrame f{std::vector<unsigned char>(naplps::frameBytes(a), 0), 400};
    naptest::paint(a, f, {0, 0, w, h}, colour);
    a.frames.push_back(f);
    return a;
}

// What the browser made of a gallery page: each image in page order ("ok
// WxH" once decoded, "pending WxH" otherwise, joined by ';'), and each failed
// picture as "FOLDER/ NAME: FAILURE (placeholder|image)", one a line.
struct BrowserReport {
    std::string images, failures;
};

// The text of the element with the id in a page Chromium dumped, or fails.
void probeText(const std::string& dumped, const std::string& id, std::string& text) {
    const std::string open = "<pre id=\"" + id + "\">";
    const size_t at = dumped.find(open);
    ASSERT_NE(at, std::string::npos) << "no " << id << " report in the page:\n" << dumped.substr(0, 2000);
    const size_t start = at + open.size();
    text = dumped.substr(start, dumped.find("</pre>", start) - start);
}

// Loads the page in Chromium. The page itself has no script; a copy beside
// it (so that its links resolve alike) gets one that writes, once everything
// has loaded, what the report holds into the page, which Chromium then dumps.
void loadInBrowser(const fs::path& page, const fs::path& work, BrowserReport& report) {
    const auto bytes = naptest::readFile(page.string());
    std::string probe(bytes.begin(), bytes.end());
    const std::string script =
        "<script>addEventListener('load', () => { const add = (id, text) => { const p = "
        "document.createElement('pre'); p.id = id; p.textContent = text; document.body.appendChild(p); };"
        " add('images', [...document.images].map(i => (i.complete ? 'ok ' : 'pending ') + i.naturalWidth + 'x' +"
        " i.naturalHeight).join(';'));"
        " add('failures', [...document.querySelectorAll('li.failed')].map(li =>"
        " li.closest('section').querySelector('h2').textContent + ' ' + li.querySelector('.name').textContent +"
        " ': ' + li.querySelector('.failure').textContent + (li.querySelector('img') ? ' (image)' :"
        " li.querySelector('.missing') ? ' (placeholder)' : '')).join('\\n')); });</script>";
    const size_t body = probe.rfind("</body>");
    ASSERT_NE(body, std::string::npos);
    probe.insert(body, script);
    const fs::path probePage = page.parent_path() / "probe.html";
    writeBytes(probePage, std::vector<unsigned char>(probe.begin(), probe.end()));

    const fs::path dom = work / "dom.html";
    const BrowserRun loaded = runChromium({"--virtual-time-budget=2000", "--dump-dom", "file://" + probePage.string()},
                                          work / "profile-dom", dom, kBrowserSeconds);
    fs::remove(probePage);
    ASSERT_TRUE(loaded.finished) << "Chromium did not finish loading the page in " << kBrowserSeconds << " s";
    ASSERT_TRUE(WIFEXITED(loaded.status) && WEXITSTATUS(loaded.status) == 0) << "Chromium failed: " << loaded.status;
    const auto domBytes = naptest::readFile(dom.string());
    const std::string dumped(domBytes.begin(), domBytes.end());
    ASSERT_NO_FATAL_FAILURE(probeText(dumped, "images", report.images));
    ASSERT_NO_FATAL_FAILURE(probeText(dumped, "failures", report.failures));
}

uint32_t packed(const unsigned char* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

// A screenshot of the page in a 1200 x 1400 window, as a count of pixels by colour (0xRRGGBB).
void screenshotColours(const fs::path& page, const fs::path& work, std::map<uint32_t, size_t>& counts) {
    const fs::path shot = work / "shot.png";
    const fs::path log = work / "shot.log";
    const BrowserRun shown =
        runChromium({"--virtual-time-budget=2000", "--run-all-compositor-stages-before-draw", "--hide-scrollbars",
                     "--window-size=1200,1400", "--screenshot=" + shot.string(), "file://" + page.string()},
                    work / "profile-shot", log, kBrowserSeconds);
    ASSERT_TRUE(shown.finished) << "Chromium did not finish the screenshot in " << kBrowserSeconds << " s";
    const auto png = naptest::readFile(shot.string());
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    std::string error;
    ASSERT_TRUE(naptest::decodePng(png.data(), png.size(), w, h, rgb, &error)) << "screenshot: " << error;
    counts.clear();
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) ++counts[packed(&rgb[i])];
}

TEST(GalleryInBrowser, EveryThumbnailLoadsAndShows) {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    naptest::TempDir dir;
    const fs::path root = dir.path() / "out";

    // A still PNG (red), a blinking GIF (mostly blue), an APNG, and a GIF
    // (green) whose name holds every character that needs escaping, each of
    // its own size so that the loaded sizes tell them apart.
    struct Picture {
        std::string source, image;
        naplps::Animation animation;
        bool gif;
        std::optional<double> seconds;
    };
    std::vector<Picture> pictures;
    pictures.push_back({"still.nap", "still.png", solid(64, 48, {255, 0, 0}), false, std::nullopt});
    {
        auto blink = solid(80, 60, {0, 0, 255});
        auto on = blink.frames[0];
        naptest::paint(blink, on, {30, 20, 20, 20}, {255, 255, 85});
        blink.frames.push_back(on);
        pictures.push_back({"moving/blink.nap", "moving/blink.gif", blink, true, 0.8});
    }
    pictures.push_back({"moving/three.nap", "moving/three.apng", naptest::threeFrames().animation, false, 3.75});
    pictures.push_back({"odd/<b>\"it's\" & 50% #1?.nap", "odd/<b>\"it's\" & 50% #1?.gif", solid(50, 30, {0, 255, 0}),
                        true, std::nullopt});
    pictures.push_back(
        {"odd/caf\xC3\xA9.nap", "odd/caf\xC3\xA9.png", solid(33, 22, {255, 0, 255}), false, std::nullopt});

    std::vector<GalleryEntry> entries;
    for (const auto& p : pictures) {
        std::vector<unsigned char> bytes;
        std::string error;
        ASSERT_TRUE(p.gif ? naplps::encodeGif(p.animation, bytes, &error)
                          : naplps::encodeApng(p.animation, bytes, &error))
            << error;
        writeBytes(root / p.image, bytes);
        entries.push_back(
            {p.source, p.image, p.animation.width, p.animation.height, p.seconds, std::nullopt, true, {}});
    }
    entries.push_back({"odd/broken.nap", "", 0, 0, std::nullopt, std::string("not a NAPLPS stream"), true, {}});
    const std::string html = naplps::galleryHtml(entries);
    writeBytes(root / "index.html", std::vector<unsigned char>(html.begin(), html.end()));

    BrowserReport report;
    ASSERT_NO_FATAL_FAILURE(loadInBrowser(root / "index.html", dir.path(), report));
    // Page order: ./, moving/ (blink, three), odd/ (the hostile name sorts before "café").
    EXPECT_EQ(report.images, "ok 64x48;ok 80x60;ok 64x48;ok 50x30;ok 33x22");
    EXPECT_EQ(report.failures, "odd/ broken.nap: Failed: not a NAPLPS stream (placeholder)");

    std::map<uint32_t, size_t> counts;
    ASSERT_NO_FATAL_FAILURE(screenshotColours(root / "index.html", dir.path(), counts));
    // Each solid picture fills most of a 200 x 150 box (the blue one less its blinking square).
    for (const uint32_t colour : {0xFF0000u, 0x0000FFu, 0x00FF00u, 0xFF00FFu})
        EXPECT_GT(counts[colour], 15000u) << std::hex << "colour " << colour << " barely on screen";
    EXPECT_GT(counts.size(), 20u) << "the page looks blank";
}

// A real batch run: the project's examples, a subfolder with a moving one and
// a file that only pretends to be a picture (a failure with --strict), converted to GIF by the built
// tool with its gallery; Chromium then loads that page as it stands.
TEST(GalleryInBrowser, BatchGalleryOfTheExamplesLoadsAndShows) {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
    naptest::TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    const fs::path examples = fs::path(NAP_SOURCE_DIR) / "examples";
    fs::create_directories(in / "sub");
    std::vector<fs::path> pictures;
    for (const auto& e : fs::directory_iterator(examples))
        if (e.path().extension() == ".nap") pictures.push_back(e.path().filename());
    ASSERT_GE(pictures.size(), 4u);
    for (const fs::path& name : pictures) fs::copy_file(examples / name, in / name);
    // A name of its own (with a space to escape), so that only its own link finds it.
    fs::copy_file(examples / "crossing.nap", in / "sub" / "level crossing.nap");
    pictures.push_back(fs::path("sub") / "level crossing.nap");
    naptest::writeFile(in / "sub" / "broken.nap", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n");

    const naptest::RunResult r = naptest::runNaplps(
        {"batch", in.string(), out.string(), "--renderer", "terminal", "--format", "gif", "--gallery", "--strict"});
    ASSERT_EQ(r.exitCode, 1) << r.err;  // the broken one fails, the rest convert
    const fs::path page = out / "index.html";
    ASSERT_TRUE(fs::is_regular_file(page)) << r.err;
    const std::string html = naptest::readFile(page);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find(std::to_string(pictures.size() + 1) + " pictures in 2 folders, 2 animated, 1 failed"),
              std::string::npos);

    BrowserReport report;
    ASSERT_NO_FATAL_FAILURE(loadInBrowser(page, dir.path(), report));
    // Every converted picture's GIF decoded at the terminal's size.
    std::string loaded;
    for (size_t k = 0; k < pictures.size(); ++k) loaded += (k ? ";" : "") + std::string("ok 640x480");
    EXPECT_EQ(report.images, loaded);
    // The failure in its folder's section, with the reason and no image.
    EXPECT_EQ(report.failures.rfind("sub/ broken.nap: Failed: ", 0), 0u) << report.failures;
    EXPECT_NE(report.failures.find("is a PDF document, not a NAPLPS picture"), std::string::npos) << report.failures;
    EXPECT_NE(report.failures.find("(placeholder)"), std::string::npos) << report.failures;
    EXPECT_EQ(report.failures.find('\n'), std::string::npos) << "more than one failure: " << report.failures;

    // On screen: each picture's main colour over much of its thumbnail, as the
    // browser first shows it (the timeline's first frame), unless the page
    // itself uses that colour.
    const std::set<uint32_t> pageColours = {0x000000, 0xFFFFFF, 0xF4F4F4, 0x222222, 0x555555, 0xCCCCCC, 0xDDDDDD};
    std::map<uint32_t, size_t> expected;
    for (const fs::path& name : pictures) {
        const fs::path still = dir.path() / "first.png";
        const naptest::RunResult first = naptest::runNaplps(
            {"convert", (in / name).string(), "-o", still.string(), "--renderer", "terminal", "--frame", "0", "-q"});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        naptest::RgbImage image;
        std::string error;
        ASSERT_TRUE(naptest::readPng(still, image, &error)) << error;
        std::map<uint32_t, size_t> own;
        for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) ++own[packed(&image.rgb[i])];
        const auto main =
            std::max_element(own.begin(), own.end(), [](auto& a, auto& b) { return a.second < b.second; });
        if (pageColours.count(main->first)) continue;
        // At least half the share it has of the picture, of a 200 x 150 box.
        expected[main->first] += main->second * 200 * 150 / (image.rgb.size() / 3) / 2;
    }
    EXPECT_GE(expected.size(), 2u) << "too few pictures with colours of their own to look for";
    std::map<uint32_t, size_t> counts;
    ASSERT_NO_FATAL_FAILURE(screenshotColours(page, dir.path(), counts));
    for (const auto& [colour, least] : expected)
        EXPECT_GE(counts[colour], least) << std::hex << "colour " << colour << " barely on screen";
    EXPECT_GT(counts.size(), 20u) << "the page looks blank";
}

}  // namespace

// The player page: each picture that converted plays in the element from its
// .nap beside the page, its bytes inlined; failures keep their line.
TEST(Gallery, PlayerPage) {
    naplps::GalleryOptions o;
    o.playerScript = "naplps.js";
    o.playerBytes["dir/a b.nap"] = {'H', 'i', '!', 0xFF};
    const std::vector<GalleryEntry> entries = {
        {"dir/a b.nap", "dir/a b.png", 640, 480, std::nullopt, std::nullopt, false, {}},
        {"bad.nap", "", 0, 0, std::nullopt, std::string("broken"), false, {}}};
    const std::string html = naplps::galleryHtml(entries, o);
    EXPECT_NE(html.find("<naplps-player src=\"dir/a%20b.nap\" scale=\"0.5\" controls loop><script "
                        "type=\"application/x-naplps\">\nSGkh/w==</script></naplps-player>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<a href=\"dir/a%20b.png\">a b.nap</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("<script src=\"naplps.js\"></script>\n</body>"), std::string::npos);
    EXPECT_EQ(html.find("naplps-player src=\"bad.nap\""), std::string::npos);
    EXPECT_NE(html.find("Failed: broken"), std::string::npos);
    // Without a script the page stays the static one.
    o.playerScript.clear();
    EXPECT_EQ(naplps::galleryHtml(entries, o), naplps::galleryHtml(entries));
}
