/*
 * Keeps runs of the tools apart with an flock on the current directory: shared holders coexist, an
 * exclusive one stands alone. The lock lives on the open descriptor, so closing that gives it up.
 */
#include "qzdata/directory_lock.hpp"

#include "qzdata/failure.hpp"
#include "qzdata/file_ops.hpp"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

namespace qz {

namespace {

// Held open, and so locked, until the process ends.
Directory locked_directory;

} // namespace

void lock_data_directory(LockMode mode)
{
    int error = locked_directory.open(".");
    if (error == 0) {
        // With LOCK_NB a conflict fails at once with EWOULDBLOCK instead of waiting for the other
        // run.
        int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int result;
        do
            result = ::flock(locked_directory.fd(), operation);
        while (result != 0 && errno == EINTR);
        error = result == 0 ? 0 : errno;
    }
    if (error == 0)
        return;
    // The cause is already copied into error, so this close cannot overwrite it.
    locked_directory.close();
    if (error == EWOULDBLOCK)
        throw Failure::on_standard_error(
            "The data directory is in use: another votefix or userconv is running in this "
            "directory; no file was changed.\n");
    throw Failure::on_standard_error(
        "The data directory could not be locked (%s); no file was changed.\n",
        std::strerror(error));
}

void unlock_data_directory() { locked_directory.close(); }

} // namespace qz
