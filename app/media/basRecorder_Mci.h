// The command-string channel of basRecorder (the audio CD is driven through it), and two small
// utilities the transport handling uses. User-interface thread only.
#pragma once

#include <QString>

#include "app/core/TimeCode.h"

class QWidget;

namespace basRecorder {

// Sends one command string to the program's engine. Stores the result code in LastMciResult and
// returns it (0 on success).
// - Success: `reply` receives the reply text with surrounding blanks removed ("" when none).
// - Failure with `silent` non-zero: nothing is shown and `reply` keeps its value.
// - Failure otherwise: one error box (OK) with the code's description, or "Errore generico nella
//   periferica MCI" when there is none; after the box `reply` receives the description (or "").
// With a `notifyWindow`, the end of a command given with "notify" reaches that window as an
// MciNotifyEvent (message 953) carrying the notification code.
long SendMciString(const QString& command, QString& reply, int silent, QWidget* notifyWindow);

// Returns after `seconds` have passed on a monotonic clock, dispatching events meanwhile (handlers,
// timers and repaints run inside it). Does not spin: it sleeps until the next event or the end.
void WaitSeconds(float seconds);

// Deletes a file; every failure (missing, read-only folder, a folder by that name) is ignored.
void KillFile(const QString& path);

} // namespace basRecorder
