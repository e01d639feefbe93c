#pragma once

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/platform/platform.hpp"

// votefix's run: lock, load the booths, tidy USER.QZ in place, recount the
// tallies and save BOOTH.QZ, each step once, in this order.

namespace qz {

// The data files of a run, as its checks find them.
struct VotefixFiles {
    explicit VotefixFiles(const Directory& data_directory) : data(data_directory) {}

    const Directory& data;
    LoadedBoothFile booth;
    bool booths_loaded = false;
    // USER-QZ.TMP where it is a second name of USER.QZ: a conversion cut
    // off in its last rename.
    SecondName second_name;
    UserFilePass user;
};

// Locks the directories votefix writes in: the data directory first, before
// any data file is looked at, then, where BOOTH.QZ really lies in another
// one, both in the order of their identities, BOOTH.QZ resolved again once
// they are held. Refused when another run holds a lock.
Verdict lock_votefix_directories(VotefixFiles& files, DirectoryLocks& locks, LockMode mode);

// Every check votefix makes before it changes a byte, in the order the run
// makes them: the booths loaded from BOOTH.QZ, whether BOOTH.QZ can be
// replaced (a run that acts then makes BOOTH-QZ.TMP with the room for the
// save), USER.QZ opened for update under the rules, the release its first
// records read as, and its size. A run that acts throws the first refusal;
// one that only looks (`checks`) notes them all, and opens USER.QZ for
// reading only.
void check_votefix(VotefixFiles& files, BoothTable& table, Checks& checks);

// The whole run on the data files of `data`, into `table`, with the
// progress on `out`. Throws the Failure that stops it.
void run_votefix(const Directory& data, BoothTable& table, OutputChannel& out = standard_output());

} // namespace qz
