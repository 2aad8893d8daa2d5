#include "core/Memory/EmulatorMemory.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/Host.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/VU/VUMemory.h"

#include <fmt/format.h>
#include <memory>
#include <string>

std::uint8_t* EEmem = nullptr;
std::uint8_t* IOPmem = nullptr;
std::uint8_t* VUmem = nullptr;

namespace
{
	struct Reservation
	{
		HostMemory::SharedMemoryHandle file = HostMemory::NO_SHARED_MEMORY;
		std::unique_ptr<SharedMemoryMappingArea> area;
		std::uint8_t* data_base = nullptr;
		std::uint8_t* code_base = nullptr;
	};

	// Never destroyed: at process exit the kernel takes the memory back, while threads of the
	// runner that still read guest memory would crash if it were unmapped under them.
	Reservation& State()
	{
		static Reservation* const reservation = new Reservation();
		return *reservation;
	}

	ReservationStep s_failingStepForTest = ReservationStep::None;

	constexpr HostMemory::PageProtection DATA_PROTECTION = {1, 1, 0};
	constexpr HostMemory::PageProtection CODE_PROTECTION = {1, 1, 1};

	struct LoggedBlock
	{
		const char* name;
		bool in_code_region;
		MemoryLayout::Block block;
	};

	// In the order in which they are logged.
	constexpr LoggedBlock LOGGED_BLOCKS[] = {
		{"EE Main Memory", false, MemoryLayout::EE_MEMORY},
		{"IOP Main Memory", false, MemoryLayout::IOP_MEMORY},
		{"VU0/1 On-Chip Memory", false, MemoryLayout::VU_MEMORY},
		{"VTLB Virtual Map", false, MemoryLayout::VTLB_VIRTUAL_MAP},
		{"VTLB Address Map", false, MemoryLayout::VTLB_ADDRESS_MAP},
		{"R5900 Recompiler Cache", true, MemoryLayout::R5900_RECOMPILER_CACHE},
		{"R3000A Recompiler Cache", true, MemoryLayout::R3000A_RECOMPILER_CACHE},
		{"Micro VU0 Recompiler Cache", true, MemoryLayout::MICRO_VU0_RECOMPILER_CACHE},
		{"Micro VU1 Recompiler Cache", true, MemoryLayout::MICRO_VU1_RECOMPILER_CACHE},
		{"VIF0 Unpack Recompiler Cache", true, MemoryLayout::VIF0_UNPACK_RECOMPILER_CACHE},
		{"VIF1 Unpack Recompiler Cache", true, MemoryLayout::VIF1_UNPACK_RECOMPILER_CACHE},
		{"VIF Unpack Recompiler Cache", true, MemoryLayout::VIF_UNPACK_RECOMPILER_CACHE},
		{"GS Software Renderer", true, MemoryLayout::SW_RENDERER_CODE},
	};

	bool Fails(ReservationStep step)
	{
		return s_failingStepForTest == step;
	}

	void LogBlocks()
	{
		for (const LoggedBlock& b : LOGGED_BLOCKS)
		{
			const std::uint8_t* start =
				(b.in_code_region ? State().code_base : State().data_base) + b.block.offset;
			const std::string size = fmt::format("[{}mb]", b.block.size / MemoryLayout::MB);
			Logging::VerboseColourPrintf(ConsoleColour::Gray, "  %-32s @ 0x%016llX -> 0x%016llX %s", b.name,
				static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(start)),
				static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(start + b.block.size)), size.c_str());
		}
	}

	// Each step only for what exists; every pointer and handle becomes null as its step is done.
	void UnmapEmulatorMemory()
	{
		Reservation& r = State();
		if (r.code_base)
		{
			r.area->UnmapView(r.code_base, MemoryLayout::CODE_REGION_SIZE, false);
			r.code_base = nullptr;
		}
		if (r.data_base)
		{
			r.area->UnmapView(r.data_base, MemoryLayout::DATA_REGION_SIZE, true);
			r.data_base = nullptr;
		}
		r.area.reset();
		HostMemory::DestroySharedMemoryFile(r.file);
		r.file = HostMemory::NO_SHARED_MEMORY;
	}

	// Everything that points into the reservation lets go of it, then it is unmapped.
	void TearDown()
	{
		vtlb_ShutdownCore();
		ReleaseVUMemory();
		IopMemory::Release();
		EEmem = nullptr;
		IOPmem = nullptr;
		VUmem = nullptr;
		UnmapEmulatorMemory();
	}

	bool Fail(const char* message)
	{
		Host::ReportErrorAsync("Error", message);
		UnmapEmulatorMemory();
		return false;
	}
} // namespace

bool ReserveEmulatorMemory()
{
	using namespace MemoryLayout;
	Reservation& r = State();
	if (r.area)
	{
		// A second area would lose the first one's views.
		KVEX_FAIL_MSG("Host memory is not reserved");
		return true;
	}

	Logging::VerboseColourPrintf(ConsoleColour::StrongBlue, "Allocating host memory for virtual systems...");

	const std::string file_name = HostMemory::MappingNameFor("olvix");
	if (!Fails(ReservationStep::SharedMemoryFile))
		r.file = HostMemory::CreateSharedMemoryFile(file_name.c_str(), DATA_REGION_SIZE);
	if (r.file == HostMemory::NO_SHARED_MEMORY)
		return Fail("Failed to create shared memory file.");

	if (!Fails(ReservationStep::Area))
	{
		// Generated code in the code region addresses the library's data (the register files,
		// tables) and calls its functions with 32-bit displacements: any static of the library
		// shows where its data lies (the reservation record itself is on the heap).
		r.area = SharedMemoryMappingArea::CreateNear(RESERVATION_SIZE, &s_failingStepForTest);
	}
	if (!r.area)
		return Fail("Failed to map main memory.");

	if (!Fails(ReservationStep::DataRegion))
		r.data_base = r.area->Map(r.file, 0, r.area->BasePointer(), DATA_REGION_SIZE, DATA_PROTECTION);
	if (!r.data_base)
		return Fail("Failed to map data memory.");

	if (!Fails(ReservationStep::CodeRegion))
	{
		r.code_base = r.area->Map(HostMemory::NO_SHARED_MEMORY, 0, r.area->BasePointer() + CODE_REGION_OFFSET,
			CODE_REGION_SIZE, CODE_PROTECTION);
	}
	if (!r.code_base)
		return Fail("Failed to allocate code memory.");

	EEmem = r.data_base + EE_MEMORY.offset;
	IOPmem = r.data_base + IOP_MEMORY.offset;
	VUmem = r.data_base + VU_MEMORY.offset;
	LogBlocks();

	iopMemAlloc();
	AssignVUMemory();

	// A failed fast-memory set-up undoes everything, so that a failed open leaks nothing and the
	// next one reserves afresh.
	if (!vtlb_InitCore())
	{
		TearDown();
		return false;
	}

	return true;
}

void ReleaseEmulatorMemory()
{
	if (!State().area)
		return;
	Logging::InfoColourPrintf(ConsoleColour::Blue, "Releasing host memory for virtual systems...");
	TearDown();
}

std::uint8_t* MemDataRegionOffsetToPtr(std::size_t offset)
{
	KVEX_ASSERT_MSG(offset <= MemoryLayout::DATA_REGION_SIZE, "Offset inside the data region");
	std::uint8_t* const base = State().data_base;
	return base ? base + offset : nullptr;
}

std::uint8_t* MemCodeRegionOffsetToPtr(std::size_t offset)
{
	KVEX_ASSERT_MSG(offset <= MemoryLayout::CODE_REGION_SIZE, "Offset inside the code region");
	std::uint8_t* const base = State().code_base;
	return base ? base + offset : nullptr;
}

HostMemory::SharedMemoryHandle MemSharedFileHandle()
{
	return State().file;
}

void FailReservationStepForTest(ReservationStep step)
{
	s_failingStepForTest = step;
}
