// Internal to the waveaudio driver: writes a take (the layout of mci/Take.h) while it is recorded.
//
// Samples go to the file with plain writes as they come, so whatever happens to the program
// afterwards they are in the file; the header's sizes are rewritten every `headerEvery` and the file
// is flushed to the disk (data and header) every `syncEvery`, counted in wall time or in recorded
// sound, whichever comes first (a source faster than real time is flushed as often per second of
// sound as a real one). When the file would grow past `rf64From` bytes the header becomes RF64 in
// place and the take goes on.
//
// One thread uses a writer at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mci/File.h"
#include "mci/Take.h"
#include "mci/audio/Audio.h"

namespace mci::wave {

struct TakeOptions {
    std::chrono::milliseconds headerEvery{500};
    std::chrono::milliseconds syncEvery{2000}; // 0: no flushing while recording (for comparisons only)
    std::int64_t rf64From = RiffFileLimit;     // file size past which the header is RF64
};

class TakeWriter {
  public:
    // Makes `path` (an empty file of ours) a take of `format` with no sound, header written.
    static Error create(const std::string& path, const TakeFormat& format, const TakeOptions& options,
                        std::unique_ptr<TakeWriter>& out);
    // Opens the take `path` to write from `frame` on (at most its length), overwriting what is there.
    static Error open(const std::string& path, std::int64_t frame, const TakeOptions& options,
                      std::unique_ptr<TakeWriter>& out);
    ~TakeWriter(); // finish()

    const TakeFormat& format() const { return format_; }
    // Frames the take holds.
    std::int64_t frames() const { return dataBytes_ / format_.blockAlign(); }

    // Writes `count` frames given in `carrier`, converted to the take's encoding. Returns the frames
    // now wholly in the file: `count`, or fewer when the file could not take them (error() says why;
    // the writer takes nothing more after that).
    long write(const void* frames, long count, SampleFormat carrier);
    // The same for frames already in the take's encoding.
    long writeEncoded(const void* frames, long count);
    const Error& error() const { return error_; }

    // Ends the take: a partial last frame is cut, the header holds the sizes of what is there, and
    // the file is flushed to the disk and closed. A failure is also kept in error().
    Error finish();

  private:
    TakeWriter() = default;
    Error fail(int err);
    bool writeHeader();
    void keepCurrent(std::int64_t newFrames);

    using Clock = std::chrono::steady_clock;
    std::string path_;
    UniqueFd fd_;
    TakeFormat format_;
    TakeOptions options_;
    std::int64_t position_ = 0;  // byte of the data where the next frame goes
    std::int64_t dataBytes_ = 0; // bytes of data in the file (whole frames)
    bool rf64_ = false;
    bool finished_ = false;
    Error error_;
    std::vector<unsigned char> encoded_;
    Clock::time_point nextHeader_, nextSync_;
    std::int64_t framesSinceHeader_ = 0, framesSinceSync_ = 0;
};

} // namespace mci::wave
