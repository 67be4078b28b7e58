#include <sndfile.h>

#include "mci/audio/Backends.h"
#include "mci/audio/Paced.h"

namespace mci {

namespace {

// Keeps the header current about once a second, so the file is readable even if the program dies.
constexpr long HeaderEverySeconds = 1;

class FileSink : public PacedSink {
  public:
    FileSink(const AudioFormat& format, SNDFILE* file) : PacedSink(format, false), file_(file) {}
    ~FileSink() override {
        settle();
        sf_close(file_);
    }
    bool drain() override {
        bool ok = PacedSink::drain();
        std::lock_guard lock(mutex_);
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        return ok;
    }

  protected:
    bool keepsSound() const override { return true; }
    bool heard(const std::uint8_t* data, long frames) override {
        sf_count_t done = format().sample == SampleFormat::S16
                              ? sf_writef_short(file_, reinterpret_cast<const short*>(data), frames)
                              : sf_writef_float(file_, reinterpret_cast<const float*>(data), frames);
        if (done != frames) {
            error_ = std::string("cannot write the sound file: ") + sf_strerror(file_);
            return false;
        }
        sinceHeader_ += frames;
        if (sinceHeader_ >= long(format().rate) * HeaderEverySeconds) {
            sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            sinceHeader_ = 0;
        }
        return true;
    }

  private:
    SNDFILE* file_;
    long sinceHeader_ = 0;
};

class FileBackend : public AudioBackend {
  public:
    explicit FileBackend(std::string path) : path_(std::move(path)) {}
    const char* name() const override { return "file"; }

    Error openSink(const AudioFormat& format, std::unique_ptr<AudioSink>& out) override {
        SF_INFO info{};
        info.samplerate = format.rate;
        info.channels = format.channels;
        info.format =
            SF_FORMAT_WAV | (format.sample == SampleFormat::S16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (!file) return {ErrWaveOutputsUnsuitable, path_ + ": " + sf_strerror(nullptr)};
        out = std::make_unique<FileSink>(format, file);
        return Ok;
    }
    Error openSource(const AudioFormat& format, std::unique_ptr<AudioSource>& out) override {
        out = std::make_unique<PacedSource>(format, false, false);
        return Ok;
    }

  private:
    std::string path_;
};

} // namespace

std::unique_ptr<AudioBackend> makeFileBackend(const std::string& path) {
    return std::make_unique<FileBackend>(path);
}

} // namespace mci
