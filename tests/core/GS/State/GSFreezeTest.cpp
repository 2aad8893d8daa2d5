// The GS freeze data: saving, loading, the layout at its byte offsets, older versions and the
// blocks that must be refused without touching the running state.

#include "../Memory/GSTransferTestUtil.h"
#include "LogCapture.h"

#include "core/GS/Memory/GSPsmTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;
using Reg = GIFPackedRegister;
namespace Layout = GSFreezeLayout;

namespace
{
	// Adds to the recording renderer what these tests need: zeroed privileged registers it owns
	// itself, a counter for texture cache write-backs, and direct access to the current vertex and
	// the GIF paths. The base is handed a raw pointer to the registers, so this object must keep
	// them alive while the GS is in use.
	class FreezeRenderer : public RecordingRenderer
	{
	public:
		explicit FreezeRenderer(const GSStateOptions& options = {})
			: RecordingRenderer(options)
			, m_privileged(std::make_unique<GSPrivilegedRegisters>())
		{
			// Memory from make_unique is already value-initialised here; the cast to void pointer
			// lets memset clear the bytes of the struct whatever its members are, before the GS
			// gets to see them.
			std::memset(static_cast<void*>(m_privileged.get()), 0, sizeof(GSPrivilegedRegisters));
			SetPrivilegedRegisters(m_privileged.get());
		}

		// Replaces the write-back with a count, so a test can tell whether a save asked for it
		// without a real texture cache.
		void WriteBackTextureCache() override { writeBacks++; }

		// Lets BuildRichState set XY and Z in place, without sending a vertex that could start or
		// extend a primitive.
		GSGuestVertex& Vertex() { return m_vertex; }
		GSGifPathState& MutablePath(int index) { return m_paths[index]; }

		int writeBacks = 0;

	private:
		std::unique_ptr<GSPrivilegedRegisters> m_privileged;
	};

	// Reads a little-endian number of up to eight bytes at any offset, aligned or not. The bytes
	// 23 01 56 04 give 0x04560123. The range is not checked, so offset + bytes must lie inside the
	// block.
	uint64_t Get(const std::vector<uint8_t>& block, size_t offset, size_t bytes)
	{
		uint64_t v = 0;
		for (size_t i = 0; i < bytes; i++)
			v |= static_cast<uint64_t>(block[offset + i]) << (8 * i);
		return v;
	}

	// The counterpart of Get: stores the low bytes of the value, least significant first, and
	// leaves the neighbours alone. 257 in four bytes becomes 01 01 00 00. Higher bits that do not
	// fit are dropped, which is how 0xFFFFFFFB in four bytes stands for -5.
	void Put(std::vector<uint8_t>& block, size_t offset, size_t bytes, uint64_t value)
	{
		for (size_t i = 0; i < bytes; i++)
			block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
	}

	// Saves into a fresh block of the current size. The fill value shows through wherever the
	// writer stores nothing. Saving also draws what is queued, so calling this changes the
	// renderer's list of draws. The check is an EXPECT because an ASSERT cannot be used in a
	// function that returns a value.
	std::vector<uint8_t> Freeze(GSState& gs, uint8_t fill = 0)
	{
		std::vector<uint8_t> block(Layout::Size, fill);
		GSFreezeData data{Layout::Size, block.data()};
		EXPECT_EQ(gs.FreezeTo(data, false), 0);
		return block;
	}

	// Passes the vector's real size as the record's size, so a test that shortens the vector gets
	// a short block as seen by the loader. The result is returned unchecked, since some callers
	// expect -1.
	int Defrost(GSState& gs, std::vector<uint8_t>& block)
	{
		GSFreezeData data{static_cast<int32_t>(block.size()), block.data()};
		return gs.DefrostFrom(&data);
	}

	// Flattens the environment into one list so that two of them compare with a single ==. It
	// covers the raw registers and each context's derived scissor; the derived offsets (xyOffset,
	// frameOffset, zbufOffset) are not in it and need checks of their own.
	std::vector<uint64_t> EnvironmentWords(const GSDrawingEnvironment& e)
	{
		std::vector<uint64_t> words = {e.PRIM.U64, e.PRMODE.U64, e.PRMODECONT.U64, e.TEXCLUT.U64, e.SCANMSK.U64, e.TEXA.U64,
			e.FOGCOL.U64, e.DIMX.U64, e.DTHE.U64, e.COLCLAMP.U64, e.PABE.U64, e.BITBLTBUF.U64, e.TRXDIR.U64, e.TRXPOS.U64, e.TRXREG.U64};
		for (const GSContextRegisters& c : e.CTXT)
		{
			// These are the twelve registers a context has in the block, 12 * 8 = 96 bytes, which
			// is why context 1 starts at 124 and context 2 at 220.
			for (uint64_t r : {c.XYOFFSET.U64, c.TEX0.U64, c.TEX1.U64, c.CLAMP.U64, c.MIPTBP1.U64, c.MIPTBP2.U64, c.SCISSOR.U64,
					 c.ALPHA.U64, c.TEST.U64, c.FBA.U64, c.FRAME.U64, c.ZBUF.U64})
				words.push_back(r);
			for (int32_t v : c.scissor)
				words.push_back(static_cast<uint32_t>(v));
		}
		return words;
	}

	// A path's state as far as it means anything: the register count, list and loop kind only
	// while loops remain.
	// What parsing goes on from: the tag's EOP, PRE, PRIM and FLG (its loop and register fields
	// live in the path while a packet runs), and the loop state while loops are left.
	std::vector<uint64_t> PathWords(const GSGifPathState& p)
	{
		// Keeps bits 15 to 59. The subtraction clears the top four bits, where NREG sits, and the
		// second mask clears the low fifteen, NLOOP.
		constexpr uint64_t kTagFlags = ((uint64_t{1} << 60) - 1) & ~uint64_t{0x7FFF};
		// An idle path gives two words and an open one seven, so a path that wrongly lost or
		// gained its loops cannot compare equal to the other kind.
		if (p.nloop == 0)
			return {p.tag.U64[0] & kTagFlags, p.reg};
		// Takes the 16 bytes of the register list as two words, so the comparison covers the whole
		// list whatever nreg says.
		uint64_t regs[2];
		std::memcpy(regs, p.regs, sizeof(regs));
		return {p.tag.U64[0] & kTagFlags, p.nloop, p.nreg, p.reg, p.kind, regs[0], regs[1]};
	}

	// A block with the register counts and lists of idle paths cleared, which a path without
	// loops left does not keep.
	std::vector<uint8_t> WithoutIdleRegisterLists(std::vector<uint8_t> block)
	{
		// The block comes in by value, so the caller's copy keeps its lists and can still be
		// loaded afterwards.
		for (int p = 0; p < 4; p++)
		{
			const size_t at = static_cast<size_t>(Layout::PathsOffset + p * Layout::PathSize);
			// The low 15 bits of the stored tag are the loops left; zero means the path is idle.
			if ((Get(block, at, 8) & 0x7FFF) == 0)
			{
				// Clears NREG in bits 60 to 63 and then the eight bytes of the list. The flags in
				// between and the register index at + 16 stay, because an idle path does keep
				// those and they must still match.
				Put(block, at, 8, Get(block, at, 8) & ~(uint64_t{15} << 60));
				Put(block, at + 8, 8, 0);
			}
		}
		return block;
	}

	// Everything about a transfer except the bytes in its buffer. Tests that care for those let
	// the transfer run on and compare where it ends.
	std::vector<int64_t> TransferWords(const GSTransferState& t)
	{
		return {t.x, t.y, t.w, t.h, t.start, t.end, t.total, t.rect[0], t.rect[1], t.rect[2], t.rect[3],
			static_cast<int64_t>(t.BITBLTBUF.U64), static_cast<int64_t>(t.TRXPOS.U64), static_cast<int64_t>(t.TRXREG.U64),
			t.writeActive};
	}

	// The values the rich state below leaves.
	constexpr uint64_t kTexclut = 0x2A5C3;
	constexpr uint64_t kTrxpos = (uint64_t{5} << 32) | (uint64_t{9} << 48); // destination (5, 9)
	// Width 8 in the low word and height 8 in the high one. At 32 bits per pixel that makes an
	// upload of 8 * 8 * 4 = 256 bytes.
	constexpr uint64_t kTrxreg = 8 | (uint64_t{8} << 32);
	constexpr uint64_t kXyoffset1 = 0x00008000'00009000ull;
	// The base 0x20 counts in units of 32 blocks, so the derived frame offset must come out as
	// 0x20 * 32 = 0x400. The width is 2 and the upper word holds the write mask 0xFF00.
	constexpr uint64_t kFrame2 = 0x20 | (uint64_t{2} << 16) | (uint64_t{0xFF00} << 32);
	// Base 0x40 gives block 0x40 * 32 = 0x800. The format is written as 0x31, which already has
	// the 0x30 bits set, so the OR with 0x30 in the offset test leaves the value as it is.
	constexpr uint64_t kZbuf2 = 0x40 | (uint64_t{0x31} << 24);

	// Registers in both contexts and the environment, a current vertex, a pending Q, an upload of
	// 24 of its 256 bytes, packets left open on PATH3 and the queued path, random memory.
	void BuildRichState(FreezeRenderer& gs)
	{
		FillMemoryRandom(gs, 21);
		// PRIM names context 2, so loading has to make CTXT[1] the current one. The values differ
		// from field to field where they can, so that two swapped fields show up.
		WriteRegs(gs, {{Addr::TEXCLUT, kTexclut}, {Addr::SCANMSK, 1}, {Addr::TEXA, 0x80000040ull}, {Addr::FOGCOL, 0x123456},
						  {Addr::DIMX, 0x1234567012345670ull}, {Addr::DTHE, 1}, {Addr::COLCLAMP, 1}, {Addr::PABE, 1},
						  {Addr::XYOFFSET_1, kXyoffset1}, {Addr::TEX0_1, 0x1000 | (uint64_t{2} << 14) | (uint64_t{5} << 26)},
						  {Addr::TEX1_1, 0x61}, {Addr::CLAMP_1, 0x5}, {Addr::MIPTBP1_1, 0x123456789ull}, {Addr::MIPTBP2_1, 0x987654321ull},
						  {Addr::SCISSOR_1, 0x00FF0010'013F0020ull}, {Addr::ALPHA_1, 0x80000044ull}, {Addr::TEST_1, 0x5000D},
						  {Addr::FBA_1, 1}, {Addr::FRAME_1, 0x10 | (uint64_t{1} << 16)}, {Addr::ZBUF_1, 0x30},
						  {Addr::XYOFFSET_2, 0x00001000'00002000ull}, {Addr::SCISSOR_2, 0x01DF0000'027F0000ull},
						  {Addr::FRAME_2, kFrame2}, {Addr::ZBUF_2, kZbuf2}, {Addr::TEST_2, 0x30000},
						  {Addr::PRIM, GifReg::Prim(4, 1, true)}, {Addr::RGBAQ, GifReg::Rgbaq(0x11, 0x22, 0x33, 0x44, 2.5f)},
						  {Addr::ST, GifReg::St(0.25f, 0.75f)}, {Addr::UV, GifReg::Uv(0x123, 0x456)}, {Addr::FOG, uint64_t{0x7F} << 56}});
		// XY and Z are set directly in the current vertex; the other vertex fields come from the
		// register writes above and from the packed STQ at the end.
		GSGuestVertex& v = gs.Vertex();
		v.XY = 0x12345678;
		v.Z = 0x9ABCDEF0;

		StartTransfer(gs, Blit(0x500, 1, GSPsm::C_32), TrxPos(0, 0, 5, 9), TrxReg(8, 8), 0);
		// 24 bytes are six 32-bit pixels, so the upload stops inside its first row, at x = 5 + 6 =
		// 11 and y = 9. The temporary vector lives until the call ends, so its pointer is good for
		// that long.
		SendHwreg(gs, RandomBytes(24, 22).data(), 24);

		// PATH3: an A+D packet of five loops, two sent. Queued path: a tag of four vertices per loop.
		GifStreamBuilder path3;
		// The two A+D writes repeat the values FOGCOL and TEXA already have, so the packet moves
		// the path on to three loops left without changing the environment.
		path3.Tag(5, GIFDataFormat::Packed, {Reg::AD}).PackedAD(static_cast<uint32_t>(Addr::FOGCOL), 0x123456)
			.PackedAD(static_cast<uint32_t>(Addr::TEXA), 0x80000040ull);
		SendGif(gs, GifPath::Path3, path3.data(), path3.size());
		GifStreamBuilder queued;
		// Only the tag is sent. Two loops of twelve registers are four vertices each, which the
		// parser keeps as 2 * 4 = 8 loops of the three registers 2, 1, 4. That is what the block
		// later shows as NLOOP 8, NREG 3 and list 0x412.
		queued.Tag(2, GIFDataFormat::Packed,
			{Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA, Reg::XYZF2, Reg::STQ, Reg::RGBA,
				Reg::XYZF2});
		SendGif(gs, GifPath::Queued, queued.data(), queued.size());

		// Last, so that no tag resets it: the Q a packed STQ leaves.
		GifStreamBuilder stq;
		// S and T of this packet replace 0.25 and 0.75 in the vertex, while 0.375 stays pending
		// and the vertex keeps the Q of 2.5 from RGBAQ. The single loop is used up, so PATH2 ends
		// idle.
		stq.Tag(1, GIFDataFormat::Packed, {Reg::STQ}).PackedSTQ(1.0f, 2.0f, 0.375f);
		SendGif(gs, GifPath::Path2, stq.data(), stq.size());
		// Drops what building the state recorded as draws, but transfer records are still there
		// afterwards, which ALoadCountsAsOneUploadOfAllOfMemory asserts before it loads.
		gs.ClearRecords();
	}

	// The size is 425 bytes before memory, 4194304 of memory, four paths of 20 bytes and 4 bytes
	// of Q: 4194813. The query must accept a size of 0, keep the data pointer and its bytes, and
	// leave the queued triangle undrawn.
	TEST(GSFreeze, TheSizeQueryStoresOnlyTheSize)
	{
		FreezeRenderer gs;
		WriteRegs(gs, {{Addr::PRIM, GifReg::Prim(3)}});
		QueueTriangle(gs, GSRect{0, 0, 8, 8});
		uint8_t untouched[16];
		std::memset(untouched, 0x77, sizeof(untouched));
		GSFreezeData data{0, untouched};
		EXPECT_EQ(gs.FreezeTo(data, true), 0);
		EXPECT_EQ(data.size, 4194813);
		EXPECT_EQ(data.data, untouched);
		for (uint8_t b : untouched)
			EXPECT_EQ(b, 0x77);
		EXPECT_TRUE(gs.draws().empty());
	}

	TEST(GSFreeze, ASaveIntoTooSmallABufferWritesNothing)
	{
		FreezeRenderer gs;
		WriteRegs(gs, {{Addr::PRIM, GifReg::Prim(3)}});
		QueueTriangle(gs, GSRect{0, 0, 8, 8});
		std::vector<uint8_t> block(Layout::Size, 0x5A);
		// One byte too few is enough to refuse. The vector itself is full size, so a writer that
		// ignored the limit would be caught by the count below and not by a crash.
		GSFreezeData shorter{Layout::Size - 1, block.data()};
		EXPECT_EQ(gs.FreezeTo(shorter, false), -1);
		GSFreezeData null{Layout::Size, nullptr};
		EXPECT_EQ(gs.FreezeTo(null, false), -1);
		EXPECT_EQ(std::count(block.begin(), block.end(), 0x5A), static_cast<std::ptrdiff_t>(block.size()));
		// The refusal has to come before the flush: the triangle is still queued and no draw has
		// been recorded.
		EXPECT_TRUE(gs.draws().empty());
	}

	TEST(GSFreeze, SavingDrawsWhatIsQueuedAndMayAskForTheRenderersTargets)
	{
		for (bool readBack : {false, true})
		{
			GSStateOptions options;
			// With the option off the draw is still flushed, but the renderer is not asked to
			// write its targets back. Each pass builds its own renderer because the option is
			// given at construction.
			options.UserHacks_ReadTCOnClose = readBack;
			FreezeRenderer gs(options);
			WriteRegs(gs, {{Addr::PRIM, GifReg::Prim(3)}});
			QueueTriangle(gs, GSRect{0, 0, 8, 8});
			Freeze(gs);
			ASSERT_EQ(gs.draws().size(), 1u);
			EXPECT_EQ(gs.draws()[0].flushReason, GSFlushSaveState);
			EXPECT_EQ(gs.writeBacks, readBack ? 1 : 0);
		}
	}

	TEST(GSFreeze, TheFieldsLieAtTheirOffsets)
	{
		FreezeRenderer gs;
		BuildRichState(gs);
		// The 0xCD fill makes the eight bytes at 348 recognisable: the writer skips them, so they
		// must come back as found.
		const std::vector<uint8_t> block = Freeze(gs, 0xCD);
		const GSContextRegisters& c1 = gs.Env().CTXT[0];
		struct Field
		{
			const char* name;
			size_t offset;
			size_t bytes;
			uint64_t value;
		};
		// The offsets are plain numbers, so a change to the constants in GSFreezeLayout fails here
		// and does not move the expectation along with it. The transfer values follow from the
		// rich state: a rectangle from (5, 9) to (5 + 8, 9 + 8) = (13, 17), 256 bytes in total,
		// and start equal to end at 24 because all bytes received have been written. PATH3 is path
		// 2, hence 2 * 20 = 40 past the start of the paths.
		const Field fields[] = {
			{"version", 0, 4, 9},
			{"PRIM", 4, 8, gs.Env().PRIM.U64},
			{"PRMODECONT", 12, 8, 1},
			{"TEXCLUT", 20, 8, kTexclut},
			{"DIMX", 52, 8, 0x1234567012345670ull},
			{"PABE", 76, 8, 1},
			{"BITBLTBUF", 84, 8, Blit(0x500, 1, GSPsm::C_32).U64},
			{"TRXDIR", 92, 8, 0},
			{"TRXPOS", 100, 8, kTrxpos},
			{"TRXREG", 108, 8, kTrxreg},
			{"TRXREG again", 116, 8, kTrxreg},
			{"context 1 XYOFFSET", 124, 8, kXyoffset1},
			{"context 1 TEX0", 132, 8, c1.TEX0.U64},
			{"context 1 ZBUF", 212, 8, c1.ZBUF.U64},
			{"context 2 FRAME", 300, 8, kFrame2},
			{"context 2 ZBUF", 308, 8, kZbuf2 | (uint64_t{0x30} << 24)},
			{"vertex RGBA", 316, 4, 0x44332211},
			{"vertex Q", 320, 4, std::bit_cast<uint32_t>(2.5f)},
			{"vertex S (from the packed STQ)", 324, 4, std::bit_cast<uint32_t>(1.0f)},
			{"vertex T", 328, 4, std::bit_cast<uint32_t>(2.0f)},
			{"vertex UV", 332, 4, 0x04560123},
			{"vertex FOG", 336, 4, 0x7F},
			{"vertex XY", 340, 4, 0x12345678},
			{"vertex Z", 344, 4, 0x9ABCDEF0},
			{"unused, as found", 348, 8, 0xCDCDCDCDCDCDCDCDull},
			{"transfer x", 356, 4, 5 + 6},
			{"transfer y", 360, 4, 9},
			{"transfer w", 364, 4, 8},
			{"transfer h", 368, 4, 8},
			{"transfer BITBLTBUF", 372, 8, Blit(0x500, 1, GSPsm::C_32).U64},
			{"transfer TRXPOS", 380, 8, kTrxpos},
			{"transfer TRXREG", 388, 8, kTrxreg},
			{"transfer rectangle", 396, 8, 5 | (uint64_t{9} << 32)},
			{"transfer rectangle end", 404, 8, 13 | (uint64_t{17} << 32)},
			{"transfer total", 412, 4, 256},
			{"transfer start", 416, 4, 24},
			{"transfer end", 420, 4, 24},
			{"transfer write-active", 424, 1, 1},
			{"PATH3 tag", 4194729 + 40, 8, 3 | (uint64_t{1} << 60)},
			{"PATH3 registers", 4194729 + 48, 8, 0xE},
			{"PATH3 register index", 4194729 + 56, 4, 0},
			{"queued path tag", 4194729 + 60, 8, 8 | (uint64_t{3} << 60)},
			{"queued path registers", 4194729 + 68, 8, 0x412},
			{"Q", 4194809, 4, std::bit_cast<uint32_t>(0.375f)},
		};
		for (const Field& f : fields)
			EXPECT_EQ(Get(block, f.offset, f.bytes), f.value) << f.name;
		// Memory follows the one-byte write-active flag at 424 directly, without padding, so it
		// starts at the odd offset 425.
		EXPECT_EQ(std::memcmp(block.data() + 425, gs.LocalMemory().vm8(), GSLocalMemory::MemorySize), 0);
		// The writer builds the stored tag aside: the running path still holds only the first half
		// of its tag, as the parser left it.
		EXPECT_EQ(gs.Path(2).tag.U64[1], 0u);
	}

	// What a state looks like from outside, taken before the GS that holds it goes away (only one
	// GS memory exists at a time).
	struct Observed
	{
		std::vector<uint64_t> env;
		GSGuestVertex vertex;
		// Kept as bits, so the comparison is exact even for values such as NaN or negative zero
		// that do not compare as floats would suggest.
		uint32_t pendingQBits;
		std::vector<int64_t> transfer;
		std::vector<std::vector<uint64_t>> paths;
		bool scissorEmpty;

		// Copies all it looks at and holds no reference to the renderer, so it stays usable after
		// the renderer is destroyed.
		explicit Observed(const FreezeRenderer& gs)
			: env(EnvironmentWords(gs.Env()))
			, vertex(gs.CurrentVertex())
			, pendingQBits(std::bit_cast<uint32_t>(gs.PendingQ()))
			, transfer(TransferWords(gs.Transfer()))
			, scissorEmpty(gs.ScissorEmpty())
		{
			// The index runs over PATH1 to PATH3 and then the queued path as number 3.
			for (int p = 0; p < 4; p++)
				paths.push_back(PathWords(gs.Path(p)));
		}
	};

	bool MemoryMatchesBlock(const GSState& gs, const std::vector<uint8_t>& block)
	{
		// The offset is that of the version-9 layout. Tests of older layouts therefore compare
		// with the version-9 block they were made from, and not with the block they load.
		return std::memcmp(gs.LocalMemory().vm8(), block.data() + Layout::MemoryOffset, GSLocalMemory::MemorySize) == 0;
	}

	// The rest of the rich state's upload and of its open PATH3 packet.
	void ContinueRichState(FreezeRenderer& gs)
	{
		// 24 of the 256 bytes were sent before the save, which leaves 232. The same arguments must
		// yield the same bytes on each call, as the test runs this on the original and on the
		// restored GS and compares the results.
		const std::vector<uint8_t> rest = RandomBytes(232, 23);
		SendHwreg(gs, rest.data(), rest.size());
		GifStreamBuilder path3;
		// Three A+D writes for the three loops left. The stream has no tag, so it makes sense only
		// to a path whose open packet was restored. SCANMSK ends at 2.
		for (int i = 0; i < 3; i++)
			path3.PackedAD(static_cast<uint32_t>(Addr::SCANMSK), static_cast<uint64_t>(i));
		SendGif(gs, GifPath::Path3, path3.data(), path3.size());
	}

	TEST(GSFreeze, LoadingRestoresTheStateAndItRunsOnAsTheOriginalDoes)
	{
		std::vector<uint8_t> block, finalBlock;
		std::unique_ptr<Observed> saved;
		{
			// The original lives in its own scope, since its GS memory has to be gone before the
			// restored one is built. The block, the observation and the final block are what
			// outlives it.
			FreezeRenderer original;
			BuildRichState(original);
			block = Freeze(original);
			saved = std::make_unique<Observed>(original);
			ContinueRichState(original);
			finalBlock = Freeze(original);
		}

		FreezeRenderer restored;
		WriteRegs(restored, {{Addr::PRIM, GifReg::Prim(3)}});
		// Gives the load something to flush: the triangle belongs to the state being replaced and
		// must be drawn before that state goes.
		QueueTriangle(restored, GSRect{0, 0, 8, 8});
		// A value other than 0, so that the reset to 0 by the load can be seen.
		GSState::s_frameNumber = 7;
		ASSERT_EQ(Defrost(restored, block), 0);
		ASSERT_EQ(restored.draws().size(), 1u);
		EXPECT_EQ(restored.draws()[0].flushReason, GSFlushLoadSaveState);
		EXPECT_EQ(GSState::s_frameNumber, 0);

		const Observed now(restored);
		EXPECT_EQ(now.env, saved->env);
		// PRMODE has no place in a version-9 block, where PRIM at 4 is followed by PRMODECONT at
		// 12, so the load has to leave it at zero.
		EXPECT_EQ(restored.Env().PRMODE.U64, 0u);
		EXPECT_EQ(std::memcmp(&now.vertex, &saved->vertex, sizeof(GSGuestVertex)), 0);
		EXPECT_EQ(now.pendingQBits, std::bit_cast<uint32_t>(0.375f));
		EXPECT_EQ(now.transfer, saved->transfer);
		EXPECT_EQ(now.paths, saved->paths);
		EXPECT_EQ(now.scissorEmpty, saved->scissorEmpty);
		EXPECT_TRUE(MemoryMatchesBlock(restored, block));

		// The context PRIM names is the current one, with its derived state.
		EXPECT_EQ(restored.CurrentContext(), &restored.Env().CTXT[1]);
		// These derived values are not stored in the block; they must be worked out from the
		// loaded registers: 0x20 * 32 = 0x400 for the frame and 0x40 * 32 = 0x800 for the depth
		// buffer.
		EXPECT_EQ(restored.XyOffsetCache()[0], restored.Env().CTXT[1].xyOffset[0]);
		EXPECT_EQ(restored.Env().CTXT[1].frameOffset.bp, 0x400u);
		EXPECT_EQ(restored.Env().CTXT[1].zbufOffset.bp, 0x800u);
		EXPECT_EQ(restored.Env().CTXT[1].zbufOffset.psm, 0x31u);

		// Saving again gives the same block, and the rest of the upload and of the open packet
		// ends where it did on the original.
		EXPECT_TRUE(WithoutIdleRegisterLists(Freeze(restored)) == WithoutIdleRegisterLists(block));
		ContinueRichState(restored);
		// Direction 3 means no transfer is active: the 232 bytes completed the upload exactly.
		EXPECT_EQ(restored.Env().TRXDIR.XDIR, 3u);
		EXPECT_EQ(restored.Path(2).nloop, 0u);
		// Compared with == inside EXPECT_TRUE, so a failure does not print two blocks of 4 MB.
		EXPECT_TRUE(WithoutIdleRegisterLists(Freeze(restored)) == WithoutIdleRegisterLists(finalBlock));
	}

	// A load writes all of local memory: a renderer that mirrors memory in textures hears of it as
	// of one upload that covers the 4 MB, and nothing recorded of the memory it replaced remains.
	TEST(GSFreeze, ALoadCountsAsOneUploadOfAllOfMemory)
	{
		std::vector<uint8_t> block;
		{
			FreezeRenderer original;
			BuildRichState(original);
			block = Freeze(original);
		}
		FreezeRenderer restored;
		// Gives the target transfer records of its own, so that the count of one after the load
		// proves the old ones were dropped and not merely that none existed.
		BuildRichState(restored);
		ASSERT_FALSE(restored.TransferRecords().empty());
		// Read before the load, because the record must carry the draw number that was current
		// then.
		const int64_t draws = GSState::s_drawCounter;
		ASSERT_EQ(Defrost(restored, block), 0);
		ASSERT_EQ(restored.TransferRecords().size(), 1u);
		const GSTransferRecord& r = restored.TransferRecords()[0];
		EXPECT_EQ(r.kind, GSTransferRecord::HostToLocal);
		EXPECT_FALSE(r.movedOnGpu);
		EXPECT_EQ(r.drawNumber, draws);
		const uint32_t dbp = static_cast<uint32_t>(r.BITBLTBUF.DBP);
		const uint32_t dbw = static_cast<uint32_t>(r.BITBLTBUF.DBW);
		const uint32_t dpsm = static_cast<uint32_t>(r.BITBLTBUF.DPSM);
		// The format and shape of the upload are left open. What counts is that it starts at block
		// 0, ends at the last block, and that its pixels add up to the memory size, as 1024 * 1024
		// pixels of 32 bits would.
		EXPECT_EQ(GSLocalMemory::BlockNumberAt(dbp, dbw, dpsm, r.rect), 0u);
		EXPECT_EQ(GSLocalMemory::EndBlockOfRect(dbp, dbw, dpsm, r.rect), GSLocalMemory::BlockCount - 1);
		EXPECT_EQ(static_cast<size_t>(r.rect.right - r.rect.left) * (r.rect.bottom - r.rect.top) * GSPsmInfoFor(dpsm).storageBits / 8,
			GSLocalMemory::MemorySize);
	}

	TEST(GSFreeze, ThePathStatesComeBackAsTheParserLeftThem)
	{
		struct Case
		{
			const char* name;
			uint32_t nloop;
			GIFDataFormat flg;
			std::vector<Reg> regs;
			// The expected loop kind: 1 for lists of A+D, 2 for one, three or four vertices with
			// fog, 3 for the vertex without fog and 0 for the rest, two vertices included. The 20
			// bytes stored per path are tag, list and index, so the loader has to find the kind
			// again from the list.
			uint32_t kind;
		};
		const std::vector<Reg> vertex = {Reg::STQ, Reg::RGBA, Reg::XYZF2};
		auto repeated = [](const std::vector<Reg>& regs, size_t times) {
			std::vector<Reg> out;
			for (size_t i = 0; i < times; i++)
				out.insert(out.end(), regs.begin(), regs.end());
			return out;
		};
		const Case cases[] = {
			{"A+D", 3, GIFDataFormat::Packed, {Reg::AD, Reg::AD}, 1},
			{"sixteen A+D", 2, GIFDataFormat::Packed, repeated({Reg::AD}, 16), 1},
			{"one vertex", 2, GIFDataFormat::Packed, vertex, 2},
			{"three vertices", 2, GIFDataFormat::Packed, repeated(vertex, 3), 2},
			{"four vertices", 2, GIFDataFormat::Packed, repeated(vertex, 4), 2},
			{"two vertices", 2, GIFDataFormat::Packed, repeated(vertex, 2), 0},
			{"vertex without fog", 2, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, Reg::XYZ2}, 3},
			{"other registers", 2, GIFDataFormat::Packed, {Reg::RGBA, Reg::FOG, Reg::UV}, 0},
			{"register list", 4, GIFDataFormat::Reglist, {Reg::RGBA, Reg::STQ}, 0},
			{"image", 4, GIFDataFormat::Image, {Reg::RGBA}, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GIFPacketTag tag{};
			tag.NLOOP = c.nloop;
			tag.EOP = 1;
			tag.FLG = static_cast<uint64_t>(c.flg);
			// NREG has four bits, so sixteen registers are written as 0. The case with sixteen A+D
			// covers this.
			tag.NREG = c.regs.size() & 15;
			// Each register takes four bits, the first one lowest: STQ, RGBA, XYZF2 give 0x412.
			for (size_t i = 0; i < c.regs.size(); i++)
				tag.REGS |= static_cast<uint64_t>(c.regs[i]) << (4 * i);
			std::vector<uint8_t> block;
			std::vector<uint64_t> parsedPath;
			{
				FreezeRenderer parsed;
				GifStreamBuilder stream;
				stream.RawTag(tag);
				// Nothing follows the tag, so the path is saved with all its loops still to come.
				SendGif(parsed, GifPath::Path3, stream.data(), stream.size());
				block = Freeze(parsed);
				parsedPath = PathWords(parsed.Path(2));
			}

			FreezeRenderer restored;
			ASSERT_EQ(Defrost(restored, block), 0);
			EXPECT_EQ(PathWords(restored.Path(2)), parsedPath);
			EXPECT_EQ(restored.Path(2).kind, c.kind);
			// PathWords already compares EOP between the two; this makes sure it is set and not
			// lost on both sides alike.
			EXPECT_EQ(restored.Path(2).tag.EOP, 1u);
		}
	}

	// Saving reads the paths and writes nothing into them: a packet cut in the middle goes on
	// exactly as it would have without the save.
	TEST(GSFreeze, SavingLeavesTheRunningPathsAsTheyAre)
	{
		GIFPacketTag tag{};
		tag.NLOOP = 4;
		tag.EOP = 1;
		tag.FLG = static_cast<uint64_t>(GIFDataFormat::Packed);
		// Nine registers are three vertices per loop, one of the patterns with a loop kind of its
		// own.
		tag.NREG = 9;
		for (uint32_t i = 0; i < 9; i++)
			tag.REGS |= static_cast<uint64_t>(i % 3 == 0 ? Reg::STQ : i % 3 == 1 ? Reg::RGBA : Reg::XYZF2) << (4 * i);
		GifStreamBuilder stream;
		stream.RawTag(tag);
		// Five of the 36 quadwords: one whole vertex, then STQ and RGBA of the next. The save thus
		// falls in the middle of a vertex.
		for (int q = 0; q < 5; q++)
			stream.Qword(0, 0);

		FreezeRenderer gs;
		SendGif(gs, GifPath::Path2, stream.data(), stream.size());
		// Without loops left the comparison below would say nothing about an open packet.
		ASSERT_GT(gs.Path(1).nloop, 0u);
		GSGifPathState before[4];
		for (int p = 0; p < 4; p++)
			before[p] = gs.Path(p);
		Freeze(gs);
		for (int p = 0; p < 4; p++)
			EXPECT_EQ(std::memcmp(&gs.Path(p), &before[p], sizeof(GSGifPathState)), 0) << "path " << p;
	}

	TEST(GSFreeze, ARegisterIndexSurvivesOnlyWithoutLoopsLeft)
	{
		std::vector<uint8_t> block;
		{
			FreezeRenderer parsed;
			GifStreamBuilder s;
			// One of three registers is sent, so the path stands at index 1 of its first loop with
			// both loops still counted.
			s.Tag(2, GIFDataFormat::Packed, {Reg::RGBA, Reg::FOG, Reg::UV}).PackedRGBA(1, 2, 3, 4);
			SendGif(parsed, GifPath::Path3, s.data(), s.size());
			ASSERT_EQ(parsed.Path(2).reg, 1u);
			block = Freeze(parsed);
		}
		EXPECT_EQ(Get(block, Layout::PathsOffset + 2 * Layout::PathSize + 16, 4), 1u);

		{
			FreezeRenderer restored;
			ASSERT_EQ(Defrost(restored, block), 0);
			// With loops left the loader drops the stored index and starts the loop at its first
			// register, although the block does hold a 1 there.
			EXPECT_EQ(restored.Path(2).nloop, 2u);
			EXPECT_EQ(restored.Path(2).reg, 0u);
		}

		// Without loops the stored index is kept as it is.
		Put(block, Layout::PathsOffset + 2 * Layout::PathSize, 2, 0);
		// The two-byte write before this clears the loop count and, with bit 15, EOP. The index 5
		// lies within the allowed 0 to 15, so the block is still accepted.
		Put(block, Layout::PathsOffset + 2 * Layout::PathSize + 16, 4, 5);
		FreezeRenderer idle;
		ASSERT_EQ(Defrost(idle, block), 0);
		EXPECT_EQ(idle.Path(2).nloop, 0u);
		EXPECT_EQ(idle.Path(2).reg, 5u);
	}

	TEST(GSFreeze, TheSecondTrxregWins)
	{
		std::vector<uint8_t> block;
		{
			FreezeRenderer original;
			BuildRichState(original);
			block = Freeze(original);
		}
		// Only the first of the two stored copies is changed. The loaded value still has to be the
		// one from the second copy.
		Put(block, Layout::TrxregOffset, 8, 0x123'00000456ull);
		FreezeRenderer restored;
		ASSERT_EQ(Defrost(restored, block), 0);
		EXPECT_EQ(restored.Env().TRXREG.U64, kTrxreg);
	}

	TEST(GSFreeze, LoadingAppliesTheCurrentContextsTextureIncludingItsClutLoad)
	{
		std::vector<uint8_t> block;
		uint64_t tex0Stored;
		{
			FreezeRenderer original;
			// A palette of 256 entries laid out as 16 by 16 pixels at block 0x900. Entry i is
			// 0xFF000000 | i, so entry 17 lies at (1, 1).
			for (uint32_t i = 0; i < 256; i++)
				SetPixel(original, GSPsm::C_32, static_cast<int>(i % 16), static_cast<int>(i / 16), 0x900, 1, 0xFF000000u | i);
			GIFRegTEX0 tex0{};
			tex0.PSM = GSPsm::P_8;
			tex0.CBP = 0x900;
			// CLD = 1 asks for a palette load when TEX0 is applied, which is the side effect the
			// loader must reproduce.
			tex0.CLD = 1;
			WriteRegs(original, {{Addr::PRIM, GifReg::Prim(4, 0, true)}, {Addr::TEX0_1, tex0.U64}});
			block = Freeze(original);
			// Taken from the environment and not from tex0, so the comparison is with what the GS
			// kept of the write.
			tex0Stored = original.Env().CTXT[0].TEX0.U64;
		}

		FreezeRenderer restored;
		// A new GS has a pending state other than zero, so the zero after the load shows that the
		// palette load really took place.
		ASSERT_NE(restored.LocalMemory().Clut().PendingState(), 0u);
		ASSERT_EQ(Defrost(restored, block), 0);
		EXPECT_EQ(restored.LocalMemory().Clut().StoredCbp(), 0x900u);
		EXPECT_EQ(restored.LocalMemory().Clut().PendingState(), 0u);
		EXPECT_EQ(restored.Env().CTXT[0].TEX0.U64, tex0Stored);
	}

	TEST(GSFreeze, AReadInProgressContinuesWithTheSameBytes)
	{
		std::vector<uint8_t> block;
		std::vector<uint8_t> rest(192);
		{
			FreezeRenderer original;
			FillMemoryRandom(original, 24);
			// 16 by 4 pixels of 32 bits are 256 bytes. The first read takes four quadwords, 64
			// bytes, and leaves 192 for the three pieces that follow.
			StartTransfer(original, Blit(0, 0, 0, 0x300, 1, GSPsm::C_32), TrxPos(4, 4, 0, 0), TrxReg(16, 4), 1);
			uint8_t first[64];
			FifoRead(original, first, 4);
			block = Freeze(original);
			for (int piece = 0; piece < 3; piece++)
				FifoRead(original, rest.data() + 64 * piece, 4);
		}

		FreezeRenderer restored;
		// Whatever this GS's transfer buffer held before (the allocator may even hand it the
		// original's buffer, bytes and all).
		std::memset(restored.Transfer().buffer, 0x5A, 256);
		// The bytes still to be read must now come from what the load restored, since the 0x5A
		// pattern fills all 256 bytes of the buffer.
		ASSERT_EQ(Defrost(restored, block), 0);
		std::vector<uint8_t> again(192);
		for (int piece = 0; piece < 3; piece++)
			FifoRead(restored, again.data() + 64 * piece, 4);
		EXPECT_EQ(again, rest);
		EXPECT_EQ(restored.Env().TRXDIR.XDIR, 3u);
	}

	// A version-9 block rewritten in an older layout, the fields that version did not read filled
	// with a marker.
	std::vector<uint8_t> OlderLayout(const std::vector<uint8_t>& v9, uint32_t version, uint8_t marker)
	{
		std::vector<uint8_t> out;
		auto copy = [&](size_t from, size_t n) { out.insert(out.end(), v9.begin() + static_cast<std::ptrdiff_t>(from), v9.begin() + static_cast<std::ptrdiff_t>(from + n)); };
		auto fill = [&](size_t n) { out.insert(out.end(), n, marker); };
		// The version takes four bytes but just the lowest is filled in, which is enough for
		// versions below 256.
		out = {static_cast<uint8_t>(version), 0, 0, 0};
		copy(4, 8);
		if (version < 7)
			fill(8);
		// From PRMODECONT at 12 up to the first context at 124. Before version 7 eight more bytes
		// stood between PRIM and this part.
		copy(12, 112);
		for (size_t ctx : {size_t{124}, size_t{220}})
		{
			// XYOFFSET, TEX0 and TEX1, then for versions below 7 eight extra bytes, then the other
			// nine registers in 72 bytes. Below version 5 another 28 bytes follow each context.
			copy(ctx, 24);
			if (version < 7)
				fill(8);
			copy(ctx + 24, 72);
			if (version < 5)
				fill(28);
		}
		// The 32 bytes of the vertex, the eight unused ones and the transfer's x and y, up to 364.
		// The 61 bytes from there to 425 (size, register copies, rectangle, counters and flag) did
		// not exist before version 9.
		copy(316, 48);
		// Memory with the four paths (80 bytes) and Q (4 bytes) behind it. Versions 7 and 8 thus
		// come to 4194813 - 61 = 4194752 bytes, 5 and 6 to 24 more, and those below 5 to 80 more.
		copy(Layout::MemoryOffset, GSLocalMemory::MemorySize + 84);
		return out;
	}

	// The rich state's version-9 block, and what the GS showed when it was taken.
	std::vector<uint8_t> FreezeRichState(std::unique_ptr<Observed>* observed)
	{
		// The GS is destroyed on return, so callers are free to build the next one at once.
		FreezeRenderer original;
		BuildRichState(original);
		std::vector<uint8_t> block = Freeze(original);
		*observed = std::make_unique<Observed>(original);
		return block;
	}

	TEST(GSFreeze, OlderVersionsLoadWithAFreshUpload)
	{
		std::unique_ptr<Observed> saved;
		const std::vector<uint8_t> v9 = FreezeRichState(&saved);
		// Covers each of the three older layouts, including both sides of the changes at versions
		// 7 and 5.
		for (uint32_t version : {8u, 7u, 6u, 5u, 4u, 0u})
		{
			SCOPED_TRACE(version);
			// If the loader took a skipped field for a register, the 0xEE bytes would turn up in
			// the environment and fail the comparison.
			std::vector<uint8_t> block = OlderLayout(v9, version, 0xEE);
			ASSERT_EQ(static_cast<int32_t>(block.size()), Layout::SizeFor(version));
			FreezeRenderer restored;
			ASSERT_EQ(Defrost(restored, block), 0);
			const Observed now(restored);
			EXPECT_EQ(now.env, saved->env);
			EXPECT_EQ(now.paths, saved->paths);
			EXPECT_TRUE(MemoryMatchesBlock(restored, v9));

			const GSTransferState& t = restored.Transfer();
			// The position 11 = 5 + 6 comes from the block. The size and rectangle must be derived
			// from TRXREG and TRXPOS, and the counters start at zero because these layouts carry
			// none.
			EXPECT_EQ(t.x, 11);
			EXPECT_EQ(t.y, 9);
			EXPECT_EQ(t.w, 8);
			EXPECT_EQ(t.h, 8);
			EXPECT_EQ(t.rect[0], 5);
			EXPECT_EQ(t.rect[1], 9);
			EXPECT_EQ(t.rect[2], 13);
			EXPECT_EQ(t.rect[3], 17);
			EXPECT_EQ(t.total, 0);
			EXPECT_EQ(t.start, 0);
			EXPECT_EQ(t.end, 0);
			EXPECT_TRUE(t.writeActive);
			EXPECT_EQ(t.BITBLTBUF.U64, restored.Env().BITBLTBUF.U64);
			EXPECT_EQ(t.TRXPOS.U64, kTrxpos);
			EXPECT_EQ(t.TRXREG.U64, kTrxreg);
		}
	}

	// A game may write TRXPOS for its next transfer before it saves: older blocks, which carry
	// only the position, then hold one outside the rectangle of the registers they carry. Such a
	// block loads, and its upload starts afresh at the rectangle's corner; a position that the
	// transfer could have reached is kept.
	TEST(GSFreeze, AnOlderBlockWhosePositionLiesOutsideItsUploadStartsItAtTheCorner)
	{
		std::unique_ptr<Observed> saved;
		const std::vector<uint8_t> v9 = FreezeRichState(&saved);
		struct Case
		{
			const char* name;
			// Unsigned because they are written as raw bytes: 0x80000000 is read back as the
			// lowest negative number. A position is kept when x lies in 5 to 12 and y in 9 to 16;
			// (5, 17), where a finished transfer ends up, is kept as well, while (11, 18) is not.
			uint32_t x, y;
			int32_t expectedX, expectedY;
		};
		// The upload's rectangle runs from (5, 9) to (13, 17).
		const Case cases[] = {
			{"far to the right", 100, 9, 5, 9},
			{"left of it", 4, 10, 5, 9},
			{"at its right edge", 13, 10, 5, 9},
			{"above it", 11, 8, 5, 9},
			{"past its last row", 11, 18, 5, 9},
			{"hostile numbers", 0x80000000u, 0x7FFFFFFFu, 5, 9},
			{"inside", 12, 16, 12, 16},
			{"one past the last row", 5, 17, 5, 17},
		};
		for (uint32_t version : {8u, 7u, 5u, 0u})
		{
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << "version " << version << ", " << c.name);
				std::vector<uint8_t> moved = v9;
				// Offsets 356 and 360 are the transfer's x and y in version 9. They are changed
				// before the conversion, because OlderLayout moves them to another place.
				Put(moved, 356, 4, c.x);
				Put(moved, 360, 4, c.y);
				FreezeRenderer restored;
				std::vector<uint8_t> block = OlderLayout(moved, version, 0);
				ASSERT_EQ(Defrost(restored, block), 0);
				const Observed now(restored);
				EXPECT_EQ(now.env, saved->env);
				EXPECT_EQ(now.paths, saved->paths);
				EXPECT_TRUE(MemoryMatchesBlock(restored, v9));

				const GSTransferState& t = restored.Transfer();
				EXPECT_EQ(t.x, c.expectedX);
				EXPECT_EQ(t.y, c.expectedY);
				EXPECT_EQ((std::array{t.rect[0], t.rect[1], t.rect[2], t.rect[3]}), (std::array{5, 9, 13, 17}));
				EXPECT_EQ((std::array{t.total, t.start, t.end}), (std::array{0, 0, 0}));
				EXPECT_TRUE(t.writeActive);

				// The upload started afresh takes a whole rectangle of data from its corner.
				if (c.expectedX != 5 || c.expectedY != 9)
					continue;
				// The full 8 * 8 * 4 = 256 bytes, not the 232 that were left: nothing of the
				// earlier 24 bytes counts any more.
				const std::vector<uint8_t> image = RandomBytes(8 * 8 * 4, 23);
				SendHwreg(restored, image.data(), image.size());
				for (int i = 0; i < 64; i++)
				{
					uint32_t expected;
					std::memcpy(&expected, &image[4 * i], 4);
					// Pixels arrive row by row, so number 10 belongs at (5 + 2, 9 + 1) = (7, 10).
					ASSERT_EQ(PixelAt(restored, GSPsm::C_32, 5 + i % 8, 9 + i / 8, 0x500, 1), expected) << i;
				}
			}
		}
	}

	// What a refused block must not change.
	struct Untouched
	{
		GSStateSnapshot state;
		std::vector<uint8_t> memory;
		size_t draws;
	};

	Untouched Capture(const FreezeRenderer& gs)
	{
		// Copies the 4 MB, as the loader would overwrite them in place if it went wrong.
		return {gs.Snapshot(), std::vector<uint8_t>(gs.LocalMemory().vm8(), gs.LocalMemory().vm8() + GSLocalMemory::MemorySize),
			gs.draws().size()};
	}

	void ExpectUntouched(const FreezeRenderer& gs, const Untouched& before)
	{
		EXPECT_EQ(gs.Snapshot(), before.state);
		EXPECT_TRUE(std::memcmp(gs.LocalMemory().vm8(), before.memory.data(), GSLocalMemory::MemorySize) == 0);
		EXPECT_EQ(gs.draws().size(), before.draws);
		// The three indices are the triangle from BuildTarget, still waiting to be drawn. The
		// target must therefore have been set up by that function.
		EXPECT_EQ(gs.CurrentIndexBuffer().count, 3u);
	}

	// A GS with its own registers, memory and a queued draw, to be loaded into.
	void BuildTarget(FreezeRenderer& gs)
	{
		FillMemoryRandom(gs, 25);
		// TEXA and FRAME_1 differ from the values in the rich state, so a load that stops halfway
		// leaves a trace.
		WriteRegs(gs, {{Addr::TEXA, 0x12}, {Addr::FRAME_1, 0x30 | (uint64_t{1} << 16)}, {Addr::PRIM, GifReg::Prim(3)}});
		QueueTriangle(gs, GSRect{0, 0, 8, 8});
	}

	TEST(GSFreeze, ANewerVersionIsRefusedWithAMessage)
	{
		std::vector<uint8_t> block;
		{
			FreezeRenderer original;
			BuildRichState(original);
			block = Freeze(original);
		}
		// One above the current version 9, with the size unchanged, so it is the version alone
		// that leads to the refusal.
		Put(block, 0, 4, 10);

		FreezeRenderer target;
		BuildTarget(target);
		const Untouched before = Capture(target);
		// Started after the target is built, so the captured lines can come only from the load.
		LogCapture log;
		EXPECT_EQ(Defrost(target, block), -1);
		EXPECT_EQ(log.lines(), std::vector<std::string>{"GS: Savestate version is incompatible.  Load aborted."});
		ExpectUntouched(target, before);
	}

	TEST(GSFreeze, BlocksThatDoNotHoldTogetherAreRefusedAndChangeNothing)
	{
		std::vector<uint8_t> valid;
		{
			FreezeRenderer original;
			BuildRichState(original);
			valid = Freeze(original);
		}
		const size_t path0 = Layout::PathsOffset;

		struct Case
		{
			const char* name;
			std::function<void(std::vector<uint8_t>&)> damage;
		};
		// Makes a damage function that overwrites one field. The inner lambda captures by value,
		// since the arguments are gone by the time it is called.
		auto field = [](size_t offset, size_t bytes, uint64_t value) {
			return [=](std::vector<uint8_t>& b) { Put(b, offset, bytes, value); };
		};
		// Most numbers sit just past a limit of the valid block, which has total 256, start and
		// end 24 and the rectangle (5, 9) to (13, 17). 257 is one past the total, 25 one past the
		// end, 4194305 one past the 4 MB buffer, and a start of 16 would leave 8 received bytes
		// unwritten. Unlike in older versions, a position outside the rectangle is refused here
		// and not moved to the corner.
		const Case cases[] = {
			{"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
			{"a version-8 block one byte short", [&](std::vector<uint8_t>& b) {
				 // Replaces the whole block by the older layout before cutting it, so the size
				 // needed depends on the version found in the first four bytes.
				 b = OlderLayout(valid, 8, 0);
				 b.pop_back();
			 }},
			{"a version-0 block one byte short", [&](std::vector<uint8_t>& b) {
				 b = OlderLayout(valid, 0, 0);
				 b.pop_back();
			 }},
			{"only the version", [](std::vector<uint8_t>& b) { b.resize(4); }},
			{"three bytes", [](std::vector<uint8_t>& b) { b.resize(3); }},
			{"total past the buffer", field(Layout::TransferTotalOffset, 4, 4194305)},
			{"negative total", field(Layout::TransferTotalOffset, 4, 0xFFFFFFFB)},
			{"end past the total", field(Layout::TransferEndOffset, 4, 257)},
			{"start past the end", field(Layout::TransferStartOffset, 4, 25)},
			{"negative start", field(Layout::TransferStartOffset, 4, 0xFFFFFFFF)},
			{"received upload bytes not written", field(Layout::TransferStartOffset, 4, 16)},
			{"width not the copied RRW", field(364, 4, 9)},
			{"height not the copied RRH", field(368, 4, 4096)},
			{"rectangle not from the copies", field(404, 4, 14)},
			{"x left of the rectangle", field(356, 4, 4)},
			{"x at its right edge", field(356, 4, 13)},
			{"x far outside", field(356, 4, 0x80000000)},
			{"y above the rectangle", field(360, 4, 8)},
			{"y past its last row", field(360, 4, 18)},
			{"a register index past sixteen", field(path0 + Layout::PathSize + 16, 4, 16)},
			{"a huge register index", field(path0 + 3 * Layout::PathSize + 16, 4, 0xFFFFFFFF)},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Each case damages its own copy and loads into a new target, so no case can influence
			// the next.
			std::vector<uint8_t> block = valid;
			c.damage(block);
			FreezeRenderer target;
			BuildTarget(target);
			const Untouched before = Capture(target);
			LogCapture log;
			EXPECT_EQ(Defrost(target, block), -1);
			// Damaged blocks are refused silently; the message belongs to the version check.
			EXPECT_TRUE(log.lines().empty());
			ExpectUntouched(target, before);
		}

		// No record, no data, no size.
		FreezeRenderer target;
		BuildTarget(target);
		// One target serves all three calls, as each refusal must leave it as it was.
		const Untouched before = Capture(target);
		std::vector<uint8_t> block = valid;
		GSFreezeData noData{Layout::Size, nullptr};
		GSFreezeData noSize{0, block.data()};
		EXPECT_EQ(target.DefrostFrom(nullptr), -1);
		EXPECT_EQ(target.DefrostFrom(&noData), -1);
		EXPECT_EQ(target.DefrostFrom(&noSize), -1);
		ExpectUntouched(target, before);
	}
} // namespace
