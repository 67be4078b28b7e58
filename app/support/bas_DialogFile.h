// The file-open and file-save dialogs with plain texts in and out. Nothing here shows a message or
// fails loudly: a cancelled dialog is an empty answer and leaves the in/out arguments unchanged.
//
// Filters: pairs of description and pattern list (patterns separated by ";"), either in the NUL form
// "Wave Audio (*.wav)\0*.wav\0\0" or with "|" as separator ("Wave Audio (*.wav)|*.wav").
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Turns a "|" filter into the NUL form (every "|" a NUL, two NULs appended); others unchanged.
QString PrepareFilter(const QString& filter);
// The chooser's filters of a filter text: "Description (pattern1 pattern2)" per pair.
QStringList ChooserFilters(const QString& filter);

// A modal open dialog owned by `owner`. A title of "#A#O" reads "Open"; an empty title leaves the
// dialog's own. Returns the chosen full paths, element 0 first; a cancel returns one empty element.
// On confirmation `filterIndex` (1-based) receives the chosen filter, `fileName` the chosen file's
// name without folder and `folder` its folder ending in "/".
QStringList ShowOpenDialog(QWidget* owner, const QString& filter, const QString& title, QString& fileName,
                           QString& folder, const QString& defaultExtension, bool mustExist, bool multiSelect,
                           int& filterIndex);

// A modal save dialog that asks before an existing file is replaced and adds `defaultExtension` to a
// name typed without one. Title "Save As..." when empty. Returns the chosen full path, or "" on
// cancel; on confirmation `fileName` receives the name without folder and `filterIndex` the filter.
QString ShowSaveDialog(QWidget* owner, const QString& filter, const QString& title,
                       const QString& defaultExtension, QString& fileName, const QString& folder,
                       int& filterIndex);

// The folder part of a path, up to and including the last "/" (a leading double quote dropped);
// "" when there is no "/".
QString FolderOfPath(const QString& path);
