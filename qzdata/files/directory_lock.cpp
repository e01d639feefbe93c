#include "qzdata/files/directory_lock.hpp"

#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

namespace qz {

namespace {

// Held open, and so locked, until the process ends.
Directory locked_directory;

} // namespace

void lock_data_directory(LockMode mode)
{
    Error error = locked_directory.open(".");
    if (!error)
        error = lock_directory(locked_directory, mode);
    if (!error)
        return;
    locked_directory.close();
    if (error.is(Error::Kind::busy))
        throw Failure::on_standard_error(
            "The data directory is in use: another votefix or userconv is running in this "
            "directory; no file was changed.\n");
    throw Failure::on_standard_error(
        "The data directory could not be locked (%s); no file was changed.\n", error.text());
}

void unlock_data_directory()
{
    locked_directory.close();
}

} // namespace qz
