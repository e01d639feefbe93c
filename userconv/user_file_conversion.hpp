#pragma once

#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/temporary_file.hpp"
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/platform/platform.hpp"

// The one-time conversion of USER.QZ from release 1.3 records to release 1.4
// records through USER-QZ.TMP, keeping the old file as USER-QZ.BAK: the
// checks, the pass over the records and the swap of names.

namespace qz {

// The data files of a conversion, as its checks find them.
struct ConversionFiles {
    explicit ConversionFiles(const Directory& data_directory) : data(data_directory) {}

    const Directory& data;
    bool booths_loaded = false;
    // USER-QZ.BAK or USER-QZ.TMP where it is a second name of USER.QZ: a swap
    // cut off between its link and its unlink.
    SecondName second_name;
    UserFilePass user;
    EntryInfo user_entry; // the name USER.QZ itself, which the swap renames
    DataFileName backup{};
    bool backup_exists = false;
    StaleTemporary stale = StaleTemporary::none;
    TemporaryFile temporary;
};

// Every check userconv makes before it makes USER-QZ.TMP, in the order the
// run makes them: the booths loaded, USER.QZ opened under the rules, its
// size and the release its first records read as, USER-QZ.BAK under the rules and removable, a
// stale USER-QZ.TMP, and whether this user can put the new file in place of USER.QZ. A run that
// acts throws the first refusal and then makes USER-QZ.TMP like USER.QZ;
// one that only looks (`checks`) notes them all.
void check_conversion(ConversionFiles& files, BoothTable& table, Checks& checks);

// Writes the converted file to USER-QZ.TMP, synced, and leaves USER.QZ as it
// was. Throws Failure when a read or a write fails; USER-QZ.TMP is removed
// then.
void convert_to_temporary(ConversionFiles& files, const BoothTable& table,
                          OutputChannel& out = standard_output());

// Deletes USER-QZ.BAK, renames USER.QZ to it and USER-QZ.TMP to USER.QZ,
// never replacing a file, each rename only while both names still hold the
// files this run found and made. Throws Failure, saying where both the
// release 1.3 and the converted data are, when a step cannot be done.
void swap_user_files(ConversionFiles& files);

// The conversion after the answer: booths, checks, conversion, backup
// notice, swap.
void convert_user_file(const Directory& data, BoothTable& table,
                       OutputChannel& out = standard_output());

} // namespace qz
