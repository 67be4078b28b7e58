// The recorder window's window procedure: the window menu's commands, maximising, size limits, the
// CD completion notice and the level refresh, on the real window offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/about/fabout.h"
#include "app/core/basRecorder.h"
#include "app/media/MciNotify.h"
#include "app/mixer/bas_Mixer.h"
#include "app/recorder/frmRec.h"
#include "app/startup/WindowProc.h"
#include "app/support/MsgBox.h"
#include "tests/menu/MenuTestSupport.h"

using namespace basRecorder;

namespace {

// Finds the window-menu action whose data holds the command id, skipping separators; gives nullptr
// when none matches, so callers that dereference the result rely on SetUp having added that entry.
QAction* entry(QWidget* window, int id) {
    for (QAction* action : WindowMenu(window)->actions())
        if (!action->isSeparator() && action->data().toInt() == id) return action;
    return nullptr;
}

// A spot on the window's own surface, where no child control lies.
QPoint ownSurface(QWidget* window) {
    // Scans a 3-pixel grid from (2,2), one row at a time, and gives the first point no child
    // widget covers; if every grid point is covered it gives (0,0).
    for (int y = 2; y < window->height(); y += 3)
        for (int x = 2; x < window->width(); x += 3)
            if (!window->childAt(x, y)) return {x, y};
    return {};
}

// The move carries no buttons and is delivered with sendEvent, so the window's handler has run
// before this returns; the global position is mapped from the target-local point.
void sendMove(QWidget* target, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

// Gives each test a loaded, shown recorder window with both window-menu entries and the window
// procedure installed; message boxes are captured into boxes and answered OK instead of being
// shown.
class RecorderWindowProc : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << menutest::kNoPrivateServer;
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            boxes.push_back(r);
            return int(vbOK);
        });
        // The size-limit table's expected sizes assume 15 twips per pixel unless a row sets
        // another value.
        TwipsPerPixelX = TwipsPerPixelY = 15;
        window = std::make_unique<frmRec>();
        window->Form_Load();
        // What start-up does after the load.
        AddSystemMenuItem(window.get(), IDM_PLAYLOOP, QStringLiteral("Play loop"), True);
        AddSystemMenuItem(window.get(), IDM_ABOUT, QStringLiteral("About..."), False);
        // The flag and the menu mark start out agreeing on True, so the first toggle in the
        // play-loop test must give false.
        PlayLoop = True;
        SetSystemMenuCheck(window.get(), IDM_PLAYLOOP, PlayLoop);
        window->show();
        InstallWindowProc(window.get());
    }
    void TearDown() override {
        // The mixer is released while the window still exists; the member order of server and
        // window makes the server outlive both.
        if (window) window->MixerRelease();
        window.reset();
        SetMsgBoxHandler(nullptr);
        // VideoMode is a global, so it is reset here for the next test to start in audio mode.
        VideoMode = False;
    }
    menutest::PrivateSoundServer server; // before the window: its mixer must close first
    std::unique_ptr<frmRec> window;
    std::vector<MsgBoxRequest> boxes;
};

} // namespace

// Three triggers from the True set in SetUp must give false, true, false, with the flag and the
// check mark moving together each time.
TEST_F(RecorderWindowProc, PlayLoopFlipsWithItsMark) {
    EXPECT_NE(LastMciResult, 0);
    EXPECT_NE(PrevWndProc, 0);
    QAction* playLoop = entry(window.get(), IDM_PLAYLOOP);
    for (bool expected : {false, true, false}) {
        playLoop->trigger();
        EXPECT_EQ(PlayLoop, expected);
        EXPECT_EQ(playLoop->isChecked(), expected);
    }
}

// The sequence false, true, false checks that maximising is allowed in video mode and taken away
// again when video mode ends; each branch restores the normal state so the next pass starts
// unmaximised.
TEST_F(RecorderWindowProc, MaximisingOnlyInVideoMode) {
    for (bool video : {false, true, false}) {
        VideoMode = video;
        WindowLimitsHook(window.get()); // as the window does after each device choice
        EXPECT_EQ(bool(window->windowFlags() & Qt::WindowMaximizeButtonHint), video);
        EXPECT_TRUE(window->isVisible());
        SendSysCommand(window.get(), SC_MAXIMIZE);
        EXPECT_EQ(window->isMaximized(), video);
        window->showNormal();
        // Maximised from outside (the window manager's button, a title-bar double click).
        window->setWindowState(Qt::WindowMaximized);
        EXPECT_EQ(window->isMaximized(), video);
        window->showNormal();
    }
}

TEST_F(RecorderWindowProc, SizeLimitsFollowTheDeviceChoice) {
    struct Row {
        bool video;
        short minWidth, tpp;
        QSize min, max;
    };
    const int unlimited = QWIDGETSIZE_MAX;
    // Minimum sizes are twips divided by twips per pixel, truncated: 8090/15 gives 539 and 2025/15
    // gives 135, 7475/15 gives 498, the video row uses 8300/15 = 553 and 5385/15 = 359, and at 12
    // twips per pixel 8090/12 = 674 and 2025/12 = 168. In audio mode the maximum height equals the
    // minimum, so only the width can grow.
    for (const Row& r : {Row{false, 8090, 15, {539, 135}, {unlimited, 135}},
                         Row{false, 7475, 15, {498, 135}, {unlimited, 135}},
                         Row{true, 8090, 15, {553, 359}, {unlimited, unlimited}},
                         Row{false, 8090, 12, {674, 168}, {unlimited, 168}}}) {
        VideoMode = r.video;
        MinWidth = r.minWidth;
        MinHeight = 2025;
        VideoWidth = 8300;
        VideoHeight = 5385;
        TwipsPerPixelX = TwipsPerPixelY = r.tpp;
        WindowLimitsHook(window.get());
        // The limits are outer sizes; the widget's own exclude the frame the window system adds.
        const QSize frame = window->frameGeometry().size() - window->size();
        const QSize outer = window->frameGeometry().size();
        EXPECT_EQ(window->minimumSize() + frame, r.min) << r.minWidth << " " << r.video;
        // The frame is added only in audio rows, because in video mode the height limit is
        // QWIDGETSIZE_MAX itself and adding the frame would overshoot it.
        EXPECT_EQ(window->maximumSize().height() + (r.video ? 0 : frame.height()), r.max.height());
        EXPECT_EQ(window->maximumSize().width(), unlimited);
        EXPECT_GE(outer.width(), r.min.width());
        EXPECT_GE(outer.height(), r.min.height());
        if (!r.video) {
            EXPECT_EQ(outer.height(), r.max.height());
        }
    }
    // The twips-per-pixel values are globals, so they are put back to the fixture's 15.
    TwipsPerPixelX = TwipsPerPixelY = 15;
}

TEST_F(RecorderWindowProc, CdCompletionNoticeRunsTheDoneHandlingOnSuccessOnly) {
    PlayLoop = False; // the done handling then only makes the window ready again
    // Of the codes tried, only 1 must run the done handling, which leaves CurrentCommand at
    // "open"; 2, 4 and 8 must leave "play" untouched.
    for (int code : {2, 4, 8, 1}) {
        window->CurrentCommand = QStringLiteral("play");
        MciNotifyEvent notice(code, 1);
        // The notice is delivered synchronously, so its handling is finished before the check.
        QApplication::sendEvent(window.get(), &notice);
        EXPECT_EQ(window->CurrentCommand, code == 1 ? "open" : "play") << code;
    }
}

TEST_F(RecorderWindowProc, AboutFromTheMenuRestoresAMinimisedWindowAndOpensTheBoxModal) {
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    bool wasModal = false, restoredFirst = false, iconShown = false;
    // The About box is modal and trigger() only returns once it closes, so this timer fires every
    // 10 ms from inside the box's event loop to inspect the form and close it.
    QTimer closer;
    int ticks = 0;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        fabout* form = fabout::LoadedForm();
        if (!form || !form->isVisible()) return;
        // Waits up to 200 ticks, about two seconds, for a visible form to become modal; if it
        // never does, the state is recorded anyway and wasModal stays false.
        if (!form->isModal() && ++ticks < 200) return;
        closer.stop();
        wasModal = form->isModal();
        restoredFirst = !window->isMinimized();
        // The form's icon must match the window's icon rendered at 32 by 32 pixels.
        iconShown = form->imgIcon->pixmap().toImage() == window->windowIcon().pixmap(32, 32).toImage();
        form->btnOK->click();
    });
    closer.start(10);
    entry(window.get(), IDM_ABOUT)->trigger(); // returns when the box has closed
    EXPECT_TRUE(wasModal);
    EXPECT_TRUE(restoredFirst);
    EXPECT_TRUE(iconShown);
    EXPECT_EQ(fabout::LoadedForm(), nullptr);
}

TEST_F(RecorderWindowProc, LevelsFollowChangesElsewhereAtPaintAndOwnMouseMoves) {
    ASSERT_NE(window->hMixer, 0u) << "the mixer did not open";
    // Reads the speaker volume through the window's mixer handle; -1 stays if nothing is read.
    auto layerLevel = [this] {
        platform::MixerControl control;
        std::int32_t value = -1;
        bas_Mixer::GetMixerControl(window->hMixer, platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                                   platform::MIXERCONTROL_CONTROLTYPE_VOLUME, control, value);
        return value;
    };
    // Sets the speaker volume through pactl, outside the program, then waits until the mixer layer
    // reports the new level, so the window's later refresh has something to pick up.
    auto changeElsewhere = [&](std::int32_t level) {
        menutest::pactlSet(platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                           platform::MixerLevelToPulseVolume(std::uint32_t(level)));
        ASSERT_TRUE(menutest::eventually([&] { return layerLevel() == level; }));
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::processEvents();

    changeElsewhere(1001);
    const int before = window->vscrVol->value();
    // The expected slider values fit 32767 minus half the level: 1001 gives 32767 − 500 = 32267,
    // and 65535 gives 0.
    ASSERT_NE(before, 32267);
    sendMove(window->picVol, {2, 2}); // over a child control: not the window's own surface
    EXPECT_EQ(window->vscrVol->value(), before);
    // A paint alone must pick up the outside change and move the slider.
    window->repaint();
    EXPECT_EQ(window->vscrVol->value(), 32267);
    EXPECT_EQ(window->VolumeLevel, 1001); // as read: the refresh writes nothing back
    for (auto v : menutest::pactlGet(platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS))
        EXPECT_EQ(v, platform::MixerLevelToPulseVolume(1001));

    changeElsewhere(65535);
    // A move over the window's own surface must refresh too, unlike the earlier move over the
    // child control.
    sendMove(window.get(), ownSurface(window.get()));
    EXPECT_EQ(window->vscrVol->value(), 0);
}

TEST(RecorderWithoutSoundServer, OneBoxSlidersAtTheBottomAndTheWindowWorksOn) {
    std::vector<MsgBoxRequest> boxes;
    SetMsgBoxHandler([&](const MsgBoxRequest& r) {
        boxes.push_back(r);
        return int(vbOK);
    });
    testsupport::TempDir dir;
    // Points the sound-server address at a socket path in an empty temporary folder, so every
    // connection attempt fails.
    menutest::ServerOverride none("unix:" + dir.file("no-server-here"));
    {
        frmRec window;
        window.Form_Load();
        window.show();
        InstallWindowProc(&window);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QStringLiteral("Couldn't open the mixer control."));
        EXPECT_EQ(boxes[0].style, int(vbInformation));
        EXPECT_EQ(window.hMixer, 0u);
        for (QScrollBar* slider : {window.vscrVol, window.vscrMic}) {
            EXPECT_EQ(slider->maximum(), 32767);
            EXPECT_EQ(slider->value(), 32767);
        }
        // With no mixer open, neither the paint nor the move below may overwrite this value or
        // raise another box.
        window.vscrVol->setValue(100); // nothing to hear, nothing shown
        window.repaint();
        sendMove(&window, ownSurface(&window));
        EXPECT_EQ(window.vscrVol->value(), 100);
        EXPECT_EQ(boxes.size(), 1u);
        window.MixerRelease();
    }
    // The handler is cleared only after the window's scope has ended.
    SetMsgBoxHandler(nullptr);
}
