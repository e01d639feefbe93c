#include "report_output.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace qz::check {

namespace {

// Fields in the order they are set, so that the document is the same bytes
// for the same files.
using Json = nlohmann::ordered_json;

// File bytes as text that any JSON reader takes: escaped as in the text
// report (printable ASCII only), whatever the bytes.
std::string shown_text(const char* bytes, std::size_t count)
{
    char escaped[4 * EXCERPT_SIZE + 1];
    escape_bytes(bytes, count, escaped, sizeof escaped);
    return escaped;
}

Json message(const Message& message)
{
    return message.empty() ? Json(nullptr) : Json(message.text);
}

Json excerpt(const LineExcerpt& line)
{
    if (!line.present)
        return nullptr;
    return Json{{"text", shown_text(line.bytes, line.shown)},
                {"length", line.length},
                {"complete", line.shown == line.length}};
}

Json booth_file(const CheckReport& report)
{
    const BoothFileFacts& facts = report.booth;
    Json booth = {
        {"name", facts.name}, {"loaded", facts.loaded}, {"refusal", message(facts.refusal)}};
    if (!facts.loaded)
        return booth;
    const BoothTable& table = facts.table;
    booth["protection"] = message(facts.protection);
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
              shown_text(entry.short_text, ::strnlen(entry.short_text, sizeof entry.short_text))},
             {"choice_count", entry.choice_count},
             {"tallies", tallies}});
    }
    booth["booths"] = booths;
    booth["normal_form"] = facts.changed_lines == 0;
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
    Json user = {
        {"name", facts.name}, {"opened", facts.opened}, {"refusal", message(facts.refusal)}};
    if (!facts.opened)
        return user;
    user["size"] = facts.size;
    user["user_count"] = facts.user_count;
    user["layout"] = layout_name(facts.layout);
    user["votefix_refusal"] = message(facts.votefix_refusal);
    user["userconv_refusal"] = message(facts.userconv_refusal);
    return user;
}

Json votefix(const CheckReport& report)
{
    const VotefixFacts& facts = report.votefix;
    if (!facts.checked)
        return nullptr;
    const BoothTable& table = report.booth.table;
    Json slots = Json::array();
    for (int s = 0; s < table.booth_count; ++s)
        slots.push_back(
            {{"slot", s}, {"id", table.booths[s].id}, {"votes_reset", facts.votes_reset[s]}});
    Json differences = Json::array();
    for (int i = 0; i < facts.tally_differences; ++i) {
        const TallyDifference& difference = facts.differences[i];
        differences.push_back({{"slot", difference.slot},
                               {"id", table.booths[difference.slot].id},
                               {"choice", difference.choice},
                               {"file", difference.in_file},
                               {"counted", difference.counted}});
    }
    return {{"users", facts.users},
            {"slots", slots},
            {"unoccupied_slot_votes", facts.unoccupied_votes},
            {"records_rewritten", facts.records_rewritten},
            {"tally_differences", differences},
            {"changes", votefix_would_change(report)}};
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
    if (!facts.checked)
        return nullptr;
    const BoothTable& table = report.booth.table;
    Json slots = Json::array();
    for (int s = 0; s < table.booth_count; ++s)
        slots.push_back({{"slot", s},
                         {"id", table.booths[s].id},
                         {"kept", facts.kept[s]},
                         {"dropped", facts.dropped[s]}});
    return {{"users", facts.users},
            {"slots", slots},
            {"unoccupied_slot_votes", facts.unoccupied_dropped},
            {"converted_size", facts.converted_size},
            {"temporary_file", entry(facts.temporary)},
            {"backup_file", entry(facts.backup)}};
}

} // namespace

void write_json_report(const CheckReport& report, ReportSink sink, void* context)
{
    Json troubles = Json::array();
    for (int i = 0; i < report.trouble_count; ++i)
        troubles.push_back(report.troubles[i].text);
    Json document = {{"booth_file", booth_file(report)},
                     {"user_file", user_file(report)},
                     {"votefix", votefix(report)},
                     {"userconv", userconv(report)},
                     {"troubles", troubles},
                     {"exit_status", exit_status(report)}};
    // Messages quote file names, which may hold any bytes: those that are no
    // UTF-8 become U+FFFD rather than stop the report.
    std::string text = document.dump(2, ' ', true, Json::error_handler_t::replace);
    text += '\n';
    sink(context, text.data(), text.size());
}

} // namespace qz::check
