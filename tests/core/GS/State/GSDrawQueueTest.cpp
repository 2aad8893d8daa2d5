// The draw queue: flushes, the vertical-sync rule, buffered slots and their compaction, and the
// growth of the slot storage.

#include "AssertionCapture.h"
#include "../GSDrawTestUtil.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// One triangle of three vertices whose Z values name them.
	struct Triangle
	{
		// A recorded draw can be checked for vertex order through these Z values: vertices[2].Z
		// must read 102.
		GSGuestVertex v[3] = {VertexAt(0, 0, 100), VertexAt(16, 0, 101), VertexAt(0, 16, 102)};
		uint16_t idx[3] = {0, 1, 2};
	};

	TEST(GSDrawQueueFlush, DrawsTheQueuedSlotOnceWithItsContextAndTheGivenReason)
	{
		// The last reason is a bare number, so the flush has to hand the value through unchanged
		// and not only the named ones.
		for (uint32_t reason : {uint32_t{GSFlushContextChange}, uint32_t{GSFlushTransfer}, uint32_t{GSFlushReopen}, 0x8001u})
		{
			SCOPED_TRACE(reason);
			// The checks below expect a draw count of exactly 1 in each pass, although
			// s_drawCounter is static. They rely on the counters starting from zero again with
			// each new renderer.
			RecordingRenderer gs;
			// PRIM selects the second context, so the FRAME_2 and TEST_2 values are the ones the
			// draw must carry.
			SendRegisters(gs, {{Addr::PRIM, GifReg::Prim(3, 1)}, {Addr::FRAME_2, FrameAt(0x40)}, {Addr::TEST_2, 0x50000}});
			const Triangle t;
			gs.QueueDraw(t.v, t.idx, kSmallRect);
			// What is written after the draw started is not the draw's.
			SendRegisters(gs, {{Addr::FRAME_2, FrameAt(0x80)}, {Addr::PRIM, GifReg::Prim(6, 0)}});
			// Without dirty registers at this point, the check for zero after the flush would
			// prove nothing.
			ASSERT_NE(gs.DirtyRegisters(), 0u);

			gs.FlushWithReason(reason);

			ASSERT_EQ(gs.draws().size(), 1u);
			const RecordedDraw& d = gs.draws()[0];
			EXPECT_EQ(d.flushReason, reason);
			EXPECT_EQ(d.PRIM.PRIM, 3u);
			EXPECT_EQ(d.contextIndex, 1);
			// The draw reports page 0x40, not the 0x80 written later: the slot took its registers
			// when it was queued.
			EXPECT_EQ(d.context.FRAME.FBP, 0x40u);
			EXPECT_EQ(d.indices, (std::vector<uint16_t>{0, 1, 2}));
			EXPECT_EQ(GSState::s_drawCounter, 1);
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Draw], 1.0);
			// Three indices of a triangle list make one primitive.
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Prim], 1.0);

			// From here on the queue must look idle: no reason, no dirty registers, no pending
			// context (-1), an empty rectangle and no indices. A leftover would leak into the next
			// draw.
			EXPECT_EQ(gs.FlushReason(), GSFlushNone);
			EXPECT_EQ(gs.DirtyRegisters(), 0u);
			EXPECT_EQ(gs.PendingContext(), -1);
			EXPECT_EQ(gs.DrawRect(), (GSRect{0, 0, 0, 0}));
			EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
			// The live PRIM was last written with context 0, so the current context follows the
			// live registers and not the draw that just ended in context 1.
			EXPECT_EQ(gs.CurrentContext(), &gs.Env().CTXT[0]);
		}
	}

	TEST(GSDrawQueueFlush, AnEmptySlotDrawsNothingAndCountsNothing)
	{
		DisplayRegisters display;
		// Circuit 1 shows page 0, where FRAME_1 points below. The vertical-sync flush therefore
		// has no reason to hold back other than the empty slot.
		display.Show(1, true, 0);
		RecordingRenderer gs;
		display.AttachTo(gs);
		SendRegisters(gs, {{Addr::FRAME_1, FrameAt(0)}, {Addr::PRIM, GifReg::Prim(3, 0, true)}, {Addr::TEXFLUSH, 0}});
		// The values are taken after the setup writes, so a difference later can only come from
		// the flushes. An empty flush must not use up the texture-flush state.
		const bool texFlush = gs.TextureFlush();
		const GSPerfCounters before = GSLivePerfCounters;
		const int64_t draws = GSState::s_drawCounter;

		for (uint32_t reason : {uint32_t{GSFlushTransfer}, uint32_t{GSFlushVSync}})
			gs.FlushWithReason(reason);

		EXPECT_TRUE(gs.draws().empty());
		EXPECT_EQ(GSState::s_drawCounter, draws);
		// Walking the whole counter range also covers counters that are added later.
		for (uint32_t i = 0; i < GSPerfCounters::CounterCount; i++)
			EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Counter(i)], before[GSPerfCounters::Counter(i)]) << i;
		EXPECT_EQ(gs.DisplayedFrameDraws(), 0u);
		EXPECT_EQ(gs.TextureFlush(), texFlush);
		EXPECT_EQ(gs.FlushReason(), GSFlushNone);
	}

	TEST(GSDrawQueueFlush, VerticalSyncDrawsOnlyWhatAnEnabledCircuitShows)
	{
		struct Case
		{
			const char* name;
			bool circuit1;
			bool circuit2;
			// Frame buffer page where the draw starts. Together with drawRect it decides which
			// pages the draw touches.
			uint64_t drawPage;
			GSRect drawRect;
			bool drawn;
		};
		// Circuit 1 shows pages 0-139, circuit 2 pages 0x100-0x18B.
		for (const Case& c : {
				 Case{"inside circuit 1", true, false, 0, {0, 0, 8, 8}, true},
				 Case{"circuit 1 switched off", false, false, 0, {0, 0, 8, 8}, false},
				 Case{"outside both", true, true, 0x1A0, {0, 0, 8, 8}, false},
				 Case{"inside circuit 2 only", true, true, 0x100, {0, 0, 8, 8}, true},
				 Case{"reaching into circuit 1 from below", true, false, 0, {0, 440, 8, 480}, true},
				 Case{"just past circuit 1", true, false, 0, {0, 448, 8, 480}, false},
			 })
		{
			SCOPED_TRACE(c.name);
			DisplayRegisters display;
			display.Show(1, c.circuit1, 0);
			display.Show(2, c.circuit2, 0x100);
			RecordingRenderer gs;
			display.AttachTo(gs);
			SendRegisters(gs, {{Addr::FRAME_1, FrameAt(c.drawPage)}, {Addr::PRIM, GifReg::Prim(3)}});
			const Triangle t;
			gs.QueueDraw(t.v, t.idx, c.drawRect);

			gs.FlushWithReason(GSFlushVSync);

			EXPECT_EQ(gs.draws().size(), c.drawn ? 1u : 0u);
			if (c.drawn)
			{
				EXPECT_EQ(gs.draws()[0].flushReason, GSFlushVSync);
				// The remaining checks are for a draw that was held back.
				continue;
			}
			// The draw waits with everything it had, and the next flush draws it.
			EXPECT_EQ(gs.CurrentIndexBuffer().count, 3u);
			EXPECT_EQ(gs.PendingContext(), 0);
			EXPECT_EQ(gs.DrawRect(), c.drawRect);
			EXPECT_EQ(gs.FlushReason(), GSFlushNone);
			// A postponed draw is not counted until it is really drawn.
			EXPECT_EQ(GSState::s_drawCounter, 0);
			gs.FlushWithReason(GSFlushTransfer);
			ASSERT_EQ(gs.draws().size(), 1u);
			EXPECT_EQ(gs.draws()[0].flushReason, GSFlushTransfer);
			// The vertex data, not just the index count, has to survive the wait.
			EXPECT_EQ(gs.draws()[0].vertices[2].Z, 102u);
		}
	}

	TEST(GSDrawQueueFlush, KeepReasonFalseTurnsEveryReasonButVerticalSyncIntoContextChange)
	{
		DisplayRegisters display;
		// Page 0 is on display, so the vertical-sync pass draws instead of postponing.
		display.Show(1, true, 0);
		// Each pair holds the reason passed in and the reason the draw must report. Vertical sync
		// has to stay recognisable because it alone brings in the display rule.
		for (const auto& [reason, seen] : {std::pair{uint32_t{GSFlushTransfer}, uint32_t{GSFlushContextChange}},
				 std::pair{uint32_t{GSFlushVSync}, uint32_t{GSFlushVSync}}})
		{
			RecordingRenderer gs;
			display.AttachTo(gs);
			SendRegisters(gs, {{Addr::FRAME_1, FrameAt(0)}, {Addr::PRIM, GifReg::Prim(3)}});
			const Triangle t;
			gs.QueueDraw(t.v, t.idx, kSmallRect);
			// The second argument is the keep-reason flag. The first one, false here, would limit
			// the flush to the first slot.
			gs.FlushQueuedDraws(false, false, reason);
			ASSERT_EQ(gs.draws().size(), 1u);
			EXPECT_EQ(gs.draws()[0].flushReason, seen);
		}
	}

	TEST(GSDrawQueueFlush, MarksThePendingPaletteSourceTheDrawCovers)
	{
		// The draw covers block 0x200 only; a palette source spans four blocks from CBP.
		for (const auto& [cbp, covered] : {std::pair{0x200u, true}, std::pair{0x1FEu, true}, std::pair{0x201u, false}, std::pair{0x600u, false}})
		{
			RecordingRenderer gs;
			// FRAME counts pages of 32 blocks, so page 0x10 starts at block 0x200. The source at
			// 0x1FE spans 0x1FE to 0x201 and meets the draw; the one at 0x201 starts one block too
			// late.
			SendRegisters(gs, {{Addr::FRAME_1, FrameAt(0x10)}, {Addr::PRIM, GifReg::Prim(3)}});
			const Triangle t;
			gs.QueueDraw(t.v, t.idx, kSmallRect);
			GIFRegTEX0 next{};
			next.CBP = cbp;
			// The pending source is set after the draw is queued and before the flush, since it is
			// the flush that compares the two.
			gs.LocalMemory().Clut().SetNextTex0(next);
			// The bit must be clear beforehand, otherwise a set bit after the flush could not be
			// credited to the draw.
			ASSERT_EQ(gs.LocalMemory().Clut().PendingState() & 2, 0);

			gs.FlushWithReason(GSFlushTransfer);

			ASSERT_EQ(gs.draws().size(), 1u);
			EXPECT_EQ((gs.LocalMemory().Clut().PendingState() & 2) != 0, covered) << std::hex << cbp;
		}
	}

	// Draw buffering: slots queued under different register states.
	struct GSDrawQueueSlots : testing::Test
	{
		// Held by pointer because the buffering option goes into the constructor, and SetUp has to
		// fill in the options first.
		std::unique_ptr<RecordingRenderer> gs;

		void SetUp() override
		{
			GSStateOptions o;
			o.UserHacks_DrawBuffering = true;
			gs = std::make_unique<RecordingRenderer>(o);
		}

		// Queues a triangle into a slot with FRAME at the page; its Z values are base, base + 1, base + 2.
		void Queue(int32_t slot, uint64_t page, uint32_t base, const GSRect& rect = kSmallRect)
		{
			// The registers go first: the slot saves the state that is live when its draw is
			// queued.
			SendRegisters(*gs, {{Addr::FRAME_1, FrameAt(page)}, {Addr::PRIM, GifReg::Prim(3)}});
			const GSGuestVertex v[3] = {VertexAt(0, 0, base), VertexAt(16, 0, base + 1), VertexAt(0, 16, base + 2)};
			const uint16_t idx[3] = {0, 1, 2};
			gs->QueueDrawInSlot(slot, v, idx, rect);
		}
	};

	TEST_F(GSDrawQueueSlots, AFlushDrawsEverySlotInOrderUnderItsOwnState)
	{
		Queue(0, 0x10, 10);
		Queue(1, 0x20, 20);
		Queue(2, 0x30, 30);
		ASSERT_EQ(gs->SlotCount(), 3);
		// The live state moves on; the slots keep theirs.
		SendRegisters(*gs, {{Addr::FRAME_1, FrameAt(0x44)}, {Addr::BITBLTBUF, 0x1234ull << 32}});

		gs->FlushWithReason(GSFlushTransfer);

		ASSERT_EQ(gs->draws().size(), 3u);
		// One distinct page per slot shows that each draw ran under its own saved registers and
		// not under those of the last slot.
		const uint32_t pages[3] = {0x10, 0x20, 0x30};
		// Only the current slot keeps the reason; the slots before it were drawn for the context change.
		const uint32_t reasons[3] = {GSFlushContextChange, GSFlushContextChange, GSFlushTransfer};
		for (int i = 0; i < 3; i++)
		{
			EXPECT_EQ(gs->draws()[i].context.FRAME.FBP, pages[i]) << i;
			EXPECT_EQ(gs->draws()[i].vertices[0].Z, 10u * (i + 1)) << i;
			EXPECT_EQ(gs->draws()[i].flushReason, reasons[i]) << i;
		}
		// A full flush leaves a single current slot, number 0.
		EXPECT_EQ(gs->SlotCount(), 1);
		EXPECT_EQ(gs->CurrentSlot(), 0);
		// While drawing, the slots' own registers were in effect. Afterwards the live FRAME must
		// be back at 0x44, not left at 0x30 from the last slot.
		EXPECT_EQ(gs->Env().CTXT[0].FRAME.FBP, 0x44u);
		EXPECT_EQ(gs->Env().BITBLTBUF.U64, 0x1234ull << 32);
		EXPECT_EQ(gs->CurrentContext(), &gs->Env().CTXT[0]);
	}

	TEST_F(GSDrawQueueSlots, DrawingOnlyTheFirstSlotKeepsTheLiveRegisters)
	{
		Queue(0, 0x10, 10);
		Queue(1, 0x20, 20);
		SendRegisters(*gs, {{Addr::FRAME_1, FrameAt(0x44)}, {Addr::BITBLTBUF, 0x5678ull << 32}});

		// True as the first argument draws slot 0 alone. Slot 1 stays queued and becomes the
		// current one.
		gs->FlushQueuedDraws(true, false, GSFlushContextChange);
		ASSERT_EQ(gs->draws().size(), 1u);
		EXPECT_EQ(gs->draws()[0].context.FRAME.FBP, 0x10u);
		// The registers written since the slots were saved are still the live ones.
		EXPECT_EQ(gs->Env().CTXT[0].FRAME.FBP, 0x44u);
		EXPECT_EQ(gs->Env().BITBLTBUF.U64, 0x5678ull << 32);
		EXPECT_EQ(gs->CurrentSlot(), 1);
		// QueuedEnv gives the state saved with the current slot, which may differ from the live
		// Env checked above.
		EXPECT_EQ(gs->QueuedEnv().CTXT[0].FRAME.FBP, 0x20u);

		// The partial flush leaves the drawn slot in place. Compaction is the separate step that
		// moves slot 1 down to slot 0 and lowers the count to one.
		gs->CompactDrawQueue();
		EXPECT_EQ(gs->SlotCount(), 1);
		EXPECT_EQ(gs->CurrentSlot(), 0);
		ASSERT_EQ(gs->CurrentIndexBuffer().count, 3u);
		// The second vertex of the draw queued with base 20, so the vertices moved along with the
		// indices and the state.
		EXPECT_EQ(gs->CurrentVertexBuffer().vertices[1].Z, 21u);
		EXPECT_EQ(gs->SlotState(0).env.CTXT[0].FRAME.FBP, 0x20u);
		// The slot that was vacated must be cleared, or its old draw and registers could turn up
		// when the slot is used again.
		EXPECT_EQ(gs->SlotIndexBuffer(1).count, 0u);
		EXPECT_EQ(gs->SlotState(1).env.CTXT[0].FRAME.FBP, 0u);
	}

	TEST_F(GSDrawQueueSlots, VerticalSyncLeavesTheUndisplayedSlotsQueuedAndMovesThemToTheFront)
	{
		DisplayRegisters display;
		display.Show(1, true, 0);
		display.AttachTo(*gs);
		// Only page 0 in the middle slot is displayed. Pages 0x1A0 and 0x1B0 are past the 140 that
		// the circuit shows, so the gap opens between two waiting slots.
		Queue(0, 0x1A0, 10);
		Queue(1, 0, 20);
		Queue(2, 0x1B0, 30);
		// A marker in the current slot, number 2. It shows that compaction carries the buffer's
		// own positions along and not only its vertices.
		gs->CurrentVertexBuffer().xyTail = 7;

		gs->FlushWithReason(GSFlushVSync);

		ASSERT_EQ(gs->draws().size(), 1u);
		EXPECT_EQ(gs->draws()[0].vertices[0].Z, 20u);
		ASSERT_EQ(gs->SlotCount(), 2);
		// The current slot was 2 and moved down by one together with its contents.
		EXPECT_EQ(gs->CurrentSlot(), 1);
		EXPECT_EQ(gs->SlotVertexBuffer(0).vertices[0].Z, 10u);
		EXPECT_EQ(gs->SlotState(0).env.CTXT[0].FRAME.FBP, 0x1A0u);
		EXPECT_EQ(gs->SlotVertexBuffer(1).vertices[0].Z, 30u);
		EXPECT_EQ(gs->SlotVertexBuffer(1).xyTail, 7u);
		EXPECT_EQ(gs->SlotState(1).env.CTXT[0].FRAME.FBP, 0x1B0u);
		// The old place of the last slot is emptied of indices and vertices.
		EXPECT_EQ(gs->SlotIndexBuffer(2).count, 0u);
		EXPECT_EQ(gs->SlotVertexBuffer(2).tail, 0u);

		// The next full flush draws both, in their order.
		gs->FlushWithReason(GSFlushTransfer);
		// One draw from the vertical sync and the two that waited.
		ASSERT_EQ(gs->draws().size(), 3u);
		EXPECT_EQ(gs->draws()[1].vertices[0].Z, 10u);
		EXPECT_EQ(gs->draws()[2].vertices[0].Z, 30u);
		EXPECT_EQ(gs->SlotCount(), 1);
	}

	TEST(GSDrawQueueSlotsOff, WithoutDrawBufferingAFlushLeavesOneSlot)
	{
		RecordingRenderer gs;
		const Triangle t;
		gs.QueueDrawInSlot(0, t.v, t.idx, kSmallRect);
		gs.QueueDrawInSlot(1, t.v, t.idx, kSmallRect);
		// With the option off, compaction goes back to slot 0 alone, so the flush below records
		// one draw although two slots were filled.
		gs.CompactDrawQueue();
		EXPECT_EQ(gs.SlotCount(), 1);
		EXPECT_EQ(gs.CurrentSlot(), 0);
		gs.FlushWithReason(GSFlushTransfer);
		EXPECT_EQ(gs.SlotCount(), 1);
		EXPECT_EQ(gs.draws().size(), 1u);
	}

	TEST(GSDrawQueueStorage, StartsAtTenThousandVerticesAndSixtyThousandIndices)
	{
		RecordingRenderer gs;
		// The reported capacity is three less than the 10000 vertices of storage.
		EXPECT_EQ(gs.VertexCapacity(), 9997u);
		// A full slot fits without growing; the sanitizer build would catch a short array.
		std::vector<GSGuestVertex> v(10000);
		std::vector<uint16_t> idx(60000);
		// The values wrap at 10000, so the last entry is 59999 % 10000 = 9999.
		for (uint32_t i = 0; i < idx.size(); i++)
			idx[i] = static_cast<uint16_t>(i % 10000);
		// Fills the vertices exactly up to the reported limit and uses every one of the 60000
		// index places.
		gs.QueueDraw(std::span(v).first(9997), idx);
		EXPECT_EQ(gs.VertexCapacity(), 9997u);
		EXPECT_EQ(gs.CurrentIndexBuffer().indices[59999], 9999u);
	}

	TEST(GSDrawQueueStorage, GrowsByHalfKeepingTheContentsOfEverySlot)
	{
		GSStateOptions o;
		o.UserHacks_DrawBuffering = true;
		RecordingRenderer gs(o);
		std::vector<GSGuestVertex> v(9997);
		std::vector<uint16_t> idx(9997 * 3);
		for (uint32_t i = 0; i < v.size(); i++)
			v[i].Z = i;
		for (uint32_t i = 0; i < idx.size(); i++)
			idx[i] = static_cast<uint16_t>(i % 9997);
		gs.QueueDrawInSlot(0, v, idx);
		// A second slot with different contents shows that growth copies each slot from its own
		// old storage.
		const GSGuestVertex other[2] = {VertexAt(1, 2, 3), VertexAt(4, 5, 6)};
		const uint16_t otherIdx[2] = {1, 0};
		gs.QueueDrawInSlot(1, other, otherIdx);

		// Each step takes half as much again, rounded down, and keeps three in reserve: 9997 * 3 /
		// 2 = 14995, less 3 is 14992; then 14992 * 3 / 2 = 22488, less 3 is 22485.
		for (uint32_t expected : {14992u, 22485u})
		{
			ASSERT_TRUE(gs.EnlargeVertexStorage());
			EXPECT_EQ(gs.VertexCapacity(), expected);
			EXPECT_EQ(gs.SlotVertexBuffer(0).tail, 9997u);
			EXPECT_EQ(std::memcmp(gs.SlotVertexBuffer(0).vertices, v.data(), v.size() * sizeof(GSGuestVertex)), 0);
			EXPECT_EQ(std::memcmp(gs.SlotIndexBuffer(0).indices, idx.data(), idx.size() * sizeof(uint16_t)), 0);
			EXPECT_EQ(std::memcmp(gs.SlotVertexBuffer(1).vertices, other, sizeof(other)), 0);
			EXPECT_EQ(gs.SlotIndexBuffer(1).indices[0], 1u);
		}
	}

	TEST(GSDrawQueueStorage, AFailedGrowthIsReportedAndLeavesEverySlotAsItWas)
	{
		// Each growth allocates per slot a vertex, a copy and an index array, then the draw
		// arrays: failing after n successes hits each kind of array.
		struct Case
		{
			// Number of allocations that succeed before one fails.
			int succeed;
			const char* message;
		};
		// Growth from 9997 asks for 14995 vertices of 32 bytes, 479840 bytes, and six 2-byte
		// indices for each, 179940 bytes. Counts 0, 1 and 2 fail on the three arrays of the first
		// slot. Three slots take nine allocations, so 9 and 10 fail on the draw arrays after every
		// slot array was obtained.
		for (const Case& c : {Case{0, "GS: failed to allocate 479840 bytes for vertices."},
				 Case{1, "GS: failed to allocate 479840 bytes for vertices."},
				 Case{2, "GS: failed to allocate 179940 bytes for indices."},
				 Case{9, "GS: failed to allocate 479840 bytes for vertices."},
				 Case{10, "GS: failed to allocate 179940 bytes for indices."}})
		{
			SCOPED_TRACE(c.succeed);
			RecordingRenderer gs;
			std::vector<GSGuestVertex> v(9997);
			for (uint32_t i = 0; i < v.size(); i++)
				v[i].Z = i;
			// The first index names the last vertex, so the draw needs the storage right up to its
			// limit.
			const uint16_t idx[3] = {9996, 5, 0};
			gs.QueueDraw(v, idx, kSmallRect);

			LogCapture log;
			AssertionCapture assertions;
			// Armed only after construction and queueing, so that their allocations do not use up
			// the count. The -1 below turns it off again.
			gs.FailAllocationsAfter(c.succeed);
			EXPECT_FALSE(gs.EnlargeVertexStorage());
			gs.FailAllocationsAfter(-1);

			// A single assertion means that growth stops at the first failure instead of trying
			// the remaining arrays.
			ASSERT_EQ(assertions.count(), 1u);
			EXPECT_EQ(assertions.records()[0].function, "GrowBuffer");
			EXPECT_EQ(assertions.records()[0].message, "Memory allocation failed");
			EXPECT_TRUE(log.contains(c.message)) << log.text();
			EXPECT_EQ(gs.VertexCapacity(), 9997u);

			// The queue still works on the storage it had.
			gs.FlushWithReason(GSFlushTransfer);
			ASSERT_EQ(gs.draws().size(), 1u);
			EXPECT_EQ(gs.draws()[0].vertices[9996].Z, 9996u);
			// A failed attempt must not block a later one: with memory available again, growth
			// reaches the usual 14992.
			EXPECT_TRUE(gs.EnlargeVertexStorage());
			EXPECT_EQ(gs.VertexCapacity(), 14992u);
		}
	}
} // namespace
