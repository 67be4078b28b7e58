// The window by keyboard alone, offscreen over a sound server of the test's own: the keys of each
// control and the window's own keys, the transport bar as one stop of the Tab chain, the sliders
// stepping the server's levels, the window menu from the Menu key; and what the window tells a
// screen reader (names, the sliders' rising values, the status line's words).
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/about/WindowMenu.h"
#include "app/mixer/bas_Mixer.h"
#include "app/recorder/StatusPane.h"
#include "app/recorder/WindowActions.h"
#include "tests/menu/MenuTestSupport.h"
#include "tests/support/SoundServer.h"
#include "tests/window/WindowFixture.h"
#include "tests/window/WindowMedia.h"

using namespace platform;
using menutest::pactlGet;

namespace {

constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;

class KeysTest : public WindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << testsupport::kNoSoundServer;
        setenv("TALUVO_AUDIO", "pulse", 1);
        WindowTest::SetUp();
        basRecorder::PlayLoop = false;
        frm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    }

    void openTone(double seconds = 6) {
        const std::string path = dir.file("tone.wav");
        testsupport::makeTone(path, seconds);
        openFile(path);
        ASSERT_TRUE(boxes.empty());
        ASSERT_EQ(left(), "OPEN");
    }

    // The widget holding the focus after `key` went to the focused one.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : frm.get();
        QTest::keyClick(target, Qt::Key(key), mods);
    }

    QToolButton* button(MMControl::Button b) const { return frm->mci->button(b); }

    testsupport::SoundServer server;
};

} // namespace

// {focused control, key} -> what happened: the state word, a dialog asked, or nothing.
TEST_F(KeysTest, eachKeyOnEachControlTriggersItsActionOrIsTheControlsOwn) {
    openTone();
    struct Case {
        const char* name;
        std::function<QWidget*()> focus;
        int key;
        Qt::KeyboardModifiers mods;
        const char* before;   // the state word to start from: "OPEN", "PLAY", or "closed" as it is
        const char* expected; // the state word after the key; "" a dialog asked; "closed" the file closed
    };
    const auto transport = [this] { return static_cast<QWidget*>(button(MMControl::Play)); };
    const auto volume = [this] { return static_cast<QWidget*>(frm->vscrVol); };
    const auto fileName = [this] { return static_cast<QWidget*>(frm->txtFile); };
    const auto closeButton = [this] { return static_cast<QWidget*>(frm->btnClose); };
    const Case cases[] = {
        {"Space on the transport bar presses its Play", transport, Qt::Key_Space, {}, "OPEN", "PLAY"},
        {"Enter on the transport bar presses its Play", transport, Qt::Key_Return, {}, "OPEN", "PLAY"},
        {"Space on a slider plays", volume, Qt::Key_Space, {}, "OPEN", "PLAY"},
        {"Space on a slider pauses a play", volume, Qt::Key_Space, {}, "PLAY", "PAUSE"},
        {"Space in the file name plays", fileName, Qt::Key_Space, {}, "OPEN", "PLAY"},
        {"Escape stops", fileName, Qt::Key_Escape, {}, "PLAY", "STOP"},
        {"Media stop stops", volume, Qt::Key_MediaStop, {}, "PLAY", "STOP"},
        {"Media play plays", volume, Qt::Key_MediaPlay, {}, "OPEN", "PLAY"},
        {"End goes to the end", closeButton, Qt::Key_End, {}, "OPEN", "END"},
        {"End on a slider is the slider's own", volume, Qt::Key_End, {}, "OPEN", "OPEN"},
        {"Home goes to the start", closeButton, Qt::Key_Home, {}, "PLAY", "BEGIN"},
        {"Ctrl+R with a file open does nothing: Record is off", volume, Qt::Key_R, Qt::ControlModifier,
         "OPEN", "OPEN"},
        {"Right does nothing for a sound: Step is hidden", closeButton, Qt::Key_Right, {}, "OPEN", "OPEN"},
        {"Ctrl+O does nothing while a file is open: Open is off", volume, Qt::Key_O, Qt::ControlModifier,
         "OPEN", "OPEN"},
        {"Space on the Close button presses Close", closeButton, Qt::Key_Space, {}, "PLAY", "closed"},
        {"Ctrl+O opens the dialog from anywhere", volume, Qt::Key_O, Qt::ControlModifier, "closed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = c.before;
        if (before == "closed") {
            ASSERT_EQ(frm->CurrentCommand, "close");
        } else {
            // The starting state, by the window's own actions.
            frm->actions->run(Intent::Stop);
            frm->actions->run(Intent::Previous);
            frm->DrawStatus(QStringLiteral("OPEN"), frm->StatusRight, 0);
            if (before == "PLAY") {
                ASSERT_TRUE(frm->actions->run(Intent::Play));
            }
            ASSERT_EQ(left().toStdString(), before);
        }
        QWidget* target = c.focus();
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitUntil([&] { return target->hasFocus(); }, 2000));
        const size_t dialogsBefore = dialogs.size();
        dialogAnswers.push_back(QString()); // a dialog, if any, is cancelled
        QTest::keyClick(target, Qt::Key(c.key), c.mods);
        if (std::string(c.expected) == "closed") {
            EXPECT_TRUE(WaitUntil([&] { return frm->CurrentCommand == QLatin1String("close"); }, 3000))
                << frm->CurrentCommand.toStdString();
        } else if (*c.expected == '\0') {
            EXPECT_TRUE(WaitUntil([&] { return dialogs.size() > dialogsBefore; }, 3000)) << "no dialog";
        } else {
            EXPECT_TRUE(WaitUntil([&] { return left() == QLatin1String(c.expected); }, 3000))
                << left().toStdString();
            EXPECT_EQ(dialogs.size(), dialogsBefore);
        }
        dialogAnswers.clear();
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    }
}

// The transport bar is one stop: Tab from Save lands on it, Left and Right move between the buttons
// that can be pressed, the next Tab leaves it for the Volume slider; pressing Play moves the focus
// along the bar instead of out of it.
TEST_F(KeysTest, theTransportBarIsOneTabStopWalkedWithTheArrows) {
    openTone();
    frm->btnOpen->setFocus(Qt::TabFocusReason);
    // After Open the focus stays on the file name, as the window always put it.
    frm->txtFile->setFocus(Qt::TabFocusReason);
    QTest::keyClick(frm->txtFile, Qt::Key_Tab); // Open is off while a file is open: Close
    EXPECT_EQ(QApplication::focusWidget(), frm->btnClose);
    QTest::keyClick(frm->btnClose, Qt::Key_Tab); // Save is off: the bar
    QWidget* inBar = QApplication::focusWidget();
    ASSERT_TRUE(inBar && inBar->parentWidget() == frm->mci) << "Tab did not reach the transport bar";
    EXPECT_EQ(inBar, button(MMControl::Play)); // nearest to Record, the bar's stop before the file
    const std::pair<int, MMControl::Button> walk[] = {
        {Qt::Key_Left, MMControl::Next},  {Qt::Key_Left, MMControl::Prev},
        {Qt::Key_Left, MMControl::Prev}, // the bar's end: the key stays here
        {Qt::Key_Right, MMControl::Next}, {Qt::Key_Right, MMControl::Play},
        {Qt::Key_Right, MMControl::Play}, // Pause and the rest cannot be pressed
    };
    for (const auto& [key, expected] : walk) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        EXPECT_EQ(QApplication::focusWidget(), button(expected)) << QTest::toString(QKeySequence(key));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(left(), "PLAY");
    QWidget* after = QApplication::focusWidget();
    EXPECT_TRUE(after && after->parentWidget() == frm->mci && after->isEnabled())
        << "pressing Play sent the focus out of the bar";
    QTest::keyClick(after, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), frm->vscrVol);
    QTest::keyClick(frm->vscrVol, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->parentWidget(), frm->mci);
}

// A slider stepped by the keyboard sets the server's level as a mouse move does, and a screen reader
// reads its level rising with the sound.
TEST_F(KeysTest, slidersStepTheServersLevelAndReadTheirLevelRising) {
    QScrollBar* bar = frm->vscrVol;
    bar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(bar->hasFocus());
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(bar);
    ASSERT_TRUE(reader && reader->valueInterface());
    EXPECT_EQ(reader->text(QAccessible::Name), "Volume");
    EXPECT_EQ(reader->role(), QAccessible::Slider);

    const auto expectServerAt = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::uint32_t written =
            MixerLevelToPulseVolume(std::uint32_t(bas_Mixer::LevelFromPosition(bar->value(), 32767, 65535)));
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto now = pactlGet(kSpeakers);
                return !now.empty() && now[0] == written;
            },
            5000))
            << pactlGet(kSpeakers)[0] << " != " << written;
        EXPECT_EQ(reader->valueInterface()->currentValue().toInt(), bar->maximum() - bar->value());
    };
    bar->setValue(0);
    expectServerAt("at the top");
    EXPECT_EQ(reader->valueInterface()->currentValue().toInt(),
              reader->valueInterface()->maximumValue().toInt())
        << "the loudest level reads as the maximum";

    const struct {
        int key;
        int valueAfter;
    } steps[] = {{Qt::Key_Down, 100},
                 {Qt::Key_PageDown, 1100},
                 {Qt::Key_Up, 1000},
                 {Qt::Key_End, 32767},
                 {Qt::Key_Home, 0}};
    for (const auto& s : steps) {
        QTest::keyClick(bar, Qt::Key(s.key));
        EXPECT_EQ(bar->value(), s.valueAfter);
        expectServerAt(qPrintable(QKeySequence(s.key).toString()));
    }
    // The reader's Decrease lowers the sound, Increase raises it.
    auto* actions = reader->actionInterface();
    ASSERT_TRUE(actions);
    const int before = reader->valueInterface()->currentValue().toInt();
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_LT(reader->valueInterface()->currentValue().toInt(), before);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(reader->valueInterface()->currentValue().toInt(), before);
    expectServerAt("after the reader's actions");
}

// The Menu key and Shift+F10 open the window menu, whose entries a reader finds as menu items (the
// program's own entries are added by start-up, which this window did not run).
TEST_F(KeysTest, theMenuKeyAndShiftF10OpenTheWindowMenu) {
    for (const auto& [key, mods] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                    std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        frm->vscrVol->setFocus(Qt::TabFocusReason);
        QTest::keyClick(frm->vscrVol, key, mods);
        QMenu* menu = WindowMenu(frm.get());
        ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 3000));
        QStringList items;
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(menu);
        for (int i = 0; reader && i < reader->childCount(); ++i)
            if (reader->child(i)->role() == QAccessible::MenuItem)
                items << reader->child(i)->text(QAccessible::Name);
        for (const char* entry : {"Restore", "Move", "Close"})
            EXPECT_TRUE(items.contains(QString::fromLatin1(entry)))
                << entry << " in " << items.join('|').toStdString();
        menu->close();
    }
}

// The status line reads as a status bar named by its words; the redraws of a play renew that name at
// most once a second.
TEST_F(KeysTest, theStatusLineIsAStatusBarRenewedAtMostOnceASecond) {
    openTone(4);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(frm->picStatus);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::StatusBar);
    ASSERT_TRUE(WaitUntil([&] { return reader->text(QAccessible::Name).startsWith("OPEN"); }, 3000));
    int renewals = 0;
    QString last = reader->text(QAccessible::Name);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(frm->actions->run(Intent::Play));
    while (clock.elapsed() < 2500) {
        Pump(20);
        const QString now = reader->text(QAccessible::Name);
        if (now != last) {
            ++renewals;
            last = now;
        }
    }
    EXPECT_TRUE(last.startsWith("PLAY, ")) << last.toStdString();
    EXPECT_GE(renewals, 2);
    EXPECT_LE(renewals, 4) << "the status line was announced more often than once a second";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frm->cboDev)->text(QAccessible::Name), "Device Type");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frm->vscrMic)->text(QAccessible::Name), "Microphone");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button(MMControl::Play))->text(QAccessible::Name),
              "Play");
}

// A take by keys alone: Ctrl+R asks where, Escape stops, Ctrl+S saves it there.
TEST_F(KeysTest, aTakeIsRecordedStoppedAndSavedByKeys) {
    const std::string take = dir.file("keys.wav");
    dialogAnswers.push_back(QString::fromStdString(take));
    frm->vscrVol->setFocus(Qt::TabFocusReason);
    QTest::keyClick(frm->vscrVol, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return left() == QLatin1String("RECORD"); }, 5000)) << left().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return frm->mci->Position() > 300; }, 10000));
    QTest::keyClick(frm->vscrVol, Qt::Key_Escape);
    ASSERT_EQ(left(), "STOP");
    EXPECT_TRUE(frm->TakeUnsaved);
    QTest::keyClick(frm->vscrVol, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(take); }, 10000)) << left().toStdString();
    EXPECT_FALSE(frm->TakeUnsaved);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
}
