// Where the program finds its own libraries: beside itself in the build tree, in the private library
// folder when installed; always from the executable's own place.
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/ProgramFolders.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

TEST(ProgramFolders, theExecutablesFolderComesFromTheRunningProgram) {
    EXPECT_EQ(fs::canonical(platform::ExecutableDirectory()), fs::canonical(testsupport::binDir()));
}

TEST(ProgramFolders, inTheBuildTreeThePrivateLibrariesAreBesideTheExecutable) {
    EXPECT_EQ(platform::PrivateLibraryFolder(), platform::ExecutableDirectory());
}

TEST(ProgramFolders, installedThePrivateFolderIsFoundRelativeToTheBinFolder) {
    testsupport::TempDir prefix;
    const fs::path bin = prefix.path() / "bin";
    const fs::path libs = prefix.path() / TALUVO_INSTALL_PRIVATE_LIBDIR;
    fs::create_directories(bin);
    EXPECT_EQ(platform::PrivateLibraryFolderFor(bin), bin) << "no private folder: beside the executable";
    fs::create_directories(libs / "drivers");
    EXPECT_EQ(platform::PrivateLibraryFolderFor(bin), libs);
    EXPECT_TRUE(platform::PrivateLibraryFolderFor({}).empty());
}
