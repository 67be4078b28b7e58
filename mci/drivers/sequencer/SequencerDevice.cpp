// The sequencer device: MIDI files (.mid, .rmi) rendered by FluidSynth and played through the player
// core (the synthesizer is its source), and .au files, which it hands to a waveaudio device so that
// sampled audio has one code path. Positions are milliseconds; the position is what has been heard.
#include <unistd.h>

#include <cstring>
#include <string>

#include "mci/File.h"
#include "mci/Player.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/sequencer/MidiFile.h"
#include "mci/drivers/sequencer/MidiRenderer.h"

namespace mci {

namespace {

using namespace midi;

// Sun/NeXT audio (".snd" magic), or a file named .au whose content is not MIDI. Reads the head of an
// already opened file.
bool isSampledAudio(const std::string& path, int fd) {
    char magic[4] = {};
    const ssize_t got = ::pread(fd, magic, sizeof magic, 0);
    if (got == 4) {
        if (std::memcmp(magic, ".snd", 4) == 0) return true;
        if (std::memcmp(magic, "MThd", 4) == 0 || std::memcmp(magic, "RIFF", 4) == 0) return false;
    }
    const std::size_t dot = path.find_last_of("./");
    return dot != std::string::npos && path[dot] == '.' && sameWord(std::string_view(path).substr(dot + 1), "au");
}

// The synthesizer as the player's source: frames are samples at RenderRate from the start of the
// sequence; seeking replays what was set up before that point (MidiRenderer::start).
class MidiSource : public PlaySource {
  public:
    MidiSource(const MidiFile& file, MidiRenderer& renderer) : file_(file), renderer_(renderer) {}
    // Rendering wakes the synthesizer's working set (samples, reverb) from cold caches each time; a
    // second ahead, it renders half a second at a time. Pause, stop and seek act on the stream at
    // once whatever it holds.
    AudioFormat format() const override { return {RenderRate, 2, SampleFormat::F32, 1000}; }
    std::int64_t length() const override { return microsToSample(file_.lengthMicros()); }
    Error seek(std::int64_t frame) override {
        renderer_.start(frame);
        return Ok;
    }
    long read(void* out, long count, Error&) override {
        renderer_.render(static_cast<float*>(out), count);
        return count;
    }
    void halted() override { renderer_.silence(); }

  private:
    const MidiFile& file_;
    MidiRenderer& renderer_;
};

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
        UniqueFd fd;
        if (Error e = openRegularFile(params.element, fd)) return e;
        if (isSampledAudio(params.element, fd.get())) {
            if (context_.makeDevice) wave_ = context_.makeDevice(DeviceType::WaveAudio, context_);
            if (!wave_) return {ErrCannotLoadDriver, "the waveaudio driver that plays .au files cannot be loaded"};
            wave_->setFinishHandler([this](std::uint64_t serial, int code, const std::string& why) {
                finished(serial, code, why);
            });
            Error e = wave_->open(params);
            if (e) wave_.reset();
            return e;
        }
        if (Error e = MidiFile::load(params.element, fd.get(), file_)) return e;
        const std::string font = context_.soundFont.empty() ? DefaultSoundFont : context_.soundFont;
        if (Error e = MidiRenderer::create(file_, font, renderer_)) return e;
        source_ = std::make_unique<MidiSource>(file_, *renderer_);
        player_ = std::make_unique<Player>(
            *context_.audio, *source_,
            [this](std::uint64_t serial, int code, const std::string& why) { finished(serial, code, why); });
        return {};
    }

    void close() override {
        if (wave_) {
            wave_->close();
            wave_.reset();
            return;
        }
        if (player_) player_->close();
    }

    Error play(const PlayParams& params) override {
        if (wave_) {
            wave_->setStartSerial(startSerial());
            return wave_->play(params);
        }
        if (!player_) return ErrDeviceNotReady;
        std::optional<std::int64_t> from, to;
        if (params.from) {
            if (Error e = toFrames(*params.from, from)) return e;
        }
        if (params.to) {
            if (Error e = toFrames(*params.to, to)) return e;
        }
        return player_->play(from, to, startSerial());
    }

    Error pause() override {
        if (wave_) return wave_->pause();
        return player_ ? player_->pause() : Error(ErrDeviceNotReady);
    }

    Error resume() override {
        if (wave_) return wave_->resume();
        return player_ ? player_->resume() : Error(ErrDeviceNotReady);
    }

    Error stop() override {
        if (wave_) return wave_->stop();
        if (!player_) return ErrDeviceNotReady;
        player_->stop();
        return {};
    }

    Error seek(const SeekParams& params) override {
        if (wave_) return wave_->seek(params);
        if (!player_) return ErrDeviceNotReady;
        std::optional<std::int64_t> target;
        switch (params.to) {
        case SeekTo::Start:
            target = 0;
            break;
        case SeekTo::End:
            target = source_->length();
            break;
        case SeekTo::Position:
            if (Error e = toFrames(params.position, target)) return e;
            break;
        case SeekTo::None:
            return ErrMissingParameter;
        }
        player_->seek(*target);
        return {};
    }

    Error status(StatusItem item, std::optional<int> track, StatusValue& out) override {
        if (wave_) return wave_->status(item, track, out);
        if (!player_) return ErrDeviceNotReady;
        if (track && *track != 1) return ErrOutOfRange; // a sequence is one track
        if (item == StatusItem::Position && track) {
            out = StatusValue::position(0);
            return {};
        }
        if (player_->answerStatus(item, [this](std::int64_t f) { return toMs(f); }, out)) return {};
        if (item == StatusItem::TimeFormat) {
            out = StatusValue::textValue(timeFormatName(TimeFormat::Milliseconds));
            return {};
        }
        return ErrUnsupportedFunction;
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
        if (!wave_) return ErrUnsupportedFunction;
        wave_->setStartSerial(startSerial());
        return wave_->record(params);
    }
    Error save(const std::string& file, const SaveProgress&) override {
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
    // Milliseconds and frames; the end of the sequence is its length in milliseconds both ways.
    Error toFrames(std::int64_t ms, std::optional<std::int64_t>& frames) const {
        const std::int64_t length = file_.lengthMs();
        if (ms < 0 || ms > length)
            return {ErrOutOfRange, "the sequence is " + std::to_string(length) + " ms long"};
        frames = ms >= length ? source_->length() : msToSample(ms);
        return {};
    }
    std::int64_t toMs(std::int64_t frames) const {
        return frames >= source_->length() ? file_.lengthMs() : sampleToMs(frames);
    }

    DeviceContext context_;
    std::unique_ptr<Device> wave_; // set for sampled audio: every call goes to it
    MidiFile file_;
    std::unique_ptr<MidiRenderer> renderer_;
    std::unique_ptr<MidiSource> source_;
    std::unique_ptr<Player> player_; // last member: stops before what it plays goes
};

} // namespace

std::unique_ptr<Device> makeSequencerDevice(const DeviceContext& context) {
    return std::make_unique<SequencerDevice>(context);
}

} // namespace mci
