// The avivideo and dat devices driven by command strings through the taluvo-mci shell.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TestSupport.h"
#include "tests/video/VideoTestSupport.h"

namespace {

// Runs the taluvo-mci program with each later argument as one command string and compares only
// what it prints. setenv before run sets TALUVO_AUDIO to null for the child process too.
TEST(VideoShell, avivideoAndDatAnswerCommandStrings) {
    testsupport::TempDir dir;
    const std::string avi = dir.file("two seconds.avi");
    videotest::makeNumberedVideo(avi, {.seconds = 2});
    const std::string dat = dir.file("take.dat");
    testsupport::runOk({"sox", "-n", "-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "2", dat,
                        "synth", "0.3", "sine", "440"});
    setenv("TALUVO_AUDIO", "null", 1);
    const auto r = testsupport::run({testsupport::binDir() + "/taluvo-mci",
                                     "open \"" + avi + "\" type avivideo alias v", "status v length",
                                     "seek v to 20", "step v by 3", "step v reverse", "status v position",
                                     "set v time format ms", "status v length", "play v from 1800 wait",
                                     "status v position", "close v", "open \"" + dat + "\" type dat alias d",
                                     "status d length", "play d wait", "status d position", "close d"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The six lines answer the six status commands, in order. They are: 50 frames for 2 s at 25
    // fps; 20, then 3 forward and 1 back, gives 22; 2000 ms; 1960 after playing to the end; and
    // 300 and 300 for the 0.3 s dat.
    EXPECT_EQ(r.out, "50\n22\n2000\n1960\n300\n300\n");
}

} // namespace
