/*
 * Shows the program's modal message boxes, whose button set, icon and default button are packed
 * into one style number. MsgBox and MsgBoxChoice first turn the text's carriage returns into line
 * breaks and fill in the default title. When a test handler is installed, they hand it the request
 * and return its answer unchanged; only otherwise is a QMessageBox built. MsgBox answers with a
 * result code, MsgBoxChoice with a button index.
 */
#include "app/support/MsgBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "app/core/basRecorder.h"

namespace {

std::function<int(const MsgBoxRequest&)>& handler() {
    static std::function<int(const MsgBoxRequest&)> h;
    return h;
}

// The style holds three fields: the button set in the low three bits, the icon in bits 4 to 6, and
// the default button's index in bits 8 and 9.
constexpr int ButtonMask = 0x7;
constexpr int IconMask = 0x70;
constexpr int DefaultMask = 0x300;
constexpr int vbOKCancel = 1;
constexpr int vbYesNoCancel = 3;
constexpr int vbCancel = 2;

QMessageBox::Icon iconOf(int style) {
    switch (style & IconMask) {
    case vbCritical:
        return QMessageBox::Critical;
    case vbQuestion:
        return QMessageBox::Question;
    case vbExclamation:
        return QMessageBox::Warning;
    case vbInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Carriage returns break lines; a CR LF pair is one break.
QString withLineBreaks(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

void SetMsgBoxHandler(std::function<int(const MsgBoxRequest&)> h) {
    handler() = std::move(h);
}

int MsgBox(const QString& text, int style, const QString& title) {
    MsgBoxRequest request;
    request.text = withLineBreaks(text);
    request.style = style;
    request.title = title.isEmpty() ? basRecorder::AppTitle : title;
    if (handler()) return handler()(request);

    QMessageBox box(iconOf(style), request.title, request.text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    struct Choice {
        QMessageBox::StandardButton button;
        int answer;
    };
    QList<Choice> choices;
    switch (style & ButtonMask) {
    case vbOKCancel:
        choices = {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}};
        break;
    case vbYesNoCancel:
        choices = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}};
        break;
    case vbYesNo:
        choices = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}};
        break;
    default:
        choices = {{QMessageBox::Ok, vbOK}};
        break;
    }
    for (const Choice& c : choices)
        box.addButton(c.button);
    // Example: vbYesNo | vbDefaultButton2 = 260 gives button set 4 (Yes, No) and index 1, so No is
    // the default; an index past the last button falls back to the last one.
    const int defaultIndex = std::min<int>((style & DefaultMask) >> 8, int(choices.size()) - 1);
    box.setDefaultButton(choices[defaultIndex].button);
    // Escape answers like the window's close button: Cancel when there is one, else the last button
    // (No of Yes/No, OK alone).
    box.setEscapeButton(choices.back().button);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const Choice& c : choices)
        if (clicked && box.standardButton(clicked) == c.button) return c.answer;
    // When no choice matches the click, the answer is the last button's, the same one Escape
    // gives.
    return choices.back().answer;
}

int MsgBoxChoice(const QString& text, int style, const QStringList& buttons, int defaultButton,
                 const QString& title) {
    MsgBoxRequest request;
    request.text = withLineBreaks(text);
    request.style = style;
    request.title = title.isEmpty() ? basRecorder::AppTitle : title;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    if (handler()) return handler()(request);

    QMessageBox box(iconOf(style), request.title, request.text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    QList<QPushButton*> added;
    for (const QString& word : buttons)
        added.append(box.addButton(word, QMessageBox::AcceptRole));
    if (added.isEmpty()) added.append(box.addButton(QMessageBox::Ok));
    // A default index below 0 or past the end is clamped, so -1 picks the first button and 9 the
    // last.
    box.setDefaultButton(added[std::clamp(defaultButton, 0, int(added.size()) - 1)]);
    box.setEscapeButton(added.back());
    box.exec();
    // A click on none of the added buttons gives -1 from indexOf and turns into the last index.
    const int index = int(added.indexOf(static_cast<QPushButton*>(box.clickedButton())));
    return index >= 0 ? index : int(added.size()) - 1;
}
