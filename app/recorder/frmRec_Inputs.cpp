// The window menu's "Input" list: the sound server's inputs by their descriptions (inputs of their
// own first, then, after a separator, the monitors of outputs), the one in use checked. The list
// follows inputs being plugged in and out through the mixer's reports. Choosing an input makes the
// next recording come from it and the microphone slider stand for it; choosing the server's default
// input means "the default", whichever that is later. The choice is kept in the user's settings; a
// chosen input that is not there is replaced by the default one without a word, and used again
// when it comes back.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <string>
#include <vector>

#include "app/about/bas_MenuAbout.h"
#include "app/media/MMControl.h"
#include "app/recorder/frmRec.h"
#include "app/support/UserSettings.h"
#include "mci/Engine.h"

using namespace platform;

namespace {

struct Inputs {
    std::vector<MixerInput> list;
    std::string fallback; // the server's default input
};

Inputs InputsOf(MixerHandle mixer) {
    Inputs inputs;
    if (mixer == 0 || mixerGetInputs(mixer, &inputs.list, &inputs.fallback) != MMSYSERR_NOERROR) return {};
    return inputs;
}

QString InUse(const Inputs& inputs, const QString& chosen) {
    if (!chosen.isEmpty())
        for (const MixerInput& input : inputs.list)
            if (QString::fromStdString(input.name) == chosen) return chosen;
    return QString::fromStdString(inputs.fallback);
}

} // namespace

QString frmRec::InputInUse() const {
    return InUse(InputsOf(hMixer), RecordingInput);
}

void frmRec::FillInputMenu() {
    QMenu* menu = SystemSubMenu(this, IDM_INPUT);
    if (!menu) return;
    menu->clear();
    const Inputs inputs = InputsOf(hMixer);
    if (inputs.list.empty()) {
        menu->addAction(QStringLiteral("No inputs"))->setEnabled(false);
        return;
    }
    const QString inUse = InUse(inputs, RecordingInput);
    auto* group = new QActionGroup(menu);
    bool ownInputs = false;
    for (const MixerInput& input : inputs.list) {
        if (input.monitor && ownInputs) {
            menu->addSeparator();
            ownInputs = false;
        }
        ownInputs = ownInputs || !input.monitor;
        const QString name = QString::fromStdString(input.name);
        QString text = QString::fromStdString(input.description);
        QAction* entry = menu->addAction(text.replace(QLatin1Char('&'), QLatin1String("&&")));
        entry->setData(name);
        entry->setCheckable(true);
        entry->setChecked(name == inUse);
        group->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, name] {
            // The server's default input stands for the default, also when the default changes later.
            ChooseInput(name == QString::fromStdString(InputsOf(hMixer).fallback) ? QString() : name);
        });
    }
}

void frmRec::ChooseInput(const QString& name) {
    RecordingInput = name;
    UserSettings::SetRecordingInput(name);
    ApplyRecordingInput();
    // Only the marks move: the entry being chosen is still delivering its signal.
    if (QMenu* menu = SystemSubMenu(this, IDM_INPUT)) {
        const QString inUse = InputInUse();
        for (QAction* entry : menu->actions())
            if (entry->isCheckable()) entry->setChecked(entry->data().toString() == inUse);
    }
}

void frmRec::ApplyRecordingInput() {
    MciEngine().setRecordingInput(RecordingInput.toStdString());
    if (hMixer == 0) return;
    mixerSetMicrophoneInput(hMixer, RecordingInput.toStdString());
    GetMicrophLevel();
}
