// CPU use of the recorder window while it records, with "Show input level" off and on, side by side
// in one run. The window runs as the program does (real audio through PulseAudio; shown on the
// display that QT_QPA_PLATFORM and DISPLAY name) and records the server's default input; a sound
// that keeps changing its loudness is played into that input meanwhile, so the bar moves at every
// reading. The rounds alternate off and on, so that a drift of the machine falls on both alike. CPU
// is the whole process's (window, timers, status line, device threads, mixer thread), from
// getrusage, in microseconds.
//
//   window_levelcpu SECONDS ROUNDS [FEED.wav SINK]
//
// FEED.wav is played into SINK (paplay -d SINK) for the whole run; with the servers of
// scripts/services.sh the default input "mic" hears the sink "micfeed".
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/mixer/InputLevelMeter.h"
#include "app/recorder/frmRec.h"
#include "app/core/basRecorder.h"
#include "app/support/FileDialogSeam.h"
#include "app/support/MsgBox.h"

extern char** environ;

namespace {

long long CpuMicroseconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (long long)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
}

long long WallMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Totals {
    long long cpu = 0, wall = 0;
    double percent() const { return wall > 0 ? 100.0 * double(cpu) / double(wall) : 0; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS ROUNDS [FEED.wav SINK]\n", argv[0]);
        return 2;
    }
    const int seconds = std::max(1, std::atoi(argv[1]));
    const int rounds = std::max(1, std::atoi(argv[2]));
    char dirTemplate[] = "/tmp/window_levelcpu.XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string take = dir + "/take.wav";
    // The window's own settings stay out of the user's.
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);

    pid_t feeder = -1;
    if (argc >= 5) {
        const char* feedArgs[] = {"paplay", "-d", argv[4], argv[3], nullptr};
        if (posix_spawnp(&feeder, "paplay", nullptr, nullptr, const_cast<char**>(feedArgs), environ) != 0)
            feeder = -1;
    }

    QApplication app(argc, argv);
    SetMsgBoxHandler([](const MsgBoxRequest& r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(vbYes);
    });
    SetFileDialogHandler([&](const FileDialogRequest&) {
        FileDialogAnswer a;
        a.accepted = true;
        a.paths << QString::fromStdString(take);
        return a;
    });
    basRecorder::PlayLoop = true;
    frmRec frm;
    frm.Form_Load();
    frm.show();
    Pump(300);

    Totals totals[2];
    int drawnRounds = 0; // "on" rounds in which the bar was drawn at the end
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool on = round % 2 == 1;
        frm.SetShowInputLevel(on);
        frm.mci->click(MMControl::Record);
        if (frm.StatusLeft != QLatin1String("RECORD")) {
            std::fprintf(stderr, "the window did not record: %s\n", qPrintable(frm.StatusLeft));
            return 1;
        }
        Pump(500); // past the start of the stream
        const long long cpu0 = CpuMicroseconds(), wall0 = WallMicroseconds();
        Pump(seconds * 1000);
        const long long cpu = CpuMicroseconds() - cpu0, wall = WallMicroseconds() - wall0;
        totals[on].cpu += cpu;
        totals[on].wall += wall;
        if (on && frm.mtrMic->barRows() >= 0) ++drawnRounds;
        std::printf("round %d, level %s: %lld us CPU in %lld us (%.3f%% of one core)\n", round / 2 + 1,
                    on ? "on " : "off", cpu, wall, 100.0 * double(cpu) / double(wall));
        std::fflush(stdout);
        frm.mci->click(MMControl::Stop);
        frm.btnClose_Click(); // the take is thrown away
        Pump(200);
    }
    frm.SetShowInputLevel(false);
    if (feeder > 0) {
        kill(feeder, SIGTERM);
        waitpid(feeder, nullptr, 0);
    }
    std::printf("recording, level off: %lld us CPU in %lld us = %.3f%% of one core\n", totals[0].cpu,
                totals[0].wall, totals[0].percent());
    std::printf("recording, level on:  %lld us CPU in %lld us = %.3f%% of one core (bar drawn in %d of %d "
                "rounds)\n",
                totals[1].cpu, totals[1].wall, totals[1].percent(), drawnRounds, rounds);
    std::printf("difference: %+.3f points of one core (target: at most +1)\n",
                totals[1].percent() - totals[0].percent());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
