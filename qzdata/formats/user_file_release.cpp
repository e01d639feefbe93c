#include "qzdata/formats/user_file_release.hpp"

#include "qzdata/formats/booth_file.hpp"

#include <cstring>

namespace qz {

namespace {

// Bytes that no name holds before its zero byte: the control bytes, DEL, and
// 0xFF (two of which are a vote of -1).
constexpr bool not_in_names(std::uint8_t byte)
{
    return (byte >= 0x01 && byte < 0x20) || byte == 0x7F || byte == 0xFF;
}

bool name_misfits(const std::uint8_t* name)
{
    for (std::size_t i = 0; i < UserRecord::NAME_SIZE && name[i] != 0; ++i)
        if (not_in_names(name[i]))
            return true;
    return false;
}

// The votes of a record: from -1 (no vote) to the highest choice a booth
// can have.
int vote_misfits(const std::uint8_t* votes)
{
    int misfits = 0;
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        const auto from_no_vote = static_cast<std::uint16_t>(get_16(votes + 2 * s) - NO_VOTE);
        misfits += from_no_vote > MAX_CHOICES - NO_VOTE - 1;
    }
    return misfits;
}

std::uint64_t records_present(std::uint64_t size, std::size_t record_size)
{
    return size < UserFileHeader::SIZE ? 0 : (size - UserFileHeader::SIZE) / record_size;
}

std::uint64_t present_as(Release records, std::uint64_t size)
{
    return records_present(size, records == Release::release_1_3 ? OldUserRecord::SIZE
                                                                 : UserRecord::SIZE);
}

// The refusal that names both readings, what the size fits and what the
// records read as, where the count is not that of the records present.
Finding count_mismatch(Release records, std::uint64_t size, std::int16_t user_count)
{
    return Finding(records == Release::release_1_4
                       ? ProblemCode::records_of_release_1_4_in_release_1_3_size
                       : ProblemCode::records_of_release_1_3_in_release_1_4_size)
        .set(Field::count, user_count)
        .set(Field::present, static_cast<std::int64_t>(present_as(records, size)));
}

} // namespace

ReleaseEvidence::ReleaseEvidence(std::int16_t user_count)
{
    const std::uint64_t records =
        announced_size(user_count, UserRecord::SIZE) - UserFileHeader::SIZE;
    weighed_ = records < WEIGHED_BYTES ? static_cast<std::size_t>(records) : WEIGHED_BYTES;
}

void ReleaseEvidence::feed(const std::uint8_t* bytes, std::size_t count)
{
    if (count > weighed_ - fed_)
        count = weighed_ - fed_;
    take(as_1_4_, bytes, count);
    take(as_1_3_, bytes, count);
    fed_ += count;
}

// Whole records straight from the bytes fed; a record cut by the end of a
// batch is gathered in `partial` first.
void ReleaseEvidence::take(Layout& layout, const std::uint8_t* bytes, std::size_t count)
{
    if (layout.partial_size > 0) {
        const std::size_t wanted = layout.record_size - layout.partial_size;
        const std::size_t part = count < wanted ? count : wanted;
        std::memcpy(layout.partial + layout.partial_size, bytes, part);
        layout.partial_size += part;
        bytes += part;
        count -= part;
        if (layout.partial_size < layout.record_size)
            return;
        weigh(layout, layout.partial);
        layout.partial_size = 0;
    }
    for (; count >= layout.record_size; bytes += layout.record_size, count -= layout.record_size)
        weigh(layout, bytes);
    std::memcpy(layout.partial, bytes, count);
    layout.partial_size = count;
}

void ReleaseEvidence::weigh(Layout& layout, const std::uint8_t* record)
{
    ++layout.reading.records;
    layout.reading.misfits += VOTE_WEIGHT * vote_misfits(record + layout.votes_at) +
                              NAME_WEIGHT * static_cast<int>(name_misfits(record));
}

Release ReleaseEvidence::reading() const
{
    const Reading& a = as_1_4_.reading;
    const Reading& b = as_1_3_.reading;
    if (b.records < LEAST_RECORDS)
        return Release::undecided;
    // Shares of misfits, a.misfits / a_units against b.misfits / b_units,
    // compared in integers.
    const std::int64_t a_units = std::int64_t{a.records} * RECORD_WEIGHT;
    const std::int64_t b_units = std::int64_t{b.records} * RECORD_WEIGHT;
    const std::int64_t a_share = std::int64_t{a.misfits} * b_units;
    const std::int64_t b_share = std::int64_t{b.misfits} * a_units;
    const std::int64_t both_units = a_units * b_units;
    auto better = [&](std::int64_t share, std::int64_t other, std::int64_t misfits,
                      std::int64_t units) {
        return 10 * (other - share) >= CLEARLY_BETTER_TENTHS * both_units &&
               8 * misfits <= WELL_EXPLAINED_EIGHTHS * units;
    };
    if (better(b_share, a_share, b.misfits, b_units))
        return Release::release_1_3;
    if (better(a_share, b_share, a.misfits, a_units))
        return Release::release_1_4;
    return Release::undecided;
}

Finding votefix_release_verdict(Release records, std::uint64_t size, std::int16_t user_count)
{
    if (records == Release::undecided || user_count < 1 ||
        !holds_announced_records(size, user_count, UserRecord::SIZE))
        return {};
    const Release by_size =
        looks_like_release_1_3(size, user_count) ? Release::release_1_3 : Release::release_1_4;
    if (records == by_size)
        return {};
    // Release 1.3 records under their own count, with a rest shorter than
    // one more.
    if (present_as(records, size) == static_cast<std::uint64_t>(user_count))
        return Finding(ProblemCode::records_of_release_1_3_with_bytes_behind)
            .set(Field::count, user_count)
            .set(Field::present, user_count);
    return count_mismatch(records, size, user_count);
}

Finding userconv_release_verdict(Release records, std::uint64_t size, std::int16_t user_count)
{
    if (records == Release::undecided || user_count < 1 ||
        !holds_announced_records(size, user_count, OldUserRecord::SIZE))
        return {};
    if (records == Release::release_1_4)
        return count_mismatch(records, size, user_count);
    // The conversion carries only the counted records: whole release 1.3
    // records behind them would be left out of the new file. Such a size is
    // not that of the counted records with a rest; it fits release 1.4.
    if (present_as(records, size) > static_cast<std::uint64_t>(user_count))
        return count_mismatch(records, size, user_count);
    return {};
}

} // namespace qz
