// Opening a media file of the chosen device type, and saving a new recording.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/recorder/frmRec.h"
#include "app/recorder/frmRec_Pointer.h"
#include "app/startup/basRecorder.h"
#include "app/support/bas_DialogFile.h"

using namespace basRecorder;

namespace {

struct DeviceFilter {
    const char* description;
    const char* filterDescription;
    const char* pattern;
};

// By the index of the device list; the CD (index 1) opens without a dialog.
constexpr DeviceFilter kFilters[] = {
    {"Video for Windows", "Video for Windows (*.avi)", "*.avi"},
    {"", "", ""},
    {"Digital Audio DAT", "Digital Audio DAT (*.dat)", "*.dat"},
    {"Sequencer MIDI", "Sequencer MIDI (*.mid, *.rmi, *.au)", "*.mid;*.rmi;*.au"},
    {"Wave Audio", "Wave Audio (*.wav)", "*.wav"},
};

} // namespace

QString MakeFileFilter(const QString& description, const QString& pattern) {
    const QChar nul(0);
    return description + nul + pattern + nul + nul;
}

// Linux file systems have no short names: the path reaches the device layer as it is.
QString ShortPathName(QString path) {
    return path;
}

void frmRec::btnOpen_Click() {
    const int index = cboDev->currentIndex();
    if (index < 0) return;
    if (index == 1) {
        OpenAudioCd();
        return;
    }
    const DeviceFilter& f = kFilters[index];
    FileFilter = MakeFileFilter(QString::fromLatin1(f.filterDescription), QString::fromLatin1(f.pattern));
    QString fileName;
    QString folder;
    int filterIndex = 1;
    OpenFileList = ShowOpenDialog(this, FileFilter, QStringLiteral("Open ") + QLatin1String(f.description),
                                  fileName, folder, QString(), True, False, filterIndex);
    if (!OpenFileList.isEmpty() && !OpenFileList.at(0).isEmpty()) OpenMediaFile(OpenFileList.at(0));
}

void frmRec::OpenMediaFile(QString fileName) {
    txtFile->setText(fileName.toLower());
    txtFile->setCursorPosition(int(txtFile->text().size()));
    txtFile->setFocus();
    BusyPointer();
    mci->setNotify(false);
    mci->setWait(true);
    mci->setCommand(QStringLiteral("close"));
    mci->setNotify(false);
    mci->setWait(true);
    mci->setShareable(false);
    mci->setDeviceType(cboDev->itemText(cboDev->currentIndex()));
    mci->setFileName(ShortPathName(fileName));
    CdMode = False;
    CurrentCommand = QStringLiteral("open");
    mci->setCommand(CurrentCommand);
    // A file the device cannot open is reported now, with the layer's reason, and the window goes
    // back to its closed state instead of offering Play on nothing.
    if (mci->Error() != 0) {
        NormalPointer();
        ReportControlError();
        btnClose_Click();
        return;
    }
    if (mci->DeviceType() == QLatin1String("AVIVideo")) {
        mci->setTimeFormat(3);
        mci->setBackEnabled(true);
        mci->setStepEnabled(true);
    } else {
        mci->setTimeFormat(0);
    }
    mci->setUpdateInterval(10);
    btnOpen->setEnabled(false);
    btnSave->setEnabled(false);
    btnClose->setEnabled(true);
    cboDev->setEnabled(false);
    mci->setPrevEnabled(true);
    mci->setNextEnabled(true);
    mci->setPlayEnabled(true);
    mci->setPauseEnabled(false);
    mci->setStopEnabled(false);
    mci->setRecordEnabled(false);
    StatusLeft = QStringLiteral("OPEN");
    StatusRight = QString();
    DrawStatus(StatusLeft, StatusRight, 0);
    NormalPointer();
}

void frmRec::btnSave_Click() {
    StatusLeft = QStringLiteral("SAVE");
    StatusRight = QString();
    DrawStatus(StatusLeft, StatusRight, 0);
    BusyPointer();
    mci->setNotify(false);
    mci->setWait(true);
    mci->setCommand(QStringLiteral("save"));
    // Reopening would close the recording device and throw the recording away: a failed write keeps
    // the recording and the Save button, so the user can free space and try again.
    if (mci->Error() != 0) {
        NormalPointer();
        ReportControlError();
        StatusLeft = CurrentCommand.toUpper();
        DrawStatus(StatusLeft, StatusRight, 0);
        return;
    }
    OpenMediaFile(RecordFileName);
    RecordFileName = QString();
    NormalPointer();
}
