// The window menu of a top-level window: the window system's own entries (Restore, Move, Size,
// Minimize, Maximize, Close), then the program's own entries added by AddSystemMenuItem. It opens
// on a right click on the window's background and with Alt+Space. Choosing an entry sends its
// identifier to the window as a SysCommandEvent; what the window's handling leaves undone is done
// by DefaultSysCommand. User-interface thread only.
#pragma once

#include <QEvent>

class QMenu;
class QPoint;
class QWidget;

// Identifiers of the window system's own commands.
constexpr int SC_SIZE = 0xF000;
constexpr int SC_MOVE = 0xF010;
constexpr int SC_MINIMIZE = 0xF020;
constexpr int SC_MAXIMIZE = 0xF030;
constexpr int SC_CLOSE = 0xF060;
constexpr int SC_RESTORE = 0xF120;

// A window-menu command on its way to the window. A handler that wants no default processing
// sets `handled`.
class SysCommandEvent : public QEvent {
  public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(QEvent::User + 274);
    explicit SysCommandEvent(int command) : QEvent(EventType), command(command) {}
    const int command;
    bool handled = false;
};

// The window's menu, made on first use (with its system entries and openers); null for null.
QMenu* WindowMenu(QWidget* window);
// Brings the entries' enabled states up to date with the window and pops the menu up at `globalPos`.
void ShowWindowMenu(QWidget* window, const QPoint& globalPos);
// Sends the command to the window and, unless its handling marked it handled, runs the default.
void SendSysCommand(QWidget* window, int command);
// The window system's own handling of a command: restore, move, size, minimise, maximise, close;
// nothing for other identifiers.
void DefaultSysCommand(QWidget* window, int command);
