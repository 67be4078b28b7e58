// The video pane: a widget that shows the frames a video device presents, scaled to fit with the
// picture's aspect kept, black around it.
#pragma once

#include <QImage>
#include <QMutex>
#include <QWidget>
#include <atomic>

#include "mci/VideoOutput.h"

class VideoPane : public QWidget, public mci::VideoOutput {
    Q_OBJECT
public:
    explicit VideoPane(QWidget* parent = nullptr);
    ~VideoPane() override; // emits detaching() first

    void present(const mci::VideoFrame& frame) override; // any thread
    void targetSize(int& width, int& height) const override;

    QImage currentImage() const;          // the last frame presented (unscaled)
    long long currentFrameNumber() const; // -1 before the first frame
    void clear();

signals:
    // Emitted by the destructor while the pane still works: whoever handed the pane to a device takes
    // it back here (direct connection), so no worker presents into a pane that is going away.
    void detaching();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    mutable QMutex mutex_;
    QImage image_;
    long long frameNumber_ = -1;
    std::atomic<int> targetW_{0}, targetH_{0};
    std::atomic<bool> updatePending_{false};
};
