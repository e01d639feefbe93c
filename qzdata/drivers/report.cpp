#include "qzdata/drivers/report.hpp"

#include "qzdata/output/console.hpp"
#include "qzdata/output/output_channel.hpp"

#include <cstring>

namespace qz {

int report(const Failure& failure)
{
    const char* text = failure.text();
    switch (failure.channel()) {
    case Channel::standard_output: standard_output().write(text); break;
    case Channel::standard_error:
        if (!standard_output().at_line_start())
            standard_output().write("\n");
        standard_output().flush();
        standard_error().write(text);
        break;
    case Channel::console:
        console_write(text, std::strlen(text), WithoutTerminal::to_standard_error);
        break;
    }
    standard_output().flush();
    return 1;
}

} // namespace qz
