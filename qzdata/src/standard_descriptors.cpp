#include "qzdata/standard_descriptors.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qz {

int open_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken: this one, as those below it are open.
        int opened;
        do
            opened = ::open("/dev/null", O_RDWR);
        while (opened < 0 && errno == EINTR);
        if (opened < 0)
            return errno;
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return 0;
}

} // namespace qz
