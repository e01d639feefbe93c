#include "qzdata/driver.hpp"

#include "qzdata/failure.hpp"
#include "qzdata/output_channel.hpp"

#include <csignal>

namespace qz {

int run_steps(void (*steps)())
{
    start_output_channels();
    std::signal(SIGPIPE, SIG_IGN);
    try {
        steps();
    } catch (const Failure& failure) {
        return report(failure);
    }
    standard_output().flush();
    return 0;
}

} // namespace qz
