/*
 * The trim dialog: TrimWave draws the peak summary one pixel column at a time, shades what lies
 * outside its two handles, and moves those handles by mouse and keys, emitting changed on every
 * move. frmTrim refreshes its three time labels on changed and plays the kept span through the
 * Transport callbacks it is given. A 40 ms timer moves the playhead while the span plays and
 * repaints while the summary fills. Playback stops when the dialog finishes, and the destructor
 * asks again, which then does nothing.
 */
#include "app/recorder/frmTrim.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

// Truncates to tenths and clamps below zero, e.g. 65349 ms gives 653 tenths: 653 / 600 = 1 minute,
// (65 % 60) = 05 seconds, 653 % 10 = 3, so "1:05.3".
QString FormatTrimTime(long ms) {
    ms = std::max(0L, ms);
    const long tenths = ms / 100;
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths / 10) % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

TrimWave::TrimWave(std::shared_ptr<const mci::PeakSummary> peaks, long lengthMs, QWidget* parent)
    : QWidget(parent), peaks_(std::move(peaks)), length_(std::max(0L, lengthMs)), end_(length_) {
    setObjectName(QStringLiteral("trimWave"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 120);
    setAccessibleName(QStringLiteral("Waveform"));
}

// Maps 0..length_ onto columns 0..width()-1, rounded, e.g. a width of 641 and a length of 10000
// put 2500 ms at x 160; an empty sound puts everything at 0.
int TrimWave::xOf(long ms) const {
    if (length_ <= 0) return 0;
    return int(double(ms) * (width() - 1) / double(length_) + 0.5);
}

// The inverse of xOf, clamped so that a drag past either edge of the widget lands on 0 or length_.
long TrimWave::msAt(int x) const {
    if (width() <= 1) return 0;
    return std::clamp(long(double(x) * double(length_) / (width() - 1) + 0.5), 0L, length_);
}

// The start cannot pass the end, nor the end the start: dragging the start beyond the end pins it
// at the end. changed is emitted even when the value did not move.
void TrimWave::setHandle(Handle which, long ms) {
    ms = std::clamp(ms, 0L, length_);
    if (which == Start)
        start_ = std::min(ms, end_);
    else
        end_ = std::max(ms, start_);
    update();
    emit changed();
}

// -1 hides the playhead, since paintEvent draws it only at 0 or more.
void TrimWave::setPlayhead(long ms) {
    if (ms == playhead_) return;
    playhead_ = ms;
    update();
}

void TrimWave::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.base());
    const int w = width(), h = height(), mid = h / 2;
    // The waveform, a column per pixel, from the summary as far as it is filled in.
    if (peaks_ && length_ > 0 && w > 0) {
        const double framesPerMs = peaks_->rate() / 1000.0;
        const std::int64_t total = std::int64_t(double(length_) * framesPerMs);
        p.setPen(pal.color(QPalette::Text));
        for (int x = 0; x < w; ++x) {
            // Column x covers frames [total*x/w, total*(x+1)/w), at least one frame even when
            // there are fewer frames than columns; the loop stops at the first column the summary
            // has not reached yet.
            const std::int64_t first = total * x / w, end = std::max(first + 1, total * (x + 1) / w);
            if (first >= peaks_->frames()) break;
            const mci::Peak peak = peaks_->range(first, end);
            // A value of 32768 reaches the top edge and -32768 the bottom; the max on the next
            // line keeps the line drawn downward from top.
            const int top = mid - int(double(peak.high) * mid / 32768.0);
            const int bottom = mid - int(double(peak.low) * mid / 32768.0);
            p.drawLine(x, top, x, std::max(top, bottom));
        }
    }
    // What is cut, shaded.
    QColor shade = pal.color(QPalette::Window);
    shade.setAlpha(190);
    // The left shade ends before the start handle's column and the right one begins after the end
    // handle's, so both handle columns stay unshaded.
    p.fillRect(QRect(0, 0, xOf(start_), h), shade);
    p.fillRect(QRect(xOf(end_) + 1, 0, w - xOf(end_) - 1, h), shade);
    // The handles, the one in hand thicker (and dotted when the waveform has the focus).
    for (Handle which : {Start, End}) {
        const int x = xOf(which == Start ? start_ : end_);
        QPen pen(pal.color(QPalette::Highlight), which == handle_ ? 3 : 1);
        if (which == handle_ && hasFocus()) pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.drawLine(x, 0, x, h);
        // A 9-pixel tab centred on the handle's line, from x - 4 to x + 4.
        p.fillRect(QRect(x - 4, 0, 9, 8), pal.color(QPalette::Highlight));
    }
    if (playhead_ >= 0) {
        p.setPen(QPen(QColor(200, 40, 40), 1));
        p.drawLine(xOf(playhead_), 0, xOf(playhead_), h);
    }
}

void TrimWave::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int x = int(event->position().x());
    // The nearer handle comes to the press; where both stand, the one on the press's side.
    const int toStart = std::abs(x - xOf(start_)), toEnd = std::abs(x - xOf(end_));
    if (toStart != toEnd)
        handle_ = toStart < toEnd ? Start : End;
    else
        handle_ = x <= xOf(start_) ? Start : End;
    setHandle(handle_, msAt(x));
}

void TrimWave::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) setHandle(handle_, msAt(int(event->position().x())));
}

// QWidget::event turns Tab into a focus move before keyPressEvent is reached, so switching handles
// has to be caught here; the other cases fall through to that focus move.
bool TrimWave::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab goes from the start handle to the end one, Shift+Tab back; past them the focus moves on.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier) && handle_ == Start) {
            handle_ = End;
            update();
            return true;
        }
        if (key->key() == Qt::Key_Backtab && handle_ == End) {
            handle_ = Start;
            update();
            return true;
        }
    }
    return QWidget::event(event);
}

void TrimWave::keyPressEvent(QKeyEvent* event) {
    const long here = handle_ == Start ? start_ : end_;
    // E.g. Shift+Right with the handle at 59500 asks for 60500, which setHandle clamps to the
    // sound's length.
    const long step = event->modifiers() & Qt::ShiftModifier ? 1000 : 100;
    switch (event->key()) {
    case Qt::Key_Left:
        setHandle(handle_, here - step);
        break;
    case Qt::Key_Right:
        setHandle(handle_, here + step);
        break;
    case Qt::Key_Home:
        setHandle(handle_, 0);
        break;
    case Qt::Key_End:
        setHandle(handle_, length_);
        break;
    default:
        // Other keys go to the base class so the dialog still gets them.
        QWidget::keyPressEvent(event);
        return;
    }
}

frmTrim::frmTrim(QWidget* parent, std::shared_ptr<const mci::PeakSummary> peaks, long lengthMs,
                 Transport transport)
    : QDialog(parent), transport_(std::move(transport)) {
    setObjectName(QStringLiteral("frmTrim"));
    setWindowTitle(QStringLiteral("Trim"));
    // Read before peaks is moved into the waveform on the next line, which leaves peaks empty.
    const bool filling = peaks && !peaks->complete();
    wave_ = new TrimWave(std::move(peaks), lengthMs, this);
    lblStart_ = new QLabel(this);
    lblStart_->setObjectName(QStringLiteral("lblStart"));
    lblEnd_ = new QLabel(this);
    lblEnd_->setObjectName(QStringLiteral("lblEnd"));
    lblKept_ = new QLabel(this);
    lblKept_->setObjectName(QStringLiteral("lblKept"));
    btnPlay_ = new QPushButton(QStringLiteral("&Play selection"), this);
    btnPlay_->setObjectName(QStringLiteral("btnPlaySelection"));
    // Keeps this button from becoming the default when it has the focus, so Enter stays with the
    // button box.
    btnPlay_->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("trimButtons"));

    auto* times = new QHBoxLayout;
    times->addWidget(lblStart_);
    times->addStretch();
    times->addWidget(lblKept_);
    times->addStretch();
    times->addWidget(lblEnd_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btnPlay_);
    bottom->addStretch();
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wave_, 1);
    layout->addLayout(times);
    layout->addLayout(bottom);
    resize(640, 260);

    connect(wave_, &TrimWave::changed, this, &frmTrim::showTimes);
    connect(btnPlay_, &QPushButton::clicked, this, &frmTrim::playSelection);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, &frmTrim::playSelection);
    // finished comes on both accept and reject, so playback has stopped by the time exec returns
    // and ShowTrim cuts.
    connect(this, &QDialog::finished, this, &frmTrim::stopPlaying);

    // The playhead follows the device while it plays; the waveform fills in as the summary grows.
    follow_ = new QTimer(this);
    follow_->setInterval(40);
    connect(follow_, &QTimer::timeout, this, [this, filling]() mutable {
        if (playing_ && transport_.position) wave_->setPlayhead(transport_.position());
        if (filling) wave_->update();
        // filling keeps the value it had when the dialog opened, so the timer stops only once
        // nothing plays and the summary was already complete at that time.
        if (!playing_ && !filling) follow_->stop();
    });
    // Otherwise the timer first starts in playSelection.
    if (filling) follow_->start();
    wave_->setFocus();
    showTimes();
}

frmTrim::~frmTrim() {
    stopPlaying();
}

void frmTrim::showTimes() {
    lblStart_->setText(QStringLiteral("Start: ") + FormatTrimTime(StartMs()));
    lblEnd_->setText(QStringLiteral("End: ") + FormatTrimTime(EndMs()));
    lblKept_->setText(QStringLiteral("Kept: ") + FormatTrimTime(EndMs() - StartMs()));
}

void frmTrim::playSelection() {
    // An empty span, start equal to end, plays nothing.
    if (EndMs() <= StartMs() || !transport_.play) return;
    transport_.play(StartMs(), EndMs());
    playing_ = true;
    follow_->start();
}

void frmTrim::stopPlaying() {
    // The guard lets the stop callback reach the device once, though both finished and the
    // destructor call this.
    if (!playing_) return;
    playing_ = false;
    if (transport_.stop) transport_.stop();
    wave_->setPlayhead(-1);
}
