// The video pane: a widget that shows the frames a video device presents, scaled to fit with the
// picture's aspect kept, black around it.
#pragma once

#include <QImage>
#include <QMutex>
#include <QWidget>

#include "mci/VideoOutput.h"

class VideoPane : public QWidget, public mci::VideoOutput {
    Q_OBJECT
public:
    explicit VideoPane(QWidget* parent = nullptr);

    void present(const mci::VideoFrame& frame) override; // any thread
    void targetSize(int& width, int& height) const override;

    QImage currentImage() const;      // the last frame presented (unscaled)
    long long currentFrameNumber() const; // -1 before the first frame
    void clear();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    mutable QMutex mutex_;
    QImage image_;
    long long frameNumber_ = -1;
    int targetW_ = 0, targetH_ = 0;
};
