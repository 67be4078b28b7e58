// Layout per device, the status line's pixels, and the Close state.
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app/media/VideoPane.h"
#include "app/recorder/StatusPane.h"
#include "app/support/AfterFirstFrame.h"
#include "tests/window/WindowFixture.h"

using basRecorder::CdMode;
using basRecorder::VideoMode;

TEST_F(WindowTest, startsAsWaveAudioRecorderWithEmptyStatusLine) {
    EXPECT_EQ(frm->windowTitle(), "Taluvo");
    EXPECT_EQ(frm->cboDev->currentText(), "WaveAudio");
    EXPECT_EQ(frm->cboDev->count(), 5);
    EXPECT_FALSE(frm->lblMic->isHidden());
    EXPECT_FALSE(frm->vscrMic->isHidden());
    EXPECT_FALSE(frm->picMic->isHidden());
    EXPECT_TRUE(frm->mci->RecordEnabled());
    EXPECT_FALSE(frm->mci->BackVisible());
    EXPECT_FALSE(frm->mci->StepVisible());
    // Outer size: 8090 x 2025 twips are 539 x 135 pixels at 15 twips per pixel.
    EXPECT_EQ(frm->frameGeometry().size(), QSize(539, 135));
    EXPECT_EQ(frm->TwipsWidth(), 539 * 15);
    EXPECT_EQ(frm->TwipsHeight(), 2025);
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_TRUE(frm->StatusLeft.isEmpty());
    EXPECT_TRUE(frm->StatusRight.isEmpty());
    // The microphone meter ends at the right edge, the sliders stand on the bottom edge.
    EXPECT_EQ(frm->picMic->geometry().right(), frm->width() - 1);
    EXPECT_EQ(frm->vscrVol->geometry().bottom(), frm->height() - 1);
    EXPECT_EQ(frm->picStatus->geometry().bottom(), frm->height() - 1);
}

struct DeviceLayout {
    int index;
    int width, height; // outer size in twips
    bool mic, backStep, record, video, cd;
};

class DeviceChoiceTest : public WindowTest, public ::testing::WithParamInterface<DeviceLayout> {};

TEST_P(DeviceChoiceTest, laysOutForTheDevice) {
    const DeviceLayout& want = GetParam();
    choose(0); // from video mode to the device, the hardest way back
    choose(want.index);
    EXPECT_EQ(frm->TwipsWidth(), want.width / 15 * 15);
    EXPECT_EQ(frm->TwipsHeight(), want.height / 15 * 15);
    EXPECT_EQ(!frm->vscrMic->isHidden(), want.mic);
    EXPECT_EQ(!frm->lblMic->isHidden(), want.mic);
    EXPECT_EQ(frm->mci->BackVisible(), want.backStep);
    EXPECT_EQ(frm->mci->StepVisible(), want.backStep);
    EXPECT_FALSE(frm->mci->BackEnabled());
    EXPECT_FALSE(frm->mci->StepEnabled());
    EXPECT_EQ(frm->mci->RecordEnabled(), want.record);
    EXPECT_EQ(VideoMode, want.video);
    EXPECT_EQ(CdMode, want.cd);
    EXPECT_EQ(!frm->picDis->isHidden(), want.video);
    EXPECT_EQ(frm->mci->hWndDisplay(), want.video ? static_cast<QWidget*>(frm->picDis) : nullptr);
    // Sliders at the right edge, status line along the bottom up to the volume slider.
    const QWidget* rightmost = want.mic ? static_cast<QWidget*>(frm->picMic) : frm->picVol;
    EXPECT_EQ(rightmost->geometry().right(), frm->width() - 1);
    EXPECT_EQ(frm->picStatus->geometry().bottom(), frm->height() - 1);
    EXPECT_EQ(frm->picStatus->width(), (frm->vscrVol->x() * 15 - 90) / 15);
    if (want.video) {
        // The video area fills the space between the buttons and the status line; the file name box
        // reaches the right edge.
        EXPECT_GE(frm->picDis->y(), frm->mci->geometry().bottom());
        EXPECT_LE(frm->picDis->geometry().bottom(), frm->picStatus->y());
        EXPECT_GT(frm->picDis->height(), 200);
        EXPECT_EQ(frm->txtFile->geometry().right(), frm->width() - 1);
    } else {
        EXPECT_LT(frm->txtFile->geometry().right(), frm->vscrVol->x());
    }
}

INSTANTIATE_TEST_SUITE_P(AllDevices, DeviceChoiceTest,
                         ::testing::Values(DeviceLayout{0, 8300, 5385, false, true, false, true, false},
                                           DeviceLayout{1, 7475, 2025, false, false, false, false, true},
                                           DeviceLayout{2, 7475, 2025, false, false, false, false, false},
                                           DeviceLayout{3, 7475, 2025, false, false, false, false, false},
                                           DeviceLayout{4, 8090, 2025, true, false, true, false, false}));

// Picks an entry of the device list as a person does: opens the list and clicks the entry.
void PickFromList(QComboBox* list, int index) {
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }, 2000));
    // The list ignores a release that comes too soon after it opened (the opening click's own).
    Pump(QApplication::doubleClickInterval() + 100);
    const QRect entry = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, entry.center());
    EXPECT_TRUE(WaitUntil([&] { return !view->isVisible(); }, 2000));
}

class PickAgainTest : public WindowTest, public ::testing::WithParamInterface<DeviceLayout> {};

TEST_P(PickAgainTest, pickingTheChosenEntryAgainReturnsTheWindowToTheDevicesSize) {
    const DeviceLayout& want = GetParam();
    PickFromList(frm->cboDev, want.index);
    ASSERT_EQ(frm->cboDev->currentIndex(), want.index);
    EXPECT_EQ(frm->TwipsWidth(), want.width / 15 * 15);
    // The user widens the window, then picks the same entry.
    frm->resize(frm->width() + 150, frm->height());
    ASSERT_EQ(frm->TwipsWidth(), (want.width / 15 + 150) * 15);
    PickFromList(frm->cboDev, want.index);
    EXPECT_EQ(frm->cboDev->currentIndex(), want.index);
    EXPECT_EQ(frm->TwipsWidth(), want.width / 15 * 15);
    EXPECT_EQ(frm->TwipsHeight(), want.height / 15 * 15);
    const QWidget* rightmost = want.mic ? static_cast<QWidget*>(frm->picMic) : frm->picVol;
    EXPECT_EQ(rightmost->geometry().right(), frm->width() - 1);
}

INSTANTIATE_TEST_SUITE_P(Devices, PickAgainTest,
                         ::testing::Values(DeviceLayout{0, 8300, 5385, false, true, false, true, false},
                                           DeviceLayout{4, 8090, 2025, true, false, true, false, false}));

TEST_F(WindowTest, choosingWhileMaximisedRestoresFirst) {
    choose(0);
    frm->showMaximized();
    WaitUntil([&] { return frm->isMaximized(); }, 2000);
    choose(2);
    EXPECT_FALSE(frm->isMaximized());
    EXPECT_EQ(frm->TwipsWidth(), 7475 / 15 * 15);
    EXPECT_EQ(frm->TwipsHeight(), 2025);
}

TEST_F(WindowTest, minimiseAndRestoreKeepTheLayoutWhole) {
    frm->DrawStatus("PLAY", "Time: 0:01", 40);
    frm->showMinimized();
    Pump(50);
    frm->showNormal();
    Pump(50);
    EXPECT_EQ(frm->TwipsWidth(), 539 * 15);
    EXPECT_EQ(frm->picMic->geometry().right(), frm->width() - 1);
    EXPECT_EQ(frm->picStatus->image().width(), frm->picStatus->width());
    EXPECT_EQ(frm->StatusLeft, "PLAY");
    EXPECT_FLOAT_EQ(frm->StatusPercent, 40);
}

namespace {

constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kBlack = qRgb(0, 0, 0);

int CountColumns(const QImage& img, int row, QRgb color) {
    int n = 0;
    for (int x = 0; x < img.width(); ++x)
        n += img.pixel(x, row) == color ? 1 : 0;
    return n;
}

// Pixel column of a twips position: whole pixels from the left edge.
int Px(double twips) {
    return int(twips / 15);
}

} // namespace

struct BarCase {
    float percent;
    bool bar;          // any yellow at all
    bool reachesRight; // the bar ends at the right edge
};

class StatusBarTest : public WindowTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(StatusBarTest, barStartsRightOfTheMiddleAndDividerIsWhiteThenBlack) {
    const BarCase& c = GetParam();
    frm->DrawStatus("PLAY", "Time: 0:05", c.percent);
    const QImage& img = frm->picStatus->image();
    ASSERT_EQ(img.width(), frm->picStatus->width());
    const double W = img.width() * 15.0;
    const int C = int(std::lrint(W)) / 2;
    const int row = 0; // above the texts
    EXPECT_EQ(img.pixel(Px(C), row), kWhite);
    EXPECT_EQ(img.pixel(Px(C + 30), row), kBlack);
    const int yellow = CountColumns(img, row, StatusPane::BarColor);
    EXPECT_EQ(yellow > 0, c.bar);
    if (c.bar) {
        const int start = Px(W / 2 + 45);
        EXPECT_EQ(img.pixel(start, row), StatusPane::BarColor);
        EXPECT_NE(img.pixel(start - 1, row), StatusPane::BarColor);
        EXPECT_EQ(img.pixel(img.width() - 1, row) == StatusPane::BarColor, c.reachesRight);
    }
    EXPECT_FLOAT_EQ(frm->StatusPercent, c.percent);
}

INSTANTIATE_TEST_SUITE_P(Percents, StatusBarTest,
                         ::testing::Values(BarCase{0, false, false}, BarCase{-3, false, false},
                                           BarCase{0.5f, true, false}, BarCase{50, true, false},
                                           BarCase{100, true, true}));

TEST_F(WindowTest, emptyStatusLineShowsOnlyTheDivider) {
    const QImage& img = frm->picStatus->image();
    ASSERT_FALSE(img.isNull());
    const QRgb ground = img.pixel(2, img.height() / 2);
    int other = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (p != ground && p != kWhite && p != kBlack) ++other;
        }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(CountColumns(img, img.height() / 2, kBlack), 1);
}

TEST_F(WindowTest, statusLineIsRedrawnAtEverySizeChangeWithTheLastTexts) {
    frm->DrawStatus("PLAY", "Time: 0:07", 50);
    const int oldWidth = frm->picStatus->width();
    frm->resize(frm->width() + 150, frm->height());
    Pump(20);
    const QImage& img = frm->picStatus->image();
    ASSERT_EQ(img.width(), oldWidth + 150);
    const double W = img.width() * 15.0;
    EXPECT_EQ(img.pixel(Px(W / 2 + 45), 0), StatusPane::BarColor);
    EXPECT_EQ(img.pixel(Px(int(std::lrint(W)) / 2), 0), kWhite);
    EXPECT_EQ(frm->StatusLeft, "PLAY");
    EXPECT_EQ(frm->StatusRight, "Time: 0:07");
    // The texts are drawn: dark pixels in the left half near its start.
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width() / 4; ++x)
            dark += qGray(img.pixel(x, y)) < 100 ? 1 : 0;
    EXPECT_GT(dark, 10);
}

struct CloseCase {
    int index;
    const char* buttons; // Prev Next Play Pause Back Step Stop Record Eject
};

class CloseStateTest : public WindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseStateTest, closeLeavesOnlyRecordForWaveAudio) {
    choose(GetParam().index);
    frm->btnClose_Click();
    EXPECT_EQ(frm->CurrentCommand, "close");
    EXPECT_EQ(frm->StatusLeft, "CLOSE");
    EXPECT_TRUE(frm->txtFile->text().isEmpty());
    EXPECT_TRUE(frm->btnOpen->isEnabled());
    EXPECT_FALSE(frm->btnSave->isEnabled());
    EXPECT_FALSE(frm->btnClose->isEnabled());
    EXPECT_TRUE(frm->cboDev->isEnabled());
    EXPECT_EQ(ButtonStates(frm->mci), GetParam().buttons);
    EXPECT_TRUE(frm->mci->DeviceType().isEmpty());
    // Closing a CD that was never opened says nothing.
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, CloseStateTest,
                         ::testing::Values(CloseCase{0, "000000000"}, CloseCase{1, "000000000"},
                                           CloseCase{2, "000000000"}, CloseCase{3, "000000000"},
                                           CloseCase{4, "000000010"}));

namespace {

class PaintedWidget : public QWidget {
  public:
    bool painted = false;

  protected:
    void paintEvent(QPaintEvent*) override { painted = true; }
};

} // namespace

// Work put off until the first frame runs once, after the window has painted; a window that never
// paints gets it at the latest time given; a window that is gone never gets it.
TEST(AfterFirstFrame, runsOnceAfterThePaintOrAtItsLatestAndNeverForAWindowGone) {
    {
        PaintedWidget window;
        int runs = 0;
        bool paintedBefore = false;
        AfterFirstFrame(
            &window,
            [&] {
                ++runs;
                paintedBefore = window.painted;
            },
            60000);
        window.show();
        ASSERT_TRUE(testsupport::waitForEvents([&] { return runs > 0; }, 10000));
        EXPECT_TRUE(paintedBefore);
        window.update();
        testsupport::runEvents(200);
        EXPECT_EQ(runs, 1);
    }
    {
        QWidget hidden;
        int runs = 0;
        AfterFirstFrame(
            &hidden, [&] { ++runs; }, 50);
        EXPECT_TRUE(testsupport::waitForEvents([&] { return runs > 0; }, 10000));
    }
    int runs = 0;
    auto* gone = new QWidget;
    AfterFirstFrame(
        gone, [&] { ++runs; }, 50);
    delete gone;
    testsupport::runEvents(200);
    EXPECT_EQ(runs, 0);
}
