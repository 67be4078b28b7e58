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

using windowcore::Button;

struct IntentInfo {
    Intent intent;
    const char* text;
    int key; // a key of its own that works wherever the focus is, or 0
};

const IntentInfo kInfo[] = {
    {Intent::Open, "Open", Qt::CTRL | Qt::Key_O},
    {Intent::Close, "Close", Qt::CTRL | Qt::Key_W},
    {Intent::Save, "Save", Qt::CTRL | Qt::Key_S},
    {Intent::Play, "Play", 0},
    {Intent::Pause, "Pause", 0},
    {Intent::PlayPause, "Play or pause", 0},
    {Intent::Stop, "Stop", 0},
    {Intent::Previous, "Previous", 0},
    {Intent::Next, "Next", 0},
    {Intent::Back, "Back", 0},
    {Intent::Step, "Step", 0},
    {Intent::Record, "Record", Qt::CTRL | Qt::Key_R},
    {Intent::Eject, "Eject", Qt::CTRL | Qt::Key_E},
    {Intent::PlayLoop, "Play loop", 0},
    {Intent::ShowInputLevel, "Show input level", 0},
    {Intent::Trim, "Trim...", 0},
    {Intent::About, "About...", 0},
    {Intent::WindowMenu, "Window menu", 0},
};
static_assert(std::size(kInfo) == IntentCount);

// The transport button an intent presses; -1 for the others.
int transportButton(Intent intent) {
    switch (intent) {
    case Intent::Play:
        return windowcore::Play;
    case Intent::Pause:
        return windowcore::Pause;
    case Intent::Stop:
        return windowcore::Stop;
    case Intent::Previous:
        return windowcore::Prev;
    case Intent::Next:
        return windowcore::Next;
    case Intent::Back:
        return windowcore::Back;
    case Intent::Step:
        return windowcore::Step;
    case Intent::Record:
        return windowcore::Record;
    case Intent::Eject:
        return windowcore::Eject;
    default:
        return -1;
    }
}

// The tooltips name each button's key.
const std::pair<int, const char*> kTransportTips[] = {
    {windowcore::Prev, "Prev (Home)"},     {windowcore::Next, "Next (End)"},
    {windowcore::Play, "Play (Space)"},    {windowcore::Pause, "Pause (Space)"},
    {windowcore::Back, "Back (Left)"},     {windowcore::Step, "Step (Right)"},
    {windowcore::Stop, "Stop (Esc)"},      {windowcore::Record, "Record (Ctrl+R)"},
    {windowcore::Eject, "Eject (Ctrl+E)"},
};

} // namespace

WindowActions::WindowActions(frmRec& window) : QObject(&window), window_(window) {
    for (const IntentInfo& info : kInfo) {
        auto* action = new QAction(QString::fromLatin1(info.text), this);
        if (info.key) {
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

    for (const auto& [button, tip] : kTransportTips)
        window.mci->button(MMControl::Button(button))->setToolTip(QString::fromLatin1(tip));
    window.btnOpen->setToolTip(QStringLiteral("Open (Ctrl+O)"));
    window.btnClose->setToolTip(QStringLiteral("Close (Ctrl+W)"));
    window.btnSave->setToolTip(QStringLiteral("Save (Ctrl+S)"));
}

bool WindowActions::available(Intent intent) const {
    const windowcore::ButtonStates& on = window_.ButtonOn;
    if (const int b = transportButton(intent); b >= 0)
        return on[b] && window_.mci->ButtonVisible(MMControl::Button(b));
    switch (intent) {
    case Intent::Open:
        return on[windowcore::Open];
    case Intent::Close:
        return on[windowcore::Close];
    case Intent::Save:
        return on[windowcore::Save];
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
    if (const int b = transportButton(intent); b >= 0) {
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
    return true;
}
