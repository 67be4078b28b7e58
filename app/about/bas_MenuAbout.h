// The window menu's entries of the program's own, and the About box.
#pragma once

#include <QString>

#include "app/core/MenuIds.h"

class QWidget;
class QPixmap;

class QMenu;

// Appends an entry (optionally after a separator) to the window menu of `window`; nothing when null.
void AddSystemMenuItem(QWidget* window, int identifier, const QString& text, bool separatorFirst);
// Appends an entry that opens a list of its own (optionally after a separator); nothing when null.
void AddSystemSubMenu(QWidget* window, int identifier, const QString& text, bool separatorFirst);
// The list of the entry added by AddSystemSubMenu; null when the window has no such entry.
QMenu* SystemSubMenu(QWidget* window, int identifier);
// Sets or clears the check mark of the entry; nothing when the window is null or has no such entry.
void SetSystemMenuCheck(QWidget* window, int identifier, bool marked);
// Enables or greys the entry; nothing when the window is null or has no such entry.
void SetSystemMenuEnabled(QWidget* window, int identifier, bool enabled);

void ShowAbout(QWidget* owner, const QString& comment, long pictureResource, bool modeless, const QPixmap* icon);
void ShowAboutBox(QWidget* owner, float delaySeconds, const QString& comment, long pictureResource,
                  bool modeless, const QPixmap* icon);
QString ComposeAboutText(const QString& comment);
short CountCarriageReturns(const QString& text);
QString OpenDocument(QWidget* owner, const QString& document);
