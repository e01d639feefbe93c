#pragma once

#include "qzdata/files/temporary_file.hpp"
#include "qzdata/output/block_buffer.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

// A data file replaced whole by a new file made beside it (a TemporaryFile,
// made like the data file): once the new contents are written, the new file
// is synced and closed; right before the rename, the data file's name must
// still hold the file that was read and the new file's name the file this
// run made; then the new file is renamed over the data file, and the
// directory is synced. Until the rename the data file is as it was; a crash
// at any moment leaves the old file or the whole new one under the name.
// A failure before the rename removes the new file, unless the run keeps it
// (TemporaryFile::keep) because it holds what must not be lost.

namespace qz {

// What each failure of one replacement is in the words of its program: each
// member the problem that case is, a `_kept` one where the new file could not
// be removed as well (none: the same problem as without).
struct ReplaceProblems {
    ProblemCode unwritten; // a write, the sync or the close of the new file failed
    ProblemCode unwritten_kept = ProblemCode::none;
    ProblemCode file_changed;     // the data file's name holds another file
    ProblemCode new_file_changed; // the new file's name holds another file
    ProblemCode not_renamed;
    ProblemCode not_renamed_kept = ProblemCode::none;
    ProblemCode directory_not_synced; // renamed, but its directory not synced
};

// One replacement: `new_file`, made in `directory`, is to take the place of
// `name` there, which held the file `identity` when it was read. `file`,
// where given, is what the findings about the data file's name (its check,
// the rename and the sync) call it.
struct Replacement {
    TemporaryFile& new_file;
    const Directory& directory;
    const char* name;
    FileIdentity identity;
    const ReplaceProblems& problems;
    const char* file = nullptr;
};

// The finding of a failure before the rename, which says what became of the
// new file: it is removed first (on a failing disk that can fail too), and
// the finding is `kept` where it stays.
Finding discard_before_rename(TemporaryFile& new_file, Finding found, ProblemCode kept);

// The new contents are written through `sink` (`written`: the error of the
// writes or of what followed them, if any): syncs and closes the new file.
// A write that stalled fails it as an error does.
Finding seal_replacement(const Replacement& replacement, const FileSink& sink, Error written);

// Right before the rename: both names still hold what they did. `data_file`
// is what the data file's name holds now.
Finding check_replacement_names(const Replacement& replacement, EntryInfo& data_file);

// Renames the new file over the data file, which keeps it from then on, and
// syncs the directory.
Finding rename_replacement(const Replacement& replacement);

// The whole replacement once the new contents are written: sealed, both
// names checked, renamed, the directory synced.
Finding replace_durably(const Replacement& replacement, const FileSink& sink, Error written);

} // namespace qz
