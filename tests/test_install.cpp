// `cmake --install` into a temporary prefix: the tool in bin/, the libraries
// in lib/<multiarch>/naplps/, the manual, the MIME type and the thumbnailer
// entry; the installed tool runs with nothing set (its run path finds the
// filter), and the install says what a private prefix needs set.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "output_check.h"

namespace {

namespace fs = std::filesystem;

TEST(Install, IntoAPrivatePrefix) {
    naptest::TempDir dir;
    const fs::path prefix = dir.path() / "prefix";
    const naptest::CommandResult install =
        naptest::runCommand(naptest::shellQuote(NAP_CMAKE) + " --install " + naptest::shellQuote(NAP_BINARY_DIR) +
                            " --prefix " + naptest::shellQuote(prefix.string()) + " 2>&1");
    ASSERT_EQ(install.exitCode, 0) << install.out;

    const std::string multiarch = NAP_MULTIARCH;
    const fs::path libdir = multiarch.empty() ? fs::path("lib/naplps") : fs::path("lib") / multiarch / "naplps";
    for (const fs::path& file :
         {fs::path("bin/naplps"), libdir / "libnapfilter.so", libdir / "libnapkrn.so", libdir / "libnapvec.so",
          fs::path("share/man/man1/naplps.1"), fs::path("share/mime/packages/naplps.xml"),
          fs::path("share/thumbnailers/naplps.thumbnailer")})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << " is not installed:\n" << install.out;
    EXPECT_EQ(naptest::readFile(prefix / "share/man/man1/naplps.1"),
              naptest::readFile(fs::path(NAP_SOURCE_DIR) / "docs" / "naplps.1"));

    // Nothing in the environment points at the prefix or the build.
    const std::string tool = "env -i PATH=/usr/bin:/bin " + naptest::shellQuote((prefix / "bin/naplps").string());
    const std::string picture = naptest::shellQuote((fs::path(NAP_SOURCE_DIR) / "examples" / "shapes.nap").string());
    const fs::path png = dir.path() / "out.png";
    naptest::CommandResult r = naptest::runCommand(tool + " info --renderer filter " + picture);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("status: STATUS_SUCCESS (1)"), std::string::npos) << r.out;
    r = naptest::runCommand(tool + " convert " + picture + " -o " + naptest::shellQuote(png.string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(png));

#if defined(NAP_HAVE_PIXBUF) && !defined(__SANITIZE_ADDRESS__)
    // The loader beside the libraries, and the variables to reach it.
    EXPECT_NE(install.out.find("GDK_PIXBUF_MODULE_FILE=" + prefix.string()), std::string::npos) << install.out;
    EXPECT_NE(install.out.find("XDG_DATA_DIRS=" + (prefix / "share").string() + ":"), std::string::npos) << install.out;
#endif
}

}  // namespace
