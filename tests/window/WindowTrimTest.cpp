// "Trim..." in the window menu: the dialog's handles moved by the keyboard and by dragging give the
// times expected; OK cuts what lies outside them, and Save then writes exactly the kept samples;
// Cancel changes nothing; the entry is there only while WaveAudio holds a sound and is stopped.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <sndfile.h>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/recorder/frmTrim.h"
#include "app/startup/basRecorder_Main.h"
#include "tests/window/WindowFixture.h"

namespace {

// A file's samples (16-bit) as libsndfile reads them.
std::vector<short> samplesOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<short> v(std::size_t(info.frames * info.channels));
    sf_readf_short(f, v.data(), info.frames);
    sf_close(f);
    return v;
}

QAction* trimEntry(QWidget* window) {
    for (QAction* action : WindowMenu(window)->actions())
        if (action->data().toInt() == IDM_TRIM) return action;
    return nullptr;
}

} // namespace

class TrimWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        basRecorder::AddWindowMenuEntries(frm.get());
        choose(4);
        file = dir.file("voice.wav");
        testsupport::makeTone(file, 10, 440, 8000, 1, 16);
        original = samplesOf(file);
        ASSERT_EQ(original.size(), 80000u);
    }

    // Chooses "Trim..." in the window menu; `drive` runs on the dialog once it shows and has the
    // keyboard (its keys are the dialog's own), and must close it. False when no dialog came.
    bool trim(const std::function<void(frmTrim&)>& drive) {
        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = frm->findChild<frmTrim*>();
            if (!dialog || !dialog->isVisible() || shown) return;
            if (!dialog->isActiveWindow() || !dialog->Wave()->hasFocus()) return; // shown, not yet active
            shown = true;
            drive(*dialog);
        });
        poll.start(10);
        ShowWindowMenu(frm.get(), frm->mapToGlobal(QPoint(5, 5)));
        QAction* entry = trimEntry(frm.get());
        EXPECT_TRUE(entry && entry->isEnabled());
        WindowMenu(frm.get())->hide();
        if (entry) entry->trigger();
        return shown;
    }

    std::string file;
    std::vector<short> original;
};

TEST_F(TrimWindowTest, theEntryIsThereOnlyWhileAWaveSoundIsOpenAndStopped) {
    const auto enabled = [&] {
        ShowWindowMenu(frm.get(), frm->mapToGlobal(QPoint(5, 5)));
        const bool on = trimEntry(frm.get())->isEnabled();
        WindowMenu(frm.get())->hide();
        return on;
    };
    ASSERT_TRUE(trimEntry(frm.get()));
    EXPECT_FALSE(enabled()) << "nothing open";
    openFile(file);
    EXPECT_TRUE(enabled()) << "opened";
    click(MMControl::Play);
    EXPECT_FALSE(enabled()) << "playing";
    click(MMControl::Stop);
    EXPECT_TRUE(enabled()) << "stopped";
}

// Each row: keys (or a drag) on the waveform, then the handles' times and the texts shown.
TEST_F(TrimWindowTest, keysAndDragsMoveTheHandles) {
    openFile(file);
    const struct Row {
        const char* name;
        std::function<void(TrimWave*)> act;
        long start, end; // -1: any (a drag, checked below)
    } rows[] = {
        {"right three times",
         [](TrimWave* w) {
             for (int i = 0; i < 3; ++i)
                 QTest::keyClick(w, Qt::Key_Right);
         },
         300, 10000},
        {"shift right", [](TrimWave* w) { QTest::keyClick(w, Qt::Key_Right, Qt::ShiftModifier); }, 1000,
         10000},
        {"tab then left",
         [](TrimWave* w) {
             QTest::keyClick(w, Qt::Key_Tab);
             QTest::keyClick(w, Qt::Key_Left);
         },
         0, 9900},
        {"tab, shift left twice, shift tab, end",
         [](TrimWave* w) {
             QTest::keyClick(w, Qt::Key_Tab);
             QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
             QTest::keyClick(w, Qt::Key_End); // the start stops at the end handle
         },
         8000, 8000},
        {"end then home on the end handle",
         [](TrimWave* w) {
             QTest::keyClick(w, Qt::Key_Right, Qt::ShiftModifier);
             QTest::keyClick(w, Qt::Key_Tab);
             QTest::keyClick(w, Qt::Key_Home); // the end stops at the start handle
         },
         1000, 1000},
        {"left at the start stays", [](TrimWave* w) { QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier); },
         0, 10000},
        {"drag from the start handle to 3 s",
         [](TrimWave* w) {
             QTest::mousePress(w, Qt::LeftButton, {}, QPoint(w->xOf(0), 20));
             QMouseEvent move(QEvent::MouseMove, QPointF(w->xOf(3000), 20),
                              w->mapToGlobal(QPointF(w->xOf(3000), 20)), Qt::NoButton, Qt::LeftButton,
                              Qt::NoModifier);
             QCoreApplication::sendEvent(w, &move);
             QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(w->xOf(3000), 20));
         },
         -1, 10000},
        {"a press near the end takes the end handle",
         [](TrimWave* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->xOf(8000), 20)); }, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        long start = -2, end = -2, perPixel = 0;
        QString texts;
        ASSERT_TRUE(trim([&](frmTrim& dialog) {
            TrimWave* wave = dialog.Wave();
            EXPECT_TRUE(wave->hasFocus());
            row.act(wave);
            start = dialog.StartMs();
            end = dialog.EndMs();
            perPixel = 10000 / (wave->width() - 1) + 1;
            for (const char* name : {"lblStart", "lblEnd", "lblKept"})
                texts += dialog.findChild<QLabel*>(name)->text() + "|";
            dialog.reject();
        }));
        if (row.start >= 0)
            EXPECT_EQ(start, row.start);
        else
            EXPECT_NEAR(start, 3000, perPixel);
        if (row.end >= 0)
            EXPECT_EQ(end, row.end);
        else
            EXPECT_NEAR(end, 8000, perPixel);
        EXPECT_EQ(texts, "Start: " + FormatTrimTime(start) + "|End: " + FormatTrimTime(end) +
                             "|Kept: " + FormatTrimTime(end - start) + "|");
    }
    EXPECT_EQ(FormatTrimTime(65300), "1:05.3");
    // Cancel after all that: the sound and the file are as they were, and nothing waits to be saved.
    EXPECT_EQ(frm->mci->Length(), 10000);
    EXPECT_FALSE(frm->btnSave->isEnabled());
    EXPECT_EQ(samplesOf(file), original);
}

// OK cuts the end, then the start; the opened file changes only at Save, which writes exactly the
// kept samples; until then closing asks.
TEST_F(TrimWindowTest, okThenSaveWritesExactlyTheKeptSamples) {
    openFile(file);
    ASSERT_TRUE(trim([](frmTrim& dialog) {
        TrimWave* wave = dialog.Wave();
        QTest::keyClick(wave, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(wave, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(wave, Qt::Key_Right);
        QTest::keyClick(wave, Qt::Key_Tab);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(wave, Qt::Key_Left, Qt::ShiftModifier);
        dialog.accept();
    }));
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    EXPECT_EQ(frm->mci->Length(), 4900);
    EXPECT_EQ(left(), "LENGTH 0:04");
    EXPECT_EQ(samplesOf(file), original) << "the file changes only at Save";
    EXPECT_TRUE(frm->btnSave->isEnabled());
    boxAnswers.push_back(vbNo);
    EXPECT_FALSE(frm->Form_QueryUnload()) << "closing asks first";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File Wave not saved. Do you want to exit anyway?");
    frm->btnSave->click();
    EXPECT_EQ(left(), "OPEN");
    EXPECT_FALSE(frm->btnSave->isEnabled());
    const std::vector<short> kept(original.begin() + 2100 * 8, original.begin() + 7000 * 8);
    EXPECT_EQ(samplesOf(file), kept);
    EXPECT_EQ(frm->mci->Length(), 4900);
}

// A recording is trimmed as a take: it stays unsaved, and Save writes the kept part to the chosen file.
TEST_F(TrimWindowTest, aTrimmedRecordingStaysUnsavedUntilSave) {
    const std::string target = dir.file("take.wav");
    dialogAnswers.push_back(QString::fromStdString(target));
    click(MMControl::Record);
    ASSERT_TRUE(WaitUntil([&] { return frm->mci->Length() >= 1500; }, 20000));
    click(MMControl::Stop);
    ASSERT_TRUE(frm->btnSave->isEnabled());
    const long length = frm->mci->Length();
    ASSERT_TRUE(trim([](frmTrim& dialog) {
        QTest::keyClick(dialog.Wave(), Qt::Key_Right, Qt::ShiftModifier);
        dialog.accept();
    }));
    EXPECT_EQ(frm->mci->Length(), length - 1000);
    EXPECT_TRUE(frm->btnSave->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(target));
    frm->btnSave->click();
    EXPECT_EQ(left(), "OPEN");
    EXPECT_NEAR(testsupport::soundSeconds(target), (length - 1000) / 1000.0, 0.01);
}

// Space plays the kept span through the open device, with the playhead following; closing the
// dialog stops it.
TEST_F(TrimWindowTest, spacePlaysTheKeptSpanAndClosingTheDialogStopsIt) {
    openFile(file);
    long playhead = -1;
    ASSERT_TRUE(trim([&](frmTrim& dialog) {
        TrimWave* wave = dialog.Wave();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(wave, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(wave, Qt::Key_Space);
        EXPECT_TRUE(WaitUntil([&] { return wave->playhead() > 3100; }, 10000));
        playhead = wave->playhead();
        dialog.reject();
    }));
    EXPECT_GT(playhead, 3100);
    EXPECT_LT(playhead, 10000);
    const long stoppedAt = frm->mci->Position();
    Pump(200);
    EXPECT_EQ(frm->mci->Position(), stoppedAt) << "the preview stopped with the dialog";
    EXPECT_EQ(frm->mci->Length(), 10000);
}
