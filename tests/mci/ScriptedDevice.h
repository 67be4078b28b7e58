// A scripted device for the engine's tests and the command fuzzer: it does no I/O, logs every call it
// gets, answers from a Script the test fills in, and reports the end of a play or record only when the
// test says so (Script::finish, from a thread of its own, as a driver's worker would).
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mci/Device.h"
#include "mci/Engine.h"
#include "mci/TimeFormat.h"

namespace mcitest {

class ScriptedDevice;

struct Script {
    std::mutex mutex;
    std::vector<std::string> calls;             // "open a.wav", "play 1000 -", "seek 3", ...
    std::map<std::string, mci::Error> failures; // method name -> the error it returns
    std::map<std::string, int> finishDuring;    // method name -> a code the running play ends with
                                                // while that method is called (from its worker)
    std::set<mci::TimeFormat> formats{mci::TimeFormat::Milliseconds, mci::TimeFormat::Samples,
                                      mci::TimeFormat::Tmsf, mci::TimeFormat::Msf};
    mci::TimeFormat initialFormat = mci::TimeFormat::Milliseconds;
    std::int64_t position = 0; // status position, in the current format
    std::int64_t length = 0;
    std::int64_t trackLength = mci::packMsf(3, 5, 74); // "length track n", packed MSF
    mci::Capabilities capabilities;
    bool endAtOnce = false;            // play and record report their end before they return
    std::vector<ScriptedDevice*> live; // devices made and not yet destroyed, in order

    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    bool called(const std::string& call) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::size_t liveCount() {
        std::lock_guard lock(mutex);
        return live.size();
    }
    // Reports the end of the play or record of live device `index` with `code`, from another thread.
    // `serial`: as the worker of the play started under that serial would (0: the play under way).
    inline void finish(std::size_t index, int code, std::uint64_t serial = 0);

    // An engine factory that makes scripted devices of any type.
    inline mci::Engine::DeviceFactory factory();
};

class ScriptedDevice : public mci::Device {
  public:
    ScriptedDevice(Script& script, mci::DeviceType type) : script_(script), type_(type) {
        std::lock_guard lock(script_.mutex);
        format_ = script_.initialFormat;
        script_.live.push_back(this);
    }
    ~ScriptedDevice() override {
        std::lock_guard lock(script_.mutex);
        std::erase(script_.live, this);
    }

    mci::DeviceType type() const override { return type_; }
    mci::Capabilities capabilities() const override { return script_.capabilities; }

    mci::Error open(const mci::OpenParams& p) override {
        return log("open", p.element + (p.newMedia ? " new" : "") + (p.shareable ? " shareable" : ""));
    }
    void close() override { log("close", {}); }
    mci::Error play(const mci::PlayParams& p) override {
        return start("play", p.from, p.to, mci::Mode::Playing);
    }
    mci::Error record(const mci::RecordParams& p) override {
        return start(p.overwrite ? "record overwrite" : "record", p.from, p.to, mci::Mode::Recording);
    }
    mci::Error pause() override { return change("pause", {}, mci::Mode::Paused); }
    mci::Error resume() override {
        if (mode_ == mci::Mode::Playing || mode_ == mci::Mode::Recording) return log("resume", {});
        if (mode_ != mci::Mode::Paused) {
            log("resume", {});
            return {mci::ErrNonapplicableFunction, "nothing is paused"};
        }
        return change("resume", {}, mci::Mode::Playing);
    }
    mci::Error stop() override { return change("stop", {}, mci::Mode::Stopped); }
    mci::Error seek(const mci::SeekParams& p) override {
        std::string where = p.to == mci::SeekTo::Start ? "start"
                            : p.to == mci::SeekTo::End ? "end"
                                                       : std::to_string(p.position);
        return change("seek", where, mci::Mode::Stopped);
    }
    mci::Error step(std::int64_t frames) override {
        return change("step", std::to_string(frames), mci::Mode::Paused);
    }
    mci::Error save(const std::string& file, const mci::SaveProgress&) override { return log("save", file); }

    mci::Error status(mci::StatusItem item, std::optional<int> track, mci::StatusValue& out) override {
        std::lock_guard lock(script_.mutex);
        if (auto f = script_.failures.find("status"); f != script_.failures.end()) return f->second;
        using K = mci::StatusItem;
        switch (item) {
        case K::Length:
            out = track ? mci::StatusValue::msf(script_.trackLength)
                        : mci::StatusValue::position(script_.length);
            break;
        case K::Position:
            out = mci::StatusValue::position(script_.position);
            break;
        case K::Start:
            out = mci::StatusValue::position(0);
            break;
        case K::Mode:
            out = mci::StatusValue::textValue(mci::modeName(mode_));
            break;
        case K::NumberOfTracks:
            out = mci::StatusValue::integer(12);
            break;
        case K::CurrentTrack:
            out = mci::StatusValue::integer(3);
            break;
        case K::MediaPresent:
        case K::Ready:
            out = mci::StatusValue::boolean(true);
            break;
        case K::TimeFormat:
            out = mci::StatusValue::textValue(mci::timeFormatName(format_));
            break;
        case K::SamplesPerSec:
            out = mci::StatusValue::integer(44100);
            break;
        case K::Channels:
            out = mci::StatusValue::integer(2);
            break;
        case K::BitsPerSample:
            out = mci::StatusValue::integer(16);
            break;
        case K::FrameRate:
        case K::Level:
            return mci::ErrUnsupportedFunction;
        }
        return {};
    }

    mci::Error setTimeFormat(mci::TimeFormat f) override {
        if (mci::Error e = log("set time format", mci::timeFormatName(f))) return e;
        std::lock_guard lock(script_.mutex);
        if (!script_.formats.count(f)) return mci::ErrBadTimeFormat;
        format_ = f;
        return {};
    }
    mci::Error setDoor(bool open) override { return log("set door", open ? "open" : "closed"); }
    mci::Error setAudio(bool on) override { return log("set audio", on ? "on" : "off"); }
    mci::Error setWaveFormat(std::optional<int> rate, std::optional<int> channels,
                             std::optional<int> bits) override {
        auto text = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("-"); };
        return log("set wave", text(rate) + " " + text(channels) + " " + text(bits));
    }

    // Called by Script::finish with the script's mutex held, which keeps this device alive meanwhile.
    void reportEnd(int code, std::uint64_t serial = 0) {
        mode_ = mci::Mode::Stopped;
        finished(serial ? serial : serial_, code, code == mci::NotifyFailure ? "the script says it broke" : "");
    }

  private:
    mci::Error log(const std::string& method, const std::string& args) {
        std::optional<int> endNow;
        mci::Error result;
        {
            std::lock_guard lock(script_.mutex);
            script_.calls.push_back(args.empty() ? method : method + " " + args);
            if (auto f = script_.finishDuring.find(method); f != script_.finishDuring.end()) endNow = f->second;
            if (auto f = script_.failures.find(method); f != script_.failures.end()) result = f->second;
        }
        if (endNow) {
            const std::uint64_t running = serial_;
            std::thread worker([&] { reportEnd(*endNow, running); });
            worker.join();
        }
        return result;
    }
    mci::Error change(const std::string& method, const std::string& args, mci::Mode mode) {
        mci::Error e = log(method, args);
        if (!e) mode_ = mode;
        return e;
    }
    mci::Error start(const std::string& method, std::optional<std::int64_t> from,
                     std::optional<std::int64_t> to, mci::Mode mode) {
        auto text = [](std::optional<std::int64_t> v) { return v ? std::to_string(*v) : std::string("-"); };
        mci::Error e = change(method, text(from) + " " + text(to), mode);
        if (!e) serial_ = startSerial(); // a refused start leaves the play under way its serial
        bool endNow = false;
        {
            std::lock_guard lock(script_.mutex);
            endNow = script_.endAtOnce;
        }
        if (!e && endNow) reportEnd(mci::NotifySuccessful);
        return e;
    }

    Script& script_;
    mci::DeviceType type_;
    mci::TimeFormat format_;
    std::atomic<mci::Mode> mode_{mci::Mode::Stopped};
    std::uint64_t serial_ = 0; // of the play or record under way
};

mci::Engine::DeviceFactory Script::factory() {
    return [this](mci::DeviceType type, const mci::DeviceContext&) -> std::unique_ptr<mci::Device> {
        return std::make_unique<ScriptedDevice>(*this, type);
    };
}

void Script::finish(std::size_t index, int code, std::uint64_t serial) {
    std::thread worker([&] {
        std::lock_guard lock(mutex);
        if (index < live.size()) live[index]->reportEnd(code, serial);
    });
    worker.join();
}

} // namespace mcitest
