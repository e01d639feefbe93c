#include "qzdata/files/loaded_booth_file.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/replace_file.hpp"
#include "qzdata/output/failure.hpp"

#include <cstdint>

namespace qz {

namespace {

void write_to_replacement(void* replacement, const char* bytes, std::size_t count)
{
    static_cast<FileReplacement*>(replacement)->write(bytes, count);
}

[[noreturn]] void refuse_read_only_booth_file()
{
    throw Failure::on_standard_error(
        "BOOTH.QZ is read-only, so it cannot be rewritten; no file was changed.\n");
}

// Found only at the save, after the passes have run: USER.QZ may have changed.
[[noreturn]] void refuse_read_only_booth_file_at_save()
{
    throw Failure::on_standard_error(
        "BOOTH.QZ is read-only, so it cannot be rewritten; BOOTH.QZ is unchanged.\n");
}

} // namespace

void load_booths(BoothTable& table, const char* open_failure_message, LoadedBoothFile& loaded)
{
    DataFileName name = find_data_file(BOOTH_FILE_NAME);
    File file;
    Error error = open_resolved_for_reading(name.text, loaded.directory, loaded.name, file);
    if (is_link_refusal(error))
        refuse_link(name.text, error);
    if (!error)
        error = identity_of(file, loaded.identity);
    if (error)
        throw Failure(Channel::console, open_failure_message);
    BoothFileReader reader(file);
    read_booth_table(reader, table);
    (void)file.close(); // only read: nothing is lost if the close fails
}

void load_booths(BoothTable& table, const char* open_failure_message)
{
    LoadedBoothFile loaded;
    load_booths(table, open_failure_message, loaded);
}

void check_booth_file_not_protected(const LoadedBoothFile& loaded)
{
    if (is_read_only_in(loaded.directory, loaded.name))
        refuse_read_only_booth_file();
    // A file or directory marked immutable or append-only cannot be renamed
    // over; the system would refuse only at the very end.
    File file;
    if (!open_in_for_reading(loaded.directory, loaded.name, file) && is_immutable(file))
        throw Failure::on_standard_error(
            "BOOTH.QZ is immutable or append-only, so it cannot be rewritten; no file was "
            "changed.\n");
    (void)file.close();
    if (is_immutable(loaded.directory))
        throw Failure::on_standard_error(
            "The directory of BOOTH.QZ is immutable or append-only, so BOOTH.QZ cannot be "
            "rewritten; no file was changed.\n");
}

void check_booth_file_replaceable(const BoothTable& table, LoadedBoothFile& loaded)
{
    check_booth_file_not_protected(loaded);

    // The temporary file is made now and holds the room of the new contents
    // until the save, so that a full disk stops the run before USER.QZ is touched.
    const std::uint64_t widest = widest_booth_file_size(table);
    FileReplacement::Outcome outcome = loaded.replacement.begin(
        loaded.directory, loaded.name, loaded.identity, BOOTH_TEMPORARY_NAME, widest);
    if (!outcome.error)
        return;
    const char* reason = outcome.error.text();
    switch (outcome.step) {
    case FileReplacement::Step::changed:
        throw Failure::on_standard_error(
            "BOOTH.QZ changed during the run: it is no longer the file that was loaded; no file "
            "was changed.\n");
    case FileReplacement::Step::target:
        if (outcome.error.is(Error::Kind::read_only))
            refuse_read_only_booth_file();
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten (%s); no file was changed.\n", reason);
    case FileReplacement::Step::reserve:
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: reserving %llu bytes for %s failed (%s); no file "
            "was changed.\n",
            static_cast<unsigned long long>(widest), BOOTH_TEMPORARY_NAME, reason);
    default:
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: creating %s failed (%s); no file was changed.\n",
            BOOTH_TEMPORARY_NAME, reason);
    }
}

void save_booths(const BoothTable& table, LoadedBoothFile& loaded)
{
    // Made read-only while the passes ran: the operator wants it kept.
    if (is_read_only_in(loaded.directory, loaded.name)) {
        loaded.replacement.abandon();
        refuse_read_only_booth_file_at_save();
    }
    // A caller that changed nothing before the save may leave the check to it.
    if (!loaded.replacement.pending())
        check_booth_file_replaceable(table, loaded);
    FileReplacement& replacement = loaded.replacement;
    write_normal_form(table, write_to_replacement, &replacement);

    FileReplacement::Outcome outcome = replacement.commit();
    if (!outcome.error)
        return;
    const char* error_text = outcome.error.text();
    switch (outcome.step) {
    case FileReplacement::Step::sync_directory:
        throw Failure::on_standard_error(
            "BOOTH.QZ was rewritten, but its directory could not be synced (%s); "
            "the new contents may not survive a crash.\n",
            error_text);
    case FileReplacement::Step::changed:
        throw Failure::on_standard_error(
            "BOOTH.QZ changed during the run: it is no longer the file that was loaded; "
            "it was not rewritten.\n");
    case FileReplacement::Step::rename:
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: renaming %s over it failed (%s); "
            "BOOTH.QZ is unchanged.\n",
            BOOTH_TEMPORARY_NAME, error_text);
    default:
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: writing %s failed (%s); BOOTH.QZ is unchanged.\n",
            BOOTH_TEMPORARY_NAME, error_text);
    }
}

} // namespace qz
