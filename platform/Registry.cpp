/*
 * Keeps registry-style keys and typed values in one SQLite database, and loads the library itself
 * through dlopen the first time a store is opened. Each open or create call resolves its base (a
 * predefined root or an open handle), opens a connection of its own, checks or inserts key rows,
 * and files an OpenKey under a new handle number. Query and set calls then run single statements
 * on that handle's connection. The handle table is the only shared state, guarded by one mutex,
 * and a connection lives as long as any copy of its OpenKey.
 */
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <type_traits>
#include <unistd.h>

namespace platform {

namespace {

// How long a call waits for another process's write to end. Writers hold the store for milliseconds;
// a store held longer is treated as unreadable, so that start-up never waits on it for long (each
// read and write at start-up may wait this long).
constexpr int BusyTimeoutMs = 2000;

// SQLite, loaded when the store is first opened rather than with the program: the window opens the
// store only to register itself, so it starts without the library in memory. (The package depends on
// the library by name.)
struct SqliteApi {
    decltype(&::sqlite3_bind_blob) bind_blob;
    decltype(&::sqlite3_bind_int64) bind_int64;
    decltype(&::sqlite3_bind_text) bind_text;
    decltype(&::sqlite3_busy_timeout) busy_timeout;
    decltype(&::sqlite3_close_v2) close_v2;
    decltype(&::sqlite3_column_blob) column_blob;
    decltype(&::sqlite3_column_bytes) column_bytes;
    decltype(&::sqlite3_column_int64) column_int64;
    decltype(&::sqlite3_db_readonly) db_readonly;
    decltype(&::sqlite3_errcode) errcode;
    decltype(&::sqlite3_exec) exec;
    decltype(&::sqlite3_finalize) finalize;
    decltype(&::sqlite3_open_v2) open_v2;
    decltype(&::sqlite3_prepare_v2) prepare_v2;
    decltype(&::sqlite3_reset) reset;
    decltype(&::sqlite3_step) step;
};

// The library's calls, or null when it cannot be loaded.
const SqliteApi* LoadSqlite() {
    // The static local runs its loader once, safely across threads; a library with any missing
    // call yields null for the rest of the process.
    static const SqliteApi* const loaded = []() -> const SqliteApi* {
        void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        // Static so the returned pointer stays valid after the lambda ends.
        static SqliteApi api;
        bool complete = true;
        const auto load = [&](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
            // One missing symbol makes the whole set unusable, even though the others are still
            // loaded.
            complete = complete && call;
        };
        load(api.bind_blob, "sqlite3_bind_blob");
        load(api.bind_int64, "sqlite3_bind_int64");
        load(api.bind_text, "sqlite3_bind_text");
        load(api.busy_timeout, "sqlite3_busy_timeout");
        load(api.close_v2, "sqlite3_close_v2");
        load(api.column_blob, "sqlite3_column_blob");
        load(api.column_bytes, "sqlite3_column_bytes");
        load(api.column_int64, "sqlite3_column_int64");
        load(api.db_readonly, "sqlite3_db_readonly");
        load(api.errcode, "sqlite3_errcode");
        load(api.exec, "sqlite3_exec");
        load(api.finalize, "sqlite3_finalize");
        load(api.open_v2, "sqlite3_open_v2");
        load(api.prepare_v2, "sqlite3_prepare_v2");
        load(api.reset, "sqlite3_reset");
        load(api.step, "sqlite3_step");
        return complete ? &api : nullptr;
    }();
    return loaded;
}

// Only after openStore() has loaded it (every statement and connection comes from there).
const SqliteApi& Api() {
    // Dereferences without a check, so calling it when loading failed is undefined.
    return *LoadSqlite();
}

struct DbCloser {
    void operator()(sqlite3* db) const { Api().close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { Api().finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

struct OpenKey {
    HKEY root = 0;
    QString path; // levels joined by "\", no leading or trailing "\"
    bool writable = false;
    // Shared by every copy of this key, so the connection closes only when the last copy goes.
    std::shared_ptr<sqlite3> db;
};

std::mutex handlesMutex;
std::map<HKEY, OpenKey> handles;
// Handles start below the predefined roots' values and count up, one per open, and numbers are not
// reused.
HKEY nextHandle = 0x1000;

bool isRoot(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

// Drops empty levels, so "\\A\\\\B\\" becomes "A\\B".
QString normalise(const QString& subKey) {
    QStringList levels = subKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return levels.join(QLatin1Char('\\'));
}

Stmt prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length -1 reads the SQL up to its terminating NUL; any failure gives an empty Stmt.
    if (Api().prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(stmt);
}

// A result code for an SQLite failure: rights problems read as access denied, anything else (a file
// that is not a database, a damaged one) as a bad store.
long codeOf(int sqliteCode) {
    // The low byte is the primary code, so an extended code such as an IOERR variant maps like
    // plain SQLITE_IOERR, to ERROR_BADDB.
    switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    default: return ERROR_BADDB;
    }
}

bool execute(sqlite3* db, const char* sql) {
    return Api().exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens the store for reading or writing. Reading a store that does not exist yet gives
// ERROR_FILE_NOT_FOUND (no keys at all); a damaged one reads the same way.
long openStore(bool write, std::shared_ptr<sqlite3>& out) {
    const QString path = RegistryDatabasePath();
    const QByteArray file = QFile::encodeName(path);
    if (write) {
        const QString folder = QFileInfo(path).absolutePath();
        // Writing creates the store's folder first, so the first write on a machine can succeed.
        if (!QDir().mkpath(folder)) return ERROR_ACCESS_DENIED;
        // The journal lives beside the database: writing needs the folder too.
        if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) return ERROR_ACCESS_DENIED;
    } else if (!QFileInfo::exists(path)) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Without the library, reads see an empty store and writes report a bad store.
    if (!LoadSqlite()) return write ? ERROR_BADDB : ERROR_FILE_NOT_FOUND;
    sqlite3* raw = nullptr;
    const int flags = write ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
    // NOMUTEX opens the connection in multi-thread mode, so it takes no lock of its own.
    int rc = Api().open_v2(file.constData(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped before rc is checked, because open_v2 can hand back a connection even when it fails,
    // and that connection must still be closed.
    Db db(raw);
    // Any failure to open for reading is reported as an empty store.
    if (rc != SQLITE_OK) return write ? codeOf(rc) : ERROR_FILE_NOT_FOUND;
    // The file may open read-write yet be writable only for reading by this user; that case is
    // refused here instead of at the first write.
    if (write && Api().db_readonly(db.get(), "main") == 1) return ERROR_ACCESS_DENIED;
    Api().busy_timeout(db.get(), BusyTimeoutMs);
    if (write) {
        // Only writers create the tables; a reader of a store without them fails to prepare, which
        // the callers read as not found.
        rc = Api().exec(db.get(),
                        "CREATE TABLE IF NOT EXISTS reg_keys("
                        " root INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
                        " PRIMARY KEY(root, path));"
                        "CREATE TABLE IF NOT EXISTS reg_values("
                        " root INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
                        " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB,"
                        " PRIMARY KEY(root, path, name));",
                        nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return codeOf(rc);
    }
    // Released from the unique_ptr into a shared_ptr with the same closer, so ownership passes
    // without closing.
    out = std::shared_ptr<sqlite3>(db.release(), DbCloser());
    return ERROR_SUCCESS;
}

// ERROR_SUCCESS when the key exists, ERROR_FILE_NOT_FOUND when not, another code on a damaged store.
long keyExists(sqlite3* db, HKEY root, const QString& path) {
    if (path.isEmpty()) return ERROR_SUCCESS; // a root always exists
    Stmt stmt = prepare(db, "SELECT 1 FROM reg_keys WHERE root = ?1 AND path = ?2");
    // A statement that cannot be prepared, for example on a store without tables, reads as a
    // missing key.
    if (!stmt) return ERROR_FILE_NOT_FOUND;
    const QByteArray p = path.toUtf8();
    Api().bind_int64(stmt.get(), 1, sqlite3_int64(root));
    Api().bind_text(stmt.get(), 2, p.constData(), int(p.size()), SQLITE_TRANSIENT);
    int rc = Api().step(stmt.get());
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    // Errors other than DONE, such as a busy timeout, map through codeOf.
    return codeOf(rc);
}

HKEY addHandle(OpenKey key) {
    std::lock_guard lock(handlesMutex);
    HKEY h = nextHandle++;
    handles.emplace(h, std::move(key));
    return h;
}

bool findHandle(HKEY h, OpenKey& out) {
    std::lock_guard lock(handlesMutex);
    auto it = handles.find(h);
    if (it == handles.end()) return false;
    // Copies the entry, so the caller's copy keeps the connection alive even if RegCloseKey erases
    // the handle meanwhile.
    out = it->second;
    return true;
}

// The root and path a key handle (a predefined root or an open key) stands for.
long resolve(HKEY key, OpenKey& base) {
    if (isRoot(key)) {
        // A root stands for the empty path and carries no connection; each open call makes its
        // own.
        base = OpenKey{key, QString(), false, nullptr};
        return ERROR_SUCCESS;
    }
    return findHandle(key, base) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

QString join(const QString& base, const QString& sub) {
    const QString s = normalise(sub);
    if (base.isEmpty()) return s;
    if (s.isEmpty()) return base;
    // Example: base "A\\B" and sub "\\C\\" give "A\\B\\C".
    return base + QLatin1Char('\\') + s;
}

} // namespace

QString RegistryDatabasePath() {
    const QByteArray env = qgetenv("TALUVO_REGISTRY");
    // An empty variable counts as unset.
    if (!env.isEmpty()) return QFile::decodeName(env);
    return QStringLiteral("/var/lib/taluvo/registry.sqlite");
}

long RegOpenKeyEx(HKEY root, const QString& subKey, std::uint32_t access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    OpenKey base;
    if (long rc = resolve(root, base)) return rc;
    // Either the set-value or the create-subkey bit asks for a writable store.
    const bool write = access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
    std::shared_ptr<sqlite3> db;
    if (long rc = openStore(write, db)) return rc;
    const QString path = join(base.path, subKey);
    long rc = keyExists(db.get(), base.root, path);
    // Only on reads is a damaged store treated as empty; a writer gets the error.
    if (rc == ERROR_BADDB && !write) rc = ERROR_FILE_NOT_FOUND; // a damaged store reads as empty
    if (rc) return rc;
    *result = addHandle(OpenKey{base.root, path, write, db});
    return ERROR_SUCCESS;
}

long RegCreateKeyEx(HKEY root, const QString& subKey, std::uint32_t access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    OpenKey base;
    if (long rc = resolve(root, base)) return rc;
    std::shared_ptr<sqlite3> db;
    if (long rc = openStore(true, db)) return rc;
    const QString path = join(base.path, subKey);
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so all levels
    // go in under one lock.
    if (!execute(db.get(), "BEGIN IMMEDIATE")) return codeOf(Api().errcode(db.get()));
    Stmt stmt = prepare(db.get(), "INSERT OR IGNORE INTO reg_keys(root, path) VALUES(?1, ?2)");
    if (!stmt) {
        long rc = codeOf(Api().errcode(db.get()));
        execute(db.get(), "ROLLBACK");
        // If errcode reports no error, ERROR_BADDB is returned instead, so this failure path never
        // returns success.
        return rc ? rc : ERROR_BADDB;
    }
    // For "A\\B\\C" the loop inserts "A", "A\\B" and "A\\B\\C"; existing rows are kept, matched
    // without regard to case. An empty path inserts nothing and only commits.
    const QStringList levels = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& level : levels) {
        prefix = prefix.isEmpty() ? level : prefix + QLatin1Char('\\') + level;
        const QByteArray p = prefix.toUtf8();
        // Reset before each rebind so the one prepared statement can run again.
        Api().reset(stmt.get());
        Api().bind_int64(stmt.get(), 1, sqlite3_int64(base.root));
        Api().bind_text(stmt.get(), 2, p.constData(), int(p.size()), SQLITE_TRANSIENT);
        int rc = Api().step(stmt.get());
        if (rc != SQLITE_DONE) {
            // The statement is finalized before ROLLBACK so that it does not stay open past the
            // end of the transaction.
            stmt.reset();
            execute(db.get(), "ROLLBACK");
            return codeOf(rc);
        }
    }
    stmt.reset();
    if (!execute(db.get(), "COMMIT")) {
        long rc = codeOf(Api().errcode(db.get()));
        execute(db.get(), "ROLLBACK");
        return rc ? rc : ERROR_BADDB;
    }
    (void)access; // a created key is always opened for writing
    *result = addHandle(OpenKey{base.root, path, true, db});
    return ERROR_SUCCESS;
}

long RegQueryValueEx(HKEY key, const QString& valueName, std::uint32_t* type, unsigned char* data,
                     std::uint32_t* size) {
    OpenKey k;
    if (!findHandle(key, k)) return ERROR_INVALID_HANDLE;
    Stmt stmt = prepare(k.db.get(), "SELECT type, data FROM reg_values WHERE root = ?1 AND path = ?2 AND name = ?3");
    if (!stmt) return ERROR_FILE_NOT_FOUND;
    const QByteArray p = k.path.toUtf8();
    const QByteArray n = valueName.toUtf8();
    Api().bind_int64(stmt.get(), 1, sqlite3_int64(k.root));
    Api().bind_text(stmt.get(), 2, p.constData(), int(p.size()), SQLITE_TRANSIENT);
    Api().bind_text(stmt.get(), 3, n.constData(), int(n.size()), SQLITE_TRANSIENT);
    int rc = Api().step(stmt.get());
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    // Every step error, including a busy store, reads as a missing value.
    if (rc != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
    const auto storedType = std::uint32_t(Api().column_int64(stmt.get(), 0));
    const void* blob = Api().column_blob(stmt.get(), 1);
    const auto storedSize = std::uint32_t(Api().column_bytes(stmt.get(), 1));
    if (type) *type = storedType;
    // Without size, data is an invalid argument; asking only for the type succeeds.
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const std::uint32_t room = *size;
    *size = storedSize;
    if (!data) return ERROR_SUCCESS;
    // Example: room 4 and a stored size of 10 leave *size at 10 and return ERROR_MORE_DATA with
    // nothing copied.
    if (storedSize > room) return ERROR_MORE_DATA;
    // Skipped for empty values, whose blob pointer may be null.
    if (storedSize) std::memcpy(data, blob, storedSize);
    return ERROR_SUCCESS;
}

long RegSetValueEx(HKEY key, const QString& valueName, std::uint32_t type, const unsigned char* data,
                   std::uint32_t size) {
    OpenKey k;
    if (!findHandle(key, k)) return ERROR_INVALID_HANDLE;
    // Only keys opened with a write bit, or created, carry a writable connection.
    if (!k.writable) return ERROR_ACCESS_DENIED;
    Stmt stmt = prepare(k.db.get(),
                        "INSERT OR REPLACE INTO reg_values(root, path, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!stmt) return ERROR_BADDB;
    const QByteArray p = k.path.toUtf8();
    const QByteArray n = valueName.toUtf8();
    Api().bind_int64(stmt.get(), 1, sqlite3_int64(k.root));
    Api().bind_text(stmt.get(), 2, p.constData(), int(p.size()), SQLITE_TRANSIENT);
    Api().bind_text(stmt.get(), 3, n.constData(), int(n.size()), SQLITE_TRANSIENT);
    Api().bind_int64(stmt.get(), 4, sqlite3_int64(type));
    static const unsigned char empty = 0;
    // A zero size binds a non-null address of length 0, so an empty value is stored as an empty
    // blob rather than NULL.
    Api().bind_blob(stmt.get(), 5, size ? data : &empty, int(size), SQLITE_TRANSIENT);
    int rc = Api().step(stmt.get());
    // Each value write runs alone in its own automatic transaction and waits on a busy store
    // through the busy timeout.
    return rc == SQLITE_DONE ? ERROR_SUCCESS : codeOf(rc);
}

long RegCloseKey(HKEY key) {
    // Roots are never in the table, so closing one always succeeds.
    if (isRoot(key)) return ERROR_SUCCESS;
    std::lock_guard lock(handlesMutex);
    // Erasing drops this handle's share of the connection; a second close of the same handle gets
    // ERROR_INVALID_HANDLE.
    return handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace platform
