#pragma once
#include <QString>
// True when the component's "Installed" flag of the application reads as a true word.
bool IsComponentInstalled(const QString& appName, const QString& component);
// IsAdministrator, after an error box when the user is not one.
bool RequireAdministrator(const QString& component);
