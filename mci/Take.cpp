/*
 * Keeps take files, which are integer-PCM wave files. takeHeader writes a fixed layout whose first
 * chunk is a reserved chunk or, for RF64, a ds64 chunk holding the 64-bit sizes. readTakeHeader
 * walks the chunks and counts frames from the real file size, and repairTake and cutTake both
 * begin with it. repairTake rewrites the size fields to match the data. cutTake removes frames
 * either by truncating in place or by copying into a new file that is renamed over the take, and
 * saveTake moves or copies a take onto its target the same way. makeTakeFile supplies the unique
 * names beside a path that these steps use, and syncFolder makes each new name durable.
 */
#include "mci/Take.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "mci/File.h"

namespace mci {

namespace {

// Writes the low 16 bits little-endian; the string must already hold two bytes at `at`, since
// nothing is appended.
void put16(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = char(v & 0xff);
    out[at + 1] = char((v >> 8) & 0xff);
}
void put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
}
void put64(std::string& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
}
// Little-endian read: bytes 0x34 0x12 give 0x1234.
std::uint32_t get16(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t get32(const unsigned char* p) {
    return get16(p) | get16(p + 2) << 16;
}
std::uint64_t get64(const unsigned char* p) {
    return std::uint64_t(get32(p)) | std::uint64_t(get32(p + 4)) << 32;
}

// Loops because pread may return fewer bytes than asked; EINTR is retried. Reaching end of file
// before `size` is filled returns false just like an error, and then errno is not set by this
// call.
bool readAt(int fd, void* buffer, std::size_t size, std::int64_t at) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

bool writeAt(int fd, const void* buffer, std::size_t size, std::int64_t at) {
    const auto* in = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, in, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin forever.
        if (n <= 0) return false;
        in += n;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

// The process's umask without changing it (reading it with umask() would race with other threads).
mode_t currentUmask() {
    // Takes the octal number after "Umask:" (strtol skips the tab), e.g. "Umask:\t0027" gives 027;
    // when the file or line is missing the result is 022.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtol(line.c_str() + 6, nullptr, 8));
    return 022;
}

// "a.wav" gives ".", "/a.wav" gives "/", "x/y/a.wav" gives "x/y".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void syncFolder(const std::string& path) {
    // Flushes the folder's entry list so a new or renamed name reaches the disk; if the folder
    // cannot be opened, nothing is synced and no error is reported.
    UniqueFd dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// Copies from the descriptors' current offsets until read returns 0, resuming partial writes.
bool copyBytes(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Follows symbolic links from `path` to what they finally name (which need not exist). False when
// there are too many links (a loop).
bool followLinks(std::string path, std::string& out) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A path that cannot be lstat'ed (for instance a target not yet made) ends the walk as the
        // answer.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = path;
            return true;
        }
        // st_size is the link text's length; when it reports 0, 255 is used instead.
        std::vector<char> buffer(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            out = path;
            return true;
        }
        std::string link(buffer.data(), std::size_t(n));
        // A relative link is read from the link's own folder: "/m/a.wav" pointing at "b/c.wav"
        // gives "/m/b/c.wav".
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    return false;
}

// Copies `bytes` from `from` of `in` to `to` of `out`, in steps, telling `step` of each step's bytes;
// false (and errno) when a read or write failed, or `step` answered false (errno 0). The kernel
// copies (copy_file_range) where it can; plain reads and writes where it cannot.
bool copyRange(int in, std::int64_t from, int out, std::int64_t to, std::int64_t bytes,
               const std::function<bool(std::int64_t)>& step) {
    // 8 MiB per step, so `step` (and a cut's progress) is called once for each 8 MiB copied.
    constexpr std::int64_t stepBytes = 8 << 20;
    // After the first unsupported copy_file_range, every later step uses pread and writeAt, and
    // the failed step is retried that way.
    bool kernel = true;
    std::vector<char> buffer;
    while (bytes > 0) {
        const std::size_t want = std::size_t(std::min(bytes, stepBytes));
        ssize_t n = -1;
        if (kernel) {
            // Copies of the offsets are passed so neither descriptor's file offset moves; from and
            // to are advanced below by the bytes copied.
            loff_t inAt = from, outAt = to;
            n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernel = false;
                continue;
            }
        } else {
            buffer.resize(want);
            n = ::pread(in, buffer.data(), want, off_t(from));
            if (n > 0 && !writeAt(out, buffer.data(), std::size_t(n), to)) return false;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO; // the take is shorter than its frames said a moment ago
            return false;
        }
        from += n;
        to += n;
        bytes -= n;
        // Cleared so a false from `step` leaves errno 0, which callers read as a cancellation
        // rather than a disk error.
        errno = 0;
        if (!step(n)) return false;
    }
    return true;
}

// A file for the cut take in the folder of `path`: unnamed (it vanishes with the descriptor, so an
// interrupted cut leaves nothing behind) where the file system allows, else a new take file.
Error makeCutFile(const std::string& path, UniqueFd& fd, std::string& named) {
    // A file system without O_TMPFILE makes this open fail, and the cut then uses a named file.
    fd = UniqueFd(::open(folderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return Ok;
    if (Error e = makeTakeFile(path, named)) return e;
    // makeTakeFile only returns a name, so the file is opened again here; if that fails, the file
    // it made is removed.
    fd = UniqueFd(::open(named.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        const int err = errno;
        std::remove(named.c_str());
        return {ErrFileWrite, named + ": " + diskFailureText(err)};
    }
    return Ok;
}

// Gives the open file `fd` the mode (and, as root, the owner) it is to have in place.
int applyOwnership(int fd, bool existed, const struct stat& old) {
    // An existing target keeps all its permission bits; a new one gets 0666 less the umask, e.g.
    // 0644 under umask 022, in place of the 0600 a temporary file is made with.
    const mode_t mode = existed ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    // Only root may hand the file to the old owner; otherwise it keeps the owner it was made with.
    // Returns an errno value, 0 on success.
    if (existed && ::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
    if (::fchmod(fd, mode) != 0) return errno;
    return 0;
}

} // namespace

std::string diskFailureText(int err) {
    switch (err) {
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file has reached the largest size allowed";
    case EIO:
        return "the disk reported an error";
    default:
        return std::strerror(err);
    }
}

// Layout: RIFF or RF64 tag and size, "WAVE", a 28-byte chunk at 12 (JUNK, or ds64 with 24 bytes of
// sizes and a table count), "fmt " at 48, "data" header at 72. A RIFF take reserves the chunk as
// JUNK so it can turn into RF64 later without moving its data.
std::string takeHeader(const TakeFormat& format, std::int64_t dataBytes, bool rf64) {
    std::string h(std::size_t(TakeHeaderBytes), '\0');
    const std::int64_t fileBytes = TakeHeaderBytes + dataBytes;
    h.replace(0, 4, rf64 ? "RF64" : "RIFF");
    // RF64 puts 0xFFFFFFFF in the 32-bit size fields; the real sizes sit in ds64.
    put32(h, 4, rf64 ? 0xFFFFFFFFu : std::uint32_t(fileBytes - 8));
    h.replace(8, 4, "WAVE");
    h.replace(12, 4, rf64 ? "ds64" : "JUNK");
    put32(h, 16, 28);
    if (rf64) {
        put64(h, 20, std::uint64_t(fileBytes - 8));
        put64(h, 28, std::uint64_t(dataBytes));
        put64(h, 36, std::uint64_t(dataBytes / format.blockAlign()));
        put32(h, 44, 0); // no table of other chunks' sizes
    }
    h.replace(48, 4, "fmt ");
    put32(h, 52, 16);
    put16(h, 56, 1); // integer PCM
    put16(h, 58, std::uint32_t(format.channels));
    put32(h, 60, std::uint32_t(format.rate));
    // Bytes per second: 16-bit stereo at 44100 Hz, with a block align of 4, gives 176400.
    put32(h, 64, std::uint32_t(format.rate * format.blockAlign()));
    put16(h, 68, std::uint32_t(format.blockAlign()));
    put16(h, 70, std::uint32_t(format.bits));
    h.replace(72, 4, "data");
    put32(h, 76, rf64 ? 0xFFFFFFFFu : std::uint32_t(dataBytes));
    return h;
}

Error readTakeHeader(int fd, TakeInfo& info) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {ErrFileRead, diskFailureText(errno)};
    const std::int64_t size = st.st_size;
    unsigned char head[12];
    // Any read failure of the first 12 bytes, including a file cut short, is reported as too
    // short.
    if (size < 12 || !readAt(fd, head, sizeof head, 0)) return {ErrInvalidFile, "too short for a wave file"};
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return {ErrInvalidFile, "not a wave file"};
    std::uint64_t riff = get32(head + 4), ds64Riff = 0, ds64Data = 0;
    bool haveFormat = false;
    TakeFormat format;
    std::int64_t at = 12;
    // At most 64 chunks are examined, and only while a whole chunk header fits in the file; a
    // chunk header that cannot be read ends the walk as "no sound data".
    for (int chunks = 0; chunks < 64 && at + 8 <= size; ++chunks) {
        unsigned char chunk[8];
        if (!readAt(fd, chunk, sizeof chunk, at)) break;
        const std::uint32_t chunkSize = get32(chunk + 4);
        // A ds64 chunk with fewer than 24 bytes is skipped like any other chunk.
        if (std::memcmp(chunk, "ds64", 4) == 0 && chunkSize >= 24) {
            unsigned char ds[24];
            if (!readAt(fd, ds, sizeof ds, at + 8)) break;
            ds64Riff = get64(ds);
            ds64Data = get64(ds + 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0 && chunkSize >= 16) {
            // Zero-filled so a plain 16-byte fmt chunk leaves the extension fields at zero.
            unsigned char f[40] = {};
            if (!readAt(fd, f, std::min<std::size_t>(chunkSize, sizeof f), at + 8)) break;
            const std::uint32_t tag = get16(f);
            // WAVE_FORMAT_EXTENSIBLE names the encoding in the first two bytes of its sub-format.
            const bool pcm = tag == 1 || (tag == 0xFFFE && chunkSize >= 26 && get16(f + 24) == 1);
            if (!pcm) return {ErrInvalidFile, "not integer PCM"};
            format.channels = int(get16(f + 2));
            format.rate = int(get32(f + 4));
            format.bits = int(get16(f + 14));
            const int align = int(get16(f + 12));
            // The block align read from the file must equal the one TakeFormat computes for these
            // channels and bits.
            if (format.channels < 1 || format.channels > 32 || format.rate < 1 ||
                (format.bits != 8 && format.bits != 16 && format.bits != 24 && format.bits != 32) ||
                align != format.blockAlign())
                return {ErrInvalidFile, "an unusual sample layout"};
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return {ErrInvalidFile, "the sound's format comes after its data"};
            info.format = format;
            info.dataOffset = at + 8;
            info.fileBytes = size;
            info.rf64 = rf64;
            // Frames come from the file size, not the declared size, so a take whose header was
            // never updated still reports every whole frame on disk: 1001 bytes after the data
            // offset with a block align of 4 give 250 frames and headerAgrees false.
            const std::int64_t bytes = size - info.dataOffset;
            info.frames = bytes / format.blockAlign();
            // An RF64 data chunk whose 32-bit size is 0xFFFFFFFF takes its size from ds64.
            const std::uint64_t declared = rf64 && chunkSize == 0xFFFFFFFFu ? ds64Data : chunkSize;
            const std::uint64_t declaredRiff = rf64 ? ds64Riff : riff;
            info.headerAgrees = declared == std::uint64_t(bytes) && declaredRiff == std::uint64_t(size - 8) &&
                                bytes % format.blockAlign() == 0;
            return Ok;
        }
        // Chunks are padded to an even size: a chunkSize of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + std::int64_t(chunkSize) + (chunkSize & 1);
    }
    return {ErrInvalidFile, "no sound data"};
}

Error inspectTake(const std::string& path, TakeInfo& info) {
    UniqueFd fd;
    if (Error e = openRegularFile(path, fd)) return e;
    if (Error e = readTakeHeader(fd.get(), info)) return {e.code, path + ": " + e.detail};
    return Ok;
}

Error repairTake(const std::string& path, TakeInfo& info) {
    // O_NONBLOCK and O_NOCTTY keep the open from hanging on a FIFO or device; anything that is not
    // a regular file is then refused.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int err = errno;
        return {err == ENOENT ? ErrFileNotFound : ErrFileWrite, path + ": " + diskFailureText(err)};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {ErrInvalidFile, path + ": not a file"};
    if (Error e = readTakeHeader(fd.get(), info)) return {e.code, path + ": " + e.detail};
    if (info.headerAgrees) return Ok;

    // Only whole frames count; a trailing partial frame is cut off by the truncate below.
    const std::int64_t dataBytes = info.frames * info.format.blockAlign();
    const std::int64_t fileBytes = info.dataOffset + dataBytes;
    const auto fail = [&](int err) { return Error(ErrFileWrite, path + ": " + diskFailureText(err)); };
    const bool rf64 = info.rf64 || fileBytes > RiffFileLimit;
    // RF64 keeps its sizes in the chunk right after "WAVE": a ds64 chunk (24 bytes of sizes at least),
    // or the reserved chunk a take starts with, which becomes one. Its size stays as it is, so the
    // chunks after it do not move; a file with neither is left as it is.
    std::uint32_t room = 0;
    bool reserved = false;
    if (rf64) {
        unsigned char first[8];
        const bool read = readAt(fd.get(), first, sizeof first, 12);
        room = read ? get32(first + 4) : 0;
        reserved = read && std::memcmp(first, "JUNK", 4) == 0 && room >= 28;
        const bool ds64 = read && std::memcmp(first, "ds64", 4) == 0 && room >= 24;
        if (!reserved && !ds64)
            return {ErrInvalidFile, info.rf64 ? path + ": an RF64 file without room for its sizes"
                                              : path + ": longer than a wave header can describe, with no "
                                                       "room to make it RF64"};
    }
    if (fileBytes < info.fileBytes && ::ftruncate(fd.get(), off_t(fileBytes)) != 0) return fail(errno);
    std::string fields(8, '\0');
    bool ok = true;
    if (rf64) {
        // 8 bytes of chunk header plus 24 of sizes; a reserved chunk, which had no table count,
        // also gets the 4-byte count written.
        std::string ds(reserved ? 36 : 32, '\0');
        ds.replace(0, 4, "ds64");
        // The chunk keeps the size it had on disk, so the chunks after it stay where they are.
        put32(ds, 4, room);
        put64(ds, 8, std::uint64_t(fileBytes - 8));
        put64(ds, 16, std::uint64_t(dataBytes));
        put64(ds, 24, std::uint64_t(info.frames)); // a reserved chunk's table count after it stays 0
        fields.replace(0, 4, "RF64");
        put32(fields, 4, 0xFFFFFFFFu);
        std::string size(4, '\0');
        put32(size, 0, 0xFFFFFFFFu);
        // The sizes go in first and the tag at offset 0 last, so until the tag is written the file
        // still reads under its old tag.
        ok = writeAt(fd.get(), ds.data(), ds.size(), 12) &&
             writeAt(fd.get(), size.data(), 4, info.dataOffset - 4) &&
             writeAt(fd.get(), fields.data(), fields.size(), 0);
    } else {
        fields.replace(0, 4, "RIFF");
        put32(fields, 4, std::uint32_t(fileBytes - 8));
        std::string size(4, '\0');
        put32(size, 0, std::uint32_t(dataBytes));
        ok = writeAt(fd.get(), size.data(), 4, info.dataOffset - 4) &&
             writeAt(fd.get(), fields.data(), fields.size(), 0);
    }
    // writeAt can fail on a zero-byte write without setting errno; EIO stands in then.
    if (!ok || ::fsync(fd.get()) != 0) return fail(errno ? errno : EIO);
    info.fileBytes = fileBytes;
    info.rf64 = rf64;
    info.headerAgrees = true;
    return Ok;
}

Error cutTake(const std::string& path, std::int64_t first, std::int64_t end, std::int64_t rf64From,
              const std::function<bool(double)>& progress) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int err = errno;
        return {err == ENOENT ? ErrFileNotFound : ErrFileWrite, path + ": " + diskFailureText(err)};
    }
    TakeInfo info;
    if (Error e = readTakeHeader(fd.get(), info)) return {e.code, path + ": " + e.detail};
    if (first < 0 || end < first || end > info.frames)
        return {ErrOutOfRange, "frames " + std::to_string(first) + " to " + std::to_string(end) + " of " +
                                   std::to_string(info.frames)};
    // An empty range is a success that leaves the file untouched.
    if (first == end) return Ok;
    const int align = info.format.blockAlign();
    const std::int64_t dataBytes = (info.frames - (end - first)) * align;
    // The cut take becomes RF64 once its header plus data would pass rf64From bytes.
    const bool rf64 = TakeHeaderBytes + dataBytes > rf64From;
    const auto fail = [&](int err) { return Error(ErrFileWrite, path + ": " + diskFailureText(err)); };

    // Removing the end needs no copy: the file is truncated and its sizes rewritten in place.
    if (end == info.frames) {
        // A shorter file needs no room, and its data is what counts until the header follows.
        if (::ftruncate(fd.get(), off_t(info.dataOffset + dataBytes)) != 0) return fail(errno);
        // The standard layout gets a whole new header; any other layout is mended by repairTake,
        // which keeps its chunks where they are.
        if (info.dataOffset == TakeHeaderBytes) {
            const std::string header = takeHeader(info.format, dataBytes, rf64);
            if (!writeAt(fd.get(), header.data(), header.size(), 0)) return fail(errno ? errno : EIO);
            if (::fsync(fd.get()) != 0) return fail(errno);
            return Ok;
        }
        TakeInfo mended;
        return repairTake(path, mended);
    }

    UniqueFd out;
    std::string named;
    if (Error e = makeCutFile(path, out, named)) return e;
    const auto dropNamed = [&] {
        if (!named.empty()) std::remove(named.c_str());
    };
    const std::string header = takeHeader(info.format, dataBytes, rf64);
    const std::int64_t total = dataBytes;
    std::int64_t done = 0;
    bool cancelled = false;
    // Reports the share of bytes copied: with 24 MiB to copy, the first 8 MiB step reports 1/3. A
    // false from `progress` sets `cancelled` and stops the copy.
    const auto step = [&](std::int64_t bytes) {
        done += bytes;
        if (progress && !progress(total > 0 ? double(done) / double(total) : 1.0)) cancelled = true;
        return !cancelled;
    };
    // With a block align of 4 and 1000 frames, cutting frames 100 to 300 copies 400 bytes before
    // and 2800 after, which is (1000 − 200) × 4 = 3200 data bytes.
    const std::int64_t head = first * align, tail = (info.frames - end) * align;
    // The new file always uses the standard layout at TakeHeaderBytes, so only the fmt fields and
    // the sound are carried over.
    bool ok =
        writeAt(out.get(), header.data(), header.size(), 0) &&
        copyRange(fd.get(), info.dataOffset, out.get(), TakeHeaderBytes, head, step) &&
        copyRange(fd.get(), info.dataOffset + end * align, out.get(), TakeHeaderBytes + head, tail, step);
    // Taken at once, because fsync below could overwrite errno.
    int err = errno;
    if (ok && ::fsync(out.get()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        dropNamed();
        if (cancelled) return {ErrFileNotSaved, "the cut was cancelled; the take is as it was"};
        return fail(err ? err : EIO);
    }
    if (named.empty()) {
        // Named beside the take only now that it is whole, then put in its place.
        if (Error e = makeTakeFile(path, named)) return e;
        // makeTakeFile's file is removed so that linkat, which will not replace an existing name,
        // can put the finished file under that name.
        std::remove(named.c_str());
        // Linking the /proc/self/fd entry with AT_SYMLINK_FOLLOW gives the unnamed O_TMPFILE file
        // a name.
        const std::string self = "/proc/self/fd/" + std::to_string(out.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int linkErr = errno;
            named.clear();
            return fail(linkErr);
        }
    }
    // rename replaces the take in one step: a reader sees either the old take or the cut one.
    if (std::rename(named.c_str(), path.c_str()) != 0) {
        err = errno;
        dropNamed();
        return fail(err);
    }
    syncFolder(path);
    return Ok;
}

Error makeTakeFile(const std::string& beside, std::string& path) {
    std::string folder, name;
    // Without `beside`, the name is fixed and the folder is TMPDIR, or /tmp when TMPDIR is unset
    // or empty.
    if (beside.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
        name = "taluvo-recording";
    } else {
        folder = folderOf(beside);
        name = beside.substr(beside.rfind('/') == std::string::npos ? 0 : beside.rfind('/') + 1);
    }
    // mkostemps fills in the six X's; the 4 passed to it keeps ".wav" after them.
    static const std::string suffix = ".rec-XXXXXX.wav";
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = 255;
    // The base name is shortened so name plus the 15-byte suffix fits the folder's limit: under
    // 255 it keeps 240 bytes.
    if (name.size() + suffix.size() > std::size_t(longest)) {
        std::size_t keep = std::size_t(std::max<long>(1, longest - long(suffix.size())));
        // Cut at the start of a character, not inside one (UTF-8 continuation bytes are 10xxxxxx).
        while (keep > 1 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    // A `beside` with no slash gives a bare pattern, so the file is made in the working folder.
    std::string pattern =
        (beside.empty() || beside.find('/') != std::string::npos ? folder + "/" : "") + name + suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemps creates the file exclusively, with mode 0600; only its name is passed back.
    UniqueFd fd(::mkostemps(buffer.data(), 4, O_CLOEXEC));
    if (!fd) return {ErrFileWrite, "cannot make a file in " + folder + ": " + diskFailureText(errno)};
    path = buffer.data();
    syncFolder(path); // the take's name survives a power cut as well as its data
    return Ok;
}

Error saveTake(const std::string& from, const std::string& to, bool keepFrom) {
    std::string real;
    // Links are followed so the file a link names is replaced and the link itself stays.
    if (!followLinks(to, real)) return {ErrFileWrite, to + ": too many levels of symbolic links"};
    struct stat old {};
    bool existed = false;
    // A missing target is fine (existed stays false); anything that exists but is not a regular
    // file is refused.
    if (::lstat(real.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return {ErrFileWrite, real + ": not a regular file, so it is not replaced"};
        existed = true;
    }
    const auto fail = [&](int err) { return Error(ErrFileWrite, real + ": " + diskFailureText(err)); };

    // Moving: the source gets the target's mode and owner and is synced, then renamed over the
    // target. EXDEV (another file system) falls through to the copy.
    if (!keepFrom) {
        UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) return {ErrFileWrite, from + ": " + diskFailureText(errno)};
        if (int err = applyOwnership(fd.get(), existed, old)) return fail(err);
        if (::fsync(fd.get()) != 0) return fail(errno);
        if (std::rename(from.c_str(), real.c_str()) == 0) {
            syncFolder(real);
            return Ok;
        }
        if (errno != EXDEV) return fail(errno);
    }

    // Across file systems, or keeping `from`: a copy beside the target, renamed over it when complete.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return {ErrFileWrite, from + ": " + diskFailureText(errno)};
    std::string temp;
    if (Error e = makeTakeFile(real, temp)) return e;
    int err = 0;
    {
        UniqueFd out(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
        // copyBytes may fail on a zero-byte write without setting errno; EIO stands in then.
        if (!out || !copyBytes(in.get(), out.get()))
            err = errno ? errno : EIO;
        else if ((err = applyOwnership(out.get(), existed, old)) == 0 && ::fsync(out.get()) != 0)
            err = errno;
        // close is checked because a write error can first show at close; release() keeps UniqueFd
        // from closing the descriptor again.
        if (out && ::close(out.release()) != 0 && !err) err = errno;
    }
    if (!err && std::rename(temp.c_str(), real.c_str()) != 0) err = errno;
    if (err) {
        std::remove(temp.c_str());
        return fail(err);
    }
    syncFolder(real);
    // The source is removed only once the copy stands in its place.
    if (!keepFrom) std::remove(from.c_str());
    return Ok;
}

} // namespace mci
