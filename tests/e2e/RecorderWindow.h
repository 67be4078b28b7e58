// Driving the recorder window of the real program under Xvfb: where its controls are, clicking them,
// answering its file dialogs, and measuring what it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace e2e {

// Centres of the controls, in pixels of the window at 15 twips per pixel (no frame under Xvfb).
struct Point {
    int x, y;
};
constexpr Point kOpen{36, 57};
constexpr Point kSave{192, 57};
// The control bar: 206 pixels from x 236, seven visible buttons for wave audio (Back and Step hidden):
// Prev, Next, Play, Pause, Stop, Record, Eject.
inline Point Bar(int visibleIndex) {
    return {236 + int((visibleIndex + 0.5) * 206 / 7), 54};
}
constexpr int kPlay = 2, kStop = 4, kRecord = 5;

inline void ClickAt(const std::string& window, Point p) {
    Xdo({"mousemove", "--window", window, std::to_string(p.x), std::to_string(p.y)});
    Xdo({"click", "1"});
}

// Clicks at `p` until `happened` holds. A window that was mapped a moment ago may drop a click; a
// further click is harmless, since it is sent only while the earlier one has shown no effect, and one
// that lands behind a box the first click opened is refused by the box.
inline bool ClickUntil(const std::string& window, Point p, const std::function<bool()>& happened) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ClickAt(window, p);
        if (WaitFor(happened, 3000)) return true;
    }
    return false;
}

// A window of `pid` titled by `title` (a pattern of xdotool's --name) is shown.
inline std::function<bool()> Shown(pid_t pid, const std::string& title) {
    return [pid, title] { return !VisibleWindows(title, pid).empty(); };
}

constexpr const char* kRecordDialog = "File Wave Audio to Record\\?";

// A menu of `pid` other than `window` is shown (a menu is a window of its own, without a title).
inline bool MenuShown(const std::string& window, pid_t pid) {
    for (const std::string& w :
         Lines(Xdo({"search", "--onlyvisible", "--all", "--pid", std::to_string(pid), "--name", "^$"})))
        if (w != window) return true;
    return false;
}

// Opens the window menu from the background of `window` and waits for it to show; false when it did
// not show after a few tries.
inline bool OpenWindowMenu(const std::string& window, pid_t pid) {
    const auto shown = [&] { return MenuShown(window, pid); };
    for (int attempt = 0; attempt < 4; ++attempt) {
        Xdo({"mousemove", "--window", window, "6", "6"});
        Xdo({"click", "3"});
        if (WaitFor(shown, 3000)) return true;
    }
    return false;
}

// Waits for a file dialog of `pid` titled by one of `titles` (patterns of xdotool's --name), types
// `path` into it unless it is empty (the name already filled in), and confirms it.
inline bool AnswerDialog(pid_t pid, const std::string& path,
                         const std::vector<std::string>& titles = {"Open Wave Audio", kRecordDialog}) {
    std::string dialog;
    const bool found = WaitFor(
        [&] {
            for (const auto& name : titles) {
                auto w = VisibleWindows(name, pid);
                if (!w.empty()) dialog = w[0];
            }
            return !dialog.empty();
        },
        8000);
    if (!found) return false;
    // Typed keys reach the dialog once it has the keyboard focus (a dialog still being set up drops
    // them): wait for that rather than for a fixed time.
    WaitFor([&] { return Lines(Xdo({"getwindowfocus", "-f"})) == std::vector<std::string>{dialog}; }, 5000);
    // Keys sent to the dialog reach its focused widget, the name field, wherever the pointer is.
    if (!path.empty()) Xdo({"type", "--window", dialog, "--delay", "5", path});
    const auto closed = [&] {
        for (const auto& name : titles)
            if (!VisibleWindows(name, pid).empty()) return false;
        return true;
    };
    // The first Return may only close the name completer's list; a second one then confirms.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Xdo({"key", "--window", dialog, "Return"});
        if (WaitFor(closed, 1500)) {
            // The dialog closed on the press, so the release may not have reached the server: a key
            // left down would answer the next box.
            Xdo({"keyup", "Return"});
            return true;
        }
    }
    testsupport::run({"import", "-window", "root", "/tmp/taluvo-e2e-dialog.png"});
    return false;
}

// Peak amplitude of a sound file (0 to 1) as sox measures it.
inline double Peak(const std::string& path) {
    const auto r = testsupport::run({"sox", path, "-n", "stat"});
    const auto at = r.err.find("Maximum amplitude:");
    return at == std::string::npos ? -1 : std::stod(r.err.substr(at + 18));
}

} // namespace e2e
