// Helpers for the waveaudio tests: a device on a chosen backend that remembers its notifications,
// and sound files read back through libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mci/Device.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"

namespace wavetest {

struct Wave {
    mci::AudioBackend& backend;
    std::unique_ptr<mci::Device> device;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> codes;

    explicit Wave(mci::AudioBackend& b) : backend(b), device(mci::makeWaveAudioDevice({&b})) {
        device->setFinishHandler([this](std::uint64_t, int code, const std::string&) {
            std::lock_guard lock(mutex);
            codes.push_back(code);
            changed.notify_all();
        });
    }
    ~Wave() { device->close(); }

    // The next notification, or nothing within `seconds`.
    std::optional<int> waitFinished(double seconds = 10) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !codes.empty(); }))
            return std::nullopt;
        int code = codes.front();
        codes.erase(codes.begin());
        return code;
    }
    std::size_t pending() {
        std::lock_guard lock(mutex);
        return codes.size();
    }

    std::int64_t status(mci::StatusItem item) {
        mci::StatusValue v;
        mci::Error e = device->status(item, std::nullopt, v);
        EXPECT_FALSE(e) << mci::describe(e);
        return v.value;
    }
    std::string text(mci::StatusItem item) {
        mci::StatusValue v;
        device->status(item, std::nullopt, v);
        return v.text;
    }
};

struct Sound {
    SF_INFO info{};
    std::vector<short> shorts;
    std::vector<float> floats;
};

// Reads a whole (small) file as 16-bit or as float samples; frames = 0 when it cannot be read.
inline Sound readSound(const std::string& path, bool asFloat = false) {
    Sound s;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
    if (!f) return s;
    std::size_t n = std::size_t(s.info.frames * s.info.channels);
    if (asFloat) {
        s.floats.resize(n);
        sf_readf_float(f, s.floats.data(), s.info.frames);
    } else {
        s.shorts.resize(n);
        sf_readf_short(f, s.shorts.data(), s.info.frames);
    }
    sf_close(f);
    return s;
}

// What the null backend's ramp records: each sample is its frame number (mono), wrapping at 32768.
inline std::vector<short> ramp(int from, int count) {
    std::vector<short> v;
    for (int i = from; i < from + count; ++i)
        v.push_back(short(i % 32768));
    return v;
}

// The takes ("NAME.rec-XXXXXX.wav") in `dir`.
inline std::vector<std::filesystem::path> takesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".rec-") != std::string::npos) found.push_back(e.path());
    return found;
}

} // namespace wavetest
