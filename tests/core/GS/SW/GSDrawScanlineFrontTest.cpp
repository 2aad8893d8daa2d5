// The draw-scanline front: one generation per key, the edge and setup keys, the JIT cache's
// overflow and reset, the reference route in reach and out of reach of a near jump, and the code
// region of the host memory reservation.
#include "AssertionCapture.h"
#include "Disasm.h"
#include "GSRasterizerLevels.h"
#include "GSRasterizerTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSFunctionMap.h"
#include "core/GS/Renderers/SW/GSReferenceScanlineList.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"
#include "core/Memory/EmulatorMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

using namespace kvex::test;

namespace
{
	// The type parameter is one rasterizer level; it supplies the Drawer, List, Single and Level
	// that the tests use, so each test body runs once per level.
	template <typename L>
	class GSDrawScanlineFrontTest : public ::testing::Test
	{
	protected:
		void SetUp() override { KVEX_SKIP_UNLESS_RUNNABLE(L); }

		// Depth writes are on and edge is left alone, so the edge key of a selector from here
		// always differs from the selector itself.
		static GSDrawScanlineSelector Selector(uint32_t prim, bool aa1 = false)
		{
			GSDrawScanlineSelector sel = GSDrawScanlineSelector::Initial(prim);
			sel.fpsm = 0;
			sel.fwrite = 1;
			sel.zw = 1;
			sel.zpsm = 0;
			sel.aa1 = aa1;
			return sel;
		}
	};
	TYPED_TEST_SUITE(GSDrawScanlineFrontTest, RasterizerLevels);

	// Stands in for a fallback by its address alone: the tests compare the pointer and never call
	// it.
	GS_SCANLINE_ABI void NotAScanline(int, int, int, const GSVertexSW&, GSScanlineLocalData&)
	{
	}

	// Ignores the key, so whatever selector is looked up, the fallback can be recognised by one
	// known address.
	GSDrawScanlineFunction NotAScanlineFor(uint64_t)
	{
		return &NotAScanline;
	}

	// Leaves the buffer untouched and fails for every key, so a lookup can only be answered by the
	// fallback.
	GSCodeGenerateResult FailingGenerator(uint64_t, uint8_t*, size_t)
	{
		return GSCodeGenerateResult::Failed();
	}

	// Runs a random harness draw through level's setup and scanline functions given, into memory.
	void RunDraw(GSScanlineDraw& draw, GSSetupPrimFunction setup, GSDrawScanlineFunction scanline, const GSScanlineLevel& level,
		GSScanlineMemory& memory)
	{
		// Only the two function pointers are replaced. The step width stays that of the level,
		// since the functions given were made for that width and the harness must step the span by
		// it.
		const GSScanlineLevel through{level.name, level.level, level.stepPixels, setup, scanline};
		RunScanlineDraw(draw, through, memory);
	}
} // namespace

TYPED_TEST(GSDrawScanlineFrontTest, OneGenerationPerKeyAndTheSharedKeys)
{
	// Declared before the drawer so that it is destroyed after it: the functions the drawer holds
	// lie in this region.
	ScopedCodeRegion region;
	typename TypeParam::Drawer drawer;

	// Two separate draws with equal keys: the pointers that turn up in the second can only come
	// from the lookup, not from the data of the first.
	GSRasterizerData first, again;
	first.global.selector = again.global.selector = TestFixture::Selector(GSPrimClass::Triangle);
	ASSERT_TRUE(drawer.PrepareDrawFunctions(first));
	// Taken after both functions exist; a repeated key must leave the figure exactly here.
	const size_t used = GSCodeBuffer::UsedBytes();
	EXPECT_GT(used, 0u);
	EXPECT_EQ(drawer.GeneratedScanlineCount(), 1u);
	EXPECT_EQ(drawer.GeneratedSetupCount(), 1u);
	EXPECT_EQ(first.global.edge_function, nullptr) << "no edge function without aa1";

	ASSERT_TRUE(drawer.PrepareDrawFunctions(again));
	EXPECT_EQ(again.global.scanline_function, first.global.scanline_function);
	EXPECT_EQ(again.global.setup_function, first.global.setup_function);
	EXPECT_EQ(GSCodeBuffer::UsedBytes(), used) << "the second draw generated code";

	// Fields outside the setup key share the setup function; one inside it does not.
	GSRasterizerData blended, interpolated;
	blended.global.selector = first.global.selector;
	blended.global.selector.abe = 1;
	blended.global.selector.dthe = 1;
	interpolated.global.selector = first.global.selector;
	// iip belongs to both keys, so this draw gets a setup function of its own, while abe and dthe
	// above change the scanline key only.
	interpolated.global.selector.iip = 1;
	ASSERT_TRUE(drawer.PrepareDrawFunctions(blended));
	ASSERT_TRUE(drawer.PrepareDrawFunctions(interpolated));
	EXPECT_EQ(blended.global.setup_function, first.global.setup_function);
	EXPECT_NE(blended.global.scanline_function, first.global.scanline_function);
	EXPECT_NE(interpolated.global.setup_function, first.global.setup_function);

	// The edge key is the scanline key with zw cleared and edge set: the draw of that very key
	// gets the same function.
	GSRasterizerData antialiased, edgeKey;
	antialiased.global.selector = TestFixture::Selector(GSPrimClass::Triangle, true);
	edgeKey.global.selector = antialiased.global.selector;
	// Built by hand rather than with EdgeKey(), so the test pins down which two fields make the
	// edge key.
	edgeKey.global.selector.zw = 0;
	edgeKey.global.selector.edge = 1;
	ASSERT_TRUE(drawer.PrepareDrawFunctions(antialiased));
	ASSERT_NE(antialiased.global.edge_function, nullptr);
	EXPECT_NE(antialiased.global.edge_function, antialiased.global.scanline_function);
	// The count already includes the edge function of the antialiased draw, so an unchanged count
	// below means that the hand-made key was found and not generated again.
	const size_t scanlines = drawer.GeneratedScanlineCount();
	ASSERT_TRUE(drawer.PrepareDrawFunctions(edgeKey));
	EXPECT_EQ(edgeKey.global.scanline_function, antialiased.global.edge_function);
	EXPECT_EQ(drawer.GeneratedScanlineCount(), scanlines);
}

TYPED_TEST(GSDrawScanlineFrontTest, AFullRegionResetsOnceAndPreparesAgain)
{
	ScopedCodeRegion region;
	auto single = std::unique_ptr<IRasterizer>(TypeParam::List::Create(0));
	ASSERT_NE(single, nullptr);
	// The cast relies on Create(0) giving a plain Single and not a list. The drawer is the one
	// that Single::Draw uses, so its maps and counts show what Draw did.
	auto& drawer = static_cast<typename TypeParam::Single&>(*single).Drawer();

	GSRasterizerData a;
	a.global.selector = TestFixture::Selector(GSPrimClass::Sprite);
	// Puts a's setup function into the map, so that b needs room for its scanline function only.
	ASSERT_TRUE(drawer.PrepareDrawFunctions(a));

	// 8192 bytes left: generation goes on (one function: b shares a's setup key).
	GSCodeBuffer::SetBytesLeftForTest(GSCodeBuffer::MaxFunctionSize);
	GSRasterizerData b;
	b.global.selector = a.global.selector;
	b.global.selector.abe = 1;
	EXPECT_TRUE(drawer.PrepareDrawFunctions(b));

	// 8191: the lookup fails and nothing is half set.
	GSCodeBuffer::SetBytesLeftForTest(GSCodeBuffer::MaxFunctionSize - 1);
	GSRasterizerData c;
	// A key that no earlier draw prepared: nothing can come from the maps, and the lookup has to
	// ask for room.
	c.global.selector = TestFixture::Selector(GSPrimClass::Point);
	EXPECT_FALSE(drawer.PrepareDrawFunctions(c));
	EXPECT_EQ(c.global.scanline_function, nullptr);
	EXPECT_EQ(c.global.setup_function, nullptr);

	// The rasterizer resets and prepares the draw again from an empty region.
	// (The point lies outside the scissor: the draw is prepared, no pixel written.)
	LogCapture log;
	GSVertexSW v = MakeVertex(5, 5);
	GSRasterizerData point;
	// The region still has one byte too few when this draw arrives, so its first preparation fails
	// as c's did and Draw has to take the reset path.
	PrepareRecordedDraw(point, GSPrimClass::Point, &v, 1);
	point.scissor = GSRect{0, 0, 1, 1};
	// Set after PrepareRecordedDraw, so that the draw carries the very key that has just failed.
	point.global.selector = c.global.selector;
	static_cast<typename TypeParam::Single&>(*single).Draw(point);
	EXPECT_TRUE(log.contains("GS Software JIT cache overflow, resetting."));
	EXPECT_NE(point.global.scanline_function, nullptr);
	// The functions of a and b went with the reset. Had the map kept them, the count would be
	// above one and their pointers would lead into memory that is being written anew.
	EXPECT_EQ(drawer.GeneratedScanlineCount(), 1u);
	// After the reset the region holds one setup and one scanline function, neither larger than
	// MaxFunctionSize.
	EXPECT_LT(GSCodeBuffer::UsedBytes(), 2 * GSCodeBuffer::MaxFunctionSize);

	// A region that stays full drops the draw with an error instead of calling null.
	GSCodeBuffer::SetBytesLeftForTest(0);
	GSRasterizerData d;
	PrepareRecordedDraw(d, GSPrimClass::Point, &v, 1);
	d.scissor = GSRect{0, 0, 1, 1};
	d.global.selector = TestFixture::Selector(GSPrimClass::Triangle);
	// Begin and end are equal, so the region has no bytes at all. A limit from SetBytesLeftForTest
	// would not be enough here: as the point draw showed, a reset makes room again.
	GSCodeBuffer::SetRegionForTest(region.begin(), region.begin());
	static_cast<typename TypeParam::Single&>(*single).Draw(d);
	EXPECT_TRUE(log.contains("the draw is dropped"));
	// Still null after the second failed preparation, which is why Draw must return before it
	// calls through the pointer.
	EXPECT_EQ(d.global.scanline_function, nullptr);
}

TYPED_TEST(GSDrawScanlineFrontTest, AnotherFrontsRewindEmptiesTheMaps)
{
	ScopedCodeRegion region;
	typename TypeParam::Drawer first;
	GSRasterizerData data;
	data.global.selector = TestFixture::Selector(GSPrimClass::Triangle);
	ASSERT_TRUE(first.PrepareDrawFunctions(data));

	typename TypeParam::Drawer second; // rewinds the region under the first
	// Zero bytes used is the baseline: if the count rises after the next call, the first drawer
	// has generated again.
	EXPECT_EQ(GSCodeBuffer::UsedBytes(), 0u);
	// The data still holds pointers from before the rewind, and the key is still the same. The
	// drawer must notice that its map is out of date, or it would hand out addresses the second
	// drawer may overwrite.
	ASSERT_TRUE(first.PrepareDrawFunctions(data));
	EXPECT_GT(GSCodeBuffer::UsedBytes(), 0u) << "the first front reused code from before the rewind";
}

TYPED_TEST(GSDrawScanlineFrontTest, AFailingGeneratorMapsItsKeyToTheFallbackOnce)
{
	ScopedCodeRegion region;
	// The map is built directly, without a drawer, so that the failing generator and the marker
	// fallback can be passed in.
	GSCodeGeneratorFunctionMap<GSDrawScanlineFunction> map("GSDrawScanline", &FailingGenerator, &NotAScanlineFor);
	LogCapture log;
	const uint64_t key = TestFixture::Selector(GSPrimClass::Triangle).key;
	EXPECT_EQ(map.Lookup(key), &NotAScanline);
	// The second lookup must be answered from the map. The return value cannot show that, as the
	// fallback is the same either way; the number of reports counted below does.
	EXPECT_EQ(map.Lookup(key), &NotAScanline);
	EXPECT_EQ(GSCodeBuffer::UsedBytes(), 0u) << "a failed generation commits nothing";
	GSDrawScanlineSelector sel;
	// Rebuilds the selector from the bare key to get the text that the report names it by.
	sel.key = key;
	size_t reports = 0;
	for (const std::string& line : log.lines())
		reports += line.find(sel.ToString()) != std::string::npos;
	EXPECT_EQ(reports, 1u);
}

TYPED_TEST(GSDrawScanlineFrontTest, TheReferenceRouteNearAndFar)
{
	const GSScanlineLevel* level = FindScanlineLevel(TypeParam::Level);
	// The address the generated jump must lead to, and the point from which near and far are
	// measured.
	const uintptr_t target = reinterpret_cast<uintptr_t>(&TypeParam::Drawer::DrawScanlineReference);
	constexpr size_t Size = 1 << 20;
	constexpr uintptr_t GB = uintptr_t{1} << 30;

	struct Placement
	{
		const char* name;
		// Chooses the jump encoding the test expects, not where to look for memory.
		bool near;
		// Tried in order until one address is free, since the host may already have mapped some of
		// them.
		uintptr_t candidates[6];
	};
	// Rounds down to a multiple of 1 MiB, for example 0x12345678 to 0x12300000, so that every
	// candidate is aligned to the region's size.
	const uintptr_t base = target & ~(uintptr_t{Size} - 1);
	// A relative jump has a signed 32-bit offset and reaches about 2 GB either way. The near
	// candidates stay within 1 GB of the target, and the far ones start at 8 GB.
	const Placement placements[] = {
		{"near", true, {base - 64 * Size, base + 64 * Size, base - GB / 2, base + GB / 2, base - GB, base + GB}},
		{"far", false, {base + 8 * GB, base - 8 * GB, base + 64 * GB, base - 64 * GB, base + 256 * GB, base - 256 * GB}},
	};

	// Levels with generated bodies take the route only for selectors the USE_C_DRAW_SCANLINE list
	// marks.
	TempDir dir;
	const std::string list = dir.path() + "/use_c.txt";
	{
		const GSDrawScanlineSelector marked = TestFixture::Selector(GSPrimClass::Triangle);
		char head[32];
		// A list line is the key as 16 hexadecimal digits, the mark Y and the selector's text.
		std::snprintf(head, sizeof(head), "%016llX Y ", static_cast<unsigned long long>(marked.key));
		std::ofstream(list) << head << marked.ToString() << "\n";
	}
	GSReferenceScanlineList::SetPathForTest(list.c_str());
	struct ListReset
	{
		// Runs on every way out, the skip and a failed ASSERT included. Being declared after dir
		// and list, it clears the path while the string and the directory still exist.
		~ListReset() { GSReferenceScanlineList::SetPathForTest(nullptr); }
	} listReset;

	GSScanlineDrawMaker maker(35);
	for (const Placement& placement : placements)
	{
		const std::unique_ptr<ScopedCodeRegion> region = ScopedCodeRegion::AtFirstFree(Size, placement.candidates);
		// The skip returns from the whole test, so if no near address is free the far placement is
		// not tried either.
		if (!region)
			GTEST_SKIP() << "no free address " << placement.name << " the library's code";

		typename TypeParam::Drawer drawer;
		GSRasterizerData data;
		data.global.selector = TestFixture::Selector(GSPrimClass::Triangle);
		ASSERT_TRUE(drawer.PrepareDrawFunctions(data));
		const auto* code = reinterpret_cast<const uint8_t*>(data.global.scanline_function);
		char jump[64], load[64];
		std::snprintf(jump, sizeof(jump), "jmp 0x%llx", static_cast<unsigned long long>(target));
		std::snprintf(load, sizeof(load), "movabs rax, 0x%llx", static_cast<unsigned long long>(target));
		// The near form is one opcode byte and a 4-byte offset, 5 bytes in all. The far form loads
		// the full address in 10 bytes and jumps through rax in 2, so 12.
		if (placement.near)
			EXPECT_TRUE(DecodesTo(code, code + 5, {jump})) << placement.name;
		else
			EXPECT_TRUE(DecodesTo(code, code + 12, {load, "jmp rax"})) << placement.name;

		// Calling through the route equals calling the reference, for draws of every kind.
		for (int n = 0; n < 6; n++)
		{
			// On a level with generated bodies, a draw whose key is not in the list runs its
			// generated body here, so the comparison covers that as well.
			GSScanlineDraw draw = maker.Make({});
			GSRasterizerData keyed;
			keyed.global = *draw.globals; // the texture levels too: the front checks them
			ASSERT_TRUE(drawer.PrepareDrawFunctions(keyed));
			auto viaRoute = std::make_unique<GSScanlineMemory>();
			auto direct = std::make_unique<GSScanlineMemory>();
			viaRoute->Fill(n);
			// Both runs must start from the same bytes: blending and the depth and destination
			// tests read what is already there.
			direct->CopyFrom(*viaRoute);
			RunDraw(draw, keyed.global.setup_function, keyed.global.scanline_function, *level, *viaRoute);
			RunDraw(draw, level->setup, level->scanline, *level, *direct);
			ASSERT_TRUE(SameScanlineMemory(*direct, *viaRoute, static_cast<uint32_t>(n), draw)) << placement.name;
		}
	}
}

TYPED_TEST(GSDrawScanlineFrontTest, GeneratesIntoTheReservationsCodeRegion)
{
	ASSERT_TRUE(ReserveEmulatorMemory());
	{
		// The inner scope ends the drawer before the reservation that holds its code is released.
		typename TypeParam::Drawer drawer;
		GSRasterizerData data;
		data.global.selector = TestFixture::Selector(GSPrimClass::Triangle);
		ASSERT_TRUE(drawer.PrepareDrawFunctions(data));
		const uint8_t* start = MemCodeRegionOffsetToPtr(0xF100000);
		const uint8_t* code = reinterpret_cast<const uint8_t*>(data.global.scanline_function);
		EXPECT_GE(code, start);
		// The two offsets are 0x4000000 bytes apart, a code region of 64 MiB whose end is
		// exclusive.
		EXPECT_LT(code, MemCodeRegionOffsetToPtr(0x13100000));

		// The generated function runs.
		GSScanlineDrawMaker maker(7);
		GSScanlineDraw draw = maker.Make({});
		GSRasterizerData keyed;
		keyed.global = *draw.globals; // the texture levels too: the front checks them
		ASSERT_TRUE(drawer.PrepareDrawFunctions(keyed));
		const GSScanlineLevel* level = FindScanlineLevel(TypeParam::Level);
		auto generated = std::make_unique<GSScanlineMemory>();
		auto direct = std::make_unique<GSScanlineMemory>();
		generated->Fill(1);
		direct->CopyFrom(*generated);
		RunDraw(draw, keyed.global.setup_function, keyed.global.scanline_function, *level, *generated);
		RunDraw(draw, level->setup, level->scanline, *level, *direct);
		EXPECT_TRUE(SameScanlineMemory(*direct, *generated, 7, draw));
	}
	ReleaseEmulatorMemory();
	GSCodeBuffer::Reset();
}

TYPED_TEST(GSDrawScanlineFrontTest, TheEdgeFunctionShadesUnderTheEdgeKey)
{
	// The draw's globals hold its own selector; the edge function must still shade as the edge key
	// says (coverage applied, no depth written).
	ScopedCodeRegion region;
	typename TypeParam::Drawer drawer;
	const GSScanlineLevel* level = FindScanlineLevel(TypeParam::Level);
	GSScanlineDrawMaker maker(99);
	int antialiased = 0;
	// Takes up to 40 draws to find six with antialiasing.
	for (int n = 0; n < 40 && antialiased < 6; n++)
	{
		GSScanlineDraw draw = maker.Make({});
		// A reference into the draw's own globals: the change of key further down is seen by the
		// function called.
		GSDrawScanlineSelector& sel = draw.globals->selector;
		// A draw that already has edge set would be compared under its own key, which proves
		// nothing about the edge function.
		if (!sel.aa1 || sel.edge)
			continue;
		antialiased++;
		GSRasterizerData keyed;
		keyed.global = *draw.globals;
		ASSERT_TRUE(drawer.PrepareDrawFunctions(keyed));
		ASSERT_NE(keyed.global.edge_function, nullptr);

		auto viaEdge = std::make_unique<GSScanlineMemory>();
		auto direct = std::make_unique<GSScanlineMemory>();
		viaEdge->Fill(n);
		direct->CopyFrom(*viaEdge);
		// Both runs use the reference setup, so a difference can only come from the edge function.
		RunDraw(draw, level->setup, keyed.global.edge_function, *level, *viaEdge);
		const GSDrawScanlineSelector own = sel;
		// The reference function shades by the selector in the globals, so it needs the edge key
		// there for this one run. The draw's own selector is put back before the comparison.
		sel.key = own.EdgeKey();
		RunDraw(draw, level->setup, level->scanline, *level, *direct);
		sel = own;
		ASSERT_TRUE(SameScanlineMemory(*direct, *viaEdge, static_cast<uint32_t>(n), draw));
	}
	// Without this the test would pass if no draw had been compared.
	EXPECT_GT(antialiased, 0);
}

TYPED_TEST(GSDrawScanlineFrontTest, AMipmappedDrawMissingALevelItReachesIsReportedInDebugBuilds)
{
	ScopedCodeRegion region;
	typename TypeParam::Drawer drawer;
	// Only its address matters: any non-null pointer counts as a level that is there. The draws
	// are prepared and never run, so no texel is read.
	static const uint32_t texel = 0;
	const uint8_t* const buffer = reinterpret_cast<const uint8_t*>(&texel);

	// Levels present (bit i: level i), and whether the draw reaches past them.
	const struct
	{
		const char* name;
		// 1 reads the nearest level, 2 blends a level with the next one up.
		uint32_t mmin;
		bool lcm;
		// Counts when lcm is off. 1.5 with mmin 1 rounds to level 2; just below 2.0 with mmin 2
		// reads levels 1 and 2.
		float maxLod; // 16.16
		// Counts when lcm is on. Level 6 with mmin 2 also needs level 7, which does not exist, so
		// even a full set of seven is too few.
		int fixedLevel;
		uint32_t levels;
		bool missing;
	} cases[] = {
		{"nearest, levels 0 to 2 of 2", 1, false, 2 * 65536.0f, 0, 0b111, false},
		{"nearest, level 2 missing", 1, false, 2 * 65536.0f, 0, 0b011, true},
		{"nearest rounds 1.5 up to level 2", 1, false, 1.5f * 65536.0f, 0, 0b011, true},
		{"two levels blended read the next one", 2, false, 2 * 65536.0f - 1, 0, 0b011, true},
		{"two levels blended, all there", 2, false, 2 * 65536.0f - 1, 0, 0b111, false},
		{"one level for the draw needs only it", 1, true, 0, 3, 0b1000, false},
		{"one level for the draw, blended with the next", 2, true, 0, 3, 0b1000, true},
		{"one level for the draw, missing", 1, true, 0, 4, 0b1000, true},
		{"a level beyond the seven", 2, true, 0, 6, 0b1111111, true},
	};
	for (const auto& c : cases)
	{
		GSRasterizerData data;
		data.global.selector = TestFixture::Selector(GSPrimClass::Triangle);
		data.global.selector.tfx = GSTextureFunction::Modulate;
		data.global.selector.mmin = c.mmin;
		data.global.selector.lcm = c.lcm;
		for (int i = 0; i < 8; i++)
		{
			// The limits are kept per lane; filling all eight covers the widest step.
			data.global.max_lod[i] = c.maxLod;
			data.global.fixed_lod_level[i] = c.fixedLevel;
		}
		for (int i = 0; i < 7; i++)
			data.global.texture_levels[i] = (c.levels >> i) & 1 ? buffer : nullptr;

		// A new capture for each case, so the counts do not add up over the table.
		AssertionCapture assertions;
		// Succeeds for the missing levels too: the report does not stop the draw from being
		// prepared.
		ASSERT_TRUE(drawer.PrepareDrawFunctions(data)) << c.name;
#ifdef NDEBUG
		EXPECT_EQ(assertions.count(), 0u) << c.name << ": release builds do not look";
#else
		EXPECT_EQ(assertions.count(), c.missing ? 1u : 0u) << c.name;
#endif
	}
}
