// The machine settings store: a registry of keys and typed values kept in one SQLite database
// (TALUVO_REGISTRY, default /var/lib/taluvo/registry.sqlite). Its calls have the shape and result
// codes of the classic registry calls, so the settings module above it reads like code written for
// one. Writing needs write access to the database file and its folder, which the default place grants
// only to root (as machine settings need an administrator).
//
// Keys are paths with "\" between levels, compared without regard to case, as are value names.
// Values are bound as statement parameters, never spliced into SQL. Two processes may write at once:
// each write is one transaction, and a writer waits for the other. A damaged database reads as one
// without keys and refuses writes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace platform {

using HKEY = std::uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;

// Result codes.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_MORE_DATA = 234;
constexpr long ERROR_BADDB = 1009;

// Value types.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;

// Access rights.
constexpr std::uint32_t KEY_QUERY_VALUE = 0x1;
constexpr std::uint32_t KEY_SET_VALUE = 0x2;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x4;
constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x8;
constexpr std::uint32_t KEY_NOTIFY = 0x10;

// Where the store of a root lives. Every root is kept in the one database; the root is part of the key.
QString RegistryDatabasePath();

// Opens an existing key. On success *result is a handle to close with RegCloseKey. A missing key:
// ERROR_FILE_NOT_FOUND and no handle. Asking for write access to a store that cannot be written:
// ERROR_ACCESS_DENIED and no handle.
long RegOpenKeyEx(HKEY root, const QString& subKey, std::uint32_t access, HKEY* result);
// Opens a key, creating it and every missing level above it.
long RegCreateKeyEx(HKEY root, const QString& subKey, std::uint32_t access, HKEY* result);
// Reads a value. `data` may be null to ask for the size only; *size is the buffer's size on entry
// and the stored size on return. A buffer too small: ERROR_MORE_DATA (nothing copied).
long RegQueryValueEx(HKEY key, const QString& valueName, std::uint32_t* type, unsigned char* data,
                     std::uint32_t* size);
long RegSetValueEx(HKEY key, const QString& valueName, std::uint32_t type, const unsigned char* data,
                   std::uint32_t size);
long RegCloseKey(HKEY key);

} // namespace platform
