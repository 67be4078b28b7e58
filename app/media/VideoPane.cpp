/*
 * Takes frames from any thread through present(), copies each into a private image under a mutex
 * and queues at most one repaint on the user-interface thread. paintEvent copies that image out
 * under the same lock and draws it fitted and centred on black. resizeEvent stores the pane's size
 * in device pixels in atomics, which targetSize hands back without locking. clear() drops the
 * image and resets the frame number to -1.
 */
#include "app/media/VideoPane.h"

#include <QMutexLocker>
#include <QPaintEvent>
#include <QPainter>
#include <cstring>

VideoPane::VideoPane(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rectangle black first, so Qt need not erase the widget before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

VideoPane::~VideoPane() {
    emit detaching();
}

void VideoPane::present(const mci::VideoFrame& frame) {
    // Rows are read as 4 bytes per pixel, so a frame 640 wide needs a stride of at least 2560
    // bytes; a smaller stride or an empty frame is dropped.
    if (frame.width <= 0 || frame.height <= 0 || !frame.pixels || frame.stride < frame.width * 4) return;
    // Copied outside the lock so the painter never waits for a whole frame copy.
    QImage copy(frame.width, frame.height, QImage::Format_RGB32);
    if (copy.isNull()) return; // out of memory: keep the last frame
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(copy.scanLine(y), frame.pixels + std::size_t(y) * std::size_t(frame.stride),
                    std::size_t(frame.width) * 4);
    {
        QMutexLocker lock(&mutex_);
        // Swapping leaves the previous image in copy, which is freed only after the lock is
        // released.
        image_.swap(copy);
        frameNumber_ = frame.number;
    }
    // One repaint request in flight at most, however fast frames come.
    if (!updatePending_.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The flag is cleared before update(), so a frame presented from here on queues a
                // new request instead of being lost.
                updatePending_.store(false);
                update();
            },
            Qt::QueuedConnection);
}

void VideoPane::targetSize(int& width, int& height) const {
    width = targetW_.load(std::memory_order_relaxed);
    height = targetH_.load(std::memory_order_relaxed);
}

QImage VideoPane::currentImage() const {
    QMutexLocker lock(&mutex_);
    return image_;
}

long long VideoPane::currentFrameNumber() const {
    QMutexLocker lock(&mutex_);
    return frameNumber_;
}

void VideoPane::clear() {
    {
        QMutexLocker lock(&mutex_);
        image_ = QImage();
        frameNumber_ = -1;
    }
    update();
}

void VideoPane::paintEvent(QPaintEvent*) {
    const QImage image = currentImage();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image.isNull() || width() <= 0 || height() <= 0) return;
    // A 640x480 image in an 800x400 pane is fitted to 533x400 and placed at x 133, y 0.
    const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

void VideoPane::resizeEvent(QResizeEvent* event) {
    // Device pixels, so a device that scales before presenting fills the pane sharply.
    const qreal ratio = devicePixelRatioF();
    // A 400x300 pane at ratio 1.5 reports 600x450.
    targetW_.store(int(width() * ratio), std::memory_order_relaxed);
    targetH_.store(int(height() * ratio), std::memory_order_relaxed);
    QWidget::resizeEvent(event);
}
