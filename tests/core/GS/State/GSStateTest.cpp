// Construction, reset and the handler tables of GSState.

#include "GifStreamBuilder.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{
	// Path 3 is index 2 in the state's path array, so the tests check what this sends through
	// Path(2).
	void SendPath3(GSState& gs, const GifStreamBuilder& s)
	{
		SendGif(gs, GifPath::Path3, s.data(), s.size());
	}

	TEST(GSStateConstruction, StartsAsAResetStateWithPrimSupplyingTheAttributes)
	{
		RecordingRenderer gs;
		const GSDrawingEnvironment& env = gs.Env();

		EXPECT_EQ(env.PRMODECONT.AC, 1u);
		EXPECT_EQ(env.PRIM.U64, 0u);
		for (uint64_t r : {env.TEXCLUT.U64, env.SCANMSK.U64, env.TEXA.U64, env.FOGCOL.U64, env.DIMX.U64, env.DTHE.U64,
				 env.COLCLAMP.U64, env.PABE.U64, env.BITBLTBUF.U64, env.TRXDIR.U64, env.TRXPOS.U64, env.TRXREG.U64})
			EXPECT_EQ(r, 0u);
		for (const GSContextRegisters& ctx : env.CTXT)
		{
			EXPECT_EQ(ctx.FRAME.U64, 0u);
			EXPECT_EQ(ctx.SCISSOR.U64, 0u);
			// A zero SCISSOR still lets one pixel through. Its bounds are inclusive, so a right
			// bound of 0 becomes the exclusive end 1.
			EXPECT_EQ(ctx.scissor[2], 1);
		}
		// The queued environment is the copy that draws are made under, so it has to start with
		// the same attribute choice as the live one.
		EXPECT_EQ(gs.QueuedEnv().PRMODECONT.AC, 1u);
		EXPECT_EQ(gs.CurrentContext(), &env.CTXT[0]);

		EXPECT_EQ(gs.PendingQ(), 1.0f);
		EXPECT_EQ(gs.FlushReason(), GSFlushNone);
		EXPECT_EQ(gs.DirtyRegisters(), 0u);
		EXPECT_EQ(gs.PendingContext(), -1);
		EXPECT_FALSE(gs.TextureFlush());
		EXPECT_EQ(gs.SlotCount(), 1);
		EXPECT_EQ(gs.VertexCapacity(), 9997u);
		EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
		EXPECT_EQ(gs.CurrentVertexBuffer().tail, 0u);
		for (int p = 0; p < 4; p++)
		{
			EXPECT_EQ(gs.Path(p).nloop, 0u);
			EXPECT_EQ(gs.Path(p).tag.U64[0], 0u);
		}
		// The counters are static and outlive any one object. After other tests in the same
		// process they read zero only if construction resets them.
		EXPECT_EQ(GSState::s_drawCounter, 0);
		EXPECT_EQ(GSState::s_uploadCounter, 0u);

		const uint8_t* mem = gs.LocalMemory().vm8();
		EXPECT_EQ(std::count(mem, mem + GSLocalMemory::MemorySize, 0), static_cast<std::ptrdiff_t>(GSLocalMemory::MemorySize));
	}

	TEST(GSStateConstruction, FlagsFollowTheOptions)
	{
		struct Case
		{
			float upscale;
			bool mipmap;
			bool native;
		};
		// Only a multiplier of exactly 1.0 counts as native, so 1.5 is not rounded down to it.
		// Mipmapping varies separately, to show that neither flag drives the other.
		for (const Case& c : {Case{1.0f, true, true}, Case{2.0f, false, false}, Case{1.5f, true, false}})
		{
			GSStateOptions options;
			options.upscale_multiplier = c.upscale;
			options.mipmap = c.mipmap;
			RecordingRenderer gs(options);
			EXPECT_EQ(gs.NativeResolution(), c.native) << c.upscale;
			EXPECT_EQ(gs.Mipmap(), c.mipmap) << c.upscale;
		}
	}

	TEST(GSStateReset, SubPixelScissorIsDisabledOnlyBySoftResetsUnderHardwareRenderers)
	{
		struct Case
		{
			bool software;
			bool hardReset;
			bool disabled;
		};
		// Of the four combinations only hardware with a soft reset disables the box, marked by -1
		// in all four fields. The other three keep the box of a zero SCISSOR, -8 to 8 on both
		// axes.
		for (const Case& c : {Case{false, false, true}, Case{false, true, false}, Case{true, false, false}, Case{true, true, false}})
		{
			GSStateOptions options;
			options.softwareRenderer = c.software;
			RecordingRenderer gs(options);
			gs.ResetState(c.hardReset);
			for (const GSContextRegisters& ctx : gs.Env().CTXT)
			{
				const int32_t* s = ctx.subpixelScissor;
				if (c.disabled)
					EXPECT_TRUE(s[0] == -1 && s[1] == -1 && s[2] == -1 && s[3] == -1) << c.software << c.hardReset;
				else
					EXPECT_TRUE(s[0] == -8 && s[1] == -8 && s[2] == 8 && s[3] == 8) << c.software << c.hardReset;
			}
		}
	}

	TEST(GSStateReset, DrawsWhatIsQueuedWithTheResetReasonAndClearsThePaths)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::PRIM, GifReg::Prim(3)}, {Addr::FRAME_1, 0x100000005ull}});
		// The tag announces two loops but only one follows, so path 3 is left in the middle of a
		// packet with one loop to go. The reset has to drop that remainder, or the next data on
		// the path would be taken as its continuation.
		s.Tag(2, GIFDataFormat::Packed, {Reg::AD});
		s.PackedAD(static_cast<uint32_t>(Addr::TEXA), 1);
		SendPath3(gs, s);
		ASSERT_EQ(gs.Path(2).nloop, 1u);

		const GSGuestVertex v[3] = {};
		const uint16_t idx[3] = {0, 1, 2};
		gs.QueueDraw(v, idx);
		// The order inside the reset matters: the queued draw must go out before the registers are
		// cleared. The recorded draw therefore shows FBP 5, while the live FRAME reads 0
		// afterwards.
		gs.ResetState(true);

		ASSERT_EQ(gs.draws().size(), 1u);
		EXPECT_EQ(gs.draws()[0].flushReason, GSFlushReset);
		EXPECT_EQ(gs.draws()[0].context.FRAME.FBP, 5u);
		EXPECT_EQ(gs.Path(2).nloop, 0u);
		EXPECT_EQ(gs.Env().CTXT[0].FRAME.U64, 0u);
		EXPECT_EQ(gs.Env().PRIM.U64, 0u);
		EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
		EXPECT_EQ(gs.FlushReason(), GSFlushNone);
	}

	TEST(GSStateHandlers, UnlistedAddressesChangeNothing)
	{
		RecordingRenderer gs;
		const GSStateSnapshot before = gs.Snapshot();
		GifStreamBuilder s;
		s.Tag(6, GIFDataFormat::Packed, {Reg::AD});
		// The data has every bit set, so a write that reached some register by mistake would show
		// in the snapshot comparison.
		for (uint32_t address : {0x70u, 0x0Bu, 0x0Fu, 0x60u, 0x61u, 0x62u})
			s.PackedAD(address, ~0ull);
		SendPath3(gs, s);
		GSStateSnapshot after = gs.Snapshot();
		// Only the path record moved on.
		after.paths = before.paths;
		EXPECT_EQ(after, before);
		EXPECT_TRUE(gs.draws().empty());
	}

	TEST(GSStateHandlers, OnlyTheLowSevenBitsOfAnAddressSelectTheRegister)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		s.Tag(2, GIFDataFormat::Packed, {Reg::AD});
		// 0x91 AND 0x7F is 0x11, which takes an RGBAQ value, and 0x86 AND 0x7F is 0x06, the TEX0
		// of the first context.
		s.PackedAD(0x91, GifReg::Rgbaq(1, 2, 3, 4, 5.0f));
		s.PackedAD(0x86, 0x1234);
		SendPath3(gs, s);
		const GSGuestVertex& v = gs.CurrentVertex();
		EXPECT_EQ(v.R, 1);
		EXPECT_EQ(v.G, 2);
		EXPECT_EQ(v.B, 3);
		EXPECT_EQ(v.A, 4);
		EXPECT_EQ(v.Q, 5.0f);
		EXPECT_EQ(gs.Env().CTXT[0].TEX0.TBP0, 0x1234u);
		// The table itself has 256 entries; the upper half holds the do-nothing handler.
		EXPECT_NE(gs.AdHandler(0x91), gs.AdHandler(0x11));
		// 0x70 belongs to no register, so its cell is the do-nothing handler. The mask has to be
		// applied before the table lookup, because indexing with the raw 0x91 would drop the write
		// checked above.
		EXPECT_EQ(gs.AdHandler(0x91), gs.AdHandler(0x70));
	}

	// The kicking cells of the vertex handler family: packed XYZF2 and XYZ2, A+D XYZF2 and XYZ2.
	struct FamilyCells
	{
		// The first index is the primitive type of PRIM, 0 to 7, and the second the kind of
		// position write. Kinds 0 and 2 kick; 1 and 3 only store the vertex.
		GSState::RegisterHandler packed[8][4];
		GSState::RegisterHandler ad[8][4];
		GSState::LoopHandler loop[8][2];

		explicit FamilyCells(const RecordingRenderer& gs)
		{
			for (uint32_t p = 0; p < 8; p++)
			{
				for (uint32_t k = 0; k < 4; k++)
				{
					packed[p][k] = gs.PackedVertexHandler(p, k);
					ad[p][k] = gs.AdVertexHandler(p, k);
				}
				loop[p][0] = gs.LoopVertexHandler(p, 0);
				loop[p][1] = gs.LoopVertexHandler(p, 1);
			}
		}
	};

	GSStateOptions HardwareOptions(uint8_t level)
	{
		// The renderer kind stays at its default, hardware, which makes the level the setting that
		// decides on auto flush.
		GSStateOptions o;
		o.UserHacks_AutoFlushLevel = level;
		return o;
	}

	// Only one GS local memory exists at a time, so only one GSState does.
	FamilyCells CellsUnder(const GSStateOptions& options)
	{
		const RecordingRenderer gs(options);
		// The cells are copied out by value before the renderer is destroyed on return, so two
		// configurations can be compared without two renderers being alive together.
		return FamilyCells(gs);
	}

	TEST(GSStateHandlers, TheFamilyHasItsShape)
	{
		const FamilyCells a = CellsUnder(HardwareOptions(0));
		const FamilyCells b = CellsUnder(HardwareOptions(2));
		for (uint32_t p = 0; p < 8; p++)
		{
			// Only types 1 to 6 come in two variants. Points (0) and the invalid type 7 have the
			// same member with auto flush on or off, but still need a non-null one since PRIM can
			// select them.
			const bool selectable = p >= 1 && p <= 6;
			for (uint32_t k = 0; k < 4; k++)
			{
				const bool kicking = k == 0 || k == 2;
				EXPECT_EQ(a.packed[p][k] != b.packed[p][k], selectable && kicking) << p << ' ' << k;
				EXPECT_EQ(a.ad[p][k] != b.ad[p][k], selectable && kicking) << p << ' ' << k;
				ASSERT_NE(a.packed[p][k], nullptr);
				ASSERT_NE(a.ad[p][k], nullptr);
			}
			EXPECT_EQ(a.loop[p][0] != b.loop[p][0], selectable) << p;
			EXPECT_EQ(a.loop[p][1] != b.loop[p][1], selectable) << p;
			// Each type is compared with all lower ones, so no two of the eight may share a
			// kicking member for packed XYZF2.
			for (uint32_t q = 0; q < p; q++)
				EXPECT_NE(a.packed[p][0], a.packed[q][0]) << "types " << p << " and " << q << " share a kicking member";
		}
		// SPRITE uses LINE's members for the kinds that close no primitive.
		for (uint32_t k : {1u, 3u})
		{
			EXPECT_EQ(a.packed[6][k], a.packed[1][k]);
			EXPECT_EQ(a.ad[6][k], a.ad[1][k]);
			EXPECT_NE(a.packed[5][k], a.packed[1][k]);
		}
	}

	TEST(GSStateHandlers, TheAutoFlushChoiceFollowsTheRendererKind)
	{
		const FamilyCells plain = CellsUnder(HardwareOptions(0));
		const FamilyCells flushing = CellsUnder(HardwareOptions(1));
		struct Case
		{
			bool software;
			bool autoflushSw;
			uint8_t level;
			bool autoFlush;
		};
		// Each renderer kind listens to its own setting: hardware ignores autoflush_sw and
		// software ignores the level. Levels 1 and 2 choose the same members.
		for (const Case& c : {Case{false, true, 0, false}, Case{false, false, 1, true}, Case{false, false, 2, true},
				 Case{true, false, 2, false}, Case{true, true, 0, true}})
		{
			GSStateOptions o;
			o.softwareRenderer = c.software;
			o.autoflush_sw = c.autoflushSw;
			o.UserHacks_AutoFlushLevel = c.level;
			const FamilyCells cells = CellsUnder(o);
			const FamilyCells& expected = c.autoFlush ? flushing : plain;
			EXPECT_EQ(cells.packed[3][0], expected.packed[3][0]) << c.software << c.autoflushSw << int(c.level);
			EXPECT_EQ(cells.loop[6][1], expected.loop[6][1]) << c.software << c.autoflushSw << int(c.level);
		}
	}

	TEST(GSStateHandlers, OptionChangesReinstallOnlyWhenTheyMatter)
	{
		RecordingRenderer gs(HardwareOptions(0));
		GifStreamBuilder prim;
		// Type 4 becomes current, so the active slots hold the members of that row of the tables.
		prim.WriteRegisters({{Addr::PRIM, GifReg::Prim(4)}});
		SendPath3(gs, prim);
		const FamilyCells before(gs);
		// This 4 is the packed register number of XYZF2, not the primitive type, which happens to
		// be 4 as well.
		const GSState::RegisterHandler activeBefore = gs.PackedHandler(4);

		GSStateOptions o = gs.Options();
		o.mipmap = !o.mipmap;
		gs.ApplyOptions(o);
		EXPECT_EQ(gs.Mipmap(), o.mipmap);
		EXPECT_EQ(FamilyCells(gs).packed[4][0], before.packed[4][0]);

		o.UserHacks_AutoFlushLevel = 1;
		gs.ApplyOptions(o);
		const FamilyCells after(gs);
		EXPECT_NE(after.packed[4][0], before.packed[4][0]);
		// The active slots moved with the tables, to the members of the current type.
		EXPECT_NE(gs.PackedHandler(4), activeBefore);
		EXPECT_EQ(gs.PackedHandler(4), after.packed[4][0]);
		// Address 0x05 is XYZ2, which is kind 2 in the family.
		EXPECT_EQ(gs.AdHandler(0x05), after.ad[4][2]);
		EXPECT_EQ(gs.ActiveLoopHandler(0), after.loop[4][0]);
	}

	TEST(GSStateHandlers, EvenSpritePositionsPickTheUvHandlers)
	{
		RecordingRenderer gs;
		GifStreamBuilder packedUv;
		packedUv.Tag(1, GIFDataFormat::Packed, {Reg::UV}).PackedUV(8, 16);
		GifStreamBuilder adUv;
		adUv.WriteRegisters({{Addr::UV, GifReg::Uv(8, 16)}});

		// Without the option the ordinary handler runs and leaves the flag alone. The same stream
		// is sent again below with the option on.
		SendPath3(gs, packedUv);
		EXPECT_FALSE(gs.UvFromPacked());

		GSStateOptions o = gs.Options();
		o.UserHacks_ForceEvenSpritePosition = true;
		gs.ApplyOptions(o);
		SendPath3(gs, packedUv);
		EXPECT_TRUE(gs.UvFromPacked());
		EXPECT_EQ(gs.CurrentVertex().UV, 8u | (16u << 16));
		// The A+D write carries the same coordinates, so the vertex looks unchanged and only the
		// flag tells which way they came.
		SendPath3(gs, adUv);
		EXPECT_FALSE(gs.UvFromPacked());
		EXPECT_EQ(gs.CurrentVertex().UV, 8u | (16u << 16));
	}

	TEST(GSStateHandlers, DumpFileNamesGoToTheRenderersFolder)
	{
		GSStateOptions o;
		o.HWDumpDirectory = "/tmp/hw";
		o.SWDumpDirectory = "/tmp/sw";
		{
			// The inner scope ends this renderer before the software one is built, since two may
			// not exist together. The format is applied printf style: 12 under %05lld becomes
			// 00012.
			const RecordingRenderer hardware(o);
			EXPECT_EQ(hardware.DumpDrawText("%05lld_f%lld_fr.txt", 12ll, 3ll), "/tmp/hw/00012_f3_fr.txt");
		}
		o.softwareRenderer = true;
		const RecordingRenderer software(o);
		EXPECT_EQ(software.DumpDrawText("%s", "x.bmp"), "/tmp/sw/x.bmp");
	}
} // namespace

namespace
{
	TEST(GSDrawQueue, AFlushDrawsTheQueuedDrawOnceUnderItsOwnState)
	{
		RecordingRenderer gs;
		GifStreamBuilder s;
		// PRIM selects the second context, so FRAME_2 is the frame register the draw must be
		// recorded with: FBP 0xA, context index 1.
		s.WriteRegisters({{Addr::PRIM, GifReg::Prim(3, 1)}, {Addr::FRAME_2, 0x20000000Aull}});
		SendPath3(gs, s);
		GSGuestVertex v[3] = {};
		// Each vertex carries its own number in XY. With the indices running backwards, a queue
		// that reordered vertices instead of keeping both arrays as given would be noticed.
		for (uint32_t i = 0; i < 3; i++)
			v[i].XY = i;
		const uint16_t idx[3] = {2, 1, 0};
		gs.QueueDraw(v, idx, GSRect{0, 0, 8, 8});

		// Later register writes do not reach the queued draw.
		GifStreamBuilder t;
		t.WriteRegisters({{Addr::FRAME_2, 0xBull}, {Addr::PRIM, GifReg::Prim(6, 0)}});
		SendPath3(gs, t);
		// The dirty mask records that live registers have moved away from the queued ones. The
		// flush has to clear it once the two agree again.
		EXPECT_NE(gs.DirtyRegisters(), 0u);

		gs.FlushWithReason(GSFlushReopen);
		ASSERT_EQ(gs.draws().size(), 1u);
		const RecordedDraw& d = gs.draws()[0];
		EXPECT_EQ(d.flushReason, GSFlushReopen);
		EXPECT_EQ(d.PRIM.PRIM, 3u);
		EXPECT_EQ(d.contextIndex, 1);
		EXPECT_EQ(d.context.FRAME.FBP, 0xAu);
		ASSERT_EQ(d.vertices.size(), 3u);
		EXPECT_EQ(d.vertices[2].XY, 2u);
		EXPECT_EQ(d.indices, (std::vector<uint16_t>{2, 1, 0}));

		EXPECT_EQ(gs.FlushReason(), GSFlushNone);
		EXPECT_EQ(gs.DirtyRegisters(), 0u);
		EXPECT_EQ(gs.PendingContext(), -1);
		EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
		// The live state is the current one again.
		EXPECT_EQ(gs.CurrentContext(), &gs.Env().CTXT[0]);

		// With nothing queued a flush must neither record a draw nor advance the counter.
		const int64_t draws = GSState::s_drawCounter;
		gs.FlushWithReason(GSFlushVSync);
		EXPECT_EQ(gs.draws().size(), 1u);
		EXPECT_EQ(GSState::s_drawCounter, draws);
	}

	TEST(GSDrawQueue, StorageGrowsByHalfAndKeepsItsContents)
	{
		RecordingRenderer gs;
		// The draw fills the vertex storage exactly, 9997 of 9997, with three indices to a vertex,
		// so losing even the last element in the move would show.
		std::vector<GSGuestVertex> v(9997);
		std::vector<uint16_t> idx(9997 * 3);
		for (uint32_t i = 0; i < v.size(); i++)
			v[i].Z = i;
		for (uint32_t i = 0; i < idx.size(); i++)
			idx[i] = static_cast<uint16_t>(i % 9997);
		gs.QueueDraw(v, idx);
		ASSERT_EQ(gs.VertexCapacity(), 9997u);
		gs.EnlargeVertexStorage();
		// Half as much again of 9997 is 14995 in whole numbers, and the reported capacity comes
		// out three below that.
		EXPECT_EQ(gs.VertexCapacity(), 14992u);
		EXPECT_EQ(gs.CurrentVertexBuffer().tail, 9997u);
		EXPECT_EQ(std::memcmp(gs.CurrentVertexBuffer().vertices, v.data(), v.size() * sizeof(GSGuestVertex)), 0);
		EXPECT_EQ(std::memcmp(gs.CurrentIndexBuffer().indices, idx.data(), idx.size() * sizeof(uint16_t)), 0);
	}
} // namespace
