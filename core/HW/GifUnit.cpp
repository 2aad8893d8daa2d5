/*
 * Arbitrates the three GIF paths and walks their data tag by tag, sending packets to the GS thread
 * and applying the register writes the EE must see. TransferData appends bytes to a path's buffer
 * and calls Execute, which loops: parse the active path, post the packet, pick the next path by
 * priority. GIF_STAT carries the active path and the queue bits between calls, and pendingBytes
 * tells how much of a buffer the GS thread has still to read. With VU1 on its own thread, PATH1's
 * buffer belongs to that thread, and the EE side only passes on placeholders.
 */
#include "core/HW/GifUnit.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifDma.h"
#include "core/HW/MTGS.h"
#include "core/VIF/Vif.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

GifUnit gifUnit;

namespace
{
	constexpr std::uint32_t QUADWORD = 16;
	constexpr std::uint32_t TAG_NLOOP_MASK = 0x7fff;
	constexpr unsigned TAG_FLG_SHIFT = 58;
	constexpr unsigned TAG_NREG_SHIFT = 60;
	constexpr std::uint32_t FLG_PACKED = 0;
	constexpr std::uint32_t FLG_REGLIST = 1;
	constexpr std::uint32_t FLG_IMAGE = 2;
	constexpr std::uint32_t REGS_PER_LOOP_MAX = 16;
	constexpr std::uint32_t DESCRIPTOR_AD = 0x0e;
	constexpr std::uint32_t AD_REGISTER_MASK = 0x7f;
	constexpr std::uint32_t CYCLES_PER_IMAGE_QUADWORD = 64;
	constexpr std::uint32_t CYCLES_PER_REGLIST_BYTE = 4;
	constexpr std::uint32_t CYCLES_PER_PACKED_REGISTER = 32;
	// The cycle count of a tag carries this bit, so that no tag counts as free.
	constexpr std::int32_t TAG_CYCLE_MARK = 2;

	constexpr std::uint32_t GS_REG_BITBLTBUF = 0x50;
	constexpr std::uint32_t GS_REG_TRXPOS = 0x51;
	constexpr std::uint32_t GS_REG_TRXREG = 0x52;
	constexpr std::uint32_t GS_REG_TRXDIR = 0x53;
	constexpr std::uint32_t GS_REG_SIGNAL = 0x60;
	constexpr std::uint32_t GS_REG_FINISH = 0x61;
	constexpr std::uint32_t GS_REG_LABEL = 0x62;
	constexpr std::uint32_t TRXDIR_LOCAL_TO_HOST = 1;
	constexpr unsigned BITBLTBUF_SPSM_SHIFT = 24;
	constexpr std::uint32_t PSM_FORMAT_MASK = 0x3f;
	constexpr std::uint32_t TRXREG_SIZE_MASK = 0xfff;
	// CSR bits 14-15: the GS FIFO; 1 is empty.
	constexpr std::uint64_t CSR_FIFO_MASK = 3ull << 14;
	constexpr std::uint64_t CSR_FIFO_EMPTY = 1ull << 14;

	constexpr std::size_t PATH_ALIGNMENT = 16;

	std::uint64_t Load64(const std::uint8_t* p)
	{
		std::uint64_t v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}

	std::uint32_t Stat()
	{
		return EEHwRead32(GIF_STAT);
	}

	void SetStat(std::uint32_t value)
	{
		EEHwWrite32(GIF_STAT, value);
	}

	std::uint32_t ActivePath()
	{
		return (Stat() & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT;
	}

	void SetActivePath(std::uint32_t apath)
	{
		SetStat((Stat() & ~GIF_STAT_APATH_MASK) | (apath << GIF_STAT_APATH_SHIFT));
	}

	void SetStatBits(std::uint32_t bits, bool on)
	{
		const std::uint32_t stat = Stat();
		SetStat(on ? stat | bits : stat & ~bits);
	}

	bool Stopped()
	{
		// Nothing runs while the GIF is paused, set to the GS-to-EE direction or holding back a
		// second SIGNAL.
		return (Stat() & (GIF_STAT_PSE | GIF_STAT_DIR)) != 0 || gifUnit.signal.waiting;
	}

	std::uint32_t& SigId()
	{
		return *reinterpret_cast<std::uint32_t*>(&EEGSPrivRegs.SIGLBLID.value);
	}

	std::uint32_t& LblId()
	{
		return *(reinterpret_cast<std::uint32_t*>(&EEGSPrivRegs.SIGLBLID.value) + 1);
	}

	// Waits for the GS thread to consume queued packets of the path.
	void WaitForGS(const GifPath& path)
	{
		MTGS::WaitGSWeak(path.IsRunByVuThread());
	}

	// VIF1 waits for the GIF: with its DMA event not pending, it runs in a cycle.
	void WakeWaitingVif1()
	{
		if ((EEHwRead32(VIF1_STAT) & VIF_STAT_VGW) && !(cpuRegs.pendingEvents & (1u << EE_EVENT_VIF1_DMA)))
			ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, 1);
	}
} // namespace

void GifPath::FreeDeleter::operator()(std::uint8_t* p) const
{
	std::free(p);
}

GifPath::GifPath(std::uint32_t pathIndex)
	: index(pathIndex)
{
	m_buffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(PATH_ALIGNMENT, CAPACITY)));
	if (!m_buffer)
		throw std::bad_alloc();
}

bool GifPath::IsRunByVuThread() const
{
	return index == 0 && IsVu1ThreadOn();
}

bool GifPath::HasWork() const
{
	// The EE side may not look at the buffer the VU thread fills, so it goes by the placeholders
	// it has yet to pass on.
	if (IsRunByVuThread())
		return gifUnit.vuThreadPath1.placeholderCount != 0;
	// A path also has work with no unread bytes when its state shows a packet begun and not ended.
	return parsePos < usedBytes || (state != GifPathMode::Idle && state != GifPathMode::Wait);
}

void GifPath::WaitForRoom() const
{
	WaitForGS(*this);
}

void GifPath::AppendData(const std::uint8_t* data, std::uint32_t size)
{
	// A producer may hand more than the buffer holds (a replayed dump carries any size): the data
	// goes in pieces that fit, the unit consuming each before the next.
	while (size != 0)
	{
		if (usedBytes + static_cast<std::uint64_t>(size) > CAPACITY)
			CompactBuffer();
		const std::uint32_t room = CAPACITY - usedBytes;
		if (room == 0)
		{
			// Nothing of the buffer can be freed (one packet fills it): the GS sees what is there.
			Logging::InfoErrorPrintf("Gif Unit - a packet of path %u is larger than its buffer; dropped", index + 1);
			SoftReset();
			usedBytes = parsePos = 0;
			packet = {};
			continue;
		}
		const std::uint32_t piece = std::min(size, room);
		const GifPacket& current = IsRunByVuThread() ? gifUnit.vuThreadPath1.packet : packet;
		for (;;)
		{
			// The position up to which the GS thread has read: parsePos less the open packet and
			// the bytes still queued. Below 0, the queued bytes date from before a compaction and
			// lie at consumed + COMPACT_THRESHOLD or later, and new data must stay below that.
			// Taking a threshold of 1000 for illustration, consumed -500 puts the reader at 500,
			// so with 450 bytes used a piece of 100 has to wait.
			const std::int64_t consumed = static_cast<std::int64_t>(parsePos) -
				(pendingBytes.load() + static_cast<std::int64_t>(current.size) + current.extraBytes);
			if (!(consumed < 0 && static_cast<std::int64_t>(usedBytes) + piece >= consumed + COMPACT_THRESHOLD) || !MTGS::IsOpen())
				break;
			WaitForRoom();
		}
		std::memcpy(Data() + usedBytes, data, piece);
		usedBytes += piece;
		data += piece;
		size -= piece;
		if (size != 0 && !IsRunByVuThread())
			gifUnit.Execute(index == 2);
	}
}

void GifPath::CompactBuffer()
{
	GifPacket& current = IsRunByVuThread() ? gifUnit.vuThreadPath1.packet : packet;
	// The open packet moves as a whole, since its offset and size must still describe one run of
	// bytes when it is posted.
	const std::uint32_t start = parsePos - current.size;
	const std::uint32_t tail = usedBytes - start;
	if (start == 0)
		return;
	// The GS thread still reads the bytes the move overwrites.
	while (MTGS::IsOpen() && static_cast<std::int64_t>(start) - (pendingBytes.load() + current.extraBytes) < std::min(start, tail))
		WaitForRoom();
	// AppendData finds the reader by adding COMPACT_THRESHOLD, which fits a packet that started
	// there. A lower start is made up with extra bytes: with a threshold of 1000, a start of 600
	// and 100 bytes queued, 400 are added, and -(100 + 400) + 1000 gives 500, the true position
	// 600 - 100.
	if (start < COMPACT_THRESHOLD)
	{
		// The GS thread releases what lies between the packets still queued and the threshold.
		if (IsRunByVuThread())
			current.extraBytes += static_cast<std::int32_t>(COMPACT_THRESHOLD - start);
		else
			gifUnit.ReleasePathBytes(COMPACT_THRESHOLD - start, index);
	}
	std::memmove(Data(), Data() + start, tail);
	usedBytes -= start;
	parsePos = current.size;
	current.offset = 0;
}

// Works out the tag's data length but leaves parsePos on the tag, so the caller decides whether it
// is consumed. The state is set even when the data has not all arrived, which keeps HasWork true
// and lets Execute recognise an image in progress.
void GifPath::ReadTag()
{
	std::memcpy(&tag, Data() + parsePos, sizeof(tag));
	loopsLeft = static_cast<std::uint32_t>(tag.NLOOP);
	regCursor = 0;
	tagActive = true;
	hasAddressData = false;
	regs = {};
	const std::uint32_t flg = static_cast<std::uint32_t>(tag.FLG);
	if (flg >= FLG_IMAGE)
	{
		regsPerLoop = 0;
		length = loopsLeft * QUADWORD;
		cycles = loopsLeft * CYCLES_PER_IMAGE_QUADWORD;
		tag.FLG = FLG_IMAGE;
		state = GifPathMode::Image;
	}
	else if (flg == FLG_REGLIST)
	{
		regsPerLoop = tag.RegisterCount();
		// An odd number of 8-byte registers is padded to a whole quadword: 3 registers give (24 +
		// 8) & ~15 = 32 bytes, and 4 give (32 + 8) & ~15 = 32 as well.
		length = (loopsLeft * regsPerLoop * 8 + 8) & ~(QUADWORD - 1);
		cycles = length * CYCLES_PER_REGLIST_BYTE;
		state = GifPathMode::Reglist;
	}
	else
	{
		regsPerLoop = tag.RegisterCount();
		length = loopsLeft * regsPerLoop * QUADWORD;
		cycles = loopsLeft * regsPerLoop * CYCLES_PER_PACKED_REGISTER;
		for (std::uint32_t i = 0; i < regsPerLoop; i++)
		{
			regs[i] = static_cast<std::uint8_t>(tag.RegisterAt(i));
			hasAddressData |= regs[i] == DESCRIPTOR_AD;
		}
		state = GifPathMode::Packed;
	}
}

bool GifPath::FinishPacket(GifPacket& out)
{
	out = packet;
	rewindBytes = 0;
	packet.size = 0;
	packet.cycles = 0;
	packet.extraBytes = 0;
	packet.offset = parsePos;
	if (ActivePath() != GIF_APATH_PATH3)
	{
		state = GifPathMode::Idle;
	}
	else
	{
		state = GifPathMode::Wait;
		if (usedBytes != parsePos && (Stat() & (GIF_STAT_M3R | GIF_STAT_M3P)))
		{
			// A masked PATH3 stops at the packet's end, so the unread bytes are taken out of the
			// buffer and given back to the DMA. If 96 bytes came in and the packet ended after 64,
			// rewindBytes is 32 and the channel advances by 4 quadwords.
			rewindBytes = usedBytes - parsePos;
			usedBytes = parsePos;
		}
	}
	return true;
}

bool GifPath::ParseNextPacket(GifPacket& out)
{
	if (index == 0 && gifUnit.vuThreadPath1.placeholderCount != 0)
	{
		// One placeholder stands for one program start on the VU thread; it keeps that program's
		// packet in its place among the packets of the other paths.
		gifUnit.vuThreadPath1.placeholderCount--;
		out = {0, GIF_PACKET_PLACEHOLDER, 0, 0};
		return true;
	}
	// The VU thread owns PATH1's buffer: the EE side only hands on its placeholders.
	if (IsRunByVuThread())
		return false;

	bool inAddressData = false;
	if (tagActive)
	{
		// A tag left open with A+D data goes on at its next quadword, with loopsLeft and regCursor
		// as they were.
		if (hasAddressData)
		{
			inAddressData = true;
		}
		else
		{
			packet.size += length;
			parsePos += length;
			tagActive = false;
			if (tag.EOP)
				return FinishPacket(out);
		}
	}

	for (;;)
	{
		if (!inAddressData)
		{
			if (usedBytes - parsePos < QUADWORD)
				return false;
			if (parsePos > COMPACT_THRESHOLD)
				CompactBuffer();
			ReadTag();
			if (!hasAddressData)
			{
				if (static_cast<std::uint64_t>(parsePos) + QUADWORD + length > usedBytes)
				{
					// The tag stays unread in the buffer: parsePos has not moved, so the next call
					// reads it again and checks anew whether its data is complete.
					tagActive = false;
					return false;
				}
				parsePos += QUADWORD;
				packet.size += QUADWORD;
				// The cycle counts are multiples of 4, so the OR just adds 2: a tag without data
				// counts 2, one of 64 cycles counts 66.
				packet.cycles += static_cast<std::int32_t>(cycles) | TAG_CYCLE_MARK;
				packet.size += length;
				parsePos += length;
				tagActive = false;
				if (tag.EOP)
					return FinishPacket(out);
				continue;
			}
			parsePos += QUADWORD;
			packet.size += QUADWORD;
			packet.cycles += static_cast<std::int32_t>(cycles) | TAG_CYCLE_MARK;
		}
		inAddressData = false;

		// PACKED with A+D descriptors: quadword by quadword, for the writes the EE must see.
		while (loopsLeft > 0)
		{
			if (usedBytes - parsePos < QUADWORD)
				return false;
			// A queued SIGNAL ends the walk, but its quadword is counted as read first, so that it
			// is not handled twice on resuming.
			bool signalQueued = false;
			if (regs[regCursor % 16] == DESCRIPTOR_AD && !IsRunByVuThread())
				signalQueued = HandleRegisterWrite(Data() + parsePos);
			packet.size += QUADWORD;
			parsePos += QUADWORD;
			if (++regCursor == regsPerLoop)
			{
				regCursor = 0;
				loopsLeft--;
			}
			if (signalQueued)
			{
				// If the SIGNAL was the packet's last quadword, the packet is complete and is
				// handed out despite the stop.
				if (loopsLeft == 0 && tag.EOP)
				{
					tagActive = false;
					return FinishPacket(out);
				}
				if (loopsLeft == 0)
					tagActive = false;
				return false;
			}
		}
		tagActive = false;
		if (tag.EOP)
			return FinishPacket(out);
	}
}

bool GifPath::HandleRegisterWrite(const std::uint8_t* quadword)
{
	const std::uint64_t data = Load64(quadword);
	const std::uint32_t low = static_cast<std::uint32_t>(data);
	const std::uint32_t high = static_cast<std::uint32_t>(data >> 32);
	switch (quadword[8])
	{
		case GS_REG_BITBLTBUF: vif1State.downloadBitbltbuf = data; break;
		case GS_REG_TRXPOS: vif1State.downloadTrxpos = data; break;
		case GS_REG_TRXREG: vif1State.downloadTrxreg = data; break;
		case GS_REG_TRXDIR:
			// A transfer from GS memory to the host is about to start, so its length is worked out
			// from the BITBLTBUF and TRXREG seen earlier. The low three bits of SPSM give 32, 24,
			// 16 or 8 bits per pixel for 0 to 3; 640 by 448 pixels of 32 bits make 9175040 bits,
			// or 71680 quadwords.
			if ((data & 3) == TRXDIR_LOCAL_TO_HOST)
			{
				const std::uint32_t spsm = static_cast<std::uint32_t>(vif1State.downloadBitbltbuf >> BITBLTBUF_SPSM_SHIFT) & PSM_FORMAT_MASK;
				std::uint32_t bpp = 32;
				if ((spsm & 7) < 4)
					bpp = 32 - 8 * (spsm & 7);
				else
					Logging::InfoErrorPrintf("Illegal format for GS upload: SPSM=0%02o", spsm);
				const std::uint64_t width = vif1State.downloadTrxreg & TRXREG_SIZE_MASK;
				const std::uint64_t height = (vif1State.downloadTrxreg >> 32) & TRXREG_SIZE_MASK;
				vif1State.downloadQwordsLeft = static_cast<std::uint32_t>((width * height * bpp) >> 7);
			}
			break;
		case GS_REG_SIGNAL:
			if (!(EEGSPrivRegs.CSR.value & GSCsr::Signal))
			{
				// Only the bits set in the upper word change: SIGID 0x1234 with mask 0x00FF and
				// data 0xABCD becomes 0x12CD.
				SigId() = (SigId() & ~high) | (low & high);
				if (!(EEGSPrivRegs.IMR.value & GSImr::SigMsk))
					RaiseGSInterrupt();
				EEGSPrivRegs.CSR.value |= GSCsr::Signal;
			}
			else if (!gifUnit.signal.waiting)
			{
				// CSR still shows the previous SIGNAL, so this one is held back; waiting makes
				// Stopped true, and the unit stands still until it is cleared.
				gifUnit.signal = {low, high, true};
				return true;
			}
			break;
		// Only noted here: Execute has CSR.FINISH set once the other paths have nothing to do.
		case GS_REG_FINISH: gifUnit.finishPending = true; break;
		case GS_REG_LABEL: LblId() = (LblId() & ~high) | (low & high); break;
		default: break;
	}
	return false;
}

void GifPath::SoftReset()
{
	tag = {};
	loopsLeft = regsPerLoop = regCursor = length = cycles = 0;
	regs = {};
	hasAddressData = tagActive = false;
	rewindBytes = 0;
	state = GifPathMode::Idle;
	// Drops the bytes not yet read. pendingBytes stays, because the GS thread may still have to
	// take packets posted before.
	usedBytes = parsePos;
	packet.size = 0;
	packet.cycles = 0;
	packet.offset = parsePos;
}

GifUnit::GifUnit()
	: paths{GifPath(0), GifPath(1), GifPath(2)}
{
}

bool GifUnit::HasWork(std::uint32_t path) const
{
	return path < paths.size() && paths[path].HasWork();
}

bool GifUnit::IsPath3Masked() const
{
	const GifPathMode s = paths[2].state;
	// The mask takes hold between packets only: a packet already begun on PATH3 runs to its end.
	return (Stat() & (GIF_STAT_M3R | GIF_STAT_M3P)) && (s == GifPathMode::Idle || s == GifPathMode::Wait);
}

bool GifUnit::CanDoPath3() const
{
	const std::uint32_t apath = ActivePath();
	return (apath == GIF_APATH_PATH3 || (apath == GIF_APATH_IDLE && !IsPath3Masked())) && !Stopped();
}

bool GifUnit::CanRunPath2() const
{
	const std::uint32_t apath = ActivePath();
	if (apath == GIF_APATH_PATH1)
		return false;
	if (apath == GIF_APATH_PATH3 && !((Stat() & GIF_STAT_IMT) && paths[2].state == GifPathMode::Image))
		return false;
	return !Stopped();
}

void GifUnit::AddPathPacket(const GifPacket& packet, std::uint32_t path)
{
	// With the GS thread closed there is no GS to take the packet.
	if (!MTGS::IsOpen())
		return;
	if (packet.size == GIF_PACKET_PLACEHOLDER)
	{
		MTGS::PostVuThreadPath1(path);
		return;
	}
	// Counted before the command is posted, since the GS thread may take the packet at once, and a
	// late count would leave the buffer looking free.
	paths[path].pendingBytes.fetch_add(static_cast<std::int32_t>(packet.size));
	MTGS::PostCommand(MTGS::Command::GifPacket, packet.offset, packet.size, path);
}

void GifUnit::ReleasePathBytes(std::uint32_t bytes, std::uint32_t path)
{
	if (!MTGS::IsOpen())
		return;
	paths[path].pendingBytes.fetch_add(static_cast<std::int32_t>(bytes));
	MTGS::PostCommand(MTGS::Command::GifPacket, MTGS::NoPacketData, bytes, path);
}

std::uint32_t GifUnit::TransferData(std::uint32_t type, const std::uint8_t* data, std::uint32_t size)
{
	if (IsVu1ThreadOn())
	{
		if (type == GIF_TRANSFER_MTVU)
		{
			// The VU thread delivers the data itself; the placeholder marks where its packet
			// belongs in the order of the paths.
			vuThreadPath1.placeholderCount++;
			if (!Stopped())
				Execute(false);
			return 0;
		}
		if (type == GIF_TRANSFER_XGKICK)
		{
			TransferVuThreadPath1(data, size);
			return size;
		}
	}
	if (size == 0)
		return 0;
	lastSource = type;

	const std::uint32_t apath = ActivePath();
	const std::uint32_t stat = Stat();
	const bool imageSlice = (stat & GIF_STAT_IMT) && paths[2].state == GifPathMode::Image;
	switch (type)
	{
		case GIF_TRANSFER_XGKICK:
			// VU1's kick is not refused: its data is appended below even when PATH1 has to queue.
			// Blocked DIRECT, DIRECTHL and DMA transfers return 0 instead, and the sender has to
			// come back.
			if (apath == GIF_APATH_PATH2 || (apath == GIF_APATH_PATH3 && !imageSlice) || Stopped())
				SetStatBits(GIF_STAT_P1Q, true);
			break;
		case GIF_TRANSFER_DIRECT:
			if (apath == GIF_APATH_PATH1 || (apath == GIF_APATH_PATH3 && !imageSlice) || Stopped())
			{
				SetStatBits(GIF_STAT_P2Q, true);
				return 0;
			}
			break;
		case GIF_TRANSFER_DIRECTHL:
			// Unlike DIRECT, DIRECTHL does not cut into a PATH3 image, so imageSlice plays no
			// part.
			if (apath == GIF_APATH_PATH1 || apath == GIF_APATH_PATH3 || Stopped())
			{
				SetStatBits(GIF_STAT_P2Q, true);
				return 0;
			}
			break;
		case GIF_TRANSFER_DMA:
			if (!CanDoPath3())
			{
				if (!IsPath3Masked())
					SetStatBits(GIF_STAT_P3Q, true);
				return 0;
			}
			break;
		case GIF_TRANSFER_FIFO:
			if (!CanDoPath3())
				Logging::VerboseWarningPrintf("Gif Unit - Path 3 FIFO transfer while !CanDoPath3()");
			break;
		default: return 0;
	}
	paths[type & 3].AppendData(data, size);
	return size - Execute(type == GIF_TRANSFER_DMA);
}

std::uint32_t GifUnit::Execute(bool isPath3)
{
	if (Stopped())
	{
		Logging::VerboseErrorPrintf("Gif Unit - Signal or PSE Set or Dir = GS to EE");
		return 0;
	}
	// APATH counts from 1 with 0 for idle, so the index is one less; an idle bus starts at 0,
	// which is replaced as soon as a path is chosen.
	std::uint32_t current = ActivePath() == GIF_APATH_IDLE ? 0 : ActivePath() - 1;
	GifPath& path3 = paths[2];
	path3.rewindBytes = 0;
	SetStatBits(GIF_STAT_OPH, true);
	bool sliced = false;
	bool ranPath3 = isPath3;

	for (;;)
	{
		const std::uint32_t apath = ActivePath();
		if (apath != GIF_APATH_IDLE)
		{
			GifPath& path = paths[apath - 1];
			GifPacket packet;
			if (!path.ParseNextPacket(packet))
			{
				// An unfinished image gives way only in IMT mode, once per call, and only when
				// PATH1 or PATH2 has work. Otherwise an unfinished packet ends the loop and its
				// path keeps the bus.
				if (apath == GIF_APATH_PATH3 && (Stat() & GIF_STAT_IMT) && path3.state == GifPathMode::Image && !sliced && !signal.waiting &&
					(HasWork(0) || HasWork(1)))
				{
					// PATH3 gives way in the middle of its image; it resumes at its image tag.
					SetActivePath(GIF_APATH_IDLE);
					SetStatBits(GIF_STAT_IP3, true);
					if (path3.packet.size > QUADWORD)
					{
						// The whole tags read so far go to the GS now. A tag already read but
						// still open is taken back out of the packet, so that PATH3 reads it
						// again.
						const std::uint32_t tagBytes = path3.tagActive ? QUADWORD : 0;
						GifPacket part = path3.packet;
						part.size -= tagBytes;
						AddPathPacket(part, 2);
						path3.packet.size = 0;
						path3.packet.cycles = 0;
						path3.packet.extraBytes = 0;
						path3.parsePos -= tagBytes;
						path3.packet.offset = path3.parsePos;
						path3.tagActive = false;
					}
					sliced = true;
				}
				else
				{
					break;
				}
			}
			else
			{
				const GifPathMode s = paths[current].state;
				if (s == GifPathMode::Idle || s == GifPathMode::Wait)
					AddPathPacket(packet, apath - 1);
			}
		}

		// The next path, first match wins.
		std::uint32_t next = GIF_APATH_IDLE;
		// Chosen anew after each packet, so PATH1 and then PATH2 can get in between two packets of
		// PATH3.
		if (!signal.waiting)
		{
			if (HasWork(0))
			{
				next = GIF_APATH_PATH1;
				SetStatBits(GIF_STAT_P1Q, false);
				current = 0;
			}
			else if (HasWork(1))
			{
				next = GIF_APATH_PATH2;
				SetStatBits(GIF_STAT_P2Q, false);
				current = 1;
			}
			else if (HasWork(2) && !IsPath3Masked())
			{
				next = GIF_APATH_PATH3;
				SetStatBits(GIF_STAT_P3Q | GIF_STAT_IP3, false);
				current = 2;
				ranPath3 = true;
			}
		}
		if (next != GIF_APATH_IDLE)
		{
			SetActivePath(next);
			continue;
		}
		if (ActivePath() == GIF_APATH_PATH3 || ranPath3)
		{
			GifPath3Kick();
		}
		else
		{
			WakeWaitingVif1();
		}
		// Nothing runs: the bus is free, whichever path had it last.
		SetActivePath(GIF_APATH_IDLE);
		SetStatBits(GIF_STAT_OPH, false);
		break;
	}

	// The GS sees the data of a packet whose EOP has not arrived yet, up to its last whole tag.
	const std::uint32_t apath = ActivePath();
	// Meant for a path that ran out of data inside a packet and keeps the bus. A tag still open
	// with A+D data holds the posting back.
	if (apath != GIF_APATH_IDLE && !paths[current].IsRunByVuThread() && paths[current].parsePos >= paths[current].usedBytes)
	{
		GifPath& path = paths[apath - 1];
		if (path.packet.size != 0 && !path.tagActive)
		{
			AddPathPacket(path.packet, apath - 1);
			path.packet.offset = path.parsePos;
			path.packet.size = 0;
			path.packet.cycles = 0;
			path.packet.extraBytes = 0;
		}
	}

	// FINISH waits until no other path has work or waits to run.
	const std::uint32_t stat = Stat();
	const std::uint32_t queuedBits[3] = {GIF_STAT_P1Q, GIF_STAT_P2Q, GIF_STAT_P3Q};
	bool othersIdle = true;
	for (std::uint32_t i = 0; i < 3; i++)
	{
		if (i + 1 == ActivePath())
			continue;
		if (HasWork(i) || (stat & queuedBits[i]))
			othersIdle = false;
	}
	if (othersIdle)
		GsCsr_ApplyPendingFinish();
	return isPath3 ? path3.rewindBytes : 0;
}

// A soft reset drops unread data and leaves the buffers in place for packets the GS thread has
// still to take; a hard reset empties the buffers as well, so an open GS thread is drained first.
// On the GS thread itself that wait is left out, as it would wait for itself.
void GifUnit::Reset(bool soft)
{
	// A hard reset clears the VU thread's PATH1 queue: the programs queued on the VU thread finish
	// and the packets the GS thread still has to take (commands 8 in its ring) go to the GS first,
	// or it would find their entries gone.
	if (!soft && MTGS::IsOpen() && !MTGS::IsOnGSThread())
	{
		vu1Thread.WaitUntilIdle();
		MTGS::WaitGS();
	}
	EEHwWrite32(GIF_STAT, 0);
	EEHwWrite32(GIF_CTRL, 0);
	EEHwWrite32(GIF_MODE, 0);
	EEGSPrivRegs.CSR.value = (EEGSPrivRegs.CSR.value & ~CSR_FIFO_MASK) | CSR_FIFO_EMPTY;
	signal = {};
	finishRaised = false;
	finishPending = false;
	for (GifPath& path : paths)
	{
		path.state = GifPathMode::Idle;
		if (soft)
		{
			if (!path.IsRunByVuThread())
				path.SoftReset();
			continue;
		}
		path.SoftReset();
		path.pendingBytes.store(0);
		path.usedBytes = 0;
		path.parsePos = 0;
		path.packet = {};
	}
	if (!soft)
	{
		ClearVuThreadPath1();
		lastSource = 0;
	}
	WakeWaitingVif1();
}

namespace
{
	// An A+D write on PATH1 while VU1 runs on the VU thread.
	void HandleRegisterWriteForVuThread(const std::uint8_t* quadword)
	{
		const std::uint64_t data = Load64(quadword);
		const std::uint32_t low = static_cast<std::uint32_t>(data);
		const std::uint32_t high = static_cast<std::uint32_t>(data >> 32);
		const std::uint32_t reg = quadword[8] & AD_REGISTER_MASK;
		// EEGSPrivRegs belongs to the EE thread, so SIGNAL, FINISH and LABEL go through vu1Thread
		// instead of being written here.
		switch (reg)
		{
			case GS_REG_SIGNAL: vu1Thread.RaiseSignal(low, high); break;
			case GS_REG_FINISH: vu1Thread.RaiseFinish(); break;
			case GS_REG_LABEL: vu1Thread.MergeLabel(low, high); break;
			default:
				if (reg > GS_REG_LABEL && reg != AD_REGISTER_MASK)
					Logging::VerboseWarningPrintf("GIF Handler Debug - Write to unknown register! [reg=%x]", reg);
				break;
		}
	}
} // namespace

void GifUnit::TransferVuThreadPath1(const std::uint8_t* data, std::uint32_t size)
{
	VuThreadPath1& p = vuThreadPath1;
	GifPath& path = paths[0];
	path.AppendData(data, size);
	// Everything from parsePos on is new: the pieces a timed kick appended before its last one as
	// well as this data. A compaction moved them to the buffer's start with the program's packet.
	const std::uint32_t fresh = path.usedBytes - path.parsePos;
	const std::uint8_t* kicked = path.Data() + path.parsePos;
	p.packet.size += fresh;
	// All new bytes count as read at once. The walk below only looks for register writes, and its
	// place is kept in vuThreadPath1, so a tag's data may run on into the next kick.
	path.parsePos = path.usedBytes;

	// Walks the tags for the register writes the EE must see.
	for (std::uint32_t at = 0; at + QUADWORD <= fresh; at += QUADWORD)
	{
		const std::uint8_t* q = kicked + at;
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
			// Two 8-byte registers share a quadword in REGLIST: 3 registers take (3 + 1) / 2 = 2.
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
		// Each descriptor is 4 bits of the tag's upper half, so the one for cursor 2 sits in bits
		// 8 to 11.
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
	// Counted before the entry is published, and together with the extra bytes of a compaction,
	// which have to be released along with the packet.
	paths[0].pendingBytes.fetch_add(static_cast<std::int32_t>(p.packet.size) + p.packet.extraBytes);
	// Relaxed is enough, as the thread that queues packets is the one that advances writeIndex.
	// One slot stays empty: with read at 0 and write at QUEUE_SIZE - 1, next is 0 and the queue
	// counts as full, so equal indexes can only mean empty.
	const std::uint32_t write = p.writeIndex.load(std::memory_order_relaxed);
	const std::uint32_t next = (write + 1) % VuThreadPath1::QUEUE_SIZE;
	// The GS thread frees a slot with every packet it takes. Without an open GS thread nothing
	// ever does: the packet is dropped rather than waited on for ever.
	while (next == p.readIndex.load(std::memory_order_acquire))
	{
		if (!MTGS::IsOpen())
		{
			Logging::InfoWarningPrintf("MTVU: PATH1 packet queue full and the GS thread not open; the packet is dropped");
			paths[0].pendingBytes.fetch_sub(static_cast<std::int32_t>(p.packet.size) + p.packet.extraBytes);
			p.packet = {};
			p.packet.offset = paths[0].usedBytes;
			return;
		}
		MTGS::WaitGSWeak(true);
	}
	p.queue[write] = p.packet;
	// The release store publishes the entry written just before; a reader that sees the new index
	// must also see the entry.
	p.writeIndex.store(next, std::memory_order_release);
	p.packet = {};
	p.packet.offset = paths[0].usedBytes;
}

void GifUnit::ClearVuThreadPath1()
{
	VuThreadPath1& p = vuThreadPath1;
	p.placeholderCount = 0;
	p.packet = {};
	p.tagActive = false;
	// Both indexes return to 0, so neither the VU thread nor the GS thread may be using the queue.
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
	// finishRaised keeps the interrupt from going out again while the CSR bit stays set. If IMR
	// masks it now, a later call with the mask lifted raises it, since the bit is still there.
	if ((EEGSPrivRegs.CSR.value & GSCsr::Finish) && !(EEGSPrivRegs.IMR.value & GSImr::FinishMsk) && !gifUnit.finishRaised)
	{
		RaiseGSInterrupt();
		gifUnit.finishRaised = true;
	}
}

namespace
{
	// A path as the section "Gif Unit" stores it: the record from pendingBytes up to the VU-thread
	// part, with the buffer pointer's place kept.
	struct SavedGifPath
	{
		std::int32_t pendingBytes;
		std::uint32_t reserved0;
		std::uint64_t bufferPointer;
		std::uint32_t capacity;
		std::uint32_t compactThreshold;
		std::uint32_t usedBytes;
		std::uint32_t parsePos;
		std::uint32_t rewindBytes;
		std::uint32_t reserved1;
		GIFPacketTag tag;
		std::uint32_t loopsLeft;
		std::uint32_t regsPerLoop;
		std::uint32_t regCursor;
		std::uint32_t length;
		std::uint32_t cycles;
		std::uint8_t regs[16];
		std::uint8_t hasAddressData;
		std::uint8_t tagActive;
		std::uint8_t reserved2[2];
		GifPacket packet;
		std::uint32_t index;
		std::uint32_t state;
	};
	// The struct is written out as raw bytes, so its size and field order are the save format.
	static_assert(sizeof(SavedGifPath) == 120);

	SavedGifPath SavePath(const GifPath& p)
	{
		SavedGifPath s = {};
		s.pendingBytes = p.pendingBytes.load();
		// Kept for the layout; LoadPath does not use it, nor the capacity and the threshold.
		s.bufferPointer = reinterpret_cast<std::uintptr_t>(p.Data());
		s.capacity = GifPath::CAPACITY;
		s.compactThreshold = GifPath::COMPACT_THRESHOLD;
		s.usedBytes = p.usedBytes;
		s.parsePos = p.parsePos;
		s.rewindBytes = p.rewindBytes;
		s.tag = p.tag;
		s.loopsLeft = p.loopsLeft;
		s.regsPerLoop = p.regsPerLoop;
		s.regCursor = p.regCursor;
		s.length = p.length;
		s.cycles = p.cycles;
		std::memcpy(s.regs, p.regs.data(), sizeof(s.regs));
		s.hasAddressData = p.hasAddressData;
		s.tagActive = p.tagActive;
		s.packet = p.packet;
		s.index = p.index;
		s.state = static_cast<std::uint32_t>(p.state);
		return s;
	}

	// Whether a restored path can be walked without leaving its buffer.
	bool SavedPathIsSound(const SavedGifPath& s, std::uint32_t index)
	{
		// These limits guard indexes and subtractions elsewhere: CompactBuffer takes packet.size
		// from parsePos as unsigned numbers, and regCursor picks from 16 registers.
		return s.index == index && s.usedBytes <= GifPath::CAPACITY && s.parsePos <= s.usedBytes && s.packet.size <= s.parsePos &&
			s.packet.offset <= s.parsePos && s.rewindBytes <= GifPath::CAPACITY && s.regsPerLoop <= 16 && s.regCursor < 16 &&
			s.state <= static_cast<std::uint32_t>(GifPathMode::Wait) && s.length <= GifPath::CAPACITY &&
			static_cast<std::uint64_t>(s.packet.offset) + s.packet.size <= s.usedBytes &&
			// Only a tag with A+D data stays open between walks: its quadwords are read one by one.
			(!s.tagActive || s.hasAddressData);
	}

	void LoadPath(GifPath& p, const SavedGifPath& s)
	{
		// FreezeGifUnit has waited for the GS thread, so no restored byte counts as queued there.
		p.pendingBytes.store(0);
		p.usedBytes = s.usedBytes;
		p.parsePos = s.parsePos;
		p.rewindBytes = s.rewindBytes;
		p.tag = s.tag;
		p.loopsLeft = s.loopsLeft;
		p.regsPerLoop = s.regsPerLoop;
		p.regCursor = s.regCursor;
		p.length = s.length;
		p.cycles = s.cycles;
		std::memcpy(p.regs.data(), s.regs, sizeof(s.regs));
		p.hasAddressData = s.hasAddressData != 0;
		p.tagActive = s.tagActive != 0;
		p.packet = s.packet;
		p.packet.extraBytes = 0;
		p.state = static_cast<GifPathMode>(s.state);
	}
} // namespace

bool FreezeGifUnit(SaveStateBase& state)
{
	if (!state.MatchSectionTag("Gif Unit"))
		return false;
	// The GS thread has to finish its packets first, as it reads from the buffers that are
	// compacted or overwritten below.
	MTGS::WaitGS(true);
	std::uint8_t vuThreadMode = IsVu1ThreadOn() ? 1 : 0;
	std::uint32_t stat = EEHwRead32(GIF_STAT);
	std::uint32_t signal[3] = {gifUnit.signal.data, gifUnit.signal.mask, gifUnit.signal.waiting ? 1u : 0u};
	std::uint8_t finish[2] = {gifUnit.finishRaised, gifUnit.finishPending};
	std::uint32_t lastSource = gifUnit.lastSource;
	state.Freeze(vuThreadMode);
	state.Freeze(stat);
	state.FreezeMem(signal, sizeof(signal));
	state.FreezeMem(finish, sizeof(finish));
	state.Freeze(lastSource);
	if (state.HasError())
		return false;

	if (state.IsSaving())
	{
		for (GifPath& path : gifUnit.paths)
		{
			// Compacting brings the open packet to the buffer's start, so the bytes saved are just
			// that packet and what is unread.
			if (!path.IsRunByVuThread())
				path.CompactBuffer();
			std::uint32_t placeholders = path.index == 0 ? gifUnit.vuThreadPath1.placeholderCount : 0;
			SavedGifPath saved = SavePath(path);
			state.Freeze(placeholders);
			state.FreezeMem(&saved, sizeof(saved));
			state.FreezeMem(path.Data(), static_cast<std::int32_t>(path.usedBytes));
		}
		return !state.HasError();
	}

	if (vuThreadMode != (IsVu1ThreadOn() ? 1 : 0))
		Logging::VerboseWarningPrintf("gifUnit: MTVU Mode has switched between save/load state");
	std::array<SavedGifPath, 3> saved = {};
	std::array<std::uint32_t, 3> placeholders = {};
	for (std::uint32_t i = 0; i < 3; i++)
	{
		state.Freeze(placeholders[i]);
		state.FreezeMem(&saved[i], sizeof(saved[i]));
		if (state.HasError())
			return false;
		if (!SavedPathIsSound(saved[i], i))
		{
			Logging::InfoErrorPrintf("Gif Unit state damaged: path %u does not fit its buffer", i + 1);
			return false;
		}
		// Each pending program start goes to the GS thread with a packet of the VU thread's queue,
		// so no more can be pending than the queue holds, and only PATH1 has any. A larger count
		// would have the unit hand on placeholders for minutes.
		const std::uint32_t mostPlaceholders = i == 0 ? GifUnit::VuThreadPath1::QUEUE_SIZE : 0;
		if (placeholders[i] > mostPlaceholders)
		{
			Logging::InfoErrorPrintf("Gif Unit state damaged: path %u has %u program starts pending", i + 1, placeholders[i]);
			return false;
		}
		// The bytes go straight into the buffer; the record is applied once all of it was read.
		state.FreezeMem(gifUnit.paths[i].Data(), static_cast<std::int32_t>(saved[i].usedBytes));
		if (state.HasError())
			return false;
	}
	EEHwWrite32(GIF_STAT, stat);
	gifUnit.signal = {signal[0], signal[1], signal[2] != 0};
	gifUnit.finishRaised = finish[0] != 0;
	gifUnit.finishPending = finish[1] != 0;
	gifUnit.lastSource = lastSource;
	for (std::uint32_t i = 0; i < 3; i++)
		LoadPath(gifUnit.paths[i], saved[i]);
	gifUnit.vuThreadPath1.placeholderCount = placeholders[0];
	return true;
}
