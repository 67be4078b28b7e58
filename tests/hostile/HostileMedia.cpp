/*
 * Writes malformed media files for tests. writeWave builds a RIFF WAVE file byte by byte from a
 * WaveHeader, whose fields can contradict each other: data size, chunk order, or a missing fmt
 * chunk. writeDamagedAvi first makes a valid one-second AVI. It then walks its chunk tree with
 * walkChunks and patches header fields in place, chosen by an AviDamage value, or cuts the file
 * short. The put, get and set helpers are all little-endian, as RIFF is.
 */
#include "tests/hostile/HostileMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/video/VideoTestSupport.h"

namespace hostile {

namespace {

// The low byte comes first: 0x1234 becomes 0x34 then 0x12.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::uint32_t get32(const std::vector<char>& b, std::size_t at) {
    // Each byte goes through uint8_t so that bytes of 0x80 and above are not sign-extended. There
    // is no bounds check, so callers keep at + 4 within the buffer.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
void set16(std::vector<char>& b, std::size_t at, std::uint32_t v) {
    b[at] = char(v & 0xff);
    b[at + 1] = char((v >> 8) & 0xff);
}
void set32(std::vector<char>& b, std::size_t at, std::uint32_t v) {
    set16(b, at, v & 0xffff);
    set16(b, at + 2, v >> 16);
}

// Calls `visit(id, dataOffset, dataSize, listType)` for every chunk of a RIFF file, lists included
// (listType is the list's own type for RIFF and LIST, empty otherwise), depth first.
void walkChunks(
    const std::vector<char>& b, std::size_t from, std::size_t to, const std::string& listType,
    const std::function<void(const std::string&, std::size_t, std::size_t, const std::string&)>& visit) {
    std::size_t at = from;
    while (at + 8 <= to) {
        const std::string id(b.data() + at, 4);
        const std::size_t size = get32(b, at + 4);
        const std::size_t data = at + 8;
        // A declared size past `to` is clipped, so visit never sees data beyond the range.
        const std::size_t end = std::min(to, data + size);
        // A list needs 4 more bytes for its type. Without them it is visited as a plain chunk.
        if ((id == "RIFF" || id == "LIST") && data + 4 <= end) {
            const std::string type(b.data() + data, 4);
            visit(id, data, end - data, type);
            walkChunks(b, data + 4, end, type, visit);
        } else {
            visit(id, data, end - data, listType);
        }
        // Uses the unclipped size padded to even: size 5 at 0 gives the next chunk at 14. An
        // oversized chunk therefore ends the loop.
        at = data + size + (size & 1);
    }
}

} // namespace

void writeWave(const std::string& path, const WaveHeader& h) {
    const std::uint32_t channels16 = h.channels & 0xffff;
    // One byte per sample at least: 2 channels of 16 bits give 4; bits of 4 still give 1 per
    // channel.
    const std::uint32_t align = channels16 * std::max<std::uint32_t>(1, h.bits / 8);
    std::string fmt = "fmt ";
    put32(fmt, 16);
    put16(fmt, h.formatTag);
    put16(fmt, channels16);
    put32(fmt, h.rate);
    // The byte rate is computed in 64 bits, then truncated to the 32-bit field.
    put32(fmt, std::uint32_t(std::uint64_t(h.rate) * align));
    put16(fmt, align & 0xffff);
    put16(fmt, h.bits);

    const std::string samples(std::size_t(h.frames) * align, '\0');
    std::string data = "data";
    // A negative dataSize writes the true size. Any other value is written as given, even when it
    // is false.
    put32(data, h.dataSize < 0 ? std::uint32_t(samples.size()) : std::uint32_t(h.dataSize));
    data += samples;
    // RIFF pads odd-sized chunks to an even length.
    if (samples.size() & 1) data.push_back('\0');

    std::string body = "WAVE";
    if (!h.omitFmt && !h.fmtAfterData) body += fmt;
    body += data;
    if (!h.omitFmt && h.fmtAfterData) body += fmt;
    std::string file = "RIFF";
    // The RIFF size counts "WAVE" plus the chunks, not the 8-byte RIFF header itself.
    put32(file, std::uint32_t(body.size()));
    file += body;
    std::ofstream(path, std::ios::binary) << file;
}

void writeDamagedAvi(const std::string& path, AviDamage damage) {
    videotest::makeNumberedVideo(path, {.seconds = 1, .rate = 10});
    std::vector<char> b;
    {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(b.size(), 12u) << path;
    // Taken before any edit, for the standard index's base offset below.
    const std::size_t fileSize = b.size();
    std::string streamType; // of the strl list being walked: "vids" or "auds"
    walkChunks(b, 0, b.size(), "",
               [&](const std::string& id, std::size_t at, std::size_t size, const std::string& list) {
                   (void)list;
                   // Main header offsets: 16 is the total frames, 32 the width, 36 the height.
                   if (id == "avih" && size >= 40) {
                       if (damage == AviDamage::HugeSize) set32(b, at + 32, 65535), set32(b, at + 36, 65535);
                       if (damage == AviDamage::PictureSizeLimit)
                           set32(b, at + 32, 16384), set32(b, at + 36, 16384);
                       if (damage == AviDamage::AbsurdFrameCount) set32(b, at + 16, 0x7fffffff);
                   } else if (id == "strh" && size >= 48) {
                       // strf follows strh within the same strl list, so it is judged by the type
                       // its own strh recorded.
                       streamType.assign(b.data() + at, 4);
                       if (streamType == "vids") {
                           if (damage == AviDamage::AbsurdFrameCount) set32(b, at + 32, 0x7fffffff);
                           // Offsets 20 and 24 are scale and rate; 52 and 54 below are the right
                           // and bottom of the frame rectangle.
                           if (damage == AviDamage::ZeroTimeBase) set32(b, at + 20, 0), set32(b, at + 24, 0);
                           if (damage == AviDamage::ZeroScale) set32(b, at + 20, 0);
                           if (damage == AviDamage::HugeSize && size >= 56)
                               set16(b, at + 52, 65535), set16(b, at + 54, 65535);
                       }
                   } else if (id == "strf" && streamType == "vids" && size >= 12) {
                       if (damage == AviDamage::HugeSize) set32(b, at + 4, 65535), set32(b, at + 8, 65535);
                       if (damage == AviDamage::PictureSizeLimit)
                           set32(b, at + 4, 16384), set32(b, at + 8, 16384);
                   } else if (id == "strf" && streamType == "auds" && size >= 16) {
                       if (damage == AviDamage::AudioChannels) set16(b, at + 2, 65535);
                       if (damage == AviDamage::AudioRate) set32(b, at + 4, 2000000000u);
                   } else if (id == "idx1" && damage == AviDamage::IndexPastEnd) {
                       // idx1 entries are 16 bytes each, with the chunk offset at 8.
                       for (std::size_t e = at; e + 16 <= at + size; e += 16)
                           set32(b, e + 8, get32(b, e + 8) + 0x80000000u);
                   } else if (id.size() == 4 && id[0] == 'i' && id[1] == 'x' && size >= 24 &&
                              damage == AviDamage::IndexPastEnd) {
                       // A standard index: its base offset moves every entry.
                       set32(b, at + 12, get32(b, at + 12) + std::uint32_t(fileSize) + 0x80000000u);
                   } else if (id == "indx" && size >= 24 && damage == AviDamage::IndexPastEnd) {
                       // The super index: its entries' offsets of the standard indexes.
                       const std::uint32_t entries = get32(b, at + 4);
                       // Super index entries start at 24, 16 bytes each. The loop is bounded both
                       // by the count the entry states and by the chunk's own size.
                       for (std::uint32_t e = 0; e < entries && at + 24 + (e + 1) * 16 <= at + size; ++e)
                           set32(b, at + 24 + e * 16, get32(b, at + 24 + e * 16) + 0x80000000u);
                   }
               });
    if (damage == AviDamage::CutShort) {
        std::size_t movi = 0;
        walkChunks(b, 0, b.size(), "",
                   [&](const std::string& id, std::size_t at, std::size_t, const std::string& list) {
                       // at is the data of the movi list, where its type begins. Only the first
                       // such list is kept.
                       if (id == "LIST" && list == "movi" && !movi) movi = at;
                   });
        ASSERT_GT(movi, 0u) << path;
        // Keeps only the header lists and the first 3000 bytes of the movi list.
        b.resize(std::min(b.size(), movi + 3000));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), std::streamsize(b.size()));
}

} // namespace hostile
