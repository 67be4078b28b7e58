// Takes left behind as a crash leaves them: a child process records through the real device layer
// (null audio, counting signal, real time) with a journal in the given folder, and is killed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/recorder/TakeJournal.h"
#include "mci/Command.h"
#include "mci/Engine.h"
#include "mci/audio/Audio.h"

namespace takestest {

// A process recording a take meant for `target` (8000 Hz mono 16-bit) with a journal in `folder`.
// kill() ends it as kill -9 does; otherwise it runs until the object goes.
class Recorder {
  public:
    Recorder(const std::string& folder, const std::string& target) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            TakeJournal journal(folder);
            mci::Engine engine(mci::AudioBackend::make("null:ramp"));
            engine.setTakeListener(&journal);
            mci::Command open;
            open.verb = mci::Verb::Open;
            open.device = target;
            open.type = "waveaudio";
            open.alias = "take";
            open.newMedia = true;
            if (!engine.execute(open).ok() ||
                !engine.sendString("set take samplespersec 8000 channels 1 bitspersample 16").ok() ||
                !engine.sendString("record take").ok())
                ::_exit(1);
            const char go = 1;
            if (::write(ready[1], &go, 1) != 1) ::_exit(2);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char go = 0;
        recording_ = ::read(ready[0], &go, 1) == 1;
        ::close(ready[0]);
        started_ = std::chrono::steady_clock::now();
    }
    ~Recorder() { kill(); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool recording() const { return recording_; }
    pid_t pid() const { return pid_; }
    // Kills the process after it has recorded for `seconds` (counted from its start).
    void killAfter(double seconds) {
        std::this_thread::sleep_until(started_ + std::chrono::duration<double>(seconds));
        kill();
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool recording_ = false;
    std::chrono::steady_clock::time_point started_;
};

// Leaves a take of about `seconds` meant for `target`, noted in the journal in `folder`.
inline void LeaveTake(const std::string& folder, const std::string& target, double seconds) {
    Recorder recorder(folder, target);
    ASSERT_TRUE(recorder.recording()) << "the recording process did not start recording";
    recorder.killAfter(seconds);
}

} // namespace takestest
