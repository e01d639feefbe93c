#pragma once

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstdint>

// The rules of the data files, above the platform seam and written once:
// which file a data file's name may stand for, and whether a run can put a
// new file in place of one. The programs act on each answer, and qzcheck
// reports the same answer in the same words.

namespace qz {

inline constexpr const char BOOTH_TEMPORARY_NAME[] = "BOOTH-QZ.TMP";
inline constexpr const char TEMPORARY_USER_FILE_NAME[] = "USER-QZ.TMP";
inline constexpr const char BACKUP_USER_FILE_NAME[] = "USER-QZ.BAK";
// votefix's new USER.QZ while it moves the votes with their booths: a name
// of its own, since USER-QZ.TMP may hold the converted data of a conversion
// whose swap failed, or be a second name of USER.QZ left by one.
inline constexpr const char MOVED_USER_FILE_NAME[] = "USER-MV.TMP";

// Whether `name` (ignoring case) is the name of a file that a run makes for
// a while and removes when it finds one left by another run.
bool is_temporary_name(const char* name);

// A data file as the rules resolved it: its name in the data directory, and
// where the file that name leads to really lies.
struct ResolvedFile {
    DataFileName found;
    char name[NAME_CAPACITY] = {};
    EntryInfo info; // of the file at the end, as the rules saw it
    // The directory that holds the file: the data directory itself, or the
    // one a link led into, opened once.
    const Directory& directory() const { return in_data != nullptr ? *in_data : opened; }
    const Directory* in_data = nullptr; // the file lies in the data directory itself
    Directory opened;                   // else the directory it lies in
    bool linked = false;                // a link led there
};

// Who runs the program, asked of the system once for each run: a run holds a
// RunUser while it lasts, and every rule takes the answer from run_user().
// Outside a run each call asks the system.
class RunUser {
public:
    RunUser();
    ~RunUser();
    RunUser(const RunUser&) = delete;
    RunUser& operator=(const RunUser&) = delete;

private:
    friend RunningUser run_user();
    RunningUser user_;
    const RunUser* outer_;
};
RunningUser run_user();

// The rules of a data file's name. A run uses a file where no other user
// can have aimed it:
//   - a symbolic link is followed only where its owner is root, the user
//     running the program, or the owner of the file it leads to (systems that
//     tell no owners apart: never by a privileged run, always otherwise);
//   - a file with more than one hard link is used only by its owner, and
//     never by a privileged run, since another name may be anywhere;
//   - a file at the end of a link that bears a temporary file's name is
//     refused, since a run removes such a file as stale;
//   - a FIFO, a socket or a device is no data file.
//
// Resolves `found` of `data` under the rules: the refusal, or none. A file
// that is missing, is a directory or a loop of links is `cannot_open`, the
// program's own problem for a file it cannot open (none: the caller does
// without it). `names_dropped` second names of the file are taken as gone
// already (a run drops them first).
Finding resolve_data_file(const Directory& data, const DataFileName& found, ResolvedFile& resolved,
                          ProblemCode cannot_open, std::uint64_t names_dropped = 0);
// The same from a name found and described once (look_up_data_file).
Finding resolve_data_file(const Directory& data, const DataFileLook& look, ResolvedFile& resolved,
                          ProblemCode cannot_open, std::uint64_t names_dropped = 0);

// Whether `found` refuses a name that another user could have aimed: a link
// not followed, or a file of several names.
bool refuses_aimed_name(const Finding& found);

// Opens the file that `resolved` found, as `open_as`: refused when what was
// opened is not what the rules looked at (a link or another name swapped in
// between), or as `cannot_open` when it cannot be opened.
// `described`, where given, receives what describe said of the file opened.
Finding open_resolved_file(const ResolvedFile& resolved, Access open_as, File& file,
                           ProblemCode cannot_open, EntryInfo* described = nullptr);

// Resolves and then opens the file as `open_as`, for a run that needs
// `access` (a run that only looks opens for reading what the acting run
// updates): refused when the rules refuse it, when it cannot be opened for
// `access` (a read-only, immutable or append-only file is never updated,
// not even by root), or when what was opened is not what the rules looked
// at (a link or another name swapped in between).
Finding open_data_file(const Directory& data, const DataFileName& found, Access access,
                       Access open_as, ResolvedFile& resolved, File& file, ProblemCode cannot_open,
                       std::uint64_t names_dropped = 0);
// The same from a name found and described once; `opened` receives what
// describe said of the file opened.
Finding open_data_file(const Directory& data, const DataFileLook& look, Access access,
                       Access open_as, ResolvedFile& resolved, File& file, EntryInfo& opened,
                       ProblemCode cannot_open, std::uint64_t names_dropped = 0);

// Whom the rules judge a change of names in a directory for. A run acts as
// the user running it; but where a data file lies in another directory than
// the data directory, a privileged run acts there as the file's owner, and
// does only what that owner could do (make a file, remove a stale temporary
// file, rename over the file): a link of the owner's own may lead it into a
// directory of root's, such as a mail spool, where the owner may do far
// less than root.
struct Actor {
    RunningUser user;
    bool for_owner = false; // a privileged run, acting as the owner of the file
};

// Whether two open directories are one and the same.
bool same_directory(const Directory& a, const Directory& b);

// Who a run acts as in the directory that holds `file`; `elsewhere`: that
// directory is not the data directory.
void actor_for(bool elsewhere, const EntryInfo& file, Actor& actor);

// What stands in the way of putting a new file in place of a file of a
// directory, through a temporary file made beside it, or of removing or
// renaming the file there, as the problems of one purpose: votefix's rewrite
// of BOOTH.QZ, userconv's conversion, the removal of USER-QZ.BAK. Each member
// is the problem that obstacle is; none where the purpose does not stop at
// it (another check words it). The marks and owners are those the system
// keeps.
struct ObstacleProblems {
    const char* program = ""; // whom the owner problems tell to run as someone else
    ProblemCode cannot_look = ProblemCode::none; // the directory could not be described
    ProblemCode directory_not_writable =
        ProblemCode::none; // this user may not make or remove entries there
    ProblemCode owner_may_not_write =
        ProblemCode::none; // nor may the owner a privileged run acts as
    ProblemCode read_only_mount = ProblemCode::none;
    ProblemCode directory_marked = ProblemCode::none; // immutable or append-only
    ProblemCode file_marked = ProblemCode::none;
    // Only the owners of a file, or of the directory, remove its name.
    ProblemCode owners_only = ProblemCode::none;
    // The system lets this user neither remove nor rename the entry itself
    // (where that is the entry's to decide, or a handle on it forbids it).
    ProblemCode entry_not_removable = ProblemCode::none;
    // The new file could not be given the old one's owner (root, or another
    // user), or its group.
    ProblemCode root_not_kept = ProblemCode::none;
    ProblemCode owner_not_kept = ProblemCode::none;
    ProblemCode group_not_kept = ProblemCode::none;
    ProblemCode no_room = ProblemCode::none; // with the new file's blocks
    ProblemCode no_free_entry = ProblemCode::none;
};

// Making a file beside `target`, the entry `name` of `directory`, and
// renaming it in its place: the directory, the file's marks and name, and
// the owner and group that the new file must keep. `contents` is the file
// whose owner and group the new file must keep (the same as `target`, but
// where the name is a link); `file` names the target in the words. `actor`:
// whom the run acts as there (none: the user running it).
Finding check_replacement(const Directory& directory, const char* name, const EntryInfo& target,
                          const EntryInfo& contents, const ObstacleProblems& problems,
                          const char* file, const Actor* actor = nullptr);

// The room for that new file, of at most `bytes` bytes, and for its entry
// where no stale temporary file stands to be removed (`temporary_exists`). A
// file system that cannot say how full it is is left to the writes.
Finding check_room(const Directory& directory, std::uint64_t bytes, bool temporary_exists,
                   const ObstacleProblems& problems, const char* file);

// Removing or renaming `target`, the entry `name` of `directory`.
Finding check_removal(const Directory& directory, const char* name, const EntryInfo& target,
                      const ObstacleProblems& problems, const char* file,
                      const Actor* actor = nullptr);

// Whether this user may remove `target`, the entry `name` of `directory`:
// nothing stands in the way.
bool may_remove(const Directory& directory, const char* name, const EntryInfo& target);

} // namespace qz
