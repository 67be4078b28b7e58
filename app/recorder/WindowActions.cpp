/*
 * Builds one QAction per Intent from kInfo, which must list the intents in enum order because
 * infoOf indexes it by the enum's value. Actions with a key of their own get a window-wide
 * shortcut; every action runs its intent through run, which refuses while a modal box is open or
 * when the intent's button is off. A transport intent clicks the matching MMControl button, so it
 * takes the same path as a mouse click; others call the window's handlers or send a system-menu
 * command. handleKey turns unmodified keys that reached the window into intents.
 */
#include "app/recorder/WindowActions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include "app/about/WindowMenu.h"
#include "app/core/MenuIds.h"
#include "app/recorder/frmRec.h"

namespace {

// Each intent: its action's text, a key of its own that works wherever the focus is (or 0), the
// button it stands for (or -1), and that button's tooltip, which names the key.
struct IntentInfo {
    Intent intent;
    const char* text;
    // An empty combination means no key; the constructor tests it with toCombined() being 0.
    QKeyCombination key;
    int button;
    const char* tip;
};

const IntentInfo kInfo[] = {
    {Intent::Open, "Open", Qt::CTRL | Qt::Key_O, windowcore::Open, "Open (Ctrl+O)"},
    {Intent::Close, "Close", Qt::CTRL | Qt::Key_W, windowcore::Close, "Close (Ctrl+W)"},
    {Intent::Save, "Save", Qt::CTRL | Qt::Key_S, windowcore::Save, "Save (Ctrl+S)"},
    {Intent::Play, "Play", {}, windowcore::Play, "Play (Space)"},
    {Intent::Pause, "Pause", {}, windowcore::Pause, "Pause (Space)"},
    {Intent::PlayPause, "Play or pause", {}, -1, nullptr},
    {Intent::Stop, "Stop", {}, windowcore::Stop, "Stop (Esc)"},
    {Intent::Previous, "Previous", {}, windowcore::Prev, "Prev (Home)"},
    {Intent::Next, "Next", {}, windowcore::Next, "Next (End)"},
    {Intent::Back, "Back", {}, windowcore::Back, "Back (Left)"},
    {Intent::Step, "Step", {}, windowcore::Step, "Step (Right)"},
    {Intent::Record, "Record", Qt::CTRL | Qt::Key_R, windowcore::Record, "Record (Ctrl+R)"},
    {Intent::Eject, "Eject", Qt::CTRL | Qt::Key_E, windowcore::Eject, "Eject (Ctrl+E)"},
    {Intent::PlayLoop, "Play loop", {}, -1, nullptr},
    {Intent::ShowInputLevel, "Show input level", {}, -1, nullptr},
    {Intent::Trim, "Trim...", {}, -1, nullptr},
    {Intent::About, "About...", {}, -1, nullptr},
    {Intent::WindowMenu, "Window menu", {}, -1, nullptr},
};
// Checks the count only; the order is checked by the assertion in the constructor.
static_assert(std::size(kInfo) == IntentCount);

const IntentInfo& infoOf(Intent intent) {
    return kInfo[int(intent)];
}

// Buttons below TransportButtons belong to the MMControl strip; Open, Close and Save lie above,
// and -1 is none.
bool isTransport(int button) {
    return button >= 0 && button < windowcore::TransportButtons;
}

} // namespace

WindowActions::WindowActions(frmRec& window) : QObject(&window), window_(window) {
    for (const IntentInfo& info : kInfo) {
        Q_ASSERT(&infoOf(info.intent) == &info); // the table is in the order of Intent
        auto* action = new QAction(QString::fromLatin1(info.text), this);
        // The shortcut is window-wide and the action is added to the window, since it sits in no
        // menu or button that would make its key live.
        if (info.key.toCombined()) {
            action->setShortcut(QKeySequence(info.key));
            action->setShortcutContext(Qt::WindowShortcut);
            window.addAction(action);
        }
        const Intent intent = info.intent;
        connect(action, &QAction::triggered, this, [this, intent] { run(intent); });
        actions_[int(info.intent)] = action;
    }
    // The window menu by keyboard: the keys people use for a context menu.
    action(Intent::WindowMenu)
        ->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
    action(Intent::WindowMenu)->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action(Intent::WindowMenu));

    for (const IntentInfo& info : kInfo) {
        // Only rows with a real button carry a tip, so the cast to Button never sees -1.
        if (info.tip)
            window.ButtonWidget(windowcore::Button(info.button))->setToolTip(QString::fromLatin1(info.tip));
    }
}

bool WindowActions::available(Intent intent) const {
    const int b = infoOf(intent).button;
    // A transport button must be both enabled and visible: Back and Step are shown only for video.
    if (isTransport(b)) return window_.ButtonOn[b] && window_.mci->ButtonVisible(MMControl::Button(b));
    if (b >= 0) return window_.ButtonOn[b];
    switch (intent) {
    case Intent::PlayPause:
        return available(Intent::Pause) || available(Intent::Play);
    case Intent::Trim:
        return window_.CanTrim();
    default:
        return true;
    }
}

bool WindowActions::run(Intent intent) {
    // A box or dialog of the program waits for its answer: nothing else runs meanwhile.
    if (QApplication::activeModalWidget()) return false;
    if (!available(intent)) return false;
    // The click goes through MMControl's ButtonClick handling and counts as run even if that
    // handling cancels it.
    if (const int b = infoOf(intent).button; isTransport(b)) {
        window_.mci->click(MMControl::Button(b));
        return true;
    }
    switch (intent) {
    case Intent::Open:
        window_.btnOpen_Click();
        return true;
    case Intent::Close:
        window_.btnClose_Click();
        return true;
    case Intent::Save:
        window_.btnSave_Click();
        return true;
    case Intent::PlayPause: {
        const QString& now = window_.CurrentCommand;
        // While playing or recording, Pause is chosen, otherwise Play; the result is that intent's
        // own, so an unavailable Pause does not fall back to Play.
        const bool running = now == QLatin1String("play") || now == QLatin1String("record");
        return run(running ? Intent::Pause : Intent::Play);
    }
    case Intent::PlayLoop:
        SendSysCommand(&window_, IDM_PLAYLOOP);
        return true;
    case Intent::ShowInputLevel:
        SendSysCommand(&window_, IDM_INPUTLEVEL);
        return true;
    case Intent::Trim:
        SendSysCommand(&window_, IDM_TRIM);
        return true;
    case Intent::About:
        SendSysCommand(&window_, IDM_ABOUT);
        return true;
    case Intent::WindowMenu: {
        // At the focused control, so a magnifier follows it; the window's corner without one.
        QWidget* focus = window_.focusWidget();
        const QPoint at = focus && focus->window() == &window_
                              ? focus->mapToGlobal(QPoint(0, focus->height()))
                              : window_.mapToGlobal(QPoint(0, 0));
        ShowWindowMenu(&window_, at);
        return true;
    }
    default:
        return false;
    }
}

bool WindowActions::handleKey(QKeyEvent* event) {
    // The keypad modifier is dropped so keypad Home, End and arrows act as plain keys; any other
    // modifier, as in Ctrl+Left, leaves the key unhandled.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    Intent intent;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_MediaTogglePlayPause:
        intent = Intent::PlayPause;
        break;
    case Qt::Key_MediaPlay:
        intent = Intent::Play;
        break;
    case Qt::Key_MediaPause:
        intent = Intent::Pause;
        break;
    case Qt::Key_Escape:
    case Qt::Key_MediaStop:
        intent = Intent::Stop;
        break;
    case Qt::Key_Home:
    case Qt::Key_MediaPrevious:
        intent = Intent::Previous;
        break;
    case Qt::Key_End:
    case Qt::Key_MediaNext:
        intent = Intent::Next;
        break;
    case Qt::Key_Left:
        intent = Intent::Back;
        break;
    case Qt::Key_Right:
        intent = Intent::Step;
        break;
    default:
        return false;
    }
    run(intent); // a key for a button that cannot be pressed does nothing, and is used all the same
    // True consumes the key, so the window does not pass it on to QWidget.
    return true;
}
