/*
 * Decides whether any display platform can start by walking Qt's platform order and stopping at
 * the first entry that passes. PlatformOrder builds the list; CheckDisplay strips each entry's
 * options and sends xcb to XDisplayReachable and any name starting with "wayland" to
 * WaylandReachable, while any other platform passes unchecked. Each failing platform adds its
 * reason to result.why. The environment comes through a lookup function, so DisplayUsable feeds
 * the process's real variables and other callers can pass their own.
 */
#include "app/startup/DisplayCheck.h"

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Debian builds Qt with X11 as its default platform.
constexpr char kDefaultPlatform[] = "xcb";

// An unset variable and one set to an empty value both give an empty array.
QByteArray value(const EnvironmentLookup& env, const char* name) {
    return env(name).value_or(QByteArray());
}

// True when the X server named by `display` accepts a connection, asked through libxcb (the library
// Qt's own X11 platform uses), so that the answer is the same as Qt's.
bool XDisplayReachable(const QByteArray& display, QByteArray& why, bool connect) {
    if (display.isEmpty()) {
        why = "DISPLAY is not set";
        return false;
    }
    // Without a connection attempt, a non-empty DISPLAY is enough.
    if (!connect) return true;
    // Loaded at run time so the program needs no link to libxcb; RTLD_LOCAL keeps its symbols out
    // of the global namespace.
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) {
        why = "the X11 client library libxcb.so.1 is missing";
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto open = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool ok = false;
    // If any of the three symbols is missing, ok stays false and the display is reported as
    // unreachable.
    if (open && hasError && disconnect) {
        void* c = open(display.constData(), nullptr);
        ok = c && hasError(c) == 0;
        // Any non-null connection is freed, including one that carries an error.
        if (c) disconnect(c);
    }
    // Closed only after the disconnect, because the function pointers point into the library.
    dlclose(xcb);
    if (!ok) why = "the X server " + display + " cannot be reached";
    return ok;
}

// True when Qt's Wayland platform plugin is installed where Qt looks for plugins.
bool WaylandPluginInstalled(const EnvironmentLookup& env) {
    QStringList folders =
        QString::fromLocal8Bit(value(env, "QT_PLUGIN_PATH")).split(u':', Qt::SkipEmptyParts);
    // The folders from QT_PLUGIN_PATH are searched first, then Qt's built-in plugin folder.
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders)
        if (!QDir(folder + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    return false;
}

// True when a Wayland compositor answers on the socket libwayland would use.
bool WaylandReachable(const EnvironmentLookup& env, QByteArray& why) {
    // A non-empty WAYLAND_SOCKET passes without a connection attempt or a plugin check.
    if (!value(env, "WAYLAND_SOCKET").isEmpty()) return true; // a connection handed over by the parent
    QByteArray name = value(env, "WAYLAND_DISPLAY");
    // A relative name is joined to XDG_RUNTIME_DIR: "wayland-1" under "/run/user/1000" becomes
    // "/run/user/1000/wayland-1".
    if (name.isEmpty()) name = "wayland-0";
    QByteArray path = name;
    if (!name.startsWith('/')) {
        const QByteArray runtime = value(env, "XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            why = "XDG_RUNTIME_DIR is not set";
            return false;
        }
        path = runtime + '/' + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The limit uses >= to leave room for the terminating zero; the zero-initialised address
    // already supplies it.
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        why = "the socket path " + path + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
        why = "no compositor answers at " + path;
        return false;
    }
    // The plugin is looked for only once a compositor has answered.
    if (!WaylandPluginInstalled(env)) {
        why = "Qt's Wayland platform plugin is not installed (package qt6-wayland)";
        return false;
    }
    return true;
}

QByteArrayList PlatformOrder(const EnvironmentLookup& env) {
    const QByteArray chosen = value(env, "QT_QPA_PLATFORM");
    // A set QT_QPA_PLATFORM replaces the whole order: "wayland;xcb" gives two entries, tried in
    // that order.
    if (!chosen.isEmpty()) return chosen.split(';');
    QByteArrayList order;
    if (!value(env, "WAYLAND_DISPLAY").isEmpty() || value(env, "XDG_SESSION_TYPE") == "wayland")
        order << "wayland";
    // Unlike WAYLAND_DISPLAY, only presence counts here: a DISPLAY set to an empty value still
    // adds xcb, which then fails with "DISPLAY is not set".
    if (env("DISPLAY")) order << "xcb";
    // The default is added only when it is missing, so a Wayland session with DISPLAY gives
    // "wayland", "xcb".
    if (!order.contains(kDefaultPlatform)) order << kDefaultPlatform;
    return order;
}

} // namespace

DisplayCheckResult CheckDisplay(const EnvironmentLookup& environment, bool connectToX) {
    DisplayCheckResult result;
    result.order = PlatformOrder(environment);
    QByteArrayList reasons;
    for (const QByteArray& entry : result.order) {
        // An entry with options such as "xcb:foo" is checked as "xcb".
        const QByteArray platform = entry.split(':').first().trimmed(); // "name:options"
        // Empty entries, as from "wayland;;xcb", are skipped.
        if (platform.isEmpty()) continue;
        QByteArray why;
        bool ok = true;
        // Any platform other than xcb and wayland keeps ok true, so reaching one makes the result
        // usable.
        if (platform == "xcb")
            ok = XDisplayReachable(value(environment, "DISPLAY"), why, connectToX);
        else if (platform.startsWith("wayland"))
            ok = WaylandReachable(environment, why);
        if (ok) {
            result.usable = true;
            result.chosen = platform;
            return result;
        }
        reasons << platform + " (" + why + ")";
    }
    // For example, "tried wayland (XDG_RUNTIME_DIR is not set), then xcb (DISPLAY is not set)".
    result.why = "tried " + reasons.join(", then ");
    return result;
}

bool DisplayUsable(QByteArray& why, bool connectToX) {
    const DisplayCheckResult result = CheckDisplay(
        [](const char* name) -> std::optional<QByteArray> {
            // getenv's null becomes nullopt, so an unset variable stays distinct from an empty
            // one.
            const char* v = std::getenv(name);
            return v ? std::optional<QByteArray>(QByteArray(v)) : std::nullopt;
        },
        connectToX);
    // On success `why` is left untouched.
    if (!result.usable) why = result.why;
    return result.usable;
}
