// The hardware pages as the IOP reaches them: the SIF page, page 1 (interrupt controller, SIO0,
// USB, the SPU window, counters, DMA controls, the configuration register, DEV9, the PS1 CD-ROM,
// GPU and MDEC ports), page 3 (the character port) and page 8 (SIO2 and FireWire).

#include "core/CDVD/PsxCdromState.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/FireWire.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/MemoryLayout.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2Core.h"

#include "IopTest.h"
#include "LogCapture.h"

#include <cstring>
#include <fmt/format.h>

namespace
{
	using namespace kvex::test;

	class IopHwPages : public IopTest
	{
	protected:
		void SetUp() override
		{
			IopTest::SetUp();
			std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
			sio2 = {};
			g_Sio2FifoIn.clear();
			g_Sio2FifoOut.clear();
		}

		static std::uint8_t* SifArea() { return IopMemory::Block() + MemoryLayout::IOP_1D000000_AREA.offset; }

		static std::uint32_t SifArea32(std::uint32_t offset)
		{
			std::uint32_t value;
			std::memcpy(&value, SifArea() + offset, sizeof(value));
			return value;
		}

		// Reads answer successive bytes 0x11, 0x22, ... from the first recorded read on.
		static void AnswerCountingBytes()
		{
			IopNeighbourCalls.answer = [n = 0u](const IopNeighbourCall&) mutable { return 0x11 * ++n; };
		}
	};

	TEST_F(IopHwPages, SifPageRows)
	{
		const std::uint32_t ee[] = {0xa0a0a0a0, 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3, 0xa4a40f00};
		auto set_ee = [&ee] {
			for (std::uint32_t k = 0; k < 5; k++)
				EEHwWrite32(SBUS_F200 + 0x10 * k, ee[k]);
			EEHwWrite32(SBUS_F260, 0xa6a6a6a6);
			for (std::uint32_t offset = 0; offset < 0x100; offset += 4)
				IopHwWrite32(offset, 0xb0000000 | offset);
		};
		set_ee();

		struct Read
		{
			std::uint32_t k;
			std::uint32_t expect16;
			std::uint32_t expect32;
		};
		// 16-bit reads of k 2, 3 and 5 give the hardware block's halfword at the address.
		const Read reads[] = {
			{0, 0xa0a0, 0xa0a0a0a0},
			{1, 0xa1a1, 0xa1a1a1a1},
			{2, 0x0020, 0xa2a2a2a2},
			{3, 0x0030, 0xa3a3a3a3},
			{4, 0x0f02, 0xf4a40f02},
			{5, 0x0050, 0xb0000050},
			{6, 0, 0},
		};
		for (const Read& r : reads)
		{
			EXPECT_EQ(IopMemory::Read16(0x1d000000 + 0x10 * r.k), r.expect16) << r.k;
			EXPECT_EQ(IopMemory::Read32(0xbd000000 + 0x10 * r.k), r.expect32) << r.k;
		}
		// Bit 11 of the address or offsets from 0x70 leave the registers: the block.
		IopHwWrite32(0x810, 0xb0000810);
		EXPECT_EQ(IopMemory::Read32(0x1d000810), 0xb0000810u);
		EXPECT_EQ(IopMemory::Read32(0x1d000070), 0xb0000070u);

		// Writes.
		IopMemory::Write32(0x1d000000, 0x12345678);
		EXPECT_EQ(EEHwRead32(SBUS_F200), ee[0]);
		IopMemory::Write16(0x1d000010, 0x5555);
		EXPECT_EQ(EEHwRead32(SBUS_F210), 0xa1a15555u);
		IopMemory::Write32(0x1d000010, 0x66666666);
		EXPECT_EQ(EEHwRead32(SBUS_F210), 0x66666666u);
		IopMemory::Write32(0x1d000020, 0x000000ff);
		EXPECT_EQ(EEHwRead32(SBUS_F220), 0xa2a2a200u);
		IopMemory::Write32(0x1d000030, 0x0000005c);
		EXPECT_EQ(EEHwRead32(SBUS_F230), 0xa3a3a3ffu);
		IopMemory::Write32(0x1d000060, 0x1234);
		EXPECT_EQ(EEHwRead32(SBUS_F260), 0u);
		EEHwWrite32(SBUS_F260, 1);
		IopMemory::Write16(0x1d000060, 0x1234);
		EXPECT_EQ(EEHwRead32(SBUS_F260), 0u);

		// Stores of the SIF area: 16-bit writes of k 0, 2, 3, 5 and 32-bit writes of k 5.
		IopMemory::Write16(0x1d000002, 0x0202);
		IopMemory::Write16(0x1d000020, 0x2020);
		IopMemory::Write16(0x1d000030, 0x3030);
		IopMemory::Write32(0x1d000054, 0x54545454);
		EXPECT_EQ(SifArea32(0x00), 0x02020000u);
		EXPECT_EQ(SifArea32(0x20), 0x00002020u);
		EXPECT_EQ(SifArea32(0x30), 0x00003030u);
		EXPECT_EQ(SifArea32(0x54), 0x54545454u);
		EXPECT_EQ(EEHwRead32(SBUS_F220), 0xa2a2a200u);

		LogCapture log;
		IopMemory::Write8(0x1d000041, 0x9c);
		EXPECT_EQ(IopMemory::Read8(0x1d000041), 0x9c);
		EXPECT_EQ(SifArea()[0x41], 0x9c);
		EXPECT_EQ(log.text(), "sw8 [0x1D000041]=0x0000009C\n");
	}

	TEST_F(IopHwPages, SifControlRule)
	{
		struct Case
		{
			std::uint32_t before;
			std::uint32_t value;
			std::uint32_t after;
		};
		const Case cases[] = {
			// Bits 4-7 of the value toggle as a group: set when none of them is set, else cleared.
			{0x00000000, 0x00000010, 0x00000010},
			{0x00000030, 0x00000010, 0x00000020},
			{0x00000030, 0x00000040, 0x00000070},
			// 0x20 or 0x80 also replace bits 12-15 with 0x2000.
			{0x0000f000, 0x00000020, 0x00002020},
			{0x0000f080, 0x00000080, 0x00002000},
			{0x00010000, 0x00000000, 0x00010000},
		};
		for (const Case& c : cases)
		{
			for (const int width : {16, 32})
			{
				EEHwWrite32(SBUS_F240, c.before);
				if (width == 16)
					IopMemory::Write16(0x1d000040, static_cast<std::uint16_t>(c.value));
				else
					IopMemory::Write32(0x1d000040, c.value);
				EXPECT_EQ(EEHwRead32(SBUS_F240), c.after) << std::hex << c.before << " " << c.value << " " << width;
			}
		}
	}

	TEST_F(IopHwPages, InterruptControllerRegisters)
	{
		// I_CTRL clears when read with 16 or 32 bits, not with 8.
		IopHwWrite32(IOP_I_CTRL, 0x00030001);
		EXPECT_EQ(IopMemory::Read8(0x1f801078), 1);
		EXPECT_EQ(IopMemory::Read32(0x1f801078), 0x00030001u);
		EXPECT_EQ(IopMemory::Read32(0x1f801078), 0u);
		IopHwWrite32(IOP_I_CTRL, 0x00030001);
		EXPECT_EQ(IopMemory::Read16(0xbf801078), 1u);
		EXPECT_EQ(IopHwRead32(IOP_I_CTRL), 0u);
		IopHwWrite32(IOP_I_CTRL, 0x00030001);
		EXPECT_EQ(IopMemory::Read16(0x1f80107a), 3u);
		EXPECT_EQ(IopHwRead32(IOP_I_CTRL), 0u);

		// A 16-bit I_MASK write stores the value zero-extended and tests the interrupts.
		IopHwWrite32(IOP_I_MASK, 0xffff0000);
		IopHwWrite32(IOP_I_STAT, 0x1000);
		IopHwWrite32(IOP_I_CTRL, 1);
		IopEventRequested = false;
		IopMemory::Write16(0x1f801074, 0x1234);
		EXPECT_EQ(IopHwRead32(IOP_I_MASK), 0x00001234u);
		EXPECT_TRUE(IopEventRequested);
		// A 16-bit write to I_MASK's high half clears the I_CTRL halfword after it.
		IopMemory::Write16(0x1f801076, 0x0001);
		EXPECT_EQ(IopHwRead32(IOP_I_MASK), 0x00011234u);
		EXPECT_EQ(IopHwRead32(IOP_I_CTRL), 0u);
		// 8-bit writes only store.
		IopEventRequested = false;
		IopMemory::Write8(0x1f801078, 1);
		EXPECT_EQ(IopHwRead32(IOP_I_CTRL), 1u);
		EXPECT_FALSE(IopEventRequested);
	}

	TEST_F(IopHwPages, Sio0Widths)
	{
		g_Sio0 = {};
		g_Sio0.rxData = 0x5A;
		g_Sio0.mode = 0x88;
		LogCapture log;
		// Wide reads of the data register read it byte by byte.
		EXPECT_EQ(IopMemory::Read16(0x1f801040), 0x5A5Au);
		EXPECT_EQ(IopMemory::Read32(0x1f801040), 0x5A5A5A5Au);
		EXPECT_EQ(IopMemory::Read8(0x1f801040), 0x5Au);
		EXPECT_EQ(IopMemory::Read32(0x1f801048), 0x88u);
		EXPECT_EQ(IopMemory::Read8(0x1f801044), 0u);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{
								   "IopMemory::_HwRead_16or32_Page1(1F801040) Unexpected 16 or 32 bit access to SIO0 data register!",
								   "IopMemory::_HwRead_16or32_Page1(1F801040) Unexpected 16 or 32 bit access to SIO0 data register!",
								   "IopMemory::_HwRead_16or32_Page1(1F801048) Unexpected 32 bit access to SIO0 MODE register!",
							   }));
		// Each data read marks the receive buffer drained.
		EXPECT_EQ(g_Sio0.status, SIO0_STAT_TX_READY | SIO0_STAT_TX_DONE);

		g_Sio0.control = SIO0_CTRL_TX_ENABLE;
		LogCapture writes;
		IopMemory::Write8(0x1f801040, 0x41);
		IopMemory::Write16(0x1f801040, 0x4242);
		IopMemory::Write32(0x1f801044, 1);
		IopMemory::Write8(0x1f801048, 7);
		IopMemory::Write32(0x1f801048, 0x0000004d);
		IopMemory::Write16(0x1f80104a, 0x0010);
		IopMemory::Write16(0x1f80104e, 0x0088);
		EXPECT_EQ(g_Sio0.txData, 0x41u);
		EXPECT_EQ(g_Sio0.deviceByte, 0x41u);
		EXPECT_EQ(g_Sio0.mode, 0x4du);
		EXPECT_EQ(g_Sio0.control, 0x10u);
		EXPECT_EQ(g_Sio0.baud, 0x88u);
		EXPECT_EQ(writes.lines(), (std::vector<std::string>{
									  "IopMemory::_HwWrite_16or32_Page1(1F801040, 00004242) Unexpected 16 or 32 bit write to SIO0 DATA!",
									  "IopMemory::_HwWrite_16or32_Page1(1F801044, 00000001) Write issued to read-only SIO0 STAT!",
									  "IopMemory::_HwWrite_16or32_Page1(1F801048, 0000004D) 32 bit write to 16 bit SIO0 MODE register!",
								  }));
		// Nothing of it reached the plain register block.
		EXPECT_EQ(IopHwRead32(0x1f801040), 0u);
		EXPECT_EQ(IopHwRead32(0x1f801048), 0u);
		CancelIopInterrupt(IOP_EVENT_SIO0);
		g_Sio0 = {};
	}

	TEST_F(IopHwPages, UsbAndSpuWindowsByWidth)
	{
		IopMemory::Write8(0x1f801600, 1);
		IopMemory::Write16(0x1f801602, 2);
		IopMemory::Write32(0x1f801604, 3);
		EXPECT_EQ(IopMemory::Read8(0x1f801604), 0u);
		EXPECT_EQ(IopMemory::Read16(0x1f801604), 0u);
		// 32-bit accesses reach the OHCI registers: HcRevision, HcControl as written, nothing past
		// the ports.
		EXPECT_EQ(IopMemory::Read32(0x1f801600), 0x10u);
		EXPECT_EQ(IopMemory::Read32(0x1f801604), 3u);
		EXPECT_EQ(IopMemory::Read32(0x1f8016fc), 0xFFFFFFFFu);
		IopMemory::Write32(0x1f801604, 0);
		IopMemory::Write32(0x1f801c00, 4);
		// 16-bit accesses reach the SPU2's PS1 mapping: voice 0's left volume, the reverb input.
		IopMemory::Write16(0x1f801c00, 5);
		IopMemory::Write8(0x1f801c04, 6);
		IopMemory::Write16(0x1f801dfe, 0x4321);
		EXPECT_EQ(Spu2Cores[0].voices[0].volumeLeft.reg, 5);
		EXPECT_EQ(Spu2Cores[0].reverb.inputVolume[1], 0x4321);
		EXPECT_EQ(IopMemory::Read16(0x1f801c00), 5u);
		EXPECT_EQ(IopMemory::Read16(0x1f801dfe), 0x4321u);
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
		// Only the byte reached the block.
		EXPECT_EQ(IopHwRead32(0x1f801600), 0u);
		EXPECT_EQ(IopHwRead32(0x1f801c00), 0u);
		EXPECT_EQ(IopHwRead32(0x1f801c04), 6u);

		LogCapture log;
		EXPECT_EQ(IopMemory::Read32(0x1f801c06), 6u);
		EXPECT_EQ(log.text(), "HwRead32 from SPU2? @ 0x1F801C06 .. What manner of trickery is this?!\n");
	}

	TEST_F(IopHwPages, CountersConfigurationDev9AndThePs1Ports)
	{
		// Counter registers reach the counters; offsets between them are storage.
		IopMemory::Write16(0x1f801108, 0x1234);
		EXPECT_EQ(iopCounters[0].target, 0x1234u);
		IopMemory::Write16(0x1f801482, 0x0001);
		EXPECT_EQ(iopCounters[3].count, 0x10000u);
		IopMemory::Write32(0x1f80110c, 0xdeadbeef);
		EXPECT_EQ(IopHwRead32(0x1f80110c), 0xdeadbeefu);
		LogCapture log;
		IopHwWrite32(0x1f801100, 0x000000ab);
		EXPECT_EQ(IopMemory::Read8(0x1f801100), 0xab);
		EXPECT_EQ(IopMemory::Read8(0x1f8014a0), 0);
		EXPECT_EQ(log.text(), "HwRead8 from Counter16 [ignored] @ 0x1f801100 = 0xab\n");

		// The configuration register raises EE interrupt 1 with bit 1.
		IopMemory::Write16(0x1f801450, 0x0008);
		EXPECT_EQ(EEHwRead32(INTC_STAT), 0u);
		IopMemory::Write32(0x1f801450, 0x0000000a);
		EXPECT_EQ(EEHwRead32(INTC_STAT), 2u);
		EXPECT_EQ(IopHwRead32(0x1f801450), 0x0au);

		IopNeighbourCalls.answer = [](const IopNeighbourCall& call) { return call.args[0] & 0xff; };
		IopNeighbourCalls.calls.clear();
		EXPECT_EQ(IopMemory::Read8(0x1f80146e), 0x6e);
		EXPECT_EQ(IopMemory::Read16(0x1f80146e), 0x6e);
		IopMemory::Write16(0x1f80146e, 0xabcd);
		IopMemory::Write8(0x1f80146e, 0x12);
		for (std::uint32_t r = 0; r < 4; r++)
		{
			IopMemory::Read8(0x1f801800 + r);
			IopMemory::Write8(0x1f801800 + r, static_cast<std::uint8_t>(r));
		}
		IopMemory::Read32(0x1f801810);
		IopMemory::Write32(0x1f801814, 0x10000002);
		IopMemory::Write32(0x1f801820, 0x60000001);
		EXPECT_EQ(IopMemory::Read32(0x1f801820), 0x60000001u);
		EXPECT_EQ(IopMemory::Read32(0x1f801824), 0u);
		IopMemory::Write16(0x1f801824, 0x8000);
		const std::vector<std::string_view> expected = {"Dev9ReadRegister8", "Dev9ReadRegister16", "Dev9WriteRegister16",
			"Dev9WriteRegister8"};
		EXPECT_EQ(IopNeighbourCalls.Names(), expected);
		// The CD-ROM's registers reach the controller: bank 0, command 1 (CdlNop) issued, one
		// parameter byte.
		EXPECT_EQ(PsxCdrom.Command, 1);
		EXPECT_EQ(PsxCdrom.ParamCount, 1);
		EXPECT_EQ(PsxCdrom.Params[0], 2);
		EXPECT_NE(iopRegs.pendingEvents & (1u << IOP_EVENT_CDROM_COMMAND), 0u);
		// The GPU, MDEC and DEV9 writes also store.
		EXPECT_EQ(IopHwRead32(0x1f80146c) >> 16, 0xabcdu);
		EXPECT_EQ(IopHwRead32(0x1f801814), 0x10000002u);
		EXPECT_EQ(IopHwRead32(0x1f801824), 0x8000u);

		LogCapture dma2;
		IopNeighbourCalls.calls.clear();
		IopMemory::Read16(0x1f8010a8);
		IopMemory::Write32(0x1f8010a4, 0x00010010);
		// The DMA 2 registers are the GPU interface's.
		EXPECT_EQ(PgifReadDma2Register(0x1f8010a4), 0x00010010u);
		EXPECT_EQ(dma2.text(), "HwRead16 from PS1 GPU? @ 0x1F8010A8 .. What manner of trickery is this?!\n");
	}

	TEST_F(IopHwPages, CharacterPortMakesConsoleLines)
	{
		// The lines the console wrote since the last call.
		std::size_t seen = 0;
		const auto new_lines = [&seen] {
			const std::vector<std::string>& all = IopTestRig::ConsoleLines();
			std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
			seen = all.size();
			return lines;
		};
		for (const char c : {'A', 'B', '\r', '\n'})
			IopMemory::Write8(0x1f80380c, static_cast<std::uint8_t>(c));
		EXPECT_EQ(new_lines(), (std::vector<std::string>{"AB"}));

		// A line feed alone ends a line, and so does a carriage return.
		for (const char c : {'\n', 'x', '\n', '\r', '\r'})
			IopMemory::Write8(0xbf80380c, static_cast<std::uint8_t>(c));
		EXPECT_EQ(new_lines(), (std::vector<std::string>{"", "x", "", ""}));

		// The port hands on 1,023 bytes at a time without a line end, which the console keeps until
		// the line ends; Shift-JIS becomes UTF-8.
		for (int i = 0; i < 1023; i++)
			IopMemory::Write8(0x1f80380c, 'z');
		EXPECT_TRUE(new_lines().empty());
		for (const std::uint8_t b : {0x82, 0xa0, 0x0a})
			IopMemory::Write8(0x1f80380c, b);
		EXPECT_EQ(new_lines(), (std::vector<std::string>{std::string(1023, 'z') + "\xe3\x81\x82"}));

		// With the console channel off nothing is collected.
		IopConsoleBuffer::SetEnabled(false);
		for (const char c : {'A', '\n'})
			IopMemory::Write8(0x1f80380c, static_cast<std::uint8_t>(c));
		IopConsoleBuffer::SetEnabled(true);
		EXPECT_TRUE(new_lines().empty());

		// A program that prints through the port ends its run with the line.
		MipsAssembler a(IopTestRig::CODE_ADDRESS);
		IopTestRig::EmitPrint(a, "done\n");
		IopTestRig::EmitEnd(a);
		const IopRunResult result = rig().Run(a.Finish());
		EXPECT_TRUE(result.ended);
		EXPECT_EQ(result.console, (std::vector<std::string>{"done"}));
	}

	TEST_F(IopHwPages, PageThreeFixedBytesAndHalfwordStores)
	{
		IopHwWrite32(0x1f803100, 0xffffffff);
		IopHwWrite32(0x1f803204, 0xffffffff);
		EXPECT_EQ(IopMemory::Read8(0x1f803100), 0);
		EXPECT_EQ(IopMemory::Read8(0x1f803204), 0x7c);
		EXPECT_EQ(IopMemory::Read8(0x1f803205), 0xff);
		IopMemory::Write32(0x1f803300, 0x12345678);
		IopMemory::Write16(0x1f803400, 0xabcd);
		IopHwWrite32(0x1f803500, 0xffffffff);
		IopMemory::Write16(0x1f803500, 0x0000);
		EXPECT_EQ(IopMemory::Read32(0x1f803300), 0x00005678u);
		EXPECT_EQ(IopMemory::Read16(0x1f803400), 0xabcdu);
		EXPECT_EQ(IopMemory::Read32(0x1f803500), 0xffff0000u);
	}

	TEST_F(IopHwPages, PageEightSio2WordsAndFireWire)
	{
		for (std::uint32_t i = 0; i < 16; i++)
			IopMemory::Write32(0x1f808200 + 4 * i, 0x30 + i);
		for (std::uint32_t i = 0; i < 8; i++)
			IopMemory::Write32(0x1f808240 + 4 * i, 0x40 + i);
		for (std::uint32_t i = 0; i < 16; i++)
			EXPECT_EQ(sio2.send3[i], 0x30 + i);
		// Send1 and send2 alternate word by word.
		for (std::uint32_t i = 0; i < 4; i++)
		{
			EXPECT_EQ(sio2.send1[i], 0x40 + 2 * i);
			EXPECT_EQ(sio2.send2[i], 0x41 + 2 * i);
			EXPECT_EQ(IopMemory::Read32(0x1f808248 + 8 * i - 8), 0x40 + 2 * i);
		}
		EXPECT_EQ(IopMemory::Read32(0x1f80823c), 0x3fu);
		// Writing send3 word 0 restarts the queue: RECV1 and the queue position are cleared.
		EXPECT_EQ(sio2.recv1, 0u);
		EXPECT_EQ(sio2.queueIndex, 0u);

		const std::uint32_t fields[] = {0x26c, 0x270, 0x274, 0x278, 0x27c};
		for (const std::uint32_t o : fields)
			IopMemory::Write32(0x1f808000 + o, 0x1000 + o);
		EXPECT_EQ(sio2.recv1, 0x126cu);
		EXPECT_EQ(sio2.recv3, 0x1274u);
		EXPECT_EQ(sio2.unknown2, 0x127cu);
		for (const std::uint32_t o : fields)
			EXPECT_EQ(IopMemory::Read32(0x1f808000 + o), 0x1000 + o);

		IopMemory::Write32(0x1f808268, 0x3bc);
		EXPECT_EQ(sio2.control, 0x3bcu);
		EXPECT_EQ(IopMemory::Read32(0x1f808268), 0x3bcu);
		sio2.iStat = 0xff;
		IopMemory::Write32(0x1f808280, 0x0f);
		EXPECT_EQ(IopMemory::Read32(0x1f808280), 0xf0u);

		// The data ports are bytes; their word slots are storage that 32-bit writes leave alone.
		IopHwWrite32(0x1f808260, 0x11223344);
		IopMemory::Write32(0x1f808260, 0);
		EXPECT_EQ(IopMemory::Read32(0x1f808260), 0x11223344u);
		// The byte ports: DATAOUT pops an answer, DATAIN collects a transfer byte.
		g_Sio2FifoOut.assign({0x5a});
		IopNeighbourCalls.calls.clear();
		EXPECT_EQ(IopMemory::Read8(0x1f808264), 0x5a);
		EXPECT_TRUE(g_Sio2FifoOut.empty());
		IopMemory::Write32(0x1f808200, 0x00000300);
		IopMemory::Write8(0x1f808260, 0x99);
		EXPECT_EQ(g_Sio2FifoIn, std::deque<std::uint8_t>{0x99});
		EXPECT_TRUE(sio2.entryLoaded);
		// 0x1F808400-0x1F808550 is the FireWire controller's: its id register answers, the rest
		// is its register image; past it the page's storage.
		ASSERT_EQ(FireWireInit(), 0);
		EXPECT_EQ(IopMemory::Read32(0x1f808400), 0xffc00001u);
		IopMemory::Write32(0x1f808550, 7);
		IopMemory::Write32(0x1f808554, 8);
		EXPECT_EQ(IopMemory::Read32(0x1f808550), 7u);
		EXPECT_EQ(IopMemory::Read32(0x1f808554), 0u);
		FireWireShutdown();
		EXPECT_TRUE(IopNeighbourCalls.calls.empty());
		g_Sio2FifoIn.clear();

		// Below the SIO2 registers: storage; 16-bit stores zero-extend.
		IopMemory::Write32(0x1f808100, 0xffffffff);
		IopMemory::Write16(0x1f808100, 0x1234);
		EXPECT_EQ(IopMemory::Read32(0x1f808100), 0x1234u);
	}
} // namespace
