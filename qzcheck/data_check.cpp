#include "data_check.hpp"

#include "user_file_conversion.hpp"
#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qz::check {

namespace {

void copy_name(char (&to)[DataFileName::CAPACITY], const char* name)
{
    std::snprintf(to, sizeof to, "%s", name);
}

void add_trouble(CheckReport& report, const Message& message)
{
    if (message.empty() || report.trouble_count == MAX_TROUBLES)
        return;
    report.troubles[report.trouble_count++] = message;
}

// ---- BOOTH.QZ against its normal form ------------------------------------

char normal_form[LARGEST_BOOTH_FILE_SIZE];
std::size_t normal_form_size;

void append_normal_form(void*, const char* bytes, std::size_t count)
{
    std::size_t room = sizeof normal_form - normal_form_size;
    std::size_t part = count < room ? count : room;
    std::memcpy(normal_form + normal_form_size, bytes, part);
    normal_form_size += part;
}

// Walks the lines of the file (each up to and including its LF) beside the
// lines of the normal form, one line against the line of the same number.
class LineComparison {
public:
    explicit LineComparison(BoothFileFacts& facts) : facts_(facts) {}

    void feed(const unsigned char* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char byte = bytes[i];
            if (!in_line_)
                begin_line();
            if (length_ >= saved_length_ ||
                static_cast<unsigned char>(normal_form[saved_start_ + length_]) != byte)
                differs_ = true;
            if (length_ < EXCERPT_SIZE)
                excerpt_[length_] = static_cast<char>(byte);
            ++length_;
            if (byte == '\n')
                end_line();
        }
    }

    // The last line without its LF, then the lines of the normal form that
    // the file lacks.
    void finish()
    {
        if (in_line_)
            end_line();
        while (next_saved_ < normal_form_size) {
            begin_line();
            in_line_ = false;
            note_change(false);
            next_saved_ = saved_start_ + saved_length_;
        }
    }

private:
    void begin_line()
    {
        in_line_ = true;
        length_ = 0;
        differs_ = false;
        saved_start_ = next_saved_;
        saved_length_ = 0;
        if (saved_start_ < normal_form_size) {
            const void* end =
                std::memchr(normal_form + saved_start_, '\n', normal_form_size - saved_start_);
            saved_length_ = end == nullptr
                                ? normal_form_size - saved_start_
                                : static_cast<std::size_t>(static_cast<const char*>(end) -
                                                           (normal_form + saved_start_)) +
                                      1;
        }
    }

    void end_line()
    {
        in_line_ = false;
        ++facts_.lines;
        if (differs_ || length_ != saved_length_)
            note_change(true);
        else
            ++number_;
        next_saved_ = saved_start_ + saved_length_;
    }

    void note_change(bool in_file)
    {
        ++number_;
        ++facts_.changed_lines;
        if (facts_.shown_lines == SHOWN_LINES)
            return;
        ChangedLine& line = facts_.changed[facts_.shown_lines++];
        line.number = number_;
        if (in_file) {
            line.file.present = true;
            line.file.length = length_;
            line.file.shown =
                length_ < EXCERPT_SIZE ? static_cast<std::size_t>(length_) : EXCERPT_SIZE;
            std::memcpy(line.file.bytes, excerpt_, line.file.shown);
        }
        if (saved_length_ > 0) {
            line.saved.present = true;
            line.saved.length = saved_length_;
            line.saved.shown = saved_length_ < EXCERPT_SIZE ? saved_length_ : EXCERPT_SIZE;
            std::memcpy(line.saved.bytes, normal_form + saved_start_, line.saved.shown);
        }
    }

    BoothFileFacts& facts_;
    bool in_line_ = false;
    std::uint64_t length_ = 0;
    bool differs_ = false;
    char excerpt_[EXCERPT_SIZE] = {};
    std::size_t saved_start_ = 0;
    std::size_t saved_length_ = 0; // 0: the save writes no line of this number
    std::size_t next_saved_ = 0;
    std::uint64_t number_ = 0;
};

unsigned char read_buffer[4096];

void compare_with_normal_form(CheckReport& report, const LoadedBoothFile& loaded)
{
    BoothFileFacts& booth = report.booth;
    normal_form_size = 0;
    write_normal_form(booth.table, append_normal_form, nullptr);

    File file;
    FileIdentity identity;
    Error error = open_in_for_reading(loaded.directory, loaded.name, file);
    if (!error)
        error = identity_of(file, identity);
    if (!error && identity != loaded.identity)
        error = Error(Error::Kind::changed, 0);
    if (error) {
        set_message(booth.read_failure,
                    Failure::on_standard_error(
                        "%s could not be read again to compare it with its normal form (%s).\n",
                        booth.name, error.text()));
        return;
    }
    LineComparison comparison(booth);
    for (;;) {
        ReadResult read = read_fully(file, read_buffer, sizeof read_buffer);
        if (read.error) {
            set_message(booth.read_failure,
                        Failure::on_standard_error(
                            "%s could not be read again to compare it with its normal form "
                            "(%s).\n",
                            booth.name, read.error.text()));
            return;
        }
        booth.size += read.count;
        comparison.feed(read_buffer, read.count);
        if (read.count < sizeof read_buffer)
            break;
    }
    comparison.finish();
    (void)file.close(); // only read
}

void check_booth_file(CheckReport& report)
{
    BoothFileFacts& booth = report.booth;
    copy_name(booth.name, find_data_file(BOOTH_FILE_NAME).text);
    LoadedBoothFile loaded;
    try {
        // The message for a file that cannot be opened is this program's own,
        // with the reason.
        load_booths(booth.table, "", loaded);
    } catch (const Failure& failure) {
        if (failure.channel() == Channel::console) {
            File probe;
            Error error = open_for_reading(booth.name, probe);
            set_message(booth.refusal,
                        Failure::on_standard_error(
                            "%s could not be opened (%s), so votefix and userconv would stop "
                            "at it.\n",
                            booth.name, error ? error.text() : "no reason given"));
        } else {
            set_message(booth.refusal, failure);
        }
        return;
    }
    booth.loaded = true;
    try {
        check_booth_file_not_protected(loaded);
    } catch (const Failure& failure) {
        set_message(booth.protection, failure);
    }
    compare_with_normal_form(report, loaded);
}

// ---- USER.QZ --------------------------------------------------------------

void check_user_file(CheckReport& report, File& file)
{
    UserFileFacts& user = report.user;
    copy_name(user.name, find_data_file(USER_FILE_NAME).text);
    Error error = open_for_reading(user.name, file);
    if (is_link_refusal(error)) {
        try {
            refuse_link(user.name, error);
        } catch (const Failure& failure) {
            set_message(user.refusal, failure);
        }
        return;
    }
    if (error) {
        set_message(user.refusal,
                    Failure::on_standard_error(
                        "%s could not be opened (%s), so votefix and userconv would stop at it.\n",
                        user.name, error.text()));
        return;
    }
    std::uint8_t header_bytes[USER_HEADER_SIZE] = {};
    ReadResult header_read = read_fully_at(file, 0, header_bytes, USER_HEADER_SIZE);
    error = header_read.error ? header_read.error : file_size(file, user.size);
    if (error) {
        set_message(user.refusal,
                    Failure::on_standard_error(
                        "%s could not be read (%s), so votefix and userconv would stop at it.\n",
                        user.name, error.text()));
        return;
    }
    user.opened = true;
    const std::int16_t user_count = header_of(header_bytes, header_read.count).user_count;
    user.user_count = user_count;

    bool votefix_takes_size = true;
    try {
        check_user_file_for_tidy(user.size, user_count);
    } catch (const Failure& failure) {
        set_message(user.votefix_refusal, failure);
        votefix_takes_size = false;
    }
    try {
        check_user_file_for_conversion(user.size, user_count);
    } catch (const Failure& failure) {
        set_message(user.userconv_refusal, failure);
    }
    user.layout = looks_like_release_1_3(user.size, user_count) ? Layout::release_1_3
                  : votefix_takes_size                          ? Layout::release_1_4
                                                                : Layout::short_file;
    // votefix opens it for writing before it looks at the size.
    if (is_read_only(user.name))
        set_message(user.votefix_refusal,
                    Failure::on_standard_error("%s is read-only, so votefix could not tidy it.\n",
                                               user.name));
}

// The records pass through this buffer, as many whole ones at a time as fit.
std::uint8_t batch[64 * 1024];

bool read_records(CheckReport& report, const File& file, std::uint64_t offset, std::size_t bytes)
{
    ReadResult read = read_fully_at(file, offset, batch, bytes);
    if (!read.error && read.count == bytes)
        return true;
    const std::uint64_t failed_at = offset + read.count;
    set_message(
        report.user.read_failure,
        Failure::on_standard_error("%s could not be read at byte %llu (%s).\n", report.user.name,
                                   static_cast<unsigned long long>(failed_at),
                                   read.error ? read.error.text() : "the file ended early"));
    return false;
}

int records_walked(const UserFileFacts& user)
{
    return user.user_count > 0 ? user.user_count : 0;
}

// The rules compare a vote only with -1 (no vote), 0 and a number that is a
// choice count (0 to MAX_CHOICES) or, for a slot without a booth, the lowest
// vote of all: every vote below -1 fares as -2 does, and every vote above
// MAX_CHOICES as MAX_CHOICES + 1. So the votes of each slot are counted by
// class, one column per class, and the rules are applied once per slot and
// class after the last record. A class is found by arithmetic alone: a
// branch on votes as good as random would cost more than all the rest.
constexpr int LOWEST_CLASS = -2;
constexpr int HIGHEST_CLASS = MAX_CHOICES + 1;
constexpr int CLASSES = HIGHEST_CLASS - LOWEST_CLASS + 1;
std::int32_t votes_of_class[VOTE_SLOTS][CLASSES];

std::int16_t class_of(std::int16_t vote)
{
    return static_cast<std::int16_t>(std::clamp<std::int16_t>(vote, LOWEST_CLASS, HIGHEST_CLASS) -
                                     LOWEST_CLASS);
}

// The tidy pass's rule, then the recount's rule on the tidied votes, as
// votefix applies them; nothing is written.
void check_votefix(CheckReport& report, const File& file)
{
    const BoothTable& table = report.booth.table;
    VotefixFacts& votefix = report.votefix;
    votefix.users = records_walked(report.user);

    const TidyLimits limits = tidy_limits(table);
    std::memset(votes_of_class, 0, sizeof votes_of_class);
    constexpr int BATCH_RECORDS = static_cast<int>(sizeof batch / USER_RECORD_SIZE);
    std::int16_t votes[VOTE_SLOTS];
    for (int first = 0; first < votefix.users; first += BATCH_RECORDS) {
        int records = votefix.users - first < BATCH_RECORDS ? votefix.users - first : BATCH_RECORDS;
        std::uint64_t offset =
            USER_HEADER_SIZE + static_cast<std::uint64_t>(first) * USER_RECORD_SIZE;
        if (!read_records(report, file, offset,
                          static_cast<std::size_t>(records) * USER_RECORD_SIZE))
            return;
        for (int i = 0; i < records; ++i) {
            decode_votes(batch + static_cast<std::size_t>(i) * USER_RECORD_SIZE, votes);
            // The tidy pass rewrites a record when it resets any vote of it.
            int rewritten = 0;
            for (int s = 0; s < VOTE_SLOTS; ++s)
                rewritten |= tidy_resets(limits, s, votes[s]);
            votefix.records_rewritten += rewritten;
            std::int16_t classes[VOTE_SLOTS];
            for (int s = 0; s < VOTE_SLOTS; ++s)
                classes[s] = class_of(votes[s]);
#pragma GCC unroll 20 // each slot's columns at a fixed place
            for (int s = 0; s < VOTE_SLOTS; ++s)
                ++votes_of_class[s][classes[s]];
        }
    }

    std::int32_t counted[MAX_BOOTHS][MAX_CHOICES] = {};
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        for (int c = 0; c < CLASSES; ++c) {
            const std::int32_t votes_here = votes_of_class[s][c];
            const auto vote = static_cast<std::int16_t>(c + LOWEST_CLASS);
            const bool resets = tidy_resets(limits, s, vote);
            const std::int16_t tidied = resets ? NO_VOTE : vote;
            if (resets && s < table.booth_count)
                votefix.votes_reset[s] += votes_here;
            else if (resets)
                votefix.unoccupied_votes += votes_here;
            if (s < table.booth_count && counts_for(table.booths[s].choice_count, tidied))
                counted[s][tidied] += votes_here;
        }
    }
    for (int b = 0; b < table.booth_count; ++b) {
        const Booth& booth = table.booths[b];
        for (int k = 0; k < booth.choice_count; ++k) {
            // The recount stores 16 bits; no count can pass 32767.
            auto count = static_cast<std::int16_t>(counted[b][k]);
            if (count != booth.tallies[k])
                votefix.differences[votefix.tally_differences++] = {b, k, booth.tallies[k], count};
        }
    }
    votefix.checked = true;
}

void check_entry(EntryFacts& entry, const char* name)
{
    copy_name(entry.name, name);
    entry.exists = entry_exists_exactly(name);
    if (!entry.exists)
        return;
    entry.read_only = is_read_only(name);
    File probe;
    entry.directory = open_for_reading(name, probe).is(Error::Kind::is_directory);
}

// The conversion's rule, a vote at a time, as userconv applies it to each
// record; nothing is written.
void check_userconv(CheckReport& report, const File& file)
{
    UserconvFacts& userconv = report.userconv;
    userconv.users = records_walked(report.user);
    userconv.converted_size =
        USER_HEADER_SIZE + static_cast<std::uint64_t>(userconv.users) * USER_RECORD_SIZE;

    const SlotBooths slots = slot_booths(report.booth.table);
    int kept[VOTE_SLOTS] = {}, dropped[VOTE_SLOTS] = {};
    std::int32_t booth_ids[VOTE_SLOTS];
    std::int16_t votes[VOTE_SLOTS];
    constexpr int BATCH_RECORDS = static_cast<int>(sizeof batch / OLD_USER_RECORD_SIZE);
    for (int first = 0; first < userconv.users; first += BATCH_RECORDS) {
        int records =
            userconv.users - first < BATCH_RECORDS ? userconv.users - first : BATCH_RECORDS;
        std::uint64_t offset =
            USER_HEADER_SIZE + static_cast<std::uint64_t>(first) * OLD_USER_RECORD_SIZE;
        if (!read_records(report, file, offset,
                          static_cast<std::size_t>(records) * OLD_USER_RECORD_SIZE))
            return;
        for (int i = 0; i < records; ++i) {
            decode_old_votes(batch + static_cast<std::size_t>(i) * OLD_USER_RECORD_SIZE, booth_ids,
                             votes);
            // Counted by arithmetic, without a branch on the votes.
            for (int s = 0; s < VOTE_SLOTS; ++s) {
                const int is_vote = votes[s] != NO_VOTE;
                const int keeps = keeps_vote(slots, s, booth_ids[s]);
                kept[s] += is_vote & keeps;
                dropped[s] += is_vote & (1 - keeps);
            }
        }
    }
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        if (s < slots.booth_count) {
            userconv.kept[s] = kept[s];
            userconv.dropped[s] = dropped[s];
        } else {
            userconv.unoccupied_dropped += dropped[s];
        }
    }

    // USER-QZ.TMP is made under its upper-case name; USER-QZ.BAK is found
    // as the data files are.
    check_entry(userconv.temporary, TEMPORARY_USER_FILE_NAME);
    check_entry(userconv.backup, find_data_file(BACKUP_USER_FILE_NAME).text);
    if (userconv.temporary.read_only || userconv.temporary.directory)
        set_message(userconv.temporary_problem,
                    Failure::on_standard_error(
                        "%s is read-only or a directory, so userconv would keep it and stop "
                        "before the conversion.\n",
                        userconv.temporary.name));
    if (userconv.backup.read_only || userconv.backup.directory)
        set_message(userconv.backup_problem,
                    Failure::on_standard_error(
                        "%s is read-only or a directory, so userconv would write the converted "
                        "file and then stop, unable to delete it.\n",
                        userconv.backup.name));
    userconv.checked = true;
}

} // namespace

void set_message(Message& message, const Failure& failure)
{
    std::snprintf(message.text, sizeof message.text, "%s", failure.text());
    std::size_t length = std::strlen(message.text);
    while (length > 0 && (message.text[length - 1] == '\n' || message.text[length - 1] == '\r'))
        message.text[--length] = '\0';
}

bool booth_file_in_normal_form(const CheckReport& report)
{
    return report.booth.loaded && report.booth.changed_lines == 0;
}

bool votefix_would_change(const CheckReport& report)
{
    const VotefixFacts& votefix = report.votefix;
    return votefix.checked && (votefix.records_rewritten > 0 || votefix.tally_differences > 0 ||
                               !booth_file_in_normal_form(report));
}

bool userconv_would_change(const CheckReport& report)
{
    // A conversion always rewrites the file in the other layout.
    return report.userconv.checked;
}

int exit_status(const CheckReport& report)
{
    if (report.trouble_count > 0)
        return EXIT_TROUBLE;
    return votefix_would_change(report) || userconv_would_change(report) ? EXIT_CHANGES
                                                                         : EXIT_NO_CHANGE;
}

namespace {

// The messages that stop votefix or userconv (only the one that the layout
// of USER.QZ calls for), or that stopped the check.
void gather_troubles(CheckReport& report)
{
    const BoothFileFacts& booth = report.booth;
    const UserFileFacts& user = report.user;
    add_trouble(report, booth.refusal);
    add_trouble(report, booth.read_failure);
    add_trouble(report, user.refusal);
    switch (user.layout) {
    case Layout::short_file:
        add_trouble(report, user.votefix_refusal);
        add_trouble(report, user.userconv_refusal);
        break;
    case Layout::release_1_4:
        add_trouble(report, booth.protection);
        add_trouble(report, user.votefix_refusal);
        break;
    case Layout::release_1_3:
        add_trouble(report, report.userconv.temporary_problem);
        add_trouble(report, report.userconv.backup_problem);
        break;
    case Layout::unknown: break;
    }
    add_trouble(report, user.read_failure);
}

} // namespace

void check_data_files(CheckReport& report)
{
    std::memset(&report, 0, sizeof report);
    check_booth_file(report);
    File user_file;
    check_user_file(report, user_file);
    if (report.booth.loaded && report.user.layout == Layout::release_1_4)
        check_votefix(report, user_file);
    if (report.booth.loaded && report.user.layout == Layout::release_1_3)
        check_userconv(report, user_file);
    (void)user_file.close(); // only read
    gather_troubles(report);
}

} // namespace qz::check
