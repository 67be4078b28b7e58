/*
 * Implements the shared test helpers: temporary folders, a child-process runner that feeds stdin
 * and collects stdout and stderr, sox and ffprobe wrappers for making and measuring sound files, a
 * deadline wait, and a size-limited tmpfs. run is the base for runOk, soundSeconds, probeSound,
 * pulseAvailable and soundStreams, which each start an external tool through it and read its
 * output or exit code.
 */
#include <algorithm>
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    std::random_device rd;
    // Names come from std::random_device; create_directory returns false for a name that already
    // exists, so a clash tries again, up to 100 times before throwing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("taluvo-test-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back before removing.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

CommandResult run(const std::vector<std::string>& argv, const std::string& stdinText) {
    CommandResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // On a pipe failure the result keeps exitCode -1 and empty output.
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // 127 reports that the program could not be started.
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A child that exits without reading all of stdin makes write fail instead of ending this
    // process with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (stdinText.empty()) {
        // With nothing to send, the child sees end of input at once; poll ignores the -1 entry.
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    int open = 2;
    // Reading and writing in one poll loop keeps a child that fills its output pipe before reading
    // its input from blocking both sides; the loop ends once both outputs reach end of file and
    // input is written or abandoned.
    while (open > 0 || fds[2].fd >= 0) {
        if (poll(fds, 3, -1) < 0) break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, std::size_t(n));
                }
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fds[2].fd, stdinText.data() + written, stdinText.size() - written);
            if (n > 0) written += std::size_t(n);
            if (n <= 0 || written == stdinText.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus its number, e.g. 137 for SIGKILL.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string runOk(const std::vector<std::string>& argv) {
    CommandResult r = run(argv);
    if (r.exitCode != 0) {
        std::string cmd;
        for (auto& a : argv)
            cmd += a + " ";
        // Stdout is returned even on failure; the message lists the command and its stderr.
        ADD_FAILURE() << "command failed (" << r.exitCode << "): " << cmd << "\n" << r.err;
    }
    return r.out;
}

void makeTone(const std::string& path, double seconds, double freq, int rate, int channels, int bits,
              bool floatSamples) {
    std::vector<std::string> argv{"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    if (floatSamples) {
        // Float output is always 32 bits; `bits` is not used then.
        argv.insert(argv.end(), {"-e", "floating-point", "-b", "32"});
    } else {
        argv.insert(argv.end(), {"-b", std::to_string(bits)});
    }
    argv.insert(argv.end(),
                {path, "synth", std::to_string(seconds), "sine", std::to_string(freq), "vol", "0.5"});
    runOk(argv);
}

double soundSeconds(const std::string& path) {
    CommandResult r = run({"soxi", "-D", path});
    if (r.exitCode != 0) return -1;
    // -1 when soxi fails; atof gives 0 for output it cannot read.
    return std::atof(r.out.c_str());
}

ProbedSound probeSound(const std::string& path) {
    const CommandResult r = run({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_name",
                                 "-of", "default=noprint_wrappers=1:nokey=1", path});
    std::istringstream lines(r.out);
    ProbedSound sound;
    std::string duration;
    // Without keys each value is a line: the first is read as the codec, the next as the duration;
    // seconds stays -1 if that line is missing.
    std::getline(lines, sound.codec);
    std::getline(lines, duration);
    if (!duration.empty()) sound.seconds = std::atof(duration.c_str());
    return sound;
}

std::string binDir() {
    const char* dir = std::getenv("TALUVO_BIN_DIR");
    return dir ? dir : ".";
}

bool pulseAvailable() {
    // Without PULSE_SERVER, pactl is not run at all.
    if (!std::getenv("PULSE_SERVER")) return false;
    return run({"pactl", "info"}).exitCode == 0;
}

int soundStreams(const std::string& kind) {
    const std::string out = run({"pactl", "list", "short", kind}).out;
    // The short listing has one line per stream, so an empty list counts 0.
    return int(std::count(out.begin(), out.end(), '\n'));
}

bool waitFor(const std::function<bool()>& done, int ms, const std::function<void()>& between) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // One last check after the deadline, so a condition met during the final pause still
        // counts.
        if (std::chrono::steady_clock::now() > end) return done();
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

SmallDisk::SmallDisk(int kib) {
    // mode=0777 lets the test write into the mount; mounting needs privileges, and without them
    // mounted_ is false and the folder stays an ordinary one.
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0777";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH unmounts even while files in it are open; it runs before dir_ is removed.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

bool SmallDisk::full() const {
    struct statvfs st {};
    // A failed statvfs reads as not full.
    return ::statvfs(dir_.path().c_str(), &st) == 0 && st.f_bavail == 0;
}

} // namespace testsupport
