// Drivers as modules: the shell maps a driver's libraries only when a device of its type opens, and a
// module that is missing or broken fails its own type with a clear error while the others work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"
#include "tests/video/VideoTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The shell kept running, fed one command at a time; each command is followed by a "sysinfo" whose
// reply says the command has been carried out.
class Session {
  public:
    // Both stdout and stderr of the shell go into one pipe, so `send` sees error lines in the
    // order they were printed, between the replies. If either pipe fails, the constructor returns
    // with pid_ at -1, and each test's ASSERT_GT on pid() stops the test.
    explicit Session(const std::string& shell) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // The child closes the parent's ends of both pipes. Otherwise the shell would hold a
        // writer on its own stdin and never see end of input when to_ is closed.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(shell.c_str()), nullptr};
        if (posix_spawn(&pid_, shell.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends. Keeping out[1] open here would stop fgets in `send`
        // from ever seeing end of file after the shell exits.
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    // to_ is closed before waitpid, so the shell gets end of input. Reversing the order would
    // leave waitpid waiting on a shell that still waits for input.
    ~Session() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

    // Runs `command`; returns what it printed (its reply or its error line).
    std::string send(const std::string& command) {
        // The trailing sysinfo is the marker. Its reply line is matched exactly below and is not
        // returned to the caller.
        std::fprintf(to_, "%s\nsysinfo all quantity\n", command.c_str());
        std::fflush(to_);
        std::string said, line;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, from_)) {
            line = buffer;
            // Only the text printed before the marker is returned. A command that prints nothing,
            // such as a successful open, gives "".
            if (line == "5\n") return said;
            said += line;
        }
        // This is reached if the shell exits or the pipe closes before the marker arrives. It
        // returns whatever was read so far.
        return said;
    }
    // This reads the Linux per-process map of loaded files. The tests look for library and module
    // names in it to tell what the shell has loaded.
    std::string maps() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/maps");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

using testing::HasSubstr;
using testing::Not;

TEST(Modules, theShellMapsADriversLibrariesOnlyWhenItsTypeOpens) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone.wav"), avi = dir.file("clip.avi");
    testsupport::makeTone(wav, 0.2);
    videotest::ClipOptions clip;
    clip.seconds = 0.5;
    videotest::makeNumberedVideo(avi, clip);
    // The spawned shell gets environ, so it inherits this value. unsetenv right after the spawn
    // keeps it from leaking into later tests.
    setenv("TALUVO_AUDIO", "null", 1);
    Session shell(testsupport::binDir() + "/taluvo-mci");
    unsetenv("TALUVO_AUDIO");
    ASSERT_GT(shell.pid(), 0);
    // Waiting for this reply makes sure the shell has finished starting before the idle snapshot.
    // It also shows that no waveaudio device is open.
    EXPECT_EQ(shell.send("sysinfo waveaudio quantity open"), "0\n");
    const std::string idle = shell.maps();
    // While idle, no driver module and none of the heavy libraries they pull in may be mapped.
    for (const char* library : {"libavcodec", "libavformat", "libfluidsynth", "libcdio", "taluvo-waveaudio",
                                "taluvo-avivideo", "taluvo-sequencer", "taluvo-dat", "taluvo-cdaudio"})
        EXPECT_THAT(idle, Not(HasSubstr(library)));

    // A successful open prints nothing, so the expected reply is empty.
    EXPECT_EQ(shell.send("open \"" + wav + "\" alias a"), "");
    const std::string wave = shell.maps();
    EXPECT_THAT(wave, HasSubstr("drivers/taluvo-waveaudio.so"));
    EXPECT_THAT(wave, HasSubstr("libsndfile"));
    // Opening a wave file must load only the wave driver's chain. The video, sequencer and cdaudio
    // libraries stay out.
    for (const char* library : {"libavcodec", "libfluidsynth", "libcdio", "taluvo-avivideo"})
        EXPECT_THAT(wave, Not(HasSubstr(library)));

    EXPECT_EQ(shell.send("open \"" + avi + "\" alias v"), "");
    const std::string video = shell.maps();
    EXPECT_THAT(video, HasSubstr("drivers/taluvo-avivideo.so"));
    EXPECT_THAT(video, HasSubstr("libavcodec"));
    // After the video clip opens, both modules are loaded, but the sequencer's synthesizer library
    // still is not.
    EXPECT_THAT(video, Not(HasSubstr("libfluidsynth")));
}

TEST(Modules, theShellMapsThePulseAudioLibrariesOnlyWhenAStreamOpens) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    testsupport::makeTone(wav, 0.2);
    setenv("TALUVO_AUDIO", "pulse", 1);
    Session shell(testsupport::binDir() + "/taluvo-mci");
    unsetenv("TALUVO_AUDIO");
    ASSERT_GT(shell.pid(), 0);
    // Opening the device alone must not load the pulse backend. Only starting a stream may.
    EXPECT_EQ(shell.send("open \"" + wav + "\" alias a"), "");
    const std::string opened = shell.maps();
    for (const char* library : {"libpulse", "taluvo-pulse"})
        EXPECT_THAT(opened, Not(HasSubstr(library)));

    // Whether or not a sound server answers, the play has loaded the backend's module.
    shell.send("play a wait");
    const std::string played = shell.maps();
    // The play's reply is not checked, since it may fail without a sound server. Only the mapping
    // of the module is asserted.
    EXPECT_THAT(played, HasSubstr("drivers/taluvo-pulse.so"));
    EXPECT_THAT(played, HasSubstr("libpulse"));
}

// A copy of the shell with a module folder of the test's making.
class BrokenModules : public testing::Test {
  protected:
    // Each module in the copied folder breaks in its own way: a text file, a module built for
    // another interface version, a module under the wrong name, and no cdaudio or pulse module at
    // all. The one good module is waveaudio.
    void SetUp() override {
        const fs::path bin = testsupport::binDir();
        for (const char* file : {"taluvo-mci", "libtaluvo-mci.so"})
            fs::copy_file(bin / file, dir.path() / file);
        fs::create_directory(dir.path() / "drivers");
        fs::copy_file(bin / "drivers/taluvo-waveaudio.so", dir.path() / "drivers/taluvo-waveaudio.so");
        std::ofstream(dir.path() / "drivers/taluvo-dat.so") << "this is not a shared object\n";
        fs::copy_file(TALUVO_WRONG_VERSION_MODULE, dir.path() / "drivers/taluvo-sequencer.so");
        // The dat driver's module under the video driver's name.
        fs::copy_file(bin / "drivers/taluvo-dat.so", dir.path() / "drivers/taluvo-avivideo.so");
        // No cdaudio module at all.
        testsupport::makeTone(dir.file("tone.wav"), 0.1);
    }
    // Unlike Session, this runs the copied shell once, with the commands as arguments. The audio
    // backend defaults to "null" so that plays need no sound server.
    testsupport::CommandResult shell(const std::vector<std::string>& commands, const char* audio = "null") {
        std::vector<std::string> argv{dir.file("taluvo-mci")};
        argv.insert(argv.end(), commands.begin(), commands.end());
        setenv("TALUVO_AUDIO", audio, 1);
        auto r = testsupport::run(argv);
        unsetenv("TALUVO_AUDIO");
        return r;
    }
    testsupport::TempDir dir;
};

TEST_F(BrokenModules, failTheirOwnTypeWithTheFileAndTheReasonAndLeaveTheOthersWorking) {
    struct Row {
        const char* open;
        const char* module;
        const char* reason;
    };
    // Each row lists the command that must fail, the module path its error must name, and a piece
    // of the loader's reason.
    const Row rows[] = {
        {"open x.dat alias d", "drivers/taluvo-dat.so", "file too short"},
        {"open x.mid alias s", "drivers/taluvo-sequencer.so", "interface version 999"},
        {"open x.avi alias v", "drivers/taluvo-avivideo.so", "the driver of dat"},
        {"open cdaudio alias c", "drivers/taluvo-cdaudio.so", "No such file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.open);
        // The failure, then a wave file opens, plays and answers as always.
        auto r = shell(
            {row.open, "open \"" + dir.file("tone.wav") + "\" alias w", "play w wait", "status w mode"});
        // One failed command makes the run exit with 1. The error must still carry the same code,
        // the module and the reason for every row.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr("(266)"));
        EXPECT_THAT(r.err, HasSubstr(row.module));
        EXPECT_THAT(r.err, HasSubstr(row.reason));
        // Only the status reply reaches stdout. This shows that the wave file still played to its
        // end after the other type failed.
        EXPECT_EQ(r.out, "stopped\n");
    }
}

TEST_F(BrokenModules, aMissingPulseAudioModuleFailsThePlayWithTheFileAndTheReason) {
    const std::string tone = "open \"" + dir.file("tone.wav") + "\" alias w";
    auto r = shell({tone, "play w wait", "status w mode"}, "pulse");
    EXPECT_EQ(r.exitCode, 1);
    // Here the failure comes at play, not at open. It carries a different code from the open
    // failures above.
    EXPECT_THAT(r.err, HasSubstr("(326)"));
    EXPECT_THAT(r.err, HasSubstr("drivers/taluvo-pulse.so"));
    EXPECT_THAT(r.err, HasSubstr("No such file"));
    EXPECT_EQ(r.out, "stopped\n");
    // The other backends are not affected.
    auto null = shell({tone, "play w wait", "status w mode"});
    EXPECT_EQ(null.exitCode, 0) << null.err;
    EXPECT_EQ(null.out, "stopped\n");
}

} // namespace
