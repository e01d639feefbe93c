// The table of problems: a finding's words with its fields filled in, and
// the fields that a report gives beside them.

#include "qzdata/problems/finding.hpp"
#include "qzdata/problems/problem_table.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using qz::Field;
using qz::Finding;
using qz::ProblemCode;

std::string words_of(const Finding& finding)
{
    char text[512];
    const std::size_t length = qz::finding_words(finding, text, sizeof text);
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

TEST(ProblemTable, FillsTheFieldsThatTheWordsName)
{
    const Finding cut = Finding(ProblemCode::booth_file_cut_short)
                            .set(Field::line, 17)
                            .set(Field::booth, 2)
                            .set(Field::booths, 3)
                            .set(qz::BoothPart::choice_count)
                            .set(qz::Aftermath::nothing_changed);
    EXPECT_EQ(words_of(cut), "BOOTH.QZ ends after line 17, in booth 2 of 3, before its choice "
                             "count; no file was changed.\n");
    // Numbers below zero and at the edges of their type come out whole.
    EXPECT_EQ(words_of(Finding(ProblemCode::booth_count_out_of_range)
                           .set(Field::booths, -32768)
                           .set(qz::Aftermath::nothing_changed)),
              "BOOTH.QZ announces -32768 booths (line 1), outside 0 to 20; no file was "
              "changed.\n");
}

TEST(ProblemTable, CutsTheWordsToTheRoomButCountsThemWhole)
{
    const Finding found =
        Finding(ProblemCode::booth_file_empty).set(qz::Aftermath::nothing_changed);
    char small[10];
    const std::size_t length = qz::finding_words(found, small, sizeof small);
    EXPECT_EQ(std::string(small), "BOOTH.QZ ");
    EXPECT_EQ(length,
              std::string("BOOTH.QZ ends before its booth count; no file was changed.\n").size());
}

struct Seen {
    std::vector<std::string> names;
    std::vector<std::string> values;
};

TEST(ProblemTable, ListsEachFieldOnceInTheOrderOfTheWords)
{
    const Finding found = Finding(ProblemCode::choice_count_out_of_range)
                              .set(Field::booth, 4)
                              .set(Field::booths, 5)
                              .set(Field::choices, 21)
                              .set(Field::line, 40)
                              .set(Field::slot, 9) // not named by the words
                              .set(qz::Aftermath::nothing_changed);
    Seen seen;
    qz::for_each_field(
        found,
        [](void* context, const qz::FindingField& field) {
            auto& into = *static_cast<Seen*>(context);
            into.names.emplace_back(field.name);
            into.values.push_back(field.is_number ? std::to_string(field.number) : field.text);
        },
        &seen);
    EXPECT_EQ(seen.names,
              (std::vector<std::string>{"booth", "booths", "choices", "line", "aftermath"}));
    EXPECT_EQ(seen.values, (std::vector<std::string>{"4", "5", "21", "40", "no file was changed"}));
}

// Every row: a code of its own, a name a script can test, words whose every
// brace names a field that a finding has (an unknown one would stand in the
// words as it is), and at least one program whose page lists it.
TEST(ProblemTable, EveryRowNamesOnlyFieldsThatExist)
{
    std::size_t count = 0;
    const qz::ProblemRow* rows = qz::problem_rows(count);
    ASSERT_GT(count, 0u);
    std::set<std::string> names;
    const std::regex placeholder(R"(\{([^}]*)\})");
    for (std::size_t i = 0; i < count; ++i) {
        const qz::ProblemRow& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(&qz::problem_row(row.code), &row);
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_TRUE(std::regex_match(row.name, std::regex("[a-z][a-z0-9_]*")));
        EXPECT_NE(row.programs, 0u);
        const std::string words = row.words;
        EXPECT_FALSE(words.empty());
        std::set<std::string> named;
        for (std::sregex_iterator it(words.begin(), words.end(), placeholder), end; it != end; ++it)
            named.insert((*it)[1].str() == "Aftermath" ? "aftermath" : (*it)[1].str());
        Seen seen;
        qz::for_each_field(
            Finding(row.code),
            [](void* context, const qz::FindingField& field) {
                static_cast<Seen*>(context)->names.emplace_back(field.name);
            },
            &seen);
        EXPECT_EQ(std::set<std::string>(seen.names.begin(), seen.names.end()), named);
        EXPECT_EQ(words_of(Finding(row.code)).find_first_of("{}"), std::string::npos)
            << words_of(Finding(row.code));
    }
}

// A finding's lines go before its words, each with its own fields.
TEST(ProblemTable, WordsTheLinesOfAFindingBeforeItsOwn)
{
    Finding refusal(ProblemCode::booths_edited);
    refusal.add_line(Finding(ProblemCode::booth_moved)
                         .set(Field::id, 1003)
                         .set(Field::slot, 1)
                         .set(Field::from_slot, 2));
    refusal.add_line(Finding(ProblemCode::choices_swapped)
                         .set(Field::id, 7)
                         .set(Field::slot, 0)
                         .set(Field::choice, 1)
                         .set(Field::other_choice, 3));
    refusal.set(qz::Aftermath::nothing_changed);
    EXPECT_EQ(words_of(refusal),
              "Booth 1003 in slot 1 of BOOTH.QZ was moved there from slot 2: its tallies are the "
              "votes of that slot.\n"
              "Booth 7 in slot 0 of BOOTH.QZ has its choices 1 and 3 (counted from 0) swapped: its "
              "tallies are its votes with those two exchanged.\n"
              "Put BOOTH.QZ back as it was, or run votefix --move-votes to move each vote with its "
              "booth and choice, or votefix --keep-slots to keep every vote in its slot (the votes "
              "above go to the booths now in those slots). No file was changed.\n");
    ASSERT_EQ(refusal.line_count(), 2);
    EXPECT_EQ(refusal.line(1).number(Field::other_choice), 3);
    // The same lines make the same finding; another line another one.
    Finding other = refusal;
    EXPECT_TRUE(other == refusal);
    other.add_line(Finding(ProblemCode::booth_replaced).set(Field::count, 4));
    EXPECT_FALSE(other == refusal);
}

// {reason} is the system's words where a call failed, and otherwise the
// table's own for what no call said.
TEST(ProblemTable, ReasonIsTheSystemsWordsOrTheTablesOwn)
{
    const Finding short_file = Finding(ProblemCode::user_file_unreadable_at)
                                   .set(Field::byte, 172)
                                   .set(qz::Reason::ended_early)
                                   .set(qz::Aftermath::booth_file_not_saved);
    EXPECT_EQ(words_of(short_file),
              "USER.QZ could not be read at byte 172 (the file ended early); BOOTH.QZ was not "
              "saved.\n");
}

} // namespace
