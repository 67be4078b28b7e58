// The window's input over a sound server of the test's own: the live level in the microphone box
// ("Show input level"), the "Input" list of the window menu, and both kept for the user across a
// restart. The server's null sinks "feedA" and "feedB" are what the test plays into; their monitors
// are inputs the window can record. pactl and sox are the independent witnesses.
#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <chrono>
#include <optional>
#include <regex>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/mixer/InputLevelMeter.h"
#include "app/mixer/bas_Mixer.h"
#include "app/resources/Pictures.h"
#include "app/startup/basRecorder_Main.h"
#include "app/support/UserSettings.h"
#include "tests/support/SoundServer.h"
#include "tests/window/WindowFixture.h"

using testsupport::Child;
using testsupport::runOk;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// What the microphone box shows, as a person sees it.
struct BoxLook {
    QImage image;
    bool clipMark() const {
        for (int y = 0; y < InputLevelMeter::BarTop - 1; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
            }
        return false;
    }
    // Rows of the bar: green pixels in the bar's middle column.
    int barRows() const {
        int rows = 0;
        const int x = InputLevelMeter::BarLeft + InputLevelMeter::BarWidth / 2;
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() > 140 && c.red() < 60 && c.blue() < 60) ++rows;
        }
        return rows;
    }
};

// The sources as pactl lists them: name, description, monitor or not.
struct Source {
    std::string name, description;
    bool monitor;
};
std::vector<Source> PactlSources() {
    const std::string out = runOk({"pactl", "list", "sources"});
    std::vector<Source> sources;
    std::smatch m;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, std::regex(R"(^\s*Name: (.*)$)")))
            sources.push_back({m[1], {}, false});
        else if (!sources.empty() && std::regex_search(line, m, std::regex(R"(^\s*Description: (.*)$)")))
            sources.back().description = m[1];
        else if (!sources.empty() && std::regex_search(line, m, std::regex(R"(^\s*Monitor of Sink: (.*)$)")))
            sources.back().monitor = m[1] != "n/a";
    }
    return sources;
}

// The rough frequency of a sound file's first channel, as sox's stat finds it (-1 for silence).
double RoughFrequency(const std::string& path) {
    const testsupport::CommandResult r = testsupport::run({"sox", path, "-n", "remix", "1", "stat"});
    std::smatch m;
    if (!std::regex_search(r.err, m, std::regex(R"(Rough\s+frequency:\s+(\d+))"))) return -1;
    return std::stod(m[1]);
}

// A full-scale square wave: every sample at +32767 or -32768.
void MakeSquare(const std::string& path, double seconds) {
    testsupport::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                      std::to_string(seconds), "square", "200", "vol", "2"});
}

} // namespace

class InputWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << testsupport::kNoSoundServer;
        setenv("TALUVO_AUDIO", "pulse", 1); // before the first command makes the layer's engine
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        feedA = loadSink("feedA", "FeedA");
        // An idle null sink delays a new stream's first data: keep one silent stream in each.
        keepAlive.emplace_back(std::make_unique<Child>(
            std::vector<std::string>{"pacat", "--latency-msec=20", "-d", "feedA", "--raw", "/dev/zero"}));
        WindowTest::SetUp();
        basRecorder::AddWindowMenuEntries(frm.get());
        ASSERT_NE(frm->hMixer, 0u) << "the mixer did not open";
        untouched = box().image;
    }

    void TearDown() override {
        feeds.clear();
        keepAlive.clear();
        WindowTest::TearDown();
    }

    std::string loadSink(const std::string& name, const std::string& description) {
        std::string module = runOk({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                                    "sink_properties=device.description=" + description});
        while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
            module.pop_back();
        return module;
    }

    void loadFeedB() {
        feedB = loadSink("feedB", "FeedB");
        keepAlive.emplace_back(std::make_unique<Child>(
            std::vector<std::string>{"pacat", "--latency-msec=20", "-d", "feedB", "--raw", "/dev/zero"}));
    }

    // Plays `file` into `sink` until the returned feed is dropped (or the file ends).
    Child& feed(const std::string& sink, const std::string& file) {
        feeds.emplace_back(std::make_unique<Child>(std::vector<std::string>{"paplay", "-d", sink, file}));
        return *feeds.back();
    }
    void feedTone(const std::string& sink, double freq) {
        const std::string file = dir.file(sink + "-tone.wav");
        testsupport::makeTone(file, 20.0, freq);
        feed(sink, file);
    }

    BoxLook box() const { return {frm->picMic->grab().toImage()}; }

    // The window restarted as start-up makes it (the user's settings read again).
    void restartWindow() {
        frm->close();
        frm.reset();
        frm = std::make_unique<frmRec>();
        frm->Form_Load();
        basRecorder::AddWindowMenuEntries(frm.get());
        frm->show();
        InstallWindowProc(frm.get());
        ASSERT_NE(frm->hMixer, 0u);
    }

    QAction* menuEntry(int id) const {
        for (QAction* action : WindowMenu(frm.get())->actions())
            if (!action->isSeparator() && action->data().toInt() == id) return action;
        return nullptr;
    }
    // The "Input" list as shown: descriptions, "-" for a separator, "[x]" on the checked one.
    std::vector<std::string> inputEntries() const {
        std::vector<std::string> entries;
        QMenu* list = SystemSubMenu(frm.get(), IDM_INPUT);
        if (!list) return {"no list"};
        for (QAction* action : list->actions()) {
            std::string text = action->isSeparator() ? "-" : action->text().replace("&&", "&").toStdString();
            if (action->isChecked()) text += " [x]";
            entries.push_back(text);
        }
        return entries;
    }
    QAction* inputEntry(const std::string& description) const {
        for (QAction* action : SystemSubMenu(frm.get(), IDM_INPUT)->actions())
            if (action->text().toStdString() == description) return action;
        return nullptr;
    }
    // What the list must show: pactl's sources, own inputs first, then the monitors.
    std::vector<std::string> expectedEntries(const std::string& inUse) const {
        std::vector<std::string> entries;
        const std::vector<Source> sources = PactlSources();
        bool own = false;
        for (bool monitors : {false, true})
            for (const Source& s : sources) {
                if (s.monitor != monitors) continue;
                if (monitors && own) {
                    entries.push_back("-");
                    own = false;
                }
                own = own || !s.monitor;
                entries.push_back(s.description + (s.name == inUse ? " [x]" : ""));
            }
        return entries;
    }

    void startRecording(const std::string& target) {
        dialogAnswers.push_back(QString::fromStdString(target));
        click(MMControl::Record);
        ASSERT_EQ(left(), "RECORD") << (boxes.empty() ? "" : boxes[0].text.toStdString());
    }
    // Records `seconds` of sound, stops and saves at `target`; the saved file's rough frequency. A
    // new stream's first data may come late: the seconds count from the first.
    double recordFrequency(const std::string& target, double seconds = 1.5) {
        startRecording(target);
        EXPECT_TRUE(WaitUntil([&] { return frm->mci->Position() > 0; }, 6000)) << "nothing recorded";
        Pump(int(seconds * 1000));
        click(MMControl::Stop);
        dialogAnswers.clear();
        dialogAnswers.push_back(QString::fromStdString(target)); // should Save ask where
        frm->btnSave->click();
        dialogAnswers.clear();
        EXPECT_EQ(left(), "OPEN") << (boxes.empty() ? "" : boxes[0].text.toStdString());
        return RoughFrequency(target);
    }

    void turnLevelOn() {
        menuEntry(IDM_INPUTLEVEL)->trigger();
        ASSERT_TRUE(frm->ShowInputLevel);
    }

    testsupport::SoundServer server;
    std::string feedA, feedB;
    std::vector<std::unique_ptr<Child>> keepAlive, feeds;
    QImage untouched; // the box before the window ever measured anything
};

// --- The level in the microphone box

enum class State { NoDevice, Recording, Stopped };
enum class Sound { Square, Silence };
enum class Look { PictureAlone, ClipMark, NoBar };

struct LevelCase {
    const char* name;
    bool on;
    State state;
    Sound sound;
    Look look;
};

class LevelBoxTest : public InputWindowTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelBoxTest, showsWhatTheInputCarries) {
    const LevelCase& c = GetParam();
    runOk({"pactl", "set-default-source", "feedA.monitor"});
    if (c.on) turnLevelOn();
    const std::string square = dir.file("square.wav");
    MakeSquare(square, 30.0);
    if (c.state != State::NoDevice) startRecording(dir.file("take.wav"));
    if (c.state == State::Stopped) {
        Pump(300);
        click(MMControl::Stop);
        ASSERT_EQ(left(), "STOP");
    }
    std::optional<std::reference_wrapper<Child>> playing;
    if (c.sound == Sound::Square) playing = feed("feedA", square);

    switch (c.look) {
    case Look::PictureAlone: {
        // The box holds its picture exactly, whatever the input carries.
        const QImage picture = LevelScalePicture().toImage().convertToFormat(untouched.format());
        const int rows = std::min(picture.height(), untouched.height());
        EXPECT_EQ(untouched.copy(0, 0, picture.width(), rows), picture.copy(0, 0, picture.width(), rows));
        const Clock::time_point start = Clock::now();
        while (SecondsSince(start) < 2.0) {
            Pump(100);
            ASSERT_EQ(box().image, untouched) << "something was drawn into the box";
        }
        break;
    }
    case Look::ClipMark: {
        ASSERT_TRUE(WaitUntil([&] { return box().clipMark(); }, 6000))
            << "no clip mark; bar " << box().barRows();
        EXPECT_GE(box().barRows(), InputLevelMeter::BarBottom - InputLevelMeter::BarTop - 1);
        // The square ends: the bar falls at once, the mark holds two seconds from the last peak.
        playing->get().stop();
        ASSERT_TRUE(WaitUntil([&] { return box().barRows() < 10; }, 4000)) << box().barRows();
        const Clock::time_point fell = Clock::now();
        EXPECT_TRUE(box().clipMark()) << "the mark went with the sound";
        ASSERT_TRUE(WaitUntil([&] { return !box().clipMark(); }, 4000));
        EXPECT_NEAR(SecondsSince(fell), 2.0, 0.45);
        break;
    }
    case Look::NoBar: {
        const Clock::time_point start = Clock::now();
        while (SecondsSince(start) < 1.5) {
            Pump(100);
            const BoxLook look = box();
            ASSERT_LE(look.barRows(), 2);
            ASSERT_FALSE(look.clipMark());
        }
        break;
    }
    }
    // A timer of the meter's own runs only while a device waits: a play or recording brings the
    // level with the status update, and without a device there is nothing to ask.
    EXPECT_EQ(frm->TimerLevel->isActive(), c.on && c.state == State::Stopped);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelBoxTest,
    ::testing::Values(
        LevelCase{"offWhileRecording", false, State::Recording, Sound::Square, Look::PictureAlone},
        LevelCase{"offWhileStopped", false, State::Stopped, Sound::Square, Look::PictureAlone},
        LevelCase{"onWithNoDevice", true, State::NoDevice, Sound::Square, Look::PictureAlone},
        LevelCase{"onWhileRecordingSquare", true, State::Recording, Sound::Square, Look::ClipMark},
        LevelCase{"onWhileRecordingSilence", true, State::Recording, Sound::Silence, Look::NoBar},
        LevelCase{"onWhileStoppedSquare", true, State::Stopped, Sound::Square, Look::ClipMark}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputWindowTest, levelEntrySitsBeforePlayLoopAndFlipsWithItsMark) {
    QStringList names;
    for (QAction* action : WindowMenu(frm.get())->actions())
        names << (action->isSeparator() ? QStringLiteral("-") : action->text().remove(u'&'));
    EXPECT_EQ(names.mid(names.size() - 6),
              (QStringList{"-", "Input", "Show input level", "Trim...", "Play loop", "About..."}));
    QAction* entry = menuEntry(IDM_INPUTLEVEL);
    EXPECT_FALSE(entry->isChecked());
    EXPECT_FALSE(frm->ShowInputLevel);
    for (bool expected : {true, false, true}) {
        entry->trigger();
        EXPECT_EQ(frm->ShowInputLevel, expected);
        EXPECT_EQ(entry->isChecked(), expected);
        EXPECT_EQ(UserSettings::ShowInputLevel(), expected);
    }
}

// --- The "Input" list

TEST_F(InputWindowTest, inputListFollowsTheServerAndTheChoiceIsRecordedAndMovesTheSlider) {
    // The server's inputs, theirs first and monitors last, the default one checked.
    EXPECT_EQ(inputEntries(), expectedEntries("mic"));
    // A new input appears without a restart.
    loadFeedB();
    EXPECT_TRUE(WaitUntil([&] { return inputEntries() == expectedEntries("mic"); }, 5000));
    ASSERT_NE(inputEntry("Monitor of FeedB"), nullptr);
    EXPECT_EQ(inputEntries().back(), "Monitor of FeedB");

    feedTone("feedA", 440);
    feedTone("feedB", 1500);
    struct Row {
        const char* entry;
        const char* source;
        double frequency;
    };
    for (const Row& r :
         {Row{"Monitor of FeedB", "feedB.monitor", 1500}, Row{"Monitor of FeedA", "feedA.monitor", 440}}) {
        inputEntry(r.entry)->trigger();
        EXPECT_EQ(inputEntries(), expectedEntries(r.source));
        EXPECT_EQ(frm->RecordingInput.toStdString(), r.source);
        // The microphone slider stands for the chosen input.
        const std::uint32_t level = r.frequency > 1000 ? 20000 : 45000;
        runOk({"pactl", "set-source-volume", r.source,
               std::to_string(platform::MixerLevelToPulseVolume(level))});
        EXPECT_TRUE(WaitUntil(
            [&] {
                frm->GetMicrophLevel(); // as a paint of the window does
                return frm->vscrMic->value() ==
                       bas_Mixer::PositionFromLevel(std::int32_t(level), 32767, 65535);
            },
            5000))
            << r.source << " " << frm->vscrMic->value();
        // Restore full volume so the recording is a clean tone.
        runOk({"pactl", "set-source-volume", r.source, "65536"});
        const double heard = recordFrequency(dir.file(std::string(r.source) + ".wav"));
        EXPECT_NEAR(heard, r.frequency, r.frequency * 0.15) << r.source;
        click(MMControl::Stop);
        frm->btnClose->click();
    }

    // The chosen input goes: the default one is checked, without a word.
    inputEntry("Monitor of FeedB")->trigger();
    runOk({"pactl", "unload-module", feedB});
    EXPECT_TRUE(WaitUntil([&] { return inputEntries() == expectedEntries("mic"); }, 5000));
    EXPECT_EQ(inputEntry("Monitor of FeedB"), nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    // Choosing the default's entry means the default.
    inputEntry(expectedEntries("").front().c_str())->trigger();
    EXPECT_TRUE(frm->RecordingInput.isEmpty());
    EXPECT_TRUE(UserSettings::RecordingInput().isEmpty());
}

// --- Kept for the user

TEST_F(InputWindowTest, entryAndInputAreKeptAcrossARestartAndAGoneInputFallsBackQuietly) {
    loadFeedB();
    ASSERT_TRUE(WaitUntil([&] { return inputEntry("Monitor of FeedB") != nullptr; }, 5000));
    turnLevelOn();
    inputEntry("Monitor of FeedB")->trigger();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(dir.file("config/taluvo/taluvo.conf"))));

    restartWindow();
    EXPECT_TRUE(frm->ShowInputLevel);
    EXPECT_TRUE(menuEntry(IDM_INPUTLEVEL)->isChecked());
    EXPECT_EQ(inputEntries(), expectedEntries("feedB.monitor"));
    feedTone("feedA", 440);
    feedTone("feedB", 1500);
    EXPECT_NEAR(recordFrequency(dir.file("kept.wav")), 1500, 225);
    frm->btnClose->click();

    // Started with the input gone: the default one, no box; the choice stays for when it is back.
    feeds.clear();
    runOk({"pactl", "unload-module", feedB});
    runOk({"pactl", "set-default-source", "feedA.monitor"});
    boxes.clear();
    restartWindow();
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    EXPECT_EQ(inputEntries(), expectedEntries("feedA.monitor"));
    feedTone("feedA", 440);
    EXPECT_NEAR(recordFrequency(dir.file("fallback.wav")), 440, 66);
    EXPECT_EQ(UserSettings::RecordingInput(), "feedB.monitor");

    // Turned off again, it starts off; the machine's settings store holds none of it.
    menuEntry(IDM_INPUTLEVEL)->trigger();
    restartWindow();
    EXPECT_FALSE(frm->ShowInputLevel);
    EXPECT_FALSE(menuEntry(IDM_INPUTLEVEL)->isChecked());
    QSettings file(UserSettings::FilePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value("RecordingInput").toString(), "feedB.monitor");
}
