/*
 * Puts a finished new file in a data file's place, in steps that each return an empty finding on
 * success. replace_durably() seals the new file, checks both names and renames, and stops at the
 * first finding. Up to the rename each failure tries to discard the new file; after it the new
 * file stays.
 */
#include "qzdata/files/durable_replace.hpp"

namespace qz {

namespace {

// A finding about the data file's name, as the replacement calls it.
Finding about_name(const Replacement& replacement, ProblemCode code)
{
    Finding found(code);
    if (replacement.file != nullptr)
        found.set(TextField::file, replacement.file);
    return found;
}

} // namespace

Finding discard_before_rename(TemporaryFile& new_file, Finding found, ProblemCode kept)
{
    // An error from discard() means the new file is still there; with `kept` as none the finding
    // goes back unchanged.
    if (new_file.discard() && kept != ProblemCode::none)
        return found.as(kept);
    return found;
}

Finding seal_replacement(const Replacement& replacement, const FileSink& sink, Error written)
{
    File& file = replacement.new_file.file();
    // Fixed before the sync, as `written` is reused below for the sync and close errors: the first
    // failure is the one reported, and later steps are skipped.
    const bool failed = written || sink.stalled;
    if (!failed)
        written = sync(file);
    if (!failed && !written)
        written = file.close();
    // A stalled sink may leave `written` empty, so it is asked about separately.
    if (!written && !sink.stalled)
        return {};
    Finding unwritten(replacement.problems.unwritten);
    unwritten.set(written);
    if (sink.stalled)
        unwritten.set(Reason::took_nothing);
    return discard_before_rename(replacement.new_file, unwritten,
                                 replacement.problems.unwritten_kept);
}

Finding check_replacement_names(const Replacement& replacement, EntryInfo& data_file)
{
    // With Follow::no a link put under the name is described itself, so it cannot pass for the
    // file it leads to.
    if (describe(replacement.directory, replacement.name, Follow::no, data_file) ||
        data_file.identity != replacement.identity) {
        (void)replacement.new_file.discard();
        return about_name(replacement, replacement.problems.file_changed);
    }
    if (!replacement.new_file.still_ours()) {
        (void)replacement.new_file.discard();
        return about_name(replacement, replacement.problems.new_file_changed);
    }
    return {};
}

Finding rename_replacement(const Replacement& replacement)
{
    TemporaryFile& new_file = replacement.new_file;
    if (Error error =
            rename_entry(replacement.directory, new_file.name(), replacement.name, Replace::yes)) {
        // A file system remounted read-only meanwhile keeps the new file too.
        Finding found = about_name(replacement, replacement.problems.not_renamed);
        found.set(error);
        return discard_before_rename(new_file, found, replacement.problems.not_renamed_kept);
    }
    // Only after the rename succeeded: the file now bears the data file's name and is no longer a
    // temporary one to remove.
    new_file.keep();
    // A failure here is reported without undoing anything, since the new contents already stand
    // under the name.
    if (Error synced = sync(replacement.directory)) {
        Finding found = about_name(replacement, replacement.problems.directory_not_synced);
        found.set(synced);
        return found;
    }
    return {};
}

Finding replace_durably(const Replacement& replacement, const FileSink& sink, Error written)
{
    if (Finding failed = seal_replacement(replacement, sink, written))
        return failed;
    EntryInfo data_file;
    if (Finding changed = check_replacement_names(replacement, data_file))
        return changed;
    return rename_replacement(replacement);
}

} // namespace qz
