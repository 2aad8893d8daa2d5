/*
 * Builds and reads back OHCI descriptors in emulated IOP RAM, so tests can play the driver's part.
 * The flag functions pack word 0 of a descriptor, the Write and Read pairs move whole descriptors
 * as 32-bit words, and the HCCA functions reach the controller's shared area. Memory accesses go
 * through At, which checks the range against the RAM size.
 */
#include "OhciGuestMemory.h"

#include "core/IOP/IopMemory.h"
#include "core/Memory/RamSize.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kvex::test
{
	namespace
	{
		std::uint8_t* At(std::uint32_t address, std::uint32_t length)
		{
			// The sum is taken in 64 bits because in 32 bits address 0xFFFFFFFC plus length 8
			// would wrap to 4 and pass the check.
			std::uint8_t* block = IopMemory::Block();
			if (!block || static_cast<std::uint64_t>(address) + length > IopRamSize())
				throw std::out_of_range("OhciGuestMemory: access outside IOP RAM");
			return block + address;
		}
	} // namespace

	std::uint32_t OhciEdFlags(std::uint32_t fa, std::uint32_t en, std::uint32_t d, std::uint32_t mps, bool k, bool f)
	{
		// Each field is masked to its width, so an oversized value cannot spill into its
		// neighbour. For fa 1, en 2, d 1 and mps 8 the word is 0x1 + 0x100 + 0x800 + 0x80000 =
		// 0x80901.
		return (fa & 0x7F) | ((en & 0xF) << 7) | ((d & 3) << 11) | (k ? 1u << 14 : 0) | (f ? 1u << 15 : 0) |
			   ((mps & 0x7FF) << 16);
	}

	std::uint32_t OhciTdFlags(std::uint32_t dp, std::uint32_t di, bool r, std::uint32_t t, std::uint32_t cc)
	{
		// With dp 2, di 7 and the defaults this gives 0x100000 + 0xE00000 + 0xF0000000 =
		// 0xF0F00000.
		return (r ? 1u << 18 : 0) | ((dp & 3) << 19) | ((di & 7) << 21) | ((t & 3) << 24) | ((cc & 0xF) << 28);
	}

	std::uint32_t OhciIsoTdFlags(std::uint32_t sf, std::uint32_t di, std::uint32_t fc, std::uint32_t cc)
	{
		// fc holds the frame count less one, so 7 stands for eight frames.
		return (sf & 0xFFFF) | ((di & 7) << 21) | ((fc & 7) << 24) | ((cc & 0xF) << 28);
	}

	std::uint32_t OhciGuestMemory::Word(std::uint32_t address) const
	{
		// memcpy lets the address be unaligned.
		std::uint32_t value;
		std::memcpy(&value, At(address, 4), 4);
		return value;
	}

	void OhciGuestMemory::SetWord(std::uint32_t address, std::uint32_t value)
	{
		std::memcpy(At(address, 4), &value, 4);
	}

	void OhciGuestMemory::WriteEd(std::uint32_t address, const OhciEdImage& ed)
	{
		SetWord(address, ed.flags);
		SetWord(address + 4, ed.tailP);
		SetWord(address + 8, ed.headP);
		SetWord(address + 12, ed.nextEd);
	}

	OhciEdImage OhciGuestMemory::ReadEd(std::uint32_t address) const
	{
		return {Word(address), Word(address + 4), Word(address + 8), Word(address + 12)};
	}

	void OhciGuestMemory::WriteTd(std::uint32_t address, const OhciTdImage& td)
	{
		SetWord(address, td.flags);
		SetWord(address + 4, td.cbp);
		SetWord(address + 8, td.nextTd);
		SetWord(address + 12, td.be);
	}

	OhciTdImage OhciGuestMemory::ReadTd(std::uint32_t address) const
	{
		return {Word(address), Word(address + 4), Word(address + 8), Word(address + 12)};
	}

	void OhciGuestMemory::WriteIsoTd(std::uint32_t address, const OhciIsoTdImage& td)
	{
		SetWord(address, td.flags);
		SetWord(address + 4, td.bp0);
		SetWord(address + 8, td.nextTd);
		SetWord(address + 12, td.be);
		// Two 16-bit offsets share a word, the even one in the low half: i = 1 puts offset[2] and
		// offset[3] at address + 20. The descriptor takes 32 bytes in all.
		for (std::uint32_t i = 0; i < 4; i++)
			SetWord(address + 16 + 4 * i, td.offset[2 * i] | (static_cast<std::uint32_t>(td.offset[2 * i + 1]) << 16));
	}

	OhciIsoTdImage OhciGuestMemory::ReadIsoTd(std::uint32_t address) const
	{
		OhciIsoTdImage td{Word(address), Word(address + 4), Word(address + 8), Word(address + 12), {}};
		for (std::uint32_t i = 0; i < 4; i++)
		{
			const std::uint32_t pair = Word(address + 16 + 4 * i);
			td.offset[2 * i] = static_cast<std::uint16_t>(pair);
			td.offset[2 * i + 1] = static_cast<std::uint16_t>(pair >> 16);
		}
		return td;
	}

	void OhciGuestMemory::WriteBytes(std::uint32_t address, std::span<const std::uint8_t> bytes)
	{
		// An empty span returns before the range check, so its address does not matter. ReadBytes
		// and Fill check the address even for length 0.
		if (!bytes.empty())
			std::memcpy(At(address, static_cast<std::uint32_t>(bytes.size())), bytes.data(), bytes.size());
	}

	std::vector<std::uint8_t> OhciGuestMemory::ReadBytes(std::uint32_t address, std::uint32_t length) const
	{
		const std::uint8_t* p = At(address, length);
		return std::vector<std::uint8_t>(p, p + length);
	}

	void OhciGuestMemory::Fill(std::uint32_t address, std::uint32_t length, std::uint8_t value)
	{
		std::memset(At(address, length), value, length);
	}

	void OhciGuestMemory::SetInterruptEd(std::uint32_t hcca, std::uint32_t entry, std::uint32_t ed)
	{
		// The table has 32 entries and the index wraps, so entry 33 lands on entry 1.
		SetWord(hcca + 4 * (entry % 32), ed);
	}

	std::uint16_t OhciGuestMemory::HccaFrameNumber(std::uint32_t hcca) const
	{
		return static_cast<std::uint16_t>(Word(hcca + 0x80));
	}

	std::uint32_t OhciGuestMemory::HccaDoneHead(std::uint32_t hcca) const
	{
		// Returned as stored, low bits included; DoneQueue masks them off.
		return Word(hcca + 0x84);
	}

	std::vector<std::uint32_t> OhciGuestMemory::DoneQueue(std::uint32_t head, std::size_t limit) const
	{
		std::vector<std::uint32_t> tds;
		// Descriptors are 16-byte aligned, so the low four bits are no part of the address: head
		// 0x1001 starts at 0x1000. The link is the word at offset 8, and limit ends the walk if
		// the list loops.
		for (std::uint32_t td = head & ~0xFu; td != 0 && tds.size() < limit; td = Word(td + 8) & ~0xFu)
			tds.push_back(td);
		return tds;
	}
} // namespace kvex::test
