// Keeping takes safe. A take is the file a recording streams into while it runs, in the folder of
// the file it is meant to become. This header says how a take is laid out so that it stays readable
// whatever happens to the program, how it is mended after a crash, how it is put in place of its
// target, and who hears of it (the program's journal of takes in progress).
//
// Layout: a wave file whose data chunk comes last: "RIFF" size "WAVE", a "JUNK" chunk of 28 bytes,
// "fmt " (integer PCM), "data" size, the samples. Past the RIFF size limit (4 GiB) the same file goes
// on as RF64: "RF64", and the JUNK chunk becomes "ds64" with the 64-bit sizes; nothing moves. Readers
// that know neither chunk skip JUNK like any other, so a take under 4 GiB is a plain wave file.
//
// Sizes in the header may lag behind the data (they are rewritten a few times a second); the data
// is what counts: a take's length is the whole frames between the data chunk's start and the end
// of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mci/Errors.h"

namespace mci {

struct TakeFormat {
    int rate = 44100;
    int channels = 2;
    int bits = 16; // 8 (unsigned), 16, 24 or 32
    int blockAlign() const { return channels * (bits / 8); }
};

struct TakeInfo {
    TakeFormat format;
    std::int64_t dataOffset = 0; // where the samples start
    std::int64_t frames = 0;     // whole frames from the data's start to the end of the file
    std::int64_t fileBytes = 0;  // the file's size
    bool rf64 = false;           // the header is RF64
    bool headerAgrees = true;    // the header's sizes describe exactly the file as it is
    double seconds() const { return format.rate > 0 ? double(frames) / format.rate : 0.0; }
};

// The header's size in the layout above; a new take's data starts here.
constexpr std::int64_t TakeHeaderBytes = 80;
// The largest file whose sizes a RIFF header can hold; a longer take must be RF64.
constexpr std::int64_t RiffFileLimit = 0xFFFFFFFFLL + 8;

// What a failed read or write (errno `err`) means for the person whose take it is: "the disk is
// full", "the disk quota is used up", ..., else the system's text.
std::string diskFailureText(int err);

// The header of a take of `format` holding `dataBytes` of samples, RIFF or RF64: TakeHeaderBytes
// bytes.
std::string takeHeader(const TakeFormat& format, std::int64_t dataBytes, bool rf64);

// Reads the header of the open take `fd` (or of any integer PCM wave file whose data chunk is its
// last chunk). ErrInvalidFile with the reason when it is not one.
Error readTakeHeader(int fd, TakeInfo& info);
// The same by name; nothing is changed.
Error inspectTake(const std::string& path, TakeInfo& info);
// Mends a take left by a program that ended without finishing it: cuts a partial last frame and
// writes the sizes of what the file holds into its header (RF64 when it passed 4 GiB), then flushes
// it to the disk. Leaves a file whose header already agrees as it is. `info` describes the result.
Error repairTake(const std::string& path, TakeInfo& info);

// Removes the frames from `first` up to `end` of the take `path` (the layout above), in a way that
// leaves `path` at every moment either the take as it was or the cut one, both whole:
// - a cut that reaches the end truncates the file and rewrites its header (constant time);
// - any other cut writes the frames before the span and those after it to a new file beside the
//   take, flushes it to the disk and renames it over the take in one step. `progress` hears how
//   far that has come (0 to 1) between steps, and stops it by answering false.
// The header is RF64 when the result is longer than `rf64From` bytes. ErrOutOfRange when the span
// does not lie within the take; ErrFileNotSaved when `progress` stopped it; ErrFileWrite with the
// reason when the disk did not take it (a full disk: "the disk is full"). The take is unchanged
// after any failure.
Error cutTake(const std::string& path, std::int64_t first, std::int64_t end,
              std::int64_t rf64From = RiffFileLimit, const std::function<bool(double done)>& progress = {});

// A new, empty file for a take meant to become `beside` ("<name>.rec-XXXXXX.wav" in its folder; the
// name shortened so that it fits the folder's longest name), or in the temporary folder when
// `beside` is empty. Readable by the owner only until it is saved. ErrFileWrite saying which folder
// does not take it and why.
Error makeTakeFile(const std::string& beside, std::string& path);

// Puts the finished take `from` in place of `to` in one step, so that `to` is always either the old
// file or the new one:
// - a symbolic link at `to` is followed, and the file it leads to is replaced (the link stays);
// - an existing file keeps its mode (and its owner and group when the program runs as root); a new
//   one gets the mode any new file gets (the umask);
// - anything but a regular file at `to` is refused;
// - the file and its folder are flushed to the disk before this returns.
// With `keepFrom` (or across file systems) `from` is copied, else renamed. ErrFileWrite with the
// reason on failure; `from` is untouched then.
Error saveTake(const std::string& from, const std::string& to, bool keepFrom = false);

// Hears of the takes the devices make. Called on the thread of the device command that made or
// ended the take, before that command returns; it must not call back into the device layer.
class TakeListener {
  public:
    enum class End { Saved, Discarded };
    virtual ~TakeListener() = default;
    // A device made `file` to record a take meant for `target` (empty: none named yet); nothing is
    // recorded into it before this returns.
    virtual void takeBegun(const std::string& file, const std::string& target) = 0;
    // The take in `file` was put in place (Saved) or thrown away (Discarded: the device was closed
    // without saving it, or its format changed before anything was recorded).
    virtual void takeEnded(const std::string& file, End how) = 0;
};

} // namespace mci
