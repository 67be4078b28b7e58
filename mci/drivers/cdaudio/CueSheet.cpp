/*
 * Turns the text of a CUE sheet into files and tracks, then into a disc layout of sectors.
 * parseCueSheet splits the text into lines and feeds them one at a time to Parser, whose line
 * method dispatches on the first word of each line. Parser keeps state across lines (whether a
 * track is open, whether the last file received an INDEX 00 or 01, the last index number and mark)
 * to enforce ordering, and finish checks the final track and file. layoutCueSheet then takes the
 * parsed sheet plus the size of each file in bytes or sound frames. It lays the INDEX 00/01
 * regions and the PREGAP/POSTGAP silence end to end as pieces, and derives each track's start and
 * length from them.
 */
#include "mci/drivers/cdaudio/CueSheet.h"

#include <algorithm>
#include <cstdio>

namespace mci::cdaudio {

namespace {

// parseCueSheet rejects any text longer than this limit.
constexpr std::size_t MaxCueBytes = 1 << 20; // a real sheet of 99 tracks is a few kilobytes

// Compares two words, ignoring ASCII letter case, so that "file" and "FILE" match.
bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? char(x - 32) : x) == (y >= 'a' && y <= 'z' ? char(y - 32) : y);
           });
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits a line into words; a word in double quotes may hold blanks. False on an unclosed quote.
bool splitWords(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size()) break;
        if (line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            words.emplace_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            std::size_t start = i;
            while (i < line.size() && !isBlank(line[i]))
                ++i;
            words.emplace_back(line.substr(start, i - start));
        }
    }
    return true;
}

// Digits only, at most `maxDigits` of them.
bool readNumber(std::string_view text, int maxDigits, std::int64_t& out) {
    // The digit limit keeps the value small, so the multiply below cannot overflow.
    if (text.empty() || int(text.size()) > maxDigits) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// "mm:ss:ff" as sectors; seconds below 60, frames below 75.
bool readTime(std::string_view text, std::int64_t& out) {
    // Exactly three fields are taken; any further colon falls into the frame field, where
    // readNumber rejects it.
    std::size_t a = text.find(':');
    std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    std::int64_t m, s, f;
    if (!readNumber(text.substr(0, a), 3, m) || !readNumber(text.substr(a + 1, b - a - 1), 2, s) ||
        !readNumber(text.substr(b + 1), 2, f) || s >= 60 || f >= 75)
        return false;
    // Example: "03:02:10" gives (3*60+2)*75+10 = 13660 sectors.
    out = (m * 60 + s) * 75 + f;
    return true;
}

struct TrackMode {
    const char* word;
    bool audio;
    int sectorSize;
};
// Entries with audio false still give their sector size, so the byte offsets of later marks in the
// same file stay right.
constexpr TrackMode trackModes[] = {
    {"AUDIO", true, 2352},       {"MODE1/2048", false, 2048}, {"MODE1/2352", false, 2352},
    {"MODE2/2048", false, 2048}, {"MODE2/2324", false, 2324}, {"MODE2/2336", false, 2336},
    {"MODE2/2352", false, 2352}, {"CDG", false, 2448},        {"CDI/2336", false, 2336},
    {"CDI/2352", false, 2352},
};

// Commands that describe the disc but do not place anything on it.
constexpr const char* ignoredCommands[] = {"REM",        "CATALOG",  "CDTEXTFILE", "TITLE",     "PERFORMER",
                                           "SONGWRITER", "ISRC",     "FLAGS",      "ARRANGER",  "COMPOSER",
                                           "MESSAGE",    "DISC_ID",  "GENRE",      "TOC_INFO1", "TOC_INFO2",
                                           "UPC_EAN",    "SIZE_INFO"};

// Checks and records one line at a time into sheet_; any failure writes a message to error_ that
// names the offending line.
class Parser {
  public:
    Parser(CueSheet& sheet, std::string& error) : sheet_(sheet), error_(error) {}

    // Blank lines are accepted, and so are the descriptive commands, which leave the sheet
    // unchanged.
    bool line(int number, std::string_view text) {
        line_ = number;
        if (!splitWords(text, words_)) return fail("a double quote is not closed");
        if (words_.empty()) return true;
        const std::string& cmd = words_[0];
        if (sameWord(cmd, "FILE")) return file();
        if (sameWord(cmd, "TRACK")) return track();
        if (sameWord(cmd, "INDEX")) return index();
        if (sameWord(cmd, "PREGAP") || sameWord(cmd, "POSTGAP")) return gap(sameWord(cmd, "PREGAP"));
        for (const char* word : ignoredCommands)
            if (sameWord(cmd, word)) return true;
        return fail("unknown command \"" + printable(cmd) + "\"");
    }

    // Runs the end-of-track and end-of-file checks that a later TRACK or FILE line would otherwise
    // trigger.
    bool finish() {
        if (!trackComplete() || !fileHasIndex()) return false;
        if (sheet_.tracks.empty()) {
            error_ = "the sheet holds no TRACK";
            return false;
        }
        return true;
    }

    bool fail(const std::string& what) {
        error_ = "line " + std::to_string(line_) + ": " + what;
        return false;
    }

  private:
    // Clips a word to 40 characters and masks non-printable bytes so the quoted word is safe to
    // put in an error message.
    static std::string printable(const std::string& word) {
        std::string out;
        for (char c : word.substr(0, 40))
            out += (c >= 32 && c < 127) ? c : '?';
        return out;
    }

    // Before a new file is accepted, the previous file must have received an INDEX 00 or 01.
    bool file() {
        if (words_.size() != 3) return fail("FILE needs a name and a type");
        if (!fileHasIndex()) return false;
        CueFile f;
        f.name = words_[1];
        // Backslash separators become slashes so the resolver can use paths written on other
        // systems.
        std::replace(f.name.begin(), f.name.end(), '\\', '/');
        if (f.name.empty()) return fail("FILE names no file");
        const std::string& type = words_[2];
        if (sameWord(type, "BINARY"))
            f.type = CueFileType::Binary;
        else if (sameWord(type, "MOTOROLA"))
            f.type = CueFileType::Motorola;
        else if (sameWord(type, "WAVE") || sameWord(type, "AIFF") || sameWord(type, "FLAC") ||
                 sameWord(type, "MP3"))
            f.type = CueFileType::Audio;
        else
            return fail("unknown file type \"" + printable(type) + "\"");
        f.line = line_;
        sheet_.files.push_back(std::move(f));
        // The new file has no mark yet; index() sets this flag again for INDEX 00 or 01.
        fileUsed_ = false;
        return true;
    }

    // Track numbers must start anywhere from 1 to 99 and then go up by exactly one; the mode fixes
    // whether the track is audio and its sector size.
    bool track() {
        if (sheet_.files.empty()) return fail("TRACK before any FILE");
        if (words_.size() != 3) return fail("TRACK needs a number and a mode");
        if (!trackComplete()) return false;
        std::int64_t number;
        if (!readNumber(words_[1], 2, number) || number < 1 || number > 99)
            return fail("track number \"" + printable(words_[1]) + "\" is not 1 to 99");
        if (!sheet_.tracks.empty() && number != sheet_.tracks.back().number + 1)
            return fail("track " + std::to_string(number) + " does not follow track " +
                        std::to_string(sheet_.tracks.back().number));
        CueTrack t;
        t.number = int(number);
        t.line = line_;
        const TrackMode* mode = nullptr;
        for (const TrackMode& m : trackModes)
            if (sameWord(words_[2], m.word)) mode = &m;
        if (!mode) return fail("unknown track mode \"" + printable(words_[2]) + "\"");
        t.audio = mode->audio;
        t.sectorSize = mode->sectorSize;
        sheet_.tracks.push_back(t);
        inTrack_ = true;
        // Index numbering starts over with each track, but lastMark_ is kept, so times in one file
        // still cannot go backwards across tracks.
        lastIndex_ = -1;
        return true;
    }

    bool index() {
        if (!inTrack_) return fail("INDEX outside a TRACK");
        if (words_.size() != 3) return fail("INDEX needs a number and a time");
        std::int64_t number, time;
        if (!readNumber(words_[1], 2, number))
            return fail("index number \"" + printable(words_[1]) + "\" is invalid");
        if (!readTime(words_[2], time)) return fail("time \"" + printable(words_[2]) + "\" is not mm:ss:ff");
        CueTrack& t = sheet_.tracks.back();
        int file = int(sheet_.files.size()) - 1;
        // Index marks always refer to the most recent FILE line.
        if (sheet_.files[std::size_t(file)].type == CueFileType::Audio && !t.audio)
            return fail("a data track cannot lie in a sound file");
        CueMark mark{file, time};
        // INDEX 00 must come before any INDEX 01 in its track, and INDEX 01 may appear only once.
        if (number == 0) {
            if (t.index0 || t.index1.file >= 0) return fail("INDEX 00 must come first in its track, once");
            t.index0 = mark;
        } else if (number == 1) {
            if (t.index1.file >= 0) return fail("INDEX 01 is given twice");
            t.index1 = mark;
        } else {
            // Later indexes only mark places inside the track; they must not go backwards.
            if (t.index1.file < 0) return fail("INDEX " + printable(words_[1]) + " before INDEX 01");
        }
        // INDEX 00 is exempt because its place at the start of the track was already checked.
        if (number != 0 && number <= lastIndex_) return fail("index numbers must increase");
        // Only marks in the same file are compared; a FILE line in between starts a new time base.
        if (lastMark_.file == file && time < lastMark_.sector) return fail("INDEX goes back in time");
        lastIndex_ = number;
        lastMark_ = mark;
        // Only INDEX 00 and 01 start regions in layoutCueSheet, so only they count as using the
        // file.
        if (number <= 1) fileUsed_ = true; // later indexes place nothing on the disc
        return true;
    }

    // Records a silence length for the current track; a PREGAP must come before the track's INDEX
    // 01, while POSTGAP has no such limit.
    bool gap(bool pre) {
        if (!inTrack_) return fail(std::string(pre ? "PREGAP" : "POSTGAP") + " outside a TRACK");
        if (words_.size() != 2) return fail("a gap needs a time");
        std::int64_t time;
        if (!readTime(words_[1], time)) return fail("time \"" + printable(words_[1]) + "\" is not mm:ss:ff");
        CueTrack& t = sheet_.tracks.back();
        if (pre && t.index1.file >= 0) return fail("PREGAP after INDEX 01");
        (pre ? t.pregap : t.postgap) = time;
        return true;
    }

    // A track must have its INDEX 01 before the next TRACK line and the end. A FILE line may come
    // between its INDEX 00 and INDEX 01 (a pregap kept at the end of the previous file).
    bool trackComplete() {
        // An index1.file of 0 or more means the open track has its INDEX 01.
        if (!inTrack_ || sheet_.tracks.back().index1.file >= 0) return true;
        // The error is reported against the TRACK line rather than the line being read.
        line_ = sheet_.tracks.back().line;
        return fail("track " + std::to_string(sheet_.tracks.back().number) + " has no INDEX 01");
    }

    bool fileHasIndex() {
        // An empty file list or a file that already has its mark passes; otherwise the error
        // points at that FILE line.
        if (sheet_.files.empty() || fileUsed_) return true;
        line_ = sheet_.files.back().line;
        return fail("FILE \"" + printable(sheet_.files.back().name) + "\" holds no INDEX 00 or 01");
    }

    CueSheet& sheet_;
    std::string& error_;
    std::vector<std::string> words_;
    // Kept for error messages; trackComplete and fileHasIndex move it back to the line they are
    // blaming.
    int line_ = 0;
    bool inTrack_ = false;
    bool fileUsed_ = false;
    std::int64_t lastIndex_ = -1;
    // The last INDEX mark of any number, compared with the next mark to catch times that go
    // backwards in one file.
    CueMark lastMark_;
};

} // namespace

// Formats sectors as mm:ss:ff at 75 sectors a second; for example 13660 prints as "03:02:10", and
// negative values print as zero.
std::string sectorsText(std::int64_t sectors) {
    if (sectors < 0) sectors = 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(sectors / (60 * 75)),
                  static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
    return buf;
}

// out is cleared first, so on failure it holds only the lines parsed before the error.
bool parseCueSheet(std::string_view text, CueSheet& out, std::string& error) {
    out = CueSheet{};
    if (text.size() > MaxCueBytes) {
        error = "the file is too large to be a CUE sheet";
        return false;
    }
    // A UTF-8 byte order mark at the start would otherwise become part of the first command word.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.find('\0') != std::string_view::npos) {
        error = "the file is not a CUE sheet (it holds binary data)";
        return false;
    }
    Parser parser(out, error);
    int number = 0;
    while (!text.empty()) {
        // A line ends at either CR or LN; the final line needs no terminator.
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!parser.line(number, line)) return false;
    }
    return parser.finish();
}

// Needs one size in fileUnits for each sheet file, in the same order, in bytes for raw files or
// frames for sound files.
bool layoutCueSheet(const CueSheet& sheet, const std::vector<std::int64_t>& fileUnits, DiscLayout& out,
                    std::string& error) {
    out = DiscLayout{};
    if (fileUnits.size() != sheet.files.size() || sheet.tracks.empty()) {
        error = "the sheet and its files do not match";
        return false;
    }
    // Every INDEX 00 and 01 in the order written; a region of a file runs from its mark to the next
    // mark in the same file, or to the file's end.
    struct Mark {
        std::size_t track;
        bool index1;
        CueMark at;
    };
    // Each region of a file starts at a mark and runs to the next mark in the same file, or to
    // that file's end.
    std::vector<Mark> marks;
    for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
        const CueTrack& t = sheet.tracks[k];
        if (t.index0) marks.push_back({k, false, *t.index0});
        marks.push_back({k, true, t.index1});
    }
    // Sound files are measured in frames, so a sector is FramesPerSector units; raw files use the
    // track mode's byte size.
    auto unitsPerSector = [&](const Mark& m) {
        return sheet.files[std::size_t(m.at.file)].type == CueFileType::Audio
                   ? FramesPerSector
                   : sheet.tracks[m.track].sectorSize;
    };

    // lsn is the next free disc sector; unitOffset is where the current mark's region starts in
    // its file.
    std::int64_t lsn = 0;
    std::int64_t unitOffset = 0;
    std::size_t lastTrack = sheet.tracks.size(); // none yet
    // Each track starts at its INDEX 01, so any INDEX 00 region and pregap are counted in the
    // previous track's length.
    std::vector<std::int64_t> starts(sheet.tracks.size(), 0);
    auto addSilence = [&](std::int64_t count, bool audio) {
        if (count > 0) out.pieces.push_back({lsn, count, -1, 0, 0, audio});
        lsn += count;
    };
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const Mark& m = marks[i];
        const CueTrack& t = sheet.tracks[m.track];
        const CueFile& file = sheet.files[std::size_t(m.at.file)];
        int units = unitsPerSector(m);
        // A mark in a new file is placed from its own time; a later mark in the same file adds the
        // previous region's length at the previous mark's unit size, because that region belongs
        // to the earlier track's mode.
        if (i == 0 || marks[i - 1].at.file != m.at.file) {
            unitOffset = m.at.sector * units;
        } else {
            const Mark& prev = marks[i - 1];
            // Example: INDEX 01 at 00:00:00 then INDEX 00 at 00:02:00 in a 2352-byte file gives
            // 150 * 2352 = 352800.
            unitOffset += (m.at.sector - prev.at.sector) * unitsPerSector(prev);
        }
        // Silence is added only when the track changes, so a track that has both an INDEX 00 and
        // an INDEX 01 gets its gaps once.
        if (m.track != lastTrack) {
            if (lastTrack < sheet.tracks.size())
                addSilence(sheet.tracks[lastTrack].postgap, sheet.tracks[lastTrack].audio);
            addSilence(t.pregap, t.audio);
            lastTrack = m.track;
        }
        std::int64_t count;
        // For a mark followed by another mark in the same file, the region length is just the
        // difference of the two times in sectors.
        if (i + 1 < marks.size() && marks[i + 1].at.file == m.at.file) {
            count = marks[i + 1].at.sector - m.at.sector;
        } else {
            std::int64_t size = fileUnits[std::size_t(m.at.file)];
            // An INDEX 00 may sit exactly at the file's end with an empty region, but an INDEX 01
            // region must hold at least one unit.
            if (size < unitOffset || (m.index1 && size == unitOffset)) {
                error = "\"" + file.name + "\" is shorter than the CUE sheet says: it holds " +
                        sectorsText(size / units) + ", track " + std::to_string(t.number) +
                        " needs more than " + sectorsText(m.at.sector);
                return false;
            }
            std::int64_t rest = size - unitOffset; // a last partial sector reads as padded with silence
            // Rounds up: 5000 bytes at 2352 per sector give 2 whole sectors plus one partial
            // sector, so 3.
            count = rest / units + (rest % units != 0);
        }
        if (m.index1 && count <= 0) {
            error = "track " + std::to_string(t.number) + " is empty";
            return false;
        }
        if (m.index1) starts[m.track] = lsn;
        if (count > 0) out.pieces.push_back({lsn, count, m.at.file, unitOffset, units, t.audio});
        lsn += count;
        // The lead-in plus the image must fit within the highest address a CD can hold.
        if (lsn + LeadInSectors > MaxAddress + 1) {
            error = "the image is longer than a CD can be (" + sectorsText(MaxAddress) + ")";
            return false;
        }
    }
    // The last track's postgap comes after all the marks, so the loop never adds it.
    addSilence(sheet.tracks.back().postgap, sheet.tracks.back().audio);
    if (lsn + LeadInSectors > MaxAddress + 1) {
        error = "the image is longer than a CD can be (" + sectorsText(MaxAddress) + ")";
        return false;
    }
    for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
        // A track runs until the next track starts, and the last one runs to the end, including
        // its postgap.
        std::int64_t end = k + 1 < sheet.tracks.size() ? starts[k + 1] : lsn;
        out.tracks.push_back({sheet.tracks[k].number, starts[k], end - starts[k], sheet.tracks[k].audio});
    }
    return true;
}

} // namespace mci::cdaudio
