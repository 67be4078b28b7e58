// The sequencer device: MIDI files (.mid, .rmi) rendered by FluidSynth into the audio sink, and .au
// files, which it hands to a waveaudio device so that sampled audio has one code path.
//
// Threads: the Engine's thread opens, starts and stops runs; a run's worker renders blocks and writes
// them to the sink, which paces it to real time. The position is what has been heard: the run's start
// plus the frames the sink has played. stateMutex_ makes the worker's end of a run and the Engine's
// pause and resume exclusive, so the mode never says "playing" without a worker.
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/sequencer/MidiFile.h"
#include "mci/drivers/sequencer/MidiRenderer.h"

namespace mci {

namespace {

using namespace midi;

constexpr long BlockFrames = 1024; // about 23 ms per write: small enough to stop at once

// Sun/NeXT audio (".snd" magic), or a file named .au whose content is not MIDI.
bool isSampledAudio(const std::string& path) {
    char magic[4] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(magic, 4);
    if (in.gcount() == 4) {
        if (std::memcmp(magic, ".snd", 4) == 0) return true;
        if (std::memcmp(magic, "MThd", 4) == 0 || std::memcmp(magic, "RIFF", 4) == 0) return false;
    }
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".au";
}

class SequencerDevice final : public Device {
  public:
    explicit SequencerDevice(const DeviceContext& context) : context_(context) {}
    ~SequencerDevice() override { close(); }

    DeviceType type() const override { return DeviceType::Sequencer; }

    Capabilities capabilities() const override {
        if (wave_) return wave_->capabilities();
        return Capabilities{};
    }

    Error open(const OpenParams& params) override {
        if (params.newMedia) return {ErrUnsupportedFunction, "the sequencer cannot record"};
        if (params.element.empty()) return ErrFilenameRequired;
        if (isSampledAudio(params.element)) {
            wave_ = makeWaveAudioDevice(context_);
            if (!wave_) return {ErrCannotLoadDriver, "the waveaudio driver that plays .au files is missing"};
            wave_->setFinishHandler([this](int code, const std::string& why) { finished(code, why); });
            Error e = wave_->open(params);
            if (e) wave_.reset();
            return e;
        }
        if (Error e = MidiFile::load(params.element, file_)) return e;
        if (Error e = MidiRenderer::create(file_, soundFontPath(), renderer_)) return e;
        positionMs_ = 0;
        mode_ = Mode::Stopped;
        return {};
    }

    void close() override {
        if (wave_) {
            wave_->close();
            wave_.reset();
            return;
        }
        stopWorker();
        sink_.reset();
        renderer_.reset();
        mode_ = Mode::NotReady;
    }

    Error play(const PlayParams& params) override {
        if (wave_) return wave_->play(params);
        if (!renderer_) return ErrDeviceNotReady;
        const std::int64_t length = file_.lengthMs();
        if ((params.from && (*params.from < 0 || *params.from > length)) ||
            (params.to && (*params.to < 0 || *params.to > length)))
            return {ErrOutOfRange, "the sequence is " + std::to_string(length) + " ms long"};
        {
            // Playing on from a pause keeps the sound that is queued and ringing.
            std::lock_guard lock(stateMutex_);
            if (running_ && mode_ == Mode::Paused && !params.from) {
                if (params.to && *params.to < heardMs()) return ErrOutOfRange;
                runEndMs_ = params.to.value_or(length);
                sink_->setPaused(false);
                mode_ = Mode::Playing;
                return {};
            }
        }
        stopWorker();
        const std::int64_t start = params.from.value_or(positionMs_.load());
        const std::int64_t end = params.to.value_or(length);
        if (end < start) return ErrOutOfRange;
        if (sink_ && sinkFailed_) sink_.reset();
        if (!sink_) {
            AudioFormat format;
            format.rate = RenderRate;
            format.channels = 2;
            format.sample = SampleFormat::F32;
            if (Error e = context_.audio->openSink(format, sink_)) return e;
            sinkFailed_ = false;
        }
        sink_->flush();
        sink_->setPaused(false);
        renderer_->start(msToSample(start));
        positionMs_ = start;
        runStartMs_ = start;
        runEndMs_ = end;
        running_ = true;
        mode_ = Mode::Playing;
        worker_ = std::thread([this] { run(); });
        return {};
    }

    Error pause() override {
        if (wave_) return wave_->pause();
        std::lock_guard lock(stateMutex_);
        if (running_ && mode_ == Mode::Playing) {
            sink_->setPaused(true);
            mode_ = Mode::Paused;
        }
        return {};
    }

    Error resume() override {
        if (wave_) return wave_->resume();
        std::lock_guard lock(stateMutex_);
        if (running_ && mode_ == Mode::Paused) {
            sink_->setPaused(false);
            mode_ = Mode::Playing;
        }
        return {};
    }

    Error stop() override {
        if (wave_) return wave_->stop();
        if (!renderer_) return ErrDeviceNotReady;
        stopWorker();
        mode_ = Mode::Stopped;
        return {};
    }

    Error seek(const SeekParams& params) override {
        if (wave_) return wave_->seek(params);
        if (!renderer_) return ErrDeviceNotReady;
        std::int64_t target = 0;
        switch (params.to) {
        case SeekTo::Start:
            target = 0;
            break;
        case SeekTo::End:
            target = file_.lengthMs();
            break;
        case SeekTo::Position:
            if (params.position < 0 || params.position > file_.lengthMs())
                return {ErrOutOfRange, "the sequence is " + std::to_string(file_.lengthMs()) + " ms long"};
            target = params.position;
            break;
        case SeekTo::None:
            return ErrMissingParameter;
        }
        stopWorker();
        positionMs_ = target;
        mode_ = Mode::Stopped;
        return {};
    }

    Error status(StatusItem item, std::optional<int> track, StatusValue& out) override {
        if (wave_) return wave_->status(item, track, out);
        if (track && *track != 1) return ErrOutOfRange; // a sequence is one track
        switch (item) {
        case StatusItem::Length:
            out = StatusValue::position(file_.lengthMs());
            return {};
        case StatusItem::Position:
            out = StatusValue::position(track ? 0 : currentMs());
            return {};
        case StatusItem::Start:
            out = StatusValue::position(0);
            return {};
        case StatusItem::Mode:
            out = StatusValue::textValue(modeName(mode_));
            return {};
        case StatusItem::NumberOfTracks:
            out = StatusValue::integer(1);
            return {};
        case StatusItem::CurrentTrack:
            out = StatusValue::integer(1);
            return {};
        case StatusItem::MediaPresent:
            out = StatusValue::boolean(renderer_ != nullptr);
            return {};
        case StatusItem::Ready:
            out = StatusValue::boolean(renderer_ != nullptr);
            return {};
        case StatusItem::TimeFormat:
            out = StatusValue::textValue(timeFormatName(TimeFormat::Milliseconds));
            return {};
        default:
            return ErrUnsupportedFunction;
        }
    }

    Error setTimeFormat(TimeFormat format) override {
        if (wave_) return wave_->setTimeFormat(format);
        return format == TimeFormat::Milliseconds ? Error{} : Error{ErrBadTimeFormat};
    }

    Error setAudio(bool on) override {
        if (wave_) return wave_->setAudio(on);
        return ErrUnsupportedFunction;
    }

    // The rest only a waveaudio device may do.
    Error step(std::int64_t frames) override { return wave_ ? wave_->step(frames) : ErrUnsupportedFunction; }
    Error record(const RecordParams& params) override {
        return wave_ ? wave_->record(params) : ErrUnsupportedFunction;
    }
    Error save(const std::string& file) override {
        return wave_ ? wave_->save(file) : ErrUnsupportedFunction;
    }
    Error setDoor(bool open) override { return wave_ ? wave_->setDoor(open) : ErrUnsupportedFunction; }
    Error setVideoOutput(VideoOutput* output) override {
        return wave_ ? wave_->setVideoOutput(output) : ErrUnsupportedFunction;
    }
    Error setWaveFormat(std::optional<int> rate, std::optional<int> channels,
                        std::optional<int> bits) override {
        return wave_ ? wave_->setWaveFormat(rate, channels, bits) : ErrUnsupportedFunction;
    }

  private:
    std::int64_t heardMs() const {
        std::int64_t ms = runStartMs_ + sampleToMs(sink_->playedFrames());
        return std::min(ms, runEndMs_.load());
    }

    std::int64_t currentMs() const { return running_ ? heardMs() : positionMs_.load(); }

    std::int64_t endSample(std::int64_t endMs) const {
        return endMs >= file_.lengthMs() ? microsToSample(file_.lengthMicros()) : msToSample(endMs);
    }

    // The worker: renders and writes until the end of the run, a stop request or a sink failure.
    void run() {
        std::vector<float> block(2 * BlockFrames);
        int outcome = 0; // 0 when stopped by request
        bool reachedEnd = false;
        while (!stopRequested_) {
            std::int64_t remaining = endSample(runEndMs_) - renderer_->sample();
            if (remaining <= 0) {
                reachedEnd = true;
                break;
            }
            long frames = long(std::min<std::int64_t>(BlockFrames, remaining));
            renderer_->render(block.data(), frames);
            long written = 0;
            while (written < frames && !stopRequested_) {
                long n = sink_->write(block.data() + 2 * written, frames - written);
                if (n < 0) {
                    outcome = NotifyFailure;
                    break;
                }
                written += n;
            }
            if (outcome) break;
        }
        if (reachedEnd) {
            // A false drain() may be a wake-up left over from an interrupt() that came after the
            // write it was meant for; a failed stream fails again.
            bool drained = sink_->drain() || (!stopRequested_ && sink_->drain());
            if (drained)
                outcome = NotifySuccessful;
            else if (!stopRequested_)
                outcome = NotifyFailure;
        }
        {
            std::lock_guard lock(stateMutex_);
            positionMs_ = outcome == NotifySuccessful ? runEndMs_.load() : heardMs();
            running_ = false;
            if (outcome) mode_ = Mode::Stopped;
            if (outcome == NotifyFailure) sinkFailed_ = true;
        }
        {
            std::lock_guard lock(exitMutex_);
            workerExited_ = true;
        }
        exitCv_.notify_all();
        if (outcome) finished(outcome);
    }

    // Ends the run (if any) keeping the position heard, and leaves the sink empty and the synth silent.
    void stopWorker() {
        if (!worker_.joinable()) return;
        stopRequested_ = true;
        {
            // interrupt() wakes only a write that is already blocked; repeat until the worker is out.
            std::unique_lock lock(exitMutex_);
            while (!workerExited_) {
                sink_->interrupt();
                exitCv_.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        worker_.join();
        stopRequested_ = false;
        workerExited_ = false;
        sink_->flush();
        sink_->setPaused(false);
        renderer_->silence();
    }

    DeviceContext context_;
    std::unique_ptr<Device> wave_; // set for sampled audio: every call goes to it
    MidiFile file_;
    std::unique_ptr<MidiRenderer> renderer_;
    std::unique_ptr<AudioSink> sink_;
    bool sinkFailed_ = false; // guarded by stateMutex_ while a worker runs

    std::mutex stateMutex_;
    std::atomic<Mode> mode_{Mode::NotReady};
    std::atomic<bool> running_{false};
    std::atomic<std::int64_t> positionMs_{0}; // while no run is active
    std::atomic<std::int64_t> runStartMs_{0};
    std::atomic<std::int64_t> runEndMs_{0};

    std::thread worker_;
    std::atomic<bool> stopRequested_{false};
    std::mutex exitMutex_;
    std::condition_variable exitCv_;
    bool workerExited_ = false;
};

} // namespace

std::unique_ptr<Device> makeSequencerDevice(const DeviceContext& context) {
    return std::make_unique<SequencerDevice>(context);
}

} // namespace mci
