// Message boxes. Every box of the program goes through MsgBox, so tests can answer them (the one
// seam for boxes): a test installs a handler that records the request and returns the button.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Button sets, icons and default buttons (combine with |), and the answers.
enum MsgBoxStyle : int {
    vbOKOnly = 0,
    vbYesNo = 4,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton2 = 256,
};
enum MsgBoxResult : int { vbOK = 1, vbYes = 6, vbNo = 7 };

struct MsgBoxRequest {
    QString text;  // carriage returns (code 13) are line breaks
    int style = 0;
    QString title;         // AppTitle when the caller gives none
    QStringList buttons;   // MsgBoxChoice: the buttons' words, left to right
    int defaultButton = 0; // MsgBoxChoice: index of the default button
};

// Shows a modal box (the recorder window keeps repainting) and returns the button pressed.
int MsgBox(const QString& text, int style = vbOKOnly, const QString& title = QString());

// A modal box whose buttons carry the caller's words (left to right, `defaultButton` the default),
// with the icon of `style`. Returns the index of the button pressed; Escape and the window's close
// button answer with the last one. A test's handler answers with an index too.
int MsgBoxChoice(const QString& text, int style, const QStringList& buttons, int defaultButton = 0,
                 const QString& title = QString());

// Tests: answer boxes without showing them. Null restores real boxes.
void SetMsgBoxHandler(std::function<int(const MsgBoxRequest&)> handler);
