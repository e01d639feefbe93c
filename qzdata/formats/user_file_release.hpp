#pragma once

#include "qzdata/formats/user_file.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>

// Which release a user file's records are in, told from the records
// themselves. The size against the user count only says which layouts could
// fit: a count written one short makes a release 1.3 file look like release
// 1.4 records with bytes behind them, and some release 1.4 files are exactly
// the size of release 1.3 records. So the first records are read both ways.
// In the right reading every vote lies from -1 to 19 (no booth has more
// choices) and every name is text up to its zero byte; in the wrong one,
// names, booth ids and user information fall where the votes should be, and
// votes where the names should be.

namespace qz {

enum class Release { undecided, release_1_4, release_1_3 };

// Fed the records of USER.QZ batch by batch, in file order from the first,
// as any pass over them reads them; then asked how they read.
class ReleaseEvidence {
public:
    // It weighs the first bytes behind the header, up to WEIGHED_BYTES and
    // no further than the release 1.4 records of the user count reach: every
    // pass over the counted records, in either layout, covers them, so that
    // votefix, userconv and qzcheck weigh the same bytes.
    static constexpr std::size_t WEIGHED_BYTES = 64 * 1024;
    // A record read as either layout counts 24: one for each vote outside -1
    // to 19, four for a name with a control byte (or 0x7F or 0xFF) before its
    // zero byte.
    static constexpr int VOTE_WEIGHT = 1;
    static constexpr int NAME_WEIGHT = 4;
    static constexpr int RECORD_WEIGHT = VOTE_SLOTS * VOTE_WEIGHT + NAME_WEIGHT;
    // A reading wins when its share of misfits is at least a tenth below the
    // other's and at most an eighth, over at least two release 1.3 records
    // (four users).
    static constexpr int CLEARLY_BETTER_TENTHS = 1;
    static constexpr int WELL_EXPLAINED_EIGHTHS = 1;
    static constexpr int LEAST_RECORDS = 2;

    explicit ReleaseEvidence(std::int16_t user_count);

    // The next `count` bytes behind the header, which follow the bytes fed
    // before; the bytes past what it weighs are left alone.
    void feed(const std::uint8_t* bytes, std::size_t count);

    // Whether it has all it weighs.
    bool complete() const { return fed_ == weighed_; }

    // The release that explains the records clearly better than the other,
    // or undecided: too few records, or nothing that tells the two apart.
    Release reading() const;

    // The figures behind it: records read in each layout, and their misfits.
    struct Reading {
        int records = 0;
        int misfits = 0;
    };
    const Reading& as_release_1_4() const { return as_1_4_.reading; }
    const Reading& as_release_1_3() const { return as_1_3_.reading; }

private:
    struct Layout {
        std::size_t record_size;
        std::size_t votes_at;
        Reading reading;
        std::uint8_t partial[OldUserRecord::SIZE];
        std::size_t partial_size = 0;
    };
    static void take(Layout& layout, const std::uint8_t* bytes, std::size_t count);
    static void weigh(Layout& layout, const std::uint8_t* record);

    std::size_t weighed_;
    std::size_t fed_ = 0;
    Layout as_1_4_{UserRecord::SIZE, UserRecord::VOTES, {}, {}};
    Layout as_1_3_{OldUserRecord::SIZE, OldUserRecord::VOTES, {}, {}};
};

// votefix's verdict on the records: refused where they read as the release
// that the size does not fit (exactly the size of release 1.3 records, or
// else of release 1.4 records and a rest), naming both readings. Go where
// they agree or do not decide, and for a file shorter than its records
// (the size verdict refuses that).
Finding votefix_release_verdict(Release records, std::uint64_t size, std::int16_t user_count);

// userconv's: refused where the records read as release 1.4, and where they
// read as release 1.3 but more whole records lie behind the count than it
// counts (the conversion would leave them out: the count may be wrong).
Finding userconv_release_verdict(Release records, std::uint64_t size, std::int16_t user_count);

} // namespace qz
