/*
 * Moves data between IOP RAM and EE memory through one word FIFO per channel: SIF0 and SIF2 carry
 * it to the EE, SIF1 to the IOP. A start function marks the transfer and enters the channel's
 * loop, which gives both sides a turn until neither makes progress. All progress is kept in the
 * channel globals and the DMA registers, so a loop that stops for want of data or room goes on at
 * the next start. A side that has finished schedules an event, and the matching completion
 * function then clears the busy bit and raises the interrupt.
 */
#include "core/HW/SifDma.h"

#include "common/Logging.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveState.h"

#include <algorithm>
#include <cstring>

SifChannel sif0 = {};
SifChannel sif1 = {};
SifChannel sif2 = {};
// Set when the EE side of SIF1 stops at the stall address. While it is set that side does nothing,
// and RunSif1 returns at once until the stall address has moved far enough.
bool sif1StallWait = false;

namespace
{
	constexpr std::int32_t WORDS_PER_QUADWORD = 4;
	constexpr std::uint32_t QUADWORD = 16;
	constexpr std::uint32_t IOP_ADDRESS_MASK = 0xffffff;
	// Either of the two top bits of a tag's data word makes its block the last one.
	constexpr std::uint32_t IOP_TAG_END_BITS = 3u << 30;
	constexpr std::uint32_t SIF0_WORDS_MASK = 0xfffff;
	// The two low bits are cleared as well, so SIF1 blocks are whole quadwords: a count of 18
	// words becomes 16.
	constexpr std::uint32_t SIF1_WORDS_MASK = 0xffffc;
	constexpr std::int32_t LONG_IOP_TRANSFER = 1000;
	// Rounds of one loop call. Both sides of a chain that never ends (IOP tags without an end flag,
	// EE tags that go round in a circle) make progress for ever: the loop lets go after these
	// many, so that guest data cannot keep the EE thread in it.
	constexpr int MAX_LOOP_ROUNDS = 1 << 16;

	// True while the loop may go on; logs once when it has run out of rounds.
	bool MayGoOn(bool progress, int& rounds, const char* name)
	{
		// No progress means that both sides wait for something this loop cannot supply, so another
		// round would change nothing.
		if (!progress)
			return false;
		// Counted before the test, so the body runs at most 65535 times. The channel state stays
		// as it is, and a later start picks the transfer up from there.
		if (++rounds < MAX_LOOP_ROUNDS)
			return true;
		Logging::InfoErrorPrintf("%s: the transfer does not end; the loop lets go", name);
		return false;
	}
	// IOP channel 9's tag address register.
	constexpr std::uint32_t IOP_DMA_TADR = 0xc;

	// 0x1000F240: the running bit of each channel, cleared with its low partner at the loop's end.
	constexpr std::uint32_t SIF0_RUNNING = 0x2000;
	constexpr std::uint32_t SIF1_RUNNING = 0x4000;
	constexpr std::uint32_t SIF2_RUNNING = 0x8000;
	constexpr std::uint32_t SIF0_DONE_BITS = 0x2020;
	constexpr std::uint32_t SIF1_DONE_BITS = 0x4040;
	constexpr std::uint32_t SIF2_DONE_BITS = 0x8080;

	// D_CTRL.STS 1: SIF0 is the stall source; STD 3: SIF1 is the stall drain.
	constexpr std::uint32_t D_CTRL_STS_SHIFT = 4;
	constexpr std::uint32_t D_CTRL_STS_MASK = 3u << D_CTRL_STS_SHIFT;
	constexpr std::uint32_t D_CTRL_STS_SIF0 = 1;
	constexpr std::uint32_t D_CTRL_STD_SIF1 = 3;
	// Bit 31 of D_STADR is no part of the address: updates preserve it and the stall comparison
	// masks it off.
	constexpr std::uint32_t D_STADR_KEPT_BIT = 1u << 31;

	// The IOP hardware word whose bit 26 says that the PS1 GPU's data FIFO is empty.
	constexpr std::uint32_t IOP_PGPU_STATUS = 0x1f80f300;
	constexpr std::uint32_t PGPU_FIFO_EMPTY = 1u << 26;
	constexpr std::uint32_t IOP_CHCR_FIRST_BIT = 1u << 10;
	constexpr std::int32_t SIF2_REFILL_BELOW = 10;

	constexpr DmaChannel eeSif0{DMA_SIF0_BASE};
	constexpr DmaChannel eeSif1{DMA_SIF1_BASE};
	constexpr DmaChannel eeSif2{DMA_SIF2_BASE};

	std::uint32_t IopRegister(std::uint32_t channel, std::uint32_t reg)
	{
		return IopHwRead32(IopDmaChannelBase(channel) + reg);
	}

	void SetIopRegister(std::uint32_t channel, std::uint32_t reg, std::uint32_t value)
	{
		IopHwWrite32(IopDmaChannelBase(channel) + reg, value);
	}

	// IOP RAM is addressed modulo its size: copies split at its end.
	void CopyFromIop(std::uint32_t address, std::uint32_t* words, std::int32_t n)
	{
		const std::uint32_t size = IopRamSize();
		// The remainder is taken first and then rounded down to a word: with a size of 0x200000,
		// address 0x200006 gives 6 and then 4.
		std::uint32_t at = address % size & ~3u;
		std::uint8_t* out = reinterpret_cast<std::uint8_t*>(words);
		std::uint32_t bytes = static_cast<std::uint32_t>(n) * 4;
		while (bytes != 0)
		{
			// A copy of 16 bytes that starts 8 bytes before the end of RAM takes 8 bytes there and
			// the other 8 from address 0.
			const std::uint32_t piece = std::min(bytes, size - at);
			std::memcpy(out, IOPmem + at, piece);
			out += piece;
			bytes -= piece;
			at = 0;
		}
	}

	// The counterpart of CopyFromIop, with the same wrap and word alignment. It tells nobody that
	// IOP RAM has changed; RunSif1Iop does that after the call.
	void CopyToIop(std::uint32_t address, const std::uint32_t* words, std::int32_t n)
	{
		const std::uint32_t size = IopRamSize();
		std::uint32_t at = address % size & ~3u;
		const std::uint8_t* in = reinterpret_cast<const std::uint8_t*>(words);
		std::uint32_t bytes = static_cast<std::uint32_t>(n) * 4;
		while (bytes != 0)
		{
			const std::uint32_t piece = std::min(bytes, size - at);
			std::memcpy(IOPmem + at, in, piece);
			in += piece;
			bytes -= piece;
			at = 0;
		}
	}

	void SetSbusBits(std::uint32_t bits)
	{
		EEHwWrite32(SBUS_F240, EEHwRead32(SBUS_F240) | bits);
	}

	void ClearSbusBits(std::uint32_t bits)
	{
		EEHwWrite32(SBUS_F240, EEHwRead32(SBUS_F240) & ~bits);
	}

	std::uint32_t Mode(const DmaChannel& ch)
	{
		return (ch.Read(DMA_CHCR) & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT;
	}

	bool Sif0IsStallSource()
	{
		return ((EEHwRead32(D_CTRL) & D_CTRL_STS_MASK) >> D_CTRL_STS_SHIFT) == D_CTRL_STS_SIF0;
	}

	void UpdateStallAddress(std::uint32_t madr)
	{
		// SIF0 moves this address forward as the stall source and Sif1Stalled compares against it.
		// An old value of 0x80001000 with madr 0x2000 gives 0x80002000.
		EEHwWrite32(D_STADR, (EEHwRead32(D_STADR) & D_STADR_KEPT_BIT) | (madr & ~D_STADR_KEPT_BIT));
	}

	// The EE side has moved everything: its completion event runs after twice its cycles.
	void EndEESide(SifChannel& sif, std::uint32_t event, bool stallFlag)
	{
		// Both flags go down before the event is scheduled, so later rounds of the loop skip this
		// side and cannot schedule the event again.
		sif.ee.finished = false;
		sif.ee.active = false;
		// A transfer that moved nothing, such as a chain of empty tags, still gets a delay of 2
		// cycles instead of 0.
		sif.ee.cycles = std::max(sif.ee.cycles, 1);
		if (stallFlag)
			SetEEDmaStallFlag(event, false);
		ScheduleEEInterrupt(event, sif.ee.cycles * 2);
	}

	// Turns the cycles counted by the IOP side into the event's delay: 0 becomes 1 with a warning,
	// and with halveLong 3000 becomes 1500, while 1000 is not yet long and stays.
	std::int32_t IopCompletionCycles(std::int32_t cycles, const char* zeroWarning, bool halveLong)
	{
		if (cycles == 0)
		{
			Logging::VerboseWarningPrintf("%s", zeroWarning);
			return 1;
		}
		if (halveLong && cycles > LONG_IOP_TRANSFER)
			return cycles / 2;
		return cycles;
	}

	// The EE side of SIF0 and SIF2: from the FIFO into EE memory. True on progress.
	bool RunEEReceiver(SifChannel& sif, const DmaChannel& ch, std::uint32_t channel, std::int32_t moveThreshold, bool isSif0)
	{
		SifFifo& fifo = sif.fifo;
		// SIF0 passes 3, so a whole quadword must be waiting. SIF2 passes 0 and gets in with a
		// single word, but the steps below still move nothing under four words.
		const bool enough = fifo.count > moveThreshold;
		// The second case lets a finished chain reach its end when the FIFO is already empty.
		if (!sif.ee.active || !(enough || (sif.ee.finished && ch.Read(DMA_QWC) == 0)))
			return false;
		// With the start bit gone the side is dropped without a completion event, and so without
		// an interrupt. Words already in the FIFO stay there.
		if (!(ch.Read(DMA_CHCR) & CHCR_STR))
		{
			sif.ee.finished = false;
			sif.ee.active = false;
			return true;
		}
		const std::uint32_t event = isSif0 ? EE_EVENT_SIF0_EE : EE_EVENT_SIF2;
		// A count of zero ends a normal transfer at once. In chain mode it ends the transfer only
		// after the last tag; otherwise it means that the next tag is due.
		if (ch.Read(DMA_QWC) == 0 && (Mode(ch) == DMA_MODE_NORMAL || sif.ee.finished))
		{
			EndEESide(sif, event, isSif0);
			return true;
		}
		bool progress = false;
		if (ch.Read(DMA_QWC) == 0 && fifo.count >= WORDS_PER_QUADWORD)
		{
			// The EE tag comes through the FIFO, never from EE memory.
			if (!isSif0)
				Logging::InfoPrintf("SIF2 EE Chain?!");
			std::uint32_t words[4];
			// A tag takes a full quadword out of the FIFO, but only its first two words are used
			// below: the tag word and the address.
			fifo.Read(words, WORDS_PER_QUADWORD);
			ch.LoadTag(words);
			ch.Write(DMA_MADR, words[1]);
			const DmaTag tag{words[0], words[1]};
			sif.ee.finished = ((ch.Read(DMA_CHCR) & CHCR_TIE) && tag.Irq()) || tag.Id() == DMA_TAG_END;
			if (isSif0 && tag.Id() == DMA_TAG_REFE && Sif0IsStallSource())
				UpdateStallAddress(ch.Read(DMA_MADR));
			progress = true;
		}
		// Read again after the tag step, so that a count loaded with the tag can be served in the
		// same round.
		const std::uint32_t qwc = ch.Read(DMA_QWC);
		if (fifo.count >= WORDS_PER_QUADWORD && qwc != 0)
		{
			// With 5 quadwords to go and 10 words in the FIFO this moves 2 quadwords and leaves 2
			// words behind until more arrive.
			const std::int32_t n = static_cast<std::int32_t>(std::min<std::uint32_t>(qwc, static_cast<std::uint32_t>(fifo.count / WORDS_PER_QUADWORD)));
			const std::uint32_t madr = ch.Read(DMA_MADR);
			std::uint8_t* dst = ch.GetAddrOrBusError(madr, channel, true);
			// Neither the FIFO nor the registers have been touched yet, so the block stays
			// pending. A tag read in this round still counts as progress.
			if (!dst)
			{
				Logging::InfoPrintf("Write Fifo to EE: ptag == NULL");
				return progress;
			}
			fifo.Read(reinterpret_cast<std::uint32_t*>(dst), n * WORDS_PER_QUADWORD);
			ch.Write(DMA_MADR, madr + static_cast<std::uint32_t>(n) * QUADWORD);
			ch.Write(DMA_QWC, qwc - static_cast<std::uint32_t>(n));
			sif.ee.cycles += n;
			// The stall address moves when the block is complete, not after each piece of it.
			if (isSif0 && qwc == static_cast<std::uint32_t>(n) && Sif0IsStallSource())
				UpdateStallAddress(ch.Read(DMA_MADR));
			progress = true;
		}
		return progress;
	}

	void RunSif0()
	{
		SifChannel& sif = sif0;
		SifFifo& fifo = sif.fifo;
		int rounds = 0;
		for (bool progress = true; MayGoOn(progress, rounds, "SIF0");)
		{
			progress = false;
			// A block that was not a whole number of quadwords is filled up from the quadword
			// before it.
			if (sif.iop.fillerOwed != 0 && sif.iop.wordsLeft == 0 && fifo.Free() >= sif.iop.fillerOwed)
			{
				// This is the start of the quadword before the unfinished one. With tail 22 and 2
				// words owed, the unfinished quadword starts at 20 and start is 16, so words 16
				// and 17 are repeated at 22 and 23. The mask below handles a negative start near
				// the beginning of the ring.
				const std::int32_t start = fifo.tail - 8 + sif.iop.fillerOwed;
				for (std::int32_t i = 0; i < 4; i++)
					fifo.scratch[i] = fifo.data[(start + i) & (SIF_FIFO_WORDS - 1)];
				fifo.Write(fifo.scratch, sif.iop.fillerOwed);
				sif.iop.fillerOwed = 0;
				progress = true;
			}

			if (sif.iop.active)
			{
				if (fifo.count < SIF_FIFO_WORDS && sif.iop.wordsLeft > 0)
				{
					const std::int32_t n = std::min(sif.iop.wordsLeft, fifo.Free());
					std::uint32_t words[SIF_FIFO_WORDS];
					const std::uint32_t madr = IopRegister(9, IOP_DMA_MADR);
					CopyFromIop(madr, words, n);
					fifo.Write(words, n);
					SetIopRegister(9, IOP_DMA_MADR, madr + 4 * static_cast<std::uint32_t>(n));
					// SIF0 counts one cycle per word, where SIF1 and SIF2 count one per quadword.
					sif.iop.cycles += n;
					sif.iop.wordsLeft -= n;
					progress = true;
				}
				else if (fifo.count < SIF_FIFO_WORDS && sif.iop.wordsLeft == 0 && !sif.iop.finished && sif.iop.fillerOwed == 0)
				{
					if (fifo.Free() < WORDS_PER_QUADWORD)
					{
						// The EE tag waits for room: the EE side frees it.
						Logging::VerboseWarningPrintf("Not enough space in SIF0 FIFO!\n");
					}
					else
					{
						const std::uint32_t tadr = IopRegister(9, IOP_DMA_TADR);
						std::uint32_t tag[8];
						// Words 0 and 1 are the IOP's own tag, words 2 and 3 the EE tag. The FIFO
						// gets words 2 to 5: the last two lie beyond this 16-byte tag and merely
						// fill the quadword that the EE side reads.
						CopyFromIop(tadr, tag, 8);
						fifo.Write(tag + 2, WORDS_PER_QUADWORD);
						std::memcpy(&sif.iop.tag, tag, sizeof(sif.iop.tag));
						// The next tag follows after 16 bytes, although 32 were read.
						SetIopRegister(9, IOP_DMA_TADR, tadr + 16);
						SetIopRegister(9, IOP_DMA_MADR, sif.iop.tag.data & IOP_ADDRESS_MASK);
						if (sif.iop.tag.words > SIF0_WORDS_MASK)
							Logging::VerboseWarningPrintf("SIF0 Overrun %x", sif.iop.tag.words);
						sif.iop.wordsLeft = static_cast<std::int32_t>(sif.iop.tag.words & SIF0_WORDS_MASK);
						// A block of 6 words owes 2 more, a block of 8 owes none: the outer
						// remainder turns 4 into 0.
						sif.iop.fillerOwed = (4 - static_cast<std::int32_t>(sif.iop.tag.words % 4)) % 4;
						sif.iop.finished = (sif.iop.tag.data & IOP_TAG_END_BITS) != 0;
						progress = true;
					}
				}
				// Filler words may still be owed here. The step at the top of the loop does not
				// depend on the active flag, and reporting progress gives it another round.
				if (sif.iop.finished && sif.iop.wordsLeft == 0)
				{
					sif.iop.tag = {};
					sif.iop.finished = false;
					sif.iop.active = false;
					ScheduleIopInterrupt(IOP_EVENT_SIF0_DMA, IopCompletionCycles(sif.iop.cycles, "SIF0 IOP: cycles = 0", true));
					progress = true;
				}
			}

			progress |= RunEEReceiver(sif, eeSif0, DMAC_CHANNEL_SIF0, 3, true);
		}
		// Reached however the loop ended, so the bits also go down when the transfer is merely
		// waiting for the other side.
		ClearSbusBits(SIF0_DONE_BITS);
	}

	// Whether SIF1 must stop for stall control before its next block.
	bool Sif1Stalled()
	{
		const std::uint32_t qwc = eeSif1.Read(DMA_QWC);
		const std::uint32_t next = std::min<std::uint32_t>(qwc, static_cast<std::uint32_t>(sif1.fifo.Free() / WORDS_PER_QUADWORD));
		// The end of the next piece is compared, not its start. With the stall address at 0x1000
		// and MADR at 0xF80, 8 quadwords end exactly at 0x1000 and may go, while 16 would end at
		// 0x1080 and must wait.
		return (EEHwRead32(D_STADR) & ~D_STADR_KEPT_BIT) < eeSif1.Read(DMA_MADR) + QUADWORD * next;
	}

	bool RunSif1EE()
	{
		SifChannel& sif = sif1;
		SifFifo& fifo = sif.fifo;
		const DmaChannel& ch = eeSif1;
		// A full FIFO stops this side, except when only the end of the chain is left to handle,
		// which needs no room.
		if (!sif.ee.active || sif1StallWait || !(fifo.count < SIF_FIFO_WORDS || (sif.ee.finished && ch.Read(DMA_QWC) == 0)))
			return false;
		if (!(ch.Read(DMA_CHCR) & CHCR_STR))
		{
			sif.ee.finished = false;
			sif.ee.active = false;
			return true;
		}
		const std::uint32_t qwc = ch.Read(DMA_QWC);
		if (qwc != 0)
		{
			const std::uint32_t std = (EEHwRead32(D_CTRL) & D_CTRL_STD_MASK) >> D_CTRL_STD_SHIFT;
			if (Mode(ch) == DMA_MODE_NORMAL && std == D_CTRL_STD_SIF1 && Sif1Stalled())
			{
				// The interrupt comes once per stall, because the flag set next keeps this side
				// out until RunSif1 clears it.
				RaiseDmacInterrupt(DMAC_STALL_INTERRUPT);
				sif1StallWait = true;
				SetEEDmaStallFlag(EE_EVENT_SIF1_EE, true);
				return false;
			}
			const std::int32_t n = static_cast<std::int32_t>(std::min<std::uint32_t>(qwc, static_cast<std::uint32_t>(fifo.Free() / WORDS_PER_QUADWORD)));
			// The FIFO may have one to three words free, for instance after the two tag words sent
			// with TTE. No quadword fits then, so the side waits for the IOP to read.
			if (n == 0)
				return false;
			const std::uint32_t madr = ch.Read(DMA_MADR);
			const std::uint8_t* src = ch.GetAddrOrBusError(madr, DMAC_CHANNEL_SIF1, false);
			if (!src)
			{
				Logging::InfoPrintf("Write EE to Fifo: ptag == NULL");
				return false;
			}
			fifo.Write(reinterpret_cast<const std::uint32_t*>(src), n * WORDS_PER_QUADWORD);
			ch.Write(DMA_MADR, madr + static_cast<std::uint32_t>(n) * QUADWORD);
			ch.FollowCntTag();
			sif.ee.cycles += n;
			ch.Write(DMA_QWC, ch.Read(DMA_QWC) - static_cast<std::uint32_t>(n));
			return true;
		}
		if (Mode(ch) == DMA_MODE_NORMAL || sif.ee.finished)
		{
			EndEESide(sif, EE_EVENT_SIF1_EE, true);
			return true;
		}
		// The tag's upper words go first with TTE: they wait for room in the FIFO.
		const bool tte = (ch.Read(DMA_CHCR) & CHCR_TTE) != 0;
		// Leaving before the tag is fetched keeps the chain where it is, so the same tag is tried
		// again later.
		if (tte && fifo.Free() < 2)
			return false;
		const DmaTag* tag = ch.FetchTagOrBusError(ch.Read(DMA_TADR), DMAC_CHANNEL_SIF1);
		if (!tag)
		{
			Logging::InfoPrintf("Sif1 ProcessEETag: ptag = NULL");
			return false;
		}
		if (tte)
		{
			Logging::InfoPrintf("SIF1 TTE");
			fifo.Write(reinterpret_cast<const std::uint32_t*>(tag) + 2, 2);
		}
		const DmaTag copy = *tag;
		ch.Write(DMA_MADR, copy.upper);
		// ProcessChainTag has to run for each tag, so it stands first: behind the interrupt test,
		// the short circuit would skip it whenever that test is true.
		sif.ee.finished = ch.ProcessChainTag(copy.Id()) || ((ch.Read(DMA_CHCR) & CHCR_TIE) && copy.Irq());
		return true;
	}

	bool RunSif1Iop()
	{
		SifChannel& sif = sif1;
		SifFifo& fifo = sif.fifo;
		if (!sif.iop.active)
			return false;
		if (fifo.count >= WORDS_PER_QUADWORD && sif.iop.wordsLeft > 0)
		{
			const std::int32_t n = std::min(sif.iop.wordsLeft, fifo.count);
			std::uint32_t words[SIF_FIFO_WORDS];
			fifo.Read(words, n);
			const std::uint32_t madr = IopRegister(10, IOP_DMA_MADR);
			CopyToIop(madr, words, n);
			// The active IOP CPU is told which range was overwritten. The length is in words, not
			// bytes.
			if (ActiveIopCpu && ActiveIopCpu->Clear)
				ActiveIopCpu->Clear(madr, static_cast<std::uint32_t>(n));
			SetIopRegister(10, IOP_DMA_MADR, madr + 4 * static_cast<std::uint32_t>(n));
			sif.iop.cycles += n / 4;
			sif.iop.wordsLeft -= n;
			return true;
		}
		// Tested before the next tag is read: after the last block, words still in the FIFO must
		// not be taken for another tag of this transfer.
		if (sif.iop.finished && sif.iop.wordsLeft == 0)
		{
			sif.iop.tag = {};
			sif.iop.finished = false;
			sif.iop.active = false;
			ScheduleIopInterrupt(IOP_EVENT_SIF1_DMA, IopCompletionCycles(sif.iop.cycles, "SIF1 IOP: cycles = 0", false));
			return true;
		}
		if (sif.iop.wordsLeft == 0 && fifo.count >= WORDS_PER_QUADWORD)
		{
			// The IOP's tag travels in the EE's data stream and takes a whole quadword, of which
			// the address word and the word count are used here.
			fifo.Read(reinterpret_cast<std::uint32_t*>(&sif.iop.tag), WORDS_PER_QUADWORD);
			SetIopRegister(10, IOP_DMA_MADR, sif.iop.tag.data & IOP_ADDRESS_MASK);
			if (sif.iop.tag.words > SIF1_WORDS_MASK)
				Logging::VerboseWarningPrintf("SIF1 Overrun %x", sif.iop.tag.words);
			sif.iop.wordsLeft = static_cast<std::int32_t>(sif.iop.tag.words & SIF1_WORDS_MASK);
			sif.iop.finished = (sif.iop.tag.data & IOP_TAG_END_BITS) != 0;
			return true;
		}
		return false;
	}

	void RunSif1()
	{
		// This early return leaves the running bits in SBUS_F240 set, unlike a run through the
		// loop.
		if (sif1StallWait && Sif1Stalled())
			return;
		sif1StallWait = false;
		// Cleared here rather than in the start functions, so both SIF1 starts share it. SIF0 and
		// SIF2 clear theirs before they enter the loop.
		sif1.ee.cycles = 0;
		sif1.iop.cycles = 0;
		int rounds = 0;
		for (bool progress = true; MayGoOn(progress, rounds, "SIF1");)
		{
			// Two separate statements, so that the IOP side gets its turn even when the EE side
			// has already made progress.
			progress = RunSif1EE();
			progress |= RunSif1Iop();
		}
		ClearSbusBits(SIF1_DONE_BITS);
	}

	void RunSif2()
	{
		SifChannel& sif = sif2;
		SifFifo& fifo = sif.fifo;
		int rounds = 0;
		for (bool progress = true; MayGoOn(progress, rounds, "SIF2");)
		{
			progress = false;
			if (sif.iop.active)
			{
				if (sif.iop.wordsLeft == 0 && !sif.iop.finished)
				{
					const std::uint32_t bcr = IopRegister(2, IOP_DMA_BCR);
					const std::uint32_t chcr = IopRegister(2, IOP_DMA_CHCR);
					// No tag is read from memory: the size is block size times block count, so a
					// BCR of 0x00040010 gives 16 * 4 = 64 words. That one block is the whole
					// transfer, hence finished is set at once.
					sif.iop.wordsLeft = static_cast<std::int32_t>((bcr & 0xffff) * (bcr >> 16));
					sif.iop.finished = true;
					if (chcr & IOP_CHCR_FIRST_BIT)
						Logging::InfoPrintf("First bit %x", chcr);
					Logging::VerbosePrintf("SIF2 IOP Tag: madr=%lx, counter=%lx (%08X_%08X)",
						static_cast<unsigned long>(IopRegister(2, IOP_DMA_MADR)), static_cast<unsigned long>(sif.iop.wordsLeft),
						sif.iop.tag.words, sif.iop.tag.data);
					progress = true;
				}
				if (sif.iop.wordsLeft > 0 && fifo.Free() > 0)
				{
					const std::int32_t n = std::min(sif.iop.wordsLeft, fifo.Free());
					std::uint32_t words[SIF_FIFO_WORDS];
					const std::uint32_t madr = IopRegister(2, IOP_DMA_MADR);
					CopyFromIop(madr, words, n);
					fifo.Write(words, n);
					SetIopRegister(2, IOP_DMA_MADR, madr + 4 * static_cast<std::uint32_t>(n));
					sif.iop.cycles += n / 4;
					sif.iop.wordsLeft -= n;
					if (sif.iop.wordsLeft == 0)
						SetIopRegister(2, IOP_DMA_MADR, sif.iop.tag.data & IOP_ADDRESS_MASK);
					// The FIFO now holds data, so the empty bit goes down. Sif2FifoPopForEE raises
					// it again when it takes the last word.
					IopHwWrite32(IOP_PGPU_STATUS, IopHwRead32(IOP_PGPU_STATUS) & ~PGPU_FIFO_EMPTY);
					progress = true;
				}
				if (sif.iop.finished && sif.iop.wordsLeft == 0)
				{
					// Unlike SIF0 and SIF1, finished stays set here: Sif2Transfer looks at it to
					// tell a completed transfer from one that still has to run.
					sif.iop.active = false;
					ScheduleIopInterrupt(IOP_EVENT_SIF2_DMA, IopCompletionCycles(sif.iop.cycles, "SIF2 IOP: cycles = 0", false));
					progress = true;
				}
			}
			progress |= RunEEReceiver(sif, eeSif2, DMAC_CHANNEL_SIF2, 0, false);
		}
		ClearSbusBits(SIF2_DONE_BITS);
	}

	void CompleteIopChannel(std::uint32_t channel, std::uint32_t dicr2Index)
	{
		const std::uint32_t chcr = IopDmaChannelBase(channel) + IOP_DMA_CHCR;
		IopHwWrite32(chcr, IopHwRead32(chcr) & ~IOP_CHCR_BUSY);
		RaiseIopDma2Interrupt(dicr2Index);
	}

	bool FifoIsSound(const SifFifo& f)
	{
		// Head and tail must be valid indexes, while count may equal the capacity, which means
		// full. Read and Write check none of this themselves.
		return f.head >= 0 && f.head < SIF_FIFO_WORDS && f.tail >= 0 && f.tail < SIF_FIFO_WORDS && f.count >= 0 && f.count <= SIF_FIFO_WORDS;
	}

	// A flag byte other than 0 or 1 is no bool.
	bool FlagIsSound(const bool& flag)
	{
		// Looked at as a raw byte, because using a bool that holds another value is undefined
		// behaviour.
		std::uint8_t byte;
		std::memcpy(&byte, &flag, 1);
		return byte <= 1;
	}

	bool ChannelIsSound(const SifChannel& c)
	{
		// Both counts end up as copy lengths, where a negative number would turn into a huge size.
		return FifoIsSound(c.fifo) && c.iop.fillerOwed >= 0 && c.iop.fillerOwed < 4 && c.iop.wordsLeft >= 0 && FlagIsSound(c.ee.finished) &&
			FlagIsSound(c.ee.active) && FlagIsSound(c.iop.finished) && FlagIsSound(c.iop.active);
	}
} // namespace

// The caller must make sure that n words are free, since nothing is checked here. With two words
// left before the end of the ring, a write of 4 puts two there and two at index 0; without a wrap
// the second copy has length 0.
void SifFifo::Write(const std::uint32_t* words, std::int32_t n)
{
	const std::int32_t first = std::min(n, SIF_FIFO_WORDS - tail);
	std::memcpy(data + tail, words, static_cast<std::size_t>(first) * 4);
	std::memcpy(data, words + first, static_cast<std::size_t>(n - first) * 4);
	// The mask replaces a remainder, so the capacity has to be a power of two.
	tail = (tail + n) & (SIF_FIFO_WORDS - 1);
	count += n;
}

// The mirror of Write: the caller must make sure that at least n words are held, or count would go
// negative.
void SifFifo::Read(std::uint32_t* words, std::int32_t n)
{
	const std::int32_t first = std::min(n, SIF_FIFO_WORDS - head);
	std::memcpy(words, data + head, static_cast<std::size_t>(first) * 4);
	std::memcpy(words + first, data, static_cast<std::size_t>(n - first) * 4);
	head = (head + n) & (SIF_FIFO_WORDS - 1);
	count -= n;
}

void Sif0StartFromEE()
{
	sif0.ee.cycles = 0;
	sif0.iop.cycles = 0;
	SetSbusBits(SIF0_RUNNING);
	// Forgets the last tag of an earlier chain, which would otherwise end the new transfer as soon
	// as its count is zero.
	sif0.ee.finished = false;
	sif0.ee.active = true;
	SetEEDmaStallFlag(EE_EVENT_SIF0_EE, false);
	RunSif0();
}

// Sets no active flag: the IOP side runs only if sif0.iop.active is already set, and the EE side
// if it was started before.
void Sif0StartFromIop()
{
	sif0.ee.cycles = 0;
	sif0.iop.cycles = 0;
	RunSif0();
}

void Sif1StartFromEE()
{
	SetSbusBits(SIF1_RUNNING);
	sif1.ee.active = true;
	SetEEDmaStallFlag(EE_EVENT_SIF1_EE, false);
	sif1.ee.finished = false;
	const std::uint32_t chcr = eeSif1.Read(DMA_CHCR);
	// A chain started with a count left over moves that block before it fetches any tag. The tag
	// bits held in CHCR therefore decide whether it is the last block; without this the chain
	// would read on past its end.
	if (eeSif1.Read(DMA_QWC) != 0 && Mode(eeSif1) == DMA_MODE_CHAIN)
	{
		const std::uint32_t id = (chcr >> CHCR_TAG_ID_SHIFT) & 7;
		if (id == DMA_TAG_REFE || id == DMA_TAG_END || ((chcr & CHCR_TAG_IRQ) && (chcr & CHCR_TIE)))
			sif1.ee.finished = true;
	}
	RunSif1();
}

void Sif1StartFromIop()
{
	RunSif1();
}

void Sif2StartFromEE()
{
	Logging::InfoPrintf("SIF2 EE CHCR %x", eeSif2.Read(DMA_CHCR));
	SetSbusBits(SIF2_RUNNING);
	sif2.ee.active = true;
	sif2.ee.cycles = 0;
	sif2.iop.cycles = 0;
	RunSif2();
}

// Runs when the event scheduled by EndEESide comes due. The start bit stays set until then, so the
// guest sees the channel as busy for the whole delay.
void Sif0EEComplete()
{
	RecordEEEventHandlerCall(EE_EVENT_SIF0_EE);
	RaiseDmacInterrupt(DMAC_CHANNEL_SIF0);
	eeSif0.Write(DMA_CHCR, eeSif0.Read(DMA_CHCR) & ~CHCR_STR);
}

void Sif1EEComplete()
{
	RecordEEEventHandlerCall(EE_EVENT_SIF1_EE);
	RaiseDmacInterrupt(DMAC_CHANNEL_SIF1);
	eeSif1.Write(DMA_CHCR, eeSif1.Read(DMA_CHCR) & ~CHCR_STR);
}

void Sif2EEComplete()
{
	RecordEEEventHandlerCall(EE_EVENT_SIF2);
	RaiseDmacInterrupt(DMAC_CHANNEL_SIF2);
	eeSif2.Write(DMA_CHCR, eeSif2.Read(DMA_CHCR) & ~CHCR_STR);
}

void Sif0IopComplete()
{
	CompleteIopChannel(9, 2);
}

void Sif1IopComplete()
{
	CompleteIopChannel(10, 3);
}

// Serves two purposes: after the last word it clears the busy bit and reports completion, and
// before that it carries the transfer on.
void Sif2Transfer()
{
	if (sif2.iop.finished && sif2.iop.wordsLeft == 0)
	{
		SetIopRegister(2, IOP_DMA_CHCR, IopRegister(2, IOP_DMA_CHCR) & ~IOP_CHCR_BUSY);
		RaiseIopDma2Interrupt(2);
		return;
	}
	RunSif2();
}

void ResetSif()
{
	sif0 = {};
	sif1 = {};
	sif2 = {};
	sif1StallWait = false;
}

void Sif2FifoPopForEE()
{
	SifFifo& fifo = sif2.fifo;
	if (fifo.count == 0)
		return;
	// The level before the pop decides about refilling: with 9 words held, 8 remain and the loop
	// runs again, with 10 it does not.
	const std::int32_t held = fifo.count;
	std::uint32_t word;
	fifo.Read(&word, 1);
	EEHwWrite32(SIF2_FIFO_EE, word);
	// The empty bit has to be set before the refill below, because RunSif2 clears it again when it
	// brings in new words.
	if (fifo.count == 0)
		IopHwWrite32(IOP_PGPU_STATUS, IopHwRead32(IOP_PGPU_STATUS) | PGPU_FIFO_EMPTY);
	if (held < SIF2_REFILL_BELOW && sif2.iop.active)
	{
		sif2.ee.cycles = 0;
		sif2.iop.cycles = 0;
		RunSif2();
	}
}

bool FreezeSifDma(SaveStateBase& state)
{
	if (!state.MatchSectionTag("SIFdma"))
		return false;
	// Works on copies, so a damaged or truncated state leaves the live channels as they were. When
	// saving, the copies are simply written out.
	SifChannel channels[2] = {sif0, sif1};
	state.FreezeMem(&channels[0], sizeof(SifChannel));
	state.FreezeMem(&channels[1], sizeof(SifChannel));
	if (state.HasError())
		return false;
	if (state.IsLoading())
	{
		// Both channels are checked before either is replaced, so a load takes over both or
		// neither.
		if (!ChannelIsSound(channels[0]) || !ChannelIsSound(channels[1]))
		{
			Logging::InfoErrorPrintf("SIFdma state damaged: a FIFO index or count is out of range");
			return false;
		}
		sif0 = channels[0];
		sif1 = channels[1];
	}
	return true;
}
