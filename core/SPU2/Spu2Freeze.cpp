/*
 * Saves the SPU2 into a fixed-size block of bytes and restores it, behind one callback that
 * answers size queries and picks save or load. Core records are stored as raw memory, except that
 * host pointers are replaced: DMA pointers by byte offsets into IOP memory, and a voice's block
 * pointer by the predictor needed to decode that block again. A load makes its checks before it
 * writes the live state, so a refused state changes nothing but the decoded-block cache.
 */
#include "core/SPU2/Spu2Freeze.h"

#include "core/IOP/IopMemory.h"
#include "core/Memory/RamSize.h"
#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2Core.h"
#include "core/SPU2/Spu2Voice.h"

#include <cstdio>
#include <cstring>

namespace
{
	constexpr std::uint32_t Magic = 0x01227521;
	// Loads refuse anything lower. Since cores are stored as they lie in memory, a change to the
	// fields of Spu2Core needs a higher number here, or old records would be read with the wrong
	// layout.
	constexpr std::uint32_t Version = 14;

	constexpr std::size_t OffMagic = 0x000000;
	constexpr std::size_t OffImage = 0x000004;
	constexpr std::size_t OffRam = 0x010004;
	constexpr std::size_t OffVersion = 0x210004;
	constexpr std::size_t OffCores = 0x210008;
	constexpr std::size_t CoreBytes = 16256 / 2;
	constexpr std::size_t OffSpdif = 0x213f88;
	constexpr std::size_t OffOutputPosition = 0x213f96;
	constexpr std::size_t OffInputPosition = 0x213f98;
	constexpr std::size_t OffSampleCounter = 0x213f9c;
	constexpr std::size_t OffLastCycle = 0x213fa0;
	constexpr std::size_t OffPlayMode = 0x213fa8;

	static_assert(OffImage + Spu2RegisterImageBytes == OffRam);
	static_assert(OffRam + Spu2SoundRamWords * 2 == OffVersion);
	static_assert(OffCores + 2 * CoreBytes == OffSpdif);
	static_assert(OffSpdif + Spu2SpdifRegisterCount * 2 == OffOutputPosition);
	static_assert(OffPlayMode + 4 + 4 == static_cast<std::size_t>(Spu2FreezeSize));
	// The core records are stored as they lie in memory, each in its slot of the section.
	static_assert(sizeof(Spu2Core) <= CoreBytes);

	// Offset 0 is a real place in IOP memory, so null needs a value of its own.
	constexpr std::uint64_t NoPointer = ~std::uint64_t{0};
	// Marks a stored voice that was in the middle of a decoded block.
	constexpr std::uint64_t HasBlock = std::uint64_t{1} << 32;
	constexpr std::uint32_t Spu2OutputPositions = 512;
	constexpr std::uint32_t ReverbPositions = 64;
	constexpr std::uint8_t MaxEnvelopePhase = 4;
	constexpr std::uint8_t MaxShift = 31;
	constexpr std::uint8_t MaxNoiseClock = 63;

	// The word only the save state keeps.
	std::uint16_t s_inputPosition = 0;

	template <typename T>
	void Put(std::uint8_t* data, std::size_t offset, const T& value)
	{
		std::memcpy(data + offset, &value, sizeof(T));
	}

	template <typename T>
	T Get(const std::uint8_t* data, std::size_t offset)
	{
		T value;
		std::memcpy(&value, data + offset, sizeof(T));
		return value;
	}

	std::uint64_t PointerToOffset(const std::uint16_t* pointer)
	{
		if (!pointer)
			return NoPointer;
		return static_cast<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(pointer) - IopMemory::Block());
	}

	// The DMA pointer fields of a stored core hold IOP-memory offsets.
	std::uint64_t StoredOffset(const Spu2Core& core, std::uint16_t* Spu2Core::*field)
	{
		std::uint64_t offset;
		// The eight bytes are copied rather than read as a pointer, because they hold an offset;
		// this relies on 64-bit pointers.
		std::memcpy(&offset, &(core.*field), sizeof(offset));
		return offset;
	}

	bool PlayModeKnown(std::int32_t mode)
	{
		// Zero or a single one of the four lowest bits; a mix such as 3 is refused.
		return mode == 0 || mode == 1 || mode == 2 || mode == 4 || mode == 8;
	}

	// A stored core the SPU2 can run from without reading outside its arrays or IOP RAM.
	bool CoreUsable(const Spu2Core& core)
	{
		const std::uint64_t ramBytes = IopRamSize();
		for (std::uint16_t* Spu2Core::*field : {&Spu2Core::dmaWritePointer, &Spu2Core::dmaReadPointer})
		{
			const std::uint64_t offset = StoredOffset(core, field);
			if (offset == NoPointer)
				continue;
			if (offset >= ramBytes || (offset & 1))
				return false;
			// Only the pointer of the current direction is measured against readSize; the other
			// one just has to be an even offset inside RAM.
			const bool active = (field == &Spu2Core::dmaReadPointer) == (core.dmaIsRead != 0);
			if (active && (core.readSize < 0 || static_cast<std::uint64_t>(core.readSize) * 2 > ramBytes - offset))
				return false;
		}
		if (core.reverbPosition >= ReverbPositions || core.noiseClock > MaxNoiseClock)
			return false;
		for (const Spu2Voice& voice : core.voices)
		{
			// Each 8-word block starts with a header word, so a next address among its sample
			// words has low bits 1 to 7.
			if ((voice.nextAddress & 7) == 0 || voice.envelope.phase > MaxEnvelopePhase)
				return false;
			for (const Spu2EnvelopePhase& phase : voice.envelope.phases)
			{
				// A shift count of 32 or more is undefined on a 32-bit value.
				if (phase.shift > MaxShift)
					return false;
			}
		}
		return true;
	}

	void WarnAndKeep(bool oldVersion)
	{
		std::fputs("\n*** SPU2 Warning:\n", stderr);
		std::fputs(oldVersion ? "\tSavestate version is from an older version of OLVIX.\n" :
                                "\tThe savestate you are trying to load is incorrect or corrupted.\n",
			stderr);
		std::fputs("\tAudio may not recover correctly.  Save your game to memorycard, reset,\n\n\tand then continue from there.\n\n",
			stderr);
		Spu2ClearBlockCache();
	}
} // namespace

void Spu2FreezeSave(std::uint8_t* data)
{
	// Gaps between fields and the unused tail of each core slot come out as zero.
	std::memset(data, 0, static_cast<std::size_t>(Spu2FreezeSize));
	Put(data, OffMagic, Magic);
	std::memcpy(data + OffImage, Spu2RegisterImage, sizeof(Spu2RegisterImage));
	std::memcpy(data + OffRam, Spu2SoundRam, sizeof(Spu2SoundRam));
	Put(data, OffVersion, Version);
	for (std::uint32_t c = 0; c < 2; c++)
	{
		// The pointers are swapped for offsets in a copy, since the live core goes on using the
		// real ones.
		Spu2Core copy;
		std::memcpy(&copy, &Spu2Cores[c], sizeof(copy));
		const std::uint64_t write = PointerToOffset(copy.dmaWritePointer);
		const std::uint64_t read = PointerToOffset(copy.dmaReadPointer);
		std::memcpy(&copy.dmaWritePointer, &write, sizeof(write));
		std::memcpy(&copy.dmaReadPointer, &read, sizeof(read));
		// A voice in the middle of a block keeps the predictor that block was decoded from in
		// place of the pointer, so that the load can decode it again.
		for (Spu2Voice& voice : copy.voices)
		{
			std::uint64_t block = 0;
			if (voice.currentBlock)
			{
				const Spu2AdpcmCacheEntry& entry = Spu2AdpcmCache[(voice.nextAddress >> 3) & (Spu2BlockCount - 1)];
				// The predictors are stored as their low 16 bits, previous1 in bits 0 to 15 and
				// previous2 in bits 16 to 31. A previous1 of -2 becomes 0xFFFE, which the load
				// turns back into -2 through int16_t.
				block = HasBlock | static_cast<std::uint16_t>(entry.previous1) |
					(static_cast<std::uint64_t>(static_cast<std::uint16_t>(entry.previous2)) << 16);
			}
			std::memcpy(&voice.currentBlock, &block, sizeof(block));
		}
		std::memcpy(data + OffCores + c * CoreBytes, &copy, sizeof(copy));
	}
	std::memcpy(data + OffSpdif, Spu2Spdif, sizeof(Spu2Spdif));
	Put(data, OffOutputPosition, Spu2OutputPosition);
	Put(data, OffInputPosition, s_inputPosition);
	Put(data, OffSampleCounter, Spu2SampleCounter);
	Put(data, OffLastCycle, Spu2LastSyncCycle);
	Put(data, OffPlayMode, Spu2PlayMode);
}

void Spu2FreezeLoad(const std::uint8_t* data)
{
	const std::uint32_t magic = Get<std::uint32_t>(data, OffMagic);
	const std::uint32_t version = Get<std::uint32_t>(data, OffVersion);
	// Higher versions pass. A right magic with a lower version is refused too, and only the
	// warning text differs.
	if (magic != Magic || version < Version)
	{
		WarnAndKeep(magic == Magic);
		return;
	}

	Spu2Core cores[2];
	for (std::uint32_t c = 0; c < 2; c++)
		std::memcpy(&cores[c], data + OffCores + c * CoreBytes, sizeof(Spu2Core));
	const std::uint16_t outputPosition = Get<std::uint16_t>(data, OffOutputPosition);
	const std::int32_t playMode = Get<std::int32_t>(data, OffPlayMode);
	// Offsets and positions the guest could not have made are refused like a wrong magic.
	if (!CoreUsable(cores[0]) || !CoreUsable(cores[1]) || outputPosition >= Spu2OutputPositions || !PlayModeKnown(playMode))
	{
		WarnAndKeep(false);
		return;
	}

	std::memcpy(Spu2RegisterImage, data + OffImage, sizeof(Spu2RegisterImage));
	std::memcpy(Spu2SoundRam, data + OffRam, sizeof(Spu2SoundRam));
	std::memcpy(Spu2Spdif, data + OffSpdif, sizeof(Spu2Spdif));
	Spu2OutputPosition = outputPosition;
	s_inputPosition = Get<std::uint16_t>(data, OffInputPosition);
	Spu2SampleCounter = Get<std::uint32_t>(data, OffSampleCounter);
	Spu2LastSyncCycle = Get<std::uint64_t>(data, OffLastCycle);
	Spu2PlayMode = playMode;
	// Entries decoded from the previous sound RAM are stale now. This has to come before the loop
	// below, which fills some entries and marks them valid.
	Spu2ClearBlockCache();
	for (std::uint32_t c = 0; c < 2; c++)
	{
		Spu2Core& core = cores[c];
		const std::uint64_t write = StoredOffset(core, &Spu2Core::dmaWritePointer);
		const std::uint64_t read = StoredOffset(core, &Spu2Core::dmaReadPointer);
		core.dmaWritePointer = (write == NoPointer) ? nullptr : reinterpret_cast<std::uint16_t*>(IopMemory::Block() + write);
		core.dmaReadPointer = (read == NoPointer) ? nullptr : reinterpret_cast<std::uint16_t*>(IopMemory::Block() + read);
		// Each voice's current block is decoded again from the predictor it was decoded from, into
		// the cache entry of the block that holds its next address.
		for (Spu2Voice& voice : core.voices)
		{
			std::uint64_t block;
			std::memcpy(&block, &voice.currentBlock, sizeof(block));
			// The field holds packed bits at this point, so it is cleared before anything can use
			// it as a pointer.
			voice.currentBlock = nullptr;
			if (!(block & HasBlock))
				continue;
			Spu2AdpcmCacheEntry& entry = Spu2AdpcmCache[(voice.nextAddress >> 3) & (Spu2BlockCount - 1)];
			std::int32_t p1 = static_cast<std::int16_t>(block & 0xFFFF);
			std::int32_t p2 = static_cast<std::int16_t>((block >> 16) & 0xFFFF);
			entry.previous1 = p1;
			entry.previous2 = p2;
			// A block below 0x2800 is decoded here as well, to give currentBlock something to
			// point at, but its entry is not marked valid.
			entry.valid = (voice.nextAddress & Spu2AddressMask) >= Spu2CachedFrom;
			Spu2DecodeAdpcmBlock(voice.nextAddress, p1, p2, entry.samples);
			voice.currentBlock = entry.samples;
		}
		// Copied last, once no field holds an offset in place of a pointer.
		std::memcpy(&Spu2Cores[c], &core, sizeof(Spu2Core));
	}
}

std::int32_t Spu2FreezeCallback(std::int32_t mode, Spu2FreezeRecord& record)
{
	if (mode == Spu2FreezeModeSize)
	{
		record.size = Spu2FreezeSize;
		return 0;
	}
	if (!record.data)
	{
		std::fputs("SPU2 savestate null pointer!\n", stdout);
		return -1;
	}
	// An odd mode saves and an even one loads. The save writes Spu2FreezeSize bytes without
	// looking at record.size, so the caller has to supply a buffer of the size reported above.
	if (mode & 1)
	{
		Spu2FreezeSave(record.data);
		return 0;
	}
	if (record.size < Spu2FreezeSize)
	{
		// A short section cannot hold the state: treated as a corrupted one.
		WarnAndKeep(false);
		return 0;
	}
	// A refused state is reported only by the warning and still returns 0; -1 is kept for a null
	// buffer.
	Spu2FreezeLoad(record.data);
	return 0;
}
