// A recording through the window that breaks off: the disk fills up, or the sound server dies. The
// box comes at once with the layer's words, the window stands as after Stop, and Save keeps every
// frame the take holds. Over a sound server of the test's own, recording its (silent) source.
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <sndfile.h>

#include "mci/Take.h"
#include "tests/support/SoundServer.h"
#include "tests/window/WindowFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string TakeIn(const std::filesystem::path& dir) {
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".rec-") != std::string::npos) return e.path().string();
    return {};
}

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

class TakeWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << testsupport::kNoSoundServer;
        setenv("TALUVO_AUDIO", "pulse", 1); // before the first command makes the layer's engine
        WindowTest::SetUp();
    }

    void record(const std::string& target) {
        dialogAnswers.push_back(QString::fromStdString(target));
        click(MMControl::Record);
        ASSERT_EQ(left(), "RECORD") << (boxes.empty() ? "" : boxes[0].text.toStdString());
    }

    // The take that the window holds now is saved whole by its Save button.
    void expectSaveKeepsEveryFrame(const std::string& take, const std::string& target) {
        mci::TakeInfo before;
        ASSERT_FALSE(mci::inspectTake(take, before));
        EXPECT_TRUE(before.headerAgrees) << "the take was left complete";
        EXPECT_GT(before.frames, 0);
        ASSERT_TRUE(frm->btnSave->isEnabled());
        frm->btnSave->click();
        EXPECT_EQ(left(), "OPEN");
        mci::TakeInfo saved;
        ASSERT_FALSE(mci::inspectTake(target, saved));
        EXPECT_EQ(saved.frames, before.frames);
    }

    testsupport::SoundServer server;
};

TEST_F(TakeWindowTest, aFullDiskStopsTheRecordingAtOnceAndSaveKeepsEveryFrame) {
    testsupport::SmallDisk disk(512);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const std::string target = disk.file("lecture.wav");
    record(target);
    Clock::time_point full{};
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (full == Clock::time_point{} && disk.full()) full = Clock::now();
            return !boxes.empty();
        },
        15000))
        << "no box; status " << left().toStdString();
    ASSERT_NE(full, Clock::time_point{});
    // At once: well before the next flush would have noticed (the bound leaves room for a busy machine;
    // bench/takes measures it).
    EXPECT_LT(SecondsSince(full), 5.0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(),
              "Recording stopped: the disk is full while writing " + target +
                  ". Everything recorded up to then is kept; press Save to keep it.");
    EXPECT_EQ(boxes[0].style & vbCritical, vbCritical);
    EXPECT_EQ(left(), "STOP");
    expectSaveKeepsEveryFrame(TakeIn(disk.path()), target);
}

TEST_F(TakeWindowTest, aSoundServerThatDiesStopsTheRecordingAtOnceAndSaveKeepsEveryFrame) {
    const std::string target = dir.file("interview.wav");
    record(target);
    ASSERT_TRUE(WaitUntil([&] { return frm->mci->Position() > 1000; }, 8000)) << frm->mci->Position();
    const auto fault = Clock::now();
    server.kill();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 8000)) << "no box; status " << left().toStdString();
    EXPECT_LT(SecondsSince(fault), 5.0); // at once, with room for a busy machine
    const QString text = boxes[0].text;
    EXPECT_TRUE(text.startsWith("Recording stopped: the sound server")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(". Everything recorded up to then is kept; press Save to keep it."))
        << text.toStdString();
    EXPECT_EQ(left(), "STOP");
    expectSaveKeepsEveryFrame(TakeIn(dir.path()), target);
}

// A full disk under a recording meant for a compressed format: the take stays whole, Save says the disk
// is full in so many words and offers another place; No keeps everything as it was, Yes and a place
// elsewhere save every frame there in the chosen format.
TEST_F(TakeWindowTest, aFullDiskUnderACompressedTargetLetsTheTakeBeSavedElsewhere) {
    testsupport::SmallDisk disk(512);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const std::string target = disk.file("lecture.flac");
    record(target);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 15000))
        << "no box; status " << left().toStdString();
    EXPECT_TRUE(boxes[0].text.startsWith("Recording stopped: the disk is full"))
        << boxes[0].text.toStdString();
    ASSERT_EQ(left(), "STOP");
    const std::string take = TakeIn(disk.path());
    mci::TakeInfo recorded;
    ASSERT_FALSE(mci::inspectTake(take, recorded));
    ASSERT_GT(recorded.frames, 0);

    // No: nothing changes, and Save is still there.
    boxes.clear();
    boxAnswers.push_back(vbNo);
    frm->btnSave->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style, vbYesNo | vbExclamation);
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(target + ": the disk is full")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith("Save the recording somewhere else?")) << boxes[0].text.toStdString();
    EXPECT_TRUE(dialogs.size() == 1u) << "only Record's dialog so far";
    EXPECT_EQ(left(), "STOP");
    EXPECT_TRUE(frm->btnSave->isEnabled());
    EXPECT_EQ(frm->RecordFileName, QString::fromStdString(target));
    EXPECT_EQ(TakeIn(disk.path()), take);

    // Yes, and a folder with room.
    boxes.clear();
    const std::string elsewhere = dir.file("lecture.flac");
    boxAnswers.push_back(vbYes);
    dialogAnswers.push_back(QString::fromStdString(elsewhere));
    dialogFilters.push_back(2); // FLAC, as the dialog offers it
    frm->btnSave->click();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].title, "Save Recording As");
    EXPECT_EQ(left(), "OPEN") << (boxes.size() > 1 ? boxes[1].text.toStdString() : "");
    EXPECT_EQ(frm->txtFile->text(), QString::fromStdString(elsewhere));
    SF_INFO info{};
    SNDFILE* saved = sf_open(elsewhere.c_str(), SFM_READ, &info);
    ASSERT_NE(saved, nullptr);
    sf_close(saved);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(info.frames, recorded.frames);
    EXPECT_FALSE(std::filesystem::exists(target));
}
