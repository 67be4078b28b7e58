// Opening, saving, the transport buttons and the done handling, on real files made by sox.
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "tests/window/WindowFixture.h"

using testsupport::makeTone;
using testsupport::soundSeconds;
namespace fs = std::filesystem;

namespace {

// Each character is one button's enabled flag, in the order ButtonStates writes them. The playing
// pattern below differs from this one at positions 2, 3 and 6, where Play gives way to Pause and
// Stop.
constexpr char kOpen[] = "111000000";    // Prev Next Play on; Pause Stop Record off
constexpr char kPlaying[] = "110100100"; // Prev Next Pause Stop on; Play Record off

} // namespace

// Opening goes through exactly one file dialog, which must be an open dialog for an existing file
// with Wave as its first filter. The window then shows the path with the cursor after its last
// character and moves to the open state. Of Open, Save and Close only Close is left enabled, the
// device list is locked and no message box appears.
TEST_F(WindowTest, openShowsTheWaveDialogAndEntersTheOpenState) {
    const std::string path = dir.file("Tone One.WAV");
    makeTone(path, 1.0);
    openFile(path);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Open Wave Audio");
    // value(0) yields an empty string when the list is empty, so a dialog without filters fails
    // this check instead of indexing out of range.
    EXPECT_TRUE(dialogs[0].filters.value(0).startsWith("Wave Audio (*.wav)"));
    EXPECT_TRUE(dialogs[0].mustExist);
    EXPECT_FALSE(dialogs[0].save);
    // Wave files first; the compressed formats it plays, Sun audio and all of them together follow.
    EXPECT_TRUE(
        frm->FileFilter.startsWith(QStringLiteral("Wave Audio (*.wav)") + QChar(0) + "*.wav" + QChar(0)));
    // FileFilter holds description and pattern separated by NUL characters, while the dialog
    // receives one entry per format; seven such entries are expected.
    EXPECT_EQ(dialogs[0].filters.size(), 7);
    EXPECT_EQ(frm->txtFile->text(), QString::fromStdString(path));
    EXPECT_EQ(frm->txtFile->cursorPosition(), frm->txtFile->text().size());
    EXPECT_EQ(frm->CurrentCommand, "open");
    EXPECT_EQ(left(), "OPEN");
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);
    EXPECT_FALSE(frm->btnOpen->isEnabled());
    EXPECT_FALSE(frm->btnSave->isEnabled());
    EXPECT_TRUE(frm->btnClose->isEnabled());
    EXPECT_FALSE(frm->cboDev->isEnabled());
    EXPECT_EQ(frm->mci->TimeFormat(), 0);
    EXPECT_EQ(frm->mci->UpdateInterval(), 10);
    EXPECT_TRUE(boxes.empty());
}

// One row per device entry: the combo index passed to choose, the dialog title expected for it and
// the text the first filter must start with.
struct DialogCase {
    int index;
    const char* title;
    const char* filter;
};

class OpenDialogTest : public WindowTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(OpenDialogTest, titleAndFilterFollowTheDevice) {
    choose(GetParam().index);
    // An empty answer is how a cancelled dialog is simulated; it is queued before the click so the
    // dialog takes it.
    dialogAnswers.push_back(QString()); // cancelled
    frm->btnOpen->click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, GetParam().title);
    EXPECT_TRUE(dialogs[0].filters.value(0).startsWith(GetParam().filter));
    // A cancelled dialog changes nothing.
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_TRUE(frm->btnOpen->isEnabled());
}

TEST_F(WindowTest, theWaveOpenDialogAlsoOffersEverySoundItPlays) {
    // Index 4 is the Wave Audio entry, as the parameterised cases below pair it with that title.
    choose(4);
    dialogAnswers.push_back(QString());
    frm->btnOpen->click();
    ASSERT_EQ(dialogs.size(), 1u);
    const QStringList& filters = dialogs[0].filters;
    ASSERT_EQ(filters.size(), 7) << filters.join("|").toStdString();
    EXPECT_TRUE(filters[0].startsWith("Wave Audio (*.wav)")) << "the wave filter stays the first";
    EXPECT_TRUE(filters[5].startsWith("Sun Audio (*.au)"));
    EXPECT_TRUE(filters[6].startsWith("All supported sounds")) << filters[6].toStdString();
    // The combined filter has to list every pattern, including both Ogg extensions and Opus.
    for (const char* pattern : {"*.wav", "*.au", "*.flac", "*.ogg", "*.oga", "*.opus", "*.mp3"})
        EXPECT_TRUE(filters[6].contains(pattern)) << pattern;
}

// Indexes 0, 2, 3 and 4 each get one run of the parameterised test.
INSTANTIATE_TEST_SUITE_P(
    Devices, OpenDialogTest,
    ::testing::Values(DialogCase{0, "Open Video for Windows", "Video for Windows (*.avi)"},
                      DialogCase{2, "Open Digital Audio DAT", "Digital Audio DAT (*.dat)"},
                      DialogCase{3, "Open Sequencer MIDI", "Sequencer MIDI (*.mid, *.rmi, *.au)"},
                      DialogCase{4, "Open Wave Audio", "Wave Audio (*.wav)"}));

// One click, and the status text, current command and button pattern expected right after it.
struct Step {
    MMControl::Button button;
    const char* status;
    const char* command;
    const char* buttons;
};

TEST_F(WindowTest, transportButtonsFollowTheirStateTable) {
    // With looping off, reaching the end would not restart playback; in the table only the final
    // Next takes the command back to open.
    basRecorder::PlayLoop = false;
    const std::string path = dir.file("long.wav");
    makeTone(path, 4.0);
    openFile(path);
    // Trace: Pause gives the open pattern while the command reads pause. Next and Prev while
    // stopped move to END and BEGIN but leave the command at stop. Prev while playing rewinds and
    // keeps playing. Next while playing ends playback and returns the command to open, not stop.
    const Step steps[] = {
        {MMControl::Play, "PLAY", "play", kPlaying}, {MMControl::Pause, "PAUSE", "pause", kOpen},
        {MMControl::Play, "PLAY", "play", kPlaying}, {MMControl::Stop, "STOP", "stop", kOpen},
        {MMControl::Next, "END", "stop", kOpen},     {MMControl::Prev, "BEGIN", "stop", kOpen},
        {MMControl::Play, "PLAY", "play", kPlaying}, {MMControl::Prev, "BEGIN", "play", kPlaying},
        {MMControl::Next, "END", "open", kOpen},
    };
    int n = 0;
    for (const Step& s : steps) {
        // Failures carry the 1-based step number.
        SCOPED_TRACE("step " + std::to_string(++n));
        click(s.button);
        EXPECT_EQ(left(), s.status);
        EXPECT_EQ(frm->CurrentCommand, s.command);
        EXPECT_EQ(ButtonStates(frm->mci), s.buttons);
        EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
        Pump(30);
    }
    EXPECT_TRUE(boxes.empty());
}

// Before play the right status pane shows zero time; during play it reaches one second and the
// progress value sits mid-range; after Stop the progress is cleared.
TEST_F(WindowTest, statusUpdateShowsTimeAndProgressWhilePlaying) {
    const std::string path = dir.file("tone.wav");
    makeTone(path, 3.0);
    openFile(path);
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Time: 0:00"; }, 2000));
    click(MMControl::Play);
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Time: 0:01"; }, 4000))
        << frm->StatusRight.toStdString();
    // The first second of the 3-second tone spans a third to two thirds of it, well inside the 20
    // to 80 window.
    EXPECT_GT(frm->StatusPercent, 20);
    EXPECT_LT(frm->StatusPercent, 80);
    click(MMControl::Stop);
    Pump(50);
    EXPECT_EQ(frm->StatusPercent, 0); // no bar while stopped
}

// A 0.4-second tone with looping off ends on its own. The window shows DONE and returns to the
// open command and the open button pattern.
TEST_F(WindowTest, endOfPlayWithoutLoopLeavesTheWindowReady) {
    basRecorder::PlayLoop = false;
    const std::string path = dir.file("short.wav");
    makeTone(path, 0.4);
    openFile(path);
    click(MMControl::Play);
    ASSERT_TRUE(WaitUntil([&] { return left() == "DONE"; }, 5000)) << left().toStdString();
    EXPECT_EQ(frm->CurrentCommand, "open");
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);
}

TEST_F(WindowTest, endOfPlayWithLoopRestartsFromTheStart) {
    basRecorder::PlayLoop = true;
    const std::string path = dir.file("short.wav");
    makeTone(path, 0.5);
    openFile(path);
    click(MMControl::Play);
    // highest keeps the furthest position seen, and a later reading more than 200 below it counts
    // as a wrap. For example, highest 480 and a reading of 10 give 210 < 480, while backward
    // jitter under 200 is ignored.
    long highest = 0;
    bool wrapped = false;
    // The result of WaitUntil is ignored; the expectation on wrapped reports a timeout.
    WaitUntil(
        [&] {
            const long pos = frm->mci->Position();
            if (pos + 200 < highest) wrapped = true;
            highest = std::max(highest, pos);
            return wrapped;
        },
        5000);
    EXPECT_TRUE(wrapped);
    // Once it has wrapped, the window is still in the play state with the playing pattern.
    EXPECT_EQ(left(), "PLAY");
    EXPECT_EQ(frm->CurrentCommand, "play");
    EXPECT_EQ(ButtonStates(frm->mci), kPlaying);
}

// Two broken files, one cut short and one empty, must each leave the window closed with Play
// disabled. A good file afterwards opens and plays without any message box.
TEST_F(WindowTest, badFilesLeaveAUsableWindow) {
    const std::string good = dir.file("good.wav");
    makeTone(good, 2.0);
    const std::string cut = dir.file("cut.wav");
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Thirty bytes end inside the RIFF format chunk, before any sample data.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, 30);
    }
    const std::string empty = dir.file("empty.wav");
    // Braces make this a temporary stream that creates the zero-length file; with parentheses the
    // line would declare a variable named empty instead.
    std::ofstream{empty};
    for (const std::string& bad : {cut, empty}) {
        SCOPED_TRACE(bad);
        openFile(bad);
        EXPECT_EQ(frm->CurrentCommand, "close");
        EXPECT_FALSE(frm->mci->PlayEnabled());
    }
    // The bad opens may have shown message boxes; clearing them makes the final check apply to the
    // good file alone.
    boxes.clear();
    openFile(good);
    click(MMControl::Play);
    EXPECT_EQ(left(), "PLAY");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(WaitUntil([&] { return frm->mci->Position() > 100; }, 3000));
}

// The cases put dots, spaces and .wav in the folder name as well as in the file name.
struct RecordCase {
    const char* folder; // holds the title in its name
    const char* title;
};

class RecordingTest : public WindowTest, public ::testing::WithParamInterface<RecordCase> {};

// Record first asks for a target through a save dialog, then enters the record state with only
// Pause and Stop enabled and the chosen path as the device file name. Stop enables Save, and Save
// writes the file and reopens it as an ordinary open sound.
TEST_P(RecordingTest, recordsToTheChosenPathAndSaveReopensIt) {
    const fs::path folder = dir.path() / GetParam().folder;
    fs::create_directories(folder);
    const std::string chosen = (folder / GetParam().title).string();
    // A file already at the chosen path must end up replaced by the recording.
    std::ofstream(chosen) << "an old file at the chosen path is replaced";

    dialogAnswers.push_back(QString::fromStdString(chosen));
    // The clock starts before Record, so wall time also covers the dialog and the clicks; the 0.5
    // tolerance below leaves room for them.
    QElapsedTimer clock;
    clock.start();
    click(MMControl::Record);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].title, "File Wave Audio to Record?");
    EXPECT_EQ(dialogs[0].defaultExtension, "wav");
    EXPECT_EQ(left(), "RECORD");
    EXPECT_EQ(frm->CurrentCommand, "record");
    EXPECT_EQ(ButtonStates(frm->mci), "000100100");
    EXPECT_FALSE(frm->btnOpen->isEnabled());
    EXPECT_FALSE(frm->btnSave->isEnabled());
    EXPECT_FALSE(frm->cboDev->isEnabled());
    EXPECT_EQ(frm->mci->FileName(), QString::fromStdString(chosen));

    Pump(1000);
    click(MMControl::Stop);
    const double wall = clock.elapsed() / 1000.0;
    EXPECT_EQ(left(), "STOP");
    EXPECT_TRUE(frm->btnSave->isEnabled());
    // Length divided by 1000 is compared with seconds, so it counts milliseconds here; a take of
    // about one second must match the wall clock within half a second.
    const double recorded = frm->mci->Length() / 1000.0;
    EXPECT_NEAR(recorded, wall, 0.5);

    frm->btnSave->click();
    EXPECT_EQ(left(), "OPEN");
    EXPECT_EQ(frm->CurrentCommand, "open");
    // An empty RecordFileName shows nothing is left waiting to be saved.
    EXPECT_TRUE(frm->RecordFileName.isEmpty());
    EXPECT_EQ(frm->txtFile->text(), QString::fromStdString(chosen));
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(fs::exists(chosen));
    // The saved file's duration, read back from disk, must match what the device reported within
    // 50 ms.
    EXPECT_NEAR(soundSeconds(chosen), recorded, 0.05);
    // Only the chosen file is in the folder: no name cut to eight characters, no leftovers.
    int files = 0;
    // Only regular files are counted, so a directory inside the folder would not be.
    for (const auto& e : fs::directory_iterator(folder))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // The reopened file is the recording: it plays.
    click(MMControl::Play);
    EXPECT_EQ(left(), "PLAY");
    EXPECT_EQ(frm->mci->Error(), 0);
}

// Three folder and name pairs: a folder containing .wav and a space, a folder named exactly like
// the file, and a plain name that gains nothing.
INSTANTIATE_TEST_SUITE_P(Names, RecordingTest,
                         ::testing::Values(RecordCase{"recording.wav takes", "recording.wav"},
                                           RecordCase{"take.one.wav", "take.one.wav"},
                                           RecordCase{"abc", "abc.wav"}));

// Pause during a recording enables Save and leaves only Record enabled. Record again continues the
// same take without a second dialog, and the length must grow past the paused value by more than
// 200.
TEST_F(WindowTest, pauseAndRecordResumeTheSameRecording) {
    const std::string chosen = dir.file("resumed.wav");
    dialogAnswers.push_back(QString::fromStdString(chosen));
    click(MMControl::Record);
    Pump(400);
    click(MMControl::Pause);
    EXPECT_EQ(left(), "PAUSE");
    EXPECT_TRUE(frm->btnSave->isEnabled());
    EXPECT_EQ(ButtonStates(frm->mci), "000000010");
    // The take's length at the pause is the baseline the resumed part must exceed.
    const long paused = frm->mci->Length();
    click(MMControl::Record);
    EXPECT_EQ(left(), "RECORD");
    EXPECT_EQ(frm->mci->RecordMode(), 0);
    EXPECT_EQ(dialogs.size(), 1u); // no second dialog
    Pump(400);
    click(MMControl::Stop);
    EXPECT_GT(frm->mci->Length(), paused + 200);
    const double recorded = frm->mci->Length() / 1000.0;
    frm->btnSave->click();
    // The saved file holds both parts, matching the device length within 0.05 seconds.
    EXPECT_NEAR(soundSeconds(chosen), recorded, 0.05);
}

// A file already at the chosen path keeps its 3 seconds through recording and Stop, so the take is
// not written over it before Save.
TEST_F(WindowTest, anExistingFileAtTheChosenPathStaysUntilSaveReplacesIt) {
    const std::string chosen = dir.file("old take.wav");
    makeTone(chosen, 3.0);
    dialogAnswers.push_back(QString::fromStdString(chosen));
    click(MMControl::Record);
    Pump(400);
    click(MMControl::Stop);
    EXPECT_NEAR(soundSeconds(chosen), 3.0, 0.01) << "the old file is untouched while the new one waits";
    const double recorded = frm->mci->Length() / 1000.0;
    frm->btnSave->click();
    EXPECT_NEAR(soundSeconds(chosen), recorded, 0.05);
}

// A cancelled record dialog leaves the window closed with Open usable and only Record enabled.
TEST_F(WindowTest, cancelledRecordDialogChangesNothing) {
    dialogAnswers.push_back(QString());
    click(MMControl::Record);
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_TRUE(frm->btnOpen->isEnabled());
    EXPECT_EQ(ButtonStates(frm->mci), "000000010");
}

TEST_F(WindowTest, recordingWhereNoFileCanBeMadeIsReportedNotShownAsRecording) {
    // A "folder" that is a plain file: no one, root included, can create a file below it.
    const std::string notAFolder = dir.file("plain");
    std::ofstream(notAFolder) << "x";
    dialogAnswers.push_back(QString::fromStdString(notAFolder + "/x.wav"));
    click(MMControl::Record);
    Pump(200);
    // The failure must give exactly one critical message box and leave the window closed with no
    // pending record name, rather than in the record state.
    ASSERT_EQ(boxes.size(), 1u);
    // Masking with vbCritical checks the icon while allowing other style bits.
    EXPECT_EQ(boxes[0].style & vbCritical, vbCritical);
    EXPECT_EQ(left(), "CLOSE");
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_TRUE(frm->RecordFileName.isEmpty());
    EXPECT_EQ(ButtonStates(frm->mci), "000000010");
}

// Whether the take was stopped before closing, and the message-box answer queued for the exit
// question.
struct CloseAnswer {
    bool stopFirst; // stopped (Save enabled) or still recording
    int answer;
};

class ClosingQuestionTest : public WindowTest, public ::testing::WithParamInterface<CloseAnswer> {};

// Closing with an unsaved take asks a Yes/No question. No keeps the window open with its command
// and record name unchanged and the take still savable; Yes lets it close.
TEST_P(ClosingQuestionTest, unsavedRecordingAsksBeforeTheWindowCloses) {
    const std::string chosen = dir.file("unsaved.wav");
    dialogAnswers.push_back(QString::fromStdString(chosen));
    click(MMControl::Record);
    Pump(300);
    if (GetParam().stopFirst) click(MMControl::Stop);
    const QString before = frm->CurrentCommand;
    boxAnswers.push_back(GetParam().answer);
    frm->close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File Wave not saved. Do you want to exit anyway?");
    EXPECT_EQ(boxes[0].title, "Exit");
    // vbDefaultButton2 makes the second button, No, the default.
    EXPECT_EQ(boxes[0].style, vbYesNo | vbExclamation | vbDefaultButton2);
    if (GetParam().answer == vbNo) {
        EXPECT_TRUE(frm->isVisible());
        EXPECT_EQ(frm->CurrentCommand, before);
        EXPECT_EQ(frm->RecordFileName, QString::fromStdString(chosen));
        // Save is enabled only when the take was stopped before the close attempt.
        EXPECT_EQ(frm->btnSave->isEnabled(), GetParam().stopFirst);
        // The recording is still there to be saved.
        if (!GetParam().stopFirst) click(MMControl::Stop);
        frm->btnSave->click();
        // The take recorded during Pump(300) must come out longer than 0.2 seconds.
        EXPECT_GT(soundSeconds(chosen), 0.2);
    } else {
        EXPECT_FALSE(frm->isVisible());
    }
}

// The three runs: stopped then No, stopped then Yes, and still recording then No.
INSTANTIATE_TEST_SUITE_P(Answers, ClosingQuestionTest,
                         ::testing::Values(CloseAnswer{true, vbNo}, CloseAnswer{true, vbYes},
                                           CloseAnswer{false, vbNo}));

// Closing during playback, with nothing recorded, asks nothing: the window hides and the command
// drops to close.
TEST_F(WindowTest, closingWhilePlayingStopsAndClosesWithoutAsking) {
    const std::string path = dir.file("tone.wav");
    makeTone(path, 2.0);
    openFile(path);
    click(MMControl::Play);
    frm->close();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(frm->CurrentCommand, "close");
}
