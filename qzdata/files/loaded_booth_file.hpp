#pragma once

#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/temporary_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>

// BOOTH.QZ as a run reaches it on disk: found and resolved once, loaded into
// the table, and at the end replaced whole and durably by the table in
// normal form. The new contents go to BOOTH-QZ.TMP beside the file the name
// leads to, which is made before anything else is changed and holds the
// room of the widest contents the table can take; it is synced, checked to
// be still the file this run made while the name still holds the file that
// was loaded, renamed over it, and the directory is synced. A crash at any
// moment leaves either the old file or the new one under the name.

namespace qz {

// votefix's words for what stands in the way of a new BOOTH.QZ, and for a
// stale temporary file beside the file it replaces (BOOTH-QZ.TMP; USER-MV.TMP
// where the votes move).
extern const ObstacleProblems BOOTH_REWRITE_PROBLEMS;
extern const TemporaryProblems REWRITE_TEMPORARY_PROBLEMS;

// Sees the bytes of BOOTH.QZ as a load reads them, in file order and each
// byte once, and then the rest of the file to its end: a look that compares
// the file with what a save would write reads it once.
class BoothFileWatcher {
public:
    virtual void bytes_read(const unsigned char* bytes, std::size_t count) = 0;
    // The table is loaded; the bytes after it are read for the watcher alone.
    virtual void table_loaded(const BoothTable& table) = 0;
    // The end of the file, or the error of a read after the table that failed.
    virtual void file_ended(const Error& error) = 0;

protected:
    ~BoothFileWatcher() = default;
};

struct LoadedBoothFile {
    // The rules' refusal of the name, none where it resolved.
    Finding resolution;
    // The program's own problem for a BOOTH.QZ it cannot open.
    ProblemCode cannot_open = ProblemCode::none;
    ResolvedFile resolved;
    // It lies in another directory than the data directory.
    bool elsewhere = false;
    FileIdentity identity; // of the file that was read
    TemporaryFile temporary;
    std::uint64_t reserved = 0;
    // Set before the load, where a look watches the bytes it reads.
    BoothFileWatcher* watcher = nullptr;
    // How the load ended: its refusal, or none (see load_verdict).
    Finding load_refusal;
};

// Finds BOOTH.QZ in `data` and resolves it under the rules, without opening
// it: a run learns which directory it will write in, to lock it first.
// `cannot_open`: the program's own problem for a file it cannot open.
void resolve_booth_file(const Directory& data, LoadedBoothFile& loaded, ProblemCode cannot_open);

// Fills `table` from the resolved BOOTH.QZ (see read_booth_table): the
// refusal of the rules, of the open, or of the format, or none. A watcher set
// in `loaded` sees every byte read and, once the table is loaded, the rest of
// the file.
Finding load_booth_table(BoothTable& table, LoadedBoothFile& loaded);

// load_booth_table in two steps: the load, whose outcome `loaded` keeps,
// and its refusal in the words of a program whose own problem for a BOOTH.QZ
// that cannot be opened is `cannot_open`. One load answers both programs'
// checks in a look at them (qzcheck).
void read_booth_file(BoothTable& table, LoadedBoothFile& loaded);
Finding load_verdict(const LoadedBoothFile& loaded, ProblemCode cannot_open);

// BOOTH.QZ of `data`, resolved and loaded at once: a run that only reads it.
Finding load_booths(const Directory& data, BoothTable& table, ProblemCode cannot_open);

// Whether the loaded BOOTH.QZ holds `table` in normal form, byte for byte,
// so that a save would write the very bytes it holds: false where the name
// no longer holds the file that was loaded, or a read fails.
bool booth_file_holds(const BoothTable& table, const LoadedBoothFile& loaded);

// Whether the loaded BOOTH.QZ, or its directory, protects it against
// replacement: the file is read-only, has another name that a new file would
// not take, or either is immutable or append-only. `seen`, where given,
// receives what the look at the name saw, for booth_file_replacement.
Finding booth_file_protection(const LoadedBoothFile& loaded, EntryInfo* seen = nullptr);

// Whether this run can replace the loaded BOOTH.QZ with `table`: it may make
// and remove files in the directory (in another directory than the data
// directory, a run as root only what the file's owner could: see Actor in
// file_rules.hpp), the new file can keep the old one's owner and group, no
// stale BOOTH-QZ.TMP stands there that the rule of temporary_file.hpp keeps,
// and the disk has room for the widest contents that `table` can be written
// as. `seen`: what booth_file_protection saw of the name just before, so
// that it is not asked again; none: the name is looked at here.
Finding booth_file_replacement(const BoothTable& table, const LoadedBoothFile& loaded,
                               const EntryInfo* seen = nullptr);

// Refused where a stale BOOTH-QZ.TMP beside the loaded BOOTH.QZ is another
// name of the user file `user_file`: the rule keeps it.
Finding booth_temporary_of_user_file(const LoadedBoothFile& loaded, const FileIdentity& user_file);

// Makes BOOTH-QZ.TMP beside the loaded BOOTH.QZ, like it, with the room for
// the widest contents of `table`, and keeps it for the save (it goes when
// `loaded` does, unless the save renamed it into place). A stale one there
// is removed first where the rule lets it, never when it is another name of
// BOOTH.QZ or of `user_file` (where given): this is the first change of a
// run, made once every check has passed (the file records whether it
// removed one).
Finding make_booth_temporary(const BoothTable& table, LoadedBoothFile& loaded,
                             const FileIdentity* user_file);

// The checks of protection and replacement above, before anything else is
// changed, and then BOOTH-QZ.TMP made: for a caller whose only change is the
// save.
Finding prepare_booth_save(const BoothTable& table, LoadedBoothFile& loaded);

// Writes `table` to the loaded BOOTH.QZ in normal form, replacing the file
// durably (prepared first where it was not). The problem where that cannot
// be done: BOOTH.QZ is then exactly as it was.
Finding save_booths(const BoothTable& table, LoadedBoothFile& loaded);

} // namespace qz
