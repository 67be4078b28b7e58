// Start-up time under an X server: from exec to the X server's MapNotify of the program's first
// window, for taluvo, a bare Qt Widgets window (this program started with --bare) and xmessage, run
// in turns so that all three meet the same load. Prints each time and the medians.
//   window_startup PATH_TO_TALUVO [ROUNDS]
#include <QApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int bareWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("BareQt"));
    window.resize(539, 135);
    window.show();
    return app.exec();
}

// Milliseconds from exec to the first MapNotify the root window reports, or -1 after 20 s.
double timeToMap(xcb_connection_t* x, const std::vector<std::string>& argv, const std::string& runtime) {
    while (xcb_generic_event_t* stale = xcb_poll_for_event(x))
        std::free(stale);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(args[0], args.data());
        _exit(127);
    }
    double ms = -1;
    const auto deadline = t0 + std::chrono::seconds(20);
    while (Clock::now() < deadline && ms < 0) {
        xcb_generic_event_t* e = xcb_poll_for_event(x);
        if (!e) {
            usleep(100);
            continue;
        }
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY)
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::free(e);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    usleep(200000); // let the server settle before the next start
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bareWindow(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_startup PATH_TO_TALUVO [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "window_startup: no X server (DISPLAY)\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    char runtime[] = "/tmp/taluvo-startup-XXXXXX";
    if (!mkdtemp(runtime)) return 1;

    struct Program {
        const char* name;
        std::vector<std::string> argv;
        std::vector<double> times;
    };
    std::vector<Program> programs{{"taluvo", {argv[1]}, {}},
                                  {"bare Qt window", {self, "--bare"}, {}},
                                  {"xmessage", {"/usr/bin/xmessage", "-title", "XmsgBench", "hello"}, {}}};
    for (int r = 0; r < rounds; ++r)
        for (Program& p : programs)
            p.times.push_back(timeToMap(x, p.argv, runtime));
    for (const Program& p : programs) {
        std::printf("%-15s", p.name);
        for (double t : p.times)
            std::printf(" %6.1f", t);
        std::printf("   median %.1f ms\n", median(p.times));
    }
    std::printf("taluvo / bare Qt window: %.2f\n", median(programs[0].times) / median(programs[1].times));
    xcb_disconnect(x);
    rmdir(runtime);
    return 0;
}
