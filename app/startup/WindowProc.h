// The recorder window's message handling beyond what the window does itself: the window menu's
// commands, size limits, maximising only in video mode, the completion notice of the CD, and the
// level refresh on paint and mouse moves.
#pragma once

class QWidget;
class frmRec;

// Installs the handling on the recorder window; sets LastMciResult (0 on failure).
void InstallWindowProc(frmRec* window);
