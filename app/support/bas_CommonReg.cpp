/*
 * Two checks used before a server component is registered: whether the settings store marks the
 * component installed, and whether the user has administrator rights, with a warning when not.
 */
#include "app/support/bas_CommonReg.h"

#include "app/support/MsgBox.h"
#include "app/support/bas_Admin.h"
#include "app/support/bas_CBoolean.h"
#include "app/support/bas_RegistryKey.h"

bool IsComponentInstalled(const QString& appName, const QString& component) {
    // A missing value reads as the empty default given here.
    return CBoolean(GetMachineSetting(appName, QStringLiteral("Installed"), component, QString()));
}

bool RequireAdministrator(const QString& component) {
    const bool admin = IsAdministrator();
    if (!admin) {
        const QChar cr(13);
        MsgBox(QStringLiteral("Cannot register server component '") + component + QStringLiteral("'") + cr + cr +
                   QStringLiteral("You need 'Administrator' privileges to do it."),
               vbCritical);
    }
    return admin;
}
