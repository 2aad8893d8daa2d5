#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The OHCI controller's structures in IOP memory, written and read the way a driver on the IOP
// lays them out: the HCCA, endpoint descriptors, general and isochronous transfer descriptors and
// their buffers, and the done queue. Fields are named as in the OHCI layouts.
namespace kvex::test
{
	struct OhciEdImage
	{
		std::uint32_t flags = 0;
		std::uint32_t tailP = 0;
		std::uint32_t headP = 0;
		std::uint32_t nextEd = 0;
	};

	struct OhciTdImage
	{
		std::uint32_t flags = 0;
		std::uint32_t cbp = 0;
		std::uint32_t nextTd = 0;
		std::uint32_t be = 0;
	};

	struct OhciIsoTdImage
	{
		std::uint32_t flags = 0;
		std::uint32_t bp0 = 0;
		std::uint32_t nextTd = 0;
		std::uint32_t be = 0;
		std::array<std::uint16_t, 8> offset{};
	};

	// ED word 0: function address, endpoint number, direction (0 from the TD, 1 OUT, 2 IN),
	// skip, isochronous format, maximum packet size.
	std::uint32_t OhciEdFlags(std::uint32_t fa, std::uint32_t en, std::uint32_t d, std::uint32_t mps, bool k = false,
		bool f = false);
	// General TD word 0: rounding, direction (0 SETUP, 1 OUT, 2 IN), delay interrupt, toggle,
	// condition code (15, not accessed, as drivers hand them over).
	std::uint32_t OhciTdFlags(std::uint32_t dp, std::uint32_t di, bool r = false, std::uint32_t t = 0, std::uint32_t cc = 15);
	// Isochronous TD word 0: starting frame, delay interrupt, frame count - 1.
	std::uint32_t OhciIsoTdFlags(std::uint32_t sf, std::uint32_t di, std::uint32_t fc, std::uint32_t cc = 15);
	inline std::uint32_t OhciConditionCode(std::uint32_t flags) { return flags >> 28; }

	// IOP RAM through IopMemory::Block(), which must exist (an IOP rig).
	class OhciGuestMemory
	{
	public:
		void WriteEd(std::uint32_t address, const OhciEdImage& ed);
		OhciEdImage ReadEd(std::uint32_t address) const;
		void WriteTd(std::uint32_t address, const OhciTdImage& td);
		OhciTdImage ReadTd(std::uint32_t address) const;
		void WriteIsoTd(std::uint32_t address, const OhciIsoTdImage& td);
		OhciIsoTdImage ReadIsoTd(std::uint32_t address) const;

		void WriteBytes(std::uint32_t address, std::span<const std::uint8_t> bytes);
		std::vector<std::uint8_t> ReadBytes(std::uint32_t address, std::uint32_t length) const;
		void Fill(std::uint32_t address, std::uint32_t length, std::uint8_t value);

		// The HCCA: interrupt table entry, the frame number and the done head as written back.
		void SetInterruptEd(std::uint32_t hcca, std::uint32_t entry, std::uint32_t ed);
		std::uint16_t HccaFrameNumber(std::uint32_t hcca) const;
		std::uint32_t HccaDoneHead(std::uint32_t hcca) const;
		// TD addresses of a done queue from its head (the interrupt bit dropped), newest first;
		// at most `limit` entries.
		std::vector<std::uint32_t> DoneQueue(std::uint32_t head, std::size_t limit = 64) const;

	private:
		std::uint32_t Word(std::uint32_t address) const;
		void SetWord(std::uint32_t address, std::uint32_t value);
	};
} // namespace kvex::test
