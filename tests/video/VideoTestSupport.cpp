/*
 * Makes test videos whose frames show their own index as two gray levels, and reads that index
 * back from captured BGRA pixels. It also gives a VideoOutput that keeps a copy of the last frame
 * presented, a catcher of device finish codes, and two status readers. The geq expression in
 * makeNumberedVideo and levelY use the same 12k + 24 luma formula. nearestLevel undoes it after
 * the limited-to-full range change a renderer applies. Every CaptureOutput and Finishes member
 * locks one mutex, so the device's calls and the test's queries may come from different threads.
 */
#include "tests/video/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "tests/support/TestSupport.h"

namespace videotest {

namespace {

// Luma levels written by makeNumberedVideo (limited range) and their value once shown as RGB.
constexpr int levelY(int k) {
    // k runs from 0 to 15, which gives luma 24 to 204, inside the limited range of 16 to 235.
    return 12 * k + 24;
}
double levelRgb(int k) {
    // Limited range to full range is (Y − 16) · 255 / 219. For k = 0, Y = 24 gives about 9.3; for
    // k = 15, Y = 204 gives about 218.9.
    return (levelY(k) - 16) * 255.0 / 219.0;
}

// Levels lie about 14 apart in RGB (12 · 255 / 219 ≈ 13.97). Accepting only values within 5 of a
// level rejects pixels between levels or off the pattern, and those give -1.
int nearestLevel(int value) {
    int best = -1;
    double bestDistance = 1e9;
    for (int k = 0; k < 16; ++k) {
        const double d = std::fabs(value - levelRgb(k));
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return bestDistance <= 5 ? best : -1;
}

} // namespace

void makeNumberedVideo(const std::string& path, const ClipOptions& clip) {
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    // lum takes level N mod 16 above the middle row and N / 16 below it. For example, frame 37
    // shows level 5 on top and level 2 below. cb and cr at 128 keep the picture gray, so every RGB
    // channel carries the level.
    const std::string video =
        "color=c=black:s=" + size + ":r=" + std::to_string(clip.rate) + ":d=" + std::to_string(clip.seconds) +
        ",format=yuv420p,geq=lum='if(lt(Y,H/2),mod(N,16)*12+24,floor(N/16)*12+24)':cb=128:cr=128";
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video};
    if (clip.audio) {
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(clip.seconds)});
    }
    // mjpeg gets no -g or -bf, so gop and bframes apply only to the other codecs.
    if (clip.codec == "mjpeg") {
        args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "3"});
    } else {
        args.insert(args.end(), {"-c:v", clip.codec, "-q:v", "3", "-g", std::to_string(clip.gop), "-bf",
                                 std::to_string(clip.bframes)});
    }
    // Audio is PCM in an avi container and FLAC in any other.
    if (clip.audio) args.insert(args.end(), {"-c:a", clip.container == "avi" ? "pcm_s16le" : "flac"});
    args.push_back(path);
    testsupport::runOk(args);
}

int readFrameNumber(int width, int height, int stride, const std::uint8_t* pixels) {
    if (width <= 0 || height <= 0 || !pixels) return -1;
    // Pixels are BGRA, so byte 1 of each pixel is green; the picture is gray, so green stands for
    // the level.
    auto green = [&](int x, int y) { return int(pixels[std::size_t(y) * stride + std::size_t(x) * 4 + 1]); };
    // One pixel is read from the middle of each half. For example, low 5 and high 2 give 2 · 16 +
    // 5 = 37.
    const int low = nearestLevel(green(width / 2, height / 4));
    const int high = nearestLevel(green(width / 2, height * 3 / 4));
    if (low < 0 || high < 0) return -1;
    return high * 16 + low;
}

std::int64_t probeFrameCount(const std::string& path) {
    const std::string out =
        testsupport::runOk({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    // std::stoll throws when ffprobe prints no number.
    return std::stoll(out);
}

void CaptureOutput::present(const mci::VideoFrame& frame) {
    std::lock_guard lock(mutex_);
    w_ = frame.width;
    h_ = frame.height;
    // The copy is packed at width · 4 bytes a row, whatever the stride of the frame it came from.
    // lastSize and pixel rely on that layout.
    stride_ = frame.width * 4;
    pixels_.resize(std::size_t(stride_) * h_);
    for (int y = 0; y < h_; ++y)
        std::memcpy(pixels_.data() + std::size_t(y) * stride_, frame.pixels + std::size_t(y) * frame.stride,
                    std::size_t(stride_));
    number_ = frame.number;
    ++presents_;
}

int CaptureOutput::shownNumber() const {
    std::lock_guard lock(mutex_);
    if (presents_ == 0) return -1;
    return readFrameNumber(w_, h_, stride_, pixels_.data());
}

std::int64_t CaptureOutput::taggedNumber() const {
    std::lock_guard lock(mutex_);
    return number_;
}

int CaptureOutput::presents() const {
    std::lock_guard lock(mutex_);
    return presents_;
}

void CaptureOutput::lastSize(int& w, int& h) const {
    std::lock_guard lock(mutex_);
    w = w_;
    h = h_;
}

std::uint32_t CaptureOutput::pixel(int x, int y) const {
    std::lock_guard lock(mutex_);
    std::uint32_t v = 0;
    std::memcpy(&v, pixels_.data() + std::size_t(y) * stride_ + std::size_t(x) * 4, 4);
    return v;
}

void Finishes::attach(mci::Device& device) {
    device.setFinishHandler([this](std::uint64_t, int code, const std::string&) {
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
        cv_.notify_all();
    });
}

int Finishes::wait(double seconds) {
    std::unique_lock lock(mutex_);
    // taken_ indexes the next code not yet handed out, so codes come out in arrival order, each
    // once. When none is pending within the time, the result is 0.
    if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return codes_.size() > taken_; }))
        return 0;
    return codes_[taken_++];
}

int Finishes::count() const {
    std::lock_guard lock(mutex_);
    // The count includes codes already handed out by wait.
    return int(codes_.size());
}

std::int64_t statusValue(mci::Device& device, mci::StatusItem item) {
    mci::StatusValue v;
    const mci::Error e = device.status(item, std::nullopt, v);
    // A failed status is recorded as a test failure, but whatever v holds is still returned.
    EXPECT_FALSE(e) << mci::describe(e);
    return v.value;
}

std::string statusText(mci::Device& device, mci::StatusItem item) {
    mci::StatusValue v;
    const mci::Error e = device.status(item, std::nullopt, v);
    EXPECT_FALSE(e) << mci::describe(e);
    return v.text;
}

} // namespace videotest
