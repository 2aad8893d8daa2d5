// The PS1 GPU interface from both sides: information requests, the GP1 command FIFO with its
// fixed capacity, the control word's counts, the command decoding the EE's reads do, the GPU DMA
// in its block, linked-list and from-GPU forms, the interrupt-request word, and the EE's word
// and quadword accesses.

#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Pgif.h"
#include "core/VMManager/TraceLog.h"

#include "IopTest.h"
#include "LogCapture.h"

#include <fmt/format.h>

namespace
{
	using namespace kvex::test;

	// Plays both ends of the PS1 GPU interface: the IOP's by guest accesses to GP0, GP1 and DMA
	// channel 2, the EE's by direct calls on the PGIF registers. Words and commands wait in two
	// FIFOs between them, and a waiting DMA moves on when an EE access lets it, such as a fill
	// request, a data write or a command read. The tests therefore act on one side and check the
	// other step by step, and those with several cases call SetUp in between.
	constexpr std::uint32_t GP0 = 0x1f801810;
	constexpr std::uint32_t GP1 = 0x1f801814;
	constexpr std::uint32_t DMA2_MADR = 0x1f8010a0;
	constexpr std::uint32_t DMA2_BCR = 0x1f8010a4;
	constexpr std::uint32_t DMA2_CHCR = 0x1f8010a8;
	constexpr std::uint32_t DMA2_TADR = 0x1f8010ac;
	constexpr std::uint32_t INTC_STAT_ADDRESS = 0x1000f000;

	class Pgif : public IopTest
	{
	protected:
		void SetUp() override
		{
			IopTest::SetUp();
			PgifInit();
			EEHwWrite32(INTC_STAT_ADDRESS, 0);
			IopHwWrite32(IOP_DICR, DICR_MASTER_ENABLE | (1u << (DICR_ENABLE_SHIFT + 2)));
		}

		// 0x71f00 keeps two fields: bits 8 to 12 count data words, up to 31, and bits 16 to 18
		// count commands, up to 7. A result of 0 means that both FIFOs are empty.
		static std::uint32_t ControlCounts()
		{
			const std::uint32_t control = PgifReadRegister(PGIF_CONTROL);
			return control & 0x71f00;
		}
		static bool Dma2Flagged() { return (IopHwRead32(IOP_DICR) >> (DICR_FLAG_SHIFT + 2)) & 1; }
		static bool GpuLineRaised() { return (IopHwRead32(IOP_I_STAT) >> 1) & 1; }

		// CHCR goes last because its busy bit starts the transfer, which by then needs its address
		// and count.
		static void StartGpuDma(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
		{
			IopMemory::Write32(DMA2_MADR, madr);
			IopMemory::Write32(DMA2_BCR, bcr);
			IopMemory::Write32(DMA2_CHCR, chcr);
		}
	};

	TEST_F(Pgif, InformationRequestsAnswerThroughTheReadLatch)
	{
		struct Case
		{
			std::uint32_t request;
			std::uint32_t latch;
		};
		// The sources are written with their high bits set, so the latch shows each mask: request
		// 2 cuts 0xffffffff to 20 bits, request 5 cuts 0xfffff000 to 22. 0x1f000002 answers like
		// 0x10000002, and requests 7 and 0 give 0.
		const Case cases[] = {
			{0x10000002, 0x000fffff},
			{0x10000003, 0x0007ff00},
			{0x10000004, 0x0007f000},
			{0x10000005, 0x003ff000},
			{0x1f000002, 0x000fffff},
			{0x10000007, 0},
			{0x10000000, 0},
		};
		for (const Case& c : cases)
		{
			SetUp();
			PgifWriteRegister(PGIF_INFO1, 0xffffffff);
			PgifWriteRegister(PGIF_INFO2, 0xffffff00);
			PgifWriteRegister(PGIF_INFO3, 0xfffff000);
			PgifWriteRegister(PGIF_INFO4, 0xfffff000);
			IopMemory::Write32(GP1, c.request);
			EXPECT_EQ(IopMemory::Read32(GP0), c.latch) << fmt::format("{:08x}", c.request);
			// Requests do not reach the EE.
			EXPECT_EQ(ControlCounts(), 0u);
			EXPECT_EQ(EEHwRead32(INTC_STAT_ADDRESS), 0u);
		}
	}

	TEST_F(Pgif, TheCommandFifoHoldsEightAndTheControlReadShowsAFullOne)
	{
		LogCapture log;
		for (std::uint32_t i = 0; i < 9; i++)
			IopMemory::Write32(GP1, 0x01000000 + i);
		EXPECT_TRUE(log.contains("PGIF FIFO overflow! sz= 8")) << log.text();
		EXPECT_EQ(EEHwRead32(INTC_STAT_ADDRESS), 1u << 15);
		// Eight commands read as 7, not as an empty FIFO.
		EXPECT_EQ(ControlCounts(), 7u << 16);
		// The ninth command, 0x01000008, is missing: a full FIFO drops the newcomer and keeps the
		// order of the rest.
		for (std::uint32_t i = 0; i < 8; i++)
			EXPECT_EQ(PgifReadRegister(PGIF_COMMAND_PORT), 0x01000000 + i);
		EXPECT_EQ(ControlCounts(), 0u);
		EXPECT_FALSE(log.contains("underflow"));
		// Empty: the underflow, and the last command again.
		EXPECT_EQ(PgifReadRegister(PGIF_COMMAND_PORT), 0x01000007u);
		EXPECT_TRUE(log.contains("PGIF FIFO underflow! sz= 8")) << log.text();
	}

	TEST_F(Pgif, ControlReadsSaturateTheDataCountAndKeepTheOtherBits)
	{
		PgifWriteRegister(PGIF_CONTROL, 0xfff0e0f0 | PGIF_CONTROL_READY_TO_SEND);
		for (std::uint32_t i = 0; i < 40; i++)
			IopMemory::Write32(GP0, i);
		for (std::uint32_t i = 0; i < 3; i++)
			IopMemory::Write32(GP1, 0x05000000);
		// 40 words show as 31, the most that five bits hold, and 3 commands as 3, so the word
		// reads 0xfff3fff0.
		EXPECT_EQ(PgifReadRegister(PGIF_CONTROL), (0xfff0e0f0u & ~0x71f00u) | (31u << 8) | (3u << 16));
		// GPUSTAT mirrors control bit 4 into bit 27.
		EXPECT_EQ(IopMemory::Read32(GP1) & (1u << 27), 1u << 27);
		PgifWriteRegister(PGIF_CONTROL, 0);
		EXPECT_EQ(IopMemory::Read32(GP1) & (1u << 27), 0u);
	}

	TEST_F(Pgif, CommandPortReadsDecodeInterruptAcknowledgeAndDmaDirection)
	{
		struct Case
		{
			std::uint32_t status;
			std::uint32_t data_words;
			std::uint32_t command;
			std::uint32_t expected;
		};
		// Command 2 clears bit 24. Command 4 puts its direction in bits 29 and 30 and derives bit
		// 25 from it: 0 for direction 0, room in the data FIFO for 1, a copy of bit 28 for 2 and
		// of bit 27 for 3. Thus 0x08000000 with direction 3 gives 0x60000000 + 0x08000000 +
		// 0x02000000 = 0x6a000000. One word short of capacity already counts as no room, and
		// command 3 changes nothing.
		const Case cases[] = {
			{0x01000000, 0, 0x02000000, 0},
			{0xff000000, 0, 0x02000000, 0xfe000000},
			{0x62000000, 0, 0x04000000, 0x00000000},
			{0x00000000, 0, 0x04000001, 0x22000000},
			{0x00000000, PGIF_DATA_FIFO_CAPACITY - 1, 0x04000001, 0x20000000},
			{0x10000000, 0, 0x04000002, 0x52000000},
			{0x00000000, 0, 0x04000002, 0x40000000},
			{0x08000000, 0, 0x04000003, 0x6a000000},
			{0x02000000, 0, 0x04000003, 0x60000000},
			{0x01000000, 0, 0x03000000, 0x01000000},
		};
		for (const Case& c : cases)
		{
			SetUp();
			PgifWriteRegister(PGIF_STATUS, c.status);
			for (std::uint32_t i = 0; i < c.data_words; i++)
				IopMemory::Write32(GP0, 0);
			IopMemory::Write32(GP1, c.command);
			// This read is what applies the command, so the status is checked after it.
			EXPECT_EQ(PgifReadRegister(PGIF_COMMAND_PORT), c.command);
			EXPECT_EQ(PgifReadRegister(PGIF_STATUS), c.expected) << fmt::format("{:08x} {:08x}", c.status, c.command);
		}
	}

	TEST_F(Pgif, BlockTransferToTheGpuMovesItsWordsAsFillsAllow)
	{
		for (std::uint32_t i = 0; i < 32; i++)
			IopMemory::Write32(0x1000 + 4 * i, 0xa0000000 + i);
		// 2 blocks of 16 words. In 0x01000201 bit 24 is busy, bit 9 selects block mode and bit 0
		// the direction to the GPU.
		StartGpuDma(0x1000, 0x00020010, 0x01000201);
		// Nothing moves until the EE asks for a fill.
		EXPECT_EQ(ControlCounts(), 0u);
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR) & IOP_CHCR_BUSY, IOP_CHCR_BUSY);
		PgifWriteRegister(PGIF_CONTROL, PGIF_CONTROL_FILL);
		// The block count in the upper half runs down to 0 while the block size stays, and the
		// address ends at 0x1000 + 32 x 4 = 0x1080. This form ends without the channel's flag,
		// unlike a linked list.
		EXPECT_EQ(IopMemory::Read32(DMA2_BCR), 0x00000010u);
		EXPECT_EQ(IopMemory::Read32(DMA2_MADR), 0x1080u);
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR) & IOP_CHCR_BUSY, 0u);
		EXPECT_FALSE(Dma2Flagged());
		for (std::uint32_t i = 0; i < 32; i++)
			ASSERT_EQ(PgifReadRegister(PGIF_DATA_PORT), 0xa0000000 + i) << i;
		EXPECT_EQ(ControlCounts(), 0u);
	}

	TEST_F(Pgif, LinkedListsEndAtTheMarkerWithTheDmaInterrupt)
	{
		// Only the end marker: one step reads the header, the next finishes.
		IopMemory::Write32(0x1000, 0x00ffffff);
		StartGpuDma(0x1000, 0, 0x01000401);
		// No fill is requested here, so the list advances when the EE takes a direction command,
		// one step for each; the second step needs a second command.
		IopMemory::Write32(GP1, 0x04000002);
		PgifReadRegister(PGIF_COMMAND_PORT);
		EXPECT_EQ(IopMemory::Read32(DMA2_MADR), 0xffffffu);
		EXPECT_FALSE(Dma2Flagged());
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR) & IOP_CHCR_BUSY, IOP_CHCR_BUSY);
		IopMemory::Write32(GP1, 0x04000002);
		PgifReadRegister(PGIF_COMMAND_PORT);
		EXPECT_TRUE(Dma2Flagged());
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR) & IOP_CHCR_BUSY, 0u);

		// Two packets through a fill.
		SetUp();
		// A header holds the word count in its top byte and the next address below it: 2 words,
		// then 0x1100; there 1 word, then the end marker 0xffffff. Only the payload reaches the
		// data FIFO.
		IopMemory::Write32(0x1000, 0x02001100);
		IopMemory::Write32(0x1004, 0x11111111);
		IopMemory::Write32(0x1008, 0x22222222);
		IopMemory::Write32(0x1100, 0x01ffffff);
		IopMemory::Write32(0x1104, 0x33333333);
		PgifWriteRegister(PGIF_CONTROL, PGIF_CONTROL_FILL);
		StartGpuDma(0x1000, 0, 0x01000401);
		EXPECT_TRUE(Dma2Flagged());
		EXPECT_EQ(IopMemory::Read32(DMA2_MADR), 0xffffffu);
		for (const std::uint32_t word : {0x11111111u, 0x22222222u, 0x33333333u})
			EXPECT_EQ(PgifReadRegister(PGIF_DATA_PORT), word);

		// From the GPU a linked list is refused.
		SetUp();
		LogCapture log;
		StartGpuDma(0x1000, 0, 0x01000400);
		EXPECT_TRUE(log.contains("Error: Linked list from GPU DMA!")) << log.text();
	}

	TEST_F(Pgif, TransfersFromTheGpuDrainEeWritesIntoIopMemory)
	{
		// 2 blocks of 2 words. With bit 0 clear the channel waits for data from the EE and stores
		// it as it comes.
		StartGpuDma(0x2000, 0x00020002, 0x01000200);
		const std::uint32_t words[4] = {0x1, 0x2, 0x3, 0x4};
		PgifWriteRegister(PGIF_DATA_PORT, words[0]);
		EXPECT_EQ(IopMemory::Read32(0x2000), 1u);
		EXPECT_FALSE(Dma2Flagged());
		{
			LogCapture log;
			// The quadword brings 1, 2, 3, 4 after the single 1, so RAM gets 1, 1, 2, 3 and the 4
			// is left for GP0.
			PgifWriteQuadword(PGIF_DATA_PORT, words);
			EXPECT_TRUE(log.contains("WARNING PGIF WRITE BY PS1DRV ! - NOT KNOWN TO EVER BE DONE!")) << log.text();
			EXPECT_TRUE(log.contains("PGIF QW write  0x1000F3E0 = 0x00000004 00000003 00000002 00000001 ")) << log.text();
		}
		// Four words fit; the fifth stays in the FIFO.
		for (std::uint32_t i = 1; i < 4; i++)
			EXPECT_EQ(IopMemory::Read32(0x2000 + 4 * i), i) << i;
		EXPECT_TRUE(Dma2Flagged());
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR) & IOP_CHCR_BUSY, 0u);
		EXPECT_EQ(IopMemory::Read32(DMA2_BCR), 0x00000002u);
		EXPECT_EQ(IopMemory::Read32(GP0), 4u);
	}

	TEST_F(Pgif, TheInterruptRequestWordRaisesIopLineOne)
	{
		IopMemory::Write32(GP0, 0x1f000000);
		// Queuing the word raises nothing; the line goes up when the other side takes it out.
		// Below, the roles are swapped and the IOP's read does it.
		EXPECT_FALSE(GpuLineRaised());
		EXPECT_EQ(PgifReadRegister(PGIF_DATA_PORT), 0x1f000000u);
		EXPECT_TRUE(GpuLineRaised());
		EXPECT_EQ(PgifReadRegister(PGIF_STATUS) & (1u << 24), 1u << 24);

		SetUp();
		PgifWriteRegister(PGIF_DATA_PORT, 0x1f000000);
		EXPECT_EQ(IopMemory::Read32(GP0), 0x1f000000u);
		EXPECT_TRUE(GpuLineRaised());
	}

	TEST_F(Pgif, EeWordAndQuadwordAccesses)
	{
		{
			LogCapture log;
			PgifWriteRegister(PGIF_COMMAND_PORT, 0x12345678);
			EXPECT_TRUE(log.contains("PGIF CMD FIFO write by EE (SHOULDN'T HAPPEN) 0x1000F3C0 = 0x12345678")) << log.text();
			EXPECT_EQ(ControlCounts(), 0u);
		}
		for (std::uint32_t i = 0; i < 5; i++)
			IopMemory::Write32(GP0, 0x100 + i);
		std::uint32_t q[4];
		PgifReadQuadword(PGIF_DATA_PORT, q);
		EXPECT_EQ(q[0], 0x100u);
		EXPECT_EQ(q[3], 0x103u);
		// The fifth word, then the latch for the empty FIFO.
		PgifWriteRegister(PGIF_INFO1, 0xabcde);
		IopMemory::Write32(GP1, 0x10000002);
		// Only one word is left, so the other three places are filled from the latch, which the
		// request has just set to INFO1's 0xabcde.
		PgifReadQuadword(PGIF_DATA_PORT, q);
		EXPECT_EQ(q[0], 0x104u);
		EXPECT_EQ(q[1], 0xabcdeu);
		EXPECT_EQ(q[3], 0xabcdeu);

		LogCapture log;
		PgifReadQuadword(PGIF_COMMAND_PORT, q);
		EXPECT_TRUE(log.contains("PGIF QW CMD read =ERR!")) << log.text();
		PgifReadQuadword(PGIF_INFO1, q);
		EXPECT_TRUE(log.contains("PGIF QWord Read from address 1000F310  ERR - shouldnt happen!")) << log.text();
		PgifWriteQuadword(PGIF_COMMAND_PORT, q);
		EXPECT_TRUE(log.contains("PGIF QW CMD write!")) << log.text();
		EXPECT_EQ(ControlCounts(), 0u);
	}

	TEST_F(Pgif, TheDataFifoKeepsItsCapacity)
	{
		LogCapture log;
		// The bound is inclusive, which gives one write too many. The last word read back is the
		// capacity less 1, so the extra one was dropped.
		for (std::uint32_t i = 0; i <= PGIF_DATA_FIFO_CAPACITY; i++)
			IopMemory::Write32(GP0, i);
		EXPECT_TRUE(log.contains("PGIF FIFO overflow! sz= 20000")) << log.text();
		std::uint32_t last = 0;
		for (std::uint32_t i = 0; i < PGIF_DATA_FIFO_CAPACITY; i++)
			last = PgifReadRegister(PGIF_DATA_PORT);
		EXPECT_EQ(last, PGIF_DATA_FIFO_CAPACITY - 1);
	}

	TEST_F(Pgif, GpuDmaRegistersAndTheirTraces)
	{
		ConsoleLogging.PGIF.Enabled = true;
		LogCapture log;
		IopMemory::Write32(DMA2_MADR, 0x12345678);
		IopMemory::Write32(DMA2_BCR, 0x00030004);
		IopMemory::Write32(DMA2_TADR, 0x9);
		// The register keeps 24 bits, while the trace checked below shows 0x12345678 as it was
		// written.
		EXPECT_EQ(IopMemory::Read32(DMA2_MADR), 0x00345678u);
		EXPECT_EQ(IopMemory::Read32(DMA2_BCR), 0x00030004u);
		EXPECT_EQ(IopMemory::Read32(DMA2_TADR), 0x9u);
		IopMemory::Write32(DMA2_CHCR, 0x00000201);
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR), 0x00000201u);
		ConsoleLogging.PGIF.Enabled = false;
		for (const char* line : {"PGPU DMA write 0x1F8010A0 = 0x12345678", "PGPU DMA read  0x1F8010A0 = 0x00345678",
				 "PGPU DMA read  0x1F8010A4 = 0x00030004", "PGPU DMA write TADR! ", "PGPU DMA read TADR!",
				 "PGPU DMA write 0x1F8010A8 = 0x00000201"})
			EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
		EXPECT_FALSE(log.contains("PGPU DMA read  0x1F8010A8")) << log.text();

		// Sync mode 3 runs as 1; sync mode 0 complains and runs as a normal transfer.
		LogCapture modes;
		StartGpuDma(0x1000, 0x00010001, 0x01000601);
		EXPECT_TRUE(modes.contains("SyncMode 3! Assuming SyncMode 1")) << modes.text();
		// Bits 9 and 10 hold the sync mode: 3 is 0x600 and is stored as 1, which is 0x200.
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR) & 0x600, 0x200u);
		SetUp();
		StartGpuDma(0x1000, 0x00010001, 0x01000001);
		EXPECT_TRUE(modes.contains("SyncMode 0 on GPU DMA!")) << modes.text();
		// The one-word transfer has been waiting since its start; the fill lets it finish.
		PgifWriteRegister(PGIF_CONTROL, PGIF_CONTROL_FILL);
		EXPECT_EQ(IopMemory::Read32(DMA2_CHCR) & IOP_CHCR_BUSY, 0u);
	}
} // namespace
