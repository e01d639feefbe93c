#pragma once

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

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
    Directory directory;
    char name[NAME_CAPACITY] = {};
    EntryInfo info; // of the file at the end, as the rules saw it
};

// What the rules say of a data file's name. A run uses a file where no other
// user can have aimed it:
//   - a symbolic link is followed only where its owner is root, the user
//     running the program, or the owner of the file it leads to (systems that
//     tell no owners apart: never by a privileged run, always otherwise);
//   - a file with more than one hard link is used only by its owner, and
//     never by a privileged run, since another name may be anywhere;
//   - a file at the end of a link that bears a temporary file's name is
//     refused, since a run removes such a file as stale;
//   - a FIFO, a socket or a device is no data file.
enum class Resolution {
    resolved,
    cannot_open, // missing, a directory, a loop of links: the program's own message
    untrusted_link,
    several_links,
    temporary_name,
    not_regular,
    changed, // another file took the name between the look and the open
};

// Resolves `found` of `data` under the rules. `names_dropped` second names
// of the file are taken as gone already (a run drops them first).
Resolution resolve_data_file(const Directory& data, const DataFileName& found,
                             ResolvedFile& resolved, std::uint64_t names_dropped = 0);

// The refusal for a resolution that is not `resolved`, or go. `cannot_open`
// is the program's own message for a file it cannot open; `aftermath` ends
// the other messages ("no file was changed").
Verdict resolution_verdict(Resolution resolution, const ResolvedFile& resolved,
                           const Failure& cannot_open, const char* aftermath);

// Opens the file that `resolved` found, as `open_as`: refused when what was
// opened is not what the rules looked at (a link or another name swapped in
// between), or when it cannot be opened.
Verdict open_resolved_file(const ResolvedFile& resolved, Access open_as, File& file,
                           const Failure& cannot_open, const char* aftermath);

// Resolves and then opens the file as `open_as`, for a run that needs
// `access` (a run that only looks opens for reading what the acting run
// updates): refused when the rules refuse it, when it cannot be opened for
// `access` (a read-only, immutable or append-only file is never updated,
// not even by root), or when what was opened is not what the rules looked
// at (a link or another name swapped in between).
Verdict open_data_file(const Directory& data, const DataFileName& found, Access access,
                       Access open_as, ResolvedFile& resolved, File& file,
                       const Failure& cannot_open, const char* aftermath,
                       std::uint64_t names_dropped = 0);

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

// What stands in the way of putting a new file in place of `target` in
// `directory`, through a temporary file of `bytes` bytes made beside it, or
// of removing or renaming `target` there. The marks and owners are those
// the system keeps; a directory that cannot be described stands in the way
// with the system's error.
enum class Obstacle {
    none,
    cannot_look,            // the directory could not be described
    directory_not_writable, // this user may not make or remove entries there
    owner_may_not_write,    // nor may the owner that a privileged run acts as
    read_only_mount,
    directory_marked, // immutable or append-only
    file_marked,
    owners_only, // only the owners of a file, or of the directory, remove its name
    // The system lets this user neither remove nor rename the entry itself
    // (where that is the entry's to decide, or a handle on it forbids it).
    entry_not_removable,
    no_room, // with the new file's blocks
    no_free_entry,
    owner_not_kept, // the new file could not be given the old one's owner
    group_not_kept, // or its group
};
struct ObstacleCheck {
    Obstacle obstacle = Obstacle::none;
    Error error;                  // what the system said, where it said something
    std::uint64_t free_bytes = 0; // no_room
    std::uint64_t bytes = 0;      // no_room: the bytes the new file takes at most
    std::uint64_t needed = 0;     // no_room: those bytes in whole blocks
    char owner[64] = {};          // of the target: owners_only, owner_not_kept
    bool owner_is_root = false;   // that owner is root
    char group[64] = {};          // of the target: group_not_kept
    char user[64] = {};           // whom the run acts as: owners_only, owner_may_not_write
};

// Making a file of `bytes` bytes beside `target` and renaming it in its
// place. `target` is the entry under the name, `contents` the file whose
// owner and group the new file must keep (the same, but where the name is a
// link). `actor`: whom the run acts as there (none: the user running it).
ObstacleCheck check_replacement(const Directory& directory, const char* name,
                                const EntryInfo& target, const EntryInfo& contents,
                                std::uint64_t bytes, bool temporary_exists,
                                const Actor* actor = nullptr);

// Removing or renaming `target`, the entry `name` of `directory`.
ObstacleCheck check_removal(const Directory& directory, const char* name, const EntryInfo& target,
                            const Actor* actor = nullptr);

// The refusal of `program` for a new `file` that could not keep the old
// one's owner or group (`owner_not_kept`, `group_not_kept`), or go.
Verdict owner_refusal(const ObstacleCheck& check, const char* file, const char* program);

// votefix's refusal for the obstacle `check` found to a new `file` made
// beside it (BOOTH.QZ; USER.QZ, where the votes move), `contents` naming
// what the new file holds ("the new booth file"), or go.
Verdict replacement_obstacle_refusal(const ObstacleCheck& check, const char* file,
                                     const char* contents);

} // namespace qz
