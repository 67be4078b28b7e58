// The video pane: frames from a worker thread, drawn scaled with the aspect kept and black around.
#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "app/media/VideoPane.h"

namespace {

// A frame of one colour, in the layout the devices deliver (B, G, R, 0xff), with padding per row.
struct SolidFrame {
    std::vector<std::uint8_t> bytes;
    mci::VideoFrame frame;
    SolidFrame(int w, int h, QRgb colour, std::int64_t number) {
        const int stride = w * 4 + 8;
        bytes.assign(std::size_t(stride) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &bytes[std::size_t(y) * stride + x * 4];
                p[0] = qBlue(colour), p[1] = qGreen(colour), p[2] = qRed(colour), p[3] = 0xff;
            }
        frame = {w, h, stride, bytes.data(), number};
    }
};

} // namespace

TEST(VideoPane, showsTheLastFrameFromAWorkerScaledWithAspectKept) {
    VideoPane pane;
    pane.resize(200, 200);
    pane.show();
    QCoreApplication::processEvents();
    int w = -1, h = -1;
    pane.targetSize(w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(pane.currentFrameNumber(), -1);

    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            SolidFrame f(40, 20, i == 19 ? qRgb(255, 0, 0) : qRgb(0, 0, 255), i);
            pane.present(f.frame);
        }
    });
    worker.join();
    EXPECT_EQ(pane.currentFrameNumber(), 19);
    EXPECT_EQ(pane.currentImage().size(), QSize(40, 20));
    EXPECT_EQ(pane.currentImage().pixelColor(5, 5), QColor(255, 0, 0));

    QCoreApplication::processEvents();
    const QImage shot = pane.grab().toImage();
    // 2:1 in a square: a 200 x 100 picture in the middle, black bands above and below.
    EXPECT_EQ(shot.pixelColor(100, 100), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(5, 60), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(100, 20), QColor(0, 0, 0));
    EXPECT_EQ(shot.pixelColor(100, 180), QColor(0, 0, 0));

    pane.clear();
    EXPECT_EQ(pane.currentFrameNumber(), -1);
    EXPECT_EQ(pane.grab().toImage().pixelColor(100, 100), QColor(0, 0, 0));
}

TEST(VideoPane, ignoresMalformedFrames) {
    VideoPane pane;
    std::vector<std::uint8_t> bytes(64, 0);
    const mci::VideoFrame bad[] = {{0, 4, 16, bytes.data(), 1},
                                   {4, 4, 8, bytes.data(), 2},
                                   {4, 4, 16, nullptr, 3},
                                   {-1, 4, 16, bytes.data(), 4}};
    for (const mci::VideoFrame& f : bad)
        pane.present(f);
    EXPECT_EQ(pane.currentFrameNumber(), -1);
    EXPECT_TRUE(pane.currentImage().isNull());
}
