/*
 * Reads and writes named values in the platform's registry-style store and keeps the latest result
 * codes in two shared variables. GetRegValue opens the key with its optional subkey and hands the
 * read to readByType. readByType picks a query by the wanted type and reads again by the stored
 * type when the two differ. SaveRegValue opens or creates the key, writes text values only and
 * logs each failure. GetMachineSetting and SaveMachineSetting fix the root and a settings path per
 * application and convert values to and from plain text.
 */
#include "app/support/bas_RegistryKey.h"

#include <QRegularExpression>

#include "app/support/bas_LogError.h"

using namespace platform;

namespace bas_RegistryKey {
// Set by every open, create, query and set call in this file, so it reflects only the most recent
// one.
std::int32_t LastRegResult = 0;
std::int32_t LastRegError = 0;
} // namespace bas_RegistryKey

using bas_RegistryKey::LastRegError;
using bas_RegistryKey::LastRegResult;

namespace {

const QString SettingsKey = QStringLiteral("Software\\VB and VBA Program Settings\\");
constexpr std::uint32_t TextBufferSize = 1024;

QString fullKey(const QString& keyPath, const QString& subKey) {
    return subKey.isEmpty() ? keyPath : keyPath + QLatin1Char('\\') + subKey;
}

// Text of stored bytes without the terminating zero byte (stored size minus 1 characters).
QString textOf(const QByteArray& bytes) {
    // Example: a stored "abc" with its zero arrives as 4 bytes and reads as "abc".
    QByteArray b = bytes.left(bytes.size() - 1);
    return QString::fromLocal8Bit(b);
}

// %NAME% references replaced by the environment's values; unknown names stay as written.
QString expandEnvironment(const QString& text) {
    // Example: with HOME set to "/srv" and NOPE unset, "%HOME%/x %NOPE%" becomes "/srv/x %NOPE%".
    static const QRegularExpression ref(QStringLiteral("%([^%]+)%"));
    QString result;
    qsizetype last = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        auto m = it.next();
        result += text.mid(last, m.capturedStart() - last);
        const QByteArray name = m.captured(1).toLocal8Bit();
        if (qEnvironmentVariableIsSet(name.constData()))
            result += qEnvironmentVariable(name.constData());
        else
            result += m.captured(0);
        last = m.capturedEnd();
    }
    return result + text.mid(last);
}

// Reads the value by the stored (or wanted) type, as the store's read rules say.
RegValue readByType(HKEY key, const QString& name, std::uint32_t type, std::uint32_t& typeFound,
                    const RegValue& defaultValue) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        QByteArray buffer(TextBufferSize, '\0');
        std::uint32_t size = TextBufferSize;
        std::uint32_t stored = type;
        LastRegResult = RegQueryValueEx(key, name, &stored, reinterpret_cast<unsigned char*>(buffer.data()), &size);
        if (LastRegResult == ERROR_SUCCESS) {
            typeFound = stored;
            // The stored type wins: the value is read again by that type, and that branch records
            // the type. The recursion stops there, since the wanted and stored types now agree.
            if (stored != type) return readByType(key, name, stored, typeFound, defaultValue);
            // A size of 0 or 1 means no characters beyond the terminator, so the caller's default
            // comes back.
            if (size <= 1) return defaultValue;
            QString text = textOf(buffer.left(qsizetype(size)));
            return type == REG_EXPAND_SZ ? RegValue(expandEnvironment(text)) : RegValue(text);
        }
        if (LastRegResult == ERROR_FILE_NOT_FOUND) return defaultValue;
        // Other failures give the empty variant, which differs from the default returned for a
        // missing value.
        return RegValue{};
    }
    case REG_DWORD: {
        std::int32_t value = 0;
        std::uint32_t size = sizeof value;
        std::uint32_t stored = type;
        LastRegResult = RegQueryValueEx(key, name, &stored, reinterpret_cast<unsigned char*>(&value), &size);
        if (LastRegResult == ERROR_SUCCESS) {
            typeFound = stored;
            return value;
        }
        return LastRegResult == ERROR_FILE_NOT_FOUND ? defaultValue : RegValue{};
    }
    case REG_BINARY:
    case REG_MULTI_SZ: {
        std::uint32_t size = 0;
        std::uint32_t stored = type;
        // The first query only learns the size; the second fills a buffer of exactly that size.
        LastRegResult = RegQueryValueEx(key, name, &stored, nullptr, &size);
        if (LastRegResult == ERROR_FILE_NOT_FOUND) return defaultValue;
        if (LastRegResult != ERROR_SUCCESS) return RegValue{};
        typeFound = stored;
        // A single byte is taken as an empty value, as in the text branch.
        if (size == 1) return defaultValue;
        QByteArray buffer(qsizetype(size), '\0');
        LastRegResult = RegQueryValueEx(key, name, &stored, reinterpret_cast<unsigned char*>(buffer.data()), &size);
        if (LastRegResult != ERROR_SUCCESS) return LastRegResult == ERROR_FILE_NOT_FOUND ? defaultValue : RegValue{};
        buffer.resize(qsizetype(size));
        if (type == REG_BINARY) return buffer;
        // Example: a list stored as "a", NUL, "b", NUL, NUL (5 bytes) keeps "a", NUL, "b" and
        // splits into the texts "a" and "b"; a single text without an inner NUL comes back as a
        // QString.
        buffer.chop(std::min<qsizetype>(2, buffer.size())); // the two final zero bytes
        if (!buffer.contains('\0')) return QString::fromLocal8Bit(buffer);
        QStringList texts;
        for (const QByteArray& part : buffer.split('\0')) texts << QString::fromLocal8Bit(part);
        return texts;
    }
    case REG_NONE: {
        std::uint32_t size = 0;
        std::uint32_t stored = type;
        LastRegResult = RegQueryValueEx(key, name, &stored, nullptr, &size);
        if (LastRegResult != ERROR_SUCCESS) return RegValue{};
        typeFound = stored;
        return size == 0 ? RegValue(std::int32_t(0)) : RegValue{};
    }
    default: return RegValue{};
    }
}

} // namespace

RegValue GetRegValue(HKEY root, const QString& keyPath, const QString& subKey, const QString& valueName,
                     std::uint32_t& valueType, const RegValue& defaultValue) {
    // With no root or no key path the result is the empty variant, and LastRegResult is left as it
    // was.
    if (root == 0 || keyPath.isEmpty()) return RegValue{};
    HKEY key = 0;
    LastRegResult = RegOpenKeyEx(root, fullKey(keyPath, subKey), KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY,
                                 &key);
    // A missing key, or no handle at all, answers with the caller's default, like a missing value.
    if (key == 0 || LastRegResult == ERROR_FILE_NOT_FOUND) {
        LastRegError = LastRegResult;
        if (key) RegCloseKey(key);
        return defaultValue;
    }
    if (LastRegResult != ERROR_SUCCESS) {
        LastRegError = LastRegResult;
        RegCloseKey(key);
        // Other open failures answer with an empty text rather than the default.
        return QString();
    }
    // readByType writes the found type only on a successful query; otherwise valueType comes back
    // as it went in.
    std::uint32_t found = valueType;
    RegValue result = readByType(key, valueName, valueType, found, defaultValue);
    valueType = found;
    RegCloseKey(key);
    return result;
}

bool SaveRegValue(HKEY root, const QString& keyPath, const QString& subKey, const QString& valueName,
                  std::uint32_t valueType, const RegValue& value) {
    if (root == 0 || keyPath.isEmpty()) return false;
    const QString full = fullKey(keyPath, subKey);
    const QString source = QStringLiteral("Call SaveRegValue");
    HKEY key = 0;
    // Without a handle the key is created; a handle with a failed result is closed and logged.
    LastRegResult = RegOpenKeyEx(root, full, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key);
    if (key == 0) {
        LastRegResult = RegCreateKeyEx(root, full, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key);
        if (LastRegResult != ERROR_SUCCESS) {
            LastRegError = LastRegResult;
            WriteLog(source, QStringLiteral("Trying to create the Registry key ''") + full + QStringLiteral("'' failure."),
                     LastRegResult, QString());
            return false;
        }
    } else if (LastRegResult != ERROR_SUCCESS) {
        LastRegError = LastRegResult;
        RegCloseKey(key);
        WriteLog(source, QStringLiteral("Trying to open the Registry key ''") + full + QStringLiteral("'' failure."),
                 LastRegResult, QString());
        return false;
    }
    QByteArray data;
    if (valueType == REG_SZ || valueType == REG_EXPAND_SZ) {
        QString text;
        // An integer is written as its decimal text; any other variant writes an empty text.
        if (const auto* s = std::get_if<QString>(&value)) text = *s;
        else if (const auto* n = std::get_if<std::int32_t>(&value)) text = QString::number(*n);
        data = text.toLocal8Bit();
        // The terminating zero is stored and counted in the size, matching the text read, which
        // drops the last byte.
        data.append('\0');
        LastRegResult = RegSetValueEx(key, valueName, valueType, reinterpret_cast<const unsigned char*>(data.constData()),
                                      std::uint32_t(data.size()));
    } else {
        LastRegResult = ERROR_INVALID_PARAMETER; // the program writes text values only
    }
    RegCloseKey(key);
    if (LastRegResult == ERROR_SUCCESS) return true;
    LastRegError = LastRegResult;
    WriteLog(source,
             QStringLiteral("Trying to save the Registry value ''") + full + QLatin1Char('\\') + valueName +
                 QStringLiteral("'' failure."),
             LastRegResult, QString());
    return false;
}

QString GetMachineSetting(const QString& appName, const QString& section, const QString& key,
                          const QString& defaultValue) {
    // REG_SZ is only the wanted type; a value stored otherwise is read by its own type and
    // converted below.
    std::uint32_t type = REG_SZ;
    RegValue v = GetRegValue(HKEY_LOCAL_MACHINE, SettingsKey + appName, section, key, type, defaultValue);
    if (const auto* s = std::get_if<QString>(&v)) return *s;
    if (const auto* n = std::get_if<std::int32_t>(&v)) return QString::number(*n);
    // Bytes read as text; a list of texts reads as its first text. The program stores neither.
    if (const auto* b = std::get_if<QByteArray>(&v)) return QString::fromLocal8Bit(*b);
    if (const auto* l = std::get_if<QStringList>(&v)) return l->isEmpty() ? QString() : l->first();
    return QString();
}

bool SaveMachineSetting(const QString& appName, const QString& section, const QString& key, const QString& value) {
    return SaveRegValue(HKEY_LOCAL_MACHINE, SettingsKey + appName, section, key, REG_SZ, value);
}
