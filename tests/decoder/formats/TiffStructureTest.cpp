// The one reader of TIFF structures: classic and BigTIFF, either byte order, and nothing read
// outside what the source holds.
#include "TiffStructure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A TIFF structure of directories, each entry a tag with SHORT values, laid out as a writer
// of the given kind would.
class TTiffWriter {
public:
    // Writes the header, 8 bytes for classic and 16 for BigTIFF, whose extra fields are the size
    // of an offset and a zero. The order mark is two equal bytes, so it reads the same either way.
    // The offset of the first directory stays 0 until AddDirectory patches it.
    TTiffWriter(bool bigEndian, bool big) : FBigEndian(bigEndian), FBig(big) {
        Put(bigEndian ? 0x4D4D : 0x4949, 2);
        Put(big ? 43 : 42, 2);
        if (big) {
            Put(8, 2);
            Put(0, 2);
        }
        FFirstAt = FBytes.size();
        Put(0, OffsetSize());
    }
    // Appends a directory of (tag, values) entries and links it behind the last one.
    void AddDirectory(const std::vector<std::pair<uint16_t, std::vector<uint16_t>>>& entries) {
        const uint64_t at = FBytes.size();
        // FNextAt is 0 only before the first directory, as the header keeps any real link from
        // lying there. Then the header's link is patched, and later the last directory's.
        Patch(FNextAt ? FNextAt : FFirstAt, at, OffsetSize());
        Put(entries.size(), FBig ? 8 : 2);
        std::vector<std::pair<uint64_t, std::vector<uint16_t>>> outOfLine;
        for (const auto& [tag, values] : entries) {
            Put(tag, 2);
            Put(3, 2);
            Put(values.size(), FBig ? 8 : 4);
            const uint64_t field = FBytes.size();
            Put(0, OffsetSize());
            // Values that fit in the offset field are stored in it, from its first byte in either
            // byte order: two SHORTs in classic, four in BigTIFF. A single 6 in a big-endian
            // classic file is 00 06 00 00.
            if (values.size() * 2 <= OffsetSize()) {
                for (size_t i = 0; i < values.size(); ++i)
                    Patch(field + 2 * i, values[i], 2);
            } else {
                outOfLine.emplace_back(field, values);
            }
        }
        FNextAt = FBytes.size();
        Put(0, OffsetSize());
        // Longer values follow the directory's link, so those of the last directory end the file.
        // The test that cuts the file short relies on this.
        for (const auto& [field, values] : outOfLine) {
            Patch(field, FBytes.size(), OffsetSize());
            for (const uint16_t value : values)
                Put(value, 2);
        }
    }
    // A reference to the growing buffer: a later AddDirectory changes what it shows.
    const std::vector<std::byte>& Bytes() const { return FBytes; }

private:
    size_t OffsetSize() const { return FBig ? 8 : 4; }
    void Put(uint64_t value, size_t size) {
        FBytes.resize(FBytes.size() + size);
        Patch(FBytes.size() - size, value, size);
    }
    // Overwrites bytes that must already exist, which Put ensures by growing the buffer first.
    // Byte i counts from the lowest, so big-endian puts it at size - 1 - i: 0x0112 becomes 01 12,
    // and 12 01 in little-endian.
    void Patch(uint64_t at, uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i)
            FBytes[at + (FBigEndian ? size - 1 - i : i)] = std::byte((value >> (8 * i)) & 0xFF);
    }

    bool FBigEndian, FBig;
    std::vector<std::byte> FBytes;
    uint64_t FFirstAt = 0, FNextAt = 0;
};

struct TKind {
    const char* name;
    bool bigEndian;
    bool big;
};

class TiffStructure : public testing::TestWithParam<TKind> {};

TEST_P(TiffStructure, ReadsTheChainItsEntriesAndTheirValues) {
    TTiffWriter writer(GetParam().bigEndian, GetParam().big);
    // Five SHORTs take 10 bytes, more than either kind's offset field, so they go out of line
    // while the others stay in their entries. The tags are not in ascending order, so Find can't
    // count on that.
    writer.AddDirectory({{0x0106, {2}}, {0x0112, {6}}, {0x0102, {8, 8, 8, 8, 8}}});
    writer.AddDirectory({{0x0112, {3}}});
    const std::vector<std::byte> bytes = writer.Bytes();
    const std::optional<TTiffStructure> structure = TTiffStructure::Open(ReadFromMemory(bytes));
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->BigEndian(), GetParam().bigEndian);

    const std::optional<TTiffDirectory> first = structure->Directory(structure->First(), 16);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->entries.size(), 3u);
    const TTiffEntry* orientation = first->Find(0x0112);
    ASSERT_NE(orientation, nullptr);
    EXPECT_EQ(structure->Short(*orientation), 6);
    // Where the value lies, as a writer of the orientation back needs it.
    const size_t at = static_cast<size_t>(orientation->valueAt);
    // valueAt counts from the start of the file. The byte holding 6 is the second of the SHORT in
    // big-endian and the first in little-endian.
    EXPECT_EQ(bytes[at + (GetParam().bigEndian ? 1 : 0)], std::byte{6});
    const TTiffEntry* bits = first->Find(0x0102);
    ASSERT_NE(bits, nullptr);
    EXPECT_FALSE(structure->Short(*bits)) << "five values are not a single one";
    EXPECT_EQ(structure->Numbers(*bits, 16), (std::vector<uint64_t>{8, 8, 8, 8, 8}));
    // The second argument caps how many values come back; a lower cap shortens the list and is no
    // failure.
    EXPECT_EQ(structure->Numbers(*bits, 2), (std::vector<uint64_t>{8, 8}));
    EXPECT_EQ(first->Find(0x0100), nullptr);

    ASSERT_NE(first->next, 0u);
    // Next finds the same link without the caller reading the entries.
    EXPECT_EQ(structure->Next(structure->First()), first->next);
    const std::optional<TTiffDirectory> second = structure->Directory(first->next, 16);
    ASSERT_TRUE(second);
    EXPECT_EQ(structure->Short(*second->Find(0x0112)), 3);
    EXPECT_EQ(second->next, 0u);
    EXPECT_EQ(structure->Next(first->next), 0u);

    // Asked for fewer entries, it reads no more.
    const std::optional<TTiffDirectory> leading = structure->Directory(structure->First(), 1);
    ASSERT_TRUE(leading);
    EXPECT_EQ(leading->entries.size(), 1u);
}

TEST_P(TiffStructure, ReadsNothingBeyondTheSource) {
    TTiffWriter writer(GetParam().bigEndian, GetParam().big);
    writer.AddDirectory({{0x0112, {6}}, {0x0102, {8, 8, 8, 8, 8}}});
    const std::vector<std::byte>& whole = writer.Bytes();
    // Cut anywhere, what lies beyond the cut is never read: the values of the second entry,
    // which lie last, never come whole.
    for (size_t size = 0; size < whole.size(); ++size) {
        // Each cut lacks at least the last byte of the five values, so Numbers can't give them
        // whole. Short cuts already fail at the header or the directory, which is just as good
        // here.
        const std::vector<std::byte> cut(whole.begin(), whole.begin() + size);
        const std::optional<TTiffStructure> structure = TTiffStructure::Open(ReadFromMemory(cut));
        if (!structure)
            continue;
        const std::optional<TTiffDirectory> first = structure->Directory(structure->First(), 16);
        const TTiffEntry* bits = first ? first->Find(0x0102) : nullptr;
        EXPECT_FALSE(bits && structure->Numbers(*bits, 16)) << "cut at " << size;
    }
    // A directory that claims more entries than the file has is refused, not read past.
    std::vector<std::byte> claims = whole;
    // The count follows the header directly. Setting its second-lowest byte turns 2 into 0x7F02,
    // or 32514 entries; that byte is at 1 in little-endian, and in big-endian at 0 of two bytes or
    // 6 of eight.
    const size_t countAt = GetParam().big ? 16 : 8;
    claims[countAt + (GetParam().bigEndian ? (GetParam().big ? 6 : 0) : 1)] = std::byte{0x7F};
    const std::optional<TTiffStructure> structure = TTiffStructure::Open(ReadFromMemory(claims));
    ASSERT_TRUE(structure);
    // The limit is far above 32514, so it is the size of the source that refuses the directory and
    // not the cap. The link to the next one would lie behind all those entries, so Next fails too.
    EXPECT_FALSE(structure->Directory(structure->First(), 1 << 20));
    EXPECT_FALSE(structure->Next(structure->First()));
}

const TKind Kinds[] = {
    {"ClassicLittleEndian", false, false},
    {"ClassicBigEndian", true, false},
    {"BigTiffLittleEndian", false, true},
    {"BigTiffBigEndian", true, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, TiffStructure, testing::ValuesIn(Kinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffStructureHeader, IsRefusedWhenItIsNoTiffs) {
    // The texts hold zero bytes, so each is built with its length given; from a bare literal, the
    // string would end at the first zero.
    const auto open = [](std::string text) {
        std::vector<std::byte> bytes(text.size());
        std::memcpy(bytes.data(), text.data(), text.size());
        return TTiffStructure::Open(ReadFromMemory(bytes)).has_value();
    };
    // The first directory's offset is 0 here and the header is still accepted: Open judges the
    // header and not what it points to.
    EXPECT_TRUE(open(std::string("II*\0\0\0\0\0", 8)));
    EXPECT_TRUE(open(std::string("MM\0*\0\0\0\0", 8)));
    EXPECT_FALSE(open(std::string("IM*\0\0\0\0\0", 8)));
    EXPECT_FALSE(open(std::string("II\x2a", 3)));
    EXPECT_FALSE(open(std::string("II\x2c\0\0\0\0\0", 8)));
    // BigTIFF with offsets of another size than 8.
    EXPECT_FALSE(open(std::string("II+\0\4\0\0\0\0\0\0\0\0\0\0\0", 16)));
    EXPECT_TRUE(open(std::string("II+\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16)));
}

} // namespace
