// Host-to-local uploads, local-to-host reads and the overlap check that draws queued draws before
// a transfer touches their memory, driven through GIF packets and the FIFO read.

#include "GSTransferTestUtil.h"

#include "core/GS/Dump/GSDump.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Dump/GSDumpFormat.h"

#include "TempDir.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

using namespace kvex::test;
using Addr = GIFRegAddress;

namespace
{
	// Keeps, for every draw handed to it, how many memory writes had been announced before it and
	// what one watched word of memory held at that moment.
	class WatchingRenderer : public RecordingRenderer
	{
	public:
		// Index into memory as 32-bit words, not bytes; a block is 64 words, so the overlap cases
		// pass the destination block times 64.
		uint32_t watchedWord = 0;
		std::vector<size_t> writesBeforeDraw;
		std::vector<uint32_t> wordAtDraw;

		// Samples memory and the event list before handing over to the base class. Both vectors
		// gain one entry per call, so index i in either describes the same draw.
		void RenderDraw() override
		{
			size_t writes = 0;
			// The bool adds 1 for a write and 0 for a read, so announced reads do not count.
			for (const RecordedMemoryEvent& e : memoryEvents())
				writes += e.write;
			writesBeforeDraw.push_back(writes);
			wordAtDraw.push_back(LocalMemory().vm32()[watchedWord]);
			RecordingRenderer::RenderDraw();
		}

		// The renderer takes ownership of the dump. CloseDump destroys it, which has to happen
		// before a test opens the written file.
		void SetDump(std::unique_ptr<GSDumpBase> dump) { m_dump = std::move(dump); }
		void CloseDump() { m_dump.reset(); }
	};

	// Compares a tightly packed image, w * 4 bytes a row, with C_32 pixels whose top left corner
	// is (x0, y0). A failed ASSERT leaves this helper alone; the calling test carries on with its
	// next statement.
	void ExpectImageInMemory(const GSState& gs, const std::vector<uint8_t>& image, uint32_t bp, uint32_t bw, int x0, int y0, int w, int h)
	{
		for (int y = 0; y < h; y++)
		{
			for (int x = 0; x < w; x++)
			{
				uint32_t expected;
				// Copied rather than cast, because the byte vector promises no alignment for a
				// 32-bit load.
				std::memcpy(&expected, &image[static_cast<size_t>(y * w + x) * 4], 4);
				ASSERT_EQ(PixelAt(gs, GSPsm::C_32, x0 + x, y0 + y, bp, bw), expected) << x << "," << y;
			}
		}
	}

	TEST(GSUpload, AWholeImageInOnePieceIsWrittenAtOnceWithoutTheBuffer)
	{
		RecordingRenderer gs;
		const std::vector<uint8_t> image = RandomBytes(64 * 32 * 4, 1);
		// Fills the staging buffer with a known pattern over the length of the image, so a copy
		// through it would show up in the byte check below.
		std::memset(gs.Transfer().buffer, 0xA5, image.size());
		StartTransfer(gs, Blit(0x40, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(64, 32), 0);
		SendImage(gs, image);

		EXPECT_EQ(gs.Env().TRXDIR.XDIR, 3u);
		// 64 x 32 pixels of 4 bytes make 8192. With start, end and total equal, the transfer has
		// received and written out everything it asked for.
		EXPECT_EQ(gs.Transfer().start, 8192);
		EXPECT_EQ(gs.Transfer().end, 8192);
		EXPECT_EQ(gs.Transfer().total, 8192);
		for (size_t i = 0; i < image.size(); i++)
			ASSERT_EQ(gs.Transfer().buffer[i], 0xA5) << "buffer byte " << i;
		ASSERT_EQ(gs.memoryEvents().size(), 1u);
		EXPECT_EQ(gs.memoryEvents()[0].rect, (GSRect{0, 0, 64, 32}));
		ExpectImageInMemory(gs, image, 0x40, 1, 0, 0, 64, 32);
	}

	TEST(GSUpload, PiecesAreBufferedAndWrittenWhenTheLastByteArrives)
	{
		const std::vector<uint8_t> image = RandomBytes(64 * 32 * 4, 2);
		struct Delivery
		{
			const char* name;
			// Has to divide 8192 exactly. Otherwise the test for the last piece below would never
			// match, and the final slice would run past the image.
			size_t piece; // bytes per call; 8 goes through HWREG
		};
		// The same 8192 bytes arrive in 1024, 512 or 8 calls; the outcome must not depend on the
		// path or the piece size.
		for (const Delivery& d : {Delivery{"HWREG", 8}, Delivery{"IMAGE quadwords", 16}, Delivery{"IMAGE pieces of 1 KB", 1024}})
		{
			SCOPED_TRACE(d.name);
			RecordingRenderer gs;
			// The destination starts at (3, 5), off the 8 x 8 block grid of C_32, so partly
			// covered blocks at the edges are written too.
			StartTransfer(gs, Blit(0x40, 1, GSPsm::C_32), TrxPos(0, 0, 3, 5), TrxReg(64, 32), 0);
			for (size_t at = 0; at < image.size(); at += d.piece)
			{
				if (at + d.piece == image.size())
				{
					// Everything but the last piece is held back.
					EXPECT_TRUE(gs.memoryEvents().empty());
					// The end offset counts bytes received, so it moves on with the pieces even
					// while nothing has been written to memory.
					EXPECT_EQ(gs.Transfer().end, static_cast<int32_t>(at));
					EXPECT_EQ(gs.LocalMemory().vm32()[0x40 * 64 + 7], 0u);
				}
				if (d.piece == 8)
				{
					SendHwreg(gs, image.data() + at, 8);
				}
				else
				{
					const std::vector<uint8_t> piece(image.begin() + static_cast<std::ptrdiff_t>(at),
						image.begin() + static_cast<std::ptrdiff_t>(at + d.piece));
					SendImage(gs, piece);
				}
			}
			EXPECT_EQ(gs.Env().TRXDIR.XDIR, 3u);
			EXPECT_EQ(gs.Transfer().start, 8192);
			EXPECT_EQ(gs.memoryEvents().size(), 1u);
			ExpectImageInMemory(gs, image, 0x40, 1, 3, 5, 64, 32);
		}
	}

	TEST(GSUpload, TheSizeFollowsTheCopiedDestinationFormatAndStopsAtTheBuffer)
	{
		struct Case
		{
			uint32_t psm;
			uint32_t w;
			uint32_t h;
			int32_t total;
		};
		// Totals are bytes: C_24 takes 10 * 10 * 3 = 300 and C_16 takes 3 * 3 * 2 = 18. Four-bit
		// formats round up, so the 9 nibbles of the 3 x 3 P_4 case need 5 bytes and a single P_4HH
		// pixel needs 1. The last case would be 4095 * 4095 * 4 = 67076100 bytes and is capped at
		// 4194304.
		for (const Case& c : {Case{GSPsm::C_24, 10, 10, 300}, Case{GSPsm::C_32, 64, 32, 8192}, Case{GSPsm::C_16, 3, 3, 18},
				 Case{GSPsm::P_8, 5, 3, 15}, Case{GSPsm::P_4, 3, 3, 5}, Case{GSPsm::P_4HH, 1, 1, 1}, Case{GSPsm::Z_24, 2, 2, 12},
				 Case{GSPsm::C_32, 4095, 4095, 4194304}})
		{
			RecordingRenderer gs;
			StartTransfer(gs, Blit(0, 4, c.psm), TrxPos(0, 0, 0, 0), TrxReg(c.w, c.h), 0);
			// A later BITBLTBUF does not change the running transfer's format.
			WriteRegs(gs, {{Addr::BITBLTBUF, Blit(0, 4, GSPsm::C_32).U64}});
			// One byte arrives after BITBLTBUF has been rewritten and before the total is looked
			// at. A size taken from the new register value would give 36 instead of 18 for the
			// C_16 case.
			SendHwreg(gs, RandomBytes(1, 3).data(), 1);
			EXPECT_EQ(gs.Transfer().total, c.total) << "PSM " << c.psm;
		}
	}

	TEST(GSUpload, BytesPastTheSizeAreDroppedAndEndTheTransfer)
	{
		RecordingRenderer gs;
		// Memory starts at zero and the bytes sent below are nonzero, so counting nonzero bytes at
		// the end counts the bytes that were written.
		std::memset(gs.LocalMemory().vm8(), 0, GSLocalMemory::MemorySize);
		StartTransfer(gs, Blit(0, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(2, 2), 0);
		// The 2 x 2 C_32 rectangle needs 16 bytes. The first 8 come from here, the next 8 from the
		// start of the larger packet, and that packet's remaining 56 are dropped.
		std::vector<uint8_t> first(8), rest(64);
		for (size_t i = 0; i < first.size(); i++)
			first[i] = static_cast<uint8_t>(i + 1);
		for (size_t i = 0; i < rest.size(); i++)
			rest[i] = static_cast<uint8_t>(0x80 + i);
		SendHwreg(gs, first.data(), first.size());
		SendImage(gs, rest);

		EXPECT_EQ(gs.Env().TRXDIR.XDIR, 3u);
		EXPECT_EQ(gs.Transfer().end, 16);
		// Pixels are little endian: bytes 01 02 03 04 read back as 0x04030201.
		EXPECT_EQ(PixelAt(gs, GSPsm::C_32, 0, 0, 0, 1), 0x04030201u);
		EXPECT_EQ(PixelAt(gs, GSPsm::C_32, 1, 0, 0, 1), 0x08070605u);
		EXPECT_EQ(PixelAt(gs, GSPsm::C_32, 0, 1, 0, 1), 0x83828180u);
		EXPECT_EQ(PixelAt(gs, GSPsm::C_32, 1, 1, 0, 1), 0x87868584u);
		size_t nonZero = 0;
		for (size_t i = 0; i < GSLocalMemory::MemorySize; i++)
			nonZero += gs.LocalMemory().vm8()[i] != 0;
		// Scanning the whole of memory also catches surplus bytes that landed outside the
		// rectangle.
		EXPECT_EQ(nonZero, 16u);

		// With the transfer over, more data goes nowhere.
		SendHwreg(gs, first.data(), first.size());
		EXPECT_EQ(gs.Transfer().end, 16);
	}

	TEST(GSUpload, UploadsToOneBaseShareARecordWhoseRectangleCoversThem)
	{
		RecordingRenderer gs;
		// The counter is static and outlives a single renderer, so the test sets it explicitly
		// instead of relying on its current value.
		GSState::s_drawCounter = 4;
		StartTransfer(gs, Blit(0x100, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(8, 8), 0);
		SendImage(gs, RandomBytes(256, 4));
		GSState::s_drawCounter = 7;
		StartTransfer(gs, Blit(0x100, 1, GSPsm::C_32), TrxPos(0, 0, 16, 8), TrxReg(8, 16), 0);
		// Sends 8 of the 512 bytes this upload declares. The record is still expected to cover the
		// full declared rectangle, not just the pixels delivered.
		SendHwreg(gs, RandomBytes(8, 5).data(), 8);

		ASSERT_EQ(gs.TransferRecords().size(), 1u);
		const GSTransferRecord& r = gs.TransferRecords()[0];
		// The union of (0, 0)-(8, 8) and (16, 8)-(24, 24). It also takes in area neither upload
		// touches, such as the top right corner.
		EXPECT_EQ(r.rect, (GSRect{0, 0, 24, 24}));
		EXPECT_EQ(r.kind, GSTransferRecord::HostToLocal);
		// A shared record carries the draw number of the latest upload, 7, and not the 4 it was
		// created with.
		EXPECT_EQ(r.drawNumber, 7);
		EXPECT_FALSE(r.movedOnGpu);
		EXPECT_EQ(GSState::s_lastTransferDraw, 7u);

		// A different destination base gets its own record, appended after the first one.
		StartTransfer(gs, Blit(0x200, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(8, 8), 0);
		SendHwreg(gs, RandomBytes(8, 6).data(), 8);
		ASSERT_EQ(gs.TransferRecords().size(), 2u);
		EXPECT_EQ(gs.TransferRecords()[1].BITBLTBUF.DBP, 0x200u);
		EXPECT_EQ(gs.TransferRecords()[1].rect, (GSRect{0, 0, 8, 8}));
	}

	TEST(GSUpload, APartialWriteAnnouncesOnlyTheRowsItReachesToHardwareRenderers)
	{
		// An 8 x 32 C_32 upload at (0, 4) written out after some HWREG words; C_32 blocks are 8 rows.
		struct Case
		{
			bool software;
			size_t words; // two pixels each
			GSRect announced;
		};
		// Two pixels a word and 8 pixels a row: 4 words fill 1 row, 40 fill 10 and 128 fill all
		// 32. The announced height is the rows reached but at least one block of 8, giving bottoms
		// of 4 + 8 = 12, 4 + 10 = 14 and 4 + 32 = 36. The software renderer is told the full
		// rectangle even after one row.
		for (const Case& c : {Case{false, 4, {0, 4, 8, 12}}, Case{false, 40, {0, 4, 8, 14}}, Case{false, 128, {0, 4, 8, 36}},
				 Case{true, 4, {0, 4, 8, 36}}})
		{
			GSStateOptions options;
			options.softwareRenderer = c.software;
			RecordingRenderer gs(options);
			StartTransfer(gs, Blit(0, 1, GSPsm::C_32), TrxPos(0, 0, 0, 4), TrxReg(8, 32), 0);
			const std::vector<uint8_t> data = RandomBytes(c.words * 8, 7);
			SendHwreg(gs, data.data(), data.size());
			// Writing direction 3 ends the transfer and forces out what is still buffered. In the
			// 128-word case the upload is already complete, and this write must not announce it a
			// second time.
			WriteRegs(gs, {{Addr::TRXDIR, 3}});
			ASSERT_EQ(gs.memoryEvents().size(), 1u) << c.words;
			EXPECT_EQ(gs.memoryEvents()[0].rect, c.announced) << c.software << " " << c.words;
		}
	}
} // namespace

namespace
{
	// A queued textured triangle in context 1: frame at block 0x200 (C_32, 64 wide), depth at block
	// 0x400 (Z_32, tested and written), texture at block 0x600 (C_32, 64 x 64, two pages).
	struct OverlapSetup
	{
		// The base is in pages of 32 blocks, so 0x10 means block 0x200; bit 16 starts the width in
		// units of 64 pixels. The depth base below uses the same page unit, 0x20 for block 0x400.
		uint64_t frame = 0x10 | (1ull << 16);
		uint64_t zbuf = 0x20 | (0x30ull << 24);
		uint64_t test = (1ull << 16) | (2ull << 17); // ZTE, ZTST GEQUAL
		// Texture bases are in blocks, not pages. The size fields are powers of two, 2^6 = 64 each
		// way; a C_32 page is 64 x 32, so the texture fills blocks 0x600 to 0x63F.
		uint64_t tex0 = 0x600 | (1ull << 14) | (6ull << 26) | (6ull << 30);
		uint64_t tex1 = 0;
		uint64_t miptbp1 = 0;
		bool textured = true;
	};

	// Leaves exactly one triangle queued and undrawn, with its context set up first. Clearing the
	// records afterwards means that any draw or memory event a test sees comes from its transfer.
	void QueueOverlapDraw(WatchingRenderer& gs, const OverlapSetup& s)
	{
		WriteRegs(gs, {{Addr::FRAME_1, s.frame}, {Addr::ZBUF_1, s.zbuf}, {Addr::TEST_1, s.test}, {Addr::TEX0_1, s.tex0},
						  {Addr::TEX1_1, s.tex1}, {Addr::MIPTBP1_1, s.miptbp1}, {Addr::PRIM, GifReg::Prim(3, 0, s.textured)}});
		// The bounds match one 64 x 32 page, which keeps the frame and depth areas clear of the
		// texture's blocks.
		QueueTriangle(gs, GSRect{0, 0, 64, 32});
		gs.ClearRecords();
	}

	enum class Direction
	{
		Upload,
		Read,
		Move,
	};

	// Runs a transfer of an 8 x 8 C_32 rectangle; the destination (upload, move) or source (read,
	// move) buffers are given.
	void RunTransfer(WatchingRenderer& gs, Direction direction, uint32_t dbp, uint32_t sbp)
	{
		// Both buffers are filled in for all directions; the cases choose the one a direction does
		// not use so that it causes no hit.
		const GIFRegBITBLTBUF blit = Blit(dbp, 1, GSPsm::C_32, sbp, 1, GSPsm::C_32);
		switch (direction)
		{
			case Direction::Upload:
				StartTransfer(gs, blit, TrxPos(0, 0, 0, 0), TrxReg(8, 8), 0);
				// Two pixels out of 64 are enough. The queued draw has to be dealt with while the
				// upload is still unfinished, not when it completes.
				SendHwreg(gs, RandomBytes(8, 8).data(), 8);
				break;
			case Direction::Read:
			{
				StartTransfer(gs, blit, TrxPos(0, 0, 0, 0), TrxReg(8, 8), 1);
				uint8_t out[16];
				FifoRead(gs, out, 1);
				break;
			}
			case Direction::Move:
				// A move stays within local memory, so starting it is enough and no data follows.
				StartTransfer(gs, blit, TrxPos(0, 0, 0, 0), TrxReg(8, 8), 2);
				break;
		}
	}

	TEST(GSTransferOverlap, AQueuedDrawThatUsesTheMemoryIsDrawnFirstWithTheReasonOfTheHit)
	{
		struct Case
		{
			const char* name;
			Direction direction;
			uint32_t dbp;
			uint32_t sbp;
			uint32_t reason; // 0: the draw stays queued
			OverlapSetup setup = {};
		};
		OverlapSetup untextured;
		untextured.textured = false;
		OverlapSetup alphaNeverKeep; // the frame is never written; depth still read
		alphaNeverKeep.test |= 1;
		OverlapSetup alphaNeverFbOnly; // alpha fails write the frame
		alphaNeverFbOnly.test |= 1 | (1ull << 12);
		OverlapSetup frameMasked;
		// The upper half of FRAME is the write mask and a set bit protects that bit of the pixel,
		// so with all 32 set the draw leaves the frame unchanged.
		frameMasked.frame |= 0xFFFFFFFFull << 32;
		OverlapSetup noDepth;
		// Turning the test off stops depth reads and ZMSK stops depth writes. Both are needed
		// before the depth buffer counts as unused.
		noDepth.test = 0;
		noDepth.zbuf |= 1ull << 32; // ZMSK
		OverlapSetup mip;
		mip.tex1 = (1ull << 2) | (3ull << 6); // MXL 1, MMIN mipmapped
		mip.miptbp1 = 0x800 | (1ull << 14);
		OverlapSetup mipNoFilter = mip;
		// Keeps the same level count and level 1 base but selects a minification filter without
		// mipmaps, so the draw no longer samples block 0x800.
		mipNoFilter.tex1 = (1ull << 2) | (1ull << 6);

		// The texture ends at block 0x63F, so 0x620 hits its second page and 0x640 misses. Reading
		// the texture flushes nothing, because the draw only reads it as well. A move is checked
		// at both ends: a frame or depth hit gives the local-to-local reason, while writing into
		// the texture gives the same reason as an upload.
		const Case cases[] = {
			{"upload into the texture", Direction::Upload, 0x600, 0, GSFlushUploadToTextureOrClut},
			{"upload into the texture's second page", Direction::Upload, 0x620, 0, GSFlushUploadToTextureOrClut},
			{"upload past the texture", Direction::Upload, 0x640, 0, 0},
			{"upload into an untextured draw's texture", Direction::Upload, 0x600, 0, 0, untextured},
			{"upload into the frame", Direction::Upload, 0x200, 0, GSFlushUploadToFrame},
			{"upload into the depth buffer", Direction::Upload, 0x400, 0, GSFlushUploadToDepth},
			{"read of the frame", Direction::Read, 0x700, 0x200, GSFlushDownloadFifo},
			{"read of the depth buffer", Direction::Read, 0x700, 0x400, GSFlushDownloadFifo},
			{"read of the texture", Direction::Read, 0x700, 0x600, 0},
			{"move out of the frame", Direction::Move, 0x700, 0x200, GSFlushLocalToLocalToTextureOrClut},
			{"move into the depth buffer", Direction::Move, 0x400, 0x700, GSFlushLocalToLocalToTextureOrClut},
			{"move into the texture", Direction::Move, 0x600, 0x700, GSFlushUploadToTextureOrClut},
			{"upload into a frame the alpha test never writes", Direction::Upload, 0x200, 0, 0, alphaNeverKeep},
			{"upload into the depth the alpha test still reads", Direction::Upload, 0x400, 0, GSFlushUploadToDepth, alphaNeverKeep},
			{"upload into a frame failed pixels still write", Direction::Upload, 0x200, 0, GSFlushUploadToFrame, alphaNeverFbOnly},
			{"upload into a fully masked frame", Direction::Upload, 0x200, 0, 0, frameMasked},
			{"upload into an unused depth buffer", Direction::Upload, 0x400, 0, 0, noDepth},
			{"upload into a mip level", Direction::Upload, 0x800, 0, GSFlushUploadToTextureOrClut, mip},
			{"upload into a mip level without mipmapping", Direction::Upload, 0x800, 0, 0, mipNoFilter},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			WatchingRenderer gs;
			FillMemoryRandom(gs, 9);
			// First word of the destination, the one a transfer would overwrite first. For plain
			// reads this is block 0x700, which nothing in the case writes.
			gs.watchedWord = c.dbp * 64;
			const uint32_t before = gs.LocalMemory().vm32()[gs.watchedWord];
			QueueOverlapDraw(gs, c.setup);
			RunTransfer(gs, c.direction, c.dbp, c.sbp);
			if (c.reason == 0)
			{
				EXPECT_TRUE(gs.draws().empty());
				// Three indices are the one triangle, still waiting in the queue.
				EXPECT_EQ(gs.CurrentIndexBuffer().count, 3u);
				continue;
			}
			ASSERT_EQ(gs.draws().size(), 1u);
			EXPECT_EQ(gs.draws()[0].flushReason, c.reason);
			// Drawn before the transfer wrote anything.
			EXPECT_EQ(gs.writesBeforeDraw[0], 0u);
			EXPECT_EQ(gs.wordAtDraw[0], before);
			EXPECT_EQ(gs.CurrentIndexBuffer().count, 0u);
		}
	}

	TEST(GSTransferOverlap, AOnePageWideFrameTestsOnlyTheTexelsItsVerticesReach)
	{
		// A 1024 x 32 texture in a buffer one page wide covers 16 pages from block 0x600; the
		// vertices reach texels 0-16 only, all in its first page. An upload four pages on
		// overlaps the declared texture but not those texels.
		struct Case
		{
			uint32_t fbw;
			bool fst;
			bool flushed;
		};
		// Only the frame width decides the outcome. One page wide, the check narrows the texture
		// to the texels used and the upload misses; two pages wide, it takes the declared texture
		// and the upload hits. UV and S/Q coordinates must agree on this.
		for (const Case& c : {Case{1, true, false}, Case{1, false, false}, Case{2, true, true}, Case{2, false, true}})
		{
			WatchingRenderer gs;
			OverlapSetup s;
			s.frame = 0x10 | (uint64_t{c.fbw} << 16);
			// Width 2^10 = 1024 and height 2^5 = 32 with a buffer width of 64, so 64 further
			// columns of texels lie one page further on.
			s.tex0 = 0x600 | (1ull << 14) | (10ull << 26) | (5ull << 30);
			WriteRegs(gs, {{Addr::FRAME_1, s.frame}, {Addr::ZBUF_1, s.zbuf}, {Addr::TEST_1, s.test}, {Addr::TEX0_1, s.tex0},
							  {Addr::PRIM, GifReg::Prim(3, 0, true) | (uint64_t{c.fst} << 8)}});
			GSGuestVertex v[3] = {};
			// Times 1024 these are texels 0, 16 and 8. T is scaled by 32 to give the same numbers
			// against the height of 32.
			const float s0[3] = {0.0f, 0.015625f, 0.0078125f};
			for (int i = 0; i < 3; i++)
			{
				v[i].Q = 1.0f;
				v[i].S = s0[i];
				v[i].T = s0[i] * 32.0f;
				// UV is fixed point with four fraction bits, so texel 16 is stored as 256. Both
				// coordinate forms are filled in, and the FST bit in PRIM picks the one that
				// counts.
				const uint32_t texel = static_cast<uint32_t>(s0[i] * 1024.0f) << 4;
				v[i].UV = texel | (texel << 16);
			}
			const uint16_t indices[3] = {0, 1, 2};
			gs.QueueDraw(v, indices, GSRect{0, 0, 64, 32});
			gs.ClearRecords();
			// Four pages of 32 blocks past the base is block 0x680, where texel column 4 * 64 =
			// 256 begins.
			RunTransfer(gs, Direction::Upload, 0x600 + 4 * 32, 0);
			EXPECT_EQ(gs.draws().size(), c.flushed ? 1u : 0u) << c.fbw << " " << c.fst;
		}
	}

	TEST(GSTransferOverlap, TexelRangesFromAnyGuestFloatStayFinite)
	{
		// S/Q from the vertices may be infinite or NaN. -inf and NaN count as far left of the
		// texture, +inf as its right edge, so the narrowed rectangle is still well defined. The
		// upload lands four pages into the declared texture, at texel column 256.
		struct Case
		{
			float s[3];
			bool flushed;
		};
		const float inf = std::numeric_limits<float>::infinity();
		const float nan = std::numeric_limits<float>::quiet_NaN();
		// The upload is hit when the range reaches column 256. From -inf to inf the whole width
		// counts, but 0.01 * 1024 is about 10 and 0.015625 * 1024 is 16, so those ranges stop
		// short. NaN appears both first and last because comparisons with it are false, which can
		// make a minimum or maximum depend on vertex order.
		for (const Case& c : {Case{{-inf, inf, 0.0f}, true}, Case{{nan, 0.01f, 0.0f}, false}, Case{{-1e30f, 1e30f, nan}, true},
				 Case{{nan, 0.0f, 0.015625f}, false}})
		{
			WatchingRenderer gs;
			OverlapSetup s;
			s.tex0 = 0x600 | (1ull << 14) | (10ull << 26) | (5ull << 30);
			WriteRegs(gs, {{Addr::FRAME_1, s.frame}, {Addr::ZBUF_1, s.zbuf}, {Addr::TEST_1, s.test}, {Addr::TEX0_1, s.tex0},
							  {Addr::PRIM, GifReg::Prim(3, 0, true)}});
			GSGuestVertex v[3] = {};
			const float t[3] = {0.0f, 0.5f, 0.25f};
			for (int i = 0; i < 3; i++)
			{
				// With Q at 1, S/Q is S itself, so the special values reach the range calculation
				// unchanged.
				v[i].Q = 1.0f;
				v[i].S = c.s[i];
				v[i].T = t[i];
			}
			const uint16_t indices[3] = {0, 1, 2};
			gs.QueueDraw(v, indices, GSRect{0, 0, 64, 32});
			RunTransfer(gs, Direction::Upload, 0x600 + 4 * 32, 0);
			EXPECT_EQ(gs.draws().size(), c.flushed ? 1u : 0u) << c.s[0] << " " << c.s[1] << " " << c.s[2];
		}
	}

	TEST(GSTransferOverlap, WritesMarkThePendingClutSourceAndReadsDoNot)
	{
		// A palette loaded from block 0x900 leaves the CLUT clean; a later write over that block
		// marks it for reloading.
		GIFRegTEX0 tex0{};
		tex0.PSM = GSPsm::P_8;
		tex0.CBP = 0x900;
		// Makes the TEX0 write load the palette at once, which ties the CLUT to block 0x900 before
		// the transfer runs.
		tex0.CLD = 1;
		struct Case
		{
			Direction direction;
			uint8_t pending;
		};
		for (const Case& c : {Case{Direction::Upload, 1}, Case{Direction::Read, 0}, Case{Direction::Move, 1}})
		{
			WatchingRenderer gs;
			WriteRegs(gs, {{Addr::TEX0_1, tex0.U64}});
			ASSERT_EQ(gs.LocalMemory().Clut().PendingState(), 0u);
			// The read gets an unrelated destination, so block 0x900 is just its source. The move
			// uses 0x900 at both ends and still has to mark the palette, since it writes there.
			RunTransfer(gs, c.direction, c.direction == Direction::Read ? 0x100 : 0x900, 0x900);
			EXPECT_EQ(gs.LocalMemory().Clut().PendingState(), c.pending) << static_cast<int>(c.direction);
		}
	}
} // namespace

namespace
{
	TEST(GSLocalRead, AFifoReadPreparesTheWholeRectangleAndHandsItOutInPieces)
	{
		WatchingRenderer gs;
		// The top byte holds the row plus one and the low bits the column, so a swapped row or
		// column shows in the value: the third pixel of the second row is 0x02000002.
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 16; x++)
				SetPixel(gs, GSPsm::C_32, 8 + x, 2 + y, 0x300, 2, static_cast<uint32_t>(0x01000000 * (y + 1) + x));
		// A row of 16 C_32 pixels is 64 bytes or 4 quadwords, so each of the four reads below
		// should return exactly one row of the 256-byte rectangle.
		StartTransfer(gs, Blit(0, 0, 0, 0x300, 2, GSPsm::C_32), TrxPos(8, 2, 0, 0), TrxReg(16, 4), 1);
		gs.ClearRecords();

		uint8_t out[64];
		for (int piece = 0; piece < 4; piece++)
		{
			// Refilled for each piece, so bytes left from the previous row cannot pass for new
			// data.
			std::memset(out, 0xEE, sizeof(out));
			FifoRead(gs, out, 4);
			EXPECT_EQ(gs.Transfer().total, 256);
			EXPECT_EQ(gs.Transfer().end, 64 * (piece + 1));
			for (int x = 0; x < 16; x++)
			{
				uint32_t value;
				std::memcpy(&value, out + 4 * x, 4);
				EXPECT_EQ(value, static_cast<uint32_t>(0x01000000 * (piece + 1) + x)) << piece << "," << x;
			}
			// The direction stays at 1 while bytes remain and becomes 3 with the read that takes
			// the last of them.
			EXPECT_EQ(gs.Env().TRXDIR.XDIR, piece == 3 ? 3u : 1u);
		}

		// The renderer heard of the read once, before its first byte.
		ASSERT_EQ(gs.memoryEvents().size(), 1u);
		EXPECT_FALSE(gs.memoryEvents()[0].write);
		EXPECT_FALSE(gs.memoryEvents()[0].clut);
		EXPECT_EQ(gs.memoryEvents()[0].rect, (GSRect{8, 2, 24, 6}));
		EXPECT_EQ(gs.memoryEvents()[0].BITBLTBUF.SBP, 0x300u);

		// Nothing is left for a further read.
		std::memset(out, 0xEE, sizeof(out));
		// A finished read leaves the caller's buffer as it was and does not move the end offset.
		FifoRead(gs, out, 4);
		EXPECT_EQ(out[0], 0xEE);
		EXPECT_EQ(gs.Transfer().end, 256);
	}

	TEST(GSLocalRead, APreparedReadIsNotPreparedAgain)
	{
		WatchingRenderer gs;
		StartTransfer(gs, Blit(0, 0, 0, 0x300, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(8, 8), 1);
		gs.ClearRecords();
		gs.PrepareLocalRead(nullptr, 1);
		const int x = gs.Transfer().x, y = gs.Transfer().y;
		// Changes the source after the first preparation. The 0 read back at the end shows that
		// the data comes from the copy made then; a second preparation would have picked up
		// 0x12345678.
		SetPixel(gs, GSPsm::C_32, 0, 0, 0x300, 1, 0x12345678);
		gs.PrepareLocalRead(nullptr, 1);
		EXPECT_EQ(gs.memoryEvents().size(), 1u);
		EXPECT_EQ(gs.Transfer().x, x);
		EXPECT_EQ(gs.Transfer().y, y);
		uint32_t first;
		gs.ReadImageData(reinterpret_cast<uint8_t*>(&first), 4);
		EXPECT_EQ(first, 0u);
	}

	TEST(GSLocalRead, AFifoReadIsRecordedInARunningDump)
	{
		TempDir dir;
		// Given without an extension; the dump is later opened under this name with .gs added.
		const std::string name = dir.path() + "/read";
		WatchingRenderer gs;
		const uint8_t registers[8192] = {};
		const uint8_t state[4] = {1, 2, 3, 4};
		gs.SetDump(GSDumpBase::OpenUncompressed(name, "SLUS-21964", 1, 0, 0, nullptr, state, registers));
		StartTransfer(gs, Blit(0, 0, 0, 0, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(8, 8), 1);
		uint8_t out[48];
		FifoRead(gs, out, 3);
		// Closing comes before parsing, so that the reader finds a finished file.
		gs.CloseDump();

		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(name + ".gs", &error);
		ASSERT_TRUE(dump);
		ASSERT_TRUE(dump->ParseAll(&error));
		// The GIF data that set the read up is recorded first, then the read.
		const std::vector<GSDumpPacket>& packets = dump->GetPackets();
		ASSERT_GE(packets.size(), 2u);
		// Stops one short of the end, as the last packet is the read itself. The size check above
		// makes sure there is at least one packet before it.
		for (size_t i = 0; i + 1 < packets.size(); i++)
			EXPECT_EQ(packets[i].id, static_cast<uint8_t>(GSDumpFormat::PacketType::Transfer));
		const GSDumpPacket& p = packets.back();
		EXPECT_EQ(p.id, static_cast<uint8_t>(GSDumpFormat::PacketType::ReadFIFO));
		// The payload is a 32-bit count of quadwords, here 3 for the 48 bytes requested; the bytes
		// read are not stored with it.
		ASSERT_EQ(p.length, 4u);
		uint32_t qwords;
		std::memcpy(&qwords, p.data, 4);
		EXPECT_EQ(qwords, 3u);
	}

	TEST(GSLocalRead, ASnapshotReadsWithoutTouchingTheRunningUploadOrTheQueue)
	{
		WatchingRenderer gs;
		for (int x = 0; x < 4; x++)
			SetPixel(gs, GSPsm::C_32, x, 0, 0x200, 1, 0xC0DE0000u + static_cast<uint32_t>(x));
		// A queued draw renders to the frame at 0x200 that the snapshot reads.
		WriteRegs(gs, {{Addr::FRAME_1, 0x10 | (1ull << 16)}, {Addr::PRIM, GifReg::Prim(3)}});
		// An ordinary read of this frame would draw the triangle first, as the overlap cases
		// expect. The snapshot has to leave it queued.
		QueueTriangle(gs, GSRect{0, 0, 64, 32});
		StartTransfer(gs, Blit(0x500, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(8, 8), 0);
		// 24 of the upload's 256 bytes, so a transfer is in progress with data buffered when the
		// snapshot is taken.
		SendHwreg(gs, RandomBytes(24, 10).data(), 24);
		gs.ClearRecords();
		const GSStateSnapshot before = gs.Snapshot();

		uint8_t out[32];
		std::memset(out, 0xEE, sizeof(out));
		gs.SnapshotLocalMemory(out, 1, Blit(0, 0, 0, 0x200, 1, GSPsm::C_32), TrxPos(0, 0, 0, 0), TrxReg(4, 1));
		for (int x = 0; x < 4; x++)
		{
			uint32_t value;
			std::memcpy(&value, out + 4 * x, 4);
			EXPECT_EQ(value, 0xC0DE0000u + static_cast<uint32_t>(x));
		}
		// One quadword is four C_32 pixels or 16 bytes, so byte 16 is the first that must stay
		// untouched.
		EXPECT_EQ(out[16], 0xEE);
		// Compares the state from before and after, so a change to the running upload's registers
		// or progress that the snapshot captures would fail here.
		EXPECT_EQ(gs.Snapshot(), before);
		EXPECT_TRUE(gs.draws().empty());
		EXPECT_TRUE(gs.memoryEvents().empty());
	}
} // namespace
