// Helpers for the sequencer tests: a writer of MIDI files byte by byte, and an audio backend whose
// sink keeps everything written to it and plays it out in real time (a stand-in for the sound card
// that lets a test look at the rendered samples).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mci/Device.h"
#include "mci/audio/Audio.h"

namespace seqtest {

using Bytes = std::vector<std::uint8_t>;

// One MTrk chunk, written event by event. Deltas are in ticks.
class Track {
  public:
    Track& ev(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes);
    Track& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter);
    Track& end(std::uint32_t delta = 0);
    Track& raw(std::initializer_list<std::uint8_t> bytes); // anything, for broken files
    Bytes bytes;
};

void putVarLen(Bytes& out, std::uint32_t value);
// A whole Standard MIDI File. `declaredTracks` < 0 declares the number of tracks given.
Bytes smf(int format, std::uint16_t division, const std::vector<Track>& tracks, int declaredTracks = -1);
// The file wrapped as RIFF RMID (with a leading chunk the reader must skip).
Bytes rmid(const Bytes& smfBytes);
void writeFile(const std::string& path, const Bytes& bytes);

// What a CaptureBackend's sinks saw. Frames written since the last flush, interleaved as the sink's
// format says (the sequencer writes stereo float).
struct Capture {
    std::mutex mutex;
    std::vector<float> floats;
    std::vector<std::int16_t> shorts;
    long failAfterFrames = -1; // >= 0: write() fails once this many frames have been written in all
    long totalWritten = 0;
    // Root mean square of the float samples in [fromSecond, toSecond) of what was written.
    double rms(double fromSecond, double toSecond, int rate = 44100, int channels = 2);
};

class CaptureBackend : public mci::AudioBackend {
  public:
    CaptureBackend() : capture(std::make_shared<Capture>()) {}
    const char* name() const override { return "capture"; }
    mci::Error openSink(const mci::AudioFormat& format, std::unique_ptr<mci::AudioSink>& out) override;
    mci::Error openSource(const mci::AudioFormat&, std::unique_ptr<mci::AudioSource>&) override {
        return mci::ErrWaveInputsUnsuitable;
    }
    std::shared_ptr<Capture> capture;
    long period = 0; // > 0: the frames its sinks ask to be written at a time (periodFrames())
};

// Collects finished() codes of a device.
class Finish {
  public:
    mci::Device::FinishHandler handler();
    // The first code, or 0 when none came within `timeout`.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int count();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> codes_;
};

} // namespace seqtest
