/*
 * Turns the facts of a finished check into the report a person reads, one section after another,
 * from the verdict down to the optional list of votes. The section writers share one TextWriter,
 * which formats a line in its own buffer, cuts it to the width and hands it to the sink; wrapped
 * and message break longer texts up and end in the same call. Bytes from the data files pass
 * through show_bytes, and mostly through quoted around it, before they reach a line. The writers
 * read the report and change nothing in it. Which sections appear depends on the `checked` flags
 * in the facts, so a writer behind such a flag must not be called without it.
 */
#include "check_report.hpp"
#include "report_output.hpp"

#include "qzdata/formats/code_page.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace qz::check {

namespace {

// Counted in columns, not bytes: the buffers below are multiples of it because one column can take
// several bytes in UTF-8.
constexpr std::size_t WIDTH = 80;

// Builds the report a line at a time and hands each line to the sink.
class TextWriter {
public:
    TextWriter(ReportSink sink, void* context, Characters characters)
        : sink_(sink), context_(context), characters_(characters)
    {}

    Characters characters() const { return characters_; }

    // Takes a printf format; the attribute counts from 2 because `this` is argument 1. Text from a
    // data file must go in as an argument, never as the format. The line feed is added here, so
    // formats carry none.
    [[gnu::format(printf, 2, 3)]] void line(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        int length = std::vsnprintf(line_, sizeof line_, format, args);
        va_end(args);
        // vsnprintf returns the length the whole line would have had, or a negative number on
        // failure. A failure becomes an empty line, and a result of 500 is brought down to the 383
        // bytes that line_ really holds.
        std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
        if (size > sizeof line_ - 1)
            size = sizeof line_ - 1;
        // No line is made that long; a cut keeps the promise.
        size = within_width(size);
        // The line feed takes the place of the terminating zero or of the first byte cut off, so
        // line_ is no C string from here on and the sink has to go by the count.
        line_[size] = '\n';
        // The next line overwrites line_, so a sink that needs the bytes later must copy them
        // before it returns.
        sink_(context_, line_, size + 1);
    }

    // `text` in lines of at most WIDTH columns, broken at blanks, each line
    // indented by `indent` blanks.
    void wrapped(int indent, const char* text)
    {
        // `indent` must stay below WIDTH, or this unsigned subtraction wraps round.
        const std::size_t room = WIDTH - static_cast<std::size_t>(indent);
        std::size_t length = std::strlen(text);
        // An empty text prints no line at all, not a blank one.
        while (length > 0) {
            std::size_t part = length;
            if (part > room) {
                part = room;
                // The search starts one byte past the room, so a line may fill it exactly. With an
                // indent of 2 the room is 78: a blank at text[78] lets all 78 bytes before it
                // stand. The index is valid because the text is longer than the room here.
                while (part > 0 && text[part] != ' ')
                    --part;
                if (part == 0)
                    part = room; // one word wider than the line
            }
            line("%*s%.*s", indent, "", static_cast<int>(part), text);
            text += part;
            length -= part;
            // Drops the blanks at the break, so that the next line starts right at the indent.
            while (length > 0 && *text == ' ') {
                ++text;
                --length;
            }
        }
    }

    // A finding's words of one line or several, each wrapped on its own.
    void message(int indent, const Finding& found)
    {
        // One buffer for all calls: each call overwrites the last message, which is fine because
        // wrapped has handed its lines to the sink by then.
        static char text[MESSAGE_SIZE];
        message_text(found, text);
        for (char* line = text; line != nullptr;) {
            char* end = std::strchr(line, '\n');
            // Ends the piece in place so that wrapped sees it as a string of its own; `end` still
            // marks where the next piece starts.
            if (end != nullptr)
                *end = '\0';
            wrapped(indent, line);
            line = end != nullptr ? end + 1 : nullptr;
        }
    }

private:
    // The bytes of the first `size` of the line that fill at most WIDTH
    // columns: in UTF-8, a character takes one column whatever its bytes.
    std::size_t within_width(std::size_t size) const
    {
        if (characters_ == Characters::ascii)
            return size < WIDTH ? size : WIDTH;
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls at
        // the first byte of the 81st character, so the 80th keeps its continuation bytes and no
        // character is split.
        std::size_t columns = 0;
        for (std::size_t i = 0; i < size; ++i)
            if ((static_cast<unsigned char>(line_[i]) & 0xC0) != 0x80 && columns++ == WIDTH)
                return i;
        return size;
    }

    // Sink and context are borrowed from the caller and must outlive the writer.
    ReportSink sink_;
    void* context_;
    Characters characters_;
    // Room for 80 characters of four bytes, the longest UTF-8 has, and 64 bytes more: even a line
    // cut by the buffer still fills the width.
    char line_[4 * WIDTH + 64];
};

// `bytes` in quotes, shown as show_bytes shows them, in at most `room`
// columns; "..." after the closing quote says that the line goes on.
// Returns the columns it takes.
constexpr std::size_t QUOTED_SIZE = 3 * WIDTH + 8;
// `count` is the number of bytes at hand, `whole` the length of the line they come from. The two
// differ for an excerpt: with 60 bytes at hand of a line of 200, the dots appear even if all 60
// are shown.
std::size_t quoted(char (&out)[QUOTED_SIZE], const char* bytes, std::size_t count,
                   std::uint64_t whole, std::size_t room, Characters characters)
{
    char text[3 * WIDTH + 1];
    // The space for the dots is set aside before it is known whether they are needed. A room of 70
    // leaves 65 columns of text, and 65 + 2 + 3 is 70 again when the text is cut.
    std::size_t columns = room > 5 ? room - 5 : 0; // two quotes, "..."
    if (columns > WIDTH)
        columns = WIDTH;
    const Shown shown = show_bytes(bytes, count, characters, columns, text, sizeof text);
    const bool cut = shown.bytes < whole;
    std::snprintf(out, sizeof out, "\"%s\"%s", text, cut ? "..." : "");
    // Columns, not bytes: callers pad with this number, and strlen of `out` would be too large for
    // UTF-8 text.
    return shown.columns + 2 + (cut ? 3 : 0);
}

// Prints one side of a changed line. `absent` stands in where that side has no such line. The 10
// taken from WIDTH are four blanks, a label of five characters and the blank after it, so labels
// should keep that length.
void write_excerpt(TextWriter& out, const char* label, const LineExcerpt& excerpt,
                   const char* absent)
{
    if (!excerpt.present) {
        out.line("    %s %s", label, absent);
        return;
    }
    char text[QUOTED_SIZE];
    quoted(text, excerpt.bytes, excerpt.shown, excerpt.length, WIDTH - 10, out.characters());
    out.line("    %s %s", label, text);
}

// Adds up the whole array, while the tables print only the slots below booth_count. Entries past
// the last booth must therefore be zero for the summary and the tables to agree.
int total(const int (&counts)[MAX_BOOTHS])
{
    int sum = 0;
    for (int count : counts)
        sum += count;
    return sum;
}

// The verdict, first: what the exit status says, in words.
void write_verdict(TextWriter& out, const CheckReport& report)
{
    char text[400];
    const int status = exit_status(report);
    // The order of the branches matters: trouble outranks whatever else the facts hold, a cut-off
    // swap comes before a conversion, and a run with moves before a plain votefix run, whose
    // counts both texts use.
    if (status == EXIT_TROUBLE) {
        // The programs whose refusals count: the one the files call for.
        const Layout layout = layout_called_for(report.user);
        std::snprintf(text, sizeof text,
                      "Summary: %d of the messages below stop %s or the check; each is on "
                      "standard error too (exit status %d).",
                      report.trouble_count,
                      layout == Layout::release_1_4   ? "votefix"
                      : layout == Layout::release_1_3 ? "userconv"
                                                      : "votefix, userconv",
                      status);
    } else if (report.user.cut_swap) {
        std::snprintf(text, sizeof text,
                      "Summary: userconv would finish the conversion that a run cut off between "
                      "its renames, renaming USER-QZ.TMP to USER.QZ (exit status %d).",
                      status);
    } else if (report.userconv.checked) {
        const UserconvFacts& userconv = report.userconv;
        // Where --move-votes keeps more, the summary says so: it is what an
        // operator acts on.
        char moving[100] = "";
        // Only a strictly larger number is worth a mention. With 90 votes kept and 95 under
        // --move-votes, the summary gains "; userconv --move-votes would keep 95"; at 90 and 90
        // `moving` stays empty.
        if (total(userconv.move_votes_kept) > total(userconv.kept))
            std::snprintf(moving, sizeof moving, "; userconv --move-votes would keep %d",
                          total(userconv.move_votes_kept));
        // Votes are dropped in two places, counted apart: in slots with a booth, and in slots that
        // no booth occupies. The summary gives their sum.
        std::snprintf(text, sizeof text,
                      "Summary: userconv would convert the %d records of %s to the release 1.4 "
                      "layout, keeping %d votes and dropping %d%s (exit status %d).",
                      userconv.users, report.user.name, total(userconv.kept),
                      total(userconv.dropped) + userconv.unoccupied_dropped, moving, status);
    } else if (status == EXIT_CHANGES && report.moves.checked) {
        const VotefixFacts& votefix = report.votefix;
        std::snprintf(text, sizeof text,
                      "Summary: votefix --move-votes would move the votes of %d booths, then "
                      "rewrite %d of %d records of %s and %d tallies of %s%s (exit status %d).",
                      report.moves.count, votefix.records_rewritten, votefix.users,
                      report.user.name, votefix.tally_differences, report.booth.name,
                      booth_file_in_normal_form(report) ? "" : ", and save it in normal form",
                      status);
    } else if (status == EXIT_CHANGES) {
        const VotefixFacts& votefix = report.votefix;
        std::snprintf(text, sizeof text,
                      "Summary: votefix would rewrite %d of %d records of %s and %d tallies of "
                      "%s%s (exit status %d).",
                      votefix.records_rewritten, votefix.users, report.user.name,
                      votefix.tally_differences, report.booth.name,
                      booth_file_in_normal_form(report) ? "" : ", and save it in normal form",
                      status);
    } else {
        std::snprintf(text, sizeof text,
                      "Summary: votefix would change nothing; the files agree (exit status %d).",
                      status);
    }
    out.wrapped(0, text);
}

void write_warnings(TextWriter& out, const CheckReport& report)
{
    const BoothFindings& found = report.warnings;
    if (found.count == 0)
        return;
    out.line("Warnings:");
    for (int i = 0; i < found.count; ++i) {
        const BoothFinding& edit = found.findings[i];
        static char text[MESSAGE_SIZE];
        message_text(warning_of(edit), text);
        // Copied out of `text` because the note on an unclear edit is written into the same
        // buffer; the two then wrap as one paragraph.
        std::string words = text;
        if (edit.ambiguous) {
            message_text(unclear_edit_note(), text);
            words.append(" ").append(text);
        }
        out.wrapped(2, words.c_str());
    }
}

void write_booth_file(TextWriter& out, const CheckReport& report)
{
    const BoothFileFacts& booth = report.booth;
    // Nothing of the table may be read before this test has passed.
    if (!booth.loaded) {
        out.line("%s: %s", booth.name, booth.missing ? "not found" : "not loaded");
        return;
    }
    const BoothTable& table = booth.table;
    out.line("%s: %d booths, %llu bytes in %llu lines", booth.name, table.booth_count,
             static_cast<unsigned long long>(booth.size),
             static_cast<unsigned long long>(booth.lines));
    if (table.booth_count > 0)
        out.line("  slot           id  choices  short text");
    for (int b = 0; b < table.booth_count; ++b) {
        const Booth& entry = table.booths[b];
        char text[QUOTED_SIZE];
        // strnlen, as the text may fill its field without a zero byte. The same length goes in
        // twice, so the dots here mean only that the text did not fit. The columns before it take
        // exactly 30.
        quoted(text, entry.short_text, ::strnlen(entry.short_text, sizeof entry.short_text),
               ::strnlen(entry.short_text, sizeof entry.short_text), WIDTH - 30, out.characters());
        out.line("  %4d  %11d  %7d  %s", b, entry.id, entry.choice_count, text);
    }
    // Tested before the count of changed lines: without a comparison a count of 0 would pass for a
    // file in normal form.
    if (!booth.compared) {
        out.line("  Not compared with its normal form.");
    } else if (booth.changed_lines == 0) {
        out.line("  In normal form: a save with the same tallies writes the same bytes.");
    } else {
        char text[160];
        // changed_lines counts all the differences, shown_lines only those whose excerpts were
        // kept, so the first can be the larger number.
        std::snprintf(text, sizeof text,
                      "Not in normal form: a save, even with the same tallies, changes %llu "
                      "lines. The first %d:",
                      static_cast<unsigned long long>(booth.changed_lines), booth.shown_lines);
        out.wrapped(2, text);
        for (int i = 0; i < booth.shown_lines; ++i) {
            const ChangedLine& changed = booth.changed[i];
            out.line("  line %llu", static_cast<unsigned long long>(changed.number));
            write_excerpt(out, "now: ", changed.file, "(none)");
            write_excerpt(out, "save:", changed.saved, "(none: the save drops it)");
        }
    }
}

const char* layout_text(Layout layout)
{
    // No default label, so that the compiler can warn when a layout is added without a text;
    // `unknown` and values outside the enumeration reach the return at the end.
    switch (layout) {
    case Layout::release_1_4: return "the size of release 1.4 records";
    case Layout::release_1_3: return "exactly the size of release 1.3 records";
    case Layout::short_file: return "shorter than its user count announces";
    case Layout::unknown: break;
    }
    return "unknown";
}

void write_user_file(TextWriter& out, const CheckReport& report)
{
    const UserFileFacts& user = report.user;
    if (!user.opened) {
        out.line("%s: %s", user.name, user.missing ? "not found" : "not opened");
        // A cut-off swap is explained only here, where USER.QZ could not be opened. The return
        // below leaves out the user count, size and layout, which need an open file.
        if (user.cut_swap) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "It is missing: a conversion was cut off between its renames, leaving "
                          "the release 1.3 file as %s and the converted file of %d users as "
                          "USER-QZ.TMP. userconv finishes the swap once its checks pass, "
                          "renaming USER-QZ.TMP to USER.QZ; votefix refuses until then.",
                          user.cut_swap_backup, user.cut_swap_users);
            out.wrapped(2, text);
        }
        return;
    }
    out.line("%s: %d users, %llu bytes: %s", user.name, user.user_count,
             static_cast<unsigned long long>(user.size), layout_text(user.layout));
    // The size and the records are judged separately. This line appears only where the records
    // gave an answer and it contradicts the size.
    if (user.records != Layout::unknown && user.records != user.layout)
        out.line("  Its records read as %s.",
                 user.records == Layout::release_1_3 ? "release 1.3" : "release 1.4");
    // An empty name means that no second name was found.
    if (user.second_name[0] != '\0') {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s is a second name of it, left by a conversion cut off in a rename; %s.",
                      user.second_name,
                      user.votefix_drops_second_name
                          ? "votefix and userconv remove that name once their checks pass"
                          : "userconv removes that name once its checks pass, votefix leaves it");
        out.wrapped(2, text);
    }
}

// What a program would refuse, the first of it what it stops at; or what
// it would say as it goes on.
void write_refusals(TextWriter& out, const char* program, const Refusals& refusals,
                    const Notice& notice)
{
    // The notice belongs to a program that goes on, so it is printed only where nothing is
    // refused; beside refusals it is left out.
    if (refusals.count == 0) {
        out.line("%s takes the files.", program);
        if (notice.given) {
            out.line("%s would say, and go on:", program);
            out.message(2, notice.message);
        }
        return;
    }
    out.line("%s refuses them:", program);
    for (int i = 0; i < refusals.count; ++i)
        out.message(2, refusals.refusal[i]);
}

// userconv matters where USER.QZ is not yet in the release 1.4 layout, by
// its size or its records, or where a leftover of an earlier conversion
// stands beside it.
bool userconv_matters(const CheckReport& report)
{
    return report.user.layout != Layout::release_1_4 ||
           layout_called_for(report.user) != Layout::release_1_4 ||
           report.user.second_name[0] != '\0';
}

// What no run mends: votes below -1, which the tidy pass leaves and the
// conversion keeps.
void write_votes_below_no_vote(TextWriter& out, int votes)
{
    if (votes == 0)
        return;
    char text[160];
    if (votes == 1)
        std::snprintf(text, sizeof text,
                      "1 vote below -1 (outside the file's format) stays as it is; the voting "
                      "program may ignore it");
    else
        std::snprintf(text, sizeof text,
                      "%d votes below -1 (outside the file's format) stay as they are; the voting "
                      "program may ignore them",
                      votes);
    out.wrapped(2, text);
}

void write_votefix(TextWriter& out, const CheckReport& report)
{
    const VotefixFacts& votefix = report.votefix;
    const BoothTable& table = report.booth.table;
    out.line("What votefix would change:");
    if (table.booth_count > 0)
        out.line("  slot           id  choices  votes reset (at or past the booth's choices)");
    // The index in the table is the slot number, and votes_reset is indexed the same way.
    for (int s = 0; s < table.booth_count; ++s)
        out.line("  %4d  %11d  %7d  %11d", s, table.booths[s].id, table.booths[s].choice_count,
                 votefix.votes_reset[s]);
    out.line("  votes reset in slots that no booth occupies: %d", votefix.unoccupied_votes);
    // Takes up where the table above stops: with 12 booths the table shows slots 0 to 11 and this
    // loop starts at 12, so no slot appears twice. Slots without votes are skipped.
    for (int s = table.booth_count; s < VOTE_SLOTS; ++s)
        if (votefix.unoccupied[s] > 0)
            out.line("    slot %2d: %d", s, votefix.unoccupied[s]);
    out.line("  tallies that differ from the recount: %d", votefix.tally_differences);
    if (votefix.tally_differences > 0)
        out.line("    slot           id  choice  in file  counted");
    // The slot of a difference is used as an index into the booths, so it must be that of an
    // existing booth.
    for (int i = 0; i < votefix.tally_differences; ++i) {
        const TallyDifference& difference = votefix.differences[i];
        out.line("    %4d  %11d  %6d  %7d  %7d", difference.slot, table.booths[difference.slot].id,
                 difference.choice, difference.in_file, difference.counted);
    }
    out.line("  records rewritten: %d of %d", votefix.records_rewritten, votefix.users);
    write_votes_below_no_vote(out, votefix.votes_below_no_vote);
}

// The edit a booth's move undoes, in a few words.
void edit_text(const BoothFinding& edit, char (&text)[32])
{
    // Each case returns, so only a kind without a case gets past the switch, and it leaves an
    // empty text instead of an unset buffer.
    switch (edit.kind) {
    case BoothFinding::Kind::moved:
        std::snprintf(text, sizeof text, "from slot %d", edit.from_slot);
        return;
    case BoothFinding::Kind::replaced: std::snprintf(text, sizeof text, "replaced"); return;
    case BoothFinding::Kind::choice_deleted:
        std::snprintf(text, sizeof text, "choice %d deleted", edit.choice);
        return;
    case BoothFinding::Kind::choice_inserted:
        std::snprintf(text, sizeof text, "choice %d inserted", edit.choice);
        return;
    // The longest of these texts: "choices 10, 12 swapped" is 22 characters, just the width of the
    // edit column in write_moves.
    case BoothFinding::Kind::choices_swapped:
        std::snprintf(text, sizeof text, "choices %d, %d swapped", edit.choice, edit.other_choice);
        return;
    }
    text[0] = '\0';
}

void write_moves(TextWriter& out, const CheckReport& report)
{
    const MoveFacts& moves = report.moves;
    out.line("What votefix --move-votes would move:");
    out.line("  slot  %11s  %-22s  %7s  %7s", "id", "edit", "moved", "dropped");
    for (int i = 0; i < moves.count; ++i) {
        const BoothMove& move = moves.booths[i];
        char edit[32];
        // Move i is paired with warning i. The two lists must stay in the same order, or a booth
        // is printed with another booth's edit.
        edit_text(report.warnings.findings[i], edit);
        out.line("  %4d  %11d  %-22s  %7d  %7d", move.slot, move.id, edit, move.votes_moved,
                 move.votes_dropped);
    }
}

void write_entry(TextWriter& out, const EntryFacts& entry, const char* when_there)
{
    // The tests go from the strongest fact to the weakest: a directory that is also read-only is
    // reported as a directory. `when_there` is used only for an ordinary, writable entry.
    if (!entry.exists)
        out.line("  %s: not there", entry.name);
    else if (entry.directory)
        out.line("  %s: a directory", entry.name);
    else if (entry.read_only)
        out.line("  %s: there, read-only", entry.name);
    else
        out.line("  %s: there; %s", entry.name, when_there);
}

// What userconv --move-votes would keep instead, and which of the two to run.
void write_move_votes(TextWriter& out, const CheckReport& report)
{
    const UserconvFacts& userconv = report.userconv;
    const BoothTable& table = report.booth.table;
    out.wrapped(2, "With --move-votes, each vote goes to the slot where the booth of its id now "
                   "stands:");
    if (table.booth_count > 0)
        out.line("  slot           id     kept    moved (from another slot)");
    for (int s = 0; s < table.booth_count; ++s)
        out.line("  %4d  %11d  %7d  %7d", s, table.booths[s].id, userconv.move_votes_kept[s],
                 userconv.move_votes_moved[s]);
    const int kept = total(userconv.kept);
    const int moving = total(userconv.move_votes_kept);
    const int moved = total(userconv.move_votes_moved);
    char text[300];
    // `text` can be used again for the advice below, because wrapped has passed this sentence on
    // before it returns.
    std::snprintf(text, sizeof text,
                  "userconv --move-votes would keep %d votes (%d of them moved to another slot) "
                  "and drop %d; plain userconv keeps %d.",
                  moving, moved, userconv.move_votes_dropped, kept);
    out.wrapped(2, text);
    // More votes decide for --move-votes: 95 against 90 gives "5 votes more". Equal totals count
    // as the same result only if no vote changed its slot; 90 against 90 with 4 moved falls to the
    // last text, as does any smaller total. The summary makes the same comparison.
    if (moving > kept)
        std::snprintf(text, sizeof text, "Run userconv --move-votes: it keeps %d votes more.",
                      moving - kept);
    else if (moving == kept && moved == 0)
        std::snprintf(text, sizeof text,
                      "Run userconv: --move-votes keeps the same votes in the same slots.");
    else
        std::snprintf(text, sizeof text, "Run userconv: --move-votes keeps no more votes.");
    out.wrapped(2, text);
}

void write_userconv(TextWriter& out, const CheckReport& report)
{
    const UserconvFacts& userconv = report.userconv;
    const BoothTable& table = report.booth.table;
    out.line("What userconv would change:");
    if (table.booth_count > 0)
        out.line("  slot           id     kept  dropped (another booth's id)");
    for (int s = 0; s < table.booth_count; ++s)
        out.line("  %4d  %11d  %7d  %7d", s, table.booths[s].id, userconv.kept[s],
                 userconv.dropped[s]);
    out.line("  votes dropped in slots that no booth occupies: %d", userconv.unoccupied_dropped);
    write_votes_below_no_vote(out, userconv.votes_below_no_vote);
    write_move_votes(out, report);
    // The size is that of the file after the conversion, unlike the one printed in the section on
    // the user file.
    out.line("  %s: %d records in the release 1.4 layout, %llu bytes", report.user.name,
             userconv.users, static_cast<unsigned long long>(userconv.converted_size));
    write_entry(out, userconv.temporary, "userconv removes it and makes it anew");
    write_entry(out, userconv.backup, "userconv deletes it for the old USER.QZ");
}

// The callback gets a single pointer, so this carries both the writer and the form of the rows.
// `moving` must match the heading that write_users has printed.
struct UsersContext {
    TextWriter* out;
    bool moving;
};

void write_changed_vote(void* context, const ChangedVote& vote)
{
    auto& users = *static_cast<UsersContext*>(context);
    const auto* name = reinterpret_cast<const char*>(vote.name);
    char text[QUOTED_SIZE];
    // A name that fills its field has no zero byte, so the search stops at NAME_SIZE.
    const std::size_t length = ::strnlen(name, UserRecord::NAME_SIZE);
    const std::size_t columns =
        quoted(text, name, length, length, WIDTH - 30, users.out->characters());
    // The name's column is 45 wide, counted in characters.
    const int pad = columns < 45 ? static_cast<int>(45 - columns) : 0;
    if (users.moving)
        users.out->line("  %6d  %s%*s  %4d  %6d  %6d", vote.record, text, pad, "", vote.slot,
                        vote.vote, vote.new_vote);
    else
        users.out->line("  %6d  %s%*s  %4d  %6d", vote.record, text, pad, "", vote.slot, vote.vote);
}

// Returns an empty finding when there is nothing to list or the list was completed, otherwise what
// stopped the reading. Rows that reached the sink before a failure stay in the report.
Finding write_users(TextWriter& out, const CheckReport& report, const ChangedVotes& votes)
{
    const bool moving = report.moves.checked;
    if (!report.votefix.checked && !report.userconv.checked && !moving)
        return {};
    if (moving) {
        out.line("Votes votefix --move-votes would change:");
        out.line("  record  %-45s  slot    vote     new", "name");
    } else {
        // These strings serve as the format themselves, so they must not contain a percent sign.
        out.line(report.votefix.checked ? "Votes votefix would reset:"
                                        : "Votes userconv would drop:");
        out.line("  record  %-45s  slot    vote", "name");
    }
    UsersContext context{&out, moving};
    return votes.for_each_changed_vote(write_changed_vote, &context);
}

} // namespace

// Turns one byte at a time into its form and stops before the first that does not fit, so the
// returned `bytes` counts only what is shown whole. Callers compare it with the length to see
// whether anything was cut.
Shown show_bytes(const char* bytes, std::size_t count, Characters characters, std::size_t columns,
                 char* out, std::size_t capacity)
{
    Shown shown{0, 0};
    std::size_t used = 0;
    for (; shown.bytes < count; ++shown.bytes) {
        // Plain char may be signed, and bytes from 0x80 on would then compare as negative.
        const auto byte = static_cast<unsigned char>(bytes[shown.bytes]);
        // Printable ASCII, and in UTF-8 the upper half of the code page.
        const bool as_character =
            (byte >= 0x20 && byte <= 0x7E) || (byte >= 0x80 && characters == Characters::utf8);
        char form[5];
        std::string_view text;
        // Backslash and quote are printable too, so they must be tested before as_character.
        // Doubling the backslash keeps a text that really contains \x1A apart from the form of the
        // single byte 0x1A.
        if (byte == '\\')
            text = "\\\\";
        else if (byte == '"') // a quote in a text does not end its quotes
            text = "\\\"";
        else if (byte == '\r')
            text = "\\r";
        else if (byte == '\n')
            text = "\\n";
        else if (byte == '\t')
            text = "\\t";
        else if (as_character)
            text = code_page_character(byte);
        else
            text = {form,
                    static_cast<std::size_t>(std::snprintf(form, sizeof form, "\\x%02X", byte))};
        // A character of the upper half takes one column, whatever its bytes.
        const std::size_t width = byte >= 0x80 && as_character ? 1 : text.size();
        // The 1 is for the zero byte. With "abc" and a line feed in 5 columns, 3 + 2 just fits; in
        // 4 columns the loop stops with 3 bytes and 3 columns, rather than print half of \n.
        if (shown.columns + width > columns || used + text.size() + 1 > capacity)
            break;
        std::memcpy(out + used, text.data(), text.size());
        used += text.size();
        shown.columns += width;
    }
    // With no capacity at all the test above stops at the first byte, and nothing may be written,
    // not even the zero.
    if (capacity > 0)
        out[used] = '\0';
    return shown;
}

// The result tells only whether the list of votes could be read. The sink returns nothing, so a
// failed write has to be found by the caller, on its own side of the sink.
Finding write_text_report(const CheckReport& report, const ChangedVotes& votes,
                          const ReportOptions& options, ReportSink sink, void* context)
{
    TextWriter out(sink, context, options.characters);
    write_verdict(out, report);
    write_warnings(out, report);
    write_booth_file(out, report);
    write_user_file(out, report);
    write_refusals(out, "votefix", report.votefix_refusals, report.votefix_notice);
    // Left out where userconv has no work to do, so that the operator does not read refusals of a
    // program there is no reason to run.
    if (userconv_matters(report))
        write_refusals(out, "userconv", report.userconv_refusals, report.userconv_notice);
    if (report.moves.checked)
        write_moves(out, report);
    if (report.votefix.checked)
        write_votefix(out, report);
    if (report.userconv.checked)
        write_userconv(out, report);
    // The troubles that are no program's refusal are the check's own.
    bool headed = false;
    for (int i = 0; i < report.trouble_count; ++i) {
        // Refusals have already been printed under their program's name and would appear twice.
        if (is_refusal(report, report.troubles[i]))
            continue;
        // The heading waits for the first trouble that is printed, so it never stands above an
        // empty section.
        if (!headed)
            out.line("The check itself:");
        headed = true;
        out.message(2, report.troubles[i]);
    }
    return options.users ? write_users(out, report, votes) : Finding();
}

} // namespace qz::check
