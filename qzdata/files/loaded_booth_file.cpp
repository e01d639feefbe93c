#include "qzdata/files/loaded_booth_file.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/durable_replace.hpp"
#include "qzdata/output/block_buffer.hpp"

#include <cstdint>

namespace qz {

const ObstacleProblems BOOTH_REWRITE_PROBLEMS = {
    .program = "votefix",
    .cannot_look = ProblemCode::rewrite_directory_unreadable,
    .directory_not_writable = ProblemCode::rewrite_directory_not_writable,
    .owner_may_not_write = ProblemCode::rewrite_owner_may_not_write,
    .read_only_mount = ProblemCode::rewrite_read_only_mount,
    .directory_marked = ProblemCode::rewrite_directory_marked,
    .file_marked = ProblemCode::rewrite_file_marked,
    .owners_only = ProblemCode::rewrite_owners_only,
    .entry_not_removable = ProblemCode::rewrite_entry_not_removable,
    .root_not_kept = ProblemCode::root_not_kept,
    .owner_not_kept = ProblemCode::owner_not_kept,
    .group_not_kept = ProblemCode::group_not_kept,
    .no_room = ProblemCode::booth_file_no_room,
    .no_free_entry = ProblemCode::rewrite_no_free_entry,
};

const TemporaryProblems REWRITE_TEMPORARY_PROBLEMS = {
    .read_only = ProblemCode::stale_temporary_read_only,
    .directory = ProblemCode::stale_temporary_directory,
    .marked = ProblemCode::stale_temporary_marked,
    .owners_only = ProblemCode::stale_temporary_owners_only,
    .owners_only_for_owner = ProblemCode::stale_temporary_owners_only_for_owner,
    .not_removable = ProblemCode::stale_temporary_not_removable,
    .data_file = ProblemCode::stale_temporary_of_data_file,
    .not_created = ProblemCode::temporary_not_created,
};

namespace {

// The name still holds the file that was loaded: neither replaced nor
// swapped for a link since.
bool still_loaded(const LoadedBoothFile& loaded, EntryInfo& now)
{
    // A file that can no longer be described counts as changed. On success `now` holds fresh
    // details, which the callers use for the read-only mark, the owner and the group.
    return !describe(loaded.resolved.directory, loaded.resolved.name, Follow::no, now) &&
           now.identity == loaded.identity;
}

// What stands in the way of the new BOOTH.QZ, as votefix words it.
Finding rewrite_refusal(ProblemCode code)
{
    return Finding(code).set(TextField::file, BOOTH_FILE_NAME);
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

Finding load_resolved_file(BoothTable& table, LoadedBoothFile& loaded)
{
    if (loaded.resolution)
        return loaded.resolution;
    // Opened where the resolution found it; what is read must be what the
    // rules looked at.
    File file;
    if (Finding refusal =
            open_resolved_file(loaded.resolved, Access::read, file, loaded.cannot_open))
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
    return found;
}

} // namespace

void resolve_booth_file(const Directory& data, LoadedBoothFile& loaded, ProblemCode cannot_open)
{
    loaded.cannot_open = cannot_open;
    loaded.resolution = resolve_data_file(data, find_data_file(data, BOOTH_FILE_NAME),
                                          loaded.resolved, cannot_open);
    loaded.elsewhere = !loaded.resolution && !same_directory(data, loaded.resolved.directory);
}

void read_booth_file(BoothTable& table, LoadedBoothFile& loaded)
{
    loaded.load_refusal = load_resolved_file(table, loaded);
}

Finding load_verdict(const LoadedBoothFile& loaded, ProblemCode cannot_open)
{
    // The words for a file that cannot be opened are each program's own.
    if (loaded.load_refusal.is(loaded.cannot_open))
        return Finding(cannot_open);
    return loaded.load_refusal;
}

Finding load_booth_table(BoothTable& table, LoadedBoothFile& loaded)
{
    read_booth_file(table, loaded);
    return loaded.load_refusal;
}

Finding load_booths(const Directory& data, BoothTable& table, ProblemCode cannot_open)
{
    LoadedBoothFile loaded;
    resolve_booth_file(data, loaded, cannot_open);
    return load_booth_table(table, loaded);
}

Finding booth_file_protection(const LoadedBoothFile& loaded)
{
    EntryInfo now;
    if (!still_loaded(loaded, now))
        return Finding(ProblemCode::booth_file_changed);
    if (now.read_only)
        return Finding(ProblemCode::booth_file_read_only);
    // The new file takes the place of this name alone: the others would keep
    // the old booths, and two data directories that share the file would
    // part without a word. Whose file it is does not matter.
    if (now.links > 1)
        return Finding(ProblemCode::booth_file_linked);
    // A file or directory marked immutable or append-only cannot be renamed
    // over; the system would refuse only at the very end.
    if (now.immutable)
        return rewrite_refusal(ProblemCode::rewrite_file_marked);
    EntryInfo directory;
    if (!describe(loaded.resolved.directory, ".", Follow::no, directory) && directory.immutable)
        return rewrite_refusal(ProblemCode::rewrite_directory_marked);
    return {};
}

Finding booth_file_replacement(const BoothTable& table, const LoadedBoothFile& loaded)
{
    EntryInfo now;
    if (!still_loaded(loaded, now))
        return Finding(ProblemCode::booth_file_changed);
    const Directory& directory = loaded.resolved.directory;
    Actor actor;
    const StaleRule rule = booth_temporary_rule(loaded, now, nullptr, actor);
    bool stale_present = false;
    const Finding kept =
        stale_temporary(directory, BOOTH_TEMPORARY_NAME, rule, REWRITE_TEMPORARY_PROBLEMS,
                        BOOTH_FILE_NAME, stale_present);
    if (Finding blocked = check_replacement(directory, loaded.resolved.name, now, now,
                                            BOOTH_REWRITE_PROBLEMS, BOOTH_FILE_NAME, &actor))
        return blocked;
    // A stale one that the rule keeps, before the room that it would free.
    if (kept)
        return kept;
    return check_room(directory, widest_booth_file_size(table), stale_present,
                      BOOTH_REWRITE_PROBLEMS, BOOTH_FILE_NAME);
}

Finding booth_temporary_of_user_file(const LoadedBoothFile& loaded, const FileIdentity& user_file)
{
    EntryInfo now;
    if (!still_loaded(loaded, now))
        return Finding(ProblemCode::booth_file_changed);
    StaleRule rule;
    rule.never_remove(user_file);
    bool present = false;
    Finding kept = stale_temporary(loaded.resolved.directory, BOOTH_TEMPORARY_NAME, rule,
                                   REWRITE_TEMPORARY_PROBLEMS, BOOTH_FILE_NAME, present);
    // The rest of the rule was the replacement's check.
    return kept.is(REWRITE_TEMPORARY_PROBLEMS.data_file) ? kept : Finding();
}

Finding prepare_booth_save(const BoothTable& table, LoadedBoothFile& loaded)
{
    if (Finding refusal = booth_file_protection(loaded))
        return refusal;
    if (Finding refusal = booth_file_replacement(table, loaded))
        return refusal;
    return make_booth_temporary(table, loaded, nullptr);
}

Finding make_booth_temporary(const BoothTable& table, LoadedBoothFile& loaded,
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
        return Finding(ProblemCode::booth_file_changed);
    Actor actor;
    const StaleRule rule = booth_temporary_rule(loaded, opened, user_file, actor);
    TemporaryFile& temporary = loaded.temporary;
    if (Finding refusal = temporary.create(directory, BOOTH_TEMPORARY_NAME, model, rule,
                                           REWRITE_TEMPORARY_PROBLEMS, BOOTH_FILE_NAME))
        return refusal;
    const std::uint64_t widest = widest_booth_file_size(table);
    if (Error error = resize(temporary.file(), widest, Space::reserve)) {
        (void)temporary.discard();
        return Finding(ProblemCode::booth_temporary_not_reserved)
            .set(Field::bytes, static_cast<std::int64_t>(widest))
            .set(error);
    }
    loaded.reserved = widest;
    return {};
}

namespace {

// Fits BlockBuffer to the callback that write_normal_form takes. It returns nothing: save_booths
// learns from the flush whether the writes succeeded.
void write_to_block(void* buffer, const char* bytes, std::size_t count)
{
    static_cast<BlockBuffer*>(buffer)->put(bytes, count);
}

// votefix's words for a save that fails. USER.QZ is tidied by then, so the
// words of a failed rename say how to go on.
const ReplaceProblems BOOTH_SAVE_PROBLEMS = {
    .unwritten = ProblemCode::booth_temporary_unwritten,
    .file_changed = ProblemCode::booth_file_changed_before_rename,
    .new_file_changed = ProblemCode::booth_temporary_changed,
    .not_renamed = ProblemCode::booth_file_not_renamed,
    .not_renamed_kept = ProblemCode::booth_file_not_renamed_kept,
    .directory_not_synced = ProblemCode::booth_directory_not_synced,
};

} // namespace

Finding save_booths(const BoothTable& table, LoadedBoothFile& loaded)
{
    // Made read-only while the passes ran: the operator wants it kept.
    EntryInfo now;
    if (still_loaded(loaded, now) && now.read_only) {
        (void)loaded.temporary.discard();
        return Finding(ProblemCode::booth_file_read_only);
    }
    // A caller that changed nothing before the save may leave the checks to it.
    if (!loaded.temporary.made())
        if (Finding refusal = prepare_booth_save(table, loaded))
            return refusal;
    File& file = loaded.temporary.file();

    static char block[512];
    FileSink sink{&file};
    BlockBuffer buffer(block, sizeof block, FileSink::write, &sink);
    write_normal_form(table, write_to_block, &buffer);
    Error error = buffer.flush();
    // The reservation made the file as long as the widest contents could be.
    if (!error && !sink.stalled && sink.offset < loaded.reserved)
        error = resize(file, sink.offset, Space::cut);
    const Replacement replacement = {.new_file = loaded.temporary,
                                     .directory = loaded.resolved.directory,
                                     .name = loaded.resolved.name,
                                     .identity = loaded.identity,
                                     .problems = BOOTH_SAVE_PROBLEMS};
    return replace_durably(replacement, sink, error);
}

} // namespace qz
