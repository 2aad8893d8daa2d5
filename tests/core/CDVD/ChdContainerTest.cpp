// The CHD container: writer files of every map form, codec and reference type read back; header
// record; parents over three generations; metadata; and damaged files failing with a reason.

#include "ChdTestSupport.h"
#include "TempDir.h"

#include "core/CDVD/images/chd/ChdFormat.h"
#include "core/CDVD/images/chd/ChdStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace kvex::test;
using namespace kvex::test::chd;

namespace
{
	// A packed four-character code is what the codec slots of a header hold, so these values go to
	// the writer's Codecs and are compared directly with header.codecs in HeaderRecord.
	constexpr std::uint32_t kZlib = ChdTag("zlib");
	constexpr std::uint32_t kLzma = ChdTag("lzma");
	constexpr std::uint32_t kZstd = ChdTag("zstd");

	// CD images: 8 frames of 2,448 bytes a hunk; DVD-like ones: 2 sectors of 2,048.
	constexpr std::uint32_t kCdHunk = 19584;
	// The hunk size has to be a whole multiple of the unit size (19,584 / 2,448 = 8), because the
	// reader refuses other sizes and parent references count in units.
	constexpr std::uint32_t kCdUnit = 2448;
	constexpr std::uint32_t kDvdHunk = 4096;
	constexpr std::uint32_t kDvdUnit = 2048;

	// One row of the round-trip table. An empty plan leaves the writer's default choice for the
	// whole image.
	struct RoundTripCase
	{
		const char* name;
		std::uint32_t hunkBytes;
		std::uint32_t unitBytes;
		// Slot order matters, since a hunk names its codec by slot number. 0 marks an empty slot,
		// and four zeros select the plain, uncompressed map.
		std::array<std::uint32_t, 4> codecs;
		// Need not be a multiple of hunkBytes; several rows end inside a hunk to exercise a short
		// last one.
		std::size_t dataBytes;
		// Plans for some hunks; the rest take the default.
		std::function<void(ChdWriter&)> plan;
	};

	// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
	// failure instead of a dump of its bytes.
	void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

	class ChdRoundTrip : public testing::TestWithParam<RoundTripCase>
	{
	};

	TEST_P(ChdRoundTrip, EveryHunkReadsBack)
	{
		const RoundTripCase& c = GetParam();
		const std::vector<std::uint8_t> data = MakeData(c.dataBytes, 7);
		ChdWriter writer(c.hunkBytes, c.unitBytes);
		// Codecs and data go in before the plan runs, so a plan can refer to slots and hunks that
		// are already set up.
		writer.Codecs(c.codecs).Data(data);
		// Calling an empty std::function throws std::bad_function_call, hence the test for rows
		// that pass nullptr.
		if (c.plan)
			c.plan(writer);
		const ChdImage image = writer.Build();

		Error error;
		std::unique_ptr<ChdFile> file = Open(image, nullptr, &error);
		ASSERT_TRUE(file) << error.GetDescription();
		// Rounds up, so a partial hunk counts as one: 3 * 4,096 + 100 = 12,388 bytes give (12,388
		// + 4,095) / 4,096 = 4 hunks.
		EXPECT_EQ(file->GetHeader().hunkCount, (c.dataBytes + c.hunkBytes - 1) / c.hunkBytes);
		ExpectHunks(*file, data);
	}

	// Self references need the same bytes as the hunk they copy.
	std::vector<std::uint8_t> WithCopies(std::vector<std::uint8_t> data, std::uint32_t hunkBytes,
		std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> copies)
	{
		// Pairs are {to, from} and are applied in list order, so a copy can be the source of a
		// later pair: {7, 0} then {8, 7} leaves hunk 8 with hunk 0's bytes. The indices are not
		// checked against the size of the data.
		for (const auto& [to, from] : copies)
			std::memmove(&data[std::size_t{to} * hunkBytes], &data[std::size_t{from} * hunkBytes], hunkBytes);
		return data;
	}

	// The last argument turns each row's name into the test's suffix, so names must be unique and
	// made of letters, digits and underscores. The short rows cover a tail that ends inside a unit
	// (3 units and 17 bytes) and one of a single byte.
	INSTANTIATE_TEST_SUITE_P(Chd, ChdRoundTrip,
		testing::Values(
			RoundTripCase{"plain_map", kDvdHunk, kDvdUnit, {0, 0, 0, 0}, kDvdHunk * 6, nullptr},
			RoundTripCase{"plain_map_map_first", kDvdHunk, kDvdUnit, {0, 0, 0, 0}, kDvdHunk * 3 + 100,
				[](ChdWriter& w) { w.MapBeforeHunks(true); }},
			RoundTripCase{"zlib_cd", kCdHunk, kCdUnit, {kZlib, 0, 0, 0}, kCdHunk * 4, nullptr},
			RoundTripCase{"lzma_cd", kCdHunk, kCdUnit, {kLzma, 0, 0, 0}, kCdHunk * 4, nullptr},
			RoundTripCase{"zstd_cd", kCdHunk, kCdUnit, {kZstd, 0, 0, 0}, kCdHunk * 4, nullptr},
			RoundTripCase{"zlib_dvd", kDvdHunk, kDvdUnit, {kZlib, 0, 0, 0}, kDvdHunk * 9, nullptr},
			RoundTripCase{"lzma_dvd", kDvdHunk, kDvdUnit, {kLzma, 0, 0, 0}, kDvdHunk * 9, nullptr},
			RoundTripCase{"zstd_dvd", kDvdHunk, kDvdUnit, {kZstd, 0, 0, 0}, kDvdHunk * 9, nullptr},
			RoundTripCase{"stored_hunks", kDvdHunk, kDvdUnit, {kZlib, 0, 0, 0}, kDvdHunk * 5,
				[](ChdWriter& w) { w.Hunk(1, ChdHunkPlan::Stored()).Hunk(2, ChdHunkPlan::Stored()).Hunk(4, ChdHunkPlan::Stored()); }},
			RoundTripCase{"four_slots", kCdHunk, kCdUnit, {kZlib, kLzma, kZstd, kZlib}, kCdHunk * 6,
				[](ChdWriter& w) {
					// Hunk 0 keeps the default plan. Slot 3 repeats the zlib tag of slot 0, which
					// shows that a hunk is decoded by its slot number even when two slots hold the
					// same codec.
					w.Hunk(1, ChdHunkPlan::Codec(1)).Hunk(2, ChdHunkPlan::Codec(2)).Hunk(3, ChdHunkPlan::Codec(3));
					w.Hunk(4, ChdHunkPlan::Stored()).Hunk(5, ChdHunkPlan::Codec(1));
				}},
			RoundTripCase{"short_last_hunk", kCdHunk, kCdUnit, {kLzma, 0, 0, 0}, kCdHunk * 2 + kCdUnit * 3 + 17, nullptr},
			RoundTripCase{"short_last_hunk_plain", kDvdHunk, kDvdUnit, {0, 0, 0, 0}, kDvdHunk * 2 + 1, nullptr},
			RoundTripCase{"map_before_hunks", kDvdHunk, kDvdUnit, {kZstd, 0, 0, 0}, kDvdHunk * 4,
				[](ChdWriter& w) { w.MapBeforeHunks(true); }},
			RoundTripCase{"wide_fields", kDvdHunk, kDvdUnit, {kZlib, 0, 0, 0}, kDvdHunk * 4,
				[](ChdWriter& w) { w.Widths(32, 32, 32).Runs(false); }}),
		[](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

	TEST(ChdContainer, SelfHunksInEveryFormAndPlainMapCopies)
	{
		// The writer is told below that these hunks are copies, and the reader will return the
		// source's bytes for them. The data compared against must therefore really repeat: 3 and 4
		// equal 1, 5 equals 2, and 7, 8 and 9 all equal 0.
		const std::vector<std::uint8_t> data =
			WithCopies(MakeData(kDvdHunk * 10, 3), kDvdHunk, {{3, 1}, {4, 1}, {5, 2}, {7, 0}, {8, 7}, {9, 8}});
		for (const bool shortForms : {true, false})
		{
			SCOPED_TRACE(shortForms ? "short forms" : "long forms");
			ChdWriter writer(kDvdHunk, kDvdUnit);
			writer.Data(data).ShortReferences(shortForms);
			// 3: explicit 1; 4: same as last (9); 5: last + 1 (10); 7: hunk 0, 8: hunk 0 via 7;
			// 9: copy of 8, itself a copy, followed through.
			writer.Hunk(3, ChdHunkPlan::Self(1)).Hunk(4, ChdHunkPlan::Self(1)).Hunk(5, ChdHunkPlan::Self(2));
			writer.Hunk(7, ChdHunkPlan::Self(0)).Hunk(8, ChdHunkPlan::Self(7)).Hunk(9, ChdHunkPlan::Self(8));
			const ChdImage image = writer.Build();
			if (shortForms)
			{
				// Hunk 4 repeats the reference of hunk 3 and so takes the "same" form; hunk 5
				// names one hunk further and takes the "next" form.
				EXPECT_GT(image.typeCounts[ChdFormat::MapSelfSame], 0u);
				EXPECT_GT(image.typeCounts[ChdFormat::MapSelfNext], 0u);
			}
			else
			{
				// With short forms off, the writer has to spell each reference out, so neither
				// shorthand type may appear. The file must still read back the same.
				EXPECT_EQ(image.typeCounts[ChdFormat::MapSelfSame] + image.typeCounts[ChdFormat::MapSelfNext], 0u);
			}
			// Holds in both passes: even with short forms on, hunk 3 is the first reference and
			// names hunk 1 explicitly.
			EXPECT_GT(image.typeCounts[ChdFormat::MapSelf], 0u);
			Error error;
			auto file = Open(image, nullptr, &error);
			ASSERT_TRUE(file) << error.GetDescription();
			ExpectHunks(*file, data);
		}

		// The plain map shares an entry between the hunks.
		ChdWriter plain(kDvdHunk, kDvdUnit);
		// A plain map has no reference types, so a copy is expressed by repeating the source's
		// entry. Hunk 9 can name 7 directly because the data made 7, 8 and 9 equal.
		plain.Codecs({0, 0, 0, 0}).Data(data).Hunk(3, ChdHunkPlan::Self(1)).Hunk(9, ChdHunkPlan::Self(7));
		const ChdImage image = plain.Build();
		auto file = Open(image);
		ASSERT_TRUE(file);
		ExpectHunks(*file, data);
		// Reads one plain map entry: four bytes, big-endian, at four bytes per hunk from the start
		// of the map.
		auto entryOf = [&](std::uint32_t hunk) {
			const std::uint8_t* p = &image.bytes[image.mapOffset + 4 * hunk];
			// The top byte is widened to unsigned 32 bits before the shift by 24, since a byte of
			// 0x80 or more would not fit in a signed int. The lower bytes fit after the usual
			// promotion.
			return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
		};
		EXPECT_EQ(entryOf(3), entryOf(1));
		EXPECT_EQ(entryOf(9), entryOf(7));
		// The writer reports offset 0 for a hunk that got no data of its own; real data cannot
		// start there, as the header does.
		EXPECT_EQ(image.hunkOffsets[3], 0u);
	}

	// A width of 0 reads 0: an explicit self reference to hunk 0 costs no bits.
	TEST(ChdContainer, ZeroWidthFieldsReadZero)
	{
		const std::vector<std::uint8_t> data = WithCopies(MakeData(kDvdHunk * 3, 5), kDvdHunk, {{1, 0}, {2, 0}});
		ChdWriter writer(kDvdHunk, kDvdUnit);
		// Short forms are off so that both copies stay explicit references. With them on, hunk 2
		// would repeat the last reference and the count of 2 below would not hold.
		writer.Data(data).ShortReferences(false).Hunk(1, ChdHunkPlan::Self(0)).Hunk(2, ChdHunkPlan::Self(0));
		const ChdImage image = writer.Build();
		// The field is as wide as the largest hunk number named. Here that is 0, so the reader
		// must accept a width of zero and take the value as 0 without consuming bits.
		EXPECT_EQ(image.selfBits, 0);
		EXPECT_EQ(image.typeCounts[ChdFormat::MapSelf], 2u);
		auto file = Open(image);
		ASSERT_TRUE(file);
		ExpectHunks(*file, data);
	}

	TEST(ChdContainer, RunsOf3And18And300Hunks)
	{
		// A small hunk keeps the image at 512 * 323 = 165,376 bytes while still giving enough
		// hunks for a run beyond the long form's limit of 274.
		constexpr std::uint32_t kHunk = 512;
		// 0-2: codec 0 from the start (the last type is 0 before any); 3: stored; 4-21: stored;
		// 22: slot 1; 23-322: slot 1 again, as runs of 274 and 26.
		const std::vector<std::uint8_t> data = MakeData(kHunk * 323, 11);
		ChdWriter writer(kHunk, kHunk);
		writer.Codecs({kZlib, kZstd, 0, 0}).Data(data);
		// 19 stored hunks: the first spells out the new type and the other 18 form one run.
		for (std::uint32_t hunk = 3; hunk <= 21; hunk++)
			writer.Hunk(hunk, ChdHunkPlan::Stored());
		for (std::uint32_t hunk = 22; hunk < 323; hunk++)
			writer.Hunk(hunk, ChdHunkPlan::Codec(1));
		const ChdImage image = writer.Build();
		// Hunks 0-2 give 3, hunks 4-21 give 18, and hunks 23-322 are 300 repeats, split as 274 +
		// 26. Hunks 3 and 22 change the type and so belong to no run.
		EXPECT_EQ(image.runs, (std::vector<std::uint32_t>{3, 18, 274, 26}));
		// Two runs of each kind (a run's count symbols may be 7 or 8 as well).
		EXPECT_GE(image.typeCounts[ChdFormat::MapRunSmall], 2u);
		EXPECT_GE(image.typeCounts[ChdFormat::MapRunLarge], 2u);
		auto file = Open(image);
		ASSERT_TRUE(file);
		ExpectHunks(*file, data);

		// The same hunks without runs give the same data.
		writer.Runs(false);
		// The same writer is built a second time, so Build must leave its data, codecs and hunk
		// plans as they were.
		const ChdImage plain = writer.Build();
		EXPECT_TRUE(plain.runs.empty());
		auto again = Open(plain);
		ASSERT_TRUE(again);
		ExpectHunks(*again, data);
	}

	// The smallest compressed map spelled out: one zlib hunk.
	TEST(ChdContainer, SmallestCompressedMapBitByBit)
	{
		const std::vector<std::uint8_t> data = MakeData(kDvdHunk, 13);
		const ChdImage image = ChdWriter(kDvdHunk, kDvdUnit).Data(data).Build();
		// Compressed separately from the writer, to predict the length that the map must record.
		// Matching sizes rely on the writer using zlib in slot 0 by default.
		const std::vector<std::uint8_t> payload = ChdCompressHunk(kZlib, data);
		// The hunk's CRC is taken over the uncompressed bytes, not over the payload.
		const std::uint16_t crc = ChdTestCrc16(data);

		// The expected stream is built by hand in the order the reader consumes it: code lengths
		// for the 16 map symbols, then the hunk types, then the fields of the hunks. Code lengths
		// are 4 bits wide, and the value 1 is an escape, which is why a real length of 1 takes two
		// writes.
		ChdBitWriter bits;
		bits.Write(0b0001, 4); // symbol 0: escape,
		bits.Write(0b0001, 4); // then 1 again: length 1
		bits.Write(0b0001, 4); // symbols 1-15: escape,
		bits.Write(0b0000, 4); // length 0,
		bits.Write(0b1100, 4); // for 12 + 3 symbols
		bits.Write(0b0, 1); // hunk 0: type 0, the one code of length 1
		unsigned lengthBits = 0;
		// Counts the bits needed for the payload size. A payload of 300 bytes, for example, needs
		// 9, as 300 >> 8 is 1 and 300 >> 9 is 0.
		while ((payload.size() >> lengthBits) != 0)
			lengthBits++;
		bits.Write(static_cast<std::uint32_t>(payload.size()), lengthBits); // compressed length
		bits.Write(crc, 16); // the hunk's CRC
		EXPECT_EQ(image.lengthBits, lengthBits);
		EXPECT_EQ(image.mapStream, bits.Bytes());

		// The map head: stream bytes, first offset, map CRC, widths.
		const std::uint8_t* head = &image.bytes[image.mapOffset];
		EXPECT_EQ((head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3], static_cast<int>(bits.Bytes().size()));
		// The first-hunk offset takes six bytes. The top three are widened to 64 bits first,
		// because shifting an int by 32 or 40 is undefined and by 24 may overflow.
		EXPECT_EQ(image.hunkOffsets[0], (std::uint64_t{head[4]} << 40) | (std::uint64_t{head[5]} << 32) |
											(std::uint64_t{head[6]} << 24) | (head[7] << 16) | (head[8] << 8) | head[9]);
		// The map CRC covers the decoded 12-byte records, not the packed bit stream. A record is
		// type (1 byte), length (3), offset (6) and hunk CRC (2), big-endian. The upper length and
		// offset bytes can be written as plain zeros because this one small hunk keeps both values
		// under 65,536.
		std::vector<std::uint8_t> record = {0, 0, static_cast<std::uint8_t>(payload.size() >> 8),
			static_cast<std::uint8_t>(payload.size()), 0, 0, 0, 0, static_cast<std::uint8_t>(image.hunkOffsets[0] >> 8),
			static_cast<std::uint8_t>(image.hunkOffsets[0]), static_cast<std::uint8_t>(crc >> 8),
			static_cast<std::uint8_t>(crc)};
		EXPECT_EQ((head[10] << 8) | head[11], ChdTestCrc16(record));
		EXPECT_EQ(head[12], lengthBits);
		// No self or parent references occur, so the two remaining field widths are zero.
		EXPECT_EQ(head[13], 0);
		EXPECT_EQ(head[14], 0);

		auto file = Open(image);
		ASSERT_TRUE(file);
		ExpectHunks(*file, data);
	}

	TEST(ChdContainer, HeaderRecord)
	{
		// Three full hunks and one extra unit, so the two rounded counts differ: 4 hunks, but 3 *
		// 8 + 1 = 25 units.
		const std::vector<std::uint8_t> data = MakeData(kCdHunk * 3 + kCdUnit, 17);
		std::array<std::uint8_t, 20> parentSha1;
		// Rising bytes from 0xA0 to 0xB3 differ from each other, so a shifted or reordered read
		// would show. They are also nonzero, which makes HasParent true.
		for (std::size_t i = 0; i < parentSha1.size(); i++)
			parentSha1[i] = static_cast<std::uint8_t>(0xA0 + i);
		const ChdImage image = ChdWriter(kCdHunk, kCdUnit)
								   .Codecs({kLzma, kZlib, 0, 0})
								   .Data(data)
								   .ParentSha1(parentSha1)
								   .MetadataText(ChdFormat::MetaCdTrack2, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:25")
								   .Build();
		// The header is read straight from a stream rather than through Open, which would demand
		// the parent that this image names.
		ChdMemoryStream stream(image.bytes);
		ChdHeader header;
		Error error;
		ASSERT_TRUE(ChdHeader::Read(stream, &header, &error)) << error.GetDescription();
		EXPECT_EQ(header.version, 5u);
		EXPECT_EQ(header.hunkBytes, kCdHunk);
		EXPECT_EQ(header.unitBytes, kCdUnit);
		EXPECT_EQ(header.logicalBytes, data.size());
		EXPECT_EQ(header.hunkCount, 4u);
		EXPECT_EQ(header.unitCount, 25u);
		EXPECT_EQ(header.codecs[0], kLzma);
		EXPECT_EQ(header.codecs[1], kZlib);
		EXPECT_EQ(header.rawSha1, image.rawSha1);
		EXPECT_EQ(header.sha1, image.sha1);
		EXPECT_NE(header.sha1, header.rawSha1); // the track record is part of the overall SHA-1
		EXPECT_EQ(header.parentSha1, parentSha1);
		EXPECT_TRUE(header.HasParent());
		// A version 5 header carries no MD5 sums, so the reader must leave these fields zeroed.
		EXPECT_EQ(header.md5, ChdHeader::Md5{});
		EXPECT_EQ(header.parentMd5, ChdHeader::Md5{});
	}

	TEST(ChdContainer, OpensFromAHostFile)
	{
		// Declared before the file object and so destroyed after it: the open image goes away
		// before the directory that holds it.
		TempDir dir;
		const std::vector<std::uint8_t> data = MakeData(kCdHunk * 5, 19);
		const ChdImage image = ChdWriter(kCdHunk, kCdUnit).Codecs({kZstd, kLzma, 0, 0}).Data(data).Build();
		const std::string path = dir.file("image.chd");
		image.WriteTo(path);
		// Binary mode matters on Windows, where text mode would translate bytes of the image.
		std::FILE* fp = std::fopen(path.c_str(), "rb");
		ASSERT_NE(fp, nullptr);
		Error error;
		auto file = ChdFile::Open(std::make_unique<ChdStdioStream>(fp, true), nullptr, &error);
		ASSERT_TRUE(file) << error.GetDescription();
		ExpectHunks(*file, data);
	}

	// Three generations: each delta keeps some hunks of its own and takes the rest from its
	// parent, in every reference form, aligned to the parent's hunks or not.
	TEST(ChdContainer, ParentChainOfThreeGenerations)
	{
		// Parent references are given in units, not hunks: hunk n of the parent begins at unit 8 *
		// n.
		constexpr std::uint32_t kUnitsPerHunk = kCdHunk / kCdUnit;
		const std::vector<std::uint8_t> grandData = MakeData(kCdHunk * 8, 21);
		const ChdImage grand = ChdWriter(kCdHunk, kCdUnit).Data(grandData).Build();

		// The parent: hunks 0-5 from the grandparent's same hunks (11, 13, 13 ... as the writer
		// picks), hunk 6 from units 3-10 (across two hunks, explicit 6), hunk 7 its own.
		std::vector<std::uint8_t> parentData = grandData;
		// The data must equal what the reference will resolve to. Units 3-10 are bytes 7,344 to
		// 26,927 of the grandparent.
		std::memcpy(&parentData[6 * kCdHunk], &grandData[3 * kCdUnit], kCdHunk);
		const std::vector<std::uint8_t> own = MakeData(kCdHunk, 22);
		std::memcpy(&parentData[7 * kCdHunk], own.data(), kCdHunk);
		ChdWriter parentWriter(kCdHunk, kCdUnit);
		// A delta names its parent by the parent's overall SHA-1, so the older image has to be
		// built before the newer one can refer to it.
		parentWriter.Data(parentData).ParentSha1(grand.sha1);
		for (std::uint32_t hunk = 0; hunk < 6; hunk++)
			parentWriter.Hunk(hunk, ChdHunkPlan::Parent(hunk * kUnitsPerHunk));
		// An unaligned reference: the reader must join units 3-7 from the grandparent's hunk 0
		// with units 8-10 from its hunk 1.
		parentWriter.Hunk(6, ChdHunkPlan::Parent(3));
		const ChdImage parent = parentWriter.Build();
		EXPECT_GT(parent.typeCounts[ChdFormat::MapParentSelf], 0u);
		EXPECT_GT(parent.typeCounts[ChdFormat::MapParent], 0u);

		// The child: hunk 0 from the parent's hunk 0 (11), hunk 1 from the same units (12),
		// hunk 2 from the parent's hunk 1 (13), hunk 3 its own, hunks 4-7 from the parent's 6, 7, 5, 4.
		std::vector<std::uint8_t> childData = parentData;
		// These copies read from parentData and write to childData, so their order does not matter
		// and no copy picks up an already changed hunk.
		std::memcpy(&childData[1 * kCdHunk], &parentData[0], kCdHunk);
		std::memcpy(&childData[2 * kCdHunk], &parentData[1 * kCdHunk], kCdHunk);
		const std::vector<std::uint8_t> childOwn = MakeData(kCdHunk, 23);
		std::memcpy(&childData[3 * kCdHunk], childOwn.data(), kCdHunk);
		// The explicit std::pair in the first element fixes the type for the bare braces after it.
		for (const auto& [to, from] : {std::pair{4u, 6u}, {5u, 7u}, {6u, 5u}, {7u, 4u}})
			std::memcpy(&childData[to * kCdHunk], &parentData[from * kCdHunk], kCdHunk);
		ChdWriter childWriter(kCdHunk, kCdUnit);
		// The child compresses its own hunk with zstd while its ancestors use the default codec,
		// so one chain mixes codecs and each file must decode with its own.
		childWriter.Data(childData).ParentSha1(parent.sha1).Codecs({kZstd, 0, 0, 0});
		childWriter.Hunk(0, ChdHunkPlan::Parent(0)).Hunk(1, ChdHunkPlan::Parent(0)).Hunk(2, ChdHunkPlan::Parent(kUnitsPerHunk));
		// Hunk 4 names unit 48 and goes through the parent's unaligned reference into two
		// grandparent hunks. Hunk 5 names unit 56, which is 48 + 8, so it can take the "next" form
		// and ends at the parent's own data.
		childWriter.Hunk(4, ChdHunkPlan::Parent(6 * kUnitsPerHunk)).Hunk(5, ChdHunkPlan::Parent(7 * kUnitsPerHunk));
		// Units 40 and then 32 run backwards, so neither follows from the reference before it.
		childWriter.Hunk(6, ChdHunkPlan::Parent(5 * kUnitsPerHunk)).Hunk(7, ChdHunkPlan::Parent(4 * kUnitsPerHunk));
		const ChdImage child = childWriter.Build();
		for (const std::uint8_t type : {ChdFormat::MapParentSelf, ChdFormat::MapParentSame, ChdFormat::MapParentNext})
			EXPECT_GT(child.typeCounts[type], 0u) << "type " << int{type};

		Error error;
		ChdError code = ChdError::None;
		// An image whose header names a parent is refused at open when none is given, before any
		// hunk is read. The parent image, itself a delta, fails the same way just below.
		EXPECT_FALSE(Open(child, nullptr, &error, &code));
		EXPECT_EQ(code, ChdError::RequiresParent);
		EXPECT_EQ(error.GetDescription(), "requires parent");
		EXPECT_FALSE(Open(parent, nullptr, &error, &code));
		EXPECT_EQ(code, ChdError::RequiresParent);

		auto grandFile = Open(grand, nullptr, &error);
		ASSERT_TRUE(grandFile) << error.GetDescription();
		// A file takes ownership of its parent, so the chain is opened oldest first. After the
		// move grandFile is null and that image is reachable through GetParent.
		auto parentFile = Open(parent, std::move(grandFile), &error);
		ASSERT_TRUE(parentFile) << error.GetDescription();
		// Has to run before parentFile is moved into the child on the next step.
		ExpectHunks(*parentFile, parentData);
		auto childFile = Open(child, std::move(parentFile), &error);
		ASSERT_TRUE(childFile) << error.GetDescription();
		ExpectHunks(*childFile, childData);
		ASSERT_NE(childFile->GetParent(), nullptr);
		ASSERT_NE(childFile->GetParent()->GetParent(), nullptr);
		EXPECT_EQ(childFile->GetParent()->GetParent()->GetParent(), nullptr);

		// The wrong parent (the grandparent in the parent's place) is refused.
		EXPECT_FALSE(Open(child, Open(grand), &error, &code));
		EXPECT_EQ(code, ChdError::InvalidParent);
	}

	TEST(ChdContainer, PlainMapZeroEntriesReadTheParentOrZeros)
	{
		const std::vector<std::uint8_t> parentData = MakeData(kDvdHunk * 4, 31);
		const ChdImage parent = ChdWriter(kDvdHunk, kDvdUnit).Codecs({0, 0, 0, 0}).Data(parentData).Build();

		std::vector<std::uint8_t> childData = MakeData(kDvdHunk * 4, 32);
		// A zero entry has no room for a unit number and stands for the parent's hunk at the same
		// position. The data therefore matches the parent at hunks 1 and 3 exactly.
		std::memcpy(&childData[kDvdHunk], &parentData[kDvdHunk], kDvdHunk);
		std::memcpy(&childData[3 * kDvdHunk], &parentData[3 * kDvdHunk], kDvdHunk);
		ChdWriter writer(kDvdHunk, kDvdUnit);
		// Both plans pass unit 0, although hunk 3 is expected to read the parent's hunk 3: in a
		// plain map the unit is not recorded, and the entry is just zero.
		writer.Codecs({0, 0, 0, 0}).Data(childData).Hunk(1, ChdHunkPlan::Parent(0)).Hunk(3, ChdHunkPlan::Parent(0));
		const ChdImage child = writer.ParentSha1(parent.sha1).Build();

		Error error;
		auto file = Open(child, Open(parent), &error);
		ASSERT_TRUE(file) << error.GetDescription();
		ExpectHunks(*file, childData);

		// Without a parent named, the same entries read as zeros.
		const ChdImage orphan = writer.ParentSha1({}).Build();
		auto alone = Open(orphan, nullptr, &error);
		ASSERT_TRUE(alone) << error.GetDescription();
		std::vector<std::uint8_t> zeroed = childData;
		// Hunks 1 and 3 are bytes 4,096-8,191 and 12,288-16,383; the other two hold their own data
		// and must be unaffected.
		std::fill_n(zeroed.begin() + kDvdHunk, kDvdHunk, 0);
		std::fill_n(zeroed.begin() + 3 * kDvdHunk, kDvdHunk, 0);
		ExpectHunks(*alone, zeroed);
	}

	TEST(ChdContainer, ParentReferencesAreChecked)
	{
		const std::vector<std::uint8_t> parentData = MakeData(kCdHunk * 2, 41);
		const ChdImage parent = ChdWriter(kCdHunk, kCdUnit).Data(parentData).Build();
		Error error;
		ChdError code = ChdError::None;

		// Units past the parent's hunks.
		ChdWriter past(kCdHunk, kCdUnit);
		// The parent has 2 hunks, or units 0-15. A hunk from unit 9 needs units 9-16, one too
		// many. Its data need not match the parent, since the open is expected to fail.
		past.Data(MakeData(kCdHunk * 2, 42)).ParentSha1(parent.sha1).Hunk(1, ChdHunkPlan::Parent(9));
		EXPECT_FALSE(Open(past.Build(), Open(parent), &error, &code));
		EXPECT_EQ(code, ChdError::InvalidParent);
		EXPECT_NE(error.GetDescription().find("past the parent"), std::string::npos) << error.GetDescription();

		// The last whole span of units is fine.
		std::vector<std::uint8_t> lastData = MakeData(kCdHunk * 2, 43);
		std::memcpy(&lastData[kCdHunk], &parentData[kCdHunk], kCdHunk);
		ChdWriter last(kCdHunk, kCdUnit);
		// Units 8-15 end exactly at the parent's last unit, the highest start that is still
		// allowed.
		last.Data(lastData).ParentSha1(parent.sha1).Hunk(1, ChdHunkPlan::Parent(8));
		auto file = Open(last.Build(), Open(parent), &error);
		ASSERT_TRUE(file) << error.GetDescription();
		ExpectHunks(*file, lastData);

		// A parent of another unit size.
		const ChdImage dvd = ChdWriter(kDvdHunk, kDvdUnit).Data(MakeData(kDvdHunk * 8, 44)).Build();
		ChdWriter other(kCdHunk, kCdUnit);
		// No parent SHA-1 is set, so the identity check cannot be what refuses the DVD image; the
		// differing unit size is.
		other.Data(lastData).Hunk(1, ChdHunkPlan::Parent(8));
		EXPECT_FALSE(Open(other.Build(), Open(dvd), &error, &code));
		EXPECT_EQ(code, ChdError::InvalidParent);

		// A parent reference read without any parent.
		auto orphan = Open(other.Build(), nullptr, &error);
		ASSERT_TRUE(orphan) << error.GetDescription();
		std::vector<std::uint8_t> buffer(kCdHunk);
		EXPECT_FALSE(orphan->ReadHunk(1, buffer, &error, &code));
		EXPECT_EQ(code, ChdError::RequiresParent);
		// Hunk 0 has its own data, so the failed read of hunk 1 must not spoil the file for later
		// reads.
		EXPECT_TRUE(orphan->ReadHunk(0, buffer, &error));
	}

	TEST(ChdContainer, MetadataByTagAndIndex)
	{
		const char* tracks2[] = {
			"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1000 PREGAP:150 PGTYPE:MODE2_RAW PGSUB:RW POSTGAP:0",
			"TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:500 PREGAP:150 PGTYPE:AUDIO PGSUB:RW POSTGAP:0",
			"TRACK:3 TYPE:AUDIO SUBTYPE:NONE FRAMES:250 PREGAP:0 PGTYPE:AUDIO PGSUB:RW POSTGAP:0",
		};
		const char* tracks1[] = {
			"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:1000",
			"TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:500",
			"TRACK:3 TYPE:AUDIO SUBTYPE:RW FRAMES:250",
		};
		ChdWriter writer(kCdHunk, kCdUnit);
		writer.Data(MakeData(kCdHunk, 51));
		// Interleaved, as a reader must skip entries of other tags.
		for (int i = 0; i < 3; i++)
			writer.MetadataText(ChdFormat::MetaCdTrack2, tracks2[i]).MetadataText(ChdFormat::MetaCdTrack, tracks1[i], 0);
		auto file = Open(writer.Build());
		ASSERT_TRUE(file);

		for (std::uint32_t i = 0; i < 3; i++)
		{
			ChdMetadata metadata;
			Error error;
			// The index counts entries of the same tag, not positions in the chain. With the two
			// tags interleaved, index 2 of the first is the fifth entry overall.
			ASSERT_TRUE(file->FindMetadata(ChdFormat::MetaCdTrack2, i, &metadata, &error)) << error.GetDescription();
			EXPECT_EQ(metadata.tag, ChdFormat::MetaCdTrack2);
			// 1 is the flag value the writer uses when none is passed; the other tag's entries are
			// written with an explicit 0.
			EXPECT_EQ(metadata.flags, 1);
			EXPECT_EQ(std::string(reinterpret_cast<const char*>(metadata.data.data())), tracks2[i]);
			// Text is stored with its terminating zero, and the size includes it. Building a
			// std::string from the bare pointer above also depends on that zero.
			EXPECT_EQ(metadata.data.size(), std::strlen(tracks2[i]) + 1);
			ASSERT_TRUE(file->FindMetadata(ChdFormat::MetaCdTrack, i, &metadata, &error)) << error.GetDescription();
			EXPECT_EQ(metadata.flags, 0);
			EXPECT_EQ(std::string(reinterpret_cast<const char*>(metadata.data.data())), tracks1[i]);
		}

		ChdMetadata metadata;
		Error error;
		ChdError code = ChdError::None;
		// Three entries make 0-2 the valid indices, so 3 is the first one past the end. The
		// message spells the tag as characters and adds the index.
		EXPECT_FALSE(file->FindMetadata(ChdFormat::MetaCdTrack2, 3, &metadata, &error, &code));
		EXPECT_EQ(code, ChdError::MetadataNotFound);
		EXPECT_EQ(error.GetDescription(), "CHD metadata 'CHT2' 3 not found");
		// A tag the image does not hold at all fails with the same code as an index too high.
		EXPECT_FALSE(file->FindMetadata(ChdTag("GDDD"), 0, &metadata, &error, &code));
		EXPECT_EQ(code, ChdError::MetadataNotFound);

		// An image without metadata.
		auto bare = Open(ChdWriter(kCdHunk, kCdUnit).Data(MakeData(kCdHunk, 52)).Build());
		ASSERT_TRUE(bare);
		EXPECT_FALSE(bare->FindMetadata(ChdFormat::MetaCdTrack2, 0, &metadata, &error, &code));
		EXPECT_EQ(code, ChdError::MetadataNotFound);
	}

	// Stores the low width bytes of value, most significant first: 200 with width 4 becomes 0, 0,
	// 0, 200. The width may be at most 8, and the range must already lie inside the vector, as
	// nothing is resized or checked.
	void PutBE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, unsigned width)
	{
		for (unsigned i = 0; i < width; i++)
			bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
	}

	// A damaged file: how it is made, and the failure it must give, at open or at a hunk read.
	struct DamageCase
	{
		const char* name;
		// A function rather than a finished image, so that the building happens inside the test
		// that uses it and not while the table is registered.
		std::function<ChdImage()> make;
		ChdError code;
		// Matched as a substring of the error description, so a row can quote just the part that
		// identifies its reason.
		const char* text;
		// -1: the open fails; otherwise the hunk whose read fails.
		int hunk = -1;
	};

	void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

	// The sound image that the damage rows start from: 6 hunks, zlib in slot 0, lzma in slot 1,
	// slots 2 and 3 empty. The adjustment runs last and so can override the codecs or plan single
	// hunks.
	ChdImage Base(std::function<void(ChdWriter&)> adjust = nullptr)
	{
		ChdWriter writer(kDvdHunk, kDvdUnit);
		writer.Codecs({kZlib, kLzma, 0, 0}).Data(MakeData(kDvdHunk * 6, 61)).MetadataText(ChdTag("TEST"), "one");
		if (adjust)
			adjust(writer);
		return writer.Build();
	}

	// Takes the image by value and returns it, so the caller's copy stays intact and calls can be
	// nested to change two fields. Checksums are not recomputed, so a change must be caught by the
	// check for that field.
	ChdImage Poke(ChdImage image, std::size_t at, std::uint64_t value, unsigned width)
	{
		PutBE(image.bytes, at, value, width);
		return image;
	}

	class ChdDamage : public testing::TestWithParam<DamageCase>
	{
	};

	TEST_P(ChdDamage, FailsWithItsReason)
	{
		const DamageCase& c = GetParam();
		const ChdImage image = c.make();
		Error error;
		ChdError code = ChdError::None;
		// The same error and code objects serve the open and the later hunk read, so the checks at
		// the end apply to whichever step was expected to fail.
		std::unique_ptr<ChdFile> file = Open(image, nullptr, &error, &code);
		if (c.hunk < 0)
		{
			EXPECT_FALSE(file);
		}
		else
		{
			// Damage confined to one hunk must not stop the open, so a row with a hunk number
			// first needs a usable file.
			ASSERT_TRUE(file) << error.GetDescription();
			std::vector<std::uint8_t> buffer(file->GetHeader().hunkBytes);
			EXPECT_FALSE(file->ReadHunk(static_cast<std::uint32_t>(c.hunk), buffer, &error, &code));
		}
		EXPECT_EQ(code, c.code);
		EXPECT_NE(error.GetDescription().find(c.text), std::string::npos) << error.GetDescription();
	}

	// Header fields poked here, by byte offset: 8 length, 12 version, 20 first codec, 32 logical
	// size, 40 map offset, 56 hunk size, 60 unit size. A wrong length with version still 5 is
	// reported as an unsupported version. Some values sit just where one check applies: 4,096 is
	// not a multiple of 3,000, and 2^50 bytes in hunks of 2^12 would be 2^38 hunks. The 32 MiB row
	// stays a multiple of 2,048, so the upper limit is what rejects it.
	INSTANTIATE_TEST_SUITE_P(Chd, ChdDamage,
		testing::Values(
			DamageCase{"magic", [] { return Poke(Base(), 0, 'N', 1); }, ChdError::InvalidFile, "not a CHD file"},
			DamageCase{"short_header", [] { ChdImage i = Base(); i.bytes.resize(100); return i; }, ChdError::ReadError,
				"header could not be read"},
			DamageCase{"version_4", [] { return Poke(Base(), 12, 4, 4); }, ChdError::UnsupportedVersion,
				"unsupported CHD version 4"},
			DamageCase{"length_200", [] { return Poke(Base(), 8, 200, 4); }, ChdError::UnsupportedVersion,
				"unsupported CHD version 5"},
			DamageCase{"hunk_bytes_0", [] { return Poke(Base(), 56, 0, 4); }, ChdError::InvalidFile, "is zero"},
			DamageCase{"unit_bytes_0", [] { return Poke(Base(), 60, 0, 4); }, ChdError::InvalidFile, "is zero"},
			DamageCase{"hunk_not_units", [] { return Poke(Base(), 60, 3000, 4); }, ChdError::InvalidFile,
				"not a multiple of the unit size"},
			DamageCase{"hunk_above_16_mib", [] { return Poke(Poke(Base(), 56, 32u << 20, 4), 60, 2048, 4); },
				ChdError::InvalidFile, "is above"},
			DamageCase{"hunks_past_2_32", [] { return Poke(Base(), 32, std::uint64_t{1} << 50, 8); }, ChdError::InvalidFile,
				"more than 2^32 hunks"},
			DamageCase{"unknown_codec", [] { return Poke(Base(), 20, ChdTag("abcd"), 4); }, ChdError::UnsupportedCodec,
				"unsupported CHD codec 'abcd'"},
			DamageCase{"map_offset_past_file", [] { ChdImage i = Base(); return Poke(i, 40, i.bytes.size() - 8, 8); },
				ChdError::InvalidFile, "map lies past the end"},
			DamageCase{"map_stream_past_file", [] { ChdImage i = Base(); return Poke(i, i.mapOffset, 0x10000, 4); },
				ChdError::InvalidFile, "map lies past the end"},
			DamageCase{"map_stream_ends_early", [] { ChdImage i = Base(); return Poke(i, i.mapOffset, 3, 4); },
				ChdError::InvalidFile, "CHD map"},
			DamageCase{"plain_map_past_file",
				[] {
					ChdImage i = Base([](ChdWriter& w) { w.Codecs({0, 0, 0, 0}); });
					// The map follows the hunks by default, so dropping the file's last byte cuts
					// into the map.
					i.bytes.resize(i.bytes.size() - 1);
					return i;
				},
				ChdError::InvalidFile, "map lies past the end"},
			DamageCase{"plain_hunk_past_file",
				[] {
					// With the map placed first, the last byte of the file belongs to hunk 5, and
					// the same cut is reported against that hunk instead.
					ChdImage i = Base([](ChdWriter& w) { w.Codecs({0, 0, 0, 0}).MapBeforeHunks(true); });
					i.bytes.resize(i.bytes.size() - 1);
					return i;
				},
				ChdError::InvalidFile, "hunk 5 lies past the end"},
			DamageCase{"hunk_past_file",
				[] {
					// The compressed map records hunk lengths, so this cut is noticed at open too,
					// without decoding the hunk.
					ChdImage i = Base([](ChdWriter& w) { w.MapBeforeHunks(true); });
					i.bytes.resize(i.bytes.size() - 1);
					return i;
				},
				ChdError::InvalidFile, "hunk 5 lies past the end"},
			DamageCase{"map_crc", [] { return Base([](ChdWriter& w) { w.MapCrcXor(0x0100); }); }, ChdError::InvalidFile,
				"map CRC"},
			DamageCase{"map_field_width", [] { ChdImage i = Base(); return Poke(i, i.mapOffset + 12, 33, 1); },
				ChdError::InvalidFile, "above 32 bits"},
			DamageCase{"over_full_code",
				[] { return Base([](ChdWriter& w) { w.MapCodeLengths({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }); },
				ChdError::InvalidFile, "invalid Huffman code"},
			DamageCase{"over_full_code_long",
				[] { return Base([](ChdWriter& w) { w.MapCodeLengths({2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }); },
				ChdError::InvalidFile, "invalid Huffman code"},
			DamageCase{"code_longer_than_8",
				[] { return Base([](ChdWriter& w) { w.MapCodeLengths({1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 0, 0, 0, 0, 0, 0}); }); },
				ChdError::InvalidFile, "invalid Huffman code"},
			DamageCase{"self_names_itself", [] { return Base([](ChdWriter& w) { w.Hunk(3, ChdHunkPlan::Self(3)); }); },
				ChdError::InvalidFile, "hunk 3 copies hunk 3"},
			DamageCase{"self_names_a_later_hunk", [] { return Base([](ChdWriter& w) { w.Hunk(3, ChdHunkPlan::Self(5)); }); },
				ChdError::InvalidFile, "hunk 3 copies hunk 5"},
			DamageCase{"empty_codec_slot", [] { return Base([](ChdWriter& w) { w.Hunk(2, ChdHunkPlan::Codec(3)); }); },
				ChdError::InvalidFile, "empty codec slot 3"},
			DamageCase{"hunk_crc", [] { return Base([](ChdWriter& w) { w.Hunk(4, ChdHunkPlan::Codec(1).WithCrcXor(1)); }); },
				ChdError::DecompressionError, "decompression error in hunk 4", 4},
			DamageCase{"stored_hunk_crc",
				[] { return Base([](ChdWriter& w) { w.Hunk(2, ChdHunkPlan::Stored().WithCrcXor(0x8000)); }); },
				ChdError::DecompressionError, "decompression error in hunk 2", 2},
			DamageCase{"self_copies_a_damaged_hunk",
				[] {
					return Base([](ChdWriter& w) {
						// The test reads hunk 5, but the error names hunk 1: the copy is followed
						// to its source, and the source's CRC is what fails.
						w.Hunk(1, ChdHunkPlan::Codec(0).WithCrcXor(2)).Hunk(5, ChdHunkPlan::Self(1));
					});
				},
				ChdError::DecompressionError, "decompression error in hunk 1", 5},
			DamageCase{"zlib_data",
				[] {
					ChdImage i = Base();
					// Payload bytes are not covered by the map CRC, so the file opens and the
					// fault appears when the hunk is decoded. XOR with a nonzero value changes the
					// byte whatever it held.
					i.bytes[i.hunkOffsets[0] + 2] ^= 0xFF;
					return i;
				},
				ChdError::DecompressionError, "decompression error in hunk 0", 0},
			DamageCase{"lzma_data",
				[] {
					// Slot 0 is zlib in the base image, so hunk 3 has to be sent to slot 1 to get
					// an lzma payload.
					ChdImage i = Base([](ChdWriter& w) { w.Hunk(3, ChdHunkPlan::Codec(1)); });
					i.bytes[i.hunkOffsets[3] + 5] ^= 0x55;
					return i;
				},
				ChdError::DecompressionError, "decompression error in hunk 3", 3},
			DamageCase{"zstd_data",
				[] {
					// Replaces both codecs, which makes zstd slot 0 and so the codec of the hunks
					// without a plan.
					ChdImage i = Base([](ChdWriter& w) { w.Codecs({kZstd, 0, 0, 0}); });
					i.bytes[i.hunkOffsets[2] + 1] ^= 0x10;
					return i;
				},
				ChdError::DecompressionError, "decompression error in hunk 2", 2},
			DamageCase{"hunk_out_of_range", [] { return Base(); }, ChdError::HunkOutOfRange, "out of range", 6}),
		[](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

	// Maps spelled by hand for what the writer will not write: bits that match no code, and an
	// unknown type.
	TEST(ChdContainer, HandMadeMapsThatMatchNoCode)
	{
		const std::vector<std::uint8_t> data = MakeData(kDvdHunk * 2, 71);
		Error error;
		ChdError code = ChdError::None;

		// One code, '0' for type 4 (stored); the second hunk's type bit is '1'.
		{
			// Stored hunks keep the image body consistent with the type that the hand-made map
			// gives to its first hunk.
			ChdImage image = ChdWriter(kDvdHunk, kDvdUnit).Data(data).AllHunks(ChdHunkPlan::Stored()).Build();
			ChdBitWriter bits;
			// A length of 0 is written as it is, since only the value 1 is an escape.
			bits.Write(0, 4); // symbols 0-3: length 0, one by one
			bits.Write(0, 4);
			bits.Write(0, 4);
			bits.Write(0, 4);
			bits.Write(1, 4); // symbol 4: length 1
			bits.Write(1, 4);
			bits.Write(1, 4); // symbols 5-15: length 0
			bits.Write(0, 4);
			// A repeat is stored as its count less 3, so 8 stands for 11 symbols, and 4 + 1 + 11
			// fills the table of 16.
			bits.Write(11 - 3, 4);
			bits.Write(0b0, 1);
			// A single code of length 1 leaves half of the code space unassigned. The table itself
			// is accepted, as in the smallest map above; decoding fails once a bit falls in the
			// unassigned half.
			bits.Write(0b1, 1);
			ChdReplaceCompressedMap(image, bits.Bytes(), image.hunkOffsets[0], 0, 0, 0, 0);
			EXPECT_FALSE(Open(image, nullptr, &error, &code));
			EXPECT_EQ(code, ChdError::InvalidFile);
			EXPECT_EQ(error.GetDescription(), "CHD map has bits that match no code");
		}

		// Symbol 15, which names no type.
		{
			ChdImage image = ChdWriter(kDvdHunk, kDvdUnit).Data(data).Build();
			ChdBitWriter bits;
			bits.Write(1, 4); // symbols 0-14: length 0
			bits.Write(0, 4);
			// 12 stands for 15 symbols, which leaves just symbol 15 to be given a length.
			bits.Write(15 - 3, 4);
			bits.Write(1, 4); // symbol 15: length 1
			bits.Write(1, 4);
			// The one code decodes to symbol 15 for hunk 0, so the Huffman table is valid and the
			// type lookup is what fails.
			bits.Write(0b0, 1);
			ChdReplaceCompressedMap(image, bits.Bytes(), image.hunkOffsets[0], 0, 0, 0, 0);
			EXPECT_FALSE(Open(image, nullptr, &error, &code));
			EXPECT_EQ(error.GetDescription(), "CHD map has unknown type 15");
		}

		// A run of lengths past the sixteenth symbol.
		{
			ChdImage image = ChdWriter(kDvdHunk, kDvdUnit).Data(data).Build();
			ChdBitWriter bits;
			bits.Write(1, 4);
			bits.Write(2, 4);
			// The repeat field can express up to 15 + 3 = 18, more than the 16 symbols there are,
			// so the reader has to check the run against the end of the table.
			bits.Write(15, 4); // 18 symbols of length 2
			ChdReplaceCompressedMap(image, bits.Bytes(), image.hunkOffsets[0], 0, 0, 0, 0);
			EXPECT_FALSE(Open(image, nullptr, &error, &code));
			EXPECT_EQ(error.GetDescription(), "CHD map has an invalid Huffman code");
		}
	}

	TEST(ChdContainer, MetadataChainDamage)
	{
		ChdWriter writer(kDvdHunk, kDvdUnit);
		writer.Data(MakeData(kDvdHunk, 81));
		for (int i = 0; i < 3; i++)
			writer.MetadataText(ChdTag("TEST"), "entry");
		const ChdImage image = writer.Build();
		// File offsets of the three entries, in chain order, used below both as places to poke and
		// as link targets.
		const auto& at = image.metadataOffsets;

		struct Case
		{
			const char* name;
			ChdImage image;
			const char* text;
		};
		// An entry starts with a 4-byte tag, 1 byte of flags, a 3-byte length at +5 and the 8-byte
		// offset of the next entry at +8. The first row closes the chain 0, 1, 2, 0. The third
		// leaves 4 bytes before the end of the file, too few for an entry's head. The last pokes
		// the header's own link to the first entry, at 48.
		const Case cases[] = {
			{"loop to the first", Poke(image, at[2] + 8, at[0], 8), "returns to the entry"},
			{"loop to itself", Poke(image, at[1] + 8, at[1], 8), "returns to the entry"},
			{"next past the file", Poke(image, at[2] + 8, image.bytes.size() - 4, 8), "past the end of the file"},
			{"length past the file", Poke(image, at[2] + 5, 0xFFFFFF, 3), "past the end of the file"},
			{"header past the file", Poke(image, 48, image.bytes.size(), 8), "past the end of the file"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			auto file = Open(c.image);
			// The chain is walked at lookup and not at open, so a damaged chain still gives an
			// open file.
			ASSERT_TRUE(file);
			ChdMetadata metadata;
			Error error;
			ChdError code = ChdError::None;
			// Looking for an entry the chain does not have walks all of it.
			EXPECT_FALSE(file->FindMetadata(ChdTag("NONE"), 0, &metadata, &error, &code));
			// The code must differ from MetadataNotFound, so that a caller can tell a broken chain
			// from an absent entry.
			EXPECT_EQ(code, ChdError::InvalidMetadata);
			EXPECT_NE(error.GetDescription().find(c.text), std::string::npos) << error.GetDescription();
		}

		// 1,024 entries are read; the 1,025th is one too many.
		for (const std::uint32_t count : {1024u, 1025u})
		{
			ChdWriter many(kDvdHunk, kDvdUnit);
			many.Data(MakeData(kDvdHunk, 82));
			for (std::uint32_t i = 0; i < count; i++)
				many.Metadata(ChdTag("TEST"), {static_cast<std::uint8_t>(i)}, 0);
			auto file = Open(many.Build());
			ASSERT_TRUE(file);
			ChdMetadata metadata;
			Error error;
			ChdError code = ChdError::None;
			EXPECT_FALSE(file->FindMetadata(ChdTag("NONE"), 0, &metadata, &error, &code));
			// With 1,024 entries the walk reaches the end of the chain and reports a plain
			// absence; with 1,025 it stops at the limit and reports the chain as invalid.
			EXPECT_EQ(code, count == 1024 ? ChdError::MetadataNotFound : ChdError::InvalidMetadata) << count;
			// Index 1,023 is the last entry within the limit. It is found in the longer file too,
			// as the search ends at the match before it meets the entry that is one too many.
			EXPECT_EQ(file->FindMetadata(ChdTag("TEST"), 1023, &metadata, &error), true);
			// The entry's single byte is its number cut to 8 bits: 1,023 is 0x3FF, which leaves
			// 0xFF.
			EXPECT_EQ(metadata.data, std::vector<std::uint8_t>{static_cast<std::uint8_t>(1023 & 0xFF)});
		}
	}
} // namespace
