// The CUE reading path: any text goes through the parser, and a sheet it accepts is laid out with
// file sizes taken from the input, so absurd sizes and offsets are tried too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mci/drivers/cdaudio/CueSheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mci::cdaudio;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CueSheet sheet;
    std::string error;
    if (!parseCueSheet(text, sheet, error)) return 0;
    std::vector<std::int64_t> sizes;
    std::uint64_t seed = size;
    for (std::size_t i = 0; i < sheet.files.size(); ++i) {
        seed = seed * 6364136223846793005ull + (i < size ? data[i] : 1);
        switch (seed >> 62) {
        case 0:
            sizes.push_back(0);
            break;
        case 1:
            sizes.push_back(std::int64_t(seed >> 40));
            break; // up to a few hundred megabytes
        case 2:
            sizes.push_back(std::int64_t(seed >> 1));
            break; // absurd
        default:
            sizes.push_back(std::int64_t((seed >> 44) * 2352));
            break;
        }
    }
    DiscLayout layout;
    if (!layoutCueSheet(sheet, sizes, layout, error)) return 0;
    // What a reader relies on: pieces in order without holes, tracks inside the disc.
    std::int64_t lsn = 0;
    for (const DiscPiece& p : layout.pieces) {
        if (p.lsn != lsn || p.count <= 0) __builtin_trap();
        lsn += p.count;
    }
    for (const TrackInfo& t : layout.tracks)
        if (t.length <= 0 || t.start < 0 || t.start + t.length > lsn) __builtin_trap();
    return 0;
}
