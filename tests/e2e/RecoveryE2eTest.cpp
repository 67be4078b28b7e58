// A take cut off by the end of the program: the real program under Xvfb records a tone fed to the
// microphone and is killed (kill -9) or told to end (SIGTERM). Started again, it asks about the take
// after its window shows; Save opens "Save Recovered Recording" at the chosen target, and the file
// there holds the tone: after kill -9 at least everything recorded 2 s before the kill, after
// SIGTERM the whole take.
#include <filesystem>

#include "mci/Take.h"
#include "tests/e2e/RecorderWindow.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBytesPerSecond = 44100 * 4; // the window records 44.1 kHz 16-bit stereo

std::string TakeIn(const fs::path& dir) {
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".rec-") != std::string::npos) return e.path().string();
    return {};
}

std::int64_t SizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : std::int64_t(size);
}

std::vector<fs::path> Notes(const fs::path& folder) {
    std::vector<fs::path> found;
    if (!fs::exists(folder)) return found;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".take") found.push_back(e.path());
    return found;
}

// Where a window is on the screen ("X,Y").
std::string PositionOf(const std::string& window) {
    const std::string out = Xdo({"getwindowgeometry", window});
    const auto at = out.find("Position: ");
    return at == std::string::npos ? std::string() : out.substr(at + 10, out.find(' ', at + 10) - at - 10);
}

struct EndCase {
    const char* name;
    int signal;
};

class RecoveryE2e : public ::testing::TestWithParam<EndCase> {};

} // namespace

TEST_P(RecoveryE2e, aTakeCutOffIsOfferedAtTheNextStartAndSavedWhereTheUserChose) {
    if (!NeedServers(true)) return;
    testsupport::TempDir dir;
    UseUserFolders(dir, true);
    const std::string feed = dir.file("feed.wav"), target = dir.file("lecture.wav");
    testsupport::makeTone(feed, 10.0, 880);

    std::int64_t mustHave = 0; // bytes of sound the saved file must hold at least
    {
        Child app({Taluvo()});
        std::vector<std::string> windows;
        ASSERT_TRUE(WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app.pid())).empty(); }, 15000));
        ASSERT_TRUE(ClickUntil(windows[0], Bar(kRecord), Shown(app.pid(), kRecordDialog)));
        ASSERT_TRUE(AnswerDialog(app.pid(), target)) << "the record dialog did not take the path";
        Child mic({"paplay", "-d", "micfeed", feed});
        std::string take;
        ASSERT_TRUE(WaitFor(
            [&] {
                take = TakeIn(dir.path());
                return !take.empty() && SizeOf(take) > mci::TakeHeaderBytes + 3 * kBytesPerSecond;
            },
            15000))
            << "the take did not grow";
        if (GetParam().signal == SIGKILL) {
            // Everything recorded up to 2 s of sound before the kill.
            mustHave = SizeOf(take) - mci::TakeHeaderBytes;
            ASSERT_TRUE(WaitFor(
                [&] { return SizeOf(take) - mci::TakeHeaderBytes >= mustHave + 2 * kBytesPerSecond; }, 15000))
                << "the take stopped growing";
        } else {
            mustHave = SizeOf(take) - mci::TakeHeaderBytes;
        }
        kill(app.pid(), GetParam().signal);
        ASSERT_TRUE(WaitFor([&] { return !app.running(); }, 5000)) << "the program did not end";
        if (GetParam().signal == SIGTERM) {
            EXPECT_EQ(app.exitCode(), 0);
            // Closed cleanly: the header already agrees with what the take holds.
            mci::TakeInfo info;
            ASSERT_FALSE(mci::inspectTake(take, info));
            EXPECT_TRUE(info.headerAgrees);
        }
        EXPECT_TRUE(fs::exists(take)) << "the take is kept";
        EXPECT_EQ(Notes(dir.file("state/taluvo")).size(), 1u);
        EXPECT_FALSE(fs::exists(target));
    }

    Child again({Taluvo()});
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor([&] { return (windows = VisibleWindows("Taluvo", again.pid())).size() == 2; }, 15000))
        << "no question after the start";
    // The window stands at the screen's corner (no window manager); the question is centred.
    const std::string question = PositionOf(windows[0]) == "0,0" ? windows[1] : windows[0];
    // Save, the default button, which has the focus; Space presses it on the key's release.
    Xdo({"key", "--window", question, "space"});
    ASSERT_TRUE(AnswerDialog(again.pid(), "", {"Save Recovered Recording"}))
        << "the save dialog did not come or did not take the target it showed";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(target) && Notes(dir.file("state/taluvo")).empty(); }, 5000));
    mci::TakeInfo saved;
    ASSERT_FALSE(mci::inspectTake(target, saved));
    EXPECT_TRUE(saved.headerAgrees);
    EXPECT_GE(saved.frames * 4, mustHave);
    EXPECT_GT(Peak(target), 0.1) << "the tone is not in the saved file";
    EXPECT_TRUE(TakeIn(dir.path()).empty());
    EXPECT_TRUE(again.running());
}

INSTANTIATE_TEST_SUITE_P(Ends, RecoveryE2e,
                         ::testing::Values(EndCase{"killed", SIGKILL}, EndCase{"terminated", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });
