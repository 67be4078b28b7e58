// The status line's drawing procedure.
#include "app/recorder/StatusPane.h"
#include "app/recorder/frmRec.h"

void frmRec::DrawStatus(QString left, QString right, float percent) {
    // The values are stored first, so later status updates redraw from the same three values.
    StatusPercent = percent;
    StatusLeft = left;
    StatusRight = right;
    picStatus->draw(StatusLeft, StatusRight, StatusPercent);
    core_->announce();
}
