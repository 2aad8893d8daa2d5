#include "../GSIsaSets.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <gtest/gtest.h>

#include <vector>

using kvex::test::GSIsaSet;
using kvex::test::GSIsaSetTest;

namespace
{
	struct Row
	{
		uint32_t psm;
		GSImageUploadFn upload;
		GSTextureRectReadFn rect;
		GSTextureRectReadFn rectIndexed;
		GSTextureBlockReadFn block;
		GSTextureBlockReadFn blockIndexed;
	};

	struct ExpectedSet
	{
		GSImageReadBackFn readBack;
		Row undefined; // every value without a row of its own
		std::vector<Row> rows;
	};

	// The assignment every set makes with its own functions.
#define GS_EXPECTED_SET(ns) \
	ExpectedSet \
	{ \
		&ns::ReadBackImage, {0, &ns::UploadImage32, &ns::ReadTexture32, &ns::ReadTexture32, &ns::ReadTextureBlock32, &ns::ReadTextureBlock32}, \
		{ \
			{GSPsm::C_32, &ns::UploadImage32, &ns::ReadTexture32, &ns::ReadTexture32, &ns::ReadTextureBlock32, &ns::ReadTextureBlock32}, \
			{GSPsm::C_24, &ns::UploadImage24, &ns::ReadTexture24, &ns::ReadTexture24, &ns::ReadTextureBlock24, &ns::ReadTextureBlock24}, \
			{GSPsm::C_16, &ns::UploadImage16, &ns::ReadTexture16, &ns::ReadTexture16, &ns::ReadTextureBlock16, &ns::ReadTextureBlock16}, \
			{GSPsm::C_16S, &ns::UploadImage16S, &ns::ReadTexture16, &ns::ReadTexture16, &ns::ReadTextureBlock16, &ns::ReadTextureBlock16}, \
			{GSPsm::PS24, &ns::UploadImage32, &ns::ReadTexturePS24, &ns::ReadTexture32, &ns::ReadTextureBlock32, &ns::ReadTextureBlock32}, \
			{GSPsm::P_8, &ns::UploadImage8, &ns::ReadTexture8, &ns::ReadTexture8Indexed, &ns::ReadTextureBlock8, &ns::ReadTextureBlock8Indexed}, \
			{GSPsm::P_4, &ns::UploadImage4, &ns::ReadTexture4, &ns::ReadTexture4Indexed, &ns::ReadTextureBlock4, &ns::ReadTextureBlock4Indexed}, \
			{GSPsm::P_8H, &ns::UploadImage8H, &ns::ReadTexture8H, &ns::ReadTexture8HIndexed, &ns::ReadTextureBlock8H, \
				&ns::ReadTextureBlock8HIndexed}, \
			{GSPsm::P_4HL, &ns::UploadImage4HL, &ns::ReadTexture4HL, &ns::ReadTexture4HLIndexed, &ns::ReadTextureBlock4HL, \
				&ns::ReadTextureBlock4HLIndexed}, \
			{GSPsm::P_4HH, &ns::UploadImage4HH, &ns::ReadTexture4HH, &ns::ReadTexture4HHIndexed, &ns::ReadTextureBlock4HH, \
				&ns::ReadTextureBlock4HHIndexed}, \
			{GSPsm::Z_32, &ns::UploadImageZ32, &ns::ReadTexture32, &ns::ReadTexture32, &ns::ReadTextureBlock32, &ns::ReadTextureBlock32}, \
			{GSPsm::Z_24, &ns::UploadImageZ24, &ns::ReadTexture24, &ns::ReadTexture24, &ns::ReadTextureBlock24, &ns::ReadTextureBlock24}, \
			{GSPsm::Z_16, &ns::UploadImageZ16, &ns::ReadTexture16, &ns::ReadTexture16, &ns::ReadTextureBlock16, &ns::ReadTextureBlock16}, \
			{GSPsm::Z_16S, &ns::UploadImageZ16S, &ns::ReadTexture16, &ns::ReadTexture16, &ns::ReadTextureBlock16, &ns::ReadTextureBlock16}, \
		} \
	}

	const ExpectedSet& ExpectedSetFor(VectorIsa level)
	{
		static const ExpectedSet sse4 = GS_EXPECTED_SET(isa_sse4);
		static const ExpectedSet avx = GS_EXPECTED_SET(isa_avx);
		static const ExpectedSet avx2 = GS_EXPECTED_SET(isa_avx2);
		return level == VectorIsa::AVX2 ? avx2 : level == VectorIsa::AVX ? avx : sse4;
	}
#undef GS_EXPECTED_SET

	Row ExpectedRow(const ExpectedSet& set, uint32_t psm)
	{
		for (const Row& row : set.rows)
			if (row.psm == psm)
				return row;
		Row row = set.undefined;
		row.psm = psm;
		return row;
	}

	Row InstalledRow(uint32_t psm)
	{
		const GSPsmInfo& info = GSPsmTable[psm];
		return Row{psm, info.UploadImage, info.ReadTextureRect, info.ReadTextureRectIndexed, info.ReadTextureBlock, info.ReadTextureBlockIndexed};
	}

	void ExpectRow(const Row& actual, const Row& expected)
	{
		SCOPED_TRACE(testing::Message() << "PSM " << expected.psm << " " << GSPsmName(expected.psm));
		EXPECT_EQ(actual.upload, expected.upload);
		EXPECT_EQ(actual.rect, expected.rect);
		EXPECT_EQ(actual.rectIndexed, expected.rectIndexed);
		EXPECT_EQ(actual.block, expected.block);
		EXPECT_EQ(actual.blockIndexed, expected.blockIndexed);
	}

	using GSPsmFunctionTable = GSIsaSetTest;
} // namespace

// Every set fills all 64 entries: the defined formats with their own functions (PS24 uploading
// as 32-bit and reading its rectangles alone through a reader of its own), every other value
// with the 32-bit functions, and one read-back for all, also in the separate pointer.
TEST_F(GSPsmFunctionTable, EachSetFillsEveryEntry)
{
	for (const GSIsaSet& set : kvex::test::kGSIsaSets)
	{
		SCOPED_TRACE(set.name);
		// Start from another set's functions, so that nothing passes by being left over.
		(set.level == VectorIsa::SSE4 ? isa_avx2::InstallPsmFunctions : isa_sse4::InstallPsmFunctions)(false);
		set.install(false);
		const ExpectedSet& expected = ExpectedSetFor(set.level);
		for (uint32_t psm = 0; psm < 64; psm++)
		{
			ExpectRow(InstalledRow(psm), ExpectedRow(expected, psm));
			EXPECT_EQ(GSPsmTable[psm].ReadBackImage, expected.readBack);
		}
		EXPECT_EQ(GSLocalMemory::ReadBackImageFunction, expected.readBack);
	}
}

// Slow gathers change the AVX2 set's colour reads of P_8 and P_8H and nothing else; the other
// sets have no such step.
TEST_F(GSPsmFunctionTable, SlowGatherSwapsOnlyThe256ColourReads)
{
	for (const GSIsaSet& set : kvex::test::kGSIsaSets)
	{
		SCOPED_TRACE(set.name);
		set.install(true);
		const ExpectedSet& expected = ExpectedSetFor(set.level);
		for (uint32_t psm = 0; psm < 64; psm++)
		{
			Row row = ExpectedRow(expected, psm);
			if (set.level == VectorIsa::AVX2 && psm == GSPsm::P_8)
			{
				row.rect = &isa_avx2::ReadTexture8NoGather;
				row.block = &isa_avx2::ReadTextureBlock8NoGather;
			}
			else if (set.level == VectorIsa::AVX2 && psm == GSPsm::P_8H)
			{
				row.rect = &isa_avx2::ReadTexture8HNoGather;
				row.block = &isa_avx2::ReadTextureBlock8HNoGather;
			}
			ExpectRow(InstalledRow(psm), row);
		}
	}
}

// The first GSLocalMemory fills the table with the set of this host's level and slow-gather flag;
// no later construction writes the table again.
TEST_F(GSPsmFunctionTable, ConstructionInstallsTheHostSetOnce)
{
	const HostCpuFeatures& host = GetHostCpuFeatures();
	GSIsaSet hostSet = kvex::test::kGSIsaSets[0];
	for (const GSIsaSet& set : kvex::test::kGSIsaSets)
		if (GSPsmFunctionFillerFor(host.vectorIsa) == GSPsmFunctionFillerFor(set.level))
			hostSet = set;
	hostSet.install(host.hasSlowGather != 0);
	std::vector<Row> expected;
	for (uint32_t psm = 0; psm < 64; psm++)
		expected.push_back(InstalledRow(psm));

	// Whether or not an object was made before in this process, one exists now and the table
	// holds the host set.
	kvex::test::RestoreHostGSFunctions();
	{
		GSLocalMemory first;
		for (uint32_t psm = 0; psm < 64; psm++)
			ExpectRow(InstalledRow(psm), expected[psm]);
		EXPECT_EQ(GSLocalMemory::ReadBackImageFunction, hostSet.readBack);
	}

	// Another set put in by hand stays when the next object is made.
	const GSIsaSet& other = kvex::test::kGSIsaSets[hostSet.level == VectorIsa::SSE4 ? 1 : 0];
	other.install(false);
	GSLocalMemory second;
	EXPECT_EQ(GSLocalMemory::ReadBackImageFunction, other.readBack);
	EXPECT_NE(GSPsmTable[GSPsm::C_32].UploadImage, expected[GSPsm::C_32].upload);
}
