#include "qzdata/files/loaded_booth_file.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/output/block_buffer.hpp"

#include <cstdint>

namespace qz {

namespace {

const char NO_FILE_CHANGED[] = "no file was changed";

// The name still holds the file that was loaded: neither replaced nor
// swapped for a link since.
bool still_loaded(const LoadedBoothFile& loaded, EntryInfo& now)
{
    return !describe(loaded.resolved.directory, loaded.resolved.name, Follow::no, now) &&
           now.identity == loaded.identity;
}

Failure read_only(const char* aftermath)
{
    return Failure::on_standard_error("BOOTH.QZ is read-only, so it cannot be rewritten; %s.\n",
                                      aftermath);
}

ObstacleCheck only(Obstacle obstacle)
{
    ObstacleCheck check;
    check.obstacle = obstacle;
    return check;
}

// A new BOOTH.QZ through BOOTH-QZ.TMP, as votefix words what stands in its way.
Verdict obstacle_refusal(const ObstacleCheck& check)
{
    return replacement_obstacle_refusal(check, BOOTH_FILE_NAME, "the new booth file");
}

// A stale BOOTH-QZ.TMP that the rule keeps; `removal` says who stands in
// the way of removing it, where its directory lets only owners remove it.
Verdict stale_refusal(StaleTemporary stale, const ObstacleCheck& removal, const Actor& actor)
{
    return kept_temporary_refusal(stale, removal, actor, BOOTH_FILE_NAME, BOOTH_TEMPORARY_NAME);
}

// The rule for a stale BOOTH-QZ.TMP beside the loaded file: whom the run
// acts as there (`actor`, which must outlive the rule), and the data files
// of the run whose names it must not take: BOOTH.QZ, and USER.QZ once it is
// known.
StaleRule booth_temporary_rule(const LoadedBoothFile& loaded, const EntryInfo& booth_file,
                               const FileIdentity* user_file, Actor& actor)
{
    actor_for(loaded.elsewhere, booth_file, actor);
    StaleRule rule;
    rule.actor = &actor;
    rule.never_remove(loaded.identity);
    if (user_file != nullptr)
        rule.never_remove(*user_file);
    return rule;
}

} // namespace

namespace {

// BOOTH.QZ's bytes, for the reader of its format and for a watcher of them.
class FileBytes final : public ByteSource {
public:
    FileBytes(const File& file, BoothFileWatcher* watcher) : file_(file), watcher_(watcher) {}

    Transfer read_at(std::uint64_t offset, void* buffer, std::size_t count) override
    {
        Transfer read = qz::read_at(file_, offset, buffer, count);
        if (read.error)
            return read;
        if (watcher_ != nullptr)
            watcher_->bytes_read(static_cast<const unsigned char*>(buffer), read.count);
        next_ = offset + read.count;
        ended_ = read.count < count; // fewer only at the end of the file
        return read;
    }

    // The bytes after the last that the reader took in, to the end of the
    // file, for the watcher.
    void read_rest()
    {
        unsigned char block[4096];
        while (!ended_) {
            Transfer read = qz::read_at(file_, next_, block, sizeof block);
            if (read.error) {
                watcher_->file_ended(read.error);
                return;
            }
            watcher_->bytes_read(block, read.count);
            next_ += read.count;
            ended_ = read.count < sizeof block;
        }
        watcher_->file_ended({});
    }

private:
    const File& file_;
    BoothFileWatcher* watcher_;
    std::uint64_t next_ = 0;
    bool ended_ = false;
};

Verdict load_resolved_file(BoothTable& table, const Failure& cannot_open, LoadedBoothFile& loaded)
{
    if (Verdict refusal =
            resolution_verdict(loaded.resolution, loaded.resolved, cannot_open, NO_FILE_CHANGED))
        return refusal;
    // Opened where the resolution found it; what is read must be what the
    // rules looked at.
    File file;
    if (Verdict refusal =
            open_resolved_file(loaded.resolved, Access::read, file, cannot_open, NO_FILE_CHANGED))
        return refusal;
    loaded.identity = loaded.resolved.info.identity;
    FileBytes bytes(file, loaded.watcher);
    BoothFileReader reader(bytes);
    Finding found = read_booth_table(reader, table);
    if (!found && loaded.watcher != nullptr) {
        loaded.watcher->table_loaded(table);
        bytes.read_rest();
    }
    (void)file.close(); // only read: nothing is lost if the close fails
    if (found)
        return Failure::of(found.set(Aftermath::nothing_changed));
    return {};
}

} // namespace

Failure booth_file_changed(const char* aftermath)
{
    return Failure::on_standard_error(
        "BOOTH.QZ changed during the run: it is no longer the file that was loaded; %s.\n",
        aftermath);
}

void resolve_booth_file(const Directory& data, LoadedBoothFile& loaded)
{
    loaded.resolution =
        resolve_data_file(data, find_data_file(data, BOOTH_FILE_NAME), loaded.resolved);
    loaded.elsewhere = loaded.resolution == Resolution::resolved &&
                       !same_directory(data, loaded.resolved.directory);
}

void read_booth_file(BoothTable& table, LoadedBoothFile& loaded)
{
    // The words for a file that cannot be opened are each program's own:
    // none yet, and no other refusal is without words.
    const Failure cannot_open(Channel::console, "");
    loaded.load_refusal = load_resolved_file(table, cannot_open, loaded);
    loaded.unopenable = loaded.load_refusal &&
                        loaded.load_refusal->channel() == cannot_open.channel() &&
                        loaded.load_refusal->text()[0] == '\0';
}

Verdict load_verdict(const LoadedBoothFile& loaded, const char* open_failure_message)
{
    if (loaded.unopenable)
        return Failure(Channel::console, open_failure_message);
    return loaded.load_refusal;
}

Verdict load_booth_table(BoothTable& table, const char* open_failure_message,
                         LoadedBoothFile& loaded)
{
    read_booth_file(table, loaded);
    return load_verdict(loaded, open_failure_message);
}

void load_booths(BoothTable& table, const char* open_failure_message, LoadedBoothFile& loaded)
{
    if (Verdict refusal = load_booth_table(table, open_failure_message, loaded))
        throw *refusal;
}

void load_booths(const Directory& data, BoothTable& table, const char* open_failure_message)
{
    LoadedBoothFile loaded;
    resolve_booth_file(data, loaded);
    load_booths(table, open_failure_message, loaded);
}

Verdict booth_file_protection(const LoadedBoothFile& loaded)
{
    EntryInfo now;
    if (!still_loaded(loaded, now))
        return booth_file_changed(NO_FILE_CHANGED);
    if (now.read_only)
        return read_only(NO_FILE_CHANGED);
    // The new file takes the place of this name alone: the others would keep
    // the old booths, and two data directories that share the file would
    // part without a word. Whose file it is does not matter.
    if (now.links > 1)
        return Failure::on_standard_error(
            "BOOTH.QZ has more than one hard link, so it is not rewritten: the new file would "
            "take the place of this name alone, and the other names would keep the old booths. "
            "Make each of the others a symbolic link to it; no file was changed.\n");
    // A file or directory marked immutable or append-only cannot be renamed
    // over; the system would refuse only at the very end.
    if (now.immutable)
        return obstacle_refusal(only(Obstacle::file_marked));
    EntryInfo directory;
    if (!describe(loaded.resolved.directory, ".", Follow::no, directory) && directory.immutable)
        return obstacle_refusal(only(Obstacle::directory_marked));
    return {};
}

Verdict booth_file_replacement(const BoothTable& table, const LoadedBoothFile& loaded)
{
    EntryInfo now;
    if (!still_loaded(loaded, now))
        return booth_file_changed(NO_FILE_CHANGED);
    const Directory& directory = loaded.resolved.directory;
    Actor actor;
    const StaleRule rule = booth_temporary_rule(loaded, now, nullptr, actor);
    ObstacleCheck removal;
    const StaleTemporary stale = stale_temporary(directory, BOOTH_TEMPORARY_NAME, rule, &removal);
    ObstacleCheck check =
        check_replacement(directory, loaded.resolved.name, now, now, widest_booth_file_size(table),
                          stale != StaleTemporary::none, &actor);
    if (check.obstacle != Obstacle::none && check.obstacle != Obstacle::no_room &&
        check.obstacle != Obstacle::no_free_entry)
        return obstacle_refusal(check);
    // A stale one that the rule keeps, before the room that it would free.
    if (Verdict kept = stale_refusal(stale, removal, actor))
        return kept;
    return obstacle_refusal(check);
}

Verdict booth_temporary_of_user_file(const LoadedBoothFile& loaded, const FileIdentity& user_file)
{
    EntryInfo now;
    if (!still_loaded(loaded, now))
        return booth_file_changed(NO_FILE_CHANGED);
    Actor actor;
    StaleRule rule;
    rule.never_remove(user_file);
    if (stale_temporary(loaded.resolved.directory, BOOTH_TEMPORARY_NAME, rule) ==
        StaleTemporary::kept_data_file)
        return stale_refusal(StaleTemporary::kept_data_file, {}, actor);
    return {};
}

void check_booth_file_replaceable(const BoothTable& table, LoadedBoothFile& loaded, Checks& checks)
{
    if (!checks.pass(booth_file_protection(loaded)) ||
        !checks.pass(booth_file_replacement(table, loaded)) || !checks.acting())
        return;
    make_booth_temporary(table, loaded, nullptr);
}

void make_booth_temporary(const BoothTable& table, LoadedBoothFile& loaded,
                          const FileIdentity* user_file)
{
    // The temporary file is made now and holds the room of the new contents
    // until the save, so that a full disk stops the run before USER.QZ is
    // touched. It is made like the file it replaces.
    const Directory& directory = loaded.resolved.directory;
    File model;
    EntryInfo opened;
    if (open_file(directory, loaded.resolved.name, Access::read, model) ||
        describe(model, opened) || opened.identity != loaded.identity)
        throw booth_file_changed(NO_FILE_CHANGED);
    Actor actor;
    const StaleRule rule = booth_temporary_rule(loaded, opened, user_file, actor);
    TemporaryFile& temporary = loaded.temporary;
    Error error = temporary.create(directory, BOOTH_TEMPORARY_NAME, model, rule);
    if (error && temporary.removed_stale())
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: creating %s failed (%s); a stale %s was removed "
            "first, and no other file was changed.\n",
            BOOTH_TEMPORARY_NAME, error.text(), BOOTH_TEMPORARY_NAME);
    if (error)
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: creating %s failed (%s); no file was changed.\n",
            BOOTH_TEMPORARY_NAME, error.text());
    // Kept by the rule, though the check found none: put there since.
    if (!temporary.made()) {
        ObstacleCheck removal;
        (void)stale_temporary(directory, BOOTH_TEMPORARY_NAME, rule, &removal);
        throw *stale_refusal(temporary.stale(), removal, actor);
    }
    const std::uint64_t widest = widest_booth_file_size(table);
    error = resize(temporary.file(), widest, Space::reserve);
    if (error) {
        (void)temporary.discard();
        if (temporary.removed_stale())
            throw Failure::on_standard_error(
                "BOOTH.QZ could not be rewritten: reserving %llu bytes for %s failed (%s); a "
                "stale %s was removed first, and no other file was changed.\n",
                static_cast<unsigned long long>(widest), BOOTH_TEMPORARY_NAME, error.text(),
                BOOTH_TEMPORARY_NAME);
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: reserving %llu bytes for %s failed (%s); no file "
            "was changed.\n",
            static_cast<unsigned long long>(widest), BOOTH_TEMPORARY_NAME, error.text());
    }
    loaded.reserved = widest;
}

namespace {

void write_to_block(void* buffer, const char* bytes, std::size_t count)
{
    static_cast<BlockBuffer*>(buffer)->put(bytes, count);
}

[[noreturn]] void refuse_booth_write(LoadedBoothFile& loaded, const Error& error)
{
    (void)loaded.temporary.discard();
    throw Failure::on_standard_error(
        "BOOTH.QZ could not be rewritten: writing %s failed (%s); BOOTH.QZ is unchanged.\n",
        BOOTH_TEMPORARY_NAME, error.text());
}

} // namespace

void save_booths(const BoothTable& table, LoadedBoothFile& loaded)
{
    const char* const unchanged = "BOOTH.QZ is unchanged";
    // Made read-only while the passes ran: the operator wants it kept.
    EntryInfo now;
    if (still_loaded(loaded, now) && now.read_only) {
        (void)loaded.temporary.discard();
        throw read_only(unchanged);
    }
    // A caller that changed nothing before the save may leave the check to it.
    if (!loaded.temporary.made()) {
        Checks checks(Checks::Mode::act);
        check_booth_file_replaceable(table, loaded, checks);
    }
    File& file = loaded.temporary.file();

    static char block[512];
    FileSink sink{&file};
    BlockBuffer buffer(block, sizeof block, FileSink::write, &sink);
    write_normal_form(table, write_to_block, &buffer);
    Error error = buffer.flush();
    // The reservation made the file as long as the widest contents could be.
    if (!error && sink.offset < loaded.reserved)
        error = resize(file, sink.offset, Space::cut);
    if (!error)
        error = sync(file);
    if (!error)
        error = file.close();
    if (error)
        refuse_booth_write(loaded, error);

    // Right before the rename: the name must still hold the file that was
    // loaded, and the temporary file be the one this run made.
    if (!still_loaded(loaded, now)) {
        (void)loaded.temporary.discard();
        throw booth_file_changed("it was not rewritten");
    }
    if (!loaded.temporary.still_ours()) {
        (void)loaded.temporary.discard();
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: %s changed during the run, it is no longer the file "
            "this run made; BOOTH.QZ is unchanged.\n",
            BOOTH_TEMPORARY_NAME);
    }
    error = rename_entry(loaded.resolved.directory, BOOTH_TEMPORARY_NAME, loaded.resolved.name,
                         Replace::yes);
    if (error) {
        // USER.QZ is tidied already; a file system remounted read-only
        // meanwhile keeps BOOTH-QZ.TMP too.
        if (!loaded.temporary.discard())
            throw Failure::on_standard_error(
                "BOOTH.QZ could not be rewritten: renaming %s over it failed (%s); BOOTH.QZ is "
                "unchanged and %s was removed, but USER.QZ is tidied already: run votefix again "
                "to save the tallies, which it counts anew from USER.QZ.\n",
                BOOTH_TEMPORARY_NAME, error.text(), BOOTH_TEMPORARY_NAME);
        throw Failure::on_standard_error(
            "BOOTH.QZ could not be rewritten: renaming %s over it failed (%s); BOOTH.QZ is "
            "unchanged and %s is left beside it, but USER.QZ is tidied already: run votefix "
            "again once the file system can be written, which removes %s and saves the "
            "tallies, counted anew from USER.QZ.\n",
            BOOTH_TEMPORARY_NAME, error.text(), BOOTH_TEMPORARY_NAME, BOOTH_TEMPORARY_NAME);
    }
    loaded.temporary.keep();
    error = sync(loaded.resolved.directory);
    if (error)
        throw Failure::on_standard_error(
            "BOOTH.QZ was rewritten, but its directory could not be synced (%s); the new contents "
            "may not survive a crash.\n",
            error.text());
}

} // namespace qz
