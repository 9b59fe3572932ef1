// What naplps must never do to a user's files, and how it answers mistakes:
// each case runs the program on real files (links, hard links, a FIFO, a
// device node, a terminal) and checks the exit status, the one line on
// standard error and that nothing changed on disk that should not have.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "harness.h"
#include "host/cli/convert.h"
#include "host/cli/output.h"
#include "output_check.h"

namespace {

using namespace naptest;
namespace fs = std::filesystem;

// Runs naplps on real links, pipes, devices and terminals, and compares its exit code, its
// messages and the disk with what is expected. The pictures come from halfRed, a small stream
// built in memory and written into a temporary folder. The tables of refusals and mistakes compare
// a snapshot of that folder from before a run with one from after it, so a stray file, a replaced
// link or changed contents fails the row. PNG output is recognised by its first eight bytes, the
// signature kept here. Two tests call the program's message helpers directly and start no process.
const std::string kPng = "\x89PNG\r\n\x1a\n";

// A red rectangle over the top half of a 2:1 picture.
std::string halfRed() {
    // The white line along y = 0 stretches the drawing down to the bottom edge, and the rectangle
    // starts at 50 and is 50 high, so the whole is 200 x 100. Other tests rely on that 2:1 shape:
    // a height of 10000 must work out to a width of 20000, and the PDF test samples one point in
    // each half.
    const Bytes b = StreamBuilder()
                        .setColorWhite()
                        .cmd(OP_SET_LINE_ABS, {{0, 0}, {200, 0}})
                        .setColor(63, 0, 0)
                        .cmd(OP_SET_RECT_FILLED, {{0, 50}, {200, 50}})
                        .bytes();
    // Built from a pair of iterators, so zero bytes in the stream are kept.
    return std::string(b.begin(), b.end());
}

// Everything below a folder: each entry's kind and contents (a link's target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by relative path and sorted, so two snapshots compare equal whatever order the folder
    // is walked in.
    std::map<std::string, std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).generic_string();
        // symlink_status does not follow links. With plain status a link would be recorded as the
        // file it points to, and a link replaced by a copy would go unnoticed. FIFOs and devices
        // are recorded by kind and not opened, as opening a FIFO to read would wait for a writer.
        const fs::file_status st = e.symlink_status();
        if (fs::is_symlink(st)) s[rel] = "link to " + fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(st)) s[rel] = "file " + readFile(e.path());
        else if (fs::is_directory(st)) s[rel] = "folder";
        else if (fs::is_fifo(st)) s[rel] = "fifo";
        else if (fs::is_character_file(st)) s[rel] = "character device";
        else s[rel] = "other";
    }
    return s;
}

// One row of the refusals table: how to prepare the folder, what to run there and what must come
// back.
struct Case {
    const char* name;
    // Runs after `sub` is made and before the first snapshot, so whatever it creates counts as
    // already there.
    std::function<void(const fs::path&)> setUp;  // files in the folder the program runs in
    std::vector<std::string> args;               // run in that folder
    // Zero marks a row that is expected to write h.pdf; the loop treats it apart from the
    // refusals.
    int exitCode;
    std::string err;  // the whole of standard error
};

// Cases where the program must refuse: nothing on disk may change.
TEST(CliSafety, RefusalsChangeNothing) {
    const std::string picture = halfRed();
    // Takes `picture` by reference, and the lambdas in the table take this one by reference too;
    // they all run in this function, while both are still alive.
    auto withPicture = [&](const fs::path& d) { writeFile(d / "self.nap", picture); };
    // The amounts in the size messages are width x height x bytes per pixel in decimal units:
    // 100000 x 100000 x 4 is 40 GB, 20000 x 10000 x 3 is 600 MB, and 99999 x 99999 x 3 rounds to
    // 30 GB. The PDF rows lie either side of the 14400 point limit: 20000 is refused and 14000 is
    // written.
    const Case cases[] = {
        // clang-format off
        {"output is the input", withPicture, {"convert", "self.nap", "-o", "self.nap", "--format", "png"}, 2,
         "naplps: will not write 'self.nap': it is the input picture 'self.nap' (choose another output name)\n"},
        {"output is the input, spelt otherwise", withPicture,
         {"convert", "self.nap", "-o", "./sub/../self.nap", "--format", "png"}, 2,
         "naplps: will not write './sub/../self.nap': it is the input picture 'self.nap' (choose another output "
         "name)\n"},
        {"output is a link to the input",
         [&](const fs::path& d) {
             withPicture(d);
             // The target is relative to the folder the link is in, so it leads to the self.nap
             // just written beside it.
             fs::create_symlink("self.nap", d / "link.png");
         },
         {"convert", "self.nap", "-o", "link.png"}, 2,
         "naplps: will not write 'link.png': it is the input picture 'self.nap' (choose another output name)\n"},
        {"output is a hard link to the input",
         [&](const fs::path& d) {
             withPicture(d);
             // A hard link is a second name for the same file, with no link to follow and no
             // shared spelling. Only the identity of the file itself shows that the output is the
             // input.
             fs::create_hard_link(d / "self.nap", d / "hard.png");
         },
         {"convert", "self.nap", "-o", "hard.png"}, 2,
         "naplps: will not write 'hard.png': it is the input picture 'self.nap' (choose another output name)\n"},
        {"output is a folder", withPicture, {"convert", "self.nap", "-o", "sub"}, 2,
         "naplps: 'sub' is a folder: give a file name, such as 'sub/picture.png'\n"},
        {"output in a missing folder", withPicture, {"convert", "self.nap", "-o", "none/x.png"}, 2,
         "naplps: cannot write 'none/x.png': the folder 'none' does not exist\n"},
        {"a huge size", withPicture,
         {"convert", "self.nap", "-o", "h.png", "--width", "100000", "--height", "100000", "--fit", "keep", "--bpp",
          "32"},
         2,
         "naplps: 100000 x 100000 is 40 GB at 32 bits; the largest image is 16384 x 16384 (ask for less with "
         "--width, --height or --scale)\n"},
        {"a huge side the filter works out", withPicture,
         {"convert", "self.nap", "-o", "h.png", "--height", "10000"}, 2,
         "naplps: 20000 x 10000 is 600 MB at 24 bits; the largest image is 16384 x 16384 (ask for less with "
         "--width, --height or --scale)\n"},
        {"a PDF page beyond viewers", withPicture, {"convert", "self.nap", "-o", "h.pdf", "--width", "20000"}, 2,
         "naplps: --width 20000 is beyond the largest PDF page viewers open, 14400 x 14400 points (ask for less)\n"},
        {"a PDF page the filter works out", withPicture,
         {"convert", "self.nap", "-o", "h.pdf", "--width", "14000", "--height", "14000", "--fit", "keep",
          "--format", "pdf"},
         0, ""},
        {"batch with a huge size", withPicture, {"batch", ".", "out", "--width", "99999", "--height", "99999"}, 2,
         "naplps: 99999 x 99999 is 30 GB at 24 bits; the largest image is 16384 x 16384 (ask for less with "
         "--width, --height or --scale)\n"},
        {"batch where an output is a link to an input",
         [&](const fs::path& d) {
             writeFile(d / "a.nap", picture);
             // Converting a.nap into its own folder gives the output name a.png, which here leads
             // back to a.nap; writing through it would destroy the picture. A batch counts this as
             // one failed file and exits with 1, where convert refuses with 2.
             fs::create_symlink("a.nap", d / "a.png");
         },
         {"batch", ".", "."}, 1,
         "naplps: failed: a.nap: will not write './a.png': it is the input picture './a.nap' (choose another "
         "output name)\nnaplps: batch: 0 converted, 1 failed, 0 skipped\n"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Needed by the row that gives a folder as output, and by the path ./sub/../self.nap,
        // which resolves only if `sub` exists.
        fs::create_directory(dir.path() / "sub");
        c.setUp(dir.path());
        // Taken after setUp, so links and pictures made for the row are part of what must stay the
        // same.
        const auto before = snapshot(dir.path());
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = runNaplps(withFilter(c.args), options);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        auto after = snapshot(dir.path());
        if (c.exitCode == 0) {  // the one success: the PDF, and nothing else
            // Must stop the test when the PDF is missing, because the [] on the next line would
            // otherwise add an empty entry under that name.
            ASSERT_EQ(after.count("h.pdf"), 1u);
            EXPECT_EQ(after["h.pdf"].rfind("file %PDF-", 0), 0u);
            // With the expected output taken out, the comparison below also holds the successful
            // row to having changed nothing else.
            after.erase("h.pdf");
        }
        // Covers names, kinds, contents and link targets; permissions and times are not part of a
        // snapshot.
        EXPECT_EQ(after, before);
    }
}

// Outputs that are not plain new files: written as the user means, and left
// the kind of thing they were.
TEST(CliSafety, LinksDevicesAndPipesAreWrittenNotReplaced) {
    TempDir dir;
    const fs::path in = dir.path() / "in.nap";
    writeFile(in, halfRed());

    // A link to an existing file: the file gets the image, the link stays.
    writeFile(dir.path() / "real.png", "old");
    ::chmod((dir.path() / "real.png").c_str(), 0640);
    // real.png already holds "old" with mode 0640, so the checks below can tell whether its
    // contents changed and its mode did not.
    fs::create_symlink("real.png", dir.path() / "link.png");
    RunResult r = runNaplps({"convert", in.string(), "-o", (dir.path() / "link.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.png"));
    // substr returns what there is when a file is shorter than eight bytes, so leftover "old"
    // shows up as a mismatch.
    EXPECT_EQ(readFile(dir.path() / "real.png").substr(0, 8), kPng);
    // Still the 0640 set above: the new image must not bring a fresh file's mode with it. The mask
    // leaves only the permission bits, without set-user-ID, set-group-ID and sticky.
    EXPECT_EQ(fs::status(dir.path() / "real.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A dangling link: its target is made.
    fs::create_symlink("made.png", dir.path() / "dangling.png");
    r = runNaplps({"convert", in.string(), "-o", (dir.path() / "dangling.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.png"));
    // made.png did not exist before the run, so finding an image there shows that the link was
    // followed and not overwritten.
    EXPECT_EQ(readFile(dir.path() / "made.png").substr(0, 8), kPng);

    // /dev/null, as any user means it: the image is thrown away, the device stays.
    r = runNaplps({"convert", in.string(), "-o", "/dev/null"});
    // The name has no extension and no --format is given, yet this must succeed, unlike x.tiff in
    // the mistakes table.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // The program's own descriptors: the bytes go to standard output.
    for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
        // Both names lead to descriptor 1 of the process that opens them, so the image arrives in
        // the captured output and not in a file on disk.
        r = runNaplps({"convert", in.string(), "-o", name});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, 8), kPng) << name;
    }

    // A FIFO is written in place, read by another party.
    const fs::path fifo = dir.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // The reader has to be running before the program starts: opening a FIFO blocks until the
    // other end is opened as well, so a run without it would wait for ever.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        // read returns 0 once the last writer has closed the pipe, which ends the loop; a failed
        // open skips it altogether.
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
    });
    r = runNaplps({"convert", in.string(), "-o", fifo.string()});
    // Joined before `received` is looked at, so the thread has finished with the string.
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(received.substr(0, 8), kPng);
    // An output put in place by renaming a new file over the name would have left a regular file
    // here.
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A device node of the user's own (root can make one): still a device afterwards.
    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    // For users other than root the test has already ended as skipped, though the checks above
    // have run for them.
    const fs::path node = dir.path() / "mynull";
    // Major 1, minor 3 is the null device on Linux, so the image is discarded just as with
    // /dev/null.
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    r = runNaplps({"convert", in.string(), "-o", node.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_character_file(node));
}

TEST(CliSafety, BinaryOutputIsNotSentToATerminal) {
    TempDir dir;
    const fs::path in = dir.path() / "in.nap";
    writeFile(in, halfRed());
    RunOptions tty;
    // Gives the program a terminal as its standard output, which it must notice before it writes
    // any image bytes.
    tty.stdoutTerminal = true;
    for (const char* format : {"png", "bmp", "pdf"}) {
        SCOPED_TRACE(format);
        const RunResult r = runNaplps({"convert", in.string(), "-o", "-", "--format", format}, tty);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // The message is the same for all three formats, including its example name picture.png.
        EXPECT_EQ(r.err,
                  "naplps: will not write binary image data to a terminal: redirect standard output "
                  "(> picture.png) or give -o FILE\n");
    }
    // SVG is text, and goes to the terminal as asked.
    const RunResult svg = runNaplps({"convert", in.string(), "-o", "-", "--format", "svg"}, tty);
    EXPECT_EQ(svg.exitCode, 0) << svg.err;
    // Looks for the opening tag anywhere in the output, since other text may come before it.
    EXPECT_NE(svg.out.find("<svg"), std::string::npos);
}

// Every mistake: one line naming what was wrong and what is allowed, exit 2,
// nothing on standard output.
TEST(CliSafety, MistakesAreOneLineAndExitTwo) {
    TempDir dir;
    writeFile(dir.path() / "a.nap", halfRed());
    // There is no exit code, since every row expects 2, and `err` leaves out the final newline,
    // which the comparison adds.
    struct Mistake {
        std::vector<std::string> args;
        std::string err;
    };
    // Files named here need not exist: b.nap is missing, yet the row expects the complaint about
    // the output folder. Numbers get two kinds of answer. "-5", "10x", "" and "0" are not whole
    // numbers from 1 up and are told the range, while 20000 is a proper number and is told that it
    // is beyond the largest image.
    const Mistake mistakes[] = {
        {{},
         "naplps: no command given; the commands are info, objects, convert, batch and encode (see 'naplps --help')"},
        {{"frobnicate"},
         "naplps: 'frobnicate' is not a command; the commands are info, objects, convert, batch and encode (see "
         "'naplps "
         "--help')"},
        {{"--frob"}, "naplps: unknown option '--frob' (see 'naplps --help')"},
        {{"batch", ".", "out", "--jobs", "0"},
         "naplps: --jobs takes a whole number of conversions at once, 1 to 1024, not '0'"},
        {{"convert", "a.nap", "-o", "x.png", "--width", "-5"},
         "naplps: --width takes a whole number of pixels, 1 to 16384, not '-5'"},
        {{"convert", "a.nap", "-o", "x.png", "--width", "10x"},
         "naplps: --width takes a whole number of pixels, 1 to 16384, not '10x'"},
        {{"convert", "a.nap", "-o", "x.png", "--height", ""},
         "naplps: --height takes a whole number of pixels, 1 to 16384, not ''"},
        {{"convert", "a.nap", "-o", "x.png", "--format", "tiff"},
         "naplps: --format takes png, bmp, svg, pdf, gif, apng, webp, jpeg, mp4 or webm, not 'tiff'"},
        {{"convert", "a.nap", "-o", "x.png", "--format", "2"},
         "naplps: --format takes png, bmp, svg, pdf, gif, apng, webp, jpeg, mp4 or webm, not '2'"},
        {{"convert", "a.nap", "-o", "x.png", "--fit", "cover"},
         "naplps: --fit takes keep, contain, width or height, not 'cover'"},
        {{"convert", "a.nap", "-o", "x.png", "--bpp", "2"},
         "naplps: --bpp takes 1, 4, 8, 16, 24 or 32 bits per pixel, not '2'"},
        {{"info", "a.nap", "--bpp", "0"}, "naplps: --bpp takes 1, 4, 8, 16, 24 or 32 bits per pixel, not '0'"},
        {{"info", "a.nap", "--width", "0"}, "naplps: --width takes a whole number of pixels, 1 to 16384, not '0'"},
        {{"info", "a.nap", "--width", "20000"},
         "naplps: --width 20000 is beyond the largest image, 16384 x 16384 (ask for less)"},
        {{"convert", "a.nap", "-o", "x.png", "--scale", "-1"},
         "naplps: --scale takes a factor above 0, such as 0.5 or 2, not '-1'"},
        {{"convert", "a.nap", "-o", "x.png", "--scale", "2", "--width", "9"},
         "naplps: --scale cannot be combined with --width or --height"},
        {{"convert", "a.nap", "-o", "x.png", "--background", "mauve"},
         "naplps: --background takes #rrggbb, #rgb, a CSS colour name (black, white, navy, ...) or transparent, "
         "not 'mauve'"},
        {{"convert", "a.nap", "-o", "x.png", "--background", "transparent", "--bpp", "24"},
         "naplps: a transparent background needs 32 bits (an alpha channel): leave --bpp out or give --bpp 32"},
        {{"convert", "a.nap", "-o", "x.png", "--input-format", "gif"},
         "naplps: --input-format takes nap (NAPLPS, the only format read), not 'gif'"},
        {{"convert", "a.nap"}, "naplps: convert: give the image to write with -o OUTPUT (or -o - for standard output)"},
        {{"convert", "a.nap", "-o"}, "naplps: convert: --output needs a value (see 'naplps convert --help')"},
        {{"convert", "a.nap", "b.nap", "-o", "x.png"},
         "naplps: convert: several pictures are written into a folder: give -o DIR/ ('x.png' is not a folder)"},
        {{"convert", "a.nap", "-o", "x.png", "--frob"},
         "naplps: convert: unknown option '--frob' (see 'naplps convert --help')"},
        {{"convert", "a.nap", "-o", "x.tiff"},
         "naplps: cannot tell the image format of 'x.tiff': name it .png, .bmp, .svg, .pdf, .gif, .apng, .webp, .jpg, "
         ".mp4 or .webm, or give "
         "--format"},
        {{"convert", "a.nap", "-o", "x.png", "-q", "-v"}, "naplps: --quiet and --verbose cannot be given together"},
        {{"info"},
         "naplps: info: give at least one picture (FILE, or - for standard input) (see 'naplps info --help')"},
        {{"batch", "a.nap", "out"}, "naplps: batch: 'a.nap' is not a folder"},
        {{"batch", "."}, "naplps: batch: give the input folder and the output folder (see 'naplps batch --help')"},
        {{"help", "frob"},
         "naplps: help: 'frob' is not a command; the commands are info, objects, convert, batch and encode (see "
         "'naplps "
         "--help')"},
    };
    // One folder and one snapshot serve the whole table, because no row may change anything; a
    // file left by one row would fail the rows after it too.
    const auto before = snapshot(dir.path());
    for (const Mistake& m : mistakes) {
        // The rows have no names, so the arguments joined by spaces identify a failure; the row
        // without arguments gives an empty trace.
        std::string shown;
        for (const std::string& a : m.args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = runNaplps(withFilter(m.args), options);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // Compares the whole of standard error, so a second line would fail even if the first were
        // right.
        EXPECT_EQ(r.err, m.err + "\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// What the filter reports, in words first and its status name after.
TEST(CliSafety, HelpAndVersionAnswerOnStandardOutput) {
    // Asking for help is not a mistake: each form must exit with 0, leave standard error empty and
    // print the usage on standard output. Every list has at least one word, which makes args[0]
    // below valid.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"help"}, {"help", "convert"}, {"convert", "--help"}, {"-h"}}) {
        const RunResult r = runNaplps(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Usage: naplps"), std::string::npos) << r.out;
    }
    // The two ways of asking must give identical text, for one command here and for the whole
    // program on the next line.
    EXPECT_EQ(runNaplps({"help", "convert"}).out, runNaplps({"convert", "--help"}).out);
    EXPECT_EQ(runNaplps({"help"}).out, runNaplps({"--help"}).out);
    for (const char* flag : {"-V", "--version"}) {
        const RunResult r = runNaplps({flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "naplps 1.0.0\n");
    }
}

}  // namespace

namespace {

using namespace naptest;
namespace fs = std::filesystem;

TEST(CliSafety, StandardInputFromATerminalIsRefused) {
    RunOptions tty;
    // Standard input is a terminal here, where a read would leave the program waiting for someone
    // to type a picture.
    tty.stdinTerminal = true;
    // convert is given an output, so the terminal is the only thing left to complain about and not
    // a missing -o.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"convert", "-", "-o", "/dev/null"}, {"info", "-"}, {"objects", "-"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = runNaplps(args, tty);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err,
                  "naplps: will not read a picture from a terminal: give a FILE, or pipe the picture in "
                  "(< picture.nap)\n");
    }
}

// A file the user may not write is not replaced behind their back (the
// rename would be allowed by the folder). Root may write anything.
TEST(CliSafety, ReadOnlyOutputIsNotReplaced) {
    // Permission bits do not stop root, so mode 0444 would prove nothing there.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    writeFile(dir.path() / "in.nap", halfRed());
    // Has contents of its own, so the last check can tell a file left alone from one that was
    // emptied or replaced.
    writeFile(dir.path() / "locked.png", "mine");
    ::chmod((dir.path() / "locked.png").c_str(), 0444);
    const RunResult r =
        runNaplps({"convert", (dir.path() / "in.nap").string(), "-o", (dir.path() / "locked.png").string()});
    EXPECT_EQ(r.exitCode, 2);
    // The path is shown just as it was given, followed by the system's own words for the error.
    EXPECT_EQ(r.err, "naplps: cannot write '" + (dir.path() / "locked.png").string() + "': Permission denied\n");
    EXPECT_EQ(readFile(dir.path() / "locked.png"), "mine");
}

// Names in messages: UTF-8 as it is, anything else (control characters,
// stray bytes, overlong forms, surrogates) as \xNN.
TEST(CliSafety, NamesInMessages) {
    // Validity is kept apart from the shown text because the two can differ: "a\nb" is valid
    // UTF-8, yet its newline must be escaped to keep a message on one line.
    struct Case {
        std::string name, shown;
        bool utf8;
    };
    // A backslash is doubled so that a name really containing \x0a as text cannot be mistaken for
    // an escaped newline. The bytes ef bf bd are a valid character, U+FFFD, and stay as they are,
    // while the stray ff after them is escaped; so the character often used to mark bad input must
    // not itself be taken for an error.
    const Case cases[] = {
        {"plain.nap", "plain.nap", true},
        {"caf\xc3\xa9.nap", "caf\xc3\xa9.nap", true},
        {"caf\xe9.nap", "caf\\xe9.nap", false},
        {"a\nb", "a\\x0ab", true},
        {"back\\slash", "back\\\\slash", true},
        {"\xef\xbf\xbd\xff", "\xef\xbf\xbd\\xff", false},
        {"\xc0\xaf", "\\xc0\\xaf", false},           // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", false},  // a surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
        {"\xe2\x82", "\\xe2\\x82", false},  // cut short
    };
    for (const Case& c : cases) {
        // `shown` is also the failure label, since the raw name may hold bytes that do not print.
        EXPECT_EQ(naplps::escapedName(c.name), c.shown) << c.shown;
        EXPECT_EQ(naplps::isValidUtf8(c.name), c.utf8) << c.shown;
    }
    // Quoting goes on top of escaping: the tab, byte 09, becomes \x09 inside the single quotes.
    EXPECT_EQ(naplps::quotedName("a\tb"), "'a\\x09b'");
}

// The filter's statuses in words first, the name after.
TEST(CliSafety, FilterStatusesInWords) {
    // The inputs of filterFailure and the sentence it must build. The reading rows pass 0 for both
    // sides, as no image size is known at that stage.
    struct Case {
        int32_t status;
        const char* stage;
        int width, height;
        std::string line;
    };
    // One status can need different words: running out of memory at 20000 x 20000 blames the size
    // and suggests a smaller one, at 640 x 480 it only says what failed, and while reading it
    // mentions no size. A status without a known name, -77, is shown as its number.
    const Case cases[] = {
        {STATUS_NO_MEMORY, "drawing", 20000, 20000,
         "'p.nap': not enough memory for a 20000 x 20000 image: ask for a smaller size (STATUS_NO_MEMORY)"},
        // At an ordinary size the size is not why.
        {STATUS_NO_MEMORY, "drawing", 640, 480,
         "'p.nap': not enough memory to draw it at 640 x 480 (STATUS_NO_MEMORY)"},
        {STATUS_NO_MEMORY, "reading", 0, 0, "'p.nap': not enough memory to read it (STATUS_NO_MEMORY)"},
        {STATUS_FILE_ERROR, "reading", 0, 0, "'p.nap': cannot read it (STATUS_FILE_ERROR)"},
        {STATUS_INVALID_FORMAT, "reading", 0, 0,
         "'p.nap': the filter cannot take it (a stream of 2 GiB or more, or a name it refuses) "
         "(STATUS_INVALID_FORMAT)"},
        {STATUS_INVALID_PARAMETER, "drawing", 30, 20,
         "'p.nap': the filter refused to draw 30 x 20 (STATUS_INVALID_PARAMETER)"},
        {-77, "reading", 0, 0, "'p.nap': reading failed (status -77)"},
    };
    for (const Case& c : cases) EXPECT_EQ(naplps::filterFailure("p.nap", c.status, c.stage, c.width, c.height), c.line);
    // "-" is worded as standard input without quotes, and the size can be left out of the call.
    EXPECT_EQ(naplps::filterFailure("-", STATUS_FILE_ERROR, "reading"),
              "standard input: cannot read it (STATUS_FILE_ERROR)");
}

// A PDF page gets the background asked for, or none.
TEST(CliSafety, PdfBackground) {
    // pdftoppm turns the page into pixels that can be measured; without it the test is skipped,
    // not failed.
    if (!haveProgram("pdftoppm")) GTEST_SKIP() << "no pdftoppm";
    TempDir dir;
    const fs::path in = dir.path() / "in.nap";
    writeFile(in, halfRed());
    // The halves are judged by colour after rendering, so the test does not depend on how the PDF
    // expresses its background.
    struct Case {
        const char* background;
        unsigned expected;  // grey level of the empty bottom half, rendered over white
    };
    // Transparent expects 255 like white, because a page without a background lets the renderer's
    // white paper show through. #808080 is 128 in each channel.
    for (const Case& c : {Case{"white", 255}, Case{"black", 0}, Case{"#808080", 128}, Case{"transparent", 255}}) {
        SCOPED_TRACE(c.background);
        // The PDF and the rendered page reuse the same names each round, so the exit codes are
        // asserted before either result is read; otherwise a failed round could be judged by the
        // one before.
        const fs::path pdf = dir.path() / "out.pdf";
        const RunResult r = runNaplps(
            {"convert", in.string(), "-o", pdf.string(), "--background", c.background, "--renderer", "filter"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // At 72 dots per inch one PDF point becomes one pixel, and -singlefile leaves the page
        // number out of the name, giving page.png.
        const CommandResult render = runCommand("pdftoppm -png -r 72 -singlefile " + shellQuote(pdf.string()) + " " +
                                                shellQuote((dir.path() / "page").string()));
        ASSERT_EQ(render.exitCode, 0) << render.err;
        RgbImage page;
        ASSERT_TRUE(readPng(dir.path() / "page.png", page));
        // The sample points below are fixed, so the size must be right first. The 2:1 picture at
        // 400 wide is 200 high, which puts y = 190 in the empty half and y = 20 in the red one.
        ASSERT_EQ(page.width, 400);
        // Ten rows above the bottom edge, to keep clear of the white line drawn there.
        const unsigned char* p = page.at(200, 190);
        // A difference of one level is allowed for rounding between the colour written to the PDF
        // and the rendered pixel.
        EXPECT_NEAR(p[0], c.expected, 1);
        EXPECT_NEAR(p[1], c.expected, 1);
        // The red half must be drawn over every background. Red is set to 63 in the stream and has
        // to come out near 255 on the page, with next to no green.
        const unsigned char* red = page.at(200, 20);
        EXPECT_GT(red[0], 250);
        EXPECT_LT(red[1], 5);
    }
}

}  // namespace
