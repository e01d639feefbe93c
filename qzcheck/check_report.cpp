#include "check_report.hpp"

#include <cstdio>
#include <cstring>

namespace qz::check {

Layout layout_called_for(const UserFileFacts& user)
{
    return user.records != Layout::unknown ? user.records : user.layout;
}

bool booth_file_in_normal_form(const CheckReport& report)
{
    return report.booth.loaded && report.booth.compared && report.booth.changed_lines == 0;
}

bool votefix_would_change(const CheckReport& report)
{
    const VotefixFacts& votefix = report.votefix;
    return votefix.checked && (votefix.records_rewritten > 0 || votefix.tally_differences > 0 ||
                               !booth_file_in_normal_form(report));
}

bool userconv_would_change(const CheckReport& report)
{
    // A conversion always rewrites the file in the other layout; a swap cut
    // off is finished.
    return report.userconv.checked || (report.user.cut_swap && report.userconv_refusals.count == 0);
}

int exit_status(const CheckReport& report)
{
    if (report.locked_out || report.trouble_count > 0)
        return EXIT_TROUBLE;
    return votefix_would_change(report) || userconv_would_change(report) ? EXIT_CHANGES
                                                                         : EXIT_NO_CHANGE;
}

void message_text(const Failure& message, char (&text)[Failure::TEXT_SIZE])
{
    std::snprintf(text, sizeof text, "%s", message.text());
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
}

} // namespace qz::check
