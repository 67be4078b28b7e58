/*
 * Wraps the application's file chooser seam in open and save calls that take and return plain
 * texts. Both build a FileDialogRequest, turning the filter text into chooser filters through
 * PrepareFilter and ChooserFilters. They then call RunFileDialog and copy the answer back into the
 * in/out arguments only when it was accepted. The open call keeps only the first chosen path
 * unless several were asked for, and splits the first path into name and folder.
 */
#include "app/support/bas_DialogFile.h"

#include <QFileInfo>

#include "app/support/FileDialogSeam.h"

namespace {

// Longest starting name handed to the chooser, for open and for save; longer names are cut to
// these lengths.
constexpr int OpenNameLimit = 64000;
constexpr int SaveNameLimit = 255;

QString nameWithoutFolder(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

QString PrepareFilter(const QString& filter) {
    if (!filter.contains(QLatin1Char('|'))) return filter;
    QString prepared = filter;
    prepared.replace(QLatin1Char('|'), QChar(0));
    prepared += QChar(0);
    prepared += QChar(0);
    return prepared;
}

QStringList ChooserFilters(const QString& filter) {
    // Example: "Wave (*.wav)|*.wav;*.wv" splits into "Wave (*.wav)", "*.wav;*.wv", "" and "", so
    // the loop below makes the one filter "Wave (*.wav) (*.wav *.wv)".
    const QStringList parts = PrepareFilter(filter).split(QChar(0));
    QStringList filters;
    // Pairs until the first empty description (the closing NULs).
    for (qsizetype i = 0; i < parts.size() && !parts[i].isEmpty(); i += 2) {
        QStringList patterns;
        if (i + 1 < parts.size())
            for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (!p.trimmed().isEmpty()) patterns << p.trimmed();
        // A pair with no usable pattern, or a description without its pattern, shows every file.
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

QString FolderOfPath(const QString& path) {
    QString p = path;
    // Without this, a leading quote would stay part of the returned folder.
    if (p.startsWith(QLatin1Char('"'))) p.remove(0, 1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : p.left(slash + 1);
}

QStringList ShowOpenDialog(QWidget* owner, const QString& filter, const QString& title, QString& fileName,
                           QString& folder, const QString& defaultExtension, bool mustExist, bool multiSelect,
                           int& filterIndex) {
    FileDialogRequest request;
    request.owner = owner;
    request.title = title == QLatin1String("#A#O") ? QStringLiteral("Open") : title;
    request.filters = ChooserFilters(filter);
    request.filterIndex = filterIndex;
    request.fileName = fileName.left(OpenNameLimit);
    request.folder = folder;
    request.defaultExtension = defaultExtension;
    // Multi-select chooses among existing files only.
    request.mustExist = mustExist || multiSelect;
    request.multiSelect = multiSelect;

    // The cancel answer is one empty element, so element 0 always exists.
    QStringList result{QString()};
    const FileDialogAnswer answer = RunFileDialog(request);
    if (!answer.accepted) return result;
    filterIndex = answer.filterIndex;
    QStringList paths;
    for (const QString& p : answer.paths)
        if (!p.isEmpty()) paths << p;
    if (paths.isEmpty()) return result;
    // Without multi-select, only the first nonempty path counts.
    if (!multiSelect) paths = paths.mid(0, 1);
    result = paths;
    // The chooser answers with full paths of one folder; the folder argument gets that folder.
    fileName = nameWithoutFolder(paths.first());
    folder = FolderOfPath(paths.first());
    return result;
}

QString ShowSaveDialog(QWidget* owner, const QString& filter, const QString& title,
                       const QString& defaultExtension, QString& fileName, const QString& folder,
                       int& filterIndex) {
    FileDialogRequest request;
    request.save = true;
    request.owner = owner;
    request.title = title.isEmpty() ? QStringLiteral("Save As...") : title;
    request.filters = ChooserFilters(filter);
    request.filterIndex = filterIndex;
    request.fileName = fileName.left(SaveNameLimit);
    request.folder = folder;
    request.defaultExtension = defaultExtension;

    const FileDialogAnswer answer = RunFileDialog(request);
    if (!answer.accepted) return QString();
    filterIndex = answer.filterIndex;
    // An accepted answer without paths gives an empty path and clears fileName.
    const QString path = answer.paths.isEmpty() ? QString() : answer.paths.first();
    fileName = path.isEmpty() ? QString() : nameWithoutFolder(path);
    return path;
}
