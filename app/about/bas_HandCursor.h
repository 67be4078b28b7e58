// The pointer over the About box's links.
#pragma once

class QLabel;

// The hand pointer (cursor resource 101, loaded anew) while the pointer is over `label`.
void SetHandCursor(QLabel* label);
// Back to the default pointer.
void SetDefaultCursor(QLabel* label);
