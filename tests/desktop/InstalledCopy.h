// An installed copy of the program under a root folder (a DESTDIR, or an unpacked package).
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TestSupport.h"

namespace installed {

// Installs this build tree below `root` with the install prefix `prefix`, as `cmake --install` does.
inline void Install(const std::string& root, const std::string& prefix) {
    testsupport::runOk(
        {"env", "DESTDIR=" + root, "cmake", "--install", TALUVO_BUILD_TREE, "--prefix", prefix});
}

// Both programs of the copy start from where they are and find their own library: the program
// prints its version without a display, the shell records and reports on the null audio backend.
inline void ExpectProgramsRun(const std::string& bin) {
    const auto version = testsupport::run({"env", "DISPLAY=", bin + "/taluvo", "--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, std::string("taluvo ") + TALUVO_PROJECT_VERSION + "\n");
    const auto shell =
        testsupport::run({"env", "TALUVO_AUDIO=null", bin + "/taluvo-mci",
                          "open new type waveaudio alias take", "status take mode", "close take"});
    EXPECT_EQ(shell.exitCode, 0) << shell.err;
    EXPECT_EQ(shell.out, "stopped\n");
    // The control library comes from the copy's own private folder, not from the build tree.
    namespace fs = std::filesystem;
    const std::string libraries = testsupport::run({"ldd", bin + "/taluvo"}).out;
    const std::string arrow = "libmci32.so => ";
    const auto at = libraries.find(arrow);
    ASSERT_NE(at, std::string::npos) << libraries;
    const auto from = at + arrow.size();
    const std::string found = libraries.substr(from, libraries.find(" (", from) - from);
    EXPECT_EQ(fs::weakly_canonical(found),
              fs::weakly_canonical(fs::path(bin) / ".." / TALUVO_INSTALL_PRIVATE_LIBDIR / "libmci32.so"))
        << libraries;
}

} // namespace installed
