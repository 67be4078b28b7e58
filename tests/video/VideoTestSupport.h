// Fixtures and instruments for the video and DAT device tests: numbered videos made by ffmpeg, a
// VideoOutput that keeps what it was shown, and a catcher of finish notifications.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mci/Device.h"
#include "mci/VideoOutput.h"
#include "mci/audio/Audio.h"

namespace videotest {

struct ClipOptions {
    double seconds = 4;
    int rate = 25;               // frames per second
    std::string codec = "mjpeg"; // or "mpeg4"
    int gop = 12;                // keyframe distance (mpeg4)
    int bframes = 0;             // mpeg4 B-frames
    bool audio = true;           // a 440 Hz PCM track
    int width = 160, height = 120;
    std::string container = "avi";
};

// A video whose frame n shows its own number: the top half is gray level (n % 16), the bottom half
// level (n / 16) (up to 256 frames).
void makeNumberedVideo(const std::string& path, const ClipOptions& clip);

// The number a picture made by makeNumberedVideo shows (BGRA pixels, any size); -1 if unreadable.
int readFrameNumber(int width, int height, int stride, const std::uint8_t* pixels);

// ffprobe's count of decoded frames of the first video stream.
std::int64_t probeFrameCount(const std::string& path);

// Keeps a copy of the last frame it was given.
class CaptureOutput : public mci::VideoOutput {
  public:
    CaptureOutput(int w = 0, int h = 0) : targetW_(w), targetH_(h) {}
    void present(const mci::VideoFrame& frame) override;
    void targetSize(int& width, int& height) const override {
        width = targetW_;
        height = targetH_;
    }
    // Number read from the pixels of the last frame (-1 before any), and the number it came with.
    int shownNumber() const;
    std::int64_t taggedNumber() const;
    int presents() const;
    void lastSize(int& w, int& h) const;
    // Pixel (B, G, R, A) of the last frame.
    std::uint32_t pixel(int x, int y) const;

  private:
    int targetW_, targetH_;
    mutable std::mutex mutex_;
    int w_ = 0, h_ = 0, stride_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::int64_t number_ = -1;
    int presents_ = 0;
};

// Records the codes a device hands to its finish handler.
class Finishes {
  public:
    void attach(mci::Device& device);
    // Waits up to `seconds` for a code; 0 when none came.
    int wait(double seconds);
    int count() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> codes_;
    std::size_t taken_ = 0;
};

std::int64_t statusValue(mci::Device& device, mci::StatusItem item);
std::string statusText(mci::Device& device, mci::StatusItem item);

} // namespace videotest
