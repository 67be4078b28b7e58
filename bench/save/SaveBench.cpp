// Saving a take as FLAC, Ogg Vorbis, Opus and MP3, beside a converter program doing the same to the
// same wave file:
//   save_bench TAKE.wav WORK_DIR [RUNS]
// Each run forks a child that does one save (ours: the waveaudio driver's exporter; theirs: sox, or
// ffmpeg where sox cannot write the format) and reads its rusage in microseconds; ours and theirs
// alternate, and the median of the runs is printed.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "mci/drivers/waveaudio/SoundExport.h"

namespace {

struct Cost {
    double wall = 0, cpu = 0; // seconds
};

Cost measure(const std::function<int()>& child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Cost c;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.wall = c.cpu = -1;
    return c;
}

int runProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(args[0], args.data());
    return 127;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_bench TAKE.wav WORK_DIR [RUNS]\n");
        return 2;
    }
    const std::string take = argv[1], work = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    struct Format {
        const char* name;
        const char* extension;
        mci::wave::SaveType type;
        std::vector<std::string> theirs; // the converter; OUT stands for the output file
    };
    const std::vector<Format> formats = {
        {"FLAC", "flac", mci::wave::SaveType::Flac, {"sox", take, "OUT"}},
        {"Ogg Vorbis", "ogg", mci::wave::SaveType::Vorbis, {"sox", take, "-C", "5", "OUT"}},
        {"Opus", "opus", mci::wave::SaveType::Opus,
         {"ffmpeg", "-v", "error", "-y", "-i", take, "-c:a", "libopus", "OUT"}},
        {"MP3", "mp3", mci::wave::SaveType::Mp3,
         {"ffmpeg", "-v", "error", "-y", "-i", take, "-c:a", "libmp3lame", "-q:a", "4", "OUT"}},
    };
    std::printf("%-11s %12s %12s   %-7s %12s %12s\n", "format", "ours wall s", "ours CPU s", "theirs", "wall s",
                "CPU s");
    for (const Format& f : formats) {
        std::vector<double> ourWall, ourCpu, theirWall, theirCpu;
        const std::string ours = work + "/ours." + f.extension, theirs = work + "/theirs." + f.extension;
        for (int i = 0; i < runs; ++i) {
            const Cost a = measure([&] {
                return mci::wave::exportSound(take, ours, f.type, {}) ? 1 : 0;
            });
            std::vector<std::string> argv = f.theirs;
            std::replace(argv.begin(), argv.end(), std::string("OUT"), theirs);
            const Cost b = measure([&] { return runProgram(argv); });
            ourWall.push_back(a.wall);
            ourCpu.push_back(a.cpu);
            theirWall.push_back(b.wall);
            theirCpu.push_back(b.cpu);
        }
        std::printf("%-11s %12.3f %12.3f   %-7s %12.3f %12.3f\n", f.name, median(ourWall), median(ourCpu),
                    f.theirs[0].c_str(), median(theirWall), median(theirCpu));
    }
    return 0;
}
