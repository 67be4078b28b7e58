// `cmake --install` of this build tree into a temporary DESTDIR: the layout, the desktop's files pass
// their validators, the manual pages render, and the installed programs run from there.
#include <filesystem>
#include <fstream>

#include "tests/desktop/InstalledCopy.h"

namespace fs = std::filesystem;

namespace {

// The application id forms the file names of the desktop entry, the icon and the metainfo.
const std::string kId = TALUVO_APP_ID;

// Installs once for the whole suite into a temporary DESTDIR with prefix /usr. The static root
// keeps the copy alive across the suite's tests, and at() maps a path under the prefix into it.
class Installed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new testsupport::TempDir;
        installed::Install(root->path().string(), "/usr");
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }
    static std::string at(const std::string& path) { return root->file("usr/" + path); }
    static testsupport::TempDir* root;
};
testsupport::TempDir* Installed::root = nullptr;

// Width and height of a PNG file, from its header.
std::pair<int, int> PngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // A PNG stores width and height big-endian at bytes 16 and 20 of the file; bytes 00 00 00 30
    // give 48. A file shorter than 24 bytes leaves the zeroed header and reads as 0 by 0.
    const auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return {be32(16), be32(20)};
}

TEST_F(Installed, layoutHasTheProgramsTheirPrivateLibraryAndTheDesktopsFiles) {
    for (const std::string& file :
         {std::string("bin/taluvo"), std::string("bin/taluvo-mci"),
          std::string(TALUVO_INSTALL_PRIVATE_LIBDIR) + "/taluvo",
          std::string(TALUVO_INSTALL_PRIVATE_LIBDIR) + "/taluvo.exe.manifest",
          std::string(TALUVO_INSTALL_PRIVATE_LIBDIR) + "/libmci32.so",
          "share/applications/" + kId + ".desktop", "share/icons/hicolor/scalable/apps/" + kId + ".svg",
          "share/metainfo/" + kId + ".metainfo.xml", std::string("share/man/man1/taluvo.1.gz"),
          std::string("share/man/man1/taluvo-mci.1.gz"), std::string("share/doc/taluvo/copyright"),
          std::string("share/doc/taluvo/changelog.gz")})
        EXPECT_TRUE(fs::is_regular_file(at(file))) << file;
    // The shared library must appear only in the private folder, not beside the commands.
    EXPECT_FALSE(fs::exists(at("bin/libmci32.so"))) << "the control library belongs in the private folder";
    // Only commands on everyone's PATH: the program is a link to its place in the private folder.
    EXPECT_FALSE(fs::exists(at("bin/taluvo.exe.manifest")));
    EXPECT_TRUE(fs::is_symlink(at("bin/taluvo")));
    // Both paths must resolve to the same file, so bin/taluvo reaches the program in the private
    // folder.
    EXPECT_EQ(fs::canonical(at("bin/taluvo")), fs::canonical(at(std::string(TALUVO_INSTALL_PRIVATE_LIBDIR) + "/taluvo")));
    EXPECT_TRUE(fs::read_symlink(at("bin/taluvo")).is_relative()) << "a copy moved elsewhere still works";
    // fs::status follows the link, so these are the permissions of the program itself. The
    // others_exec bit lets any user run it.
    const auto perms = fs::status(at("bin/taluvo")).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
}

TEST_F(Installed, iconsComeInTheThemesSizesDrawnFromTheScalableOne) {
    // These are the hicolor theme's sizes. Each PNG's header must match the size in its folder
    // name.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string png = at("share/icons/hicolor/" + std::to_string(size) + "x" +
                                   std::to_string(size) + "/apps/" + kId + ".png");
        ASSERT_TRUE(fs::is_regular_file(png)) << png;
        EXPECT_EQ(PngSize(png), std::make_pair(size, size)) << png;
    }
}

TEST_F(Installed, theDesktopEntryAndTheMetainfoPassTheirValidators) {
    const auto desktop =
        testsupport::run({"desktop-file-validate", at("share/applications/" + kId + ".desktop")});
    // desktop-file-validate prints nothing on a clean file, so any output counts as a failure. For
    // appstreamcli only the exit code is checked.
    EXPECT_EQ(desktop.exitCode, 0) << desktop.out << desktop.err;
    EXPECT_EQ(desktop.out + desktop.err, "");
    const auto metainfo = testsupport::run({"appstreamcli", "validate", "--no-net", "--pedantic",
                                            at("share/metainfo/" + kId + ".metainfo.xml")});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.out << metainfo.err;
    std::ifstream entry(at("share/applications/" + kId + ".desktop"));
    const std::string text((std::istreambuf_iterator<char>(entry)), {});
    // %f means the entry passes a single file, matching the one FILE the command line takes.
    EXPECT_NE(text.find("\nExec=taluvo %f\n"), std::string::npos);
    EXPECT_NE(text.find("\nGenericName=Media Recorder\n"), std::string::npos);
    EXPECT_NE(text.find("\nMimeType=audio/x-wav;"), std::string::npos);
    std::ifstream info(at("share/metainfo/" + kId + ".metainfo.xml"));
    const std::string xml((std::istreambuf_iterator<char>(info)), {});
    EXPECT_NE(xml.find(std::string("<release version=\"") + TALUVO_PROJECT_VERSION + "\""),
              std::string::npos);
    EXPECT_NE(xml.find("<screenshot type=\"default\">"), std::string::npos);
}

TEST_F(Installed, theManualPagesRender) {
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"taluvo", "taluvo - record and play wave sound, MIDI, video and audio CDs"},
        {"taluvo-mci", "taluvo-mci - run media command strings"},
    };
    for (const auto& [page, name] : pages) {
        SCOPED_TRACE(page);
        // MANWIDTH and LC_ALL fix the layout and locale so the output is the same on every
        // machine. --warnings sends groff's warnings to standard error, which must stay empty. -l
        // renders the given file instead of searching the manual path.
        const auto r = testsupport::run({"env", "MANWIDTH=100", "LC_ALL=C.UTF-8", "man", "--warnings", "-l",
                                         at("share/man/man1/" + page + ".1.gz")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "") << "groff warnings";
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out.substr(0, 400);
        EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos);
    }
    // The shell's page lists its verbs, status items and the error format.
    const auto mci =
        testsupport::run({"env", "MANWIDTH=200", "man", "-l", at("share/man/man1/taluvo-mci.1.gz")}).out;
    for (const char* word : {"open DEVICE", "capability DEVICE ITEM", "number of tracks", "frame rate",
                             "taluvo-mci: COMMAND: DESCRIPTION (CODE)", "notify ALIAS"})
        EXPECT_NE(mci.find(word), std::string::npos) << word;
}

TEST_F(Installed, theProgramsRunFromTheCopyAndFindTheirLibraryRelativeToThemselves) {
    installed::ExpectProgramsRun(at("bin"));
    // A runpath that starts with $ORIGIN makes the loader search relative to the program's own
    // folder, so the copy finds its library wherever it is installed.
    const auto dynamic = testsupport::run({"readelf", "-d", at("bin/taluvo")}).out;
    EXPECT_NE(dynamic.find("Library runpath: [$ORIGIN"), std::string::npos) << dynamic;
}

TEST(InstallPrefix, anyPrefixGivesAWorkingCopy) {
    testsupport::TempDir root;
    // This prefix contains a space and differs from /usr, so the install must not depend on
    // either.
    installed::Install(root.path().string(), "/opt/taluvo test");
    EXPECT_TRUE(fs::is_symlink(root.file("opt/taluvo test/bin/taluvo")));
    EXPECT_FALSE(fs::exists(root.file("opt/taluvo test/bin/taluvo.exe.manifest")));
    installed::ExpectProgramsRun(root.file("opt/taluvo test/bin"));
}

} // namespace
