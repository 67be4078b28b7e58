// The window menu on a plain window: its entries, check marks, insertion, opening, and the window
// system's own commands when no window procedure handles them.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/core/basRecorder.h"

namespace {

// Renders the menu as strings: a separator becomes "-", mnemonic ampersands are dropped, " [x]"
// marks a checked entry and " (grey)" a disabled one.
QStringList entries(QWidget* window) {
    QStringList names;
    for (QAction* action : WindowMenu(window)->actions()) {
        QString name = action->isSeparator() ? QStringLiteral("-") : action->text().remove(u'&');
        if (action->isChecked()) name += QStringLiteral(" [x]");
        if (!action->isEnabled()) name += QStringLiteral(" (grey)");
        names << name;
    }
    return names;
}

// Finds a program entry by the identifier stored in its data, skipping separators; returns nullptr
// when no entry has that identifier.
QAction* entry(QWidget* window, int id) {
    for (QAction* action : WindowMenu(window)->actions())
        if (!action->isSeparator() && action->data().toInt() == id) return action;
    return nullptr;
}

// The window as start-up leaves it: both entries, "Play loop" marked.
void addProgramEntries(QWidget* window) {
    // A true last argument puts a separator before the entry, as the expected lists below show.
    AddSystemMenuItem(window, IDM_PLAYLOOP, QStringLiteral("Play loop"), true);
    AddSystemMenuItem(window, IDM_ABOUT, QStringLiteral("About..."), false);
    SetSystemMenuCheck(window, IDM_PLAYLOOP, true);
}

const QStringList kSystem{"Restore", "Move", "Size", "Minimize", "Maximize", "-", "Close"};

} // namespace

TEST(WindowMenu, ProgramEntriesFollowTheSystemEntries) {
    QWidget window;
    addProgramEntries(&window);
    // The program's entries come after the system entries, with a separator before "Play loop".
    EXPECT_EQ(entries(&window), (kSystem + QStringList{"-", "Play loop [x]", "About..."}));
    EXPECT_FALSE(entry(&window, IDM_ABOUT)->isCheckable());
}

TEST(WindowMenu, CheckMarksSetClearAndKeepTheGreyState) {
    struct Row {
        bool start, set, grey;
    };
    // Covers setting and clearing from both starting states, on both an enabled and a disabled
    // entry; the enabled state must survive each change.
    for (const Row& r : {Row{true, true, false}, Row{true, false, false}, Row{false, false, false},
                         Row{false, true, false}, Row{true, false, true}, Row{false, true, true}}) {
        QWidget window;
        addProgramEntries(&window);
        SetSystemMenuCheck(&window, IDM_PLAYLOOP, r.start);
        entry(&window, IDM_PLAYLOOP)->setEnabled(!r.grey);
        SetSystemMenuCheck(&window, IDM_PLAYLOOP, r.set);
        EXPECT_EQ(entry(&window, IDM_PLAYLOOP)->isChecked(), r.set);
        EXPECT_EQ(entry(&window, IDM_PLAYLOOP)->isEnabled(), !r.grey);
    }
}

TEST(WindowMenu, AddingAnExistingIdentifierInsertsBeforeIt) {
    QWidget window;
    addProgramEntries(&window);
    // Adding an identifier that is already present inserts the new entry, and its separator,
    // before the existing entry.
    AddSystemMenuItem(&window, IDM_ABOUT, QStringLiteral("Help"), true);
    EXPECT_EQ(entries(&window), (kSystem + QStringList{"-", "Play loop [x]", "-", "Help", "About..."}));
}

TEST(WindowMenu, NullWindowOrMissingEntryChangesNothing) {
    AddSystemMenuItem(nullptr, IDM_ABOUT, QStringLiteral("About..."), true);
    SetSystemMenuCheck(nullptr, IDM_ABOUT, true);
    ShowWindowMenu(nullptr, QPoint());
    SendSysCommand(nullptr, SC_CLOSE);
    EXPECT_EQ(WindowMenu(nullptr), nullptr);
    QWidget window;
    addProgramEntries(&window);
    // 4711 matches no entry, so the menu must be unchanged.
    SetSystemMenuCheck(&window, 4711, true);
    EXPECT_EQ(entries(&window), (kSystem + QStringList{"-", "Play loop [x]", "About..."}));
}

TEST(WindowMenu, WithoutAWindowProcedureTheProgramEntriesDoNothing) {
    QWidget window;
    addProgramEntries(&window);
    // Set beforehand, so that a toggle by either trigger would show.
    basRecorder::PlayLoop = true;
    entry(&window, IDM_PLAYLOOP)->trigger();
    entry(&window, IDM_ABOUT)->trigger();
    EXPECT_TRUE(entry(&window, IDM_PLAYLOOP)->isChecked());
    EXPECT_TRUE(basRecorder::PlayLoop);
}

TEST(WindowMenu, OpensOnRightClickAndAltSpace) {
    QWidget window;
    window.resize(300, 100);
    addProgramEntries(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QMenu* menu = WindowMenu(&window);

    // A right click on a child control is not one on the window's background.
    QWidget child(&window);
    child.setGeometry(100, 0, 50, 50);
    child.show();
    // A right click on a child control must not open the window menu.
    QContextMenuEvent onChild(QContextMenuEvent::Mouse, QPoint(5, 5), child.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&child, &onChild);
    EXPECT_FALSE(menu->isVisible());
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), window.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&window, &click);
    EXPECT_TRUE(menu->isVisible());
    menu->close();
    ASSERT_FALSE(menu->isVisible());
    // The window is activated again after the menu closes, and the test waits for that before
    // sending Alt+Space.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(menu->isVisible());
    menu->close();
}

TEST(WindowMenu, SystemEntriesActOnTheWindowAndAreOfferedAsTheStateAllows) {
    QWidget window;
    window.resize(300, 100);
    addProgramEntries(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Opening the menu updates which system entries are enabled: on a normal window only "Restore"
    // is grey.
    ShowWindowMenu(&window, QPoint());
    WindowMenu(&window)->close();
    EXPECT_EQ(entries(&window).mid(0, 5),
              (QStringList{"Restore (grey)", "Move", "Size", "Minimize", "Maximize"}));

    SendSysCommand(&window, SC_MAXIMIZE);
    EXPECT_TRUE(window.isMaximized());
    ShowWindowMenu(&window, QPoint());
    WindowMenu(&window)->close();
    // On a maximised window, "Move", "Size" and "Maximize" are grey, and "Restore" is offered.
    EXPECT_EQ(entries(&window).mid(0, 5),
              (QStringList{"Restore", "Move (grey)", "Size (grey)", "Minimize", "Maximize (grey)"}));

    SendSysCommand(&window, SC_RESTORE);
    EXPECT_FALSE(window.isMaximized());
    SendSysCommand(&window, SC_MINIMIZE);
    EXPECT_TRUE(window.isMinimized());
    SendSysCommand(&window, SC_RESTORE);
    EXPECT_FALSE(window.isMinimized());
    // Without a window procedure, SC_CLOSE closes the window.
    SendSysCommand(&window, SC_CLOSE);
    EXPECT_FALSE(window.isVisible());
}
