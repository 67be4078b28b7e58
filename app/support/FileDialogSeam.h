// The one seam for file dialogs: bas_DialogFile asks the chooser through here, so tests can answer
// without a person. The real chooser is a modal QFileDialog.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

struct FileDialogRequest {
    bool save = false;        // save dialog (asks before replacing an existing file)
    QWidget* owner = nullptr;
    QString title;
    QStringList filters;      // "Wave Audio (*.wav)" ... as the chooser shows them
    int filterIndex = 1;      // 1-based
    QString fileName;         // name written in the name field at the start
    QString folder;           // initial folder, or empty for the system's choice
    QString defaultExtension; // added to a typed name without extension (save)
    bool mustExist = false;   // open: only an existing file is accepted
    bool multiSelect = false;
};

struct FileDialogAnswer {
    bool accepted = false;
    QStringList paths;        // full paths chosen
    int filterIndex = 1;
};

FileDialogAnswer RunFileDialog(const FileDialogRequest& request);
// Tests: answer dialogs without showing them. Null restores real dialogs.
void SetFileDialogHandler(std::function<FileDialogAnswer(const FileDialogRequest&)> handler);
