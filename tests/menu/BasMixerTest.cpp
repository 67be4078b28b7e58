// bas_Mixer: the level/position mapping, the sliders' set-up, refresh and change handling against
// the private sound server, and the program without a sound server.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "app/core/basRecorder.h"
#include "app/mixer/bas_Mixer.h"
#include "app/support/MsgBox.h"
#include "tests/menu/MenuTestSupport.h"

using namespace platform;
using namespace menutest;

namespace {

constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kMicrophone = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

// A slider as the recorder window designs it.
struct Slider {
    Slider() {
        bar.setRange(0, 32767);
        bar.setValue(32767);
        // Without tracking, dragging the thumb emits valueChanged only when the drag ends, while
        // setValue calls from code still emit it at once; the tests move the sliders with setValue
        // and rely on that.
        bar.setTracking(false);
    }
    QScrollBar bar{Qt::Vertical};
};

// Only the identifier and the range are set, so each case below differs from the others by its
// range alone.
MixerControl controlWith(std::int32_t minimum, std::int32_t maximum) {
    MixerControl control;
    control.dwControlID = 1;
    control.lMinimum = minimum;
    control.lMaximum = maximum;
    return control;
}

} // namespace

// The slider runs upside down: full level 65535 sits at position 0 and level 0 at the bottom,
// 32767. The position is sliderMax·(1 − level/lMaximum), rounded half to even. Example:
// 1000·32767/65535 ≈ 500.0, so 32767 − 500 = 32267; 1001 gives 500.49, which rounds to the same
// 32267.
TEST(MixerMapping, PositionFromLevel) {
    struct Row {
        std::int32_t level, sliderMax, lMaximum, position;
    };
    for (const Row& r : {Row{65535, 32767, 65535, 0}, Row{0, 32767, 65535, 32767},
                         Row{1000, 32767, 65535, 32267}, Row{1001, 32767, 65535, 32267},
                         Row{32768, 32767, 65535, 16383}, Row{1, 2, 4, 2}, // 1.5: the even neighbour is 2
                         Row{3, 2, 4, 0}})                                 // 0.5: the even neighbour is 0
        EXPECT_EQ(bas_Mixer::PositionFromLevel(r.level, r.sliderMax, r.lMaximum), r.position) << r.level;
}

// The inverse: level = lMaximum·(1 − position/sliderMax), rounded half to even. Example: 16383
// gives 65535 − 32766.49998 = 32768.50002, hence 32769 and not a tie. A sliderMax of 0 yields 0
// rather than dividing by zero.
TEST(MixerMapping, LevelFromPosition) {
    struct Row {
        std::int32_t position, sliderMax, lMaximum, level;
    };
    for (const Row& r :
         {Row{100, 32767, 65535, 65335}, Row{1000, 32767, 65535, 63535}, Row{32767, 32767, 65535, 0},
          Row{0, 32767, 65535, 65535}, Row{32267, 32767, 65535, 1000}, Row{16383, 32767, 65535, 32769},
          Row{1, 4, 2, 2}, // 1.5 goes to 2
          Row{3, 4, 2, 0}, // 0.5 goes to 0
          Row{5, 0, 65535, 0}})
        EXPECT_EQ(bas_Mixer::LevelFromPosition(r.position, r.sliderMax, r.lMaximum), r.level) << r.position;
}

TEST(MixerMapping, ControlThatDoesNotFitLeavesTheSliderAlone) {
    // Every range here is refused: a maximum of 0, 1, −5 or 70000, or a minimum of −40000 or
    // 40000. Neither call may touch the slider's range or value.
    for (const MixerControl& control :
         {controlWith(0, 0), controlWith(0, 1), controlWith(0, -5), controlWith(0, 70000),
          controlWith(-40000, 65535), controlWith(40000, 65535)}) {
        Slider s;
        EXPECT_FALSE(bas_Mixer::SetSliderFromControl(control, 1000, &s.bar)) << control.lMaximum;
        EXPECT_FALSE(bas_Mixer::MoveSliderToLevel(control, 1000, &s.bar)) << control.lMaximum;
        EXPECT_EQ(s.bar.minimum(), 0);
        EXPECT_EQ(s.bar.maximum(), 32767);
        EXPECT_EQ(s.bar.value(), 32767);
    }
    Slider s;
    // A control ranging from 0 to 1000 is accepted, and the call sets the slider's maximum to the
    // given 500 and its value to 250.
    EXPECT_TRUE(bas_Mixer::SetSliderFromControl(controlWith(0, 1000), 500, &s.bar));
    EXPECT_EQ(s.bar.maximum(), 500);
    EXPECT_EQ(s.bar.value(), 250);
}

class MixerSliders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << kNoPrivateServer;
        // Each message box request is recorded and answered with OK, so no dialog waits for a user
        // and the tests can count the boxes.
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            boxes.push_back(r);
            return int(vbOK);
        });
    }
    void TearDown() override {
        SetMsgBoxHandler(nullptr);
        // Closes the mixer only if an open succeeded; a failed open leaves the handle at 0.
        if (mixer) bas_Mixer::CloseMixer(mixer);
    }
    // Connects the slider's change handling as the recorder window does, counting the writes.
    void wire(Slider& s, MixerControl& control, std::int32_t& level) {
        // The lambda holds the slider, the control and the level by reference, so all three must
        // live as long as the scroll bar's signal can fire.
        QObject::connect(&s.bar, &QScrollBar::valueChanged, [this, &s, &control, &level] {
            ++changes;
            bas_Mixer::SliderChanged(mixer, control, level, &s.bar);
        });
    }
    std::int32_t layerLevel(std::uint32_t component) {
        MixerControl control;
        // Starts at −1, a value outside the 0..65535 levels the tests compare it with.
        std::int32_t value = -1;
        bas_Mixer::GetMixerControl(mixer, component, MIXERCONTROL_CONTROLTYPE_VOLUME, control, value);
        return value;
    }

    PrivateSoundServer server;
    MixerHandle mixer = 0;
    std::vector<MsgBoxRequest> boxes;
    int changes = 0;
};

TEST_F(MixerSliders, SetUpReadsTheRealLevelsAndMovesTheSlidersOnTheServer) {
    // The volumes are set before OpenMixer, so the values the sliders show must come from reading
    // the server.
    pactlSet(kSpeakers, 40000);
    pactlSet(kMicrophone, 20000);
    ASSERT_TRUE(bas_Mixer::OpenMixer(mixer));
    EXPECT_EQ(basRecorder::LastMciResult, 0);
    EXPECT_TRUE(boxes.empty());

    Slider vol, mic;
    MixerControl volControl, micControl;
    std::int32_t volLevel = 0, micLevel = 0;
    wire(vol, volControl, volLevel);
    wire(mic, micControl, micLevel);
    bas_Mixer::SetUpSlider(mixer, kSpeakers, volControl, volLevel, &vol.bar);
    EXPECT_EQ(basRecorder::LastMixerResult, -1);
    bas_Mixer::SetUpSlider(mixer, kMicrophone, micControl, micLevel, &mic.bar);
    EXPECT_EQ(basRecorder::LastMixerResult, -1);
    EXPECT_EQ(vol.bar.maximum(), 32767);
    EXPECT_EQ(vol.bar.value(), bas_Mixer::PositionFromLevel(PulseVolumeToMixerLevel(40000), 32767, 65535));
    EXPECT_EQ(mic.bar.value(), bas_Mixer::PositionFromLevel(PulseVolumeToMixerLevel(20000), 32767, 65535));

    // The user moves the thumbs: the server's volumes follow.
    vol.bar.setValue(100);
    // Position 100 maps to level 65335 by the mapping table above, and every channel of the sink
    // must carry that level's PulseAudio volume.
    EXPECT_EQ(volLevel, 65335);
    for (auto v : pactlGet(kSpeakers))
        EXPECT_EQ(v, MixerLevelToPulseVolume(65335));
    mic.bar.setValue(1000);
    EXPECT_EQ(micLevel, 63535);
    for (auto v : pactlGet(kMicrophone))
        EXPECT_EQ(v, MixerLevelToPulseVolume(63535));
}

TEST_F(MixerSliders, RefreshFollowsAChangeMadeElsewhereAndNeverWrites) {
    struct Row {
        std::int32_t elsewhere, position;
    };
    ASSERT_TRUE(bas_Mixer::OpenMixer(mixer));
    Slider vol;
    MixerControl control;
    std::int32_t level = 0;
    bas_Mixer::SetUpSlider(mixer, kSpeakers, control, level, &vol.bar);
    wire(vol, control, level);
    // Level 1001 sits at position 32267, and 32267 maps back to level 1000. A write-back caused by
    // showing the level would therefore leave 1000 on the server instead of 1001.
    for (const Row& r : {Row{1001, 32267}, Row{32768, 16383}}) {
        pactlSet(kSpeakers, MixerLevelToPulseVolume(std::uint32_t(r.elsewhere)));
        // A change made through pactl reaches the mixer layer only later, so the test waits until
        // the layer reports it before refreshing.
        ASSERT_TRUE(eventually([&] { return layerLevel(kSpeakers) == r.elsewhere; }));
        changes = 0;
        bas_Mixer::RefreshSlider(mixer, kSpeakers, control, level, &vol.bar);
        EXPECT_EQ(vol.bar.value(), r.position);
        EXPECT_EQ(level, r.elsewhere);
        // Showing the level is no move of the user's: nothing is written back.
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(layerLevel(kSpeakers), r.elsewhere);
        for (auto v : pactlGet(kSpeakers))
            EXPECT_EQ(v, MixerLevelToPulseVolume(std::uint32_t(r.elsewhere)));
    }
}

TEST_F(MixerSliders, AUsersMoveKeepsTheBalanceBetweenTheChannels) {
    // Left at 40 %, right at 80 % of the full scale.
    testsupport::runOk({"pactl", "set-source-volume", "@DEFAULT_SOURCE@", "26214", "52429"});
    ASSERT_TRUE(bas_Mixer::OpenMixer(mixer));
    Slider mic;
    MixerControl control;
    std::int32_t level = 0;
    bas_Mixer::SetUpSlider(mixer, kMicrophone, control, level, &mic.bar);
    wire(mic, control, level);
    EXPECT_EQ(level, std::int32_t(PulseVolumeToMixerLevel(52429))); // the louder channel
    mic.bar.setValue(16383);                                        // the user moves it to half way
    const auto volumes = pactlGet(kMicrophone);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[1], MixerLevelToPulseVolume(std::uint32_t(level)));
    // The louder channel takes the new level, and the quieter one keeps its 1:2 ratio to it within
    // 0.001.
    EXPECT_NEAR(double(volumes[0]) / volumes[1], 26214.0 / 52429.0, 0.001);
}

TEST_F(MixerSliders, NoSoundServerShowsOneBoxAndLeavesTheSlidersAtTheBottom) {
    testsupport::TempDir dir;
    // The address points at a path inside an empty temporary directory, so no server listens
    // there.
    ServerOverride none("unix:" + dir.file("no-server-here"));
    EXPECT_FALSE(bas_Mixer::OpenMixer(mixer));
    EXPECT_NE(basRecorder::LastMciResult, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Couldn't open the mixer control."));
    EXPECT_EQ(boxes[0].style, int(vbInformation));

    Slider vol;
    MixerControl control;
    std::int32_t level = 0;
    wire(vol, control, level);
    // The mixer handle is still 0 after the failed open. Refreshing must leave the slider at
    // 32767, the bottom, and must not show a second box.
    bas_Mixer::RefreshSlider(mixer, kSpeakers, control, level, &vol.bar);
    EXPECT_EQ(basRecorder::LastMixerResult, 0);
    EXPECT_EQ(vol.bar.value(), 32767);
    vol.bar.setValue(50); // moving it does nothing and shows nothing
    EXPECT_EQ(boxes.size(), 1u);
}
