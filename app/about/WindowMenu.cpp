/*
 * Builds one window menu per top-level widget and wires its openers once: an event filter for
 * context-menu requests and an Alt+Space shortcut. Each entry keeps its command in its data, and
 * choosing one goes through SendSysCommand. There the window's event handling can claim the
 * SysCommandEvent before DefaultSysCommand acts. ShowWindowMenu re-reads the window's state to
 * enable entries before each popup.
 */
#include "app/about/WindowMenu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

namespace {

// Marks the menu so later calls find it instead of building another with a second set of openers.
const char* const kMenuName = "taluvo_window_menu";

// Opens the menu on a right click on the window's own background (and on the keyboard's menu key).
class MenuOpener : public QObject {
  public:
    explicit MenuOpener(QWidget* window) : QObject(window), window_(window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::ContextMenu) {
            auto* request = static_cast<QContextMenuEvent*>(event);
            // Child controls without a menu of their own pass the request on; it is not for the window.
            if (request->reason() == QContextMenuEvent::Mouse && window_->childAt(request->pos()))
                return false;
            // Keyboard requests open the menu whatever child has focus; returning true keeps the
            // window's own contextMenuEvent from running.
            ShowWindowMenu(window_, request->globalPos());
            return true;
        }
        return false;
    }

  private:
    QWidget* window_;
};

// The command in the data is what entryOf matches; the window as connection context drops the
// connection when the window is destroyed.
QAction* systemEntry(QMenu* menu, QWidget* window, const QString& text, int command) {
    QAction* action = menu->addAction(text);
    action->setData(command);
    QObject::connect(action, &QAction::triggered, window,
                     [window, command] { SendSysCommand(window, command); });
    return action;
}

// Separators are skipped because their empty data reads as 0; with duplicates the first in menu
// order wins.
QAction* entryOf(QMenu* menu, int command) {
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->data().toInt() == command) return action;
    return nullptr;
}

// Example: Qt::Dialog alone names none of these hints, so every hint counts as present; Title plus
// CloseButton plus Customize names some, so Minimize counts only if WindowMinimizeButtonHint is
// set.
bool hasHint(QWidget* window, Qt::WindowType hint) {
    const Qt::WindowFlags flags = window->windowFlags();
    // A window that names no hints gets the window system's full set.
    const bool anyHint =
        flags & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    return !anyHint || (flags & hint);
}

} // namespace

// Only the first call for a window builds the menu and installs the filter and shortcut, so the
// openers are never doubled.
QMenu* WindowMenu(QWidget* window) {
    if (!window) return nullptr;
    if (auto* menu = window->findChild<QMenu*>(QLatin1String(kMenuName), Qt::FindDirectChildrenOnly))
        return menu;
    auto* menu = new QMenu(window);
    menu->setObjectName(QLatin1String(kMenuName));
    systemEntry(menu, window, QStringLiteral("&Restore"), SC_RESTORE);
    systemEntry(menu, window, QStringLiteral("&Move"), SC_MOVE);
    systemEntry(menu, window, QStringLiteral("&Size"), SC_SIZE);
    systemEntry(menu, window, QStringLiteral("Mi&nimize"), SC_MINIMIZE);
    systemEntry(menu, window, QStringLiteral("Ma&ximize"), SC_MAXIMIZE);
    menu->addSeparator();
    QAction* close = systemEntry(menu, window, QStringLiteral("&Close"), SC_CLOSE);
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    close->setShortcutVisibleInContextMenu(true);
    close->setShortcutContext(Qt::WidgetShortcut); // shown only; the window system owns Alt+F4
    QFont bold = close->font();
    bold.setBold(true);
    close->setFont(bold);

    window->installEventFilter(new MenuOpener(window));
    // Fires while the window is active; the menu opens at the window's top-left corner.
    auto* altSpace = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), window);
    altSpace->setContext(Qt::WindowShortcut);
    QObject::connect(altSpace, &QShortcut::activated, window,
                     [window] { ShowWindowMenu(window, window->mapToGlobal(QPoint(0, 0))); });
    return menu;
}

void ShowWindowMenu(QWidget* window, const QPoint& globalPos) {
    QMenu* menu = WindowMenu(window);
    if (!menu) return;
    const bool minimized = window->isMinimized();
    const bool maximized = window->isMaximized();
    // A minimum equal to the maximum, as setFixedSize leaves it, greys Size.
    const bool resizable = window->minimumSize() != window->maximumSize();
    auto enable = [menu](int command, bool on) {
        if (QAction* action = entryOf(menu, command)) action->setEnabled(on);
    };
    enable(SC_RESTORE, minimized || maximized);
    enable(SC_MOVE, !maximized);
    enable(SC_SIZE, !minimized && !maximized && resizable);
    enable(SC_MINIMIZE, !minimized && hasHint(window, Qt::WindowMinimizeButtonHint));
    enable(SC_MAXIMIZE, !maximized && hasHint(window, Qt::WindowMaximizeButtonHint));
    menu->popup(globalPos);
}

void SendSysCommand(QWidget* window, int command) {
    if (!window) return;
    // The handler may destroy the window; the QPointer then reads null and the default is skipped.
    QPointer<QWidget> alive(window);
    SysCommandEvent event(command);
    QCoreApplication::sendEvent(window, &event);
    if (alive && !event.handled) DefaultSysCommand(window, command);
}

void DefaultSysCommand(QWidget* window, int command) {
    if (!window) return;
    switch (command) {
    case SC_RESTORE:
        window->showNormal();
        break;
    case SC_MOVE:
        if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
        break;
    case SC_SIZE:
        // Resizes from the bottom-right corner; without a native window nothing starts.
        if (QWindow* handle = window->windowHandle())
            handle->startSystemResize(Qt::RightEdge | Qt::BottomEdge);
        break;
    case SC_MINIMIZE:
        window->showMinimized();
        break;
    case SC_MAXIMIZE:
        window->showMaximized();
        break;
    case SC_CLOSE:
        window->close();
        break;
    default:
        break;
    }
}
