// The recorder window's CD command strings, in its order, through the taluvo-mci shell.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/cdaudio/CdImages.h"

namespace {

// Runs the shell with every command string as its own argument, then checks stdout, stderr and the
// exit code.
TEST(CdAudioShell, answersTheWindowsCommandStrings) {
    testsupport::TempDir dir;
    // A space in the file name, so the CUE sheet has to quote it.
    std::string bin = dir.file("Disc One.bin");
    cdtest::appendTone(dir, bin, 1.0, 440);
    cdtest::appendTone(dir, bin, 0.4, 880);
    cdtest::appendTone(dir, bin, 0.6, 1320);
    cdtest::writeText(dir.file("disc.cue"),
                      "FILE \"Disc One.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                      "TRACK 02 AUDIO\nINDEX 01 00:01:00\nTRACK 03 AUDIO\nINDEX 01 00:01:30\n");
    setenv("TALUVO_CDROM", dir.file("disc.cue").c_str(), 1);
    // The null sound backend, so the play needs no sound device.
    setenv("TALUVO_AUDIO", "null", 1);
    auto r = testsupport::run({testsupport::binDir() + "/taluvo-mci",
                               "open cdaudio alias CDAID shareable",
                               "set CDAID time format tmsf",
                               "status CDAID number of tracks",
                               "status CDAID current track",
                               "status CDAID position",
                               "status CDAID length track 2",
                               "seek CDAID to 3",
                               "status CDAID position",
                               "play CDAID notify wait",
                               "status CDAID position",
                               "status CDAID length track 9",
                               "seek CDAID to start",
                               "status CDAID current track",
                               "set CDAID door open",
                               "status CDAID mode",
                               "set CDAID door closed",
                               "status CDAID mode",
                               "stop CDAID",
                               "close CDAID"});
    // One line per reply; commands without a reply print nothing. After the play of track 3 the
    // position is 03:00:00:45, its 45 frames. The failed query prints nothing here, and the
    // commands after it still ran.
    EXPECT_EQ(r.out,
              "3\n1\n01:00:00:00\n00:00:30\n03:00:00:00\nnotify CDAID successful\n03:00:00:45\n1\nopen\n"
              "stopped\n");
    EXPECT_EQ(r.err, "taluvo-mci: status CDAID length track 9: "
                     "A position or value is outside the allowed range: the disc has no track 9 (282)\n");
    // Exit code 1 because one command failed, even though the rest succeeded.
    EXPECT_EQ(r.exitCode, 1);
}

} // namespace
