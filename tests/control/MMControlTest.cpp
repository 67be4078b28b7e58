// The multimedia control against the real engine: the scripted device where a test must see exactly
// which device calls a command makes, the real wave device on the null audio backend where sound has
// to really play and record.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>
#include <thread>

#include "app/media/MMControl.h"
#include "app/media/VideoPane.h"
#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/support/QtWait.h"
#include "tests/mci/ScriptedDevice.h"
#include "tests/support/TestSupport.h"

using testsupport::TempDir;
using B = MMControl::Button;

namespace {

// An engine on the null audio backend, so the real wave device plays and records without sound
// hardware.
std::unique_ptr<mci::Engine> nullEngine() {
    return std::make_unique<mci::Engine>(mci::AudioBackend::make("null"));
}

// Waits, with events running, until `done` holds or `ms` pass.
template <class F> bool waitFor(F done, int ms = 5000) {
    return testsupport::waitForEvents(done, ms);
}

// A scripted device that also takes a video output, so the pane's hand-over can be watched.
class VideoScriptedDevice : public mcitest::ScriptedDevice {
  public:
    using ScriptedDevice::ScriptedDevice;
    // Keeps the pointer it is handed and reports success, so a test can see what the control
    // passes on and when it is taken back.
    mci::Error setVideoOutput(mci::VideoOutput* out) override {
        output = out;
        return {};
    }
    // Starts null and holds whatever the control last handed over, including null once the output
    // is taken back.
    std::atomic<mci::VideoOutput*> output{nullptr};
};

// Every device the engine opens here is a VideoScriptedDevice on the shared `script`. The script
// records each call the control makes and supplies failures, length and position.
struct Scripted : ::testing::Test {
    mcitest::Script script;
    mci::Engine engine{mci::AudioBackend::make("null")};
    std::unique_ptr<MMControl> control;
    void SetUp() override {
        engine.setDeviceFactory(
            [this](mci::DeviceType type, const mci::DeviceContext&) -> std::unique_ptr<mci::Device> {
                return std::make_unique<VideoScriptedDevice>(script, type);
            });
        control = std::make_unique<MMControl>(nullptr, &engine);
    }
    // Destroys the control while the engine and the script it uses still exist, so its closing
    // calls land on live objects.
    void TearDown() override { control.reset(); }
    void open(const QString& type = QStringLiteral("Sequencer"),
              const QString& file = QStringLiteral("/x/a.mid")) {
        control->setDeviceType(type);
        control->setFileName(file);
        control->setCommand(QStringLiteral("open"));
        // A fatal failure here only leaves open(). The test body carries on, so its later checks
        // fail too.
        ASSERT_EQ(control->Error(), 0) << control->ErrorMessage().toStdString();
        // Drops the open's own calls, so each test's takeCalls() sees only what came after.
        script.takeCalls();
    }
    VideoScriptedDevice* device() {
        // Reads the live list under the script's mutex. The newest live device is the one the
        // control opened last.
        std::lock_guard lock(script.mutex);
        return script.live.empty() ? nullptr : static_cast<VideoScriptedDevice*>(script.live.back());
    }
};

} // namespace

TEST(MMControlLayout, startsWithEveryButtonVisibleDisabledAndNamed) {
    // A control with no engine can still be built and checked for its starting state.
    MMControl control(nullptr, nullptr);
    // Tooltips listed in Button enum order, from 0 to ButtonCount - 1.
    const char* names[] = {"Prev", "Next", "Play", "Pause", "Back", "Step", "Stop", "Record", "Eject"};
    for (int i = 0; i < MMControl::ButtonCount; ++i) {
        const auto b = static_cast<B>(i);
        EXPECT_TRUE(control.ButtonVisible(b)) << names[i];
        EXPECT_FALSE(control.ButtonEnabled(b)) << names[i];
        EXPECT_EQ(control.button(b)->toolTip(), QString::fromLatin1(names[i]));
    }
    EXPECT_FALSE(control.Notify());
    EXPECT_FALSE(control.Wait());
    EXPECT_EQ(control.UpdateInterval(), 0);
}

TEST(MMControlLayout, visibleButtonsShareTheWidthEquallyInOrder) {
    struct Row {
        std::vector<B> hidden;
        int width;
    };
    // The widths trace as 450 / 9 = 50 and 455 / 7 = 65. 301 / 6 = 50 leaves one pixel over, which
    // must still be used: buttons may differ by one, but together they must fill the width.
    const Row rows[] = {{{}, 450}, {{B::Back, B::Step}, 455}, {{B::Prev, B::Eject, B::Record}, 301}};
    for (const Row& row : rows) {
        MMControl control(nullptr, nullptr);
        for (B b : row.hidden)
            control.setButtonVisible(b, false);
        control.resize(row.width, 30);
        control.show();
        // Lets the resize and show be processed so the buttons have their final geometry.
        QCoreApplication::processEvents();
        const int shown = MMControl::ButtonCount - int(row.hidden.size());
        int lastRight = 0, total = 0;
        for (int i = 0; i < MMControl::ButtonCount; ++i) {
            QToolButton* button = control.button(static_cast<B>(i));
            const bool hidden = std::count(row.hidden.begin(), row.hidden.end(), static_cast<B>(i)) > 0;
            EXPECT_EQ(button->isVisible(), !hidden) << i;
            EXPECT_EQ(control.ButtonVisible(static_cast<B>(i)), !hidden) << i;
            if (hidden) continue;
            EXPECT_NEAR(button->width(), row.width / shown, 1) << "button " << i << " of " << shown;
            // Each shown button starts where the previous shown one ended, so hidden buttons leave
            // no gap.
            EXPECT_EQ(button->x(), lastRight) << "button " << i << " follows the one before";
            EXPECT_EQ(button->height(), 30);
            lastRight = button->x() + button->width();
            total += button->width();
        }
        EXPECT_EQ(total, row.width);
    }
}

TEST(MMControlLayout, disabledButtonIsDrawnGrey) {
    MMControl control(nullptr, nullptr);
    // Samples the middle pixel of the Record icon's normal and disabled pixmaps. The normal one is
    // strongly red; the disabled one has red and green within 20 of each other. Non-zero alpha
    // shows that a symbol is still drawn there.
    const QImage red = control.button(B::Record)->icon().pixmap(32, QIcon::Normal).toImage();
    const QImage grey = control.button(B::Record)->icon().pixmap(32, QIcon::Disabled).toImage();
    const QColor centreRed = red.pixelColor(red.width() / 2, red.height() / 2);
    const QColor centreGrey = grey.pixelColor(grey.width() / 2, grey.height() / 2);
    EXPECT_GT(centreRed.red(), 150);
    EXPECT_LT(centreRed.green(), 60);
    EXPECT_LT(std::abs(centreGrey.red() - centreGrey.green()), 20) << "disabled symbol has no colour";
    EXPECT_GT(centreGrey.alpha(), 0);
}

TEST_F(Scripted, commandsReachTheDeviceAsTheirOwnCalls) {
    struct Row {
        const char* command;
        long to;
        std::vector<std::string> calls;
    };
    // Each command must produce exactly its listed device calls. `to` is set for every row but
    // only seek uses it, and upper-case PLAY is taken as play.
    const Row rows[] = {
        {"prev", 0, {"seek start"}}, {"next", 0, {"seek end"}},      {"seek", 1234, {"seek 1234"}},
        {"back", 0, {"step -1"}},    {"step", 0, {"step 1"}},        {"pause", 0, {"pause"}},
        {"stop", 0, {"stop"}},       {"save", 0, {"save /x/a.mid"}}, {"eject", 0, {"set door open"}},
        {"PLAY", 0, {"play - -"}},
    };
    open();
    for (const Row& row : rows) {
        control->setTo(row.to);
        control->setCommand(QString::fromLatin1(row.command));
        EXPECT_EQ(control->Error(), 0) << row.command << ": " << control->ErrorMessage().toStdString();
        EXPECT_EQ(script.takeCalls(), row.calls) << row.command;
    }
}

TEST_F(Scripted, openUsesTypeFileAndShareableAndTheStoredTimeFormat) {
    // Time format 0 reaches the device as milliseconds, sent after the open, and the shareable
    // flag is added to the open call.
    control->setTimeFormat(0);
    control->setShareable(true);
    control->setDeviceType(QStringLiteral("Sequencer"));
    control->setFileName(QStringLiteral("/x/b.mid"));
    control->setCommand(QStringLiteral("open"));
    EXPECT_EQ(control->Error(), 0);
    EXPECT_EQ(script.takeCalls(),
              (std::vector<std::string>{"open /x/b.mid shareable", "set time format milliseconds"}));
    // Opening again closes the control's first device: it drives one at a time.
    control->setCommand(QStringLiteral("open"));
    EXPECT_EQ(control->Error(), 0);
    // After the second open only one scripted device remains live.
    EXPECT_EQ(script.liveCount(), 1u);
}

TEST_F(Scripted, failedCommandOnlySetsErrorAndTheNextSuccessClearsIt) {
    std::vector<short> done;
    QObject::connect(control.get(), &MMControl::Done, [&](short code) { done.push_back(code); });
    int update = 0;
    QObject::connect(control.get(), &MMControl::StatusUpdate, [&] { ++update; });
    // Nothing open: every command fails quietly, also with Notify.
    for (const char* word : {"play", "stop", "seek", "record", "save", "close"}) {
        control->setNotify(true);
        control->setCommand(QString::fromLatin1(word));
        EXPECT_EQ(control->Error(), mci::ErrInvalidDeviceId) << word;
        EXPECT_FALSE(control->ErrorMessage().isEmpty()) << word;
    }
    // An unknown command word gives its own error, distinct from the no-device error.
    control->setCommand(QStringLiteral("dance"));
    EXPECT_EQ(control->Error(), mci::ErrUnrecognizedCommand);

    open();
    // Makes the scripted device fail play with this code and text, and the text must reach
    // ErrorMessage.
    script.failures["play"] = mci::Error(mci::ErrHardware, "the speaker fell off");
    control->setNotify(true);
    control->setCommand(QStringLiteral("play"));
    EXPECT_EQ(control->Error(), mci::ErrHardware);
    EXPECT_TRUE(control->ErrorMessage().contains(QStringLiteral("the speaker fell off")));
    control->setCommand(QStringLiteral("stop"));
    EXPECT_EQ(control->Error(), 0);
    EXPECT_TRUE(control->ErrorMessage().isEmpty());
    // Lets any queued Done or StatusUpdate arrive before checking that none came. The failures did
    // not notify, and the update interval is still 0.
    QCoreApplication::processEvents();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(update, 0);
}

TEST_F(Scripted, notifyAndWaitApplyToTheNextCommandOnly) {
    std::vector<short> done;
    QObject::connect(control.get(), &MMControl::Done, [&](short code) { done.push_back(code); });
    open();
    control->setNotify(true);
    control->setWait(true);
    // Notify and Wait are used up by this command, so reading them back gives false.
    control->setCommand(QStringLiteral("prev"));
    EXPECT_FALSE(control->Notify());
    EXPECT_FALSE(control->Wait());
    control->setCommand(QStringLiteral("next"));
    // Waits up to 5 s for the first Done, then 100 ms more so that a second one, from next, would
    // be caught.
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }));
    waitFor([] { return false; }, 100);
    EXPECT_EQ(done, std::vector<short>{mci::NotifySuccessful})
        << "only the command given with Notify reports";
}

TEST_F(Scripted, clickRaisesTheEventThenTheButtonsOwnCommandUnlessCancelled) {
    struct Row {
        B button;
        short cancel;
        std::vector<std::string> calls;
    };
    // A cancel of -1 stops the button's command. A cancel of 0 lets it run, and each button then
    // sends the same device calls as the matching command word.
    const Row rows[] = {
        {B::Play, 0, {"play - -"}},   {B::Play, -1, {}},
        {B::Pause, 0, {"pause"}},     {B::Stop, -1, {}},
        {B::Prev, 0, {"seek start"}}, {B::Step, 0, {"step 1"}},
        {B::Back, 0, {"step -1"}},    {B::Eject, 0, {"set door open"}},
    };
    open();
    for (const Row& row : rows) {
        std::vector<B> seen;
        // Connected for each row and disconnected after the click, because the lambda refers to
        // this row's `seen` and `row` by reference.
        auto c =
            QObject::connect(control.get(), &MMControl::ButtonClick, [&](MMControl::Button b, short& cancel) {
                seen.push_back(b);
                EXPECT_EQ(cancel, 0) << "cancel starts at 0";
                EXPECT_TRUE(script.takeCalls().empty()) << "the event comes before the command";
                cancel = row.cancel;
            });
        // Buttons start disabled, and a disabled button ignores click().
        control->setButtonEnabled(row.button, true);
        control->click(row.button);
        QObject::disconnect(c);
        EXPECT_EQ(seen, std::vector<B>{row.button});
        EXPECT_EQ(script.takeCalls(), row.calls) << int(row.button) << " cancel " << row.cancel;
    }
}

TEST_F(Scripted, aDisabledOrHiddenButtonCannotBeClicked) {
    open();
    int clicks = 0;
    QObject::connect(control.get(), &MMControl::ButtonClick, [&](MMControl::Button, short&) { ++clicks; });
    // Neither click raises ButtonClick or reaches the device: Play is still disabled, and Step is
    // enabled but hidden by setStepVisible(false).
    control->click(B::Play); // disabled from the start
    control->setButtonEnabled(B::Step, true);
    control->setStepVisible(false);
    control->click(B::Step);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(script.takeCalls().empty());
}

TEST_F(Scripted, ejectCompletedFollowsTheEjectButtonOnceEvenWhenTheDeviceHasNoDoor) {
    open();
    std::vector<long> ejected;
    QObject::connect(control.get(), &MMControl::EjectCompleted, [&](long code) { ejected.push_back(code); });
    // The device refuses the door command. The click must still raise EjectCompleted exactly once,
    // carrying that error code, and leave the code in Error.
    script.failures["set door"] = mci::ErrUnsupportedFunction;
    control->setEjectEnabled(true);
    control->click(B::Eject);
    EXPECT_EQ(ejected, std::vector<long>{mci::ErrUnsupportedFunction});
    EXPECT_EQ(control->Error(), mci::ErrUnsupportedFunction);
    // The command "eject" written by code is no click: no event.
    control->setCommand(QStringLiteral("eject"));
    EXPECT_EQ(ejected.size(), 1u);
}

TEST_F(Scripted, recordWhileRecordingLeavesTheRecordingAlone) {
    open(QStringLiteral("WaveAudio"), QStringLiteral("/nonexistent/new.wav"));
    // RecordMode 1 followed by two record commands, as the window and then the button send them.
    // The device sees one record call and no error is set.
    control->setRecordMode(1);
    control->setCommand(QStringLiteral("record"));
    control->setCommand(QStringLiteral("record")); // the button's own record after the window's
    EXPECT_EQ(control->Error(), 0);
    EXPECT_EQ(script.takeCalls(), std::vector<std::string>{"record - -"});
}

TEST_F(Scripted, statusUpdateRunsWhileOpenAtTheIntervalAndStopsAtClose) {
    int update = 0;
    QObject::connect(control.get(), &MMControl::StatusUpdate, [&] { ++update; });
    control->setUpdateInterval(20);
    // A 20 ms interval gives no ticks while nothing is open.
    waitFor([] { return false; }, 150);
    EXPECT_EQ(update, 0) << "nothing open, no updates";
    open();
    // 600 ms at 20 ms is 30 ticks. The bounds of 5 to 32 allow for a slow machine and a little
    // timer jitter.
    waitFor([] { return false; }, 600);
    // 30 ticks at most in 600 ms; a loaded machine delivers fewer, but a running timer gives some.
    EXPECT_GE(update, 5);
    EXPECT_LE(update, 32);
    // Close stops the ticks, and so does setting the interval back to 0 while a device is open.
    control->setCommand(QStringLiteral("close"));
    update = 0;
    waitFor([] { return false; }, 150);
    EXPECT_EQ(update, 0);
    open();
    control->setUpdateInterval(0);
    update = 0;
    waitFor([] { return false; }, 150);
    EXPECT_EQ(update, 0);
}

TEST_F(Scripted, positionLengthAndStartReadTheDeviceAndZeroWhenClosed) {
    // With nothing open, Length gives 0.
    EXPECT_EQ(control->Length(), 0);
    open();
    // The device's length and position pass through unchanged, and Start reads 0 from this device.
    script.length = 9000;
    script.position = 1234;
    EXPECT_EQ(control->Length(), 9000);
    EXPECT_EQ(control->Position(), 1234);
    EXPECT_EQ(control->Start(), 0);
    EXPECT_EQ(control->Error(), 0);
}

TEST_F(Scripted, videoPaneIsHandedToTheDeviceAndTakenBackBeforeItGoes) {
    auto pane = std::make_unique<VideoPane>();
    // Set before open, so the device receives the pane when it opens. Destroying the pane must
    // take the output back from the device and clear the control's display.
    control->sethWndDisplay(pane.get());
    open(QStringLiteral("AVIVideo"), QStringLiteral("/x/v.avi"));
    ASSERT_NE(device(), nullptr);
    EXPECT_EQ(device()->output.load(), static_cast<mci::VideoOutput*>(pane.get()));
    pane.reset();
    EXPECT_EQ(device()->output.load(), nullptr);
    EXPECT_EQ(control->hWndDisplay(), nullptr);
}

TEST_F(Scripted, doneForAClosedControlIsDropped) {
    open();
    control->setNotify(true);
    control->setCommand(QStringLiteral("play"));
    // Makes the scripted device finish with a successful notification. The control is destroyed
    // before the event loop runs, so the notification arrives for a control that is gone; the test
    // passes if nothing crashes in the next 100 ms.
    script.finish(0, mci::NotifySuccessful);
    control.reset(); // the notification is still queued
    waitFor([] { return false; }, 100);
    SUCCEED();
}

// --- the real wave device on the null audio backend ---

TEST(MMControlWave, doneArrivesOnTheUserInterfaceThreadWithCode1AtTheEndOfAFile) {
    TempDir dir;
    const std::string wav =
        dir.file("my tone ü.wav"); // blanks and a non-ASCII letter reach the device as they are
    // A 0.3 s tone, so with time format 0, in milliseconds, Length reads 300.
    testsupport::makeTone(wav, 0.3);
    auto engine = nullEngine();
    MMControl control(nullptr, engine.get());
    std::vector<short> codes;
    bool onUiThread = false;
    QObject::connect(&control, &MMControl::Done, [&](short code) {
        codes.push_back(code);
        onUiThread = QThread::currentThread() == qApp->thread();
    });
    control.setDeviceType(QStringLiteral("WaveAudio"));
    control.setFileName(QString::fromStdString(wav));
    // Wait applies only to the next command, here the open.
    control.setWait(true);
    control.setCommand(QStringLiteral("open"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    control.setTimeFormat(0);
    EXPECT_EQ(control.Length(), 300);
    control.setNotify(true);
    control.setCommand(QStringLiteral("play"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    // Playing to the end gives Done code 1 on the application's thread, and Position stays at the
    // end, 300 ms.
    ASSERT_TRUE(waitFor([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<short>{1});
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(control.Position(), 300);

    // Play after the end plays the file again, from its start.
    QElapsedTimer t;
    t.start();
    // Wait is set again because it lasted only for the earlier command. Checking for 200 ms of the
    // 300 ms file leaves room for timer slack.
    control.setWait(true);
    control.setCommand(QStringLiteral("play"));
    EXPECT_EQ(control.Error(), 0);
    EXPECT_GE(t.elapsed(), 200) << "Wait returns after the play has ended";
    EXPECT_EQ(control.Position(), 300);
}

TEST(MMControlWave, recordingPausedResumedAndSavedKeepsEverySecondRecorded) {
    TempDir dir;
    const QString target = QString::fromStdString(dir.file("take.wav"));
    auto engine = nullEngine();
    MMControl control(nullptr, engine.get());
    control.setDeviceType(QStringLiteral("WaveAudio"));
    control.setFileName(target);
    control.setCommand(QStringLiteral("open"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    // RecordMode 1 starts a new recording. The second record mirrors the button's own command and
    // is ignored while recording.
    control.setRecordMode(1);
    control.setCommand(QStringLiteral("record"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    control.setCommand(QStringLiteral("record")); // the Record button's own command follows
    waitFor([] { return false; }, 400);
    control.setCommand(QStringLiteral("pause"));
    const long firstPart = control.Length();
    // After 400 ms of recording, Length must be at least 300 ms, which allows for a slow start.
    EXPECT_GE(firstPart, 300);
    // RecordMode 0 resumes after the pause and appends, so 300 ms more must add at least 200 ms.
    control.setRecordMode(0);
    control.setCommand(QStringLiteral("record"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    waitFor([] { return false; }, 300);
    control.setCommand(QStringLiteral("stop"));
    const long total = control.Length();
    EXPECT_GE(total, firstPart + 200) << "resuming adds to what was recorded";
    control.setCommand(QStringLiteral("save"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    control.setCommand(QStringLiteral("close"));
    // The saved file's length in seconds must match Length in milliseconds / 1000 within 20 ms.
    EXPECT_NEAR(testsupport::soundSeconds(target.toStdString()), total / 1000.0, 0.02);
}

TEST(MMControlWave, newRecordingOverAnExistingFileStartsEmpty) {
    TempDir dir;
    const std::string old = dir.file("old.wav");
    testsupport::makeTone(old, 2.0);
    auto engine = nullEngine();
    MMControl control(nullptr, engine.get());
    control.setDeviceType(QStringLiteral("WaveAudio"));
    control.setFileName(QString::fromStdString(old));
    control.setCommand(QStringLiteral("open"));
    ASSERT_EQ(control.Error(), 0);
    // RecordMode 1 over an existing 2 s file starts an empty recording, so 300 ms of it stays
    // under 1500 ms.
    control.setRecordMode(1);
    control.setCommand(QStringLiteral("record"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    waitFor([] { return false; }, 300);
    control.setCommand(QStringLiteral("stop"));
    EXPECT_LT(control.Length(), 1500) << "the old file's two seconds are not part of the new recording";
    EXPECT_NEAR(testsupport::soundSeconds(old), 2.0, 0.01) << "nothing is written before save";
    // Save replaces the old file, which is then shorter than 1.5 s.
    control.setCommand(QStringLiteral("save"));
    ASSERT_EQ(control.Error(), 0) << control.ErrorMessage().toStdString();
    control.setCommand(QStringLiteral("close"));
    EXPECT_LT(testsupport::soundSeconds(old), 1.5);
}
