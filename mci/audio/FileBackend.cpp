/*
 * Records what a paced real-time sink has "played" into a WAV file, so tests can hear the output
 * without a sound card. WavWriter writes a header with zero sizes, appends raw frames, and patches
 * the sizes in place with pwrite. FileSink receives frames from PacedSink's heard() as the clock
 * plays them. It refreshes the header about every second of frames, on drain() and when it is
 * destroyed. Sources from this backend are silent paced sources.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mci/File.h"
#include "mci/audio/Backends.h"
#include "mci/audio/Paced.h"

namespace mci {

namespace {

// Keeps the header current about once a second, so the file is readable even if the program dies.
constexpr long HeaderEverySeconds = 1;

// A WAV file written by hand (the backend is part of the layer's core, which links no sound-file
// library): 16-bit PCM, or 32-bit IEEE float with its "fact" chunk.
class WavWriter {
  public:
    // For S16 the header is 44 bytes, with its data size at offset 40. For F32 the fmt chunk grows
    // to 18 bytes and a 12-byte fact chunk is added, giving 58 bytes, with the fact count at 46
    // and the data size at 54.
    Error open(const std::string& path, const AudioFormat& format) {
        float_ = format.sample == SampleFormat::F32;
        bytesPerFrame_ = std::uint32_t(format.bytesPerFrame());
        fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd_) return {ErrWaveOutputsUnsuitable, path + ": " + std::strerror(errno)};
        std::string h;
        auto u32 = [&h](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                h.push_back(char(v >> (8 * i)));
        };
        auto u16 = [&h](std::uint16_t v) {
            h.push_back(char(v));
            h.push_back(char(v >> 8));
        };
        h += "RIFF";
        u32(0);
        h += "WAVEfmt ";
        u32(float_ ? 18 : 16);
        u16(float_ ? 3 : 1);
        u16(std::uint16_t(format.channels));
        u32(std::uint32_t(format.rate));
        // Byte rate: for example, 44100 Hz stereo S16 gives 44100 × 4 = 176400.
        u32(std::uint32_t(format.rate) * bytesPerFrame_);
        u16(std::uint16_t(bytesPerFrame_));
        u16(float_ ? 32 : 16);
        if (float_) {
            // This is the extension size, which the 18-byte fmt chunk needs.
            u16(0);
            h += "fact";
            u32(4);
            factAt_ = long(h.size());
            u32(0);
        }
        h += "data";
        dataSizeAt_ = long(h.size());
        u32(0);
        headerBytes_ = std::uint32_t(h.size());
        if (!put(h.data(), h.size())) return {ErrWaveOutputsUnsuitable, path + ": " + std::strerror(errno)};
        return Ok;
    }
    // frames_ grows only when every byte was written, so the header never counts a partial write.
    bool write(const std::uint8_t* data, long frames) {
        if (!put(data, std::size_t(frames) * bytesPerFrame_)) return false;
        frames_ += std::uint64_t(frames);
        return true;
    }
    // Writes the sizes into the header.
    void update() {
        const std::uint32_t data = std::uint32_t(frames_ * bytesPerFrame_);
        // The RIFF size excludes its own 8-byte prefix. For example, a 44-byte header with 4000
        // data bytes gives 4036.
        patch(4, headerBytes_ - 8 + data);
        patch(dataSizeAt_, data);
        if (float_) patch(factAt_, std::uint32_t(frames_));
    }

  private:
    // Loops over partial writes and retries on EINTR. A zero-byte write or an error returns false
    // and leaves errno for the caller.
    bool put(const void* data, std::size_t size) {
        const auto* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_.get(), p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }
    // Writes the value little-endian at a fixed offset. pwrite leaves the file offset alone, so
    // later appends still go to the end. A failed patch is ignored.
    void patch(long offset, std::uint32_t value) {
        unsigned char b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                              std::uint8_t(value >> 24)};
        (void)!::pwrite(fd_.get(), b, 4, offset);
    }

    UniqueFd fd_;
    bool float_ = false;
    // These defaults match the S16 header; open() sets them for the actual format.
    std::uint32_t bytesPerFrame_ = 4;
    std::uint32_t headerBytes_ = 44;
    long dataSizeAt_ = 40;
    long factAt_ = 0;
    std::uint64_t frames_ = 0;
};

class FileSink : public PacedSink {
  public:
    // Passing false keeps the sink real-time: frames reach the file only as fast as the stream's
    // rate.
    FileSink(const AudioFormat& format, std::unique_ptr<WavWriter> file)
        : PacedSink(format, false), file_(std::move(file)) {}
    ~FileSink() override {
        // Hands the frames heard so far to the file before the sizes are written. Frames still
        // queued but not yet played at this point never reach the file.
        settle();
        file_->update();
    }
    bool drain() override {
        bool ok = PacedSink::drain();
        // heard() writes under this mutex on the writer's thread, so patching the header here
        // cannot interleave with it.
        std::lock_guard lock(mutex_);
        file_->update();
        return ok;
    }

  protected:
    // Makes PacedSink keep the frames' bytes so that heard() receives them.
    bool keepsSound() const override { return true; }
    bool heard(const std::uint8_t* data, long frames) override {
        if (!file_->write(data, frames)) {
            error_ = std::string("cannot write the sound file: ") + std::strerror(errno);
            return false;
        }
        sinceHeader_ += frames;
        // For example, at 48000 Hz the header is patched after each 48000 frames heard.
        if (sinceHeader_ >= long(format().rate) * HeaderEverySeconds) {
            file_->update();
            sinceHeader_ = 0;
        }
        return true;
    }

  private:
    std::unique_ptr<WavWriter> file_;
    long sinceHeader_ = 0;
};

class FileBackend : public AudioBackend {
  public:
    explicit FileBackend(std::string path) : path_(std::move(path)) {}
    const char* name() const override { return "file"; }

    Error openSink(const AudioFormat& format, std::unique_ptr<AudioSink>& out) override {
        // Each sink opens the same path with O_TRUNC, so a new sink discards what an earlier one
        // wrote.
        auto file = std::make_unique<WavWriter>();
        if (Error e = file->open(path_, format)) return e;
        out = std::make_unique<FileSink>(format, std::move(file));
        return Ok;
    }
    Error openSource(const AudioFormat& format, std::unique_ptr<AudioSource>& out) override {
        // Not fast and no ramp: the source delivers silence in real time.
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
