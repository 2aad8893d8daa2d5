/*
 * Pins down the data a software draw carries from setup to its scanline code: record layout, the
 * bits of the packed selector key, and the values derived from registers. Most tests fill a small
 * struct by hand, call one function and compare the results with literal numbers, so a changed
 * layout or rounding rule shows up here before it shows up as wrong pixels. The ring heap tests go
 * further and follow one record from allocation, through sharing between threads, to the return of
 * its memory. The tests share no fixture, and each builds the heap, selector or globals it needs.
 */
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSDrawScanlineSelector.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

// The reference functions have exactly the types the draw's function fields hold.
static_assert(std::is_same_v<decltype(&isa_avx2::GSDrawScanline::DrawScanlineReference), GSDrawScanlineFunction>);
static_assert(std::is_same_v<decltype(&isa_sse4::GSDrawScanline::SetupPrimReference), GSSetupPrimFunction>);

// The multiples of 32 match a 256-bit vector, the widest an AVX2 aligned load takes, and those
// loads fault on a misaligned address. Offsets are checked as well as whole structs, because a
// field inserted ahead of a vector member can shift that member while the struct itself stays
// aligned.
TEST(GSDrawRecordsTest, SizesAndAlignments)
{
	EXPECT_EQ(sizeof(GSVertexSW), 64u);
	EXPECT_EQ(alignof(GSScanlineGlobals), 32u);
	EXPECT_EQ(alignof(GSScanlineLocalData), 32u);
	EXPECT_GE(alignof(GSRasterizerData), 32u);
	EXPECT_EQ(sizeof(GSDrawScanlineSelector), 8u);
	EXPECT_EQ(offsetof(GSScanlineLocalData, lane_offsets) % 32, 0u);
	EXPECT_EQ(offsetof(GSScanlineLocalData, step) % 32, 0u);
	EXPECT_EQ(offsetof(GSScanlineGlobals, max_lod) % 32, 0u);
	EXPECT_EQ(offsetof(GSScanlineGlobals, fixed_lod_fraction) % 32, 0u);

	// The depth of a vertex is a double across lanes z and w.
	GSVertexSW v{};
	// 4294967295 is the largest 32-bit depth. A float has 24 significant bits and would round it
	// to 4294967296, so this value fails if depth is ever narrowed to one lane.
	v.SetDepth(4294967295.0);
	EXPECT_EQ(v.Depth(), 4294967295.0);
	v.SetSpriteDepth(0xFFFFFFFFu);
	EXPECT_EQ(v.SpriteDepth(), 0xFFFFFFFFu);

	GSRingHeap heap;
	auto record = GSRasterizerData::Create(heap);
	ASSERT_TRUE(record);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(record.get()) % 32, 0u);
	// Three is odd so that the rounding shows: room is kept for four vertices and the indices
	// start 256 bytes in, not 192.
	ASSERT_TRUE(record->AllocateVertices(heap, 3, 3));
	EXPECT_EQ(reinterpret_cast<uintptr_t>(record->vertices) % 64, 0u);
	// An even number of vertices comes first, the indices after them.
	EXPECT_EQ(reinterpret_cast<uint8_t*>(record->indices) - reinterpret_cast<uint8_t*>(record->vertices), 4 * 64);
}

// Each case sets one field to its largest value on a zeroed key and compares the whole 64-bit key,
// so a field that is too narrow, misplaced or spilling into a neighbour fails under its own name.
TEST(GSDrawRecordsTest, EachSelectorFieldAloneHoldsExactlyItsBits)
{
	using S = GSDrawScanlineSelector;
	struct Case
	{
		const char* name;
		// A function rather than a member pointer, since C++ has no pointers to bit-fields.
		std::function<void(S&)> setLargest;
		uint64_t bits;
	};
	// The single fields run without gap or overlap from bit 0 to bit 57. The last two entries are
	// groups laid over fields already listed: fb covers fwrite and ftest, zb covers zw and ztest.
	// A new field needs an entry here and must leave those pairs adjacent.
	const Case cases[] = {
		{"fpsm", [](S& s) { s.fpsm = 3; }, 0x3ull << 0},
		{"zpsm", [](S& s) { s.zpsm = 3; }, 0x3ull << 2},
		{"ztst", [](S& s) { s.ztst = 3; }, 0x3ull << 4},
		{"atst", [](S& s) { s.atst = 7; }, 0x7ull << 6},
		{"afail", [](S& s) { s.afail = 3; }, 0x3ull << 9},
		{"iip", [](S& s) { s.iip = 1; }, 1ull << 11},
		{"tfx", [](S& s) { s.tfx = 7; }, 0x7ull << 12},
		{"tcc", [](S& s) { s.tcc = 1; }, 1ull << 15},
		{"fst", [](S& s) { s.fst = 1; }, 1ull << 16},
		{"ltf", [](S& s) { s.ltf = 1; }, 1ull << 17},
		{"tlu", [](S& s) { s.tlu = 1; }, 1ull << 18},
		{"fge", [](S& s) { s.fge = 1; }, 1ull << 19},
		{"date", [](S& s) { s.date = 1; }, 1ull << 20},
		{"abe", [](S& s) { s.abe = 1; }, 1ull << 21},
		{"blend_a", [](S& s) { s.blend_a = 3; }, 0x3ull << 22},
		{"blend_b", [](S& s) { s.blend_b = 3; }, 0x3ull << 24},
		{"blend_c", [](S& s) { s.blend_c = 3; }, 0x3ull << 26},
		{"blend_d", [](S& s) { s.blend_d = 3; }, 0x3ull << 28},
		{"pabe", [](S& s) { s.pabe = 1; }, 1ull << 30},
		{"aa1", [](S& s) { s.aa1 = 1; }, 1ull << 31},
		{"fwrite", [](S& s) { s.fwrite = 1; }, 1ull << 32},
		{"ftest", [](S& s) { s.ftest = 1; }, 1ull << 33},
		{"rfb", [](S& s) { s.rfb = 1; }, 1ull << 34},
		{"zw", [](S& s) { s.zw = 1; }, 1ull << 35},
		{"ztest", [](S& s) { s.ztest = 1; }, 1ull << 36},
		{"zoverflow", [](S& s) { s.zoverflow = 1; }, 1ull << 37},
		{"zclamp", [](S& s) { s.zclamp = 1; }, 1ull << 38},
		{"wms", [](S& s) { s.wms = 3; }, 0x3ull << 39},
		{"wmt", [](S& s) { s.wmt = 3; }, 0x3ull << 41},
		{"datm", [](S& s) { s.datm = 1; }, 1ull << 43},
		{"cclamp", [](S& s) { s.cclamp = 1; }, 1ull << 44},
		{"fba", [](S& s) { s.fba = 1; }, 1ull << 45},
		{"dthe", [](S& s) { s.dthe = 1; }, 1ull << 46},
		{"prim", [](S& s) { s.prim = 3; }, 0x3ull << 47},
		{"edge", [](S& s) { s.edge = 1; }, 1ull << 49},
		{"tw", [](S& s) { s.tw = 7; }, 0x7ull << 50},
		{"lcm", [](S& s) { s.lcm = 1; }, 1ull << 53},
		{"mmin", [](S& s) { s.mmin = 3; }, 0x3ull << 54},
		{"notest", [](S& s) { s.notest = 1; }, 1ull << 56},
		{"zequal", [](S& s) { s.zequal = 1; }, 1ull << 57},
		{"fb group", [](S& s) { s.fb = 3; }, 0x3ull << 32},
		{"zb group", [](S& s) { s.zb = 3; }, 0x3ull << 35},
	};
	for (const Case& c : cases)
	{
		S s;
		s.key = 0;
		c.setLargest(s);
		EXPECT_EQ(s.key, c.bits) << c.name;
	}

	// The groups are views of their fields.
	S s;
	// The first field of a group is its low bit: ftest alone reads as fb 2, and zw alone as zb 1.
	s.key = 0;
	s.ftest = 1;
	s.zw = 1;
	EXPECT_EQ(s.fb, 2u);
	EXPECT_EQ(s.zb, 1u);
}

TEST(GSDrawRecordsTest, InitialSelectorAndTextForm)
{
	const GSDrawScanlineSelector sel = GSDrawScanlineSelector::Initial(GSPrimClass::Sprite);
	// The constant adds up from the fields: 0xF is fpsm and zpsm at 3, 0x40 is atst 1, 0x4000 is
	// tfx 4, 0x3FC00000 is the four blend fields at 3, and bits 47 and 48 hold the primitive
	// class.
	EXPECT_EQ(sel.key, 0x3FC0404Full | (3ull << 47));
	EXPECT_EQ(sel.fpsm, 3u); // neither frame nor depth access keeps both at 3
	EXPECT_EQ(sel.zpsm, 3u);
	EXPECT_EQ(sel.atst, GSAlphaTestMethod::Always);
	EXPECT_EQ(sel.tfx, GSTextureFunction::None);
	EXPECT_EQ(sel.key >> 58, 0u);
	EXPECT_EQ(sel.ToString(),
		"fpsm:3 zpsm:3 ztst:0 ztest:0 atst:1 afail:0 iip:0 rfb:0 fb:0 zb:0 zw:0 tfx:4 tcc:0 fst:0 ltf:0 tlu:0 wms:0 wmt:0 mmin:0 "
		"lcm:0 tw:0 fba:0 cclamp:0 date:0 datm:0 prim:3 abe:0 3333 fge:0 dthe:0 notest:0 pabe:0 aa1:0 fwrite:0 ftest:0 "
		"zoverflow:0 zequal:0 zclamp:0 edge:0");

	GSDrawScanlineSelector other;
	other.key = 0;
	// Different values in a, b and c make the order of the unlabelled digits visible: 1, 0, 2, 1
	// must print as 1021.
	other.blend_a = 1;
	other.blend_b = 0;
	other.blend_c = 2;
	other.blend_d = 1;
	other.abe = 1;
	other.fwrite = other.ztest = 1;
	EXPECT_NE(other.ToString().find("fb:1 zb:2"), std::string::npos);
	EXPECT_NE(other.ToString().find("abe:1 1021 "), std::string::npos);

	// Fields outside the setup key do not change it.
	GSDrawScanlineSelector a = sel, b = sel;
	b.blend_a = 0;
	b.wms = 2;
	b.fpsm = 1;
	EXPECT_EQ(a.SetupKey(), b.SetupKey());
	b.iip = 1;
	EXPECT_NE(a.SetupKey(), b.SetupKey());
}

TEST(GSDrawRecordsTest, SharedPointerCountsCopiesAndDropsOnAnyThread)
{
	// Counts destructor runs through a pointer, because the object is gone by the time the test
	// looks. The override also shows that dropping a pointer to the base type destroys the derived
	// object.
	struct Counted : GSRasterizerData
	{
		std::atomic<int>* destroyed;
		explicit Counted(std::atomic<int>* d)
			: destroyed(d)
		{
		}
		~Counted() override { destroyed->fetch_add(1); }
	};

	std::atomic<int> destroyed{0};
	GSRingHeap heap;
	{
		GSRingHeap::SharedPtr<Counted> record = heap.MakeShared<Counted>(&destroyed);
		ASSERT_TRUE(record);
		// Gives the record a second heap block, so the empty quarters checked at the end prove
		// that the vertices are released along with the record.
		ASSERT_TRUE(record->AllocateVertices(heap, 64, 192));
		EXPECT_EQ(record.use_count(), 1u);

		// Holders on several threads copy and drop the record many times over.
		GSRingHeap::SharedPtr<GSRasterizerData> base = record;
		EXPECT_EQ(base.use_count(), 2u);
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; t++)
		{
			// The capture is by value, so each thread owns a reference for as long as it runs.
			// Those references end with the threads, which is why the count is back to 2 after the
			// joins, for record and base.
			threads.emplace_back([base] {
				for (int i = 0; i < 10000; i++)
				{
					GSRingHeap::SharedPtr<GSRasterizerData> copy = base;
					copy.reset();
				}
			});
		}
		for (std::thread& t : threads)
			t.join();
		EXPECT_EQ(record.use_count(), 2u);
		EXPECT_EQ(destroyed.load(), 0);

		// The last drop, on another thread, runs the destructor once.
		record.reset();
		// The pointer is moved, not copied, into the thread. With a copy, base would still hold a
		// reference here and the destructor would not have run by the next check.
		std::thread([b = std::move(base)]() mutable { b.reset(); }).join();
		EXPECT_EQ(destroyed.load(), 1);
	}

	// The record and its vertex block went back: every quarter is empty.
	for (uint32_t q = 0; q < 4; q++)
		EXPECT_EQ(heap.QuarterCount(q), 0u);
}

TEST(GSDrawRecordsTest, ANewRecordIsUnsetAndNumbered)
{
	GSRingHeap heap;
	auto first = GSRasterizerData::Create(heap);
	auto second = GSRasterizerData::Create(heap);
	ASSERT_TRUE(first && second);
	EXPECT_EQ(first->primclass, GSPrimClass::Invalid);
	EXPECT_EQ(first->vertex_count, 0u);
	EXPECT_EQ(first->index_count, 0u);
	EXPECT_EQ(first->bbox, (GSRect{0, 0, 0, 0}));
	// Only the step between two consecutive records is checked, so the test does not depend on
	// where the numbering starts.
	EXPECT_EQ(second->counter, first->counter + 1);
}

TEST(GSDrawRecordsTest, WrapBoundsFromClampAndTextureSize)
{
	struct Case
	{
		uint32_t wm, tw, minRegion, maxRegion;
		// For the repeating modes these are not limits: min holds the mask to AND with and max the
		// bits to OR in. Repeat at exponent 5 gives 31 and 0, so coordinate 37 becomes 5.
		uint16_t min, max;
		bool wrap;
	};
	const Case cases[] = {
		{GSWrapMode::Repeat, 5, 0, 0, 31, 0, true},
		{GSWrapMode::Clamp, 5, 0, 0, 0, 31, false},
		{GSWrapMode::RegionClamp, 5, 3, 20, 3, 20, false},
		{GSWrapMode::RegionClamp, 4, 40, 50, 15, 15, false}, // bounds past the texture come in
		{GSWrapMode::RegionRepeat, 4, 0x3F5, 0x20, 5, 0x20, true}, // the mask keeps the size's bits
		{GSWrapMode::Repeat, 11, 0, 0, 0, 0, true}, // exponents of 11 and more count as size 1
		{GSWrapMode::Clamp, 15, 0, 0, 0, 0, false},
	};
	for (const Case& c : cases)
	{
		GSScanlineGlobals g{};
		GIFRegTEX0 TEX0{};
		GIFRegCLAMP CLAMP{};
		TEX0.TW = c.tw;
		// The vertical axis stays a clamped height of 4, giving 0 and 3 in every case, so a mix-up
		// of the two axes is caught.
		TEX0.TH = 2;
		CLAMP.WMS = c.wm;
		CLAMP.WMT = GSWrapMode::Clamp;
		CLAMP.MINU = c.minRegion;
		CLAMP.MAXU = c.maxRegion;
		g.SetWrapBounds(TEX0, CLAMP);
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(g.uv_min[i], c.min) << c.wm << " " << c.tw;
			EXPECT_EQ(g.uv_max[i], c.max) << c.wm << " " << c.tw;
			EXPECT_EQ(g.uv_min[4 + i], 0);
			EXPECT_EQ(g.uv_max[4 + i], 3);
		}
		// The compact form is ordered U minimum, V minimum, U maximum, V maximum.
		EXPECT_EQ(g.uv_minmax[0], c.min);
		EXPECT_EQ(g.uv_minmax[2], c.max);
		EXPECT_EQ(g.uv_minmax[3], 3);
		EXPECT_EQ(g.uv_wrap_mask[0], c.wrap ? 0xFFFFFFFFu : 0u);
		EXPECT_EQ(g.uv_wrap_mask[1], g.uv_wrap_mask[0]);
		EXPECT_EQ(g.uv_wrap_mask[2], 0u);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(g.uv_clamp_mask[i], ~g.uv_wrap_mask[i]);
	}
}

TEST(GSDrawRecordsTest, FormatMasksAndAlphaTestAdjustment)
{
	EXPECT_EQ(GSScanlineGlobals::FrameMaskFor(0x12345678, 0), 0x12345678u);
	// A set bit protects the frame bit from writing, so the bits a narrower format does not store
	// come out set even when the register masks nothing.
	EXPECT_EQ(GSScanlineGlobals::FrameMaskFor(0x00000000, 1), 0xFF000000u);
	EXPECT_EQ(GSScanlineGlobals::FrameMaskFor(0x00000000, 2), 0xFFFF0000u);
	// Each channel's top five bits and alpha's top bit, packed as a 1-5-5-5 pixel is.
	EXPECT_EQ(GSScanlineGlobals::FrameMaskFor(0x80F8F8F8, 2), 0xFFFFFFFFu);
	// 0xF8 shifted right by three is 0x1F, the lowest five-bit channel. The low three bits of a
	// channel are dropped, so the next mask, 0x070707, protects no stored bit.
	EXPECT_EQ(GSScanlineGlobals::FrameMaskFor(0x000000F8, 2), 0xFFFF001Fu);
	EXPECT_EQ(GSScanlineGlobals::FrameMaskFor(0x00070707, 2), 0xFFFF0000u);
	EXPECT_EQ(GSScanlineGlobals::DepthMaskFor(0, 0), 0u);
	EXPECT_EQ(GSScanlineGlobals::DepthMaskFor(0, 1), 0xFF000000u);
	EXPECT_EQ(GSScanlineGlobals::DepthMaskFor(0, 2), 0xFFFF0000u);

	struct Case
	{
		uint32_t atst, afail, aref, framePsm;
		uint32_t wantAtst, wantAfail;
		// Signed because strict comparisons become inclusive ones by moving the reference by one:
		// less than 0 turns into at most -1, which no alpha passes. An unsigned reference would
		// wrap and let them all pass.
		int32_t wantRef;
	};
	const Case cases[] = {
		{GSAlphaTestMethod::Greater, 0, 0x40, 0x00, GSAlphaTestMethod::GreaterEqual, 0, 0x41},
		{GSAlphaTestMethod::Less, 0, 0x40, 0x00, GSAlphaTestMethod::LessEqual, 0, 0x3F},
		{GSAlphaTestMethod::Less, 0, 0x00, 0x00, GSAlphaTestMethod::LessEqual, 0, -1},
		{GSAlphaTestMethod::Equal, 2, 0x80, 0x00, GSAlphaTestMethod::Equal, 2, 0x80},
		{GSAlphaTestMethod::NotEqual, 3, 0x10, 0x00, GSAlphaTestMethod::NotEqual, 3, 0x10}, // RGB only on 32-bit
		{GSAlphaTestMethod::NotEqual, 3, 0x10, 0x02, GSAlphaTestMethod::NotEqual, 1, 0x10}, // frame only elsewhere
		{GSAlphaTestMethod::NotEqual, 3, 0x10, 0x31, GSAlphaTestMethod::NotEqual, 1, 0x10},
		{GSAlphaTestMethod::NotEqual, 3, 0x10, 0x30, GSAlphaTestMethod::NotEqual, 3, 0x10},
	};
	for (const Case& c : cases)
	{
		GIFRegTEST TEST{};
		TEST.ATE = 1;
		TEST.ATST = c.atst;
		TEST.AFAIL = c.afail;
		TEST.AREF = c.aref;
		const GSScanlineGlobals::AlphaTest t = GSScanlineGlobals::AlphaTestFor(TEST, c.framePsm);
		EXPECT_EQ(t.atst, c.wantAtst);
		EXPECT_EQ(t.afail, c.wantAfail);
		EXPECT_EQ(t.ref, c.wantRef);
	}
}

// With a constant level the bounds can be shifted once, when the globals are bound. At level 2
// each is divided by four and rounded down: 12 and 255 become 3 and 63 for U, 7 and 100 become 1
// and 25 for V.
TEST(GSDrawRecordsTest, BindingGlobalsPreparesTheBoundsOfAConstantLevel)
{
	GSScanlineGlobals g{};
	g.selector.key = 0;
	g.selector.mmin = 1;
	g.selector.lcm = 1;
	g.uv_minmax[0] = 12;
	g.uv_minmax[1] = 7;
	g.uv_minmax[2] = 255;
	g.uv_minmax[3] = 100;
	g.fixed_lod_level[0] = 2;
	GSScanlineLocalData local{};
	local.BindGlobals(g);
	// The local data keeps a pointer to the globals, so they must outlive its use.
	EXPECT_EQ(local.global, &g);
	// Each half of eight lanes repeats the same pattern, four of U and then four of V.
	for (int half = 0; half < 2; half++)
	{
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(local.fixed_lod_uv_min[half * 8 + i], 3);
			EXPECT_EQ(local.fixed_lod_uv_min[half * 8 + 4 + i], 1);
			EXPECT_EQ(local.fixed_lod_uv_max[half * 8 + i], 63);
			EXPECT_EQ(local.fixed_lod_uv_max[half * 8 + 4 + i], 25);
		}
	}
}
