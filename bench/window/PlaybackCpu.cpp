// CPU use of the recorder window while a file or a CD image plays, side by side with paplay playing
// the same audio. Runs the window as the program does (real audio through PulseAudio; shown on the
// display that QT_QPA_PLATFORM and DISPLAY name), drives it through its buttons, and measures the
// whole process (window, timers, status line, device threads) with getrusage.
//
//   window_playcpu wav FILE.wav SECONDS
//   window_playcpu cd  IMAGE.cue SAME_AUDIO.wav SECONDS
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>

#include "app/recorder/frmRec.h"
#include "app/core/basRecorder.h"
#include "app/support/FileDialogSeam.h"
#include "app/support/MsgBox.h"

extern char** environ;

namespace {

double CpuSeconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU percent of one core that paplay spends playing `file` to its end.
double PaplayPercent(const std::string& file) {
    const char* argv[] = {"paplay", file.c_str(), nullptr};
    pid_t pid = -1;
    QElapsedTimer clock;
    clock.start();
    if (posix_spawnp(&pid, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    return 100.0 * CpuSeconds(r) / (double(clock.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s wav FILE SECONDS | cd IMAGE.cue FILE.wav SECONDS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const bool cd = mode == "cd";
    const std::string wav = cd ? argv[3] : argv[2];
    const int seconds = std::atoi(cd ? (argc > 4 ? argv[4] : "5") : argv[3]);
    if (cd) setenv("TALUVO_CDROM", argv[2], 1);

    QApplication app(argc, argv);
    SetMsgBoxHandler([](const MsgBoxRequest& r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(vbOK);
    });
    SetFileDialogHandler([&](const FileDialogRequest&) {
        FileDialogAnswer a;
        a.accepted = true;
        a.paths << QString::fromStdString(wav);
        return a;
    });
    basRecorder::PlayLoop = true;
    frmRec frm;
    frm.Form_Load();
    frm.show();
    frm.cboDev->setCurrentIndex(cd ? 1 : 4);
    frm.btnOpen->click();
    frm.mci->click(MMControl::Play);
    Pump(500); // past the start of the stream
    const double cpu0 = SelfCpu();
    QElapsedTimer clock;
    clock.start();
    Pump(seconds * 1000);
    const double windowPercent = 100.0 * (SelfCpu() - cpu0) / (double(clock.elapsed()) / 1000.0);
    const QString status = frm.StatusLeft + " / " + frm.StatusRight;
    frm.btnClose_Click();
    const double paplayPercent = PaplayPercent(wav);
    std::printf("%s: window %.2f%% of one core (status \"%s\"), paplay %.2f%%, difference %.2f points\n",
                cd ? "CD image" : "WAV file", windowPercent, qPrintable(status), paplayPercent,
                windowPercent - paplayPercent);
    return 0;
}
