// The journal of takes in progress: one small file per take in the user's state folder
// ($XDG_STATE_HOME/taluvo/, by default ~/.local/state/taluvo/), naming the take's file, the target
// the user chose, when the recording began and which process made it. An entry is written and
// flushed to the disk when a device begins a take (before anything is recorded into it) and removed
// when the take is saved or deliberately thrown away, so after a crash, a kill or a power cut the
// entries that remain lead to the takes nobody saved.
//
// It hears of takes as the device layer's TakeListener, on the thread of the device command (the
// user-interface thread here). Nothing in it shows anything; failures are written to standard error
// and never stop a recording.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mci/Take.h"

struct TakeEntry {
    std::string entryFile;    // the journal's own file for this take
    std::string take;         // the take's file
    std::string target;       // where the user meant it to go (may be empty)
    std::int64_t started = 0; // seconds since 1970 (UTC)
    long pid = 0;             // the process that recorded it
    std::string processStart; // that process's start time in clock ticks after boot
    std::string boot;         // the boot it happened in
};

class TakeJournal : public mci::TakeListener {
  public:
    // Keeps its entries in `folder` (made, private to the user, when the first entry is written).
    explicit TakeJournal(std::string folder = defaultFolder());

    // $XDG_STATE_HOME/taluvo, or ~/.local/state/taluvo when that is unset or not absolute.
    static std::string defaultFolder();
    const std::string& folder() const { return folder_; }

    void takeBegun(const std::string& file, const std::string& target) override;
    void takeEnded(const std::string& file, End how) override;

    // Takes of this process that are neither saved nor thrown away.
    std::vector<std::string> ownTakes() const;

    // Entries of processes that are gone, oldest first. An entry that cannot be read is set aside
    // (renamed with ".unreadable" added, never deleted) and reported on standard error; so is an
    // entry whose take has gone from a folder that is still there.
    std::vector<TakeEntry> leftovers();
    // Removes an entry (the take is saved or thrown away). False when it could not be removed.
    bool remove(const TakeEntry& entry);

    // Whether the process of an entry still runs.
    static bool processRuns(const TakeEntry& entry);

  private:
    std::string folder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> own_; // take file -> entry file
    unsigned serial_ = 0;
};
