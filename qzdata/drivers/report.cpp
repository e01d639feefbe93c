#include "qzdata/drivers/report.hpp"

#include "qzdata/output/console.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/problems/problem_table.hpp"

#include <cstring>

namespace qz {

namespace {

void write_on(Channel channel, const char* text)
{
    switch (channel) {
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
}

} // namespace

void tell(const Finding& found)
{
    // Room for the longest words: a line for each of 20 booths, then what
    // the operator can do.
    static char text[8192];
    finding_words(found, text, sizeof text);
    write_on(problem_row(found.code()).channel, text);
}

int report(const Finding& found)
{
    tell(found);
    return 1;
}

} // namespace qz
