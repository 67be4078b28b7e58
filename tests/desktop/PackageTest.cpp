// The Debian package, made by `cpack -G DEB` from this build tree: its name and fields, lintian
// without errors, and both programs running from the unpacked package.
#include <filesystem>

#include "tests/desktop/InstalledCopy.h"

namespace fs = std::filesystem;

namespace {

// The package is built once per suite in SetUpTestSuite and shared through the static out and deb,
// so every test reads the same file.
class Package : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        out = new testsupport::TempDir;
        // cpack reads the configuration the build tree generated and writes the package into the
        // temporary folder.
        testsupport::runOk({"cpack", "--config", std::string(TALUVO_BUILD_TREE) + "/CPackConfig.cmake", "-G",
                            "DEB", "-B", out->path().string()});
        // The expected name is taluvo_<version>_amd64.deb; if cpack names it otherwise, the first
        // test fails on the existence check.
        deb = out->file(std::string("taluvo_") + TALUVO_PROJECT_VERSION + "_amd64.deb");
    }
    // Runs after the suite's last test; out is reset so no stale pointer remains.
    static void TearDownTestSuite() {
        delete out;
        out = nullptr;
    }
    // dpkg-deb -f prints one control field; trailing newlines are stripped so it compares exactly
    // with the expected value.
    static std::string field(const std::string& name) {
        std::string value = testsupport::run({"dpkg-deb", "-f", deb, name}).out;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    static testsupport::TempDir* out;
    static std::string deb;
};
// Static members need one definition outside the class.
testsupport::TempDir* Package::out = nullptr;
std::string Package::deb;

TEST_F(Package, isNamedAfterPackageVersionAndArchitecture) {
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb;
    EXPECT_EQ(field("Package"), "taluvo");
    EXPECT_EQ(field("Version"), TALUVO_PROJECT_VERSION);
    EXPECT_EQ(field("Architecture"), "amd64");
    EXPECT_EQ(field("Section"), "sound");
}

TEST_F(Package, dependsOnTheLibrariesItsBinariesUseAndTheSoundFont) {
    const std::string depends = field("Depends");
    for (const char* package : {"timgm6mb-soundfont", "libqt6widgets6", "libqt6dbus6", "libpulse0",
                                "libsndfile1", "libfluidsynth3", "libsqlite3-0", "libc6"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " missing from: " << depends;
    EXPECT_EQ(depends.find("mci32"), std::string::npos) << "the control library is in the package";
    // Qt's Wayland platform, so that a Wayland session shows the window natively.
    EXPECT_EQ(field("Recommends"), "qt6-wayland");
}

TEST_F(Package, lintianFindsNoErrors) {
    // Both the exit code and any "E: " line count, so an error tag fails the test even when
    // lintian exits with 0.
    const auto r = testsupport::run({"lintian", "--no-tag-display-limit", deb});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
}

TEST_F(Package, unpackedItsProgramsRunAndItCarriesChangelogAndCopyright) {
    testsupport::TempDir root;
    // Extracts the files under root without installing the package or running its scripts.
    testsupport::runOk({"dpkg-deb", "-x", deb, root.path().string()});
    installed::ExpectProgramsRun(root.file("usr/bin"));
    EXPECT_TRUE(fs::is_regular_file(root.file("usr/share/doc/taluvo/copyright")));
    const auto changelog = testsupport::run({"zcat", root.file("usr/share/doc/taluvo/changelog.gz")}).out;
    // rfind at position 0 is a starts-with test: the changelog's first entry must be for this
    // version.
    EXPECT_EQ(
        changelog.rfind(std::string("taluvo (") + TALUVO_PROJECT_VERSION + ") unstable; urgency=medium\n", 0),
        0u)
        << changelog;
    // Stripped: no debugging sections in the package.
    const auto sections = testsupport::run({"readelf", "-S", root.file("usr/bin/taluvo")}).out;
    EXPECT_EQ(sections.find(".debug_info"), std::string::npos);
}

} // namespace
