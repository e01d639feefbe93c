// userconv: converts USER.QZ once from release 1.3 to release 1.4. Arguments are ignored.

#include "user_file_conversion.hpp"

#include "qzdata/failure.hpp"
#include "qzdata/output_channel.hpp"

#include <csignal>

namespace {

qz::BoothTable booth_table;

} // namespace

int main()
{
    qz::start_output_channels();
    std::signal(SIGPIPE, SIG_IGN);
    try {
        qz::convert_user_file(booth_table);
    } catch (const qz::Failure& failure) {
        return qz::report(failure);
    }
    qz::standard_output().flush();
    return 0;
}
