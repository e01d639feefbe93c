/*
 * Draws conclusions from a CheckReport that the checks have already filled, and changes nothing in
 * it. The exit status rests on whether votefix or userconv would change something, and votefix's
 * answer rests in turn on the normal form of BOOTH.QZ. The other functions turn findings into text
 * or warnings, or look them up among the refusals.
 */
#include "check_report.hpp"

#include "qzdata/problems/problem_table.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace qz::check {

Layout layout_called_for(const UserFileFacts& user)
{
    return user.records != Layout::unknown ? user.records : user.layout;
}

bool booth_file_in_normal_form(const CheckReport& report)
{
    // An empty report has changed_lines at 0 too, so the count proves nothing until a comparison
    // has finished.
    return report.booth.loaded && report.booth.compared && report.booth.changed_lines == 0;
}

bool votefix_would_change(const CheckReport& report)
{
    const VotefixFacts& votefix = report.votefix;
    // A BOOTH.QZ whose comparison did not finish counts as a change here.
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
    // Trouble outranks changes: a report with both gives 2, not 1.
    if (report.locked_out || report.trouble_count > 0)
        return EXIT_TROUBLE;
    return votefix_would_change(report) || userconv_would_change(report) ? EXIT_CHANGES
                                                                         : EXIT_NO_CHANGE;
}

void message_text(const Finding& found, char (&text)[MESSAGE_SIZE])
{
    finding_words(found, text, sizeof text);
    // Strips every closing CR and LF, so "a\r\n" shrinks from 3 to 1; the length test stops at an
    // empty text.
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
}

bool is_refusal(const CheckReport& report, const Finding& found)
{
    for (const Refusals* refusals : {&report.votefix_refusals, &report.userconv_refusals})
        for (int k = 0; k < refusals->count; ++k)
            if (refusals->refusal[k] == found)
                return true;
    return false;
}

Finding warning_of(const BoothFinding& edit)
{
    static constexpr BoothEditProblems WARNINGS = {
        .moved = ProblemCode::booth_seems_moved,
        .replaced = ProblemCode::booth_seems_replaced,
        .choice_deleted = ProblemCode::choice_seems_deleted,
        .choice_inserted = ProblemCode::choice_seems_inserted,
        .choices_swapped = ProblemCode::choices_seem_swapped,
    };
    return edit_finding(edit, WARNINGS);
}

Finding unclear_edit_note()
{
    return Finding(ProblemCode::booth_edit_unclear_warning);
}

} // namespace qz::check
