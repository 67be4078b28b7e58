// Files named from outside the window (command line, second start, media controls) and files dropped
// on it: opened as the Open dialog opens them, with the device type from the extension; anything
// that cannot be opened leaves the window as it was.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/about/WindowMenu.h"
#include "app/recorder/frmRec_OpenPath.h"
#include "tests/cdaudio/CdImages.h"
#include "tests/sequencer/SeqTestSupport.h"
#include "tests/support/QtPrinters.h"
#include "tests/video/VideoTestSupport.h"
#include "tests/window/WindowFixture.h"

namespace fs = std::filesystem;

namespace {

// Expected ButtonStates strings, compared whole: kOpen after an audio or MIDI file opens,
// kVideoOpen after a video file opens.
constexpr char kOpen[] = "111000000";
constexpr char kVideoOpen[] = "111011000";

// Makes a playable file of the kind its extension names.
std::string MakeMedia(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    // The extension keeps its case, so "TONE.WAV" gives ".WAV", which the wave branch lists
    // separately. Any extension not listed, such as ".dat" or ".pcm", falls to the raw branch,
    // where one second is 48000 × 2 bytes × 2 channels = 192000 bytes.
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".avi") {
        videotest::ClipOptions clip;
        clip.seconds = 1;
        videotest::makeNumberedVideo(path, clip);
    } else if (ext == ".mid") {
        seqtest::Track track;
        // One track: a tempo event at tick 0, then a MIDI note-on at tick 0 and its note-off at
        // tick 192, so the sequencer has a note to play.
        track.tempo(0, 500000).ev(0, {0x90, 60, 100}).ev(192, {0x80, 60, 0}).end();
        seqtest::writeFile(path, seqtest::smf(0, 96, {track}));
    } else if (ext == ".au") {
        // sox picks the output format from the .au extension and synthesises one second of a 440
        // Hz sine, mono at 22050 Hz.
        testsupport::runOk({"sox", "-n", "-r", "22050", "-c", "1", path, "synth", "1", "sine", "440"});
    } else if (ext == ".cue") {
        // The cue sheet and the disc.bin it names sit in the same folder, so the FILE line can
        // name the image without a path.
        cdtest::appendTone(dir, dir.file("disc.bin"), 3, 440);
        // Cue times are minutes:seconds:frames, so the three tracks start one second apart, at 0,
        // 1 and 2 seconds into the image.
        cdtest::writeText(path, "FILE \"disc.bin\" BINARY\n"
                                "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n"
                                "  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n");
    } else if (ext == ".wav" || ext == ".WAV") {
        testsupport::makeTone(path, 1.0);
    } else {
        // Raw 16-bit stereo at 48 kHz: what the DAT device plays when nothing else recognises it.
        testsupport::runOk({"sox", "-n", "-t", "raw", "-r", "48000", "-b", "16", "-c", "2", "-e",
                            "signed-integer", "-L", path, "synth", "1", "sine", "440"});
    }
    return path;
}

// Each test gets a fresh window from WindowTest, with drops accepted as at start-up, and helpers
// to open a file, snapshot the window and simulate a drop.
class OpenFileTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        AcceptFileDrops(*frm);    // as start-up does
        unsetenv("TALUVO_CDROM"); // the CD opens only from the image named
    }
    // Opens as a file named from outside would be opened; returns false when the window refuses
    // it.
    bool openFile(const std::string& path) { return OpenFileInWindow(*frm, QString::fromStdString(path)); }

    // What a person sees of the window.
    std::string look() const {
        // Joins device, file box, left status text, button states and current command with "|", so
        // one string comparison detects a change in any of them.
        return frm->cboDev->currentText().toStdString() + "|" + frm->txtFile->text().toStdString() + "|" +
               frm->StatusLeft.toStdString() + "|" + ButtonStates(frm->mci) + "|" +
               frm->CurrentCommand.toStdString();
    }

    // Sends the drag-enter and drop events synchronously and records whether the window accepted
    // each. The open itself runs after the drop has returned, so Pump gives that deferred work
    // time to start.
    void drop(QMimeData* data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frm.get(), &enter);
        enterAccepted = enter.isAccepted();
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frm.get(), &dropped);
        dropAccepted = dropped.isAccepted();
        Pump(50);
    }
    // Fixture members, so each test starts with both flags false until drop() sets them.
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// One row per extension: name becomes the test name, file is what MakeMedia creates, device is the
// expected Device Type text, buttons the expected ButtonStates string.
struct Kind {
    const char* name;
    const char* file;
    const char* device;
    const char* buttons;
};

class OpenFileKinds : public OpenFileTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(OpenFileKinds, opensWithTheDeviceTypeOfItsExtensionAsTheOpenDialogWould) {
    const std::string path = MakeMedia(dir, GetParam().file);
    // ASSERT, so a refused open ends the test before the checks below read an empty window.
    ASSERT_TRUE(openFile(path));
    EXPECT_EQ(frm->cboDev->currentText().toStdString(), GetParam().device);
    EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
    EXPECT_EQ(left(), "OPEN");
    EXPECT_EQ(frm->CurrentCommand, "open");
    EXPECT_EQ(frm->txtFile->text(), QString::fromStdString(path)) << "the name as it is: case matters";
    EXPECT_EQ(ButtonStates(frm->mci), GetParam().buttons);
    // While a file is open, Open and the device combo are off and Close is on.
    EXPECT_FALSE(frm->btnOpen->isEnabled());
    EXPECT_TRUE(frm->btnClose->isEnabled());
    EXPECT_FALSE(frm->cboDev->isEnabled());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(dialogs.empty()) << "no dialog: the file is already chosen";
    // It plays.
    click(MMControl::Play);
    EXPECT_EQ(left(), "PLAY");
    EXPECT_EQ(frm->mci->Error(), 0) << frm->mci->ErrorMessage().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Extensions, OpenFileKinds,
                         ::testing::Values(Kind{"wave", "tone.wav", "WaveAudio", kOpen},
                                           Kind{"waveInCapitals", "TONE.WAV", "WaveAudio", kOpen},
                                           Kind{"au", "tone.au", "WaveAudio", kOpen},
                                           Kind{"video", "clip.avi", "AVIVideo", kVideoOpen},
                                           Kind{"midi", "song.mid", "Sequencer", kOpen},
                                           Kind{"dat", "tape.dat", "DAT", kOpen},
                                           Kind{"anyOtherExtension", "tape.pcm", "DAT", kOpen}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             // gtest test names may hold only letters, digits and underscores,
                             // which is why each row carries its own name rather than a file name
                             // with a dot.
                             return std::string(info.param.name);
                         });

TEST(DeviceIndexForFile, followsTheExtensionWhateverItsCase) {
    // The extension is matched without regard to case, and only in the last path component:
    // "/a.wav/b" has no extension, so it gets the same index as "/a/b".
    EXPECT_EQ(DeviceIndexForFile("/a/b.rmi"), 3);
    EXPECT_EQ(DeviceIndexForFile("/a/b.Mid"), 3);
    EXPECT_EQ(DeviceIndexForFile("/a/b.CUE"), 1);
    EXPECT_EQ(DeviceIndexForFile("/a.wav/b"), 2);
    EXPECT_EQ(DeviceIndexForFile("/a/b"), 2);
}

TEST_F(OpenFileTest, aCueSheetOpensTheImageAsTheCdAndItsLoopRestartsTheSameImage) {
    const std::string cue = MakeMedia(dir, "disc.cue");
    ASSERT_TRUE(openFile(cue));
    // The cue sheet selects the CD device; the file box shows the disc's name, and the image path
    // is kept in CdImage.
    EXPECT_EQ(frm->cboDev->currentText(), "CDAudio");
    EXPECT_TRUE(frm->CdIsOpen);
    EXPECT_EQ(frm->txtFile->text(), "Compact Disc Audio");
    EXPECT_EQ(frm->CdImage, QString::fromStdString(cue));
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight.startsWith("Track: 1 of 3"); }, 3000))
        << frm->StatusRight.toStdString();
    EXPECT_TRUE(boxes.empty());
    // Play to the end with "Play loop" on: the loop reopens the image (no drive is named here).
    basRecorder::PlayLoop = true;
    click(MMControl::Next);
    click(MMControl::Next);
    click(MMControl::Play);
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight.startsWith("Track: 1 of 3"); }, 6000))
        << frm->StatusRight.toStdString();
    EXPECT_TRUE(frm->CdIsOpen);
    EXPECT_EQ(left(), "PLAY");
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    // The Open button opens the drive again, not the image.
    frm->btnClose->click();
    // After Close, a plain Open goes to the drive, so the remembered image is cleared.
    frm->btnOpen->click();
    EXPECT_TRUE(frm->CdImage.isEmpty());
}

TEST_F(OpenFileTest, aFileAlreadyOpenIsClosedAsTheCloseButtonClosesItAndTheNewOneOpens) {
    const std::string first = MakeMedia(dir, "clip.avi");
    const std::string second = MakeMedia(dir, "tone.wav");
    // Playing video first checks that the second open closes a device that is busy and in a
    // different mode.
    ASSERT_TRUE(openFile(first));
    click(MMControl::Play);
    ASSERT_EQ(left(), "PLAY");
    ASSERT_TRUE(openFile(second));
    EXPECT_EQ(frm->cboDev->currentText(), "WaveAudio");
    EXPECT_EQ(frm->mci->FileName(), QString::fromStdString(second));
    // The time format belongs to the new wave device, not the one left by the video.
    EXPECT_EQ(frm->mci->TimeFormat(), 0);
    EXPECT_EQ(left(), "OPEN");
    EXPECT_EQ(ButtonStates(frm->mci), kOpen);
    EXPECT_TRUE(boxes.empty());
}

struct Unopenable {
    const char* name;
    const char* reason;
};

class OpenFileRefusals : public OpenFileTest, public ::testing::WithParamInterface<Unopenable> {};

TEST_P(OpenFileRefusals, showOneErrorBoxAndLeaveTheWindowAsItWas) {
    const std::string tone = MakeMedia(dir, "tone.wav");
    // A playing tone gives the window state that a refused open must leave as it was.
    ASSERT_TRUE(openFile(tone));
    click(MMControl::Play);
    // Every instance creates all three odd files, so the window state captured below is the same
    // whichever file the instance opens.
    fs::create_directories(dir.path() / "folder.wav");
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    cdtest::writeText(dir.file("quote\".cue"), "FILE \"disc.bin\" BINARY\n");
    const std::string before = look();
    const std::string path = dir.file(GetParam().name);

    EXPECT_FALSE(openFile(path));
    ASSERT_EQ(boxes.size(), 1u);
    // style is a bitmask; only the critical-icon bit is required.
    EXPECT_EQ(boxes[0].style & vbCritical, vbCritical);
    // The box starts with the full path in quotes and ends with the reason from the row.
    EXPECT_TRUE(
        boxes[0].text.startsWith(QStringLiteral("Cannot open \"%1\".").arg(QString::fromStdString(path))))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith(QString::fromUtf8(GetParam().reason))) << boxes[0].text.toStdString();
    EXPECT_EQ(look(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenFileRefusals,
    ::testing::Values(Unopenable{"missing.wav", "The file was not found."},
                      Unopenable{"folder.wav", "It is a folder, not a file."},
                      // Nothing writes to it: a reader that waited for a writer would hold the window.
                      Unopenable{"pipe.wav", "It is not a regular file (a pipe, a device or a socket)."},
                      Unopenable{"quote\".cue", "The name of a CD image cannot hold a double quote (\")."}),
    [](const ::testing::TestParamInfo<Unopenable>& info) {
        // Test names end at the first '.' or '"', since neither is allowed in them: "missing.wav"
        // becomes "missing", "quote\".cue" becomes "quote".
        return std::string(info.param.name).substr(0, std::string(info.param.name).find_first_of(".\""));
    });

TEST_F(OpenFileTest, anUnreadableFileIsRefusedWithTheSystemsReason) {
    // Permission bits do not stop root, so the file would open and the test would prove nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = MakeMedia(dir, "locked.wav");
    // No read, write or execute bits for anyone, so opening fails with the system's "Permission
    // denied".
    fs::permissions(path, fs::perms::none);
    EXPECT_FALSE(openFile(path));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains("The file could not be read. Permission denied"))
        << boxes[0].text.toStdString();
    // Nothing was open before, so the status stays empty.
    EXPECT_EQ(left(), "");
}

TEST_F(OpenFileTest, anUnsavedRecordingIsNotThrownAwayForAnotherFile) {
    const std::string tone = MakeMedia(dir, "tone.wav");
    // First pass: the recording is still running; second pass: it is stopped but not yet saved.
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "recording");
        boxes.clear();
        // The Record click asks for a file name; this answer supplies it, with a different name
        // each pass.
        dialogAnswers.push_back(QString::fromStdString(dir.file(stopped ? "take2.wav" : "take1.wav")));
        click(MMControl::Record);
        ASSERT_EQ(frm->CurrentCommand, "record");
        // Lets the recording run long enough to hold data.
        Pump(200);
        if (stopped) {
            click(MMControl::Stop);
            ASSERT_TRUE(frm->btnSave->isEnabled());
        }
        const std::string before = look();
        EXPECT_FALSE(openFile(tone));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.endsWith(
            "The new recording is not saved. Save it or close it, then open the file again."))
            << boxes[0].text.toStdString();
        EXPECT_EQ(look(), before);
        // The take's file name is kept, so it can still be saved.
        EXPECT_FALSE(frm->RecordFileName.isEmpty());
        // Stop, save and close so the next pass starts from an empty window.
        if (!stopped) click(MMControl::Stop);
        frm->btnSave->click();
        frm->btnClose->click();
    }
}

TEST_F(OpenFileTest, aLocalFileDroppedOnTheWindowOpensOnceTheDropHasEnded) {
    const std::string path = MakeMedia(dir, "song.mid");
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    // The unique_ptr frees the data at the end of the test, after both events and the deferred
    // open have used it.
    std::unique_ptr<QMimeData> owned(data);
    drop(data);
    EXPECT_TRUE(enterAccepted);
    EXPECT_TRUE(dropAccepted);
    // The open follows the drop, so the test waits for OPEN rather than checking at once.
    EXPECT_TRUE(WaitUntil([&] { return left() == "OPEN"; }, 2000));
    EXPECT_EQ(frm->cboDev->currentText(), "Sequencer");
    EXPECT_EQ(frm->mci->FileName(), QString::fromStdString(path));
    // Opening a dropped file does not switch drops off.
    EXPECT_TRUE(frm->acceptDrops());
}

TEST_F(OpenFileTest, aMissingDroppedFileGivesTheErrorBoxOfTheOpen) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("gone.wav")))});
    drop(data.get());
    // The drop is accepted because it carries one local file; the missing file is found only by
    // the open that follows.
    EXPECT_TRUE(dropAccepted);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 2000));
    EXPECT_TRUE(boxes.front().text.endsWith("The file was not found."));
}

struct Refused {
    const char* name;
    std::function<void(QMimeData&, const testsupport::TempDir&)> fill;
};

class DropRefusals : public OpenFileTest, public ::testing::WithParamInterface<Refused> {};

// Each row fills the drag data with something other than exactly one local file; both the enter
// and the drop must be refused.
TEST_P(DropRefusals, areRefusedWithoutABoxAndTheWindowStaysAsItWas) {
    const std::string before = look();
    QMimeData data;
    GetParam().fill(data, dir);
    drop(&data);
    EXPECT_FALSE(enterAccepted);
    EXPECT_FALSE(dropAccepted);
    // Extra time so that any deferred box would have appeared before boxes is checked.
    Pump(100);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(look(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Drags, DropRefusals,
    ::testing::Values(Refused{"text",
                              [](QMimeData& d, const testsupport::TempDir&) { d.setText("/tmp/a.wav"); }},
                      Refused{"twoFiles",
                              [](QMimeData& d, const testsupport::TempDir& dir) {
                                  // Two files at once are refused, even though each could be
                                  // opened alone.
                                  d.setUrls(
                                      {QUrl::fromLocalFile(QString::fromStdString(MakeMedia(dir, "a.wav"))),
                                       QUrl::fromLocalFile(QString::fromStdString(MakeMedia(dir, "b.wav")))});
                              }},
                      Refused{"webAddress",
                              [](QMimeData& d, const testsupport::TempDir&) {
                                  d.setUrls({QUrl("https://example.org/a.wav")});
                              }},
                      Refused{"fileOfAnotherHost",
                              [](QMimeData& d, const testsupport::TempDir&) {
                                  // A file URL naming another host is not a local path.
                                  d.setUrls({QUrl("file://elsewhere.example/a.wav")});
                              }},
                      Refused{"image",
                              [](QMimeData& d, const testsupport::TempDir&) {
                                  // Image data carries no URLs at all.
                                  d.setImageData(QImage(4, 4, QImage::Format_RGB32));
                              }}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST_F(OpenFileTest, theWindowIsBusyWhileABoxOfTheProgramWaitsForAnAnswer) {
    EXPECT_TRUE(WindowBusyReason().isEmpty());
    QWidget modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    // The modal widget is registered only once events are processed, so the busy reason is polled.
    EXPECT_TRUE(WaitUntil([] { return !WindowBusyReason().isEmpty(); }, 1000));
    EXPECT_EQ(WindowBusyReason(),
              "Taluvo is waiting for an answer in one of its windows; answer it and try again.");
}

} // namespace
