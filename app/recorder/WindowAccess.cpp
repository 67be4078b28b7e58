/*
 * Gives the recorder window's own control classes the accessible interfaces a screen reader
 * queries, and names and wires the window's controls for it. windowFactory picks an interface by
 * Qt class name for the level sliders, the device list, the input meter and the status pane;
 * InstallWindowAccessibility registers it once, and it must run before any of those widgets is
 * first queried. MakeWindowAccessible then names the controls, makes both sliders focus stops that
 * report level changes, and attaches a StatusAnnouncer that renews the status pane's name from
 * WindowCore's text no more than once per kAnnounceEveryMs.
 */
#include "app/recorder/WindowAccess.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

#include "app/mixer/InputLevelMeter.h"
#include "app/recorder/StatusPane.h"
#include "app/recorder/frmRec.h"

namespace {

// Shortest gap, in milliseconds, between two renewals of the status line's name, measured by
// StatusAnnouncer from the previous renewal.
constexpr int kAnnounceEveryMs = 1000;

// A level slider: the scroll bar's value runs from the top (0) down, the level the other way.
class LevelSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit LevelSliderAccessible(QScrollBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

    QScrollBar* bar() const { return static_cast<QScrollBar*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(level());
        return QAccessibleWidget::text(t);
    }

    // The level is the value's distance from the maximum: with the window's range 0 to 32767, a
    // value of 32767 (thumb at the bottom) is level 0 and a value of 0 is level 32767.
    int level() const { return bar()->maximum() - bar()->value(); }

    QVariant currentValue() const override { return level(); }
    void setCurrentValue(const QVariant& value) override {
        // The requested level is clamped to 0..maximum before it is turned back into a scroll-bar
        // value: level 40000 sets value 0, level -5 sets value 32767.
        bar()->setValue(bar()->maximum() - qBound(0, value.toInt(), bar()->maximum()));
    }
    // Reported as the span maximum minus minimum; with the window's range 0 to 32767 this is
    // 32767.
    QVariant maximumValue() const override { return bar()->maximum() - bar()->minimum(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return bar()->singleStep(); }

    QStringList actionNames() const override {
        return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        // Increase maps to a single-step subtraction because a smaller scroll-bar value is a
        // louder level; each action moves one singleStep (100 in the window).
        if (name == increaseAction())
            bar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        else if (name == decreaseAction())
            bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else
            QAccessibleWidget::doAction(name);
    }
};

// The device list: named by its caption rather than by its entry (Qt names a list on Linux by its
// value); the value, the entries and the opening of the list are the list's own.
class DeviceListAccessible : public QAccessibleWidget {
  public:
    explicit DeviceListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}
    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return list()->currentText();
        return QAccessibleWidget::text(t);
    }
    // Exactly one child, the popup's item view, through which a reader reaches the entries;
    // indexOfChild answers 0 only for that view and -1 for anything else, null included.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == list()->view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        // Both the show-menu and the press action open the popup.
        if (name == showMenuAction() || name == pressAction())
            list()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }
};

// The status line: a status bar named by its words.
class StatusAccessible : public QAccessibleWidget {
  public:
    explicit StatusAccessible(QWidget* pane) : QAccessibleWidget(pane, QAccessible::StatusBar) {}
};

// The live input level over the microphone box: a level bar, 0 to 100.
class MeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit MeterAccessible(InputLevelMeter* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override {
        // The lit share of the meter's bar rows, scaled to 0..100 with integer division, so it
        // truncates: 7 of 20 rows gives 35.
        const int rows = InputLevelMeter::BarBottom - InputLevelMeter::BarTop + 1;
        return static_cast<InputLevelMeter*>(widget())->barRows() * 100 / rows;
    }
    // The meter is read-only: a value set by a reader is ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// Matched on the Qt class name of the object; nullptr for every other class, so Qt uses its other
// factories or its own interfaces.
QAccessibleInterface* windowFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("LevelSlider"))
        return new LevelSliderAccessible(static_cast<QScrollBar*>(object));
    if (className == QLatin1String("DeviceList"))
        return new DeviceListAccessible(static_cast<QComboBox*>(object));
    if (className == QLatin1String("InputLevelMeter"))
        return new MeterAccessible(static_cast<InputLevelMeter*>(object));
    if (className == QLatin1String("StatusPane")) return new StatusAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Renews the status line's accessible name from the window's state, at most once a second: the
// latest words when the second is over, nothing in between.
class StatusAnnouncer : public QObject {
  public:
    // Parented to the window, so it lives exactly as long as the window; each change of the core's
    // state reaches changed().
    explicit StatusAnnouncer(frmRec& window) : QObject(&window), window_(window) {
        pending_.setSingleShot(true);
        connect(&pending_, &QTimer::timeout, this, &StatusAnnouncer::renew);
        connect(window.core(), &windowcore::WindowCore::changed, this, &StatusAnnouncer::changed);
    }

  private:
    // A change within a second of the last renewal only arms the timer for the remainder: a change
    // 300 ms after a renewal starts a 700 ms wait, and any further changes in that wait are picked
    // up when it fires.
    void changed() {
        if (pending_.isActive()) return; // the words are taken when it fires
        if (!since_.isValid() || since_.elapsed() >= kAnnounceEveryMs)
            renew();
        else
            pending_.start(int(kAnnounceEveryMs - since_.elapsed()));
    }
    void renew() {
        // The words are looked at once a second at most, changed or not.
        since_.start();
        // The setter is skipped when the words are unchanged, so an unchanged status raises no
        // name update.
        const QString text = window_.core()->StatusText();
        if (text != window_.picStatus->accessibleName()) window_.picStatus->setAccessibleName(text);
    }

    frmRec& window_;
    QTimer pending_;
    QElapsedTimer since_;
};

} // namespace

void LevelSlider::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    // The focus frame is drawn one pixel inside the edge over the scroll bar's normal drawing,
    // only while it has the keyboard focus.
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(1, 1, -1, -1);
    focus.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
}

void InstallWindowAccessibility() {
    // The static flag keeps the factory from being installed twice, since the window's constructor
    // and MakeWindowAccessible both call this.
    static bool installed = false;
    if (installed) return;
    QAccessible::installFactory(windowFactory);
    installed = true;
}

void MakeWindowAccessible(frmRec& window) {
    InstallWindowAccessibility();
    window.cboDev->setAccessibleName(QStringLiteral("Device Type"));
    window.txtFile->setAccessibleName(QStringLiteral("File Name"));
    window.vscrVol->setAccessibleName(QStringLiteral("Volume"));
    window.vscrVol->setAccessibleDescription(QStringLiteral("The sound output's volume"));
    window.vscrMic->setAccessibleName(QStringLiteral("Microphone"));
    window.vscrMic->setAccessibleDescription(QStringLiteral("The recording input's level"));
    window.picVol->setAccessibleName(QStringLiteral("Volume scale"));
    window.picMic->setAccessibleName(QStringLiteral("Microphone scale"));
    window.picStatus->setAccessibleDescription(QStringLiteral("Status"));
    // The input meter may be absent, so it is named only when present.
    if (window.mtrMic) window.mtrMic->setAccessibleName(QStringLiteral("Input level"));
    for (QScrollBar* bar : {window.vscrVol, window.vscrMic}) {
        // The sliders are stops of the Tab chain; their arrows, Page Up and Down, Home and End step.
        bar->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(bar, &QAbstractSlider::valueChanged, bar, [bar] {
            // Reports the level (maximum minus value), as LevelSliderAccessible does, not the raw
            // scroll-bar value.
            QAccessibleValueChangeEvent changed(bar, bar->maximum() - bar->value());
            QAccessible::updateAccessibility(&changed);
        });
    }
    // Owned by the window through its QObject parent; no pointer is kept.
    new StatusAnnouncer(window);
}
