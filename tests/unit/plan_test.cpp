// tests/unit/plan_test.cpp -- the journalled writer's plan of writes.
//
// The writer derives the checksum of the result from the plan alone --
// memory pieces, spans of the original as the journal holds them, zeros --
// folded over the original in write order, and seals the journal with it.
// For each plan over a small original: the file the writer leaves is the
// original with the pieces laid over it in order, and the derived checksum
// is the checksum of those bytes (the writer's own commit compares the two
// as well, and would refuse the run). A plan that contradicts itself is
// refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error/Status.h"
#include "file/HFile.h"
#include "journal/Checksum.h"
#include "journal/Journal.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = WritePiece::Kind;

// Fills a buffer from its seed, so a failing run can be repeated exactly. With seed 1 the bytes at
// 0, 4 and 5 are 31, 59 and 67. Two seeds differ at the same index by 31 times their distance, so
// with the few seeds used here a byte from the wrong source at that index shows. The i / 5 term
// keeps the run from repeating every 256 bytes.
Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed * 31 + i * 7 + i / 5);
    return bytes;
}

// One piece of a plan as the case table spells it, in field order: {K::Original, 50, 60, 40} lays
// bytes 40..99 of the original at 50..109.
struct PieceShape {
    Kind kind;
    std::uint32_t at;
    std::uint32_t length;
    std::uint32_t from = 0;  // Original: where in the original
    // Copied into the plan but ignored by Overlaid, as is joinsPrevious: neither may change the
    // bytes that result.
    std::uint32_t unit = 0;
    bool joinsPrevious = false;
};

// A range of the original that the journal keeps when it does not hold the whole file.
struct Extent {
    std::uint32_t offset;
    std::uint32_t length;
};

struct PlanCase {
    const char* what;
    std::uint32_t originalSize;
    std::vector<Extent> extents;  // empty: the whole file
    std::vector<PieceShape> pieces;
};

// The original with the pieces laid over it in order; a piece that starts
// beyond the end leaves zeros behind it.
Bytes Overlaid(const Bytes& original, const std::vector<PieceShape>& pieces,
               const std::vector<Bytes>& memory) {
    Bytes image = original;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PieceShape& piece = pieces[i];
        // Grows the image but never cuts it. A 10-byte piece at 150 over 100 bytes gives 160, with
        // 100..149 left zero.
        if (image.size() < piece.at + piece.length) image.resize(piece.at + piece.length, 0);
        for (std::uint32_t k = 0; k < piece.length; ++k) {
            // Zero stands for the third kind, Zeros, which neither test below replaces.
            std::uint8_t b = 0;
            if (piece.kind == Kind::Bytes) b = memory[i][k];
            // Read from the original and not from the image, so earlier pieces cannot alter a
            // span. Moving all 100 bytes on by one would otherwise smear byte 0 over the whole
            // result.
            if (piece.kind == Kind::Original) b = original[piece.from + k];
            image[piece.at + k] = b;
        }
    }
    return image;
}

class PlanTest : public ::testing::Test {
protected:
    testsupport::TempFolder folder_;
    std::string Database() const { return folder_.Join("book.pdb"); }
};

TEST_F(PlanTest, TheDerivedChecksumIsThatOfTheBytesTheWriterLeaves) {
    using K = Kind;
    // Pieces are written in the order listed, and overlaps are deliberate: the later piece has to
    // win, in the file and in the derived checksum alike.
    const std::vector<PlanCase> cases = {
        {"one memory piece inside", 100, {}, {{K::Bytes, 10, 20}}},
        {"later pieces over earlier ones",
         100,
         {},
         {{K::Bytes, 10, 30}, {K::Bytes, 30, 30}, {K::Bytes, 0, 15}}},
        {"a span to the end moved on, cheaper behind its front",
         100,
         {},
         {{K::Original, 50, 60, 40}, {K::Bytes, 0, 50}}},
        {"a span to the end moved on, cheaper read", 100, {}, {{K::Original, 75, 30, 70}}},
        {"a span from the middle moved back", 100, {}, {{K::Original, 10, 20, 60}}},
        {"the whole original moved by one byte", 100, {}, {{K::Original, 1, 100, 0}}},
        {"zeros inside and a gap behind the end",
         100,
         {},
         {{K::Zeros, 20, 30}, {K::Bytes, 150, 10}}},
        {"a span written over by later memory",
         100,
         {},
         {{K::Original, 0, 100, 0}, {K::Bytes, 40, 10}, {K::Zeros, 95, 10}}},
        {"records in units, and a piece joined to the one before",
         100,
         {},
         {{K::Bytes, 100, 60, 0, 20}, {K::Bytes, 0, 8}, {K::Bytes, 8, 8, 0, 0, true}}},
        {"a rewrite's shape: record 0, the rest from the journal, records, header and list",
         120,
         {},
         {{K::Bytes, 40, 30},
          {K::Original, 70, 70, 50},
          {K::Bytes, 140, 40, 0, 20},
          {K::Bytes, 0, 10},
          {K::Bytes, 10, 24, 0, 0, true}}},
        {"a one-byte original", 1, {}, {{K::Bytes, 0, 1}}},
        {"an empty original", 0, {}, {{K::Bytes, 0, 5}}},
        {"a three-byte original shifted back", 3, {}, {{K::Original, 0, 2, 1}}},
        {"two extents, each a piece",
         200,
         {{20, 10}, {100, 40}},
         {{K::Bytes, 20, 10}, {K::Bytes, 100, 40}}},
        {"two overlapping extents, the second piece over the first",
         200,
         {{20, 20}, {30, 20}},
         {{K::Bytes, 20, 20}, {K::Bytes, 30, 20}}},
        {"an extent only partly written", 200, {{50, 40}}, {{K::Bytes, 60, 10}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes original = Pattern(c.originalSize, 1);
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), original));
        std::vector<Bytes> memory;
        // Every piece gets a buffer, even a span or zeros that will not use it, so that memory[i]
        // always belongs to pieces[i]. Seeds start at 2 because the original has 1.
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            memory.push_back(Pattern(c.pieces[i].length, unsigned(i) + 2));
        }
        const Bytes expected = Overlaid(original, c.pieces, memory);

        HFile database;
        database.SetPath(Database().c_str());
        database.Open(kOpenReadWriteExclusive);
        JournalledWriter writer(database);
        writer.Begin();
        WritePlan plan;
        plan.originalSize = c.originalSize;
        plan.resultSize = std::uint32_t(expected.size());
        // The two ways to cover the original: the writer journals the whole file itself, or the
        // plan names the extents and points at their old bytes. Those pointers lead into original,
        // which therefore has to outlive Carry.
        if (c.extents.empty()) {
            ASSERT_EQ(writer.JournalWholeFile(c.originalSize), 0u);
        } else {
            plan.coverage = JournalCoverage::Extents;
            for (const Extent& e : c.extents)
                plan.AddExtent(e.offset, e.length, &original[e.offset]);
        }
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const PieceShape& shape = c.pieces[i];
            WritePiece piece;
            piece.kind = shape.kind;
            piece.at = shape.at;
            piece.length = shape.length;
            piece.bytes = memory[i].data();
            piece.from = shape.from;
            piece.unit = shape.unit;
            piece.joinsPrevious = shape.joinsPrevious;
            ASSERT_TRUE(plan.Add(piece));
        }
        // Smaller than many of the pieces, so a 100-byte span cannot pass through it in one go.
        std::uint8_t buffer[64];
        EXPECT_EQ(writer.Carry(plan, buffer, sizeof buffer), 0u);
        writer.End();
        database.Close();

        const Bytes left = testsupport::ReadFileBytes(Database());
        EXPECT_EQ(left, expected);
        Checksum covered;
        if (c.extents.empty()) {
            covered = ChecksumOf(left.data(), std::uint32_t(left.size()));
        } else {
            // With extents the checksum covers only their bytes, taken from the result in the
            // order listed. Untouched bytes inside an extent count too, and an overlap counts
            // twice: {20, 20} and {30, 20} add 40 bytes, with 30..39 in both.
            for (const Extent& e : c.extents) ChecksumAdd(&covered, &left[e.offset], e.length);
        }
        EXPECT_EQ(writer.DerivedResultSum().value, covered.value);
        EXPECT_EQ(writer.DerivedResultSum().length, covered.length);
        // A journal or scratch file left in this folder would add a second name.
        EXPECT_EQ(testsupport::ListFolder(folder_.Path()), std::vector<std::string>{"book.pdb"});
    }
}

TEST_F(PlanTest, APlanThatContradictsItselfIsRefusedBeforeAnythingIsWritten) {
    const Bytes original = Pattern(100, 1);
    const Bytes memory = Pattern(40, 2);
    // A plan with a single flaw; the rest of it is consistent, so the refusal can be put down to
    // that flaw.
    struct Contradiction {
        const char* what;
        std::uint32_t resultSize;
        WritePiece piece;
        // A plan of extents (10 bytes at 10) in place of the whole file.
        bool ofExtents;
    };
    // Ends at 80 + 40 = 120, while the plan gives a result of 100 bytes.
    WritePiece beyondTheEnd;
    beyondTheEnd.at = 80;
    beyondTheEnd.length = 40;
    beyondTheEnd.bytes = memory.data();
    // Its target 0..39 is fine, but its source would run to 70 + 40 = 110 in an original of 100.
    WritePiece pastTheOriginal;
    pastTheOriginal.kind = Kind::Original;
    pastTheOriginal.at = 0;
    pastTheOriginal.length = 40;
    pastTheOriginal.from = 70;
    // A piece that lies outside the journal's extents: the journal could
    // not put it back.
    WritePiece outsideTheExtents;
    // Covers 15..24 against the extent 10..19: the first five bytes are covered and the last five
    // are not, so checking the start alone would miss it.
    outsideTheExtents.at = 15;
    outsideTheExtents.length = 10;
    outsideTheExtents.bytes = memory.data();
    const std::vector<Contradiction> cases = {
        {"a piece outside the journal's extents", 100, outsideTheExtents, true},
        {"a length that is not its pieces'", 100, beyondTheEnd, false},
        {"a span the original does not hold", 100, pastTheOriginal, false},
    };
    for (const Contradiction& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, so that no case depends on what the one before left.
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), original));
        HFile database;
        database.SetPath(Database().c_str());
        database.Open(kOpenReadWriteExclusive);
        JournalledWriter writer(database);
        writer.Begin();
        WritePlan plan;
        if (c.ofExtents) {
            plan.coverage = JournalCoverage::Extents;
            plan.AddExtent(10, 10, &original[10]);
        } else {
            ASSERT_EQ(writer.JournalWholeFile(100), 0u);
        }
        plan.originalSize = 100;
        plan.resultSize = c.resultSize;
        // The answer of Add is not checked, unlike in the test above: only Carry is held to the
        // refusal.
        plan.Add(c.piece);
        std::uint8_t buffer[64];
        EXPECT_EQ(writer.Carry(plan, buffer, sizeof buffer), HERR_UNKNOWN_EXCEPTION);
        // Together with the file comparison below, this places the refusal before the journal is
        // sealed.
        EXPECT_FALSE(writer.ReachedTheSeal());
        writer.End();
        database.Close();
        // Read after End and Close, so anything those two did to the file would show as well.
        EXPECT_EQ(testsupport::ReadFileBytes(Database()), original);
        EXPECT_EQ(testsupport::ListFolder(folder_.Path()), std::vector<std::string>{"book.pdb"});
    }
}

}  // namespace
