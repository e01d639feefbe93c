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

namespace {

// The refusal of a name by the link rules, in the words for the user running.
Finding aimed_name(bool several_links, const RunningUser& user, const DataFileName& found)
{
    const ProblemCode code = several_links ? (user.privileged ? ProblemCode::several_links_for_root
                                                              : ProblemCode::several_links)
                                           : (user.privileged ? ProblemCode::untrusted_link_for_root
                                                              : ProblemCode::untrusted_link);
    return Finding(code).set(TextField::file, found.text);
}

} // namespace

namespace {

// Resolves `found`; `first`, where given, is what describe said of the
// name itself, so that it is not asked again.
Finding resolve(const Directory& data, const DataFileName& found, const DataFileLook* first,
                ResolvedFile& resolved, ProblemCode cannot_open, std::uint64_t names_dropped)
{
    resolved.found = found;
    resolved.in_data = nullptr;
    resolved.linked = false;
    (void)resolved.opened.close();
    const RunningUser user = run_user();
    const Finding unopenable(cannot_open);

    char path[Directory::PATH_CAPACITY];
    std::snprintf(path, sizeof path, "%s", found.text);
    std::uint32_t owners[MAX_LINKS_FOLLOWED];
    bool owners_known[MAX_LINKS_FOLLOWED];
    int links = 0;
    EntryInfo& info = resolved.info;
    for (;;) {
        if (first != nullptr) {
            if (first->error)
                return unopenable;
            info = first->info;
            first = nullptr;
        } else if (describe(data, path, Follow::no, info))
            return unopenable;
        if (info.identity.kind != EntryKind::link)
            break;
        if (links == MAX_LINKS_FOLLOWED)
            return unopenable; // a loop of links
        owners[links] = info.owner;
        owners_known[links] = info.owners_known;
        ++links;
        resolved.linked = true;
        char target[Directory::PATH_CAPACITY];
        // Empty: a target too long to follow, or none to follow.
        if (read_link(data, path, target, sizeof target) || target[0] == '\0')
            return unopenable;
        if (is_absolute(target)) {
            std::memcpy(path, target, sizeof path);
            continue;
        }
        char joined[Directory::PATH_CAPACITY];
        const int kept = static_cast<int>(directory_length(path));
        const char* separator = kept > 0 && !is_separator(path[kept - 1]) ? "/" : "";
        if (std::snprintf(joined, sizeof joined, "%.*s%s%s", kept, path, separator, target) >=
            static_cast<int>(sizeof joined))
            return unopenable;
        std::memcpy(path, joined, sizeof path);
    }

    for (int i = 0; i < links; ++i)
        if (!trusted_link(user, owners_known[i], owners[i], info))
            return aimed_name(false, user, found);
    if (info.identity.kind == EntryKind::directory)
        return unopenable;
    if (info.identity.kind != EntryKind::regular)
        return Finding(ProblemCode::not_a_regular_file).set(TextField::file, found.text);
    const std::uint64_t names = info.links > names_dropped ? info.links - names_dropped : 1;
    if (shared_file_refused(user, info, names))
        return aimed_name(true, user, found);
    const char* base = base_of(path);
    if (std::snprintf(resolved.name, sizeof resolved.name, "%s", base) >=
        static_cast<int>(sizeof resolved.name))
        return unopenable;
    if (is_temporary_name(base))
        return Finding(ProblemCode::temporary_file_name)
            .set(TextField::file, found.text)
            .set(TextField::other, resolved.name);

    // The directory that holds the file, opened once: from now on the file
    // is reached there, whatever becomes of the path that led to it.
    if (base == path) {
        resolved.in_data = &data;
        return {};
    }
    char directory[Directory::PATH_CAPACITY];
    std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(directory_length(path)),
                  path);
    if (open_directory(&data, directory, resolved.opened))
        return unopenable;
    return {};
}

const RunUser* current_run = nullptr; // the innermost run under way

} // namespace

RunUser::RunUser() : outer_(current_run)
{
    running_user(user_);
    current_run = this;
}

RunUser::~RunUser()
{
    current_run = outer_;
}

RunningUser run_user()
{
    if (current_run != nullptr)
        return current_run->user_;
    RunningUser asked;
    running_user(asked);
    return asked;
}

Finding resolve_data_file(const Directory& data, const DataFileName& found, ResolvedFile& resolved,
                          ProblemCode cannot_open, std::uint64_t names_dropped)
{
    return resolve(data, found, nullptr, resolved, cannot_open, names_dropped);
}

Finding resolve_data_file(const Directory& data, const DataFileLook& look, ResolvedFile& resolved,
                          ProblemCode cannot_open, std::uint64_t names_dropped)
{
    return resolve(data, look.name, look.looked ? &look : nullptr, resolved, cannot_open,
                   names_dropped);
}

bool refuses_aimed_name(const Finding& found)
{
    return found.is(ProblemCode::untrusted_link_for_root) ||
           found.is(ProblemCode::untrusted_link) || found.is(ProblemCode::several_links_for_root) ||
           found.is(ProblemCode::several_links);
}

Finding open_resolved_file(const ResolvedFile& resolved, Access open_as, File& file,
                           ProblemCode cannot_open, EntryInfo* described)
{
    const RunningUser user = run_user();
    Error error = open_file(resolved.directory(), resolved.name, open_as, file);
    // A link, where the look found none: swapped in since. The system says
    // so where it refuses to open one; where it refuses access instead (to
    // a link to a directory, on Windows), the name is looked at again.
    EntryInfo now;
    if (error.is(Error::Kind::link_loop) ||
        (error.is(Error::Kind::denied) &&
         !describe(resolved.directory(), resolved.name, Follow::no, now) &&
         now.identity.kind == EntryKind::link))
        return aimed_name(false, user, resolved.found);
    if (error)
        return Finding(cannot_open);
    EntryInfo opened;
    if (describe(file, opened)) {
        (void)file.close();
        return Finding(cannot_open);
    }
    if (opened.identity == resolved.info.identity) {
        if (described != nullptr)
            *described = opened;
        return {};
    }
    (void)file.close();
    // A link that the system opened itself rather than refuse it.
    if (opened.identity.kind == EntryKind::link)
        return aimed_name(false, user, resolved.found);
    if (shared_file_refused(user, opened, opened.links))
        return aimed_name(true, user, resolved.found);
    // For a privileged run, what took the name is what a link led it to.
    if (user.privileged)
        return aimed_name(false, user, resolved.found);
    return Finding(ProblemCode::name_taken_while_opened).set(TextField::file, resolved.found.text);
}

namespace {

// Updated only where this user may write it, and never when it has no
// write permission bit: that is how an operator keeps a file as it is.
// An append-only file takes no write in place, not even root's, though
// the system's own look at the permission lets it by.
Finding open_data_file_as(const ResolvedFile& resolved, Access access, Access open_as, File& file,
                          ProblemCode cannot_open, EntryInfo* opened)
{
    if (access == Access::update &&
        (resolved.info.read_only || resolved.info.immutable ||
         write_access(resolved.directory(), resolved.name, EntryKind::regular)))
        return Finding(cannot_open);
    return open_resolved_file(resolved, open_as, file, cannot_open, opened);
}

} // namespace

Finding open_data_file(const Directory& data, const DataFileName& found, Access access,
                       Access open_as, ResolvedFile& resolved, File& file, ProblemCode cannot_open,
                       std::uint64_t names_dropped)
{
    if (Finding refusal = resolve_data_file(data, found, resolved, cannot_open, names_dropped))
        return refusal;
    return open_data_file_as(resolved, access, open_as, file, cannot_open, nullptr);
}

Finding open_data_file(const Directory& data, const DataFileLook& look, Access access,
                       Access open_as, ResolvedFile& resolved, File& file, EntryInfo& opened,
                       ProblemCode cannot_open, std::uint64_t names_dropped)
{
    if (Finding refusal = resolve_data_file(data, look, resolved, cannot_open, names_dropped))
        return refusal;
    return open_data_file_as(resolved, access, open_as, file, cannot_open, &opened);
}

namespace {

// Whose names the words give: the user the run acts as, and the owner and
// group of the file.
void name_accounts(Finding& found, const RunningUser& user, const EntryInfo& target)
{
    char name[64];
    account_name(Account::user, user.id, name, sizeof name);
    found.set(TextField::user, name);
    account_name(Account::user, target.owner, name, sizeof name);
    found.set(TextField::owner, name);
    account_name(Account::group, target.group, name, sizeof name);
    found.set(TextField::group, name);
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
    actor.user = run_user();
    return actor;
}

// The obstacle that stands in the way, as a member of ObstacleProblems.
using Obstacle = ProblemCode ObstacleProblems::*;

// What every change of a name in the directory needs: the obstacle, or
// none; `found` receives what the words of the obstacle name.
Obstacle obstacle_to_names(const Directory& directory, const char* name, const EntryInfo& target,
                           const Actor& actor, Finding& found)
{
    const RunningUser& user = actor.user;
    EntryInfo directory_info;
    if (Error error = describe(directory, ".", Follow::no, directory_info)) {
        found.set(error);
        return &ObstacleProblems::cannot_look;
    }
    const Error writable = write_access(directory, ".", EntryKind::directory);
    if (writable.is(Error::Kind::read_only_mount)) {
        found.set(writable);
        return &ObstacleProblems::read_only_mount;
    }
    if (directory_info.immutable)
        return &ObstacleProblems::directory_marked;
    if (writable) {
        found.set(writable);
        return &ObstacleProblems::directory_not_writable;
    }
    if (actor.for_owner && !may_change_entries(directory_info, user)) {
        name_accounts(found, user, target);
        return &ObstacleProblems::owner_may_not_write;
    }
    if (target.immutable)
        return &ObstacleProblems::file_marked;
    if (directory_info.owners_only_removal && !user.privileged && user.ids_known &&
        directory_info.owners_known && target.owner != user.id && directory_info.owner != user.id) {
        name_accounts(found, user, target);
        return &ObstacleProblems::owners_only;
    }
    // Where the system decides it by the entry itself, whatever the directory allows.
    if (Error error = removal_access(directory, name)) {
        found.set(error);
        return &ObstacleProblems::entry_not_removable;
    }
    return nullptr;
}

// The finding of `obstacle` in the words of `problems`, naming `file`.
Finding worded(const ObstacleProblems& problems, Obstacle obstacle, const Finding& found,
               const char* file)
{
    if (obstacle == nullptr || problems.*obstacle == ProblemCode::none)
        return {};
    return found.as(problems.*obstacle)
        .set(TextField::file, file)
        .set(TextField::program, problems.program);
}

} // namespace

bool same_directory(const Directory& a, const Directory& b)
{
    if (&a == &b)
        return true;
    EntryInfo first, second;
    return !describe(a, "", Follow::no, first) && !describe(b, "", Follow::no, second) &&
           first.identity == second.identity;
}

void actor_for(bool elsewhere, const EntryInfo& file, Actor& actor)
{
    actor = {};
    actor.user = run_user();
    if (!elsewhere || !actor.user.privileged || !actor.user.ids_known || !file.owners_known ||
        file.owner == actor.user.id)
        return;
    account_user(file.owner, actor.user);
    actor.for_owner = !actor.user.privileged;
}

Finding check_removal(const Directory& directory, const char* name, const EntryInfo& target,
                      const ObstacleProblems& problems, const char* file, const Actor* actor)
{
    Finding found;
    const Obstacle obstacle = obstacle_to_names(directory, name, target,
                                                actor != nullptr ? *actor : acting_self(), found);
    return worded(problems, obstacle, found, file);
}

bool may_remove(const Directory& directory, const char* name, const EntryInfo& target)
{
    Finding found;
    return obstacle_to_names(directory, name, target, acting_self(), found) == nullptr;
}

Finding check_replacement(const Directory& directory, const char* name, const EntryInfo& target,
                          const EntryInfo& contents, const ObstacleProblems& problems,
                          const char* file, const Actor* actor)
{
    const Actor judged = actor != nullptr ? *actor : acting_self();
    const RunningUser& user = judged.user;
    Finding found;
    if (const Obstacle obstacle = obstacle_to_names(directory, name, target, judged, found))
        return worded(problems, obstacle, found, file);
    // The new file must keep the owner and group that the voting program
    // reaches it through; only root gives a file to another user (as a
    // privileged run that acts for the owner still does).
    if (!contents.owners_known || !user.ids_known || user.privileged || judged.for_owner)
        return {};
    Obstacle obstacle = nullptr;
    if (contents.owner != user.id)
        obstacle = contents.owner == 0 ? &ObstacleProblems::root_not_kept
                                       : &ObstacleProblems::owner_not_kept;
    else if (!in_group(user, contents.group))
        obstacle = &ObstacleProblems::group_not_kept;
    if (obstacle == nullptr)
        return {};
    name_accounts(found, user, contents);
    return worded(problems, obstacle, found, file);
}

Finding check_room(const Directory& directory, std::uint64_t bytes, bool temporary_exists,
                   const ObstacleProblems& problems, const char* file)
{
    FreeSpace space;
    if (free_space(directory, space))
        return {};
    const std::uint64_t needed = (bytes + space.block - 1) / space.block * space.block;
    Finding found;
    if (space.bytes < needed) {
        found.set(Field::free, static_cast<std::int64_t>(space.bytes))
            .set(Field::bytes, static_cast<std::int64_t>(bytes))
            .set(Field::needed, static_cast<std::int64_t>(needed));
        return worded(problems, &ObstacleProblems::no_room, found, file);
    }
    if (!temporary_exists && space.entries == 0)
        return worded(problems, &ObstacleProblems::no_free_entry, found, file);
    return {};
}

} // namespace qz
