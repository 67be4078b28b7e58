// A person's session with the real program under Xvfb: open a WAV through the file dialog, play it to
// the end, record two seconds of a tone fed to the microphone, save, and read the file back with sox.
#include <filesystem>

#include "tests/e2e/RecorderWindow.h"

using namespace e2e;
namespace fs = std::filesystem;

TEST(SessionE2e, openPlayRecordAndSaveThroughTheWindow) {
    if (!NeedServers(true)) return;
    testsupport::TempDir dir;
    UseUserFolders(dir);
    const std::string tone = dir.file("tone.wav");
    testsupport::makeTone(tone, 1.5, 440);
    const std::string feed = dir.file("feed.wav");
    testsupport::makeTone(feed, 4.0, 880);

    Child app({Taluvo()});
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app.pid())).empty(); }, 15000));
    const std::string id = windows[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Open and play to the end, listening at the output's monitor.
    ClickAt(id, kOpen);
    ASSERT_TRUE(AnswerDialog(app.pid(), tone)) << "the open dialog did not take the path";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string heard = dir.file("heard.wav");
    Child listen({"parec", "-d", "out.monitor", "--file-format=wav", heard});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ClickAt(id, Bar(kPlay));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    listen.stop();
    EXPECT_GT(Peak(heard), 0.1) << "nothing was heard on the output";

    // Close the file, then record two seconds of the tone played into the microphone's feed.
    ClickAt(id, {114, 57}); // Close
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string take = dir.file("my recording.wav");
    ClickAt(id, Bar(kRecord));
    const bool answered = AnswerDialog(app.pid(), take);
    if (!answered) testsupport::run({"import", "-window", "root", "/tmp/taluvo-e2e-failed.png"});
    ASSERT_TRUE(answered) << "the save dialog did not take the path (screen: /tmp/taluvo-e2e-failed.png)";
    Child mic({"paplay", "-d", "micfeed", feed});
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ClickAt(id, Bar(kStop));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ClickAt(id, kSave);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(take); }, 5000)) << "no file at the chosen path";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double seconds = testsupport::soundSeconds(take);
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 3.5);
    EXPECT_GT(Peak(take), 0.05) << "the recording is silent";
    EXPECT_TRUE(app.running());
}
