// The mixer layer against the private sound server (pactl is the independent witness).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Mixer.h"
#include "tests/menu/MenuTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace platform;

using namespace menutest;
using testsupport::runOk;

namespace {

constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kMicrophone = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

struct Found {
    MixerControl control;
    std::uint32_t value = 0;
};

// Follows the mixer API's three steps: it finds the line by component type, then that line's
// single volume control, then reads one channel's value as 4 bytes into found.value. Any nonzero
// result along the way gives nullopt.
std::optional<Found> lookUp(MixerHandle mixer, std::uint32_t component) {
    MixerLine line;
    line.cbStruct = sizeof line;
    line.dwComponentType = component;
    if (mixerGetLineInfo(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE)) return std::nullopt;
    Found found;
    MixerLineControls controls;
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(MixerControl);
    controls.pamxctrl = &found.control;
    if (mixerGetLineControls(mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE)) return std::nullopt;
    MixerControlDetails details;
    details.cbStruct = sizeof details;
    details.dwControlID = found.control.dwControlID;
    details.cChannels = 1;
    details.cbDetails = 4;
    details.paDetails = &found.value;
    if (mixerGetControlDetails(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE)) return std::nullopt;
    return found;
}

// Writes a single channel's value. The test at 408 shows that such a write sets every channel on
// the server.
MMRESULT setLevel(MixerHandle mixer, std::uint32_t controlId, std::uint32_t value) {
    MixerControlDetails details;
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = 1;
    details.cbDetails = 4;
    details.paDetails = &value;
    return mixerSetControlDetails(mixer, &details, MIXER_SETCONTROLDETAILSF_VALUE);
}

class PulseMixer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.ok()) << kNoPrivateServer; }
    void TearDown() override {
        // RefusesWhatItDoesNotHave closes the handle itself and then zeroes it, so it is not
        // closed a second time here.
        if (mixer) mixerClose(mixer);
    }
    // Opens device 0 with no callback.
    void open() { ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), MMSYSERR_NOERROR); }
    PrivateSoundServer server;
    MixerHandle mixer = 0;
};

class MixerLayer : public PulseMixer, public ::testing::WithParamInterface<std::uint32_t> {};

} // namespace

TEST(MixerScale, LevelsSurviveTheTripThroughPulseVolumes) {
    // Every level 0..65535 must come back unchanged after the round trip through PulseAudio
    // volumes.
    for (std::uint32_t level = 0; level <= 65535; ++level)
        ASSERT_EQ(PulseVolumeToMixerLevel(MixerLevelToPulseVolume(level)), level) << level;
    EXPECT_EQ(MixerLevelToPulseVolume(0), 0u);
    // Full level maps to 0x10000, PulseAudio's normal 100 % volume. Values above 65535 are clamped
    // to 0x10000, and above-100 % volumes read back as 65535.
    EXPECT_EQ(MixerLevelToPulseVolume(65535), 0x10000u);
    EXPECT_EQ(MixerLevelToPulseVolume(70000), 0x10000u);
    EXPECT_EQ(PulseVolumeToMixerLevel(0x18000), 65535u); // boosted above 100 %
}

TEST_P(MixerLayer, OpenReadsTheServersVolume) {
    const std::uint32_t component = GetParam();
    // The volume is set before open(), so this test checks the value read at opening.
    pactlSet(component, 40000);
    open();
    auto found = lookUp(mixer, component);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->control.dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(found->control.lMinimum, 0);
    EXPECT_EQ(found->control.lMaximum, 65535);
    EXPECT_EQ(found->value, PulseVolumeToMixerLevel(40000));
}

TEST_P(MixerLayer, SetChangesEveryChannelOnTheServerAndReadsBackAtOnce) {
    const std::uint32_t component = GetParam();
    open();
    auto found = lookUp(mixer, component);
    ASSERT_TRUE(found);
    // Includes both ends of the range. Each value is read back at once, with no wait, and pactl
    // must show it on every channel.
    for (std::uint32_t level : {20000u, 0u, 65535u, 32767u}) {
        ASSERT_EQ(setLevel(mixer, found->control.dwControlID, level), MMSYSERR_NOERROR);
        EXPECT_EQ(lookUp(mixer, component)->value, level);
        const auto volumes = pactlGet(component);
        ASSERT_FALSE(volumes.empty());
        for (std::uint32_t v : volumes)
            EXPECT_EQ(v, MixerLevelToPulseVolume(level)) << level;
    }
}

TEST_P(MixerLayer, ChangeMadeElsewhereShowsWithoutReopening) {
    const std::uint32_t component = GetParam();
    open();
    ASSERT_TRUE(lookUp(mixer, component));
    pactlSet(component, 12345);
    // The mixer stays open: the new value has to arrive through the layer's own subscription.
    // eventually() polls for up to five seconds.
    EXPECT_TRUE(
        eventually([&] { return lookUp(mixer, component)->value == PulseVolumeToMixerLevel(12345); }));
}

// The name generator gives the two instances readable suffixes instead of indices.
INSTANTIATE_TEST_SUITE_P(Lines, MixerLayer, ::testing::Values(kSpeakers, kMicrophone), [](const auto& info) {
    return info.param == kSpeakers ? "Speakers" : "Microphone";
});

TEST_F(PulseMixer, RefusesWhatItDoesNotHave) {
    open();
    auto speakers = lookUp(mixer, kSpeakers);
    ASSERT_TRUE(speakers);
    std::uint32_t value = 0;

    MixerLine line;
    line.cbStruct = sizeof line;
    line.dwComponentType = 8; // headphones: no such line here
    EXPECT_EQ(mixerGetLineInfo(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE), MIXERR_INVALLINE);
    // A null line record is rejected as a bad parameter before any lookup.
    EXPECT_EQ(mixerGetLineInfo(mixer, nullptr, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_INVALPARAM);
    line.dwComponentType = kSpeakers;
    EXPECT_EQ(mixerGetLineInfo(mixer, &line, 0), MMSYSERR_INVALFLAG);
    // Both a handle the mixer never issued (1000 past a real one) and handle 0 are refused.
    EXPECT_EQ(mixerGetLineInfo(mixer + 1000, &line, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerGetLineInfo(0, &line, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_INVALHANDLE);
    // This valid call fills dwLineID for the control queries below.
    ASSERT_EQ(mixerGetLineInfo(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_NOERROR);

    MixerControl control;
    MixerLineControls controls;
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = 0x50030002; // no such control type
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    EXPECT_EQ(mixerGetLineControls(mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE), MIXERR_INVALCONTROL);
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cbmxctrl = 8; // too small for a record
    EXPECT_EQ(mixerGetLineControls(mixer, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_INVALPARAM);

    MixerControlDetails details;
    details.cbStruct = sizeof details;
    details.dwControlID = 99;
    details.cChannels = 1;
    details.cbDetails = 4;
    details.paDetails = &value;
    EXPECT_EQ(mixerGetControlDetails(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE), MIXERR_INVALCONTROL);
    details.dwControlID = speakers->control.dwControlID;
    details.paDetails = nullptr;
    EXPECT_EQ(mixerGetControlDetails(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_INVALPARAM);
    // 65536 is one above the control's maximum of 65535.
    EXPECT_EQ(setLevel(mixer, speakers->control.dwControlID, 65536), MMSYSERR_INVALPARAM);
    EXPECT_EQ(setLevel(mixer, 99, 100), MIXERR_INVALCONTROL);
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
    MixerHandle other = 0;
    // Only device 0 exists. A failed open must leave the handle at 0.
    EXPECT_EQ(mixerOpen(&other, 1, 0, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(other, 0u);

    ASSERT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(setLevel(mixer, speakers->control.dwControlID, 100), MMSYSERR_INVALHANDLE);
    // Zeroing the handle keeps TearDown from closing it again.
    mixer = 0;
}

namespace {

// Measures one mixerOpen with the steady clock, which system time changes cannot move.
double secondsToOpen(MixerHandle& mixer, MMRESULT& result) {
    const auto start = std::chrono::steady_clock::now();
    result = mixerOpen(&mixer, 0, 0, 0, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(MixerWithoutServer, OpenFailsAtOnce) {
    testsupport::TempDir dir;
    ServerOverride none("unix:" + dir.file("no-server-here"));
    MixerHandle mixer = 0;
    MMRESULT result = 0;
    // Nothing listens at the address, so the open must fail within two seconds with NODRIVER and
    // leave the handle at 0.
    EXPECT_LT(secondsToOpen(mixer, result), 2.0);
    EXPECT_EQ(result, MMSYSERR_NODRIVER);
    EXPECT_EQ(mixer, 0u);
}

TEST(MixerWithoutServer, ServerThatNeverAnswersDoesNotHangTheOpen) {
    testsupport::TempDir dir;
    const std::string path = dir.file("silent");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed-size array. The zero-initialised address keeps a terminating NUL after
    // the copy only when the path is shorter than the array.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0); // accepts connections, never says a word

    ServerOverride silent("unix:" + path);
    MixerHandle mixer = 0;
    MMRESULT result = 0;
    // The socket accepts connections but never replies, so the open has to give up on its own,
    // within ten seconds.
    EXPECT_LT(secondsToOpen(mixer, result), 10.0);
    EXPECT_EQ(result, MMSYSERR_NODRIVER);
    EXPECT_EQ(mixer, 0u);
    close(listener);
}

TEST(MixerServerGone, LinesVanishAndCallsFailQuietly) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.ok()) << kNoPrivateServer;
    MixerHandle mixer = 0;
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), MMSYSERR_NOERROR);
    auto speakers = lookUp(mixer, kSpeakers);
    ASSERT_TRUE(speakers);

    server.kill();
    // After the server dies, both lines disappear from lookups without the mixer being closed.
    EXPECT_TRUE(eventually([&] { return !lookUp(mixer, kSpeakers) && !lookUp(mixer, kMicrophone); }));
    EXPECT_NE(setLevel(mixer, speakers->control.dwControlID, 1000), MMSYSERR_NOERROR);
    // Closing still succeeds on a mixer whose server is gone.
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

// --- The server's inputs, and the input the microphone line stands for

namespace {

// Renders each input as "name (monitor) = description" so lists can be compared as strings. The
// default input's name is returned through defaultInput when asked for. The return code of
// mixerGetInputs is ignored.
std::vector<std::string> namesOf(MixerHandle mixer, std::string* defaultInput = nullptr) {
    std::vector<MixerInput> inputs;
    std::string fallback;
    mixerGetInputs(mixer, &inputs, &fallback);
    if (defaultInput) *defaultInput = fallback;
    std::vector<std::string> names;
    for (const MixerInput& input : inputs)
        names.push_back(input.name + (input.monitor ? " (monitor)" : "") + " = " + input.description);
    return names;
}

// A null sink loaded while the test runs (its monitor is a new input); unloaded at the end.
struct ExtraSink {
    // pactl load-module prints the new module's index. Trailing newlines and spaces are trimmed so
    // the index can be passed to unload-module as it is.
    explicit ExtraSink(const std::string& name)
        : module(runOk({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                        "sink_properties=device.description=" + name + "-desk"})) {
        while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
            module.pop_back();
    }
    ~ExtraSink() { unload(); }
    // Clearing the index makes a second unload, including the one in the destructor, a no-op.
    void unload() {
        if (!module.empty()) runOk({"pactl", "unload-module", module});
        module.clear();
    }
    std::string module;
};

// The instance value carries a pointer to the test's atomic counter. Only MM_MIXM_INPUTS_CHANGE
// messages are counted.
void noteInputs(MixerHandle, std::uint32_t message, std::uintptr_t instance, std::uint32_t) {
    if (message == MM_MIXM_INPUTS_CHANGE) ++*reinterpret_cast<std::atomic<int>*>(instance);
}

std::uint32_t microphone(MixerHandle mixer) {
    auto found = lookUp(mixer, kMicrophone);
    // 0xFFFFFFFF lies outside the 0..65535 levels, so a failed lookup never matches an expected
    // level and the waits keep polling.
    return found ? found->value : 0xFFFFFFFFu;
}

void pactlSetSource(const std::string& source, std::uint32_t volume) {
    runOk({"pactl", "set-source-volume", source, std::to_string(volume)});
}

} // namespace

TEST_F(PulseMixer, InputsListOwnInputsFirstAndFollowPluggingWithoutReopening) {
    std::atomic<int> reports{0};
    // Opened with a callback function and the counter's address as its instance value, so input
    // changes are counted.
    ASSERT_EQ(mixerOpen(&mixer, 0, reinterpret_cast<std::uintptr_t>(&noteInputs),
                        reinterpret_cast<std::uintptr_t>(&reports), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::string fallback;
    const std::vector<std::string> start = namesOf(mixer, &fallback);
    // The server's own input "mic" comes first and is the default, followed by the monitor of its
    // sink "out".
    EXPECT_EQ(fallback, "mic");
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start[0].rfind("mic = ", 0), 0u) << start[0];
    EXPECT_EQ(start[1].rfind("out.monitor (monitor) = ", 0), 0u) << start[1];

    ExtraSink feed("feed");
    EXPECT_TRUE(eventually([&] { return namesOf(mixer).size() == 3; }));
    // The null sink's monitor is added at the end, with its description built from the sink's
    // "feed-desk" description.
    EXPECT_EQ(namesOf(mixer).back(), "feed.monitor (monitor) = Monitor of feed-desk");
    EXPECT_GE(reports.load(), 1);
    const int before = reports.load();
    feed.unload();
    EXPECT_TRUE(eventually([&] { return namesOf(mixer) == start; }));
    // Unloading the sink restores the starting list and causes at least one more report.
    EXPECT_GT(reports.load(), before);
}

TEST_F(PulseMixer, MicrophoneLineStandsForTheChosenInputWhileItIsThere) {
    open();
    ExtraSink feed("feed");
    ASSERT_TRUE(eventually([&] { return namesOf(mixer).size() == 3; }));
    // Different volumes on the two sources show which one the microphone line stands for.
    pactlSetSource("mic", 20000);
    pactlSetSource("feed.monitor", 50000);
    struct Row {
        const char* chosen;
        std::uint32_t volume; // of the source the line must stand for
    };
    for (const Row& r :
         {Row{"feed.monitor", 50000}, Row{"", 20000}, Row{"not-there", 20000}, Row{"feed.monitor", 50000}}) {
        EXPECT_EQ(mixerSetMicrophoneInput(mixer, r.chosen), MMSYSERR_NOERROR) << r.chosen;
        // Read at once: the choice waits until the line has been read.
        EXPECT_EQ(microphone(mixer), PulseVolumeToMixerLevel(r.volume)) << r.chosen;
    }
    // Changes made elsewhere to the chosen input show; the default's do not.
    pactlSetSource("feed.monitor", 30000);
    // The default input changes as well, but only the chosen input's 30000 may show.
    pactlSetSource("mic", 10000);
    EXPECT_TRUE(eventually([&] { return microphone(mixer) == PulseVolumeToMixerLevel(30000); }));
    // Unplugged: the line stands for the default input; plugged again: for the chosen one.
    feed.unload();
    // With the chosen input gone, the line reads the default input, which is now at 10000.
    EXPECT_TRUE(eventually([&] { return microphone(mixer) == PulseVolumeToMixerLevel(10000); }));
    // A new sink with the same name brings the chosen input back, and the line follows it without
    // a new choice.
    ExtraSink again("feed");
    pactlSetSource("feed.monitor", 40000);
    EXPECT_TRUE(eventually([&] { return microphone(mixer) == PulseVolumeToMixerLevel(40000); }));
    // Writes go to the input the line stands for.
    auto found = lookUp(mixer, kMicrophone);
    ASSERT_TRUE(found);
    ASSERT_EQ(setLevel(mixer, found->control.dwControlID, 60000), MMSYSERR_NOERROR);
    const std::string out = runOk({"pactl", "get-source-volume", "feed.monitor"});
    // The write must land on feed.monitor, the source the line currently stands for.
    EXPECT_NE(out.find(std::to_string(MixerLevelToPulseVolume(60000))), std::string::npos) << out;
}

TEST(MixerServerGone, InputsVanishWithTheServerAndComeBackWithIt) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.ok()) << kNoPrivateServer;
    MixerHandle mixer = 0;
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerSetMicrophoneInput(mixer, "mic"), MMSYSERR_NOERROR);
    ASSERT_EQ(namesOf(mixer).size(), 2u);
    server.kill();
    EXPECT_TRUE(eventually([&] { return namesOf(mixer).empty(); }));
    std::vector<MixerInput> inputs;
    // Preset to a non-empty value so the test can see that the failing call clears it.
    std::string fallback = "x";
    EXPECT_EQ(mixerGetInputs(mixer, &inputs, &fallback), MMSYSERR_NODRIVER);
    EXPECT_TRUE(fallback.empty());
    EXPECT_EQ(mixerSetMicrophoneInput(mixer, "mic"), MMSYSERR_NODRIVER);
    ASSERT_TRUE(server.restart());
    // The longer eight-second wait allows for the server's restart. The inputs must come back on
    // the same open handle.
    EXPECT_TRUE(testsupport::waitFor([&] { return namesOf(mixer).size() == 2; }, 8000));
    EXPECT_TRUE(eventually([&] { return lookUp(mixer, kMicrophone).has_value(); }));
    // Null output pointers are refused even while the server is up.
    EXPECT_EQ(mixerGetInputs(mixer, nullptr, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
    // After close, both input calls refuse the handle.
    EXPECT_EQ(mixerGetInputs(mixer, &inputs, &fallback), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerSetMicrophoneInput(mixer, ""), MMSYSERR_INVALHANDLE);
}
