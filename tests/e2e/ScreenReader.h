// Reading the real program's window over the accessibility bus as a screen reader does (a private
// session bus with at-spi2-core's bus and registry, the tree read by tests/e2e/atspi_tree.py with
// Debian's python3), so that a test can wait for what the window says instead of for a fixed time.
// Tests using it run under dbus-run-session and define TALUVO_ATSPI_READER.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/RecorderWindow.h"

namespace e2e {

struct Element {
    std::string role, name, value, focus;
};

// The program's accessible elements, read by tests/e2e/atspi_tree.py with Debian's python3.
inline std::vector<Element> ReadTree(pid_t pid) {
    const auto r = testsupport::run({"/usr/bin/python3", TALUVO_ATSPI_READER, std::to_string(pid)});
    std::vector<Element> out;
    for (const std::string& line : Lines(r.out)) {
        Element e;
        std::vector<std::string*> fields{&e.role, &e.name, &e.value, &e.focus};
        size_t at = 0;
        for (std::string* f : fields) {
            const size_t tab = line.find('\t', at);
            *f = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        out.push_back(e);
    }
    return out;
}

inline const Element* Find(const std::vector<Element>& tree, const std::string& role,
                    const std::string& namePrefix) {
    for (const Element& e : tree)
        if (e.role == role && e.name.rfind(namePrefix, 0) == 0) return &e;
    return nullptr;
}

inline std::string Focused(pid_t pid) {
    for (const Element& e : ReadTree(pid))
        if (e.focus == "focused") return e.role + ":" + e.name;
    return {};
}

// Starts the accessibility bus for the test, and the program on it.
class ScreenReaderE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!NeedServers(true)) GTEST_SKIP();
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
        UseUserFolders(dir, true, true);
        // The accessibility bus and its registry, started by hand: activation does not work on a
        // private session bus.
        bus = std::make_unique<Child>(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        ASSERT_TRUE(WaitFor(
            [] {
                return testsupport::run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                         "/org/a11y/bus", "org.a11y.Bus.GetAddress"})
                           .exitCode == 0;
            },
            10000));
        registry = std::make_unique<Child>(std::vector<std::string>{"/usr/libexec/at-spi2-registryd"});
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    }

    // Starts the program with `args` and waits for its window and its accessible tree.
    void start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{Taluvo()};
        argv.insert(argv.end(), args.begin(), args.end());
        app = std::make_unique<Child>(argv);
        std::vector<std::string> windows;
        ASSERT_TRUE(
            WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app->pid())).empty(); }, 15000));
        window = windows[0];
        ASSERT_TRUE(WaitFor([&] { return Find(ReadTree(app->pid()), "status bar", "") != nullptr; }, 15000))
            << "the window's elements never reached the accessibility bus";
        Xdo({"windowactivate", "--sync", window});
        Xdo({"windowfocus", "--sync", window});
    }

    bool statusReads(const std::string& prefix, int ms = 8000) {
        return WaitFor([&] { return Find(ReadTree(app->pid()), "status bar", prefix) != nullptr; }, ms);
    }

    // The status line says `word` with a time of at least `seconds` ("RECORD, Time: 0:03"); its words
    // are renewed about once a second, so a given second may pass unannounced.
    bool statusTimeReaches(const std::string& word, int seconds, int ms) {
        return WaitFor(
            [&] {
                const std::vector<Element> tree = ReadTree(app->pid());
                const Element* status = Find(tree, "status bar", word + ", Time: ");
                int minutes = 0, secs = 0;
                return status &&
                       std::sscanf(status->name.c_str() + word.size() + 8, "%d:%d", &minutes, &secs) == 2 &&
                       minutes * 60 + secs >= seconds;
            },
            ms);
    }

    // Presses Tab until the element `roleAndName` has the focus (at most 12 times).
    bool tabTo(const std::string& roleAndName) {
        for (int i = 0; i < 12; ++i) {
            if (Focused(app->pid()) == roleAndName) return true;
            Xdo({"key", "--window", window, "Tab"});
            WaitFor([&] { return !Focused(app->pid()).empty(); }, 1000);
        }
        return Focused(app->pid()) == roleAndName;
    }

    testsupport::TempDir dir;
    std::unique_ptr<Child> bus, registry, app;
    std::string window;
};

} // namespace e2e
