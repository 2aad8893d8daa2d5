#pragma once

#include <cstddef>

// Where every guest memory and every code cache lives in the one host reservation
// (EmulatorMemory.h). Recompiled code, the virtual TLB and the outside runner reach them by adding
// these constants to a base pointer, so none of them may ever change.
namespace MemoryLayout
{
	struct Block
	{
		std::size_t offset;
		std::size_t size;

		constexpr std::size_t end() const { return offset + size; }
	};

	inline constexpr std::size_t MB = 0x100000;

	// The data region: a view of the shared-memory file at the start of the reservation, so that
	// the same guest pages can be mapped a second time (the fast-memory area). Offsets from the
	// data base, which are also offsets in the file.
	inline constexpr Block EE_MEMORY{0x0, 0x8f00000};
	inline constexpr Block IOP_MEMORY{0x8f00000, 0x8100000};
	inline constexpr Block VU_MEMORY{0x11000000, 0x100000};
	// The vtlb's virtual map (8-byte entries) and virtual-to-physical table (4-byte entries), one
	// entry per 4 KB page of the EE's 4 GB virtual space.
	inline constexpr Block VTLB_VIRTUAL_MAP{0x11100000, 0x800000};
	inline constexpr Block VTLB_ADDRESS_MAP{0x11900000, 0x400000};
	inline constexpr std::size_t DATA_REGION_SIZE = 0x11d00000;

	// Inside the EE memory block (offsets from the data base, as the block starts there). The
	// blank pages are where DMA reads and writes between the end of RAM and 0x10000000 go.
	inline constexpr Block EE_RAM{0x0, 0x8000000};
	inline constexpr Block EE_SCRATCHPAD{0x8000000, 0x4000};
	inline constexpr Block EE_BIOS_ROM{0x8004000, 0x400000};
	inline constexpr Block EE_ROM1{0x8404000, 0x400000};
	inline constexpr Block EE_ROM2{0x8804000, 0x400000};
	inline constexpr Block EE_BLANK_READ{0x8c04000, 0x100000};
	inline constexpr Block EE_BLANK_WRITE{0x8d04000, 0x100000};
	// Nothing uses the rest of the block (0xfc000 bytes).
	inline constexpr Block EE_SPARE{0x8e04000, 0xfc000};

	// Inside the IOP memory block (offsets from its start): IOP RAM (2 MB, or 8 MB with the
	// extended size) within an area of 128 MB, then what the IOP reaches at its addresses
	// 0x1f000000 (reads and writes) and 0x1d000000 (writes).
	inline constexpr Block IOP_RAM_AREA{0x0, 0x8000000};
	inline constexpr Block IOP_1F000000_AREA{0x8000000, 0x10000};
	inline constexpr Block IOP_1D000000_AREA{0x8010000, 0x100};

	// Inside the VU memory block (offsets from its start).
	inline constexpr Block VU0_MICRO_MEMORY{0x0, 0x1000};
	inline constexpr Block VU0_DATA_MEMORY{0x1000, 0x1000};
	inline constexpr Block VU1_MICRO_MEMORY{0x2000, 0x4000};
	inline constexpr Block VU1_DATA_MEMORY{0x6000, 0x4000};

	// The code region: private executable memory right behind the data region, carved into the
	// code caches of the recompilers and the software renderer. Offsets from the code base.
	inline constexpr std::size_t CODE_REGION_OFFSET = DATA_REGION_SIZE;
	inline constexpr Block R5900_RECOMPILER_CACHE{0x0, 0x4000000};
	inline constexpr Block R3000A_RECOMPILER_CACHE{0x4000000, 0x2000000};
	inline constexpr Block VIF0_UNPACK_RECOMPILER_CACHE{0x6000000, 0x800000};
	inline constexpr Block VIF1_UNPACK_RECOMPILER_CACHE{0x6800000, 0x800000};
	inline constexpr Block MICRO_VU0_RECOMPILER_CACHE{0x7000000, 0x4000000};
	inline constexpr Block MICRO_VU1_RECOMPILER_CACHE{0xb000000, 0x4000000};
	inline constexpr Block VIF_UNPACK_RECOMPILER_CACHE{0xf000000, 0x100000};
	inline constexpr Block SW_RENDERER_CODE{0xf100000, 0x4000000};
	inline constexpr std::size_t CODE_REGION_SIZE = 0x13100000;

	inline constexpr std::size_t RESERVATION_SIZE = CODE_REGION_OFFSET + CODE_REGION_SIZE;

	static_assert(EE_MEMORY.end() == IOP_MEMORY.offset && IOP_MEMORY.end() == VU_MEMORY.offset &&
				  VU_MEMORY.end() == VTLB_VIRTUAL_MAP.offset && VTLB_VIRTUAL_MAP.end() == VTLB_ADDRESS_MAP.offset &&
				  VTLB_ADDRESS_MAP.end() == DATA_REGION_SIZE);
	static_assert(EE_RAM.end() == EE_SCRATCHPAD.offset && EE_SCRATCHPAD.end() == EE_BIOS_ROM.offset &&
				  EE_BIOS_ROM.end() == EE_ROM1.offset && EE_ROM1.end() == EE_ROM2.offset &&
				  EE_ROM2.end() == EE_BLANK_READ.offset && EE_BLANK_READ.end() == EE_BLANK_WRITE.offset &&
				  EE_BLANK_WRITE.end() == EE_SPARE.offset && EE_SPARE.end() == EE_MEMORY.size);
	static_assert(IOP_1D000000_AREA.end() <= IOP_MEMORY.size);
	static_assert(VU1_DATA_MEMORY.end() <= VU_MEMORY.size);
	static_assert(R5900_RECOMPILER_CACHE.end() == R3000A_RECOMPILER_CACHE.offset &&
				  R3000A_RECOMPILER_CACHE.end() == VIF0_UNPACK_RECOMPILER_CACHE.offset &&
				  VIF0_UNPACK_RECOMPILER_CACHE.end() == VIF1_UNPACK_RECOMPILER_CACHE.offset &&
				  VIF1_UNPACK_RECOMPILER_CACHE.end() == MICRO_VU0_RECOMPILER_CACHE.offset &&
				  MICRO_VU0_RECOMPILER_CACHE.end() == MICRO_VU1_RECOMPILER_CACHE.offset &&
				  MICRO_VU1_RECOMPILER_CACHE.end() == VIF_UNPACK_RECOMPILER_CACHE.offset &&
				  VIF_UNPACK_RECOMPILER_CACHE.end() == SW_RENDERER_CODE.offset &&
				  SW_RENDERER_CODE.end() == CODE_REGION_SIZE);
	static_assert(RESERVATION_SIZE == 0x24e00000);
} // namespace MemoryLayout
