#include "check_report.hpp"
#include "report_output.hpp"

#include "qzdata/formats/code_page.hpp"
#include "qzdata/problems/problem_table.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <utility>

namespace qz::check {

namespace {

// Fields in the order they are set, so that the document is the same bytes
// for the same files.
using Json = nlohmann::ordered_json;

// A text of the files as the text itself: each byte the character of the
// voting system's code page it stands for (the library escapes the control
// characters as JSON has them).
std::string text_of(const char* bytes, std::size_t count)
{
    std::string text;
    // A character of the code page takes three bytes of UTF-8 at most.
    text.reserve(3 * count);
    for (std::size_t i = 0; i < count; ++i)
        text += code_page_character(static_cast<unsigned char>(bytes[i]));
    return text;
}

std::string message(const Finding& found)
{
    static char text[MESSAGE_SIZE];
    message_text(found, text);
    return text;
}

// A finding for a script: its code, and each field that its words name,
// by name (the system's reason and what became of the files among them);
// the lines before its words, each with its own code and fields.
Json finding_json(const Finding& found)
{
    Json fields = Json::object();
    for_each_field(
        found,
        [](void* context, const FindingField& field) {
            Json& into = *static_cast<Json*>(context);
            into[field.name] = field.is_number ? Json(field.number) : Json(field.text);
        },
        &fields);
    Json entry = {{"code", problem_row(found.code()).name}, {"fields", fields}};
    if (found.line_count() > 0) {
        Json lines = Json::array();
        for (int i = 0; i < found.line_count(); ++i)
            lines.push_back(finding_json(found.line(i)));
        entry["lines"] = lines;
    }
    return entry;
}

// The words of findings, as a list, and the findings themselves beside them
// in the same order.
struct FindingLists {
    Json words = Json::array();
    Json findings = Json::array();

    void add(const Finding& found)
    {
        words.push_back(message(found));
        findings.push_back(finding_json(found));
    }
};

FindingLists refusals(const Refusals& found)
{
    FindingLists lists;
    for (int i = 0; i < found.count; ++i)
        lists.add(found.refusal[i]);
    return lists;
}

FindingLists notices(const Notice& notice)
{
    FindingLists lists;
    if (notice.given)
        lists.add(notice.message);
    return lists;
}

// A program's part opens with what it would refuse and what it would say.
Json program_part(const Refusals& refused, const Notice& notice)
{
    const FindingLists refusal_lists = refusals(refused);
    const FindingLists notice_lists = notices(notice);
    return {{"refusals", refusal_lists.words},
            {"notices", notice_lists.words},
            {"refusal_findings", refusal_lists.findings},
            {"notice_findings", notice_lists.findings}};
}

Json excerpt(const LineExcerpt& line)
{
    if (!line.present)
        return nullptr;
    return Json{{"text", text_of(line.bytes, line.shown)},
                {"length", line.length},
                {"complete", line.shown == line.length}};
}

Json booth_file(const CheckReport& report)
{
    const BoothFileFacts& facts = report.booth;
    Json booth = {{"name", facts.name}, {"loaded", facts.loaded}};
    if (!facts.loaded) {
        booth["found"] = !facts.missing;
        return booth;
    }
    const BoothTable& table = facts.table;
    booth["size"] = facts.size;
    booth["lines"] = facts.lines;
    Json booths = Json::array();
    for (int b = 0; b < table.booth_count; ++b) {
        const Booth& entry = table.booths[b];
        Json tallies = Json::array();
        for (int k = 0; k < entry.choice_count; ++k)
            tallies.push_back(entry.tallies[k]);
        booths.push_back(
            {{"slot", b},
             {"id", entry.id},
             {"short_text",
              text_of(entry.short_text, ::strnlen(entry.short_text, sizeof entry.short_text))},
             {"choice_count", entry.choice_count},
             {"tallies", tallies}});
    }
    booth["booths"] = booths;
    booth["normal_form"] = booth_file_in_normal_form(report);
    booth["changed_lines"] = facts.changed_lines;
    Json first = Json::array();
    for (int i = 0; i < facts.shown_lines; ++i) {
        const ChangedLine& line = facts.changed[i];
        first.push_back(
            {{"line", line.number}, {"file", excerpt(line.file)}, {"save", excerpt(line.saved)}});
    }
    booth["first_changed_lines"] = first;
    return booth;
}

const char* layout_name(Layout layout)
{
    switch (layout) {
    case Layout::release_1_4: return "release 1.4";
    case Layout::release_1_3: return "release 1.3";
    case Layout::short_file: return "short";
    case Layout::unknown: break;
    }
    return nullptr;
}

Json user_file(const CheckReport& report)
{
    const UserFileFacts& facts = report.user;
    Json user = {{"name", facts.name}, {"opened", facts.opened}};
    if (facts.cut_swap)
        user["cut_swap"] = {{"backup", facts.cut_swap_backup},
                            {"temporary", "USER-QZ.TMP"},
                            {"user_count", facts.cut_swap_users},
                            {"finished_by", "userconv"}};
    if (!facts.opened) {
        user["found"] = !facts.missing;
        return user;
    }
    user["size"] = facts.size;
    user["user_count"] = facts.user_count;
    user["layout"] = layout_name(facts.layout);
    user["records"] =
        facts.records != Layout::unknown ? Json(layout_name(facts.records)) : Json(nullptr);
    user["second_name"] = facts.second_name[0] != '\0' ? Json(facts.second_name) : Json(nullptr);
    Json removed_by = Json::array();
    if (facts.second_name[0] != '\0') {
        if (facts.votefix_drops_second_name)
            removed_by.push_back("votefix");
        removed_by.push_back("userconv");
    }
    user["second_name_removed_by"] = removed_by;
    return user;
}

// The document, written as it is walked, in the layout of the library's
// own dump with two blanks of indent a level: the library writes every key
// and every value that is neither an object nor an array, the writer only
// what stands between them (braces, brackets, commas, line ends, indent).
// So no text the library wrote is ever changed, and a part too large to
// build whole, the list of the changed votes, can go out a piece at a time.
class DocumentWriter {
public:
    // As the library dumps a value whole, and every byte that is no UTF-8
    // replaced (messages quote file names, which may hold any bytes) rather
    // than stop the report.
    static std::string library_text(const Json& value)
    {
        return value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }

    DocumentWriter(ReportSink sink, void* context) : sink_(sink), context_(context) {}

    void begin_object() { begin('{', '}'); }
    void begin_array() { begin('[', ']'); }
    // The object or array begun last.
    void end()
    {
        const Level& level = levels_[--depth_];
        if (level.members > 0)
            put_line_start(depth_);
        put(&level.close, 1);
        if (depth_ == 0)
            put("\n", 1);
    }

    // The name of the next member of the object begun last.
    void key(const std::string& name) { dumped_key(library_text(Json(name))); }

    // The same, from the library's dump of the name made once ahead: the
    // list of the changed votes names the same few keys for every vote.
    void dumped_key(const std::string& dumped)
    {
        start_member();
        put(dumped.data(), dumped.size());
        put(": ", 2);
        after_key_ = true;
    }

    // A value where one goes next; an object or array member by member.
    void value(const Json& value)
    {
        if (value.is_object()) {
            begin_object();
            for (const auto& [name, member] : value.items()) {
                key(name);
                this->value(member);
            }
            end();
        } else if (value.is_array()) {
            begin_array();
            for (const Json& element : value)
                this->value(element);
            end();
        } else {
            start_value();
            put_library(value);
        }
    }

    void member(const char* name, const Json& member)
    {
        key(name);
        value(member);
    }

private:
    // The document nests five levels at most: an excerpt of a changed line
    // of BOOTH.QZ, in its list, in the booth file's part.
    static constexpr int MOST_LEVELS = 8;
    struct Level {
        char close;
        int members;
    };

    void begin(char open, char close)
    {
        start_value();
        put(&open, 1);
        levels_[depth_++] = {close, 0};
    }

    // A value after its key stands on the key's line; an element of an
    // array on a line of its own.
    void start_value()
    {
        if (after_key_)
            after_key_ = false;
        else if (depth_ > 0)
            start_member();
    }

    void start_member()
    {
        if (levels_[depth_ - 1].members++ > 0)
            put(",", 1);
        put_line_start(depth_);
    }

    // A new line, indented for `level` levels.
    void put_line_start(int level)
    {
        static constexpr char LINE_START[2 * MOST_LEVELS + 2] = "\n                ";
        put(LINE_START, 1 + 2 * static_cast<std::size_t>(level));
    }

    void put_library(const Json& value)
    {
        const std::string text = library_text(value);
        put(text.data(), text.size());
    }

    void put(const char* bytes, std::size_t count) { sink_(context_, bytes, count); }

    ReportSink sink_;
    void* context_;
    Level levels_[MOST_LEVELS] = {};
    int depth_ = 0;
    bool after_key_ = false;
};

// The votes that the program would change, in record and slot order, as
// the list `name` that closes the object begun last.
class ChangedVoteList {
public:
    ChangedVoteList(DocumentWriter& out, bool moving) : out_(out), moving_(moving) {}

    Finding write(const char* name, const ChangedVotes& votes)
    {
        out_.key(name);
        out_.begin_array();
        const Finding trouble = votes.for_each_changed_vote(put_vote, this);
        out_.end();
        return trouble;
    }

private:
    // Member by member, with no object built: a list may hold every vote
    // of the file.
    static void put_vote(void* context, const ChangedVote& vote)
    {
        auto& list = *static_cast<ChangedVoteList*>(context);
        DocumentWriter& out = list.out_;
        const auto* name = reinterpret_cast<const char*>(vote.name);
        out.begin_object();
        out.dumped_key(list.record_key_);
        out.value(Json(vote.record));
        out.dumped_key(list.name_key_);
        out.value(Json(text_of(name, ::strnlen(name, UserRecord::NAME_SIZE))));
        out.dumped_key(list.slot_key_);
        out.value(Json(vote.slot));
        out.dumped_key(list.vote_key_);
        out.value(Json(vote.vote));
        if (list.moving_) {
            out.dumped_key(list.new_vote_key_);
            out.value(Json(vote.new_vote));
        }
        out.end();
    }

    DocumentWriter& out_;
    bool moving_;
    const std::string record_key_ = DocumentWriter::library_text(Json("record"));
    const std::string name_key_ = DocumentWriter::library_text(Json("name"));
    const std::string slot_key_ = DocumentWriter::library_text(Json("slot"));
    const std::string vote_key_ = DocumentWriter::library_text(Json("vote"));
    const std::string new_vote_key_ = DocumentWriter::library_text(Json("new_vote"));
};

// `part` as the member `name` of the document, and with the list of the
// changed votes `list` as its last member where given.
Finding write_part(DocumentWriter& out, const char* name, const Json& part, const char* list,
                   const CheckReport& report, const ChangedVotes& votes)
{
    if (list == nullptr) {
        out.member(name, part);
        return {};
    }
    out.key(name);
    out.begin_object();
    for (const auto& [key, member] : part.items())
        out.member(key.c_str(), member);
    const Finding trouble = ChangedVoteList(out, report.moves.checked).write(list, votes);
    out.end();
    return trouble;
}

// What votefix --move-votes would move, booth by booth.
Json moves(const CheckReport& report)
{
    Json list = Json::array();
    for (int i = 0; i < report.moves.count; ++i) {
        const BoothMove& move = report.moves.booths[i];
        const BoothFinding& edit = report.warnings.findings[i];
        Json entry = {{"slot", move.slot}, {"id", move.id}};
        if (edit.kind == BoothFinding::Kind::moved)
            entry["from_slot"] = edit.from_slot;
        entry["votes_moved"] = move.votes_moved;
        entry["votes_dropped"] = move.votes_dropped;
        list.push_back(entry);
    }
    return list;
}

Json votefix(const CheckReport& report)
{
    const VotefixFacts& facts = report.votefix;
    Json result = program_part(report.votefix_refusals, report.votefix_notice);
    if (report.moves.checked)
        result["moves"] = moves(report);
    if (!facts.checked)
        return result;
    const BoothTable& table = report.booth.table;
    Json slots = Json::array();
    for (int s = 0; s < table.booth_count; ++s)
        slots.push_back(
            {{"slot", s}, {"id", table.booths[s].id}, {"votes_reset", facts.votes_reset[s]}});
    Json unoccupied = Json::array();
    for (int s = table.booth_count; s < VOTE_SLOTS; ++s)
        if (facts.unoccupied[s] > 0)
            unoccupied.push_back({{"slot", s}, {"votes", facts.unoccupied[s]}});
    Json differences = Json::array();
    for (int i = 0; i < facts.tally_differences; ++i) {
        const TallyDifference& difference = facts.differences[i];
        differences.push_back({{"slot", difference.slot},
                               {"id", table.booths[difference.slot].id},
                               {"choice", difference.choice},
                               {"file", difference.in_file},
                               {"counted", difference.counted}});
    }
    result["users"] = facts.users;
    result["slots"] = slots;
    result["unoccupied_slot_votes"] = facts.unoccupied_votes;
    result["unoccupied_slots"] = unoccupied;
    result["records_rewritten"] = facts.records_rewritten;
    result["tally_differences"] = differences;
    result["changes"] = votefix_would_change(report);
    result["votes_below_minus_one"] = facts.votes_below_no_vote;
    return result;
}

Json entry(const EntryFacts& facts)
{
    return {{"name", facts.name},
            {"exists", facts.exists},
            {"read_only", facts.read_only},
            {"directory", facts.directory}};
}

Json userconv(const CheckReport& report)
{
    const UserconvFacts& facts = report.userconv;
    Json result = program_part(report.userconv_refusals, report.userconv_notice);
    if (!facts.checked)
        return result;
    const BoothTable& table = report.booth.table;
    Json slots = Json::array();
    for (int s = 0; s < table.booth_count; ++s)
        slots.push_back({{"slot", s},
                         {"id", table.booths[s].id},
                         {"kept", facts.kept[s]},
                         {"dropped", facts.dropped[s]}});
    // What userconv --move-votes would keep instead.
    Json moving_slots = Json::array();
    int kept = 0, moved = 0;
    for (int s = 0; s < table.booth_count; ++s) {
        moving_slots.push_back({{"slot", s},
                                {"id", table.booths[s].id},
                                {"kept", facts.move_votes_kept[s]},
                                {"moved", facts.move_votes_moved[s]}});
        kept += facts.move_votes_kept[s];
        moved += facts.move_votes_moved[s];
    }
    result["users"] = facts.users;
    result["slots"] = slots;
    result["unoccupied_slot_votes"] = facts.unoccupied_dropped;
    result["converted_size"] = facts.converted_size;
    result["temporary_file"] = entry(facts.temporary);
    result["backup_file"] = entry(facts.backup);
    result["move_votes"] = {{"slots", moving_slots},
                            {"kept", kept},
                            {"moved", moved},
                            {"dropped", facts.move_votes_dropped}};
    result["votes_below_minus_one"] = facts.votes_below_no_vote;
    return result;
}

Json warnings(const CheckReport& report)
{
    Json list = Json::array();
    const BoothFindings& found = report.warnings;
    for (int i = 0; i < found.count; ++i) {
        const BoothFinding& warning = found.findings[i];
        Json entry;
        switch (warning.kind) {
        case BoothFinding::Kind::moved:
            entry = {{"kind", "booth_moved"},
                     {"slot", warning.slot},
                     {"id", warning.id},
                     {"from_slot", warning.from_slot}};
            break;
        case BoothFinding::Kind::replaced:
            entry = {{"kind", "booth_replaced"},
                     {"slot", warning.slot},
                     {"id", warning.id},
                     {"votes_in_slot", warning.votes_in_slot}};
            break;
        case BoothFinding::Kind::choice_deleted:
        case BoothFinding::Kind::choice_inserted:
            entry = {{"kind", warning.kind == BoothFinding::Kind::choice_deleted
                                  ? "choice_deleted"
                                  : "choice_inserted"},
                     {"slot", warning.slot},
                     {"id", warning.id},
                     {"choice", warning.choice}};
            break;
        case BoothFinding::Kind::choices_swapped:
            entry = {{"kind", "choices_swapped"},
                     {"slot", warning.slot},
                     {"id", warning.id},
                     {"choices", Json::array({warning.choice, warning.other_choice})}};
            break;
        }
        if (warning.ambiguous)
            entry["ambiguous"] = true;
        // As the text report words it.
        const Finding found = warning_of(warning);
        std::string words = message(found);
        if (warning.ambiguous)
            words += " " + message(unclear_edit_note());
        entry["code"] = problem_row(found.code()).name;
        entry["words"] = words;
        list.push_back(entry);
    }
    return list;
}

} // namespace

Finding write_json_report(const CheckReport& report, const ChangedVotes& votes,
                          const ReportOptions& options, ReportSink sink, void* context)
{
    // With --users, the votes that the program the files call for would
    // change close its part.
    const bool votefix_lists = options.users && (report.votefix.checked || report.moves.checked);
    const bool userconv_lists = options.users && report.userconv.checked;
    const char* const votefix_list = !votefix_lists         ? nullptr
                                     : report.moves.checked ? "users_moved"
                                                            : "users_reset";
    const char* const userconv_list = userconv_lists ? "users_dropped" : nullptr;
    FindingLists troubles;
    for (int i = 0; i < report.trouble_count; ++i)
        troubles.add(report.troubles[i]);
    Json document = Json::object();
    document["booth_file"] = booth_file(report);
    document["user_file"] = user_file(report);
    document["warnings"] = warnings(report);
    document["votefix"] = votefix(report);
    document["userconv"] = userconv(report);
    document["troubles"] = std::move(troubles.words);
    document["trouble_findings"] = std::move(troubles.findings);

    // Without a list the document is small: the library dumps it whole,
    // rather than a dump for every key and value.
    if (votefix_list == nullptr && userconv_list == nullptr) {
        document["exit_status"] = exit_status(report);
        const std::string text = document.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
        sink(context, text.data(), text.size());
        return {};
    }
    DocumentWriter out(sink, context);
    out.begin_object();
    Finding trouble;
    for (const auto& [name, member] : document.items()) {
        const char* const list = name == "votefix"    ? votefix_list
                                 : name == "userconv" ? userconv_list
                                                      : nullptr;
        if (Finding found = write_part(out, name.c_str(), member, list, report, votes))
            trouble = found;
    }
    out.member("exit_status", trouble ? EXIT_TROUBLE : exit_status(report));
    out.end();
    return trouble;
}

} // namespace qz::check
