// Where a video device draws. The program's video pane implements it; the device layer only knows
// this interface.
#pragma once

#include <cstdint>

namespace mci {

// One decoded picture: 32-bit pixels in the byte order B, G, R, 0xff (the layout of a
// little-endian 0xffRRGGBB word), `stride` bytes per row.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    const std::uint8_t* pixels = nullptr;
    std::int64_t number = 0; // frame number in the file, counted from 0
};

class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // Called from a device's worker thread whenever a new frame is due on screen. The frame's memory
    // is valid only during the call: an implementation copies what it needs and must not block
    // (no waiting on the user-interface thread).
    virtual void present(const VideoFrame& frame) = 0;
    // Size in pixels the picture will be shown at; the device may scale to it (keeping the aspect)
    // before present. 0 x 0 means "any size". Called from the worker thread; must be cheap.
    virtual void targetSize(int& width, int& height) const = 0;
};

} // namespace mci
