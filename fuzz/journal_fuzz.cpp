// The journal of takes in progress reads notes that another process (or a crash half way through a
// write) left in the user's state folder: any bytes as a note go through the reading at start-up. A
// note is either given back whole or set aside, and nothing but the journal's own files is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/recorder/TakeJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/journal_fuzz-" + std::to_string(::getpid());
    }();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const std::string note = folder + "/fuzzed.take";
    std::ofstream(note, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    TakeJournal journal(folder);
    for (const TakeEntry& entry : journal.leftovers()) {
        if (entry.take.empty() || entry.pid <= 0 || entry.entryFile != note) __builtin_trap();
        if (!journal.remove(entry)) __builtin_trap();
    }
    // The note is gone (given back and removed), still there (its process runs, or its take's folder
    // is missing), or set aside beside itself; nothing else appeared.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name != "fuzzed.take" && name != "fuzzed.take.unreadable") __builtin_trap();
    }
    fs::remove_all(folder, ec);
    return 0;
}
