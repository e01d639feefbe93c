#pragma once

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/output_channel.hpp"

// The one-time conversion of USER.QZ from release 1.3 records to release 1.4
// records, through USER-QZ.TMP, keeping the old file as USER-QZ.BAK.

namespace qz {

inline constexpr const char TEMPORARY_USER_FILE_NAME[] = "USER-QZ.TMP";
inline constexpr const char BACKUP_USER_FILE_NAME[] = "USER-QZ.BAK";

// The warning and the question, ending without a line end.
void write_warning(OutputChannel& out = standard_output());

// Whether the answer key proceeds: y or Y. Only a to z are upper-cased.
bool answer_proceeds(int key);

// The release 1.4 record for `old`: a vote is kept only where its slot has a
// booth whose id still equals the one the old record names.
void convert_record(const OldUserRecord& old, const BoothTable& table, UserRecord& converted);

// The booth identifier that each slot must bear for its vote to be kept,
// gathered from the table once for a whole file; slots from the booth count
// on keep no vote.
struct SlotBooths {
    int booth_count;
    std::int32_t id[MAX_BOOTHS];
};
SlotBooths slot_booths(const BoothTable& table);
void convert_record(const OldUserRecord& old, const SlotBooths& slots, UserRecord& converted);
// The same on the records' bytes, as the conversion of a file makes it.
void convert_record_bytes(const std::uint8_t* old_bytes, const SlotBooths& slots,
                          std::uint8_t* new_bytes);

// The rule for one vote: whether the vote in `slot`, cast in the booth of
// `booth_id`, is kept. Both comparisons are made, without a branch.
inline bool keeps_vote(const SlotBooths& slots, int slot, std::int32_t booth_id)
{
    return (slot < slots.booth_count) & (booth_id == slots.id[slot]);
}

// The check of USER.QZ's size that the conversion makes before it creates
// USER-QZ.TMP: throws the Failure for standard error, saying no file was
// changed, when a file of `size` bytes is shorter than the header and the
// release 1.3 records its `user_count` announces. This is what stops a second
// run: a converted file is too short.
void check_user_file_for_conversion(std::uint64_t size, std::int16_t user_count);

// Writes the converted file to USER-QZ.TMP, synced, and leaves USER.QZ as it
// was. Throws Failure when a file cannot be opened, when USER.QZ is shorter
// than its user count for release 1.3 records, or when a read or a write
// fails; USER-QZ.TMP is removed then.
void convert_to_temporary(const BoothTable& table, OutputChannel& out = standard_output());

// Deletes USER-QZ.BAK, renames USER.QZ to it and USER-QZ.TMP to USER.QZ,
// never replacing a file. Throws Failure, saying where both the release 1.3
// and the converted data are, when a step cannot be done.
void swap_user_files();

// The whole program: warning, answer, booths, conversion, backup notice, swap.
void convert_user_file(BoothTable& table, OutputChannel& out = standard_output());

} // namespace qz
