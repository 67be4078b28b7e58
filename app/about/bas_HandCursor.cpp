/*
 * Switches a label between the hand pointer and its default; null labels are skipped.
 */
#include "app/about/bas_HandCursor.h"

#include <QLabel>

#include "app/resources/Pictures.h"

void SetHandCursor(QLabel* label) {
    if (label) label->setCursor(LoadResCursor(IDC_HAND));
}

void SetDefaultCursor(QLabel* label) {
    if (label) label->unsetCursor();
}
