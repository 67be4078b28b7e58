// The window over a sound server of the test's own (a private PulseAudio daemon, pactl as the
// independent witness): playback that dies with the server, the sliders while the server is gone and
// after it is back, dragging the sliders, and a boosted, unbalanced mixer left alone at start-up.
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "app/mixer/bas_Mixer.h"
#include "tests/menu/MenuTestSupport.h"
#include "tests/support/SoundServer.h"
#include "tests/window/WindowFixture.h"
#include "tests/window/WindowMedia.h"

using namespace platform;
using menutest::pactlGet;

namespace {

constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kMicrophone = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

// Where the thumb of a scroll bar is drawn, in its own pixels.
QRect ThumbOf(const QScrollBar* bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A spot on the window's own surface, where no child control lies.
QPoint OwnSurface(QWidget* window) {
    for (int y = 2; y < window->height(); y += 3)
        for (int x = 2; x < window->width(); x += 3)
            if (!window->childAt(x, y)) return {x, y};
    return {};
}

} // namespace

class ServerWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << testsupport::kNoSoundServer;
        // Before the first command makes the device layer's engine: play through the server.
        setenv("TALUVO_AUDIO", "pulse", 1);
        WindowTest::SetUp();
        ASSERT_NE(frm->hMixer, 0u) << "the mixer did not open";
    }

    // What makes the window look at the mixer: a paint, and the pointer over its own surface.
    void refreshAsTheDesktopWould() {
        frm->repaint();
        SendMouse(frm.get(), QEvent::MouseMove, OwnSurface(frm.get()), Qt::NoButton);
    }

    // Starts the program's window anew (the mixer is opened again).
    void restartWindow() {
        frm->close();
        frm.reset();
        frm = std::make_unique<frmRec>();
        frm->Form_Load();
        frm->show();
        InstallWindowProc(frm.get());
        ASSERT_NE(frm->hMixer, 0u);
    }

    QScrollBar* slider(std::uint32_t line) const { return line == kSpeakers ? frm->vscrVol : frm->vscrMic; }

    testsupport::SoundServer server;
};

// --- Playback that dies, and the sliders while the server is away

struct DyingCase {
    const char* name;
    bool cd;
};

class DyingServerTest : public ServerWindowTest, public ::testing::WithParamInterface<DyingCase> {};

TEST_P(DyingServerTest, aPlayThatDiesIsReportedAtOnceAndTheWindowComesBackWithTheServer) {
    basRecorder::PlayLoop = false;
    if (GetParam().cd) {
        windowtest::PutDisc(5);
        choose(windowtest::kCd);
        frm->btnOpen->click();
    } else {
        const std::string path = dir.file("long.wav");
        testsupport::makeTone(path, 8.0);
        openFile(path);
    }
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    click(MMControl::Play);
    ASSERT_EQ(left(), "PLAY");
    const auto played = [&] {
        return GetParam().cd ? frm->StatusRight.endsWith("00:01") : frm->mci->Position() > 500;
    };
    ASSERT_TRUE(WaitUntil(played, 6000)) << frm->StatusRight.toStdString();

    server.kill();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 8000)) << "no box: " << left().toStdString();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style & vbCritical, vbCritical);
    EXPECT_EQ(boxes[0].title, "Taluvo");
    EXPECT_TRUE(boxes[0].text.startsWith("Playback stopped: the sound server"))
        << boxes[0].text.toStdString();
    // As Stop leaves it, but where the sound broke off rather than back at the start.
    EXPECT_EQ(left(), "STOP");
    const long brokeAt = frm->mci->Position();
    if (!GetParam().cd) {
        EXPECT_GT(brokeAt, 500);
    }
    EXPECT_EQ(frm->CurrentCommand, "stop");
    EXPECT_EQ(ButtonStates(frm->mci), GetParam().cd ? "111000001" : "111000000");
    // Nothing to set while the server is gone.
    EXPECT_TRUE(WaitUntil([&] { return !frm->vscrVol->isEnabled() && !frm->vscrMic->isEnabled(); }, 5000));

    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(WaitUntil([&] { return frm->vscrVol->isEnabled() && frm->vscrMic->isEnabled(); }, 5000));
    // The sliders follow the server's levels again.
    menutest::pactlSet(kSpeakers, MixerLevelToPulseVolume(20000));
    menutest::pactlSet(kMicrophone, MixerLevelToPulseVolume(50000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            refreshAsTheDesktopWould();
            return frm->vscrVol->value() == bas_Mixer::PositionFromLevel(20000, 32767, 65535) &&
                   frm->vscrMic->value() == bas_Mixer::PositionFromLevel(50000, 32767, 65535);
        },
        5000))
        << frm->vscrVol->value() << " " << frm->vscrMic->value();
    // And Play plays again.
    boxes.clear();
    click(MMControl::Play);
    EXPECT_EQ(left(), "PLAY");
    if (!GetParam().cd) {
        EXPECT_GE(frm->mci->Position(), brokeAt) << "it goes on from where it broke off";
    }
    EXPECT_TRUE(WaitUntil(played, 6000)) << frm->StatusRight.toStdString();
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Devices, DyingServerTest,
                         ::testing::Values(DyingCase{"wave", false}, DyingCase{"cd", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A level set by another program

class LevelSetElsewhereTest : public ServerWindowTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LevelSetElsewhereTest, movesItsSliderWithoutAPaintOrAPointerOverTheWindow) {
    QScrollBar* bar = slider(GetParam());
    for (std::uint32_t level : {20000u, 45000u, 0u}) {
        SCOPED_TRACE(level);
        menutest::pactlSet(GetParam(), MixerLevelToPulseVolume(level));
        const int expected = bas_Mixer::PositionFromLevel(std::int32_t(level), 32767, 65535);
        EXPECT_TRUE(WaitUntil([&] { return bar->value() == expected; }, 5000))
            << bar->value() << " instead of " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Sliders, LevelSetElsewhereTest, ::testing::Values(kSpeakers, kMicrophone),
                         [](const auto& info) { return info.param == kSpeakers ? "Volume" : "Microphone"; });

// --- Dragging a slider

class SliderDragTest : public ServerWindowTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SliderDragTest, aDragSetsTheLevelAndTheThumbStaysWhereItWasDropped) {
    const std::uint32_t line = GetParam();
    menutest::pactlSet(line, MixerLevelToPulseVolume(50000));
    QScrollBar* bar = slider(line);
    ASSERT_TRUE(WaitUntil(
        [&] {
            refreshAsTheDesktopWould();
            return bar->value() == bas_Mixer::PositionFromLevel(50000, 32767, 65535);
        },
        5000));
    const int start = bar->value();

    QPoint at = ThumbOf(bar).center();
    SendMouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
    ASSERT_TRUE(bar->isSliderDown()) << "the press missed the thumb";
    for (int step = 0; step < 6; ++step) {
        at += QPoint(0, 4);
        SendMouse(bar, QEvent::MouseMove, at, Qt::LeftButton);
        refreshAsTheDesktopWould(); // the window keeps painting and seeing the pointer
    }
    const int dropped = bar->sliderPosition();
    EXPECT_GT(dropped, start + 1000) << "the thumb did not follow the drag";
    SendMouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_EQ(bar->value(), dropped);

    const std::uint32_t written =
        MixerLevelToPulseVolume(std::uint32_t(bas_Mixer::LevelFromPosition(dropped, 32767, 65535)));
    for (std::uint32_t v : pactlGet(line))
        EXPECT_EQ(v, written);
    for (int i = 0; i < 5; ++i) {
        refreshAsTheDesktopWould();
        Pump(20);
    }
    EXPECT_EQ(bar->value(), dropped);
    EXPECT_EQ(bar->sliderPosition(), dropped);
}

INSTANTIATE_TEST_SUITE_P(Sliders, SliderDragTest, ::testing::Values(kSpeakers, kMicrophone),
                         [](const auto& info) { return info.param == kSpeakers ? "Volume" : "Microphone"; });

// --- The user's levels survive start-up

TEST_F(ServerWindowTest, aBoostedUnbalancedMixerIsLeftAloneUntilTheUserMovesASlider) {
    testsupport::runOk({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "150%"});
    testsupport::runOk({"pactl", "set-source-volume", "@DEFAULT_SOURCE@", "40%", "80%"});
    const auto output = pactlGet(kSpeakers);
    const auto input = pactlGet(kMicrophone);
    ASSERT_EQ(input.size(), 2u);
    ASSERT_GT(output[0], 0x10000u);

    restartWindow();
    for (int i = 0; i < 5; ++i) {
        refreshAsTheDesktopWould();
        Pump(20);
    }
    EXPECT_EQ(pactlGet(kSpeakers), output);
    EXPECT_EQ(pactlGet(kMicrophone), input);
    EXPECT_EQ(frm->vscrVol->value(), 0); // a boost shows as the top
    EXPECT_EQ(frm->vscrMic->value(),
              bas_Mixer::PositionFromLevel(std::int32_t(PulseVolumeToMixerLevel(input[1])), 32767, 65535));

    // The user clicks in each track below the thumb: the level drops a page, the balance stays.
    for (QScrollBar* bar : {frm->vscrVol, frm->vscrMic}) {
        const QRect thumb = ThumbOf(bar);
        const QPoint below(thumb.center().x(), thumb.bottom() + 3);
        SendMouse(bar, QEvent::MouseButtonPress, below, Qt::LeftButton);
        SendMouse(bar, QEvent::MouseButtonRelease, below, Qt::NoButton);
    }
    const auto outputAfter = pactlGet(kSpeakers);
    const auto inputAfter = pactlGet(kMicrophone);
    const auto levelOf = [](const QScrollBar* bar) {
        return MixerLevelToPulseVolume(
            std::uint32_t(bas_Mixer::LevelFromPosition(bar->value(), 32767, 65535)));
    };
    for (std::uint32_t v : outputAfter)
        EXPECT_EQ(v, levelOf(frm->vscrVol)); // the boost is given up only by the user's own move
    ASSERT_EQ(inputAfter.size(), 2u);
    EXPECT_EQ(inputAfter[1], levelOf(frm->vscrMic));
    EXPECT_NEAR(double(inputAfter[0]) / inputAfter[1], double(input[0]) / input[1], 0.001);
}
