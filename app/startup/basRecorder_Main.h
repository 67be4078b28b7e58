// The program's start-up.
#pragma once

#include <memory>

class frmRec;

namespace basRecorder {

// Runs the start-up steps in order: title, single-instance test, notice years, registration guard,
// twips per pixel, the recorder window loaded, its two window-menu entries, shown, window procedure
// installed. Returns the shown window, or null when the program is to end at once (another instance
// runs and was asked to come to the front, or the registration guard failed). Needs a QApplication.
std::unique_ptr<frmRec> Main();

} // namespace basRecorder
