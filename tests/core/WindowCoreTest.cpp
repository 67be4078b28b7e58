// The window's core read without a window: the rows the handlers apply, and what the desktop's media
// controls are offered in each transport state.
#include <QFile>
#include <gtest/gtest.h>

#include "app/core/DeviceTypes.h"
#include "app/core/TimeCode.h"
#include "app/core/WindowState.h"

using namespace windowcore;

namespace {

// Applies rows to a state as the handlers do, from the closed window with a wave file's choice.
WindowState After(std::initializer_list<Row> rows, const char* command, bool media = true) {
    WindowState state;
    for (Row r : rows)
        state.ButtonOn = Applied(state.ButtonOn, r);
    state.CurrentCommand = QString::fromLatin1(command);
    if (media) state.MediaFile = QStringLiteral("/music/a.wav");
    return state;
}

std::string OnString(const ButtonStates& on) {
    std::string s;
    for (bool b : on)
        s += b ? '1' : '0';
    return s;
}

} // namespace

// The media controls' properties for each transport state the handlers reach, as the controllers
// read them (CanPlay and CanPause for the open media, not only this moment).
TEST(PlayerView, followsTheTransportStateOfTheWindow) {
    struct Case {
        const char* name;
        WindowState state;
        bool cd, loop;
        const char* status;
        bool canPlay, canPause, canNext, canPrev;
        const char* loopStatus;
    };
    const Case cases[] = {
        {"closed", After({Row::Closed}, "close", false), false, false, "Stopped", false, false, false, false,
         "None"},
        {"opened", After({Row::Closed, Row::Opened, Row::Ready}, "open"), false, false, "Stopped", true,
         false, true, true, "None"},
        {"playing", After({Row::Closed, Row::Opened, Row::Ready, Row::Playing}, "play"), false, true,
         "Playing", true, true, true, true, "Track"},
        {"paused",
         After({Row::Closed, Row::Opened, Row::Ready, Row::Playing, Row::Halted, Row::PlayPaused}, "pause"),
         false, false, "Paused", true, true, true, true, "None"},
        {"stopped",
         After({Row::Closed, Row::Opened, Row::Ready, Row::Playing, Row::Halted, Row::PlayStopped}, "stop"),
         false, false, "Stopped", true, false, true, true, "None"},
        {"recording", After({Row::Closed, Row::WaveChosen, Row::FilesLocked, Row::Recording}, "record"),
         false, false, "Playing", true, true, false, false, "None"},
        {"take stopped",
         After({Row::Closed, Row::FilesLocked, Row::Recording, Row::Halted, Row::TakeStopped}, "stop"), false,
         false, "Stopped", false, false, false, false, "None"},
        {"a CD whose disc is not open yet", After({Row::Closed}, "open", false), true, false, "Stopped",
         false, false, false, false, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState state = c.state;
        if (c.cd) state.CdIsOpen = false;
        const PlayerView view = ViewOf(state, c.cd, c.loop);
        EXPECT_EQ(view.playbackStatus, c.status);
        EXPECT_EQ(view.canPlay, c.canPlay);
        EXPECT_EQ(view.canPause, c.canPause);
        EXPECT_EQ(view.canGoNext, c.canNext);
        EXPECT_EQ(view.canGoPrevious, c.canPrev);
        EXPECT_EQ(view.loopStatus, c.loopStatus);
    }
}

// The rows that stand for whole states leave every button as that state has it, whatever came before;
// a take that is stopped or paused is unsaved until a row turns Save off.
TEST(ButtonRows, wholeStatesDoNotDependOnWhatCameBefore) {
    //                              Prev Next Play Pause Back Step Stop Rec Eject Open Close Save
    EXPECT_EQ(OnString(After({Row::Closed}, "close").ButtonOn), "000000000100");
    EXPECT_EQ(OnString(After({Row::Closed, Row::Opened, Row::Ready}, "open").ButtonOn), "111000000010");
    EXPECT_EQ(OnString(After({Row::Closed, Row::Opened, Row::CdReady}, "open").ButtonOn), "111000001010");
    ButtonStates all;
    all.fill(true);
    EXPECT_EQ(OnString(Applied(all, Row::Closed)), "000000010100") << "Record follows the device choice";
    EXPECT_EQ(OnString(Applied(Applied(all, Row::Recording), Row::FilesLocked)), "000111101010");
    for (int r = 0; r < RowCount; ++r)
        EXPECT_STRNE(NameOf(Row(r)), "") << r;
}

TEST(DeviceTypes, areTheListsEntriesAndChooseTheTypeOfAFileFromOutside) {
    EXPECT_EQ(DeviceTypeNames(), QStringList({"AVIVideo", "CDAudio", "DAT", "Sequencer", "WaveAudio"}));
    EXPECT_STREQ(DeviceTypeAt(kWave).filterDescription, "Wave Audio (*.wav)");
    const std::pair<const char*, int> files[] = {
        {"/a/b.WAV", kWave},      {"/a/b.flac", kWave}, {"/a/b.oga", kWave}, {"/a/b.Mid", kSequencer},
        {"/a/b.rmi", kSequencer}, {"/a/b.avi", kAvi},   {"/a/b.CUE", kCd},   {"/a.wav/b", kDat},
        {"/a/b.xyz", kDat},       {"/a/b.", kDat}};
    for (const auto& [path, index] : files)
        EXPECT_EQ(DeviceIndexForFile(QString::fromLatin1(path)), index) << path;
}

// The desktop entry offers the program for exactly the types the table opens.
TEST(DeviceTypes, areTheTypesTheDesktopEntryOffers) {
    QFile entry(QStringLiteral(TALUVO_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList offered;
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("MimeType="))
            offered = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList table = DeviceMimeTypes();
    offered.sort();
    table.sort();
    EXPECT_EQ(offered, table);
}

TEST(TimeCodes, areReadFieldByField) {
    const basRecorder::TimeCode position = basRecorder::ReadTmsf(QStringLiteral("03:01:07:15"));
    EXPECT_EQ(position.track, 3);
    EXPECT_EQ(position.wholeSeconds(), 67);
    EXPECT_EQ(position.microseconds(), 67'200'000);
    EXPECT_EQ(basRecorder::ReadMsf(QStringLiteral("04:10:74")).microseconds(), 250'000'000 + 74'000'000 / 75);
    EXPECT_EQ(basRecorder::ReadMsf(QStringLiteral("")).microseconds(), 0);
    EXPECT_EQ(basRecorder::ReadTmsf(QStringLiteral("xx:9")).minutes, 9);
}
