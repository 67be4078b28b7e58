// The program's start-up.
#pragma once

#include <QString>
#include <memory>

class frmRec;

namespace basRecorder {

// Runs the start-up steps in order: title, single-instance test, notice years, registration guard,
// twips per pixel, the recorder window loaded, its window-menu entries, shown, window procedure
// installed. Returns the shown window, or null when the program is to end at once (another instance
// runs and was asked to come to the front, or the registration guard failed). Needs a QApplication.
//
// `fileToOpen` (an absolute path, or empty): the window opens it once the event loop runs, as if it
// had been chosen in the Open dialog; when another instance runs, that instance is asked to open it
// instead. `exitCode` (when given) is set to 1 when that instance refused the file, else 0.
// The recorder window's entries in its window menu, after the window system's own: a separator,
// "Input" (the list of the sound server's inputs), "Show input level" (marked as the user left it),
// "Trim..." (enabled while the window can trim, frmRec::CanTrim), "Play loop" (marked) and "About...".
void AddWindowMenuEntries(frmRec* window);

std::unique_ptr<frmRec> Main(const QString& fileToOpen = QString(), int* exitCode = nullptr);

} // namespace basRecorder
