// Program-wide state of the recorder: the globals that start-up sets and that the recorder window,
// the window procedure and the mixer share. Flags use -1 for True and 0 for False where callers
// compare with True, as the rest of the program does.
#pragma once

#include <QString>
#include <cstdint>

class QWidget;

namespace basRecorder {

constexpr bool True = true;
constexpr bool False = false;

extern QString AppTitle;    // "Taluvo"
extern QString NoticeYears; // years of the About box's notice line
extern short TwipsPerPixelX;
extern short TwipsPerPixelY;
extern bool PlayLoop;
extern std::intptr_t PrevWndProc;
extern std::int32_t LastMciResult;

// Recorder-window globals.
extern bool VideoMode;
extern bool CdMode;
extern short MinWidth;    // twips
extern short MinHeight;   // twips
extern short VideoWidth;  // twips
extern short VideoHeight; // twips
extern short LastMixerResult;

// Set by InstallWindowProc: applies the window's size limits (minimum and maximum tracking sizes)
// for the current device choice. The recorder window calls it after each size change it makes;
// null until the window procedure is installed, so no limits apply before that.
extern void (*WindowLimitsHook)(QWidget* window);

} // namespace basRecorder
