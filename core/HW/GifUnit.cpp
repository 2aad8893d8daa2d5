#include "core/HW/GifUnit.h"

#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/MTGS.h"
#include "core/VU/VUThread.h"

#include <cstring>
#include <thread>

GifUnit gifUnit;

std::uint32_t GifUnit::TransferData(std::uint32_t type, const std::uint8_t* data, std::uint32_t size)
{
	if (transfers.size() >= GIF_TRANSFER_RECORD_LIMIT)
		transfers.pop_front();
	transfers.push_back({type, std::vector<std::uint8_t>(data, data + size)});
	return size;
}

std::uint32_t GifUnit::Execute(bool isPath3)
{
	(void)isPath3;
	executeCalls++;
	// The programs started on the VU thread: their packets reach the GS thread in order.
	if (MTGS::IsOpen())
	{
		for (; vuThreadPath1.placeholderCount != 0; vuThreadPath1.placeholderCount--)
			MTGS::PostVuThreadPath1(0);
	}
	return 0;
}

void GifUnit::Reset(bool soft)
{
	(soft ? softResets : hardResets)++;
	EEHwWrite32(GIF_STAT, 0);
	EEHwWrite32(GIF_CTRL, 0);
	EEHwWrite32(GIF_MODE, 0);
}

bool GifUnit::IsPathIdle(std::uint32_t) const
{
	return true;
}

bool GifUnit::CanRunPath2() const
{
	const std::uint32_t stat = EEHwRead32(GIF_STAT);
	const std::uint32_t apath = (stat & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT;
	if (apath == GIF_APATH_PATH1 || apath == GIF_APATH_PATH3)
		return false;
	return (stat & (GIF_STAT_DIR | GIF_STAT_PSE)) == 0;
}

namespace
{
	constexpr std::uint32_t QUADWORD = 16;
	constexpr std::uint32_t TAG_NLOOP_MASK = 0x7fff;
	constexpr unsigned TAG_FLG_SHIFT = 58;
	constexpr unsigned TAG_NREG_SHIFT = 60;
	constexpr std::uint32_t FLG_PACKED = 0;
	constexpr std::uint32_t FLG_REGLIST = 1;
	constexpr std::uint32_t REGS_PER_LOOP_MAX = 16;
	constexpr std::uint32_t DESCRIPTOR_AD = 0x0e;
	constexpr std::uint32_t AD_REGISTER_MASK = 0x7f;
	constexpr std::uint32_t GS_REG_SIGNAL = 0x60;
	constexpr std::uint32_t GS_REG_FINISH = 0x61;
	constexpr std::uint32_t GS_REG_LABEL = 0x62;

	std::uint64_t Load64(const std::uint8_t* p)
	{
		std::uint64_t v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}

	// An A+D write on PATH1 while VU1 runs on the VU thread.
	void HandleRegisterWriteForVuThread(const std::uint8_t* quadword)
	{
		const std::uint64_t data = Load64(quadword);
		const std::uint32_t low = static_cast<std::uint32_t>(data);
		const std::uint32_t high = static_cast<std::uint32_t>(data >> 32);
		switch (quadword[8] & AD_REGISTER_MASK)
		{
			case GS_REG_SIGNAL: vu1Thread.RaiseSignal(low, high); break;
			case GS_REG_FINISH: vu1Thread.RaiseFinish(); break;
			case GS_REG_LABEL: vu1Thread.MergeLabel(low, high); break;
			default: break;
		}
	}
} // namespace

void GifUnit::TransferVuThreadPath1(const std::uint8_t* data, std::uint32_t size)
{
	VuThreadPath1& p = vuThreadPath1;
	if (p.transfers.size() >= GIF_TRANSFER_RECORD_LIMIT)
		p.transfers.pop_front();
	p.transfers.push_back({GIF_TRANSFER_XGKICK, std::vector<std::uint8_t>(data, data + size)});
	p.packet.size += size;
	p.offset += size;

	// Walks the tags for the register writes the EE must see.
	for (std::uint32_t at = 0; at + QUADWORD <= size; at += QUADWORD)
	{
		const std::uint8_t* q = data + at;
		if (!p.tagActive)
		{
			const std::uint64_t tag = Load64(q);
			const std::uint32_t nloop = static_cast<std::uint32_t>(tag) & TAG_NLOOP_MASK;
			const std::uint32_t nreg = static_cast<std::uint32_t>(tag >> TAG_NREG_SHIFT);
			p.regsPerLoop = nreg == 0 ? REGS_PER_LOOP_MAX : nreg;
			p.flag = static_cast<std::uint32_t>(tag >> TAG_FLG_SHIFT) & 3;
			p.regs = Load64(q + 8);
			p.regCursor = 0;
			p.loopsLeft = nloop;
			if (p.flag == FLG_PACKED)
				p.dataQuadwordsLeft = 0;
			else if (p.flag == FLG_REGLIST)
				p.dataQuadwordsLeft = (nloop * p.regsPerLoop + 1) / 2;
			else
				p.dataQuadwordsLeft = nloop;
			p.tagActive = p.flag == FLG_PACKED ? nloop != 0 : p.dataQuadwordsLeft != 0;
			continue;
		}
		if (p.flag != FLG_PACKED)
		{
			p.tagActive = --p.dataQuadwordsLeft != 0;
			continue;
		}
		if (((p.regs >> (4 * p.regCursor)) & 0xf) == DESCRIPTOR_AD)
			HandleRegisterWriteForVuThread(q);
		if (++p.regCursor == p.regsPerLoop)
		{
			p.regCursor = 0;
			p.tagActive = --p.loopsLeft != 0;
		}
	}
}

void GifUnit::FinishVuThreadPacket()
{
	VuThreadPath1& p = vuThreadPath1;
	paths[0].pendingBytes.fetch_add(static_cast<std::int32_t>(p.packet.size) + p.packet.extraBytes);
	const std::uint32_t write = p.writeIndex.load(std::memory_order_relaxed);
	const std::uint32_t next = (write + 1) % VuThreadPath1::QUEUE_SIZE;
	// The GS thread frees a slot with every packet it takes.
	while (next == p.readIndex.load(std::memory_order_acquire))
		std::this_thread::yield();
	p.queue[write] = p.packet;
	p.writeIndex.store(next, std::memory_order_release);
	p.packet = {};
	p.packet.offset = p.offset;
}

void GifUnit::ClearVuThreadPath1()
{
	VuThreadPath1& p = vuThreadPath1;
	p.placeholderCount = 0;
	p.packet = {};
	p.offset = 0;
	p.tagActive = false;
	p.transfers.clear();
	p.writeIndex.store(0);
	p.readIndex.store(0);
}

void GsCsr_ApplyPendingFinish()
{
	if (gifUnit.finishPending)
	{
		EEGSPrivRegs.CSR.value |= GSCsr::Finish;
		gifUnit.finishPending = false;
	}
	if ((EEGSPrivRegs.CSR.value & GSCsr::Finish) && !(EEGSPrivRegs.IMR.value & GSImr::FinishMsk) && !gifUnit.finishRaised)
	{
		RaiseGSInterrupt();
		gifUnit.finishRaised = true;
	}
}
