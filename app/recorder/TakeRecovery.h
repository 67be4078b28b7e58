// Takes that outlive the program run that recorded them.
//
// - The journal of takes in progress (app/recorder/TakeJournal.h) hears of every take the device
//   layer makes.
// - When the program ends without the user's word on a take it has not saved (SIGTERM, SIGINT or
//   SIGHUP, the end of the desktop session, any end that did not pass the closing question), the
//   take is finished on the disk and kept for the next start; only the closing question answered
//   Yes ("exit anyway") throws it away.
// - At start, once the window is shown, each take that a program which is no longer running left
//   behind is offered back: Save (the save dialog at the chosen target), Discard or Later.
#pragma once

class QWidget;
class TakeJournal;

namespace TakeRecovery {

// The program's journal (in the user's state folder).
TakeJournal& Journal();

// Attaches the journal to the device layer, installs the handling of the signals and of the end of
// the session, and, once the event loop runs, asks about leftover takes over `window`. Called by
// start-up after the window is shown; user-interface thread.
void Start(QWidget* window);

// Asks, for each take of `journal` whose process is gone: "A recording of M:SS from DATE TIME was
// not saved. Save it now?" with Save (default), Discard and Later, and does what the answer says.
void OfferLeftovers(QWidget* owner, TakeJournal& journal);

// The user chose to leave without saving (Yes to the closing question): the program's end throws
// away its unsaved take instead of keeping it.
void DiscardOnExit();

// Finishes the takes of this program that are not saved and leaves them for recovery (nothing when
// there are none). User-interface thread.
void KeepTakes();

} // namespace TakeRecovery
