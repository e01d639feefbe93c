// userconv: converts USER.QZ once from release 1.3 to release 1.4. Arguments are ignored.

#include "user_file_conversion.hpp"

#include "qzdata/driver.hpp"

namespace {

qz::BoothTable booth_table;

} // namespace

int main()
{
    return qz::run_steps([] { qz::convert_user_file(booth_table); });
}
