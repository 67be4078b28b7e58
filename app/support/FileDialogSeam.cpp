#include "app/support/FileDialogSeam.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace {
std::function<FileDialogAnswer(const FileDialogRequest&)>& handler() {
    static std::function<FileDialogAnswer(const FileDialogRequest&)> h;
    return h;
}
} // namespace

void SetFileDialogHandler(std::function<FileDialogAnswer(const FileDialogRequest&)> h) {
    handler() = std::move(h);
}

FileDialogAnswer RunFileDialog(const FileDialogRequest& request) {
    if (handler()) return handler()(request);

    QFileDialog dialog(request.owner, request.title);
    dialog.setWindowModality(request.owner ? Qt::WindowModal : Qt::ApplicationModal);
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt's own dialog adds the default suffix before it checks for an existing file, so the
        // replace question is asked about the name that will really be written. A native chooser
        // may ask about the typed name and get the suffix added afterwards.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                           : request.mustExist ? QFileDialog::ExistingFile
                                               : QFileDialog::AnyFile);
    }
    if (!request.defaultExtension.isEmpty()) dialog.setDefaultSuffix(request.defaultExtension);
    // Each filter ends with the pattern list the chooser matches by; the descriptions already name
    // their patterns ("Wave Audio (*.wav)"), so the chooser shows the description alone.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (!request.filters.isEmpty()) {
        dialog.setNameFilters(request.filters);
        const int index = request.filterIndex - 1;
        if (index >= 0 && index < request.filters.size()) dialog.selectNameFilter(request.filters[index]);
    }
    if (request.save && !request.defaultExtension.isEmpty() && request.filters.size() > 1) {
        // A typed name without an extension takes the one of the filter chosen ("FLAC (*.flac)").
        const auto follow = [&dialog](const QString& filter) {
            static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
            const QRegularExpressionMatch match = pattern.match(filter);
            if (match.hasMatch()) dialog.setDefaultSuffix(match.captured(1));
        };
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
        follow(dialog.selectedNameFilter());
    }
    if (!request.folder.isEmpty()) dialog.setDirectory(request.folder);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);

    FileDialogAnswer answer;
    if (dialog.exec() != QDialog::Accepted) return answer;
    answer.accepted = true;
    answer.paths = dialog.selectedFiles();
    answer.filterIndex = std::max<int>(1, int(request.filters.indexOf(dialog.selectedNameFilter())) + 1);
    return answer;
}
