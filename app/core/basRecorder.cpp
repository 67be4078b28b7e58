/*
 * Defines the header's program-wide globals with their start-up values. At 15 twips a pixel, the
 * minimum size is 552 by 135 pixels.
 */
#include "app/core/basRecorder.h"

namespace basRecorder {

QString AppTitle = QStringLiteral("Taluvo");
QString NoticeYears;
short TwipsPerPixelX = 15;
short TwipsPerPixelY = 15;
bool PlayLoop = false;
std::intptr_t PrevWndProc = 0;
std::int32_t LastMciResult = 0;

bool VideoMode = false;
bool CdMode = false;
short MinWidth = 8280;
short MinHeight = 2025;
short VideoWidth = 8300;
short VideoHeight = 5385;
short LastMixerResult = 0;
void (*WindowLimitsHook)(QWidget*) = nullptr;

} // namespace basRecorder
