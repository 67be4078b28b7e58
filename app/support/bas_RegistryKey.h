// Named settings in the machine settings store, by application, section and key, over the general
// value operations GetRegValue and SaveRegValue. Reads report nothing; failed writes are logged and
// answered with false.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <variant>

#include "platform/Registry.h"

// A value as read from the store: empty, text, 32-bit integer, bytes, or a list of texts.
using RegValue = std::variant<std::monostate, QString, std::int32_t, QByteArray, QStringList>;

namespace bas_RegistryKey {
// Result of the store's latest call (0 for success).
extern std::int32_t LastRegResult;
// Code of the latest failure to open or create a key or to write a value; never cleared.
extern std::int32_t LastRegError;
} // namespace bas_RegistryKey

QString GetMachineSetting(const QString& appName, const QString& section, const QString& key,
                          const QString& defaultValue);
bool SaveMachineSetting(const QString& appName, const QString& section, const QString& key, const QString& value);

// `valueType` in: the type wanted; out: the type found.
RegValue GetRegValue(platform::HKEY root, const QString& keyPath, const QString& subKey, const QString& valueName,
                     std::uint32_t& valueType, const RegValue& defaultValue);
bool SaveRegValue(platform::HKEY root, const QString& keyPath, const QString& subKey, const QString& valueName,
                  std::uint32_t valueType, const RegValue& value);
