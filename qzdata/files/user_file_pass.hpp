#pragma once

#include "qzdata/files/file_rules.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/formats/user_file_release.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>

// USER.QZ opened for one pass over its records, and its records in
// batches, for the one walk over them (record_walk.hpp) that every pass
// makes.

namespace qz {

struct UserFilePass {
    ResolvedFile resolved;
    File file;
    std::int16_t user_count = 0;
    std::uint64_t size = 0;
    EntryInfo info;                       // of the file opened
    Release records = Release::undecided; // as weigh_release found them
};

// Opens USER.QZ of `data` for a pass needing `access` (opened as `open_as`:
// a run that only looks reads what an acting run updates), under the rules
// of file_rules.hpp, and reads its header and size. `cannot_open` is the
// program's own problem for a file it cannot open. `names_dropped`: as for
// resolve_data_file.
Finding open_user_file(const Directory& data, Access access, Access open_as, UserFilePass& pass,
                       ProblemCode cannot_open, std::uint64_t names_dropped = 0);
// The same for USER.QZ as the run found it (`user`, look_up_data_file).
Finding open_user_file(const Directory& data, const DataFileLook& user, Access access,
                       Access open_as, UserFilePass& pass, ProblemCode cannot_open,
                       std::uint64_t names_dropped = 0);

// Opens the name that `resolved` found again for reading, never following a
// link, and reads its header and size as open_user_file does: for a pass
// that must meet whatever file stands there now, where no link led an
// earlier pass (ResolvedFile::linked). `replaced` where a link stands there
// now, `cannot_open` where nothing can be opened.
Finding reopen_resolved_user_file(const ResolvedFile& resolved, UserFilePass& pass,
                                  ProblemCode cannot_open, ProblemCode replaced);

// Which release the records of `pass` read as (ReleaseEvidence), from its
// first records, read in the batches of a pass of `record_size`-byte
// records; undecided where the file is shorter than its records. Refused
// when a read fails.
Finding weigh_release(UserFilePass& pass, std::size_t record_size);

// Where the swap of a conversion goes by a hard link and an unlink (file
// systems that cannot rename without replacing), a run cut off between the
// two leaves USER.QZ sharing its file with a second name: USER-QZ.BAK when it
// was cut in the first rename (the backup then goes again, so that USER.QZ
// is converted anew), USER-QZ.TMP in the second (which the swap would have
// removed next). `second` is that name; none stands when `found` is false.
struct SecondName {
    bool found = false;
    DataFileName name{};
};

// Finds that second name of USER.QZ in `data`, `user` being USER.QZ as the
// run found it (look_up_data_file); a run that drops USER-QZ.BAK too gives
// `with_backup`. Returns how many names the checks
// count as dropped (for open_user_file's `names_dropped`): the name goes
// only once every check has passed, so that a refusal changes nothing. A
// name that the run could not remove there (an immutable or append-only
// directory, say) is not found: the file keeps two names, and the rules
// weigh them as they are.
std::uint64_t find_second_name(const Directory& data, const DataFileLook& user, bool with_backup,
                               SecondName& second);

// Removes the second name found, so that USER.QZ has one name again: the
// run's first change, before anything else is made or removed. The refusal
// naming it where the removal fails, for the run to stop at with nothing
// changed (the rules took the name as gone).
[[nodiscard]] Finding drop_second_name(const Directory& data, const SecondName& second);

// Where the file system gives no file a second name, the swap of a
// conversion renames USER.QZ to USER-QZ.BAK, then USER-QZ.TMP to USER.QZ. A
// run cut off between the two leaves no USER.QZ at all, the release 1.3 file
// as USER-QZ.BAK and the complete converted file, of the same user count, as
// USER-QZ.TMP (one name each, one owner and group, as the conversion made
// them). userconv finishes that swap once its checks pass.
struct CutSwap {
    bool found = false;
    DataFileName backup{};
    std::int16_t user_count = 0;
    EntryInfo temporary; // USER-QZ.TMP, which the swap renames to USER.QZ
};

// Finds that state in `data`, `user` being USER.QZ as the run found it;
// `found` is false in any other.
void find_cut_swap(const Directory& data, const DataFileLook& user, CutSwap& cut);

// The records of a pass, in batches of whole records of at least 64 KiB,
// through one buffer: what walk_records (record_walk.hpp) reads them with.
// Only one walk is under way at a time.
class RecordBatches {
public:
    static constexpr std::size_t LEAST_BATCH_BYTES = 64 * 1024;

    RecordBatches(const UserFilePass& pass, std::size_t record_size);

    // Reads the next batch; false after the last announced record, or when a
    // read failed or the file ended early (see `shortfall`).
    bool next();

    std::uint8_t* bytes() const { return bytes_; }
    int first() const { return first_; } // the index of its first record
    int count() const { return count_; }
    std::uint64_t offset() const;

    // Where a read stopped short of the announced records: a finding of
    // `code` naming the byte where it stopped and the system's error (or
    // that the file ended early); none while every read gave its batch.
    Finding shortfall(ProblemCode code) const;

private:
    const UserFilePass& pass_;
    std::uint8_t* bytes_; // the one buffer of every walk
    std::size_t record_size_;
    int per_batch_;
    int first_ = 0;
    int count_ = 0;
    bool started_ = false;
    bool fell_short_ = false;
    std::uint64_t stopped_at_ = 0;
    Error error_;
};

} // namespace qz
