// The recorder window as start-up makes it, offscreen, over the real device layer on the null audio
// backend. Message boxes and file dialogs are answered by the test through their seams.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "app/core/basRecorder.h"
#include "app/media/MMControl.h"
#include "app/recorder/frmRec.h"
#include "app/startup/WindowProc.h"
#include "app/support/FileDialogSeam.h"
#include "app/support/MsgBox.h"
#include "tests/support/QtWait.h"
#include "tests/support/TestSupport.h"

// The device layer's engine is made on first use and reads TALUVO_AUDIO then: no sound server needed.
inline const bool kNullAudio = (setenv("TALUVO_AUDIO", "null", 0), true);

// Runs the event loop until `done` holds or `ms` have passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    return testsupport::waitForEvents(done, ms);
}

// Pumps events for `ms` milliseconds.
inline void Pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    WaitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// The enabled state of the nine transport buttons as "0"/"1" in the order Prev, Next, Play, Pause,
// Back, Step, Stop, Record, Eject.
inline std::string ButtonStates(const MMControl* mci) {
    std::string s;
    for (int b = 0; b < MMControl::ButtonCount; ++b)
        s += mci->ButtonEnabled(static_cast<MMControl::Button>(b)) ? '1' : '0';
    return s;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            boxes.push_back(r);
            if (!boxAnswers.empty()) {
                const int a = boxAnswers.front();
                boxAnswers.pop_front();
                return a;
            }
            return (r.style & vbYesNo) ? int(vbYes) : int(vbOK);
        });
        SetFileDialogHandler([this](const FileDialogRequest& r) {
            dialogs.push_back(r);
            FileDialogAnswer a;
            if (!dialogAnswers.empty()) {
                const QString path = dialogAnswers.front();
                dialogAnswers.pop_front();
                a.accepted = !path.isEmpty();
                if (a.accepted) a.paths << path;
                if (!dialogFilters.empty()) {
                    a.filterIndex = dialogFilters.front();
                    dialogFilters.pop_front();
                }
            }
            return a;
        });
        basRecorder::PlayLoop = true;
        frm = std::make_unique<frmRec>();
        frm->Form_Load();
        frm->show();
        InstallWindowProc(frm.get());
        boxes.clear(); // the mixer's notice at load, when no sound server runs
    }

    void TearDown() override {
        if (frm) {
            boxAnswers.assign(4, vbYes);
            frm->close();
            frm.reset();
        }
        SetMsgBoxHandler(nullptr);
        SetFileDialogHandler(nullptr);
    }

    void choose(int index) { frm->cboDev->setCurrentIndex(index); }

    // Opens `path` through the Open button and the open dialog.
    void openFile(const std::string& path) {
        dialogAnswers.push_back(QString::fromStdString(path));
        frm->btnOpen->click();
    }

    void click(MMControl::Button b) { frm->mci->click(b); }

    QString left() const { return frm->StatusLeft; }

    testsupport::TempDir dir;
    std::unique_ptr<frmRec> frm;
    std::vector<MsgBoxRequest> boxes;
    std::deque<int> boxAnswers;
    std::vector<FileDialogRequest> dialogs;
    std::deque<QString> dialogAnswers;
    std::deque<int> dialogFilters; // the filter each answer chose (1-based); the first when none
};
