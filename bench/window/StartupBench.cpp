// Start-up time under an X server: from exec to the X server's MapNotify of the program's first
// window, for taluvo, a bare Qt Widgets window (this program started with --bare), the same with one
// caption (--bare-text: a first frame with text, as taluvo's has) and xmessage, run
// in turns so that all of them meet the same load; at the map, the CPU time all its threads have had
// so far (from the scheduler, in nanoseconds). After the map each program is left until it is
// idle (no CPU time used for half a second), then its resident memory (VmRSS) and the CPU time it
// used (user + system, from wait4's rusage, in microseconds) are taken. Prints each figure and the
// medians. Several taluvo builds (say, before and after a change) can be given; they take turns too.
//   window_startup PATH_TO_TALUVO [PATH_TO_TALUVO ...] [ROUNDS]
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The bare window; with `text`, one caption on it, so that the first frame draws text as taluvo's
// does (the font configuration and a font read before the window maps).
int bareWindow(int argc, char** argv, bool text) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("BareQt"));
    window.resize(539, 135);
    if (text) {
        auto* caption = new QLabel(QStringLiteral("&Device Type:"), &window);
        caption->move(2, 16);
        caption->resize(caption->sizeHint());
    }
    window.show();
    return app.exec();
}

struct Run {
    double ms = -1;       // exec to the first MapNotify; -1 when none came within 20 s
    double mapCpuMs = -1; // CPU time of all the program's threads when the MapNotify came
    double rssMb = -1;    // resident memory once idle
    double cpuUs = -1;    // CPU time of the whole run (start-up, idling, and the exit on SIGTERM)
};

// User + system clock ticks the process has used so far; -1 when it is gone.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// Nanoseconds on a CPU of all the process's threads so far (the scheduler's own count, not ticks).
double schedCpuMs(pid_t pid) {
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(
             tasks, std::filesystem::directory_options::skip_permission_denied)) {
        std::ifstream in(task.path() / "schedstat");
        double onCpu = 0;
        if (in >> onCpu) ns += onCpu;
    }
    return ns / 1e6;
}

double residentMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// Waits until the process has used no CPU time for half a second (at most 10 s).
void waitUntilIdle(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    long long last = cpuTicks(pid);
    auto quietSince = Clock::now();
    while (Clock::now() < deadline && last >= 0) {
        usleep(50000);
        const long long now = cpuTicks(pid);
        if (now != last) {
            last = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= std::chrono::milliseconds(500)) {
            return;
        }
    }
}

Run startAndMeasure(xcb_connection_t* x, const std::vector<std::string>& argv, const std::string& runtime) {
    while (xcb_generic_event_t* stale = xcb_poll_for_event(x))
        std::free(stale);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Run run;
    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(args[0], args.data());
        _exit(127);
    }
    const auto deadline = t0 + std::chrono::seconds(20);
    while (Clock::now() < deadline && run.ms < 0) {
        xcb_generic_event_t* e = xcb_poll_for_event(x);
        if (!e) {
            usleep(100);
            continue;
        }
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            run.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            run.mapCpuMs = schedCpuMs(child);
        }
        std::free(e);
    }
    if (run.ms >= 0) {
        waitUntilIdle(child);
        run.rssMb = residentMb(child);
    }
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) == child)
        run.cpuUs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    usleep(200000); // let the server settle before the next start
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bareWindow(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], "--bare-text") == 0) return bareWindow(argc, argv, true);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_startup PATH_TO_TALUVO [ROUNDS]\n");
        return 2;
    }
    std::vector<std::string> builds;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i == argc - 1 && i > 1 && arg.find_first_not_of("0123456789") == std::string::npos)
            rounds = std::atoi(arg.c_str());
        else
            builds.push_back(arg);
    }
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
        std::string name;
        std::vector<std::string> argv;
        std::vector<Run> runs;
    };
    std::vector<Program> programs;
    for (const std::string& b : builds)
        programs.push_back({builds.size() == 1 ? "taluvo" : b, {b}, {}});
    const std::size_t bare = programs.size();
    programs.push_back({"bare Qt window", {self, "--bare"}, {}});
    programs.push_back({"bare with a caption", {self, "--bare-text"}, {}});
    programs.push_back({"xmessage", {"/usr/bin/xmessage", "-title", "XmsgBench", "hello"}, {}});
    for (int r = 0; r < rounds; ++r)
        for (Program& p : programs)
            p.runs.push_back(startAndMeasure(x, p.argv, runtime));
    auto column = [](const Program& p, double Run::*field) {
        std::vector<double> v;
        for (const Run& run : p.runs)
            v.push_back(run.*field);
        return v;
    };
    struct Figure {
        const char* title;
        double Run::*field;
        const char* format;
        const char* unit;
    };
    const Figure figures[] = {
        {"exec to window mapped", &Run::ms, " %6.1f", "ms"},
        {"CPU time of all threads at the map (schedstat)", &Run::mapCpuMs, " %6.1f", "ms"},
        {"resident memory once idle", &Run::rssMb, " %6.1f", "MB"},
        {"CPU time, start to exit", &Run::cpuUs, " %7.0f", "us"}};
    for (const Figure& f : figures) {
        std::printf("%s (%s):\n", f.title, f.unit);
        const double bareMedian = median(column(programs[bare], f.field));
        const double captionMedian = median(column(programs[bare + 1], f.field));
        for (const Program& p : programs) {
            std::printf("  %-15s", p.name.c_str());
            for (double v : column(p, f.field))
                std::printf(f.format, v);
            const double m = median(column(p, f.field));
            std::printf("   median %.1f %s", m, f.unit);
            if (&p - programs.data() < std::ptrdiff_t(bare))
                std::printf("   %.2f x the bare Qt window, %.2f x with a caption", m / bareMedian,
                            m / captionMedian);
            std::printf("\n");
        }
    }
    xcb_disconnect(x);
    rmdir(runtime);
    return 0;
}
