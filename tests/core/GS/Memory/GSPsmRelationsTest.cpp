/*
 * Compares pixel-format names, pairwise format relations, channel masks and register-field names
 * with expectations written out by hand. One constant table decides which format values count as
 * defined, and the relation test turns short pair lists into an expected answer for all 64 x 64
 * combinations, so a pair left out of a list is checked too. The tests share only that constant
 * table and can run in any order.
 */
#include "core/GS/State/GSFieldNames.h"
#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/State/GSRegisters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace
{
	const std::pair<uint32_t, const char*> kNames[] = {{0, "C_32"}, {1, "C_24"}, {2, "C_16"}, {10, "C_16S"}, {18, "PS24"},
		{19, "P_8"}, {20, "P_4"}, {27, "P_8H"}, {36, "P_4HL"}, {44, "P_4HH"}, {48, "Z_32"}, {49, "Z_24"}, {50, "Z_16"},
		{58, "Z_16S"}};

	bool Defined(uint32_t psm)
	{
		for (const auto& [value, name] : kNames)
		{
			if (value == psm)
				return true;
		}
		return false;
	}

	using Pair = std::pair<uint32_t, uint32_t>;

	// Whether (a, b) or (b, a) is in the list.
	bool Listed(const std::set<Pair>& pairs, uint32_t a, uint32_t b)
	{
		return pairs.count({a, b}) || pairs.count({b, a});
	}
} // namespace

TEST(GSPsmRelations, NamesAndValidity)
{
	// Runs past the 6-bit range on purpose: names and validity must not wrap. 64 has the low six
	// bits of C_32 (0) but must still give BAD_PSM, unlike the relation lookups, which drop the
	// upper bits.
	for (uint32_t psm = 0; psm < 256; psm++)
	{
		std::string expected = "BAD_PSM";
		for (const auto& [value, name] : kNames)
		{
			if (value == psm)
				expected = name;
		}
		EXPECT_EQ(GSPsmName(psm), expected) << psm;
		EXPECT_EQ(GSIsValidPsm(psm), Defined(psm)) << psm;
	}
	EXPECT_STREQ(GSPsmName(0xFFFFFFFF), "BAD_PSM");
	EXPECT_FALSE(GSIsValidPsm(59));
}

// Each matrix, checked in full against its pair list.
TEST(GSPsmRelations, MatricesHoldExactlyTheirPairs)
{
	using namespace GSPsm;
	// Each pair is listed in one order only, and equal values are left to the a == b test in the
	// loop.
	const std::set<Pair> sameStorage = {{C_32, C_24}, {C_16, C_16S}, {Z_32, Z_24}, {Z_16, Z_16S}};
	// Lists the exceptions: any pair not named here, undefined values and equal values included,
	// is expected to overlap. P_8H with P_4HL is absent because those two do share bits.
	const std::set<Pair> disjoint = {{C_24, P_8H}, {C_24, P_4HL}, {C_24, P_4HH}, {Z_24, P_8H}, {Z_24, P_4HL}, {Z_24, P_4HH}, {P_4HL, P_4HH}};
	// Not transitive: C_24 and P_8H each pair with C_32 but not with each other. C_16 with C_16S
	// is missing too, although they share storage.
	const std::set<Pair> compatible = {{C_32, C_24}, {C_32, P_8H}, {C_32, P_4HL}, {C_32, P_4HH}, {Z_32, Z_24}};

	for (uint32_t a = 0; a < 64; a++)
	{
		const uint32_t* row = GSPsmDisjointRow(a);
		for (uint32_t b = 0; b < 64; b++)
		{
			SCOPED_TRACE(testing::Message() << a << ", " << b);
			EXPECT_EQ(GSPsmSameStorage(a, b), a == b || Listed(sameStorage, a, b));
			EXPECT_EQ(GSPsmCompatible(a, b), a == b || Listed(compatible, a, b));
			EXPECT_EQ(GSPsmBitsOverlap(a, b), !Listed(disjoint, a, b));
			EXPECT_EQ(GSPsmNotInRow(b, row), !Listed(disjoint, a, b));
			// Register fields are 6 bits; the lookups see only those.
			EXPECT_EQ(GSPsmSameStorage(a + 64, b + 128), GSPsmSameStorage(a, b));
			// Sets every bit above the low six, so the masked value is still a.
			EXPECT_EQ(GSPsmBitsOverlap(a | 0xFFFFFFC0u, b), GSPsmBitsOverlap(a, b));
		}
	}
	// Compares addresses, so 65 must select the very same row as 1, not just an equal one.
	EXPECT_EQ(GSPsmDisjointRow(GSPsm::C_24 + 64), GSPsmDisjointRow(GSPsm::C_24));
}

TEST(GSPsmRelations, WorkedRelations)
{
	using namespace GSPsm;
	EXPECT_FALSE(GSPsmBitsOverlap(C_24, P_8H));
	EXPECT_TRUE(GSPsmBitsOverlap(C_32, P_8H));
	EXPECT_TRUE(GSPsmBitsOverlap(P_8H, P_4HL));
	// A conflict needs both the same page and overlapping bits: here the pages differ, next the
	// bits are disjoint, and only the third case has both.
	EXPECT_FALSE(GSPsmPagesConflict(0, C_32, 32, C_32));
	EXPECT_FALSE(GSPsmPagesConflict(64, C_24, 64, P_4HH));
	EXPECT_TRUE(GSPsmPagesConflict(64, C_24, 64, C_32));
	EXPECT_TRUE(GSPsmSameStorage(C_16, C_16S));
	EXPECT_FALSE(GSPsmSameStorage(C_16, Z_16));
	EXPECT_TRUE(GSPsmSameStorage(3, 3));
	EXPECT_FALSE(GSPsmSameStorage(3, 4));
	EXPECT_TRUE(GSPsmCompatible(C_32, P_4HH));
	EXPECT_FALSE(GSPsmCompatible(C_24, P_8H));
}

TEST(GSPsmRelations, ChannelMasks)
{
	for (uint32_t psm = 0; psm < 64; psm++)
	{
		// Bit n stands for byte n of a 32-bit pixel, so 8 is alpha alone and 7 is colour without
		// alpha. Undefined values expect all four.
		uint32_t expected = 15;
		if (psm == GSPsm::P_8H || psm == GSPsm::P_4HL || psm == GSPsm::P_4HH)
			expected = 8;
		else if (psm == GSPsm::C_24 || psm == GSPsm::Z_24)
			expected = 7;
		EXPECT_EQ(GSPsmChannelMask(psm), expected) << psm;
	}

	struct Case
	{
		uint32_t psm;
		uint32_t fbmsk;
		uint32_t mask;
	};
	// The result is the format's channels minus the fully masked bytes: 0x00FF00FF covers bytes 0
	// and 2, so 15 loses 5 and leaves 10.
	const Case cases[] = {
		{GSPsm::C_32, 0xFF000000, 7},
		{GSPsm::C_24, 0, 7},
		{GSPsm::P_8H, 0x00FFFFFF, 8},
		{GSPsm::C_32, 0x00FF00FF, 10},
		{GSPsm::C_32, 0x7F000000, 15}, // a channel counts as masked only when all its bits are
		{GSPsm::C_16, 0xFFFFFFFF, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(GSFrameWriteMask(c.psm, c.fbmsk), c.mask) << GSPsmName(c.psm) << " " << c.fbmsk;
}

TEST(GSPsmRelations, FieldNames)
{
	struct Case
	{
		const char* (*name)(uint32_t);
		// The position in the list is the field value, and the list's size is the first value that
		// must have no name.
		std::vector<std::string> names;
	};
	const Case cases[] = {
		{GSAlphaTestName, {"NEVER", "ALWAYS", "LESS", "LEQUAL", "EQUAL", "GEQUAL", "GREATER", "NOTEQUAL"}},
		{GSAlphaFailName, {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY"}},
		{GSDestAlphaModeName, {"0 pass", "1 pass"}},
		{GSTestName, {"NEVER", "ALWAYS", "GEQUAL", "GREATER"}},
		{GSWrapModeName, {"REPEAT", "CLAMP", "REGION_CLAMP", "REGION_REPEAT"}},
		{GSPrimitiveName, {"POINT", "LINE", "LINESTRIP", "TRIANGLE", "TRIANGLESTRIP", "TRIANGLEFAN", "SPRITE", "INVALID"}},
		{GSPrimitiveClassName, {"POINT", "LINE", "TRIANGLE", "SPRITE", "INVALID"}},
		{GSMagFilterName, {"NEAREST", "LINEAR"}},
		{GSMinFilterName, {"NEAREST", "LINEAR", "NEAREST_MIPMAP_NEAREST", "NEAREST_MIPMAP_LINEAR", "LINEAR_MIPMAP_NEAREST", "LINEAR_MIPMAP_LINEAR"}},
		{GSLodMethodName, {"Formula", "K"}},
		{GSTextureFunctionName, {"MODULATE", "DECAL", "HIGHLIGHT", "HIGHLIGHT2"}},
		{GSColorComponentsName, {"RGB", "RGBA"}},
		{GSPrimAttributeSourceName, {"PRMODE", "PRIM"}},
		{GSScanMaskName, {"Normal", "Reserved", "Even prohibited", "Odd prohibited"}},
	};
	for (const Case& c : cases)
	{
		for (uint32_t value = 0; value < c.names.size(); value++)
			EXPECT_EQ(c.name(value), c.names[value]);
		// Past the last name: the empty text.
		EXPECT_STREQ(c.name(static_cast<uint32_t>(c.names.size())), "") << c.names[0];
		// A lookup that masked its argument to the field width would return a name here, since
		// 0xFFFFFFFF & 3 is 3.
		EXPECT_STREQ(c.name(0xFFFFFFFF), "") << c.names[0];
	}
}

TEST(GSPsmRelations, PerfCounterNames)
{
	// The two lists agree for indices 0-5 and then part: 6 is TextureCopies here but Fillrate in
	// the other.
	const std::vector<std::string> hardware = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle", "TextureCopies",
		"TextureUploads", "Barriers", "RenderPasses", "TextureCopiesROV", "DrawCallsROV", "BarriersROV"};
	const std::vector<std::string> software = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle", "Fillrate", "SyncPoint"};
	for (uint32_t i = 0; i < hardware.size(); i++)
		EXPECT_EQ(GSPerfCounterName(i, true), hardware[i]);
	for (uint32_t i = 0; i < software.size(); i++)
		EXPECT_EQ(GSPerfCounterName(i, false), software[i]);
	EXPECT_STREQ(GSPerfCounterName(13, true), "");
	// The limit depends on the flag: index 8 is empty here but is Barriers when the flag is true.
	EXPECT_STREQ(GSPerfCounterName(8, false), "");
}
