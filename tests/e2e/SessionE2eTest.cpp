// A person's session with the real program under Xvfb: open a WAV through the file dialog, play it
// through, record two seconds of a tone fed to the microphone, save, and read the file back with sox.
// Each step waits for what the window says on its status line (read over the accessibility bus), not
// for a fixed time.
#include <filesystem>

#include "tests/e2e/ScreenReader.h"

using namespace e2e;
namespace fs = std::filesystem;

using SessionE2e = ScreenReaderE2e;

TEST_F(SessionE2e, openPlayRecordAndSaveThroughTheWindow) {
    const std::string tone = dir.file("tone.wav");
    testsupport::makeTone(tone, 1.5, 440);
    const std::string feed = dir.file("feed.wav");
    testsupport::makeTone(feed, 4.0, 880);
    start({});

    // Open and play to the end, listening at the output's monitor.
    ClickAt(window, kOpen);
    ASSERT_TRUE(AnswerDialog(app->pid(), tone)) << "the open dialog did not take the path";
    ASSERT_TRUE(statusReads("OPEN"));
    const std::string heard = dir.file("heard.wav");
    Child listen({"parec", "-d", "out.monitor", "--file-format=wav", heard});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(heard) && fs::file_size(heard) > 44; }, 5000));
    ClickAt(window, Bar(kPlay));
    ASSERT_TRUE(statusReads("PLAY"));
    // Listened to for as long as the file lasts (it goes on with Play loop, as the window starts).
    const auto bytesOf = [](double seconds) { return std::uintmax_t(44 + seconds * 44100 * 2 * 2); };
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(heard) > bytesOf(1.5); }, 10000));
    listen.stop();
    EXPECT_GT(Peak(heard), 0.1) << "nothing was heard on the output";

    // Close the file, then record two seconds of the tone played into the microphone's feed.
    ClickAt(window, {114, 57}); // Close
    ASSERT_TRUE(statusReads("CLOSE"));
    const std::string take = dir.file("my recording.wav");
    ClickAt(window, Bar(kRecord));
    const bool answered = AnswerDialog(app->pid(), take);
    if (!answered) testsupport::run({"import", "-window", "root", "/tmp/taluvo-e2e-failed.png"});
    ASSERT_TRUE(answered) << "the save dialog did not take the path (screen: /tmp/taluvo-e2e-failed.png)";
    Child mic({"paplay", "-d", "micfeed", feed});
    ASSERT_TRUE(statusTimeReaches("RECORD", 2, 15000)) << "the recording did not reach two seconds";
    ClickAt(window, Bar(kStop));
    ASSERT_TRUE(statusReads("STOP"));
    ClickAt(window, kSave);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(take) && testsupport::soundSeconds(take) > 1.5; }, 10000))
        << "no file at the chosen path";
    const double seconds = testsupport::soundSeconds(take);
    EXPECT_LT(seconds, 3.5);
    EXPECT_GT(Peak(take), 0.05) << "the recording is silent";
    EXPECT_TRUE(app->running());
}
