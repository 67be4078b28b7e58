// Makers of hostile media files for the device layer's tests: wave files whose header lies (channel
// counts, rates, data sizes, chunk order) and AVI files made by ffmpeg and then damaged in place
// (picture size, frame count, index, time base). Each maker writes one file and returns its path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// A PCM wave file written byte by byte, so its header may say anything.
struct WaveHeader {
    std::uint16_t formatTag = 1; // PCM
    std::uint32_t channels = 2;  // written as 16 bits; more is cut to its low 16 bits
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    std::uint32_t frames = 4410; // frames of silence really written
    std::int64_t dataSize = -1;  // the data chunk's declared size (-1: what was written)
    bool fmtAfterData = false;   // the fmt chunk follows the data chunk
    bool omitFmt = false;        // no fmt chunk at all
};
void writeWave(const std::string& path, const WaveHeader& header);

// Ways an AVI made by ffmpeg (MJPEG video, PCM audio) is damaged after it was written.
enum class AviDamage {
    HugeSize,         // the main header, the stream header and the picture header claim 65535 x 65535
    PictureSizeLimit, // a size FFmpeg still accepts (16384 x 16384)
    AbsurdFrameCount, // total frames and stream length 0x7fffffff
    IndexPastEnd,     // every index entry points 2 GB past the end of the file
    ZeroTimeBase,     // the video stream's scale and rate are 0
    ZeroScale,        // only the scale is 0 (a time base of rate / 0)
    AudioChannels,    // the audio stream claims 65535 channels
    AudioRate,        // the audio stream claims 2 GHz
    CutShort,         // the file ends in the middle of its first frames
};
void writeDamagedAvi(const std::string& path, AviDamage damage);

} // namespace hostile
