// A CUE sheet image: our parser and layout (CueSheet.cpp) over the files the sheet names, read
// directly (raw sectors) or through libsndfile (sound files).
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mci/File.h"
#include "mci/drivers/cdaudio/CueSheet.h"
#include "mci/drivers/cdaudio/Disc.h"

namespace mci::cdaudio {

namespace {

namespace fs = std::filesystem;

// Hands sf_close to std::unique_ptr so a Source's sound handle is closed when the Source is
// destroyed.
struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// One file named by the sheet, open for the disc's lifetime.
struct Source {
    std::string path;
    CueFileType type = CueFileType::Binary;
    UniqueFd fd;                                   // raw files
    std::unique_ptr<SNDFILE, SndfileCloser> sound; // sound files
    int channels = 2;
    // Filled by openSource from fstat for raw files and from libsndfile's frame count for sound
    // files; readPiece clamps each read to it.
    std::int64_t units = 0;         // bytes, or frames of a sound file
    // Kept per Source so repeated mono reads reuse one allocation; readPiece resizes it to the
    // frames about to be read.
    std::vector<std::int16_t> mono; // scratch for widening a mono file
};

// Folds only the ASCII letters A to Z; any other byte passes through unchanged.
std::string lowered(std::string s) {
    for (char& c : s)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// The sheet's name resolved against its folder. Sheets made on other systems often differ from the
// files in letter case only, so an exact miss falls back to a case-insensitive match in the folder.
bool resolve(const fs::path& folder, const std::string& name, fs::path& out) {
    fs::path candidate = fs::path(name).is_absolute() ? fs::path(name) : folder / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
        out = candidate;
        return true;
    }
    std::string wanted = lowered(candidate.filename().string());
    // On an unreadable folder the error_code form leaves the range empty, so the scan simply finds
    // nothing.
    for (const auto& entry : fs::directory_iterator(candidate.parent_path(), ec)) {
        if (lowered(entry.path().filename().string()) == wanted && entry.is_regular_file(ec)) {
            out = entry.path();
            return true;
        }
    }
    // The unresolved candidate is still handed back so the caller can show the path it looked for.
    out = candidate;
    return false;
}

// Opens one sheet file: sound files become a libsndfile handle with units in frames, all other
// types keep the descriptor with units in bytes.
Error openSource(const fs::path& path, const CueFile& file, Source& src) {
    src.path = path.string();
    src.type = file.type;
    UniqueFd fd;
    if (Error e = openRegularFile(src.path, fd)) return e;
    if (file.type == CueFileType::Audio) {
        SF_INFO info{};
        // The last argument asks libsndfile to close the descriptor when the sound handle is
        // closed.
        src.sound.reset(sf_open_fd(fd.get(), SFM_READ, &info, SF_TRUE));
        if (!src.sound) return {ErrInvalidFile, src.path + ": " + sf_strerror(nullptr)};
        fd.release(); // the sound file closes it
        if (info.samplerate != 44100 || info.channels < 1 || info.channels > 2)
            return {ErrInvalidFile, src.path +
                                        ": a sound file of a CD image must be 44100 Hz mono or stereo, not " +
                                        std::to_string(info.samplerate) + " Hz with " +
                                        std::to_string(info.channels) + " channels"};
        // Makes libsndfile scale float samples to the full 16-bit range when they are read as
        // shorts.
        sf_command(src.sound.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
        src.channels = info.channels;
        src.units = info.frames;
        return {};
    }
    src.fd = std::move(fd);
    struct stat st {};
    if (fstat(src.fd.get(), &st) != 0) return {ErrFileRead, src.path + ": " + std::strerror(errno)};
    src.units = st.st_size;
    return {};
}

// Serves audio from the pieces layoutCueSheet built: each piece maps a run of disc sectors to a
// place in one Source, or to silence when its file is -1.
class CueDisc final : public Disc {
  public:
    CueDisc(DiscLayout layout, std::vector<Source> sources)
        : layout_(std::move(layout)), sources_(std::move(sources)) {}

    const std::vector<TrackInfo>& tracks() const override { return layout_.tracks; }
    // An image has no tray, so ejecting does nothing and always succeeds.
    Error eject() override { return {}; }

    // Fills count sectors of interleaved stereo samples starting at lsn; anything not backed by an
    // audio piece of a file stays zero.
    Error readAudio(std::int64_t lsn, int count, std::int16_t* out) override {
        std::int16_t* end = out + std::int64_t(count) * FramesPerSector * 2;
        // Zeroing first means gaps, silent pieces, data pieces and sectors past the last piece
        // need no further handling.
        std::fill(out, end, std::int16_t(0));
        // upper_bound finds the first piece that starts after lsn; stepping back one gives the
        // piece that holds lsn, or the first piece if lsn lies before all of them.
        auto it = std::upper_bound(layout_.pieces.begin(), layout_.pieces.end(), lsn,
                                   [](std::int64_t l, const DiscPiece& p) { return l < p.lsn; });
        if (it != layout_.pieces.begin()) --it;
        while (count > 0 && it != layout_.pieces.end()) {
            const DiscPiece& p = *it;
            std::int64_t skip = lsn - p.lsn;
            // That piece ends at or before lsn, so the next one is tried without consuming any
            // sectors.
            if (skip >= p.count) {
                ++it;
                continue;
            }
            if (skip < 0) { // before the first piece: leave silence up to it
                std::int64_t gap = std::min<std::int64_t>(-skip, count);
                out += gap * FramesPerSector * 2;
                lsn += gap;
                count -= int(gap);
                continue;
            }
            // Reads no further than the end of this piece; the rest of the request continues in
            // the next piece.
            int n = int(std::min<std::int64_t>(count, p.count - skip));
            if (p.file >= 0 && p.audio) {
                if (Error e = readPiece(p, skip, n, out)) return e;
            }
            out += std::int64_t(n) * FramesPerSector * 2;
            lsn += n;
            count -= n;
            ++it;
        }
        return {};
    }

  private:
    // Reads n sectors starting skip sectors into piece p; offsets and sizes are in units of the
    // Source, bytes for raw files or frames for sound files.
    Error readPiece(const DiscPiece& p, std::int64_t skip, int n, std::int16_t* out) {
        Source& src = sources_[std::size_t(p.file)];
        // For example, a raw piece at byte 352800 with 2352 bytes per sector and skip 3 starts
        // reading at 352800 + 7056 = 359856.
        std::int64_t offset = p.offset + skip * p.unitsPerSector;
        std::int64_t wanted = std::int64_t(n) * p.unitsPerSector;
        // The file's last sector may be partial: what lies past the end stays silent.
        std::int64_t available = std::clamp<std::int64_t>(src.units - offset, 0, wanted);
        if (src.type == CueFileType::Audio) {
            if (sf_seek(src.sound.get(), offset, SEEK_SET) < 0)
                return {ErrFileRead, src.path + ": cannot seek"};
            sf_count_t got;
            if (src.channels == 2) {
                // A stereo file's frames are already interleaved left and right shorts, so they go
                // straight into out.
                got = sf_readf_short(src.sound.get(), out, available);
            } else {
                src.mono.resize(std::size_t(available));
                got = sf_readf_short(src.sound.get(), src.mono.data(), available);
                // Copies each mono sample into both the left and the right slot of its stereo
                // frame.
                for (sf_count_t i = got; i-- > 0;)
                    out[2 * i] = out[2 * i + 1] = src.mono[std::size_t(i)];
            }
            if (got != available) return {ErrFileRead, src.path + ": the file ends early"};
            return {};
        }
        // Raw audio sectors are already 16-bit stereo samples, so the bytes are read straight into
        // the sample buffer.
        auto* bytes = reinterpret_cast<char*>(out);
        std::int64_t done = 0;
        while (done < available) {
            ssize_t r =
                ::pread(src.fd.get(), bytes + done, std::size_t(available - done), off_t(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return {ErrFileRead, src.path + ": " + std::strerror(errno)};
            // A zero read before available bytes arrive means the file is now shorter than the
            // size openSource recorded.
            if (r == 0) return {ErrFileRead, src.path + ": the file became shorter while playing"};
            done += r;
        }
        // MOTOROLA files hold samples in the opposite byte order to BINARY ones, so the two bytes
        // of each 16-bit sample are swapped.
        if (src.type == CueFileType::Motorola)
            for (std::int64_t i = 0; i + 1 < available; i += 2)
                std::swap(bytes[i], bytes[i + 1]);
        return {};
    }

    DiscLayout layout_;
    std::vector<Source> sources_;
};

} // namespace

// Reads and parses the sheet, opens each file it names relative to the sheet's folder, then builds
// the layout from the files' real sizes; out is set only when every step succeeds.
Error openCueDisc(const std::string& cuePath, std::unique_ptr<Disc>& out) {
    UniqueFd fd;
    if (Error e = openRegularFile(cuePath, fd)) return e;
    std::string text(1 << 20 | 1, '\0'); // one byte more than a sheet may have, to notice a larger file
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {ErrFileRead, cuePath + ": " + std::strerror(errno)};
        if (n == 0) break;
        size += std::size_t(n);
    }
    text.resize(size);

    CueSheet sheet;
    std::string why;
    // parseCueSheet rejects text longer than its limit, so a sheet that filled the whole buffer
    // fails here.
    if (!parseCueSheet(text, sheet, why)) return {ErrInvalidFile, cuePath + ": " + why};

    fs::path folder = fs::path(cuePath).parent_path();
    // A bare file name has an empty parent path, which would otherwise resolve names against the
    // filesystem root.
    if (folder.empty()) folder = ".";
    std::vector<Source> sources(sheet.files.size());
    std::vector<std::int64_t> units;
    for (std::size_t i = 0; i < sheet.files.size(); ++i) {
        fs::path path;
        if (!resolve(folder, sheet.files[i].name, path))
            return {ErrFileNotFound, path.string() + " (named on line " +
                                         std::to_string(sheet.files[i].line) + " of " + cuePath + ")"};
        if (Error e = openSource(path, sheet.files[i], sources[i])) return e;
        // Collected in the sheet's file order, which is the order layoutCueSheet expects its
        // fileUnits to be in.
        units.push_back(sources[i].units);
    }
    DiscLayout layout;
    // The layout depends on the opened file sizes: the last region of each file runs to that
    // file's end.
    if (!layoutCueSheet(sheet, units, layout, why)) return {ErrInvalidFile, cuePath + ": " + why};
    out = std::make_unique<CueDisc>(std::move(layout), std::move(sources));
    return {};
}

} // namespace mci::cdaudio
