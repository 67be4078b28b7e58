// Opening a file named from outside the window (the command line, a second start, a drop on the
// window, the desktop's media controls) as if it had been chosen in the Open dialog, with the
// device type from its extension. User-interface thread only.
#pragma once

#include "app/core/DeviceTypes.h"

#include <QString>

class frmRec;

using windowcore::DeviceIndexForFile; // app/core/DeviceTypes.h

// Opens `path` (absolute) in the window: a device already open is closed as the Close button closes
// it, the device type is chosen in the list, and the file opens through the Open dialog's own path
// (OpenMediaFile, or the CD's opening for an image). Returns false after an error box, with the
// window unchanged, when the file is missing, is a folder or cannot be read, or when a new
// recording is not saved yet (opening would throw it away).
bool OpenFileInWindow(frmRec& window, const QString& path);

// Why the window cannot take a file now (a box or dialog of the program waits for an answer), or
// empty when it can. Requests from outside are refused with this text rather than run behind it.
QString WindowBusyReason();

// Lets files be dropped on the window: a drag of exactly one local file is accepted and the file
// opens as OpenFileInWindow opens it, once the drop has ended; anything else is refused quietly.
void AcceptFileDrops(frmRec& window);
