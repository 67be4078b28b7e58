// The video, sequencer and DAT devices through the window: numbered AVIs made by ffmpeg (each frame
// shows its own number, read back from the video pane's pixels), MIDI files written byte by byte,
// and sound made by sox.
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "app/media/MciNotify.h"
#include "app/media/VideoPane.h"
#include "tests/window/WindowFixture.h"
#include "tests/window/WindowMedia.h"

using namespace windowtest;

namespace {

// Buttons in the order Prev, Next, Play, Pause, Back, Step, Stop, Record, Eject.
constexpr char kOpen[] = "111000000";
// Each character is one button's enabled state, in the order listed above.
constexpr char kVideoOpen[] = "111011000"; // Back and Step too
// While playing, only Prev, Next, Pause and Stop are usable.
constexpr char kPlaying[] = "110100100";
constexpr char kClosed[] = "000000000";

// The number the video pane's last frame shows (-1 before any, or if unreadable).
int PaneShows(const VideoPane* pane) {
    // readFrameNumber decodes the frame's pixels, using bytesPerLine as the row stride.
    const QImage image = pane->currentImage();
    if (image.isNull()) return -1;
    return videotest::readFrameNumber(image.width(), image.height(), int(image.bytesPerLine()),
                                      image.constBits());
}

} // namespace

class MediaWindowTest : public WindowTest {
  protected:
    void openAs(int device, const std::string& path) {
        // Selects the device before opening, because the open dialog and the way the file is
        // handled follow the chosen device.
        choose(device);
        openFile(path);
        // An assertion failure here ends only this helper; the calling test continues unless it
        // checks for the failure itself.
        ASSERT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    }
    bool shows(int frame, int ms = 3000) {
        // Polls the pane until it shows the given frame, for up to `ms` milliseconds (3 s by
        // default).
        return WaitUntil([&] { return PaneShows(frm->picDis) == frame; }, ms);
    }
};

// --- AVIVideo

TEST_F(MediaWindowTest, aviOpensInFramesAndBackAndStepMoveOneFrameOnThePane) {
    const std::string path = MakeAvi(dir, 1.0, true);
    openAs(kAvi, path);
    // Exactly one file dialog was shown, with the title of the video device.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Open Video for Windows");
    EXPECT_EQ(left(), "OPEN");
    EXPECT_EQ(frm->CurrentCommand, "open");
    EXPECT_EQ(frm->mci->TimeFormat(), 3);
    EXPECT_TRUE(frm->mci->BackVisible());
    EXPECT_TRUE(frm->mci->StepVisible());
    EXPECT_EQ(ButtonStates(frm->mci), kVideoOpen);
    EXPECT_TRUE(frm->picDis->isVisible());
    EXPECT_EQ(frm->mci->hWndDisplay(), frm->picDis);
    // The one-second clip reports a length of 25 frames.
    EXPECT_EQ(frm->mci->Length(), 25);
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Frame: 0"; }, 2000))
        << frm->StatusRight.toStdString();

    struct Move {
        MMControl::Button button;
        const char* status;
        long frame;
    };
    // Starting from frame 0, the moves go to 1, 2, 3, then back to 2 and 1, and forward to 2. Each
    // move is checked against the position, the pane's decoded number, the pane's own frame
    // counter and the unchanged button states.
    const Move moves[] = {{MMControl::Step, "STEP", 1}, {MMControl::Step, "STEP", 2},
                          {MMControl::Step, "STEP", 3}, {MMControl::Back, "BACK", 2},
                          {MMControl::Back, "BACK", 1}, {MMControl::Step, "STEP", 2}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.status + std::to_string(m.frame));
        click(m.button);
        EXPECT_EQ(left(), m.status);
        EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
        EXPECT_EQ(frm->mci->Position(), m.frame);
        EXPECT_TRUE(shows(int(m.frame))) << PaneShows(frm->picDis);
        EXPECT_EQ(frm->picDis->currentFrameNumber(), m.frame);
        EXPECT_EQ(frm->CurrentCommand, "open");
        EXPECT_EQ(ButtonStates(frm->mci), kVideoOpen);
    }
    // The status line has to catch up with the last move, frame 2.
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Frame: 2"; }, 2000))
        << frm->StatusRight.toStdString();
    EXPECT_NEAR(frm->StatusPercent, 8.0, 0.01); // 2 of 25 frames

    // Play hides Back and Step from use; Stop rewinds to the first frame and gives them back.
    click(MMControl::Play);
    EXPECT_EQ(ButtonStates(frm->mci), kPlaying);
    // Waiting until frame 6 shows makes sure play has really moved the pane before Stop is tested.
    EXPECT_TRUE(WaitUntil([&] { return PaneShows(frm->picDis) >= 6; }, 3000));
    click(MMControl::Stop);
    EXPECT_EQ(left(), "STOP");
    EXPECT_EQ(frm->mci->Position(), 0);
    EXPECT_TRUE(shows(0));
    EXPECT_EQ(ButtonStates(frm->mci), kVideoOpen);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MediaWindowTest, aviPausedStepsThenPlayGoesOnFromTheSteppedFrame) {
    // Looping is turned off so the two-second clip plays on and does not wrap while the frames are
    // watched.
    basRecorder::PlayLoop = false;
    openAs(kAvi, MakeAvi(dir, 2.0, true));
    click(MMControl::Play);
    ASSERT_TRUE(WaitUntil([&] { return PaneShows(frm->picDis) >= 5; }, 3000));
    click(MMControl::Pause);
    EXPECT_EQ(left(), "PAUSE");
    // Pausing gives the same button states as a freshly opened video: Back and Step become usable
    // again.
    EXPECT_EQ(ButtonStates(frm->mci), "111011000");
    const long paused = frm->mci->Position();
    EXPECT_TRUE(shows(int(paused)));
    // Waits 200 ms to check that the position really holds still while paused.
    Pump(200);
    EXPECT_EQ(frm->mci->Position(), paused) << "paused";
    click(MMControl::Step);
    click(MMControl::Step);
    click(MMControl::Back);
    // Two Steps and one Back leave the position one frame past where it paused.
    EXPECT_EQ(frm->mci->Position(), paused + 1);
    EXPECT_TRUE(shows(int(paused + 1)));
    // Stepping while paused keeps the command at "pause", so the next Play resumes and does not
    // restart.
    EXPECT_EQ(frm->CurrentCommand, "pause");
    click(MMControl::Play);
    EXPECT_EQ(left(), "PLAY");
    EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    // Onwards from the stepped frame, never from before it.
    int lowest = 1000;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const int shown = PaneShows(frm->picDis);
            if (shown >= 0) lowest = std::min(lowest, shown);
            return shown >= paused + 8;
        },
        3000));
    EXPECT_GE(lowest, paused + 1);
    EXPECT_TRUE(boxes.empty());
}

struct AviPlayCase {
    bool audio;
    bool loop;
};

class AviPlayTest : public MediaWindowTest, public ::testing::WithParamInterface<AviPlayCase> {};

TEST_P(AviPlayTest, playAdvancesThePaneAndEndsWithTheDoneHandling) {
    basRecorder::PlayLoop = GetParam().loop;
    openAs(kAvi, MakeAvi(dir, 1.0, GetParam().audio));
    click(MMControl::Play);
    EXPECT_EQ(left(), "PLAY");
    EXPECT_EQ(frm->CurrentCommand, "play");
    // Frames come in order, and the status line follows them.
    int highest = -1;
    bool wrapped = false, backwards = false;
    const bool ended = WaitUntil(
        [&] {
            const int shown = PaneShows(frm->picDis);
            // A drop of more than 10 frames counts as a wrap: with highest 24, showing 2 is a
            // wrap. A smaller drop, such as 20 after 24, counts as going backwards, which must
            // never happen.
            if (shown >= 0 && shown + 10 < highest)
                wrapped = true;
            else if (shown >= 0 && shown < highest)
                backwards = true;
            highest = std::max(highest, shown);
            // Looping cases end at the first wrap; the others wait for the status to read DONE.
            return GetParam().loop ? wrapped : left() == "DONE";
        },
        6000);
    ASSERT_TRUE(ended) << left().toStdString() << " at frame " << highest;
    EXPECT_FALSE(backwards);
    // At least 20 of the 25 frames must have been seen, so frames may be skipped but play must get
    // near the end.
    EXPECT_GE(highest, 20);
    EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    if (GetParam().loop) {
        EXPECT_EQ(left(), "PLAY");
        EXPECT_EQ(frm->CurrentCommand, "play");
        EXPECT_EQ(ButtonStates(frm->mci), kPlaying);
        EXPECT_TRUE(
            WaitUntil([&] { return frm->StatusRight.startsWith("Frame: ") && frm->StatusPercent > 0; }));
    } else {
        // After the end without looping, the window is back to merely open: Play is usable, while
        // Pause and Stop are not.
        EXPECT_EQ(frm->CurrentCommand, "open");
        EXPECT_TRUE(frm->mci->PlayEnabled());
        EXPECT_FALSE(frm->mci->PauseEnabled());
        EXPECT_FALSE(frm->mci->StopEnabled());
        // Played again from the end, it starts over.
        click(MMControl::Play);
        EXPECT_EQ(left(), "PLAY");
        // Any frame below 10 shows that play started over from the beginning and did not stay at
        // the end.
        EXPECT_TRUE(WaitUntil([&] { return PaneShows(frm->picDis) < 10; }, 3000));
    }
    EXPECT_TRUE(boxes.empty());
}

// Covers every combination of a clip with or without sound and looping on or off.
INSTANTIATE_TEST_SUITE_P(Clips, AviPlayTest,
                         ::testing::Values(AviPlayCase{true, false}, AviPlayCase{false, false},
                                           AviPlayCase{true, true}, AviPlayCase{false, true}));

// --- Sequencer

struct SeqCase {
    const char* name;
    bool midi;
};

class SequencerWindowTest : public MediaWindowTest, public ::testing::WithParamInterface<SeqCase> {};

TEST_P(SequencerWindowTest, stopPrevAndNextSeekByPosition) {
    basRecorder::PlayLoop = false;
    std::string path;
    // Both MIDI and AU files go through the sequencer device, and must give the same length and
    // the same seek behaviour.
    if (GetParam().midi) {
        path = dir.file("song.mid");
        MakeMidi(path, 3.0);
    } else {
        path = MakeAu(dir, 3.0);
    }
    openAs(kSequencer, path);
    EXPECT_EQ(left(), "OPEN");
    EXPECT_EQ(frm->mci->TimeFormat(), 0);
    EXPECT_FALSE(frm->mci->BackVisible());
    EXPECT_FALSE(frm->picDis->isVisible());
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);
    const long length = frm->mci->Length();
    // A 3-second file must report a length within 100 of 3000.
    EXPECT_NEAR(length, 3000, 100);

    click(MMControl::Play);
    ASSERT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    EXPECT_EQ(left(), "PLAY");
    // Play must get past 400 before Prev, so the jump back to under 300 can be seen.
    ASSERT_TRUE(WaitUntil([&] { return frm->mci->Position() > 400; }, 3000)) << frm->mci->Position();
    EXPECT_TRUE(frm->StatusRight.startsWith("Time: 0:0")) << frm->StatusRight.toStdString();

    click(MMControl::Prev); // while playing: from the start, still playing
    EXPECT_EQ(left(), "BEGIN");
    EXPECT_EQ(frm->CurrentCommand, "play");
    EXPECT_EQ(ButtonStates(frm->mci), kPlaying);
    EXPECT_LT(frm->mci->Position(), 300);
    // Prev while playing must not stop play: the position has to grow again.
    EXPECT_TRUE(WaitUntil([&] { return frm->mci->Position() > 300; }, 3000)) << "plays on after Prev";

    click(MMControl::Stop);
    EXPECT_EQ(left(), "STOP");
    EXPECT_EQ(frm->CurrentCommand, "stop");
    EXPECT_EQ(frm->mci->Position(), 0);
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);
    // Waits 200 ms to check that the position stays at 0 once stopped.
    Pump(200);
    EXPECT_EQ(frm->mci->Position(), 0) << "stopped";

    click(MMControl::Next); // not playing: to the end, and the window is merely open
    EXPECT_EQ(left(), "END");
    EXPECT_EQ(frm->CurrentCommand, "open");
    // Next goes exactly to the reported length.
    EXPECT_EQ(frm->mci->Position(), length);
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);

    click(MMControl::Prev); // not playing: back to the start, nothing plays
    EXPECT_EQ(left(), "BEGIN");
    EXPECT_EQ(frm->mci->Position(), 0);
    Pump(200);
    EXPECT_EQ(frm->mci->Position(), 0);
    EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, SequencerWindowTest,
                         ::testing::Values(SeqCase{"midi", true}, SeqCase{"au", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaWindowTest, sequencerPlaysToTheEndAndReportsDone) {
    basRecorder::PlayLoop = false;
    const std::string path = dir.file("short.mid");
    // A half-second file must reach DONE well within the 5-second wait.
    MakeMidi(path, 0.5);
    openAs(kSequencer, path);
    click(MMControl::Play);
    ASSERT_TRUE(WaitUntil([&] { return left() == "DONE"; }, 5000)) << left().toStdString();
    EXPECT_EQ(frm->CurrentCommand, "open");
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);
}

// --- DAT

struct DatNextCase {
    bool loop;
};

class DatWindowTest : public MediaWindowTest, public ::testing::WithParamInterface<DatNextCase> {};

TEST_P(DatWindowTest, playsRawTapeAndNextRunsTheDoneHandling) {
    basRecorder::PlayLoop = GetParam().loop;
    // Three seconds of raw 48 kHz 16-bit stereo has no header, yet the device must still report a
    // length near 3000.
    openAs(kDat, MakeDat(dir, 3.0));
    EXPECT_EQ(frm->mci->TimeFormat(), 0);
    EXPECT_NEAR(frm->mci->Length(), 3000, 50);
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Time: 0:00"; }, 2000));
    click(MMControl::Play);
    ASSERT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Time: 0:01"; }, 4000))
        << frm->StatusRight.toStdString();

    // Next while playing goes to the end. With looping on, play starts over; with it off, play
    // stops at the end.
    click(MMControl::Next);
    EXPECT_EQ(left(), "END");
    EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    if (GetParam().loop) {
        EXPECT_EQ(frm->CurrentCommand, "play");
        EXPECT_EQ(ButtonStates(frm->mci), kPlaying);
        // Right after Next the looped play is back near the start, below 500, and then moves past
        // 500.
        EXPECT_LT(frm->mci->Position(), 500);
        EXPECT_TRUE(WaitUntil([&] { return frm->mci->Position() > 500; }, 3000)) << "plays from the start";
    } else {
        EXPECT_EQ(frm->CurrentCommand, "open");
        EXPECT_EQ(ButtonStates(frm->mci), kOpen);
        const long end = frm->mci->Position();
        EXPECT_EQ(end, frm->mci->Length());
        // Waits 300 ms to check that the position stays at the end.
        Pump(300);
        EXPECT_EQ(frm->mci->Position(), end) << "nothing plays after the end";
        EXPECT_EQ(left(), "END");
    }
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Loop, DatWindowTest, ::testing::Values(DatNextCase{false}, DatNextCase{true}));

// --- Files a device cannot open

struct BadFile {
    const char* name;
    int device;
    // Writes the bad file to the given path. The folder is passed so a case can first make real
    // media to copy from.
    void (*make)(const testsupport::TempDir& dir, const std::string& path);
};

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

const BadFile kBadFiles[] = {
    {"empty.wav", kWave, [](const auto&, const std::string& p) { Write(p, ""); }},
    {"video.wav", kWave,
     [](const auto& d, const std::string& p) { CopyCut(MakeAvi(d, 1.0, true), p, 1 << 30); }},
    {"text.wav", kWave,
     [](const auto&, const std::string& p) { Write(p, "a text file, not a wave file\n"); }},
    {"riff.avi", kAvi,
     [](const auto&, const std::string& p) { Write(p, std::string("RIFF\x10\0\0\0AVI LIST garbage", 25)); }},
    {"text.avi", kAvi, [](const auto&, const std::string& p) { Write(p, "this is not a video at all\n"); }},
    {"cut.avi", kAvi, [](const auto& d, const std::string& p) { CopyCut(MakeAvi(d, 1.0, true), p, 600); }},
    {"header.mid", kSequencer,
     [](const auto&, const std::string& p) {
         Write(p, std::string("MThd\0\0\0\x06\0\x01\0\x05\0\x60MTrk\xff\xff", 20));
     }},
    {"text.mid", kSequencer, [](const auto&, const std::string& p) { Write(p, "this is not music\n"); }},
    {"cut.mid", kSequencer,
     [](const auto& d, const std::string& p) {
         const std::string whole = d.file("whole.mid");
         MakeMidi(whole, 1.0);
         CopyCut(whole, p, 20);
     }},
};

class BadFileTest : public MediaWindowTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, openReportsTheDevicesReasonAndLeavesTheWindowClosed) {
    const std::string path = dir.file(GetParam().name);
    GetParam().make(dir, path);
    choose(GetParam().device);
    openFile(path);
    // Exactly one box must appear when the open is refused.
    ASSERT_EQ(boxes.size(), 1u) << "no box at open";
    EXPECT_EQ(boxes[0].style & vbCritical, vbCritical);
    EXPECT_EQ(boxes[0].title, "Taluvo");
    EXPECT_FALSE(boxes[0].text.isEmpty());
    // The box must give the device's own reason and not the window's generic message.
    EXPECT_FALSE(boxes[0].text.contains("No device is open")) << boxes[0].text.toStdString();
    // As the Close button leaves it.
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_EQ(left(), "CLOSE");
    EXPECT_TRUE(frm->btnOpen->isEnabled());
    EXPECT_FALSE(frm->btnClose->isEnabled());
    EXPECT_TRUE(frm->cboDev->isEnabled());
    // Only the wave device leaves Record enabled after a failed open; every other device leaves
    // all buttons off.
    EXPECT_EQ(ButtonStates(frm->mci), GetParam().device == kWave ? "000000010" : kClosed);
    EXPECT_TRUE(frm->txtFile->text().isEmpty());
    EXPECT_TRUE(frm->mci->DeviceType().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, ::testing::ValuesIn(kBadFiles), [](const auto& info) {
    std::string n = info.param.name;
    // Parameter names may hold only letters, digits and underscores, so the first '.' is replaced:
    // "empty.wav" becomes "empty_wav".
    n[n.find('.')] = '_';
    return n;
});

// Real files cut short: whatever they still hold plays or is refused, and the window stays usable.
TEST_F(MediaWindowTest, truncatedFilesNeverHangTheWindow) {
    basRecorder::PlayLoop = false;
    const std::string avi = MakeAvi(dir, 1.0, true);
    const std::string mid = dir.file("whole.mid");
    MakeMidi(mid, 1.0);
    struct Cut {
        int device;
        std::string from;
        std::size_t keep;
    };
    // Two AVI cuts and one MIDI cut. The first AVI cut and the MIDI cut are the same lengths as in
    // the bad-file table; the 9000-byte AVI keeps more of the clip.
    for (const Cut& c : {Cut{kAvi, avi, 600}, Cut{kAvi, avi, 9000}, Cut{kSequencer, mid, 20}}) {
        SCOPED_TRACE(c.from + " cut to " + std::to_string(c.keep));
        std::ifstream in(c.from, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The copy is named from the byte count and the source's four-character extension, such as
        // "cut9000.avi", so the device accepts the file type.
        const std::string cut = dir.file("cut" + std::to_string(c.keep) + c.from.substr(c.from.size() - 4));
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, c.keep);
        // Boxes are cleared for each cut, so the limit of at most one box applies per file.
        boxes.clear();
        choose(c.device);
        openFile(cut);
        click(MMControl::Play);
        // Either refused at once (box, closed) or played to its end.
        EXPECT_TRUE(WaitUntil([&] { return frm->CurrentCommand != "play"; }, 5000)) << left().toStdString();
        EXPECT_LE(boxes.size(), 1u);
        // Close is clicked only if the file opened. Every cut must end in the closed state before
        // the next device is chosen.
        if (frm->btnClose->isEnabled()) frm->btnClose->click();
        EXPECT_EQ(frm->CurrentCommand, "close");
    }
    boxes.clear();
    // A whole clip has to open and step normally after the cuts, which shows the window is still
    // usable.
    openAs(kAvi, avi);
    click(MMControl::Step);
    EXPECT_TRUE(shows(1));
    EXPECT_TRUE(boxes.empty());
}

// --- A play resumed after Pause reports its end, on every device

namespace {

struct ResumeCase {
    const char* name;
    int device;
    bool loop;
};

// Counts the completion notices that reach the window's done handling: the control's done event, and
// for the CD the notice (message 953) at the window itself.
class NoticeCounter : public QObject {
  public:
    // The counter is parented to the window, so the window's destruction deletes it.
    NoticeCounter(frmRec* window) : QObject(window) {
        window->installEventFilter(this);
        // Only code 1 counts as success; other codes are ignored.
        connect(window->mci, &MMControl::Done, this, [this](short code) { successes += code == 1; });
    }
    int successes = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == MciNotifyEvent::EventType)
            successes += static_cast<MciNotifyEvent*>(event)->wParam() == 1;
        // Returns false so the window still gets every notice; the filter only watches.
        return false;
    }
};

} // namespace

class ResumeTest : public MediaWindowTest, public ::testing::WithParamInterface<ResumeCase> {
  protected:
    // Opens about a second of the device's media; the CD stands at its last track, a second long.
    void openSecond(int device) {
        // Every device gets about one second of media, so each case ends soon after it resumes.
        switch (device) {
        case kWave: {
            const std::string path = dir.file("second.wav");
            testsupport::makeTone(path, 1.0);
            openAs(kWave, path);
            break;
        }
        case kAvi:
            openAs(kAvi, MakeAvi(dir, 1.0, true));
            break;
        case kDat:
            openAs(kDat, MakeDat(dir, 1.0));
            break;
        case kSequencer: {
            const std::string path = dir.file("second.mid");
            MakeMidi(path, 1.0);
            openAs(kSequencer, path);
            break;
        }
        case kCd:
            // The disc is three one-second tracks at the place the device layer reads.
            PutDisc(1);
            choose(kCd);
            // The CD has no file to pick, so it is opened with the Open button directly.
            frm->btnOpen->click();
            click(MMControl::Prev); // the first track wraps to the last
            ASSERT_TRUE(WaitUntil([&] { return frm->StatusRight.startsWith("Track: 3 of 3"); }, 3000));
            break;
        }
    }
};

TEST_P(ResumeTest, theEndOfAResumedPlayRunsTheDoneHandlingOnce) {
    const ResumeCase& c = GetParam();
    basRecorder::PlayLoop = c.loop;
    openSecond(c.device);
    // The streamed message is built only when the assertion fails, that is when a box exists, so
    // boxes[0] is valid there.
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    // Created after the open, so only notices from the play below are counted.
    const auto* counter = new NoticeCounter(frm.get());

    click(MMControl::Play);
    // Lets play run 300 ms before the pause, so the resume starts partway through the media.
    Pump(300);
    click(MMControl::Pause);
    EXPECT_EQ(left(), "PAUSE");
    if (c.device == kAvi) click(MMControl::Step); // a paused video may be stepped before it goes on
    Pump(100);
    click(MMControl::Play);
    EXPECT_EQ(left(), "PLAY");
    EXPECT_EQ(frm->CurrentCommand, "play");

    const std::string playing = "110100100";
    // The button state after the end differs only for the CD, whose Eject stays enabled.
    const std::string ready = c.device == kCd ? "111000001" : "111000000"; // the CD offers Eject
    if (!c.loop) {
        ASSERT_TRUE(WaitUntil([&] { return left() == "DONE"; }, 6000)) << left().toStdString();
        EXPECT_EQ(frm->CurrentCommand, "open");
        EXPECT_EQ(ButtonStates(frm->mci), ready);
        // Waits a further 400 ms so that a second, late notice would also be counted.
        Pump(400);
        EXPECT_EQ(counter->successes, 1);
        EXPECT_EQ(left(), "DONE");
    } else {
        ASSERT_TRUE(WaitUntil([&] { return counter->successes >= 1; }, 6000)) << left().toStdString();
        // With looping, the end must still produce exactly one success even though play goes on.
        EXPECT_EQ(counter->successes, 1);
        EXPECT_EQ(left(), "PLAY");
        EXPECT_EQ(frm->CurrentCommand, "play");
        EXPECT_EQ(ButtonStates(frm->mci), playing);
        // Played again from the start.
        if (c.device == kCd)
            EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight.startsWith("Track: 1 of 3"); }, 3000))
                << frm->StatusRight.toStdString();
        else
            EXPECT_TRUE(WaitUntil([&] { return frm->mci->Position() > 0; }, 3000));
    }
    EXPECT_TRUE(boxes.empty());
}

// Each device runs once without looping and once with it.
INSTANTIATE_TEST_SUITE_P(Devices, ResumeTest,
                         ::testing::Values(ResumeCase{"wave", kWave, false},
                                           ResumeCase{"wave_loop", kWave, true},
                                           ResumeCase{"avi", kAvi, false}, ResumeCase{"avi_loop", kAvi, true},
                                           ResumeCase{"dat", kDat, false}, ResumeCase{"dat_loop", kDat, true},
                                           ResumeCase{"midi", kSequencer, false},
                                           ResumeCase{"midi_loop", kSequencer, true},
                                           ResumeCase{"cd", kCd, false}, ResumeCase{"cd_loop", kCd, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Next on a playing sequencer file ends the play as its end would

class SequencerNextTest : public MediaWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SequencerNextTest, nextWhilePlayingRunsTheDoneHandling) {
    const bool loop = GetParam();
    basRecorder::PlayLoop = loop;
    const std::string path = dir.file("song.mid");
    MakeMidi(path, 3.0);
    openAs(kSequencer, path);
    click(MMControl::Play);
    // Waits until play has gone past 600, so the restart check below (under 500) can tell a
    // restart from play that simply continued.
    ASSERT_TRUE(WaitUntil([&] { return frm->mci->Position() > 600; }, 3000)) << frm->mci->Position();
    click(MMControl::Next);
    EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    if (loop) {
        EXPECT_EQ(left(), "PLAY");
        EXPECT_EQ(frm->CurrentCommand, "play");
        EXPECT_EQ(ButtonStates(frm->mci), kPlaying);
        EXPECT_LT(frm->mci->Position(), 500);
        EXPECT_TRUE(WaitUntil([&] { return frm->mci->Position() > 500; }, 3000)) << "plays from the start";
    } else {
        // Without looping, Next shows DONE at once, as the natural end would, and not END.
        EXPECT_EQ(left(), "DONE");
        EXPECT_EQ(frm->CurrentCommand, "open");
        EXPECT_EQ(ButtonStates(frm->mci), kOpen);
        const long end = frm->mci->Position();
        EXPECT_EQ(end, frm->mci->Length());
        // Waits 400 ms to check that nothing starts playing after the end.
        Pump(400);
        EXPECT_EQ(frm->mci->Position(), end) << "nothing plays after the end";
        EXPECT_EQ(left(), "DONE");
    }
    EXPECT_TRUE(boxes.empty());
}

// Runs with looping off and on.
INSTANTIATE_TEST_SUITE_P(Loop, SequencerNextTest, ::testing::Bool());
