// The audio CD through the window: a CUE image made at test time, named by TALUVO_CDROM. The layer
// reads that setting once, so every test puts its image at the one place it names.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "tests/window/WindowFixture.h"
#include "tests/window/WindowMedia.h"

class CdWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        windowtest::PutDisc(0);
    }
    void openDisc(int seconds = 1) {
        windowtest::PutDisc(seconds);
        choose(1);
        frm->btnOpen->click();
    }

    bool showsTrack(int track) {
        return WaitUntil(
            [&] { return frm->StatusRight.startsWith(QStringLiteral("Track: %1 of 3").arg(track)); }, 3000);
    }
};

TEST_F(CdWindowTest, openPollsAndPrevNextWrapAroundTheDisc) {
    openDisc();
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(frm->CdIsOpen);
    EXPECT_EQ(frm->CdTrackCount, 3);
    EXPECT_EQ(frm->txtFile->text(), "Compact Disc Audio");
    EXPECT_EQ(frm->CurrentCommand, "open");
    EXPECT_EQ(ButtonStates(frm->mci), "111000001");
    EXPECT_TRUE(frm->TimerCd->isActive());
    EXPECT_FALSE(frm->btnOpen->isEnabled());
    EXPECT_TRUE(frm->btnClose->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return frm->StatusRight == "Track: 1 of 3    Time: 00:00"; }, 2000))
        << frm->StatusRight.toStdString();
    EXPECT_EQ(frm->StatusLeft, "OPEN");

    click(MMControl::Prev); // the first track wraps to the last
    EXPECT_EQ(frm->StatusLeft, "BEGIN");
    EXPECT_TRUE(showsTrack(3)) << frm->StatusRight.toStdString();
    click(MMControl::Next); // the last track goes back to the start of the disc
    EXPECT_EQ(frm->StatusLeft, "END");
    EXPECT_TRUE(showsTrack(1)) << frm->StatusRight.toStdString();
    click(MMControl::Next);
    EXPECT_TRUE(showsTrack(2)) << frm->StatusRight.toStdString();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CdWindowTest, playPauseResumeStopWithinATrack) {
    openDisc(2);
    click(MMControl::Next); // track 2
    ASSERT_TRUE(showsTrack(2));
    click(MMControl::Play);
    EXPECT_EQ(frm->StatusLeft, "PLAY");
    EXPECT_EQ(frm->CurrentCommand, "play");
    EXPECT_EQ(ButtonStates(frm->mci), "110100100");
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Track: 2 of 3    Time: 00:01"; }, 3000))
        << frm->StatusRight.toStdString();
    EXPECT_GE(frm->StatusPercent, 45);
    EXPECT_LE(frm->StatusPercent, 100);
    click(MMControl::Pause);
    EXPECT_EQ(frm->StatusLeft, "PAUSE");
    const QString held = frm->StatusRight;
    Pump(300);
    EXPECT_EQ(frm->StatusRight, held);
    click(MMControl::Play); // resumes
    EXPECT_EQ(frm->CurrentCommand, "play");
    Pump(100);
    click(MMControl::Stop); // back to the start of the playing track
    EXPECT_EQ(frm->StatusLeft, "STOP");
    EXPECT_TRUE(frm->mci->EjectEnabled());
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight == "Track: 2 of 3    Time: 00:00"; }, 2000))
        << frm->StatusRight.toStdString();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CdWindowTest, endOfDiscWithoutLoopLeavesTheDiscOpen) {
    basRecorder::PlayLoop = false;
    openDisc();
    click(MMControl::Prev); // last track: one second to the end of the disc
    ASSERT_TRUE(showsTrack(3));
    click(MMControl::Play);
    ASSERT_TRUE(WaitUntil([&] { return frm->StatusLeft == "DONE"; }, 5000)) << frm->StatusLeft.toStdString();
    EXPECT_EQ(frm->CurrentCommand, "open");
    EXPECT_EQ(ButtonStates(frm->mci), "111000001");
    EXPECT_TRUE(frm->TimerCd->isActive());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CdWindowTest, endOfDiscWithLoopReopensAndPlaysFromTheStart) {
    basRecorder::PlayLoop = true;
    openDisc();
    click(MMControl::Prev);
    ASSERT_TRUE(showsTrack(3));
    click(MMControl::Play);
    EXPECT_TRUE(WaitUntil([&] { return frm->StatusRight.startsWith("Track: 1 of 3"); }, 5000))
        << frm->StatusRight.toStdString();
    EXPECT_EQ(frm->CurrentCommand, "play");
    EXPECT_EQ(frm->StatusLeft, "PLAY");
    EXPECT_EQ(ButtonStates(frm->mci), "110100100");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CdWindowTest, ejectOpensThenClosesTheTrayAndWaitsBeforeThePollResumes) {
    openDisc();
    click(MMControl::Eject);
    EXPECT_EQ(frm->StatusLeft, "EJECT");
    EXPECT_TRUE(frm->DoorOpen);
    EXPECT_FALSE(frm->TimerCd->isActive());
    EXPECT_EQ(ButtonStates(frm->mci), "000000001");
    QElapsedTimer clock;
    clock.start();
    click(MMControl::Eject); // returns after the 12-second wait
    EXPECT_GE(clock.elapsed(), 11900);
    EXPECT_EQ(frm->StatusLeft, "DOOR CLOSED");
    EXPECT_FALSE(frm->DoorOpen);
    EXPECT_TRUE(frm->TimerCd->isActive());
    EXPECT_EQ(ButtonStates(frm->mci), "111000001");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CdWindowTest, closeDuringTheWaitAfterTheDoorClosesLeavesTheTransportOff) {
    openDisc();
    click(MMControl::Eject);
    ASSERT_TRUE(frm->DoorOpen);
    // Close is pressed a moment after the tray has been closed, while the window waits for the disc.
    bool closedDuringWait = false;
    QTimer::singleShot(500, frm.get(), [&] {
        closedDuringWait = frm->btnClose->isEnabled();
        frm->btnClose->click();
    });
    click(MMControl::Eject); // returns after the 12-second wait
    EXPECT_TRUE(closedDuringWait);
    EXPECT_EQ(frm->StatusLeft, "CLOSE");
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_FALSE(frm->CdIsOpen);
    EXPECT_FALSE(frm->TimerCd->isActive());
    EXPECT_EQ(ButtonStates(frm->mci), "000000000");
    EXPECT_TRUE(frm->btnOpen->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CdWindowTest, aMissingDiscShowsItsBoxAndCloses) {
    choose(1); // no image at the place the setting names
    frm->btnOpen->click();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(frm->CdIsOpen);
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_EQ(frm->StatusLeft, "CLOSE");
    EXPECT_FALSE(frm->TimerCd->isActive());
    EXPECT_TRUE(frm->btnOpen->isEnabled());
}
