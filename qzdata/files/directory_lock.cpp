/*
 * Locks one or two directories for a run and words the refusals. lock() describes each directory,
 * sorts them by identity and keeps their locks in held_. In shared mode it also records what the
 * exclusive try met, which acting_refusal() later words through the same lock_refusal().
 */
#include "qzdata/files/directory_lock.hpp"

#include <tuple>

namespace qz {

namespace {

// Device first, then number: device 1, number 9 comes before device 2, number 3.
bool before(const FileIdentity& a, const FileIdentity& b)
{
    return std::tie(a.device, a.number) < std::tie(b.device, b.number);
}

Finding lock_refusal(const Error& error, bool held, bool data_directory)
{
    if (held)
        return Finding(data_directory ? ProblemCode::data_directory_in_use
                                      : ProblemCode::booth_directory_in_use)
            .set(error);
    return Finding(data_directory ? ProblemCode::data_directory_not_locked
                                  : ProblemCode::booth_directory_not_locked)
        .set(error);
}

} // namespace

Finding DirectoryLocks::lock(const Directory& data, const Directory* other, LockMode mode)
{
    release();
    exclusive_data_ = {};
    exclusive_other_ = {};
    struct Target {
        const Directory* directory;
        FileIdentity identity;
        bool data;
    } targets[MAX_DIRECTORIES];
    int count = 0;
    EntryInfo info;
    if (Error error = describe(data, "", Follow::no, info))
        return lock_refusal(error, false, true);
    targets[count++] = {&data, info.identity, true};
    if (other != nullptr) {
        if (Error error = describe(*other, "", Follow::no, info))
            return lock_refusal(error, false, false);
        // One directory reached by two paths is locked once, as the data directory, so a failure
        // there refuses.
        if (info.identity != targets[0].identity)
            targets[count++] = {other, info.identity, false};
    }
    if (count == 2 && before(targets[1].identity, targets[0].identity))
        std::swap(targets[0], targets[1]);
    for (int i = 0; i < count; ++i) {
        bool held = false;
        Error error;
        if (mode == LockMode::shared) {
            // What an exclusive lock would meet, asked on the open that then
            // keeps the shared lock.
            Attempt& attempt = targets[i].data ? exclusive_data_ : exclusive_other_;
            attempt.error =
                lock_directory(*targets[i].directory, LockMode::exclusive, held_[i], attempt.held);
            // Asked even where the exclusive try failed: another look's shared lock stops that try
            // but not this one, so only this result counts below.
            error = relock_directory(*targets[i].directory, mode, held_[i], held);
        } else {
            error = lock_directory(*targets[i].directory, mode, held_[i], held);
        }
        if (!error || (mode == LockMode::shared && !targets[i].data))
            continue;
        // Where the second directory failed, the first one's lock is already held and must go back
        // too.
        release();
        return lock_refusal(error, held, targets[i].data);
    }
    return {};
}

Finding DirectoryLocks::acting_refusal(bool with_other) const
{
    // Only the shared branch of lock() fills the attempts, so after an exclusive lock this finds
    // nothing to report.
    if (exclusive_data_.error)
        return lock_refusal(exclusive_data_.error, exclusive_data_.held, true);
    if (with_other && exclusive_other_.error)
        return lock_refusal(exclusive_other_.error, exclusive_other_.held, false);
    return {};
}

void DirectoryLocks::release()
{
    for (File& lock : held_)
        (void)lock.close();
}

} // namespace qz
