/*
 * Keeps the crash journal on disk and reads it back. takeBegun writes one entry file per take,
 * whole or not at all, and remembers it in own_; takeEnded deletes that file and forgets it. On a
 * later start, leftovers scans the folder for ".take" files and parses each with readEntry. It
 * skips entries whose process still runs, matched by boot id and start ticks, and returns the rest
 * oldest first. takeBegun, takeEnded, ownTakes and remove hold mutex_; leftovers and processRuns
 * do not. Paths are stored %XX-encoded, so a line break in a file name cannot split an entry's
 * lines.
 */
#include "app/recorder/TakeJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// The first line of every entry; readEntry rejects any file whose first line differs.
constexpr const char* kMagic = "taluvo take 1";
// leftovers reads only names with this ending, so ".part" files being written and ".unreadable"
// files set aside are never read as entries.
constexpr const char* kEnding = ".take";

void warn(const std::string& text) {
    std::fprintf(stderr, "taluvo: %s\n", text.c_str());
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string bootId() {
    return firstLine("/proc/sys/kernel/random/boot_id");
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks after boot. Empty when there
// is no such process.
std::string startTicks(long pid) {
    // The line looks like "pid (name) S ppid ...". Splitting after the last ')' makes the first
    // token field 3, so counting from 3 reaches the start time at 22.
    const std::string stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')'); // the command name may hold blanks and parentheses
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return {};
}

// Paths are bytes: anything but printable ASCII (and '%') is written as %XX.
std::string encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Bytes 0x21 to 0x7E other than '%' are kept as they are. "a b\n" becomes "a%20b%0A", so a
        // value never holds a blank or line break.
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool decode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the '%': a trailing "%4" fails. Only uppercase hex is accepted,
        // which is the form encode writes.
        if (i + 2 >= text.size()) return false;
        const auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        const int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool parseNumber(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be consumed and must not overflow: "12x" and a 20-digit number both
    // fail.
    return errno == 0 && end && *end == '\0';
}

// Reads an entry; false with the reason when it is not one.
bool readEntry(const std::string& path, TakeEntry& entry, std::string& why) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        why = "it cannot be read";
        return false;
    }
    if (line != kMagic) {
        why = "it is not a take note of this program";
        return false;
    }
    bool haveTake = false, haveStarted = false, havePid = false;
    // Each line splits at its first blank into key and value. Unknown keys are ignored; a repeated
    // key overwrites, so the last "take" line decides haveTake.
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        long long number = 0;
        if (key == "take") {
            haveTake = decode(value, entry.take) && !entry.take.empty();
        } else if (key == "target") {
            if (!decode(value, entry.target)) entry.target.clear();
        } else if (key == "started") {
            haveStarted = parseNumber(value, number);
            entry.started = number;
        } else if (key == "pid") {
            havePid = parseNumber(value, number) && number > 0;
            entry.pid = long(number);
        } else if (key == "process-start") {
            entry.processStart = value;
        } else if (key == "boot") {
            entry.boot = value;
        }
    }
    // Only take, started and a positive pid are required; target, process-start and boot stay
    // empty when absent.
    if (!haveTake || !haveStarted || !havePid) {
        why = "it is incomplete";
        return false;
    }
    entry.entryFile = path;
    return true;
}

void syncFolder(const std::string& folder) {
    // The fsync on the folder makes a rename or removal in it durable, not only the file's
    // contents. Any failure is ignored.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Makes the folder and its missing parents; the last one private to the user.
bool makeFolder(const std::string& folder) {
    std::string path;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Each prefix up to a '/' is made in turn. For "/a/b" that is "/a" with 0755, then "/a/b"
        // with 0700; existing folders keep their modes.
        at = folder.find('/', at + 1);
        path = folder.substr(0, at);
        if (path.empty()) continue;
        if (::mkdir(path.c_str(), at == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is tolerated above, so this check catches a plain file standing where the folder
    // should be.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/x.wav" gives "/", "x.wav" gives ".", "/d/x.wav" gives "/d".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

TakeJournal::TakeJournal(std::string folder) : folder_(std::move(folder)) {}

std::string TakeJournal::defaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as is an empty one.
    if (state && state[0] == '/') return std::string(state) + "/taluvo";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.local/state/taluvo";
}

void TakeJournal::takeBegun(const std::string& file, const std::string& target) {
    std::lock_guard lock(mutex_);
    if (!makeFolder(folder_)) {
        warn("cannot keep a note of the recording in " + folder_ + " (" + std::strerror(errno) +
             "): it could not be offered back after a crash");
        return;
    }
    std::ostringstream text;
    text << kMagic << "\n"
         << "take " << encode(file) << "\n"
         << "target " << encode(target) << "\n"
         << "started " << std::time(nullptr) << "\n"
         << "pid " << ::getpid() << "\n"
         << "process-start " << startTicks(::getpid()) << "\n"
         << "boot " << bootId() << "\n";
    const std::string body = text.str();
    // Written under a name the journal does not read, flushed, then renamed: an entry is whole or
    // absent.
    const std::string base = folder_ + "/take-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++serial_) + "-" + std::to_string(std::time(nullptr));
    // Two takes of one process within the same second differ by serial_; different processes
    // differ by pid.
    const std::string part = base + ".part", entry = base + kEnding;
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    if (ok) {
        // A short write counts as failure. close runs even after a failed write, and ok keeps the
        // earlier failure.
        ok = ::write(fd, body.data(), body.size()) == ssize_t(body.size()) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
    }
    if (ok) ok = std::rename(part.c_str(), entry.c_str()) == 0;
    if (!ok) {
        warn("cannot keep a note of the recording in " + entry + " (" + std::strerror(errno) +
             "): it could not be offered back after a crash");
        // Nothing is added to own_ here, so takeEnded later finds no entry for this take and does
        // nothing.
        std::remove(part.c_str());
        return;
    }
    syncFolder(folder_);
    own_[file] = entry;
}

void TakeJournal::takeEnded(const std::string& file, End) {
    std::lock_guard lock(mutex_);
    const auto it = own_.find(file);
    // How the take ended is not looked at: every end removes the note. A take without a note is
    // ignored.
    if (it == own_.end()) return;
    // ENOENT counts as success: a note already gone needs no removing.
    if (std::remove(it->second.c_str()) != 0 && errno != ENOENT)
        warn("cannot remove the note " + it->second + ": " + std::strerror(errno));
    syncFolder(folder_);
    own_.erase(it);
}

std::vector<std::string> TakeJournal::ownTakes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> takes;
    for (const auto& [take, entry] : own_)
        takes.push_back(take);
    return takes;
}

bool TakeJournal::processRuns(const TakeEntry& entry) {
    // Different boots mean the recording process is gone even if the same pid runs now.
    if (entry.boot != bootId()) return false; // a process of an earlier boot is gone, whatever its number
    const std::string ticks = startTicks(entry.pid);
    // Equal start ticks tell the original process from a later one that reused its pid; an empty
    // result means no process has that pid.
    return !ticks.empty() && ticks == entry.processStart;
}

std::vector<TakeEntry> TakeJournal::leftovers() {
    std::vector<TakeEntry> found;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return found;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The name must be longer than the ending, so a file named just ".take" is skipped. Names
        // are collected first and the folder closed before any renaming.
        if (name.size() > std::strlen(kEnding) &&
            name.compare(name.size() - std::strlen(kEnding), std::string::npos, kEnding) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder_ + "/" + name;
        TakeEntry entry;
        std::string why;
        if (!readEntry(path, entry, why)) {
            const std::string aside = path + ".unreadable";
            // With ".unreadable" appended the name no longer ends in ".take", so later scans skip
            // it.
            std::rename(path.c_str(), aside.c_str());
            warn("the note of an unsaved recording " + path + " was set aside as " + aside + ": " + why);
            continue;
        }
        // A note whose process still runs, such as another running copy of the program, is left
        // untouched and not offered.
        if (processRuns(entry)) continue;
        struct stat st {};
        if (::stat(entry.take.c_str(), &st) != 0) {
            // Gone from a folder that is there: nothing is left to offer. A folder that is not there
            // (a disk not mounted now) may come back: the note stays.
            if (::stat(folderOf(entry.take).c_str(), &st) == 0) {
                const std::string aside = path + ".unreadable";
                std::rename(path.c_str(), aside.c_str());
                warn("the unsaved recording " + entry.take +
                     " is no longer there; its note was set aside as " + aside);
            }
            continue;
        }
        found.push_back(entry);
    }
    // Ties in start second fall back to the entry path, so the order is the same on every scan.
    std::sort(found.begin(), found.end(), [](const TakeEntry& a, const TakeEntry& b) {
        return a.started != b.started ? a.started < b.started : a.entryFile < b.entryFile;
    });
    return found;
}

bool TakeJournal::remove(const TakeEntry& entry) {
    std::lock_guard lock(mutex_);
    // Only the file is removed; own_ is not touched, since leftovers' entries belong to other
    // processes.
    if (std::remove(entry.entryFile.c_str()) != 0 && errno != ENOENT) {
        warn("cannot remove the note " + entry.entryFile + ": " + std::strerror(errno));
        return false;
    }
    syncFolder(folder_);
    return true;
}
