// The INTC and the DMAC: the cause bits, the channel write rules and queued starts, D_STAT, the
// address translations, the source-chain tag walk, bus errors, the MFIFO ring and DMABusyHack.

#include "EEHardwareFixture.h"
#include "LogCapture.h"

#include "core/HW/Dmac.h"
#include "core/HW/EECounters.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"

#include <cstring>
#include <fmt/format.h>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t GIF_CHCR = DMA_GIF_BASE + DMA_CHCR;
	constexpr std::uint32_t GIF_QWC = DMA_GIF_BASE + DMA_QWC;
	// MOD is a field inside CHCR, so the mode number is shifted into place before it can be
	// combined with STR and the other bits.
	constexpr std::uint32_t CHCR_CHAIN = DMA_MODE_CHAIN << CHCR_MOD_SHIFT;

	class Dmac : public EEHardwareFixture
	{
	protected:
		// Writes the whole register, so any other D_CTRL field goes to zero. Channels whose start
		// was queued while DMAE was clear begin inside this write.
		static void EnableDmac() { Write32(D_CTRL, D_CTRL_DMAE); }

		// The channels started since the last look. The IPU channels show their starts by their
		// stall flags: IPU0 with an empty output FIFO and IPU1 with no input wanted (after the
		// reset) both stall at once.
		static std::vector<std::string_view> Starts()
		{
			// Recorded calls come first, then IPU0, then IPU1. The two IPU entries have this fixed
			// place whichever of them stalled first.
			std::vector<std::string_view> starts;
			for (const std::string_view name : EENeighbourCalls.Names())
			{
				if (name.ends_with("Start") || name.ends_with("StartFromEE"))
					starts.push_back(name);
			}
			if (cpuRegs.dmaStall & (1u << DMAC_CHANNEL_IPU0))
				starts.push_back("IpuStartFromIpuDma");
			if (cpuRegs.dmaStall & (1u << DMAC_CHANNEL_IPU1))
				starts.push_back("IpuStartToIpuDma");
			// Drops both flags once they are reported, so the next call shows only stalls that
			// came after this one.
			cpuRegs.dmaStall &= ~((1u << DMAC_CHANNEL_IPU0) | (1u << DMAC_CHANNEL_IPU1));
			return starts;
		}
	};

	TEST_F(Dmac, IntcCauseBitsAndTheHoldLatch)
	{
		// Starts from a cycle count well above zero; the timers below are measured from the cycle
		// at which their mode is written.
		cpuRegs.cycle = 1u << 20;
		EXPECT_EQ(GetIntcCauseBits(), 0u);
		RaiseIntcInterrupt(INTC_TIMER0);
		EXPECT_EQ(GetIntcCauseBits(), 0u) << "masked";
		// INTC_MASK toggles, so this first write turns the bit on and the same write below turns
		// it off again.
		Write32(INTC_MASK, 1u << INTC_TIMER0);
		EXPECT_EQ(GetIntcCauseBits(), 0x400u);
		// INTC_STAT clears by writing one, INTC_MASK toggles.
		Write32(INTC_MASK, 1u << INTC_TIMER0);
		EXPECT_EQ(Read32(INTC_MASK), 0u);
		Write32(INTC_STAT, 1u << INTC_TIMER0);
		EXPECT_EQ(Read32(INTC_STAT), 0u);

		// A pending SBUS interrupt latches timers 0 and 1 into HOLD; timer 2 has none.
		Write32(0x10000010, EECounterMode::Enable);
		// The low mode value 1 makes timer 1 count at a sixteenth of the bus clock, while timer 0
		// counts every bus cycle. The bus runs at half the EE clock, so advancing 2 * 0x123 = 582
		// cycles gives timer 0 a count of 291 (0x123) and timer 1 a count of 582 / 32 = 18.
		Write32(0x10000810, EECounterMode::Enable | 1);
		cpuRegs.cycle += 2 * 0x123;
		RaiseIntcInterrupt(INTC_SBUS);
		Write32(INTC_MASK, 1u << INTC_SBUS);
		EXPECT_EQ(GetIntcCauseBits(), 0x400u);
		EXPECT_EQ(Read32(0x10000030), 0x123u);
		EXPECT_EQ(Read32(0x10000830), (2u * 0x123) / 32);
	}

	// The cause bit 0x800 needs DMAE set, bit 16 of D_ENABLER clear and something to report: BEIS
	// by itself, or a channel status bit together with its mask bit 16 places higher.
	TEST_F(Dmac, CauseBitsCountBusErrorsWithoutMasksButNeverWhileHeld)
	{
		struct Case
		{
			std::uint32_t stat;
			std::uint32_t ctrl;
			std::uint32_t enabler;
			std::uint32_t cause;
		};
		// 0x11201 has bit 16 set and holds the DMAC; 0x21201 has only bit 17 on top of the usual
		// value and holds nothing. Status bit 2 alone is masked, and adding bit 18 (2 + 16) lets
		// it through.
		const Case cases[] = {
			{D_STAT_BEIS, D_CTRL_DMAE, 0x1201, 0x800},
			{D_STAT_BEIS, 0, 0x1201, 0},
			{D_STAT_BEIS, D_CTRL_DMAE, 0x11201, 0},
			{D_STAT_BEIS, D_CTRL_DMAE, 0x21201, 0x800},
			{1u << 2, D_CTRL_DMAE, 0x1201, 0},
			{(1u << 2) | (1u << 18), D_CTRL_DMAE, 0x1201, 0x800},
		};
		for (const Case& c : cases)
		{
			// EEHwWrite32 stores the value as it is. Write32 would apply the register rules, under
			// which D_STAT clears and toggles bits instead of taking the value.
			EEHwWrite32(D_STAT, c.stat);
			EEHwWrite32(D_CTRL, c.ctrl);
			EEHwWrite32(D_ENABLER, c.enabler);
			EXPECT_EQ(GetDmacCauseBits(), c.cause) << fmt::format("{:x} {:x} {:x}", c.stat, c.ctrl, c.enabler);
		}
	}

	TEST_F(Dmac, NormalStartWithQwcZeroMovesTheWholeRange)
	{
		EnableDmac();
		// No mode bits are set, so this is a normal start. QWC 0 then stands for 0x10000
		// quadwords, a count that a 16-bit register write cannot express. IPU1 stalls before
		// moving data, so the full count can still be read back.
		Write32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_DIR);
		EXPECT_EQ(Read32(DMA_IPU1_BASE + DMA_QWC), 0x10000u);
		EXPECT_EQ(Starts(), std::vector<std::string_view>{"IpuStartToIpuDma"});

		// A chain start keeps QWC 0, and QWC writes keep 16 bits.
		Write32(DMA_IPU0_BASE + DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		EXPECT_EQ(Read32(DMA_IPU0_BASE + DMA_QWC), 0u);
		Write32(DMA_SIF0_BASE + DMA_QWC, 0x12345678);
		EXPECT_EQ(Read32(DMA_SIF0_BASE + DMA_QWC), 0x5678u);
		// The scratchpad channels mask their addresses.
		Write32(DMA_SPR0_BASE + DMA_MADR, 0xffffffff);
		// MADR loses only bit 31. SADR keeps bits 4 to 13, a quadword-aligned offset inside the 16
		// KB scratchpad, so all ones become 0x3ff0.
		Write32(DMA_SPR0_BASE + DMA_SADR, 0xffffffff);
		EXPECT_EQ(Read32(DMA_SPR0_BASE + DMA_MADR), 0x7fffffffu);
		EXPECT_EQ(Read32(DMA_SPR0_BASE + DMA_SADR), 0x3ff0u);
		// Other registers of a channel are stored.
		Write32(DMA_SIF0_BASE + DMA_TADR, 0xdeadbeef);
		EXPECT_EQ(Read32(DMA_SIF0_BASE + DMA_TADR), 0xdeadbeefu);
	}

	// MOD 3 is stored as chain on both channels, but only the first such write logs. The test
	// therefore needs to be the first in the process to write MOD 3; an earlier one would use up
	// the warning.
	TEST_F(Dmac, ModeThreeIsChainAndWarnsOncePerProcess)
	{
		LogCapture log;
		EnableDmac();
		Write32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | (3u << CHCR_MOD_SHIFT));
		EXPECT_EQ(Read32(DMA_IPU1_BASE + DMA_CHCR), CHCR_STR | CHCR_CHAIN);
		EXPECT_EQ(Read32(DMA_IPU1_BASE + DMA_QWC), 0u) << "chain mode keeps QWC 0";
		Write32(DMA_IPU0_BASE + DMA_CHCR, CHCR_STR | (3u << CHCR_MOD_SHIFT));
		EXPECT_EQ(Read32(DMA_IPU0_BASE + DMA_CHCR), CHCR_STR | CHCR_CHAIN);
		const std::string text = log.text();
		EXPECT_NE(text.find("Ipu 1 CHCR.MOD set to 3, assuming 1 (chain)"), std::string::npos) << text;
		EXPECT_EQ(text.find("Ipu 0 CHCR.MOD"), std::string::npos) << "once per process, whichever channel";
	}

	TEST_F(Dmac, RunningChannelsOnlyStop)
	{
		EnableDmac();
		Write32(GIF_QWC, 4);
		Write32(GIF_CHCR, CHCR_STR | CHCR_DIR | CHCR_TIE | 0xabcd0000);
		// Both GIF events are scheduled by hand so that the stop further down has something
		// pending to cancel.
		ScheduleEEInterrupt(EE_EVENT_GIF_DMA, 100);
		ScheduleEEInterrupt(EE_EVENT_GIF_MFIFO, 100);
		// Forgets the calls recorded by the real start, so that Starts() below can only report a
		// start caused by the ignored write.
		EENeighbourCalls.Clear();

		Write32(GIF_CHCR, CHCR_STR | CHCR_CHAIN);
		EXPECT_EQ(Read32(GIF_CHCR), CHCR_STR | CHCR_DIR | CHCR_TIE | 0xabcd0000u) << "ignored while running";
		EXPECT_TRUE(Starts().empty());

		// A write without STR stops the channel: its other bits are not taken over, so DIR, TIE
		// and the upper half survive, and both pending GIF events are cancelled.
		Write32(GIF_CHCR, 0);
		EXPECT_EQ(Read32(GIF_CHCR), CHCR_DIR | CHCR_TIE | 0xabcd0000u) << "only STR cleared";
		EXPECT_EQ(cpuRegs.pendingEvents & ((1u << EE_EVENT_GIF_DMA) | (1u << EE_EVENT_GIF_MFIFO)), 0u);
	}

	TEST_F(Dmac, QueuedStartsRunInChannelOrder)
	{
		// DMAE clear: the starts wait, and are started in channel order when DMAE is set.
		// The IPU channels record their starts.
		Write32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		// Starts are requested for IPU1, GIF and IPU0, channels 4, 2 and 3. Each sets the bit of
		// its channel number in DmacQueuedStarts, giving 0x1c.
		Write32(GIF_CHCR, CHCR_STR | CHCR_CHAIN);
		Write32(DMA_IPU0_BASE + DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		EXPECT_EQ(DmacQueuedStarts, (1u << 4) | (1u << 2) | (1u << 3));
		// Stopping a queued channel forgets it.
		Write32(GIF_CHCR, 0);
		EXPECT_TRUE(Starts().empty());
		EnableDmac();
		EXPECT_EQ(Starts(), (std::vector<std::string_view>{"IpuStartFromIpuDma", "IpuStartToIpuDma"}));
		EXPECT_EQ(DmacQueuedStarts, 0u);

		// Held by D_ENABLER: the starts wait until D_ENABLEW's bit 16 goes from 1 to 0.
		for (const std::uint32_t base : {DMA_IPU0_BASE, DMA_IPU1_BASE})
			EEHwWrite32(base + DMA_CHCR, 0);
		EENeighbourCalls.Clear();
		// DMAE is still set from above, so bit 16 is now the only thing that holds starts back.
		// The value is written through D_ENABLEW and read through D_ENABLER.
		Write32(D_ENABLEW, 0x11201);
		EXPECT_EQ(Read32(D_ENABLER), 0x11201u);
		Write32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		Write32(DMA_IPU0_BASE + DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		EXPECT_TRUE(Starts().empty());
		Write32(D_ENABLEW, 0x1201);
		EXPECT_EQ(Starts(), (std::vector<std::string_view>{"IpuStartFromIpuDma", "IpuStartToIpuDma"}));
	}

	// The lower half of D_STAT is status, cleared by writing ones; the upper half is masks,
	// toggled by writing ones.
	TEST_F(Dmac, DStatClearsStatusAndTogglesMasks)
	{
		EEHwWrite32(D_STAT, 0x0155a3ff);
		// The status half a3ff is cleared to 0, and the mask half 0155 is inverted to feaa.
		Write32(D_STAT, 0xffffffff);
		EXPECT_EQ(Read32(D_STAT), 0xfeaa0000u);
		// The second address acts on D_STAT and itself reads 0.
		EEHwWrite32(D_STAT, 0x00000005);
		// Writing bit 0 turns status 5 into 4, and writing bit 16 toggles that mask from 0 to 1,
		// hence 0x00010004.
		Write32(D_STAT_ALIAS, 0x00010001);
		EXPECT_EQ(Read32(D_STAT), 0x00010004u);
		EXPECT_EQ(Read32(D_STAT_ALIAS), 0u);
		// RaiseDmacInterrupt sets the channel's bit.
		RaiseDmacInterrupt(DMAC_CHANNEL_SPR1);
		EXPECT_EQ(Read32(D_STAT) & (1u << 9), 1u << 9);
	}

	// Runs the same addresses through both translations: dmaGetAddr for ordinary channels and
	// SprDmaGetAddr for the scratchpad channels, which differ in what bit 31 and the VU addresses
	// mean.
	TEST_F(Dmac, AddressTranslations)
	{
		LogCapture log;
		std::uint8_t* const scratchpad = EEmem + MemoryLayout::EE_SCRATCHPAD.offset;
		std::uint8_t* const blank_read = EEmem + MemoryLayout::EE_BLANK_READ.offset;
		std::uint8_t* const blank_write = EEmem + MemoryLayout::EE_BLANK_WRITE.offset;
		std::uint8_t* const vu = VUmem;
		struct Case
		{
			std::uint32_t address;
			bool write;
			std::uint8_t* dma;
			std::uint8_t* spr;
		};
		// Bit 31 selects the scratchpad for ordinary channels, while the scratchpad channels
		// ignore it and reach RAM. The low four bits are dropped, so 0x123458 becomes 0x123450.
		// Addresses past RAM get the blank read or write page, depending on the direction. VU
		// memory is reachable only for the scratchpad channels, and VU0's 4 KB areas repeat:
		// 0x11005010 is 0x1010 into the data area and lands at 0x10.
		const Case cases[] = {
			{0x80001230, false, scratchpad + 0x1230, EEmem + 0x1230},
			{0x10002230, false, scratchpad + 0x2230, nullptr},
			{0x00123458, false, EEmem + 0x123450, EEmem + 0x123450},
			{0x02000000, false, blank_read, blank_read},
			{0x0ffffff0, true, blank_write, blank_write},
			{0x11000010, false, nullptr, vu + MemoryLayout::VU0_MICRO_MEMORY.offset + 0x10},
			{0x11005010, false, nullptr, vu + MemoryLayout::VU0_DATA_MEMORY.offset + 0x10},
			{0x1100a010, false, nullptr, vu + MemoryLayout::VU1_MICRO_MEMORY.offset + 0x2010},
			{0x1100f010, false, nullptr, vu + MemoryLayout::VU1_DATA_MEMORY.offset + 0x3010},
		};
		for (const Case& c : cases)
		{
			EXPECT_EQ(dmaGetAddr(c.address, c.write), c.dma) << fmt::format("{:08x}", c.address);
			EXPECT_EQ(SprDmaGetAddr(c.address, c.write), c.spr) << fmt::format("{:08x}", c.address);
		}
		// The scratchpad channels see the scratchpad where bits 28-30 are set.
		EXPECT_EQ(SprDmaGetAddr(0x70002230, false), scratchpad + 0x2230);
		// Offsets keep to the 16 KB scratchpad.
		EXPECT_EQ(dmaGetAddr(0x8000fff0, false), scratchpad + 0x3ff0);
		// An ordinary channel logs this error for 0x10002230 even though it still gets a
		// scratchpad pointer; for 0x11000010 it gets null.
		EXPECT_TRUE(log.contains("*OLVIX*: DMA error: 10002230")) << log.text();
		EXPECT_TRUE(log.contains("*OLVIX*: DMA error: 11000010")) << log.text();
	}

	TEST_F(Dmac, BusErrorsStopTheChannel)
	{
		LogCapture log;
		const DmaChannel gif{DMA_GIF_BASE};
		gif.Write(DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		// A failed translation returns null, raises BEIS together with the channel's own status
		// bit, and clears STR while the rest of CHCR stays.
		EXPECT_EQ(gif.GetAddrOrBusError(0x12000000, DMAC_CHANNEL_GIF, false), nullptr);
		EXPECT_EQ(Read32(D_STAT), D_STAT_BEIS | (1u << DMAC_CHANNEL_GIF));
		EXPECT_EQ(gif.Read(DMA_CHCR), CHCR_CHAIN);
		EXPECT_TRUE(log.contains("dmaGetAddr BUSERR")) << log.text();

		// A null tag raises only BEIS and leaves STR alone.
		EEHwWrite32(D_STAT, 0);
		gif.Write(DMA_CHCR, CHCR_STR);
		EXPECT_FALSE(gif.LoadTagChecked("GIF", nullptr));
		EXPECT_EQ(Read32(D_STAT), D_STAT_BEIS);
		EXPECT_EQ(gif.Read(DMA_CHCR), CHCR_STR);

		// A tag fetched from RAM loads CHCR's upper half and QWC.
		const std::uint32_t tag[2] = {0x8765000a, 0x00002000};
		std::memcpy(EEmem + 0x4000, tag, sizeof(tag));
		const DmaTag* fetched = gif.FetchTagOrBusError(0x4000, DMAC_CHANNEL_GIF);
		ASSERT_NE(fetched, nullptr);
		EXPECT_EQ(fetched->Addr(), 0x2000u);
		EXPECT_EQ(fetched->Id(), 0u);
		EXPECT_TRUE(fetched->Irq());
		// CHCR takes the tag's upper half and keeps its own lower half, here the STR left from the
		// write above.
		EXPECT_EQ(gif.Read(DMA_CHCR), 0x87650000u | CHCR_STR);
		EXPECT_EQ(gif.Read(DMA_QWC), 0xau);
		EXPECT_EQ(gif.FetchTagOrBusError(0x13000000, DMAC_CHANNEL_GIF), nullptr);
	}

	// Checks one step of the tag walk for channels with a call stack (ProcessChainTagCallRet) and
	// for those without (ProcessChainTag). Both return true when the chain ends with this tag.
	TEST_F(Dmac, SourceChainStepsOfBothKinds)
	{
		constexpr std::uint32_t TADR = 0x1000;
		constexpr std::uint32_t ADDR = 0x5000;
		constexpr std::uint32_t QWC = 3;
		struct Expect
		{
			std::uint32_t madr;
			std::uint32_t tadr;
			std::uint32_t asp;
			bool ends;
		};
		struct Case
		{
			std::uint32_t id;
			std::uint32_t asp;
			Expect callRet;
			Expect plain;
		};
		// Where the data follows the tag, MADR becomes TADR + 16 = 0x1010; REF, REFS and REFE
		// leave the tag's address 0x5000 in MADR and move TADR to 0x1010 instead. CALL and RET
		// depend on ASP: a CALL at 2 finds both return registers taken, and a RET at 0 finds none,
		// so both end the chain. Without a call stack, CALL and RET change no register and end the
		// chain.
		const Case cases[] = {
			{DMA_TAG_REFE, 0, {ADDR, TADR + 16, 0, true}, {ADDR, TADR + 16, 0, true}},
			{DMA_TAG_CNT, 0, {TADR + 16, TADR + 16, 0, false}, {TADR + 16, TADR + 16, 0, false}},
			{DMA_TAG_NEXT, 0, {TADR + 16, ADDR, 0, false}, {TADR + 16, ADDR, 0, false}},
			{DMA_TAG_REF, 0, {ADDR, TADR + 16, 0, false}, {ADDR, TADR + 16, 0, false}},
			{DMA_TAG_REFS, 0, {ADDR, TADR + 16, 0, false}, {ADDR, TADR + 16, 0, false}},
			{DMA_TAG_CALL, 0, {TADR + 16, ADDR, 1, false}, {ADDR, TADR, 0, true}},
			{DMA_TAG_CALL, 1, {TADR + 16, ADDR, 2, false}, {ADDR, TADR, 1, true}},
			{DMA_TAG_CALL, 2, {TADR + 16, TADR, 2, true}, {ADDR, TADR, 2, true}},
			{DMA_TAG_RET, 0, {TADR + 16, TADR, 0, true}, {ADDR, TADR, 0, true}},
			{DMA_TAG_RET, 1, {TADR + 16, 0x7770, 0, false}, {ADDR, TADR, 1, true}},
			{DMA_TAG_RET, 2, {TADR + 16, 0x8880, 1, false}, {ADDR, TADR, 2, true}},
			{DMA_TAG_END, 0, {TADR + 16, TADR, 0, true}, {TADR + 16, TADR, 0, true}},
		};
		LogCapture log;
		const DmaChannel ch{DMA_VIF0_BASE};
		for (const bool call_ret : {true, false})
		{
			for (const Case& c : cases)
			{
				SCOPED_TRACE(fmt::format("id {} asp {} call/ret {}", c.id, c.asp, call_ret));
				// ASP is the call depth, 0 to 2, and is part of CHCR, so each case sets it here.
				ch.Write(DMA_CHCR, (c.asp << CHCR_ASP_SHIFT) | (c.id << CHCR_TAG_ID_SHIFT));
				ch.Write(DMA_QWC, QWC);
				ch.Write(DMA_TADR, TADR);
				// The step expects the tag's address to be in MADR already, as it is after a tag
				// has been loaded.
				ch.Write(DMA_MADR, ADDR);
				ch.Write(DMA_ASR0, 0x7770);
				ch.Write(DMA_ASR1, 0x8880);
				const Expect& e = call_ret ? c.callRet : c.plain;
				EXPECT_EQ(call_ret ? ch.ProcessChainTagCallRet(c.id) : ch.ProcessChainTag(c.id), e.ends);
				EXPECT_EQ(ch.Read(DMA_MADR), e.madr);
				EXPECT_EQ(ch.Read(DMA_TADR), e.tadr);
				EXPECT_EQ((ch.Read(DMA_CHCR) & CHCR_ASP_MASK) >> CHCR_ASP_SHIFT, e.asp);
				if (call_ret && c.id == DMA_TAG_CALL && c.asp < 2)
				{
					// The return address lies behind the tag and its data: 0x1000 + 16 + 3 * 16 =
					// 0x1040. It goes to ASR0 at depth 0 and to ASR1 at depth 1.
					EXPECT_EQ(ch.Read(c.asp == 0 ? DMA_ASR0 : DMA_ASR1), TADR + 16 + QWC * 16) << "return address";
				}
				if (call_ret && c.id == DMA_TAG_RET && c.asp != 0)
				{
					// RET takes the address from the register of the current depth, ASR0 at 1 and
					// ASR1 at 2, and leaves zero there.
					EXPECT_EQ(ch.Read(c.asp == 1 ? DMA_ASR0 : DMA_ASR1), 0u) << "popped";
				}
			}
		}
		EXPECT_TRUE(log.contains("Call Stack Overflow (report if it fixes/breaks anything)"));
	}

	TEST_F(Dmac, MfifoWriteWrapsAtTheRingsEnd)
	{
		constexpr std::uint32_t RING = 0x100000;
		Write32(D_RBOR, RING);
		// D_RBSR is the ring size less one quadword, so 0x3ff0 means a ring of 0x4000 bytes.
		Write32(D_RBSR, 0x3ff0);
		std::uint8_t data[32];
		// Counting from 1 keeps every byte nonzero, so written bytes differ from memory that still
		// holds zero.
		for (std::uint32_t i = 0; i < sizeof(data); i++)
			data[i] = static_cast<std::uint8_t>(i + 1);
		ASSERT_TRUE(MfifoWrite(RING + 0x3ff0, data, 2));
		EXPECT_EQ(std::memcmp(EEmem + RING + 0x3ff0, data, 16), 0) << "the first quadword at the end";
		EXPECT_EQ(std::memcmp(EEmem + RING, data + 16, 16), 0) << "the second at the start";
		EXPECT_EQ(EEmem[RING + 0x4000], 0) << "nothing past the ring";

		// The ring is a guest value: one reaching outside EE RAM is refused as a bus error.
		LogCapture log;
		// With base 0 this size describes a ring of 2 GB, far larger than RAM.
		Write32(D_RBSR, 0x7ffffff0);
		Write32(D_RBOR, 0);
		EXPECT_FALSE(MfifoWrite(0x7ffffff0, data, 2));
		EXPECT_EQ(Read32(D_STAT) & D_STAT_BEIS, D_STAT_BEIS);
		Write32(D_RBSR, 0x3ff0);
		// A 16 KB ring that begins 8 KB below the end of RAM reaches 8 KB beyond it, and the write
		// is refused.
		Write32(D_RBOR, EE_RAM_SIZE_DEFAULT - 0x2000);
		EXPECT_FALSE(MfifoWrite(0, data, 2));
		EXPECT_TRUE(log.contains("outside EE RAM")) << log.text();
	}

	TEST_F(Dmac, MfifoEmptyAndResume)
	{
		Write32(D_CTRL, D_CTRL_DMAE | (D_CTRL_MFD_GIF << D_CTRL_MFD_SHIFT));
		// The 0x1f000000 bits are GIF_STAT's FIFO count. Signalling an empty MFIFO clears the
		// count and leaves OPH as it was.
		EEHwWrite32(GIF_STAT, 0x1f000000 | GIF_STAT_OPH);
		SignalMfifoEmpty();
		EXPECT_EQ(Read32(D_STAT) & D_STAT_MEIS, D_STAT_MEIS);
		EXPECT_EQ(EEHwRead32(GIF_STAT), GIF_STAT_OPH);

		// The resumed drain takes over the delay of the SPR0 event, so 77 must reappear as the GIF
		// MFIFO event's delay. MFD still names the GIF as the drain from the D_CTRL write above,
		// and the empty state is cleared.
		cpuRegs.eventDelta[EE_EVENT_SPR0_DMA] = 77;
		gifDmaState.mfifoState = GIF_MFIFO_EMPTY;
		MfifoResumeDrain();
		EXPECT_NE(cpuRegs.pendingEvents & (1u << EE_EVENT_GIF_MFIFO), 0u);
		EXPECT_EQ(cpuRegs.eventDelta[EE_EVENT_GIF_MFIFO], 77);
		EXPECT_EQ(gifDmaState.mfifoState, 0u);
	}

	// With the hack on, a register write to a running channel depends on the channel: the GIF
	// channel is finished first and then takes the write, a SIF channel drops it, and an IPU
	// channel accepts QWC but not MADR.
	TEST_F(Dmac, BusyHackFinishesTheChannelBeforeTheWrite)
	{
		CurrentConfig.Gamefixes.DMABusyHack = true;
		EnableDmac();
		// A GIF packet of 3 quadwords: the start hands it over, the next event ends the channel.
		gifUnit.Reset(false);
		// A GIF tag with NLOOP 2, EOP in bit 15 and the IMAGE format (2) in bits 58 and 59. One
		// tag and two quadwords of image data make the 3 quadwords, or 48 bytes, counted for the
		// third path below.
		const std::uint64_t tag[2] = {2 | (1ull << 15) | (2ull << 58), 0};
		std::memcpy(EEmem + 0x1000, tag, sizeof(tag));
		Write32(DMA_GIF_BASE + DMA_MADR, 0x1000);
		Write32(GIF_QWC, 3);
		Write32(GIF_CHCR, CHCR_STR | CHCR_DIR);
		// The data is already handed over, so QWC is 0, but STR stays set until the channel's
		// event runs. The hack acts in this gap.
		EXPECT_EQ(Read32(GIF_QWC), 0u);
		EXPECT_NE(Read32(GIF_CHCR) & CHCR_STR, 0u);
		// This write ends the channel early: STR drops and the GIF bit appears in D_STAT before
		// the new MADR is stored.
		Write32(DMA_GIF_BASE + DMA_MADR, 0x4440);
		EXPECT_EQ(Read32(GIF_CHCR) & CHCR_STR, 0u) << "finished before the write";
		EXPECT_NE(Read32(D_STAT) & (1u << DMAC_CHANNEL_GIF), 0u);
		EXPECT_EQ(Read32(DMA_GIF_BASE + DMA_MADR), 0x4440u);
		EXPECT_EQ(gifUnit.paths[2].usedBytes, 48u);

		// A running SIF channel drops the write; a running IPU channel takes only QWC.
		EEHwWrite32(DMA_SIF1_BASE + DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		Write32(DMA_SIF1_BASE + DMA_MADR, 0x1230);
		EXPECT_EQ(Read32(DMA_SIF1_BASE + DMA_MADR), 0u);
		Write32(DMA_IPU1_BASE + DMA_CHCR, CHCR_STR | CHCR_CHAIN);
		Write32(DMA_IPU1_BASE + DMA_MADR, 0x1230);
		Write32(DMA_IPU1_BASE + DMA_QWC, 5);
		EXPECT_EQ(Read32(DMA_IPU1_BASE + DMA_MADR), 0u);
		EXPECT_EQ(Read32(DMA_IPU1_BASE + DMA_QWC), 5u);
		CurrentConfig.Gamefixes.DMABusyHack = false;
	}
} // namespace
