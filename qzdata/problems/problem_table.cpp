/*
 * Turns a finding into words by filling in the template of its table row. One walk splits the
 * template into literal text and named fields, and looks up the value of a name in the finding.
 * finding_words joins both kinds of piece in a buffer, while for_each_field drops the literal text
 * and passes on the fields. The tables are indexed by enum value, so their order must stay that of
 * the enums.
 */
#include "qzdata/problems/problem_table.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

namespace {

// The row for none comes first, as in ProblemCode, so that a code's number is also its index here.
constexpr ProblemRow ROWS[] = {
    {ProblemCode::none, "none", Channel::standard_error, 0, ""},
#define PROBLEM(code, channel, programs, words)                                                    \
    {ProblemCode::code, #code, Channel::channel, programs, words},
#include "qzdata/problems/problems.def"
#undef PROBLEM
};

constexpr const char* AFTERMATH_WORDS[] = {
#define AFTERMATH(code, words) words,
#include "qzdata/problems/problems.def"
#undef AFTERMATH
};

constexpr const char* PART_WORDS[] = {
#define PART(code, words) words,
#include "qzdata/problems/problems.def"
#undef PART
};

constexpr const char* REASON_WORDS[] = {
#define REASON(code, words) words,
#include "qzdata/problems/problems.def"
#undef REASON
};

// In the order of Field, since field_of casts the position back. A name left out would leave a
// null pointer at the end, which strlen cannot take.
constexpr const char* FIELD_NAMES[FIELD_COUNT] = {
    "line",  "booth", "booths", "id",     "slot", "from_slot", "choice",  "choices",      "count",
    "users", "byte",  "bytes",  "needed", "free", "size",      "present", "other_choice",
};
constexpr const char* TEXT_FIELD_NAMES[TEXT_FIELD_COUNT] = {
    "file", "other", "owner", "group", "user", "program", "attributes",
};

// The field that `name` (`length` bytes, between braces) names.
bool field_of(const Finding& finding, const char* name, std::size_t length, FindingField& field)
{
    // The name is not ended by a zero byte, so the lengths must agree first: {booths} is 6 bytes
    // and does not match "booth".
    auto named = [&](const char* candidate) {
        return std::strlen(candidate) == length && std::memcmp(candidate, name, length) == 0;
    };
    // The texts are borrowed, some from the finding itself, so a field must not outlive it.
    field = {};
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (named(FIELD_NAMES[i])) {
            field = {FIELD_NAMES[i], true, finding.number(static_cast<Field>(i)), nullptr, false};
            return true;
        }
    for (int i = 0; i < TEXT_FIELD_COUNT; ++i)
        if (named(TEXT_FIELD_NAMES[i])) {
            field = {TEXT_FIELD_NAMES[i], false, 0, finding.text(static_cast<TextField>(i)), false};
            return true;
        }
    if (named("reason")) {
        // The system's words where it said something.
        const char* reason = finding.error()
                                 ? finding.error().text()
                                 : REASON_WORDS[static_cast<std::size_t>(finding.reason())];
        field = {"reason", false, 0, reason, false};
        return true;
    }
    if (named("part")) {
        field = {"part", false, 0, PART_WORDS[static_cast<std::size_t>(finding.part())], false};
        return true;
    }
    // Both spellings give the same name, so for_each_field takes them for one field; the capital
    // survives only as a flag.
    if (named("aftermath") || named("Aftermath")) {
        field = {"aftermath", false, 0,
                 AFTERMATH_WORDS[static_cast<std::size_t>(finding.aftermath())], name[0] == 'A'};
        return true;
    }
    return false;
}

// Walks the words of `finding`: the literal text between the fields, and
// each field.
template <typename Literal, typename Named>
void walk_words(const Finding& finding, Literal literal, Named named)
{
    const char* words = problem_row(finding.code()).words;
    while (*words != '\0') {
        const char* open = std::strchr(words, '{');
        const char* close = open != nullptr ? std::strchr(open, '}') : nullptr;
        FindingField field;
        // Without a complete pair of braces, the rest is literal text.
        if (close == nullptr) {
            literal(words, std::strlen(words));
            return;
        }
        literal(words, static_cast<std::size_t>(open - words));
        // An unknown name stays in the text with its braces. "{x} {line}" gives an empty literal,
        // "{x}", a space, then the field line.
        if (field_of(finding, open + 1, static_cast<std::size_t>(close - open - 1), field))
            named(field);
        else
            literal(open, static_cast<std::size_t>(close - open + 1));
        words = close + 1;
    }
}

} // namespace

const ProblemRow& problem_row(ProblemCode code)
{
    const auto index = static_cast<std::size_t>(code);
    // A code past the table gets the row for none, whose words are empty.
    return index < sizeof ROWS / sizeof ROWS[0] ? ROWS[index] : ROWS[0];
}

const ProblemRow* problem_rows(std::size_t& count)
{
    // The row for none is no problem, so it is left out of both the count and the start.
    count = sizeof ROWS / sizeof ROWS[0] - 1;
    return ROWS + 1;
}

namespace {

// Appends the words of `finding` alone, its lines left out, to `out`.
template <typename Append> void append_words(const Finding& finding, Append& append)
{
    walk_words(finding, append, [&](const FindingField& field) {
        if (!field.is_number) {
            const std::size_t size = std::strlen(field.text);
            // Only an ASCII letter is raised. The text is const, so the raised letter goes out by
            // itself and the rest after it.
            if (field.capital && size > 0 && field.text[0] >= 'a' && field.text[0] <= 'z') {
                const char first = static_cast<char>(field.text[0] - 'a' + 'A');
                append(&first, 1);
                append(field.text + 1, size - 1);
            } else {
                append(field.text, size);
            }
            return;
        }
        // The longest 64-bit number takes 21 bytes: a sign, 19 digits and the zero byte.
        char digits[24];
        const int written =
            std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(field.number));
        append(digits, static_cast<std::size_t>(written));
    });
}

} // namespace

std::size_t finding_words(const Finding& finding, char* out, std::size_t capacity)
{
    std::size_t length = 0;
    auto append = [&](const char* bytes, std::size_t count) {
        // The length grows even where nothing is stored. With a capacity of 5 and 8 bytes of
        // words, four are stored, the zero byte goes to out[4] and 8 is returned.
        for (std::size_t i = 0; i < count; ++i, ++length)
            if (length + 1 < capacity)
                out[length] = bytes[i];
    };
    // Nothing is put between the lines and the words, so a line break must come from the rows' own
    // words.
    for (int i = 0; i < finding.line_count(); ++i)
        append_words(finding.line(i), append);
    append_words(finding, append);
    if (capacity > 0)
        out[length < capacity ? length : capacity - 1] = '\0';
    return length;
}

void for_each_field(const Finding& finding, FindingFieldVisit visit, void* context)
{
    const char* seen[FIELD_COUNT + TEXT_FIELD_COUNT + 2] = {};
    int seen_count = 0;
    // Only the finding's own words are walked; fields named by its added lines are not visited.
    walk_words(
        finding, [](const char*, std::size_t) {},
        [&](const FindingField& field) {
            for (int i = 0; i < seen_count; ++i)
                if (std::strcmp(seen[i], field.name) == 0)
                    return;
            seen[seen_count++] = field.name;
            // The field lives only for this step of the walk, so the visitor must copy what it
            // keeps.
            visit(context, field);
        });
}

} // namespace qz
