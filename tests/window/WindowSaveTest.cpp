// Saving a recording in a compressed format through the window: the format follows the filter chosen
// before recording (or the name's extension), a long save shows a progress dialog, and its Cancel
// leaves the take and the file in the way as they were. The layer records from a source that
// delivers at once, so a long take takes moments to make.
#include <QAbstractButton>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include "tests/window/WindowFixture.h"

class SaveWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        setenv("TALUVO_AUDIO", "null:ramp,fast", 1); // before the first command makes the layer's engine
        WindowTest::SetUp();
        choose(4);
    }

    // Records until the take holds at least `ms`, then stops.
    void recordTake(const std::string& target, int filter, long ms) {
        dialogAnswers.push_back(QString::fromStdString(target));
        dialogFilters.push_back(filter);
        click(MMControl::Record);
        ASSERT_EQ(left(), "RECORD");
        while (frm->mci->Length() < ms)
            Pump(5);
        click(MMControl::Stop);
        ASSERT_EQ(left(), "STOP");
        ASSERT_TRUE(frm->btnSave->isEnabled());
    }
};

// The record dialog offers wave first, then the compressed formats; a name without an extension
// takes the chosen filter's, a name with one keeps it, and Save writes that format and opens it.
TEST_F(SaveWindowTest, theChosenFormatIsSavedAndOpened) {
    // MP3 adds its encoder's delay and pads its last frame (26 ms each at 44.1 kHz).
    const struct {
        const char* typed;
        int filter;
        const char* saved;
        const char* codec;
        double within; // seconds
    } rows[] = {
        {"plain", 2, "plain.flac", "flac", 0.05},
        {"named.mp3", 1, "named.mp3", "mp3", 0.1},
        {"voice", 4, "voice.opus", "opus", 0.05},
        {"song", 3, "song.ogg", "vorbis", 0.05},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        dialogs.clear();
        recordTake(dir.file(r.typed), r.filter, 1500);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].filters.value(0).left(18), "Wave Audio (*.wav)");
        ASSERT_EQ(dialogs[0].filters.size(), 5);
        EXPECT_TRUE(dialogs[0].filters[1].startsWith("FLAC (*.flac)"));
        EXPECT_TRUE(dialogs[0].filters[2].startsWith("Ogg Vorbis (*.ogg)"));
        EXPECT_TRUE(dialogs[0].filters[3].startsWith("Opus (*.opus)"));
        EXPECT_TRUE(dialogs[0].filters[4].startsWith("MP3 (*.mp3)"));
        const double recorded = frm->mci->Length() / 1000.0;
        frm->btnSave->click();
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
        EXPECT_EQ(left(), "OPEN");
        const auto [codec, seconds] = testsupport::probeSound(dir.file(r.saved));
        EXPECT_EQ(codec, r.codec);
        EXPECT_NEAR(seconds, recorded, r.within);
        EXPECT_EQ(frm->txtFile->text(), QString::fromStdString(dir.file(r.saved)));
        EXPECT_NEAR(frm->mci->Length() / 1000.0, recorded, r.within);
        frm->btnClose->click();
    }
    // Nothing but the saved files is left in the folder.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, int(std::size(rows)));
}

// A save that takes a while shows its progress; Cancel stops it with the old file and the take as
// they were, and the window as after Stop, so the take can still be saved.
TEST_F(SaveWindowTest, cancellingALongSaveChangesNothing) {
    const std::string target = dir.file("lecture.mp3");
    std::ofstream(target) << "the old lecture";
    recordTake(target, 1, 20 * 60 * 1000);
    QProgressDialog* shown = nullptr;
    bool cancelled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = frm->findChild<QProgressDialog*>(QStringLiteral("saveProgress"));
        if (!dialog || !dialog->isVisible() || cancelled) return;
        shown = dialog;
        if (dialog->value() > 0) {
            cancelled = true;
            for (auto* button : dialog->findChildren<QPushButton*>())
                button->click();
        }
    });
    watch.start(20);
    QElapsedTimer clock;
    clock.start();
    frm->btnSave->click();
    watch.stop();
    ASSERT_NE(shown, nullptr) << "no progress dialog in " << clock.elapsed() << " ms";
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    EXPECT_EQ(left(), "STOP");
    EXPECT_TRUE(frm->btnSave->isEnabled());
    std::ifstream in(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "the old lecture");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2); // the old file and the take
}
