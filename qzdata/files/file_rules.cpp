#include "qzdata/files/file_rules.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

namespace {

// As many links as a system follows in one lookup.
constexpr int MAX_LINKS_FOLLOWED = 40;

// A link's target names its own root ("/etc"; "C:/data" where drives are
// named), or is taken from the directory that holds the link.
bool is_absolute(const char* path)
{
    return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Where the directory part of `path` ends: 0 for a name alone, and past the
// separator of a root ("/", "C:/"), which stays.
std::size_t directory_length(const char* path)
{
    std::size_t last = 0;
    bool found = false;
    for (std::size_t i = 0; path[i] != '\0'; ++i)
        if (is_separator(path[i])) {
            last = i;
            found = true;
        }
    if (!found)
        return path[0] != '\0' && path[1] == ':' ? 2 : 0;
    if (last == 0 || (last == 2 && path[1] == ':'))
        return last + 1;
    return last;
}

const char* base_of(const char* path)
{
    const char* base = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (is_separator(*c) || (c == path + 1 && *c == ':'))
            base = c + 1;
    return base;
}

bool in_group(const RunningUser& user, std::uint32_t group)
{
    for (int i = 0; i < user.group_count; ++i)
        if (user.groups[i] == group)
            return true;
    return false;
}

// A link another user could have planted: its owner is none of those a run
// trusts. Where the system tells no owners apart, a privileged run trusts no
// link and anyone else every link.
bool trusted_link(const RunningUser& user, bool owners_known, std::uint32_t owner,
                  const EntryInfo& target)
{
    if (!owners_known || !user.ids_known)
        return !user.privileged;
    return owner == 0 || owner == user.id || (target.owners_known && owner == target.owner);
}

// A second name of a file may stand anywhere: only the file's owner uses
// it, and a privileged run never does.
bool shared_file_refused(const RunningUser& user, const EntryInfo& file, std::uint64_t links)
{
    if (links <= 1)
        return false;
    if (user.privileged)
        return true;
    return file.owners_known && user.ids_known && file.owner != user.id;
}

} // namespace

bool is_temporary_name(const char* name)
{
    return equal_ignoring_case(name, BOOTH_TEMPORARY_NAME) ||
           equal_ignoring_case(name, TEMPORARY_USER_FILE_NAME) ||
           equal_ignoring_case(name, MOVED_USER_FILE_NAME);
}

Resolution resolve_data_file(const Directory& data, const DataFileName& found,
                             ResolvedFile& resolved, std::uint64_t names_dropped)
{
    resolved.found = found;
    (void)resolved.directory.close();
    RunningUser user;
    running_user(user);

    char path[Directory::PATH_CAPACITY];
    std::snprintf(path, sizeof path, "%s", found.text);
    std::uint32_t owners[MAX_LINKS_FOLLOWED];
    bool owners_known[MAX_LINKS_FOLLOWED];
    int links = 0;
    EntryInfo& info = resolved.info;
    for (;;) {
        if (describe(data, path, Follow::no, info))
            return Resolution::cannot_open;
        if (info.identity.kind != EntryKind::link)
            break;
        if (links == MAX_LINKS_FOLLOWED)
            return Resolution::cannot_open; // a loop of links
        owners[links] = info.owner;
        owners_known[links] = info.owners_known;
        ++links;
        char target[Directory::PATH_CAPACITY];
        // Empty: a target too long to follow, or none to follow.
        if (read_link(data, path, target, sizeof target) || target[0] == '\0')
            return Resolution::cannot_open;
        if (is_absolute(target)) {
            std::memcpy(path, target, sizeof path);
            continue;
        }
        char joined[Directory::PATH_CAPACITY];
        const int kept = static_cast<int>(directory_length(path));
        const char* separator = kept > 0 && !is_separator(path[kept - 1]) ? "/" : "";
        if (std::snprintf(joined, sizeof joined, "%.*s%s%s", kept, path, separator, target) >=
            static_cast<int>(sizeof joined))
            return Resolution::cannot_open;
        std::memcpy(path, joined, sizeof path);
    }

    for (int i = 0; i < links; ++i)
        if (!trusted_link(user, owners_known[i], owners[i], info))
            return Resolution::untrusted_link;
    if (info.identity.kind == EntryKind::directory)
        return Resolution::cannot_open;
    if (info.identity.kind != EntryKind::regular)
        return Resolution::not_regular;
    const std::uint64_t names = info.links > names_dropped ? info.links - names_dropped : 1;
    if (shared_file_refused(user, info, names))
        return Resolution::several_links;
    const char* base = base_of(path);
    if (std::snprintf(resolved.name, sizeof resolved.name, "%s", base) >=
        static_cast<int>(sizeof resolved.name))
        return Resolution::cannot_open;
    if (is_temporary_name(base))
        return Resolution::temporary_name;

    // The directory that holds the file, opened once: from now on the file
    // is reached there, whatever becomes of the path that led to it.
    char directory[Directory::PATH_CAPACITY] = ".";
    if (base != path)
        std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(directory_length(path)),
                      path);
    if (open_directory(&data, directory, resolved.directory))
        return Resolution::cannot_open;
    return Resolution::resolved;
}

Verdict resolution_verdict(Resolution resolution, const ResolvedFile& resolved,
                           const Failure& cannot_open, const char* aftermath)
{
    RunningUser user;
    running_user(user);
    const char* name = resolved.found.text;
    switch (resolution) {
    case Resolution::resolved: return {};
    case Resolution::cannot_open: return cannot_open;
    case Resolution::untrusted_link:
        if (user.privileged)
            return Failure::on_standard_error(
                "%s is a symbolic link whose owner is neither root nor the owner of the file it "
                "leads to, so a run as root does not follow it; %s.\n",
                name, aftermath);
        return Failure::on_standard_error(
            "%s is a symbolic link whose owner is neither root, the user running this program, "
            "nor the owner of the file it leads to, so it is not followed; %s.\n",
            name, aftermath);
    case Resolution::several_links:
        if (user.privileged)
            return Failure::on_standard_error(
                "%s has more than one hard link, so a run as root does not use it; %s.\n", name,
                aftermath);
        return Failure::on_standard_error(
            "%s has more than one hard link and belongs to another user, so it is not used; "
            "%s.\n",
            name, aftermath);
    case Resolution::temporary_name:
        return Failure::on_standard_error(
            "%s leads to a file named %s, the name of a temporary file that a run removes, so it "
            "is not used; %s.\n",
            name, resolved.name, aftermath);
    case Resolution::not_regular:
        return Failure::on_standard_error(
            "%s is not a regular file (a FIFO, a socket or a device), so it is not used; %s.\n",
            name, aftermath);
    case Resolution::changed:
        return Failure::on_standard_error(
            "%s changed while it was opened: another file took its name; %s.\n", name, aftermath);
    }
    return cannot_open;
}

Verdict open_resolved_file(const ResolvedFile& resolved, Access open_as, File& file,
                           const Failure& cannot_open, const char* aftermath)
{
    Error error = open_file(resolved.directory, resolved.name, open_as, file);
    // A link, where the look found none: swapped in since. The system says
    // so where it refuses to open one; where it refuses access instead (to
    // a link to a directory, on Windows), the name is looked at again.
    EntryInfo now;
    if (error.is(Error::Kind::link_loop) ||
        (error.is(Error::Kind::denied) &&
         !describe(resolved.directory, resolved.name, Follow::no, now) &&
         now.identity.kind == EntryKind::link))
        return resolution_verdict(Resolution::untrusted_link, resolved, cannot_open, aftermath);
    if (error)
        return cannot_open;
    EntryInfo opened;
    if (describe(file, opened)) {
        (void)file.close();
        return cannot_open;
    }
    if (opened.identity == resolved.info.identity)
        return {};
    (void)file.close();
    // A link that the system opened itself rather than refuse it.
    if (opened.identity.kind == EntryKind::link)
        return resolution_verdict(Resolution::untrusted_link, resolved, cannot_open, aftermath);
    RunningUser user;
    running_user(user);
    if (shared_file_refused(user, opened, opened.links))
        return resolution_verdict(Resolution::several_links, resolved, cannot_open, aftermath);
    // For a privileged run, what took the name is what a link led it to.
    return resolution_verdict(user.privileged ? Resolution::untrusted_link : Resolution::changed,
                              resolved, cannot_open, aftermath);
}

Verdict open_data_file(const Directory& data, const DataFileName& found, Access access,
                       Access open_as, ResolvedFile& resolved, File& file,
                       const Failure& cannot_open, const char* aftermath,
                       std::uint64_t names_dropped)
{
    Resolution resolution = resolve_data_file(data, found, resolved, names_dropped);
    if (resolution != Resolution::resolved)
        return resolution_verdict(resolution, resolved, cannot_open, aftermath);
    // Updated only where this user may write it, and never when it has no
    // write permission bit: that is how an operator keeps a file as it is.
    // An append-only file takes no write in place, not even root's, though
    // the system's own look at the permission lets it by.
    if (access == Access::update &&
        (resolved.info.read_only || resolved.info.immutable || resolved.info.write_access))
        return cannot_open;
    return open_resolved_file(resolved, open_as, file, cannot_open, aftermath);
}

namespace {

ObstacleCheck obstacle(Obstacle kind, const Error& error = {})
{
    ObstacleCheck check;
    check.obstacle = kind;
    check.error = error;
    return check;
}

void name_user(ObstacleCheck& check, const RunningUser& user, const EntryInfo& target)
{
    account_name(Account::user, user.id, check.user, sizeof check.user);
    account_name(Account::user, target.owner, check.owner, sizeof check.owner);
    check.owner_is_root = target.owners_known && target.owner == 0;
    account_name(Account::group, target.group, check.group, sizeof check.group);
}

// Whether `user` may make and remove entries in the directory, by its
// permission bits: those of its owner, of its group or of everyone else,
// whichever class the user falls in. An access control list that grants the
// user more is not weighed, which can only refuse.
bool may_change_entries(const EntryInfo& directory, const RunningUser& user)
{
    constexpr std::uint32_t WRITE_AND_SEARCH = 03;
    std::uint32_t bits = directory.bits;
    if (directory.owner == user.id)
        bits >>= 6;
    else if (in_group(user, directory.group))
        bits >>= 3;
    return (bits & WRITE_AND_SEARCH) == WRITE_AND_SEARCH;
}

Actor acting_self()
{
    Actor actor;
    running_user(actor.user);
    return actor;
}

// What every change of a name in the directory needs.
ObstacleCheck check_names(const Directory& directory, const char* name, const EntryInfo& target,
                          const Actor& actor, EntryInfo& directory_info)
{
    const RunningUser& user = actor.user;
    if (Error error = describe(directory, ".", Follow::no, directory_info))
        return obstacle(Obstacle::cannot_look, error);
    if (directory_info.write_access.is(Error::Kind::read_only_mount))
        return obstacle(Obstacle::read_only_mount, directory_info.write_access);
    if (directory_info.immutable)
        return obstacle(Obstacle::directory_marked);
    if (directory_info.write_access)
        return obstacle(Obstacle::directory_not_writable, directory_info.write_access);
    if (actor.for_owner && !may_change_entries(directory_info, user)) {
        ObstacleCheck check = obstacle(Obstacle::owner_may_not_write);
        name_user(check, user, target);
        return check;
    }
    if (target.immutable)
        return obstacle(Obstacle::file_marked);
    if (directory_info.owners_only_removal && !user.privileged && user.ids_known &&
        directory_info.owners_known && target.owner != user.id && directory_info.owner != user.id) {
        ObstacleCheck check = obstacle(Obstacle::owners_only);
        name_user(check, user, target);
        return check;
    }
    // Where the system decides it by the entry itself, whatever the directory allows.
    if (Error error = removal_access(directory, name))
        return obstacle(Obstacle::entry_not_removable, error);
    return {};
}

} // namespace

bool same_directory(const Directory& a, const Directory& b)
{
    EntryInfo first, second;
    return !describe(a, "", Follow::no, first) && !describe(b, "", Follow::no, second) &&
           first.identity == second.identity;
}

void actor_for(bool elsewhere, const EntryInfo& file, Actor& actor)
{
    actor = {};
    running_user(actor.user);
    if (!elsewhere || !actor.user.privileged || !actor.user.ids_known || !file.owners_known ||
        file.owner == actor.user.id)
        return;
    account_user(file.owner, actor.user);
    actor.for_owner = !actor.user.privileged;
}

ObstacleCheck check_removal(const Directory& directory, const char* name, const EntryInfo& target,
                            const Actor* actor)
{
    EntryInfo directory_info;
    return check_names(directory, name, target, actor != nullptr ? *actor : acting_self(),
                       directory_info);
}

ObstacleCheck check_replacement(const Directory& directory, const char* name,
                                const EntryInfo& target, const EntryInfo& contents,
                                std::uint64_t bytes, bool temporary_exists, const Actor* actor)
{
    const Actor judged = actor != nullptr ? *actor : acting_self();
    const RunningUser& user = judged.user;
    EntryInfo directory_info;
    ObstacleCheck check = check_names(directory, name, target, judged, directory_info);
    if (check.obstacle != Obstacle::none)
        return check;
    // The new file must keep the owner and group that the voting program
    // reaches it through; only root gives a file to another user (as a
    // privileged run that acts for the owner still does).
    if (contents.owners_known && user.ids_known && !user.privileged && !judged.for_owner) {
        if (contents.owner != user.id)
            check.obstacle = Obstacle::owner_not_kept;
        else if (!in_group(user, contents.group))
            check.obstacle = Obstacle::group_not_kept;
        if (check.obstacle != Obstacle::none) {
            name_user(check, user, contents);
            return check;
        }
    }
    // A file system that cannot say how full it is is left to the writes.
    FreeSpace space;
    if (free_space(directory, space))
        return check;
    const std::uint64_t needed = (bytes + space.block - 1) / space.block * space.block;
    if (space.bytes < needed) {
        check.obstacle = Obstacle::no_room;
        check.free_bytes = space.bytes;
        check.bytes = bytes;
        check.needed = needed;
        return check;
    }
    if (!temporary_exists && space.entries == 0)
        check.obstacle = Obstacle::no_free_entry;
    return check;
}

Verdict owner_refusal(const ObstacleCheck& check, const char* file, const char* program)
{
    // Only root can give the new file to root.
    if (check.obstacle == Obstacle::owner_not_kept && check.owner_is_root)
        return Failure::on_standard_error(
            "%s belongs to %s; a run by %s cannot give the new file that owner, and the voting "
            "program could lose access to it. Run %s as root. No file was changed.\n",
            file, check.owner, check.user, program);
    if (check.obstacle == Obstacle::owner_not_kept)
        return Failure::on_standard_error(
            "%s belongs to %s; a run by %s cannot give the new file that owner, and the voting "
            "program could lose access to it. Run %s as %s or as root. No file was changed.\n",
            file, check.owner, check.user, program, check.owner);
    if (check.obstacle == Obstacle::group_not_kept)
        return Failure::on_standard_error(
            "%s belongs to the group %s; a run by %s, who is not in that group, cannot give the "
            "new file that group, and the voting program could lose access to it. Run %s as a "
            "member of %s or as root. No file was changed.\n",
            file, check.group, check.user, program, check.group);
    return {};
}

Verdict replacement_obstacle_refusal(const ObstacleCheck& check, const char* file,
                                     const char* contents)
{
    switch (check.obstacle) {
    case Obstacle::none: return {};
    case Obstacle::cannot_look:
        return Failure::on_standard_error(
            "%s could not be rewritten: its directory could not be looked at (%s); no file was "
            "changed.\n",
            file, check.error.text());
    case Obstacle::directory_not_writable:
        return Failure::on_standard_error(
            "%s could not be rewritten: this user may not make files in its directory (%s); no "
            "file was changed.\n",
            file, check.error.text());
    case Obstacle::owner_may_not_write:
        return Failure::on_standard_error(
            "%s could not be rewritten: it lies outside the data directory, where a run as root "
            "does only what the file's owner, %s, could do, and %s may not make files in its "
            "directory; no file was changed.\n",
            file, check.user, check.user);
    case Obstacle::read_only_mount:
        return Failure::on_standard_error(
            "%s could not be rewritten: its directory is on a file system mounted read-only; no "
            "file was changed.\n",
            file);
    case Obstacle::directory_marked:
        return Failure::on_standard_error(
            "The directory of %s is immutable or append-only, so %s cannot be rewritten; no file "
            "was changed.\n",
            file, file);
    case Obstacle::file_marked:
        return Failure::on_standard_error(
            "%s is immutable or append-only, so it cannot be rewritten; no file was changed.\n",
            file);
    case Obstacle::owners_only:
        return Failure::on_standard_error(
            "%s could not be rewritten: its directory lets only the owner of a file, or of the "
            "directory, replace it, and %s belongs to %s, not to %s; no file was changed.\n",
            file, file, check.owner, check.user);
    case Obstacle::entry_not_removable:
        return Failure::on_standard_error(
            "%s could not be rewritten: this user may not replace %s there (%s); no file was "
            "changed.\n",
            file, file, check.error.text());
    case Obstacle::no_room:
        return Failure::on_standard_error(
            "%s could not be rewritten: %s takes up to %llu bytes (%llu in whole blocks), and its "
            "file system has %llu free; no file was changed.\n",
            file, contents, static_cast<unsigned long long>(check.bytes),
            static_cast<unsigned long long>(check.needed),
            static_cast<unsigned long long>(check.free_bytes));
    case Obstacle::no_free_entry:
        return Failure::on_standard_error(
            "%s could not be rewritten: its file system has no room for another file; no file "
            "was changed.\n",
            file);
    case Obstacle::owner_not_kept:
    case Obstacle::group_not_kept: return owner_refusal(check, file, "votefix");
    }
    return {};
}

} // namespace qz
