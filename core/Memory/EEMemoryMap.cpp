/*
 * Builds the EE's memory map: which physical addresses reach host memory directly, which go to
 * device handlers, and how the virtual segments lie over them. ResetEEMemoryMap clears the vtlb
 * tables, registers the handlers, maps physical and then virtual ranges, and finally resets the
 * contents. The handlers are small adapters that pass an access on to its device. Their ids tie
 * the halves together: RegisterHandlers creates them in a fixed order and the mapping names them
 * through EEMemoryHandler. The INTC page's functions can be swapped later without remapping.
 */
#include "core/Memory/EEMemoryMap.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/DEV9/Dev9.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/EEHwPages.h"
#include "core/HW/GSPrivRegs.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/Dve.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/SPU2/Spu2.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"

#include <cstring>
#include <fmt/format.h>

namespace
{
	constexpr std::uint32_t SEGMENT_SIZE = 0x20000000;
	constexpr std::uint32_t KSEG0 = 0x80000000;
	constexpr std::uint32_t KSEG1 = 0xa0000000;
	// The range ends at 0x20000000 + 0x60000000 = 0x80000000, exactly where KSEG0 begins.
	constexpr std::uint32_t UNMAPPED_USER_START = 0x20000000;
	constexpr std::uint32_t UNMAPPED_USER_SIZE = 0x60000000;
	constexpr std::uint32_t WINDOW_64K = 0x10000;
	constexpr std::uint32_t ROM_SIZE = 0x400000;
	constexpr std::uint32_t HW_END = 0x10000000;

	// Clears bits 31, 29 and 26, so 0x14000010 and 0xb4000010 both become 0x10000010.
	constexpr std::uint32_t DEV9_ADDRESS_MASK = 0x5bffffff;
	// Clears bits 26 to 28, which turns the window address 0x1c001234 into the IOP address
	// 0x00001234.
	constexpr std::uint32_t IOP_WINDOW_MASK = 0xe3ffffff;
	// VU0's micro memory wraps at 4KB and VU1's two memories at 16KB; these masks keep an offset
	// within them.
	constexpr std::uint32_t VU0_MICRO_MASK = 0xfff;
	constexpr std::uint32_t VU1_MASK = 0x3fff;
	// The VU engines drop compiled code in blocks this big around a changed word.
	constexpr std::uint32_t VU_CLEAR_BYTES = 8;
	constexpr std::uint32_t VU_CLEAR_BYTES_WIDE = 16;

	constexpr std::uint32_t NO_HANDLER = 0xffffffff;
	// Id of the one handler whose functions change after registration. It stays at NO_HANDLER
	// until the first reset, which makes an early refresh do nothing.
	std::uint32_t s_intcPageHandler = NO_HANDLER;

	// The width a device window does not serve: the EE takes a TLB miss, the read gives 0. Under
	// the interpreter the access is cancelled as for an unmapped page, so that a load leaves its
	// register alone and nothing after the exception runs as part of the instruction.
	void WindowMiss(std::uint32_t address, bool store)
	{
		if (store)
			cpuTlbMissOnStore(address, cpuRegs.inBranch);
		else
			cpuTlbMissOnLoad(address, cpuRegs.inBranch);
		if (ActiveEECpuProvider == &EEInterpreterProvider)
			ActiveEECpuProvider->CancelInstruction();
	}

	// Fills the read slots of widths a device does not serve. The zero is what the caller sees
	// when WindowMiss returns.
	template <typename T>
	KVEX_MS_ABI T LoadMiss(std::uint32_t address) noexcept
	{
		WindowMiss(address, false);
		return T{};
	}

	KVEX_MS_ABI __m128i LoadMiss128(std::uint32_t address) noexcept
	{
		WindowMiss(address, false);
		return _mm_setzero_si128();
	}

	template <typename T>
	KVEX_MS_ABI void StoreMiss(std::uint32_t address, T) noexcept
	{
		WindowMiss(address, true);
	}

	KVEX_MS_ABI void StoreMiss128(std::uint32_t address, __m128i) noexcept
	{
		WindowMiss(address, true);
	}

	// Unlike LoadMiss, this raises no exception: the guest simply reads 0.
	template <typename T>
	KVEX_MS_ABI T ReadZero(std::uint32_t) noexcept
	{
		return T{};
	}

	// CDVD, DVE, SPU2 ---------------------------------------------------------------------------

	KVEX_MS_ABI std::uint8_t CdvdRead8(std::uint32_t address) noexcept
	{
		return IopReadCdvdRegister(address);
	}

	KVEX_MS_ABI void CdvdWrite8(std::uint32_t address, std::uint8_t value) noexcept
	{
		IopWriteCdvdRegister(address, value);
	}

	KVEX_MS_ABI std::uint16_t DveRead16(std::uint32_t address) noexcept
	{
		return ReadDveRegister(address);
	}

	KVEX_MS_ABI void DveWrite16(std::uint32_t address, std::uint16_t value) noexcept
	{
		WriteDveRegister(address, value);
	}

	KVEX_MS_ABI std::uint16_t Spu2Read16(std::uint32_t address) noexcept
	{
		return Spu2ReadRegister16(address);
	}

	KVEX_MS_ABI void Spu2Write16(std::uint32_t address, std::uint16_t value) noexcept
	{
		Spu2WriteRegister16(address, value);
	}

	// DEV9 ------------------------------------------------------------------------------------

	KVEX_MS_ABI std::uint8_t Dev9Read8(std::uint32_t address) noexcept
	{
		address &= DEV9_ADDRESS_MASK;
		const std::uint8_t value = Dev9ReadRegister8(address);
		// The casts match the l in the format, since unsigned long is not the same size on every
		// platform.
		Logging::InfoPrintf("DEV9 read8 %8.8lx: %2.2lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
		return value;
	}

	KVEX_MS_ABI std::uint16_t Dev9Read16(std::uint32_t address) noexcept
	{
		address &= DEV9_ADDRESS_MASK;
		const std::uint16_t value = Dev9ReadRegister16(address);
		Logging::InfoPrintf("DEV9 read16 %8.8lx: %4.4lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
		return value;
	}

	KVEX_MS_ABI std::uint32_t Dev9Read32(std::uint32_t address) noexcept
	{
		address &= DEV9_ADDRESS_MASK;
		const std::uint32_t value = Dev9ReadRegister32(address);
		Logging::InfoPrintf("DEV9 read32 %8.8lx: %8.8lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
		return value;
	}

	KVEX_MS_ABI void Dev9Write8(std::uint32_t address, std::uint8_t value) noexcept
	{
		address &= DEV9_ADDRESS_MASK;
		Dev9WriteRegister8(address, value);
		Logging::InfoPrintf("DEV9 write8 %8.8lx: %2.2lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
	}

	KVEX_MS_ABI void Dev9Write16(std::uint32_t address, std::uint16_t value) noexcept
	{
		address &= DEV9_ADDRESS_MASK;
		Dev9WriteRegister16(address, value);
		Logging::InfoPrintf("DEV9 write16 %8.8lx: %4.4lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
	}

	KVEX_MS_ABI void Dev9Write32(std::uint32_t address, std::uint32_t value) noexcept
	{
		address &= DEV9_ADDRESS_MASK;
		Dev9WriteRegister32(address, value);
		Logging::InfoPrintf("DEV9 write32 %8.8lx: %8.8lx", static_cast<unsigned long>(address), static_cast<unsigned long>(value));
	}

	// IOP memory window -------------------------------------------------------------------------

	KVEX_MS_ABI std::uint8_t IopRead8(std::uint32_t address) noexcept
	{
		return IopMemory::Read8(address & IOP_WINDOW_MASK);
	}

	KVEX_MS_ABI std::uint16_t IopRead16(std::uint32_t address) noexcept
	{
		return IopMemory::Read16(address & IOP_WINDOW_MASK);
	}

	KVEX_MS_ABI std::uint32_t IopRead32(std::uint32_t address) noexcept
	{
		return IopMemory::Read32(address & IOP_WINDOW_MASK);
	}

	KVEX_MS_ABI std::uint64_t IopRead64(std::uint32_t address) noexcept
	{
		// The IOP side is read in 32-bit words, lower address first. high is 64 bits wide so that
		// the shift keeps it: low 0x11111111 and high 0x22222222 give 0x2222222211111111.
		const std::uint64_t low = IopMemory::Read32(address & IOP_WINDOW_MASK);
		const std::uint64_t high = IopMemory::Read32((address + 4) & IOP_WINDOW_MASK);
		return low | (high << 32);
	}

	KVEX_MS_ABI __m128i IopRead128(std::uint32_t address) noexcept
	{
		// _mm_load_si128 needs a 16-byte aligned address; words[0], from the lowest address,
		// becomes the low 32 bits.
		alignas(16) std::uint32_t words[4];
		for (std::uint32_t i = 0; i < 4; i++)
			words[i] = IopMemory::Read32((address + 4 * i) & IOP_WINDOW_MASK);
		return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
	}

	KVEX_MS_ABI void IopWrite8(std::uint32_t address, std::uint8_t value) noexcept
	{
		IopMemory::Write8(address & IOP_WINDOW_MASK, value);
	}

	KVEX_MS_ABI void IopWrite16(std::uint32_t address, std::uint16_t value) noexcept
	{
		IopMemory::Write16(address & IOP_WINDOW_MASK, value);
	}

	KVEX_MS_ABI void IopWrite32(std::uint32_t address, std::uint32_t value) noexcept
	{
		IopMemory::Write32(address & IOP_WINDOW_MASK, value);
	}

	KVEX_MS_ABI void IopWrite64(std::uint32_t address, std::uint64_t value) noexcept
	{
		IopMemory::Write32(address & IOP_WINDOW_MASK, static_cast<std::uint32_t>(value));
		IopMemory::Write32((address + 4) & IOP_WINDOW_MASK, static_cast<std::uint32_t>(value >> 32));
	}

	KVEX_MS_ABI void IopWrite128(std::uint32_t address, __m128i value) noexcept
	{
		alignas(16) std::uint32_t words[4];
		_mm_store_si128(reinterpret_cast<__m128i*>(words), value);
		for (std::uint32_t i = 0; i < 4; i++)
			IopMemory::Write32((address + 4 * i) & IOP_WINDOW_MASK, words[i]);
	}

	// VU memories ---------------------------------------------------------------------------------

	std::uint8_t* Vu0Micro()
	{
		return VUmem + MemoryLayout::VU0_MICRO_MEMORY.offset;
	}

	std::uint8_t* Vu1Micro()
	{
		return VUmem + MemoryLayout::VU1_MICRO_MEMORY.offset;
	}

	std::uint8_t* Vu1Data()
	{
		return VUmem + MemoryLayout::VU1_DATA_MEMORY.offset;
	}

	// Copying bytes lets one function serve widths from 1 to 16 bytes without breaking the
	// aliasing and alignment rules that a pointer cast would.
	template <typename T>
	T LoadAt(const std::uint8_t* memory, std::uint32_t offset)
	{
		T value;
		std::memcpy(&value, memory + offset, sizeof(T));
		return value;
	}

	// Micro memory holds compiled code: only a changed value makes the engine drop it.
	template <typename T>
	void WriteMicro(BaseVUmicroCPU* engine, std::uint8_t* memory, std::uint32_t offset, T value)
	{
		if (std::memcmp(memory + offset, &value, sizeof(T)) == 0)
			return;
		// The engine may be null; the bytes are then still stored. Clear comes before the copy, so
		// the engine hears of the change before memory holds the new code.
		if (engine)
			engine->Clear(offset, sizeof(T) == 16 ? VU_CLEAR_BYTES_WIDE : VU_CLEAR_BYTES);
		std::memcpy(memory + offset, &value, sizeof(T));
	}

	// Offsets stay inside the memory whatever the width.
	template <typename T, std::uint32_t Mask>
	std::uint32_t VuOffset(std::uint32_t address)
	{
		// Wraps at the memory's size, then rounds down to the access width. For a 32-bit access
		// with mask 0xfff, 0x11001236 gives 0x236 and then 0x234. The rounding is what keeps the
		// last bytes inside: a 16-byte access starts at 0xff0 at the highest.
		return address & Mask & ~static_cast<std::uint32_t>(sizeof(T) - 1);
	}

	template <typename T>
	KVEX_MS_ABI T Vu0MicroRead(std::uint32_t address) noexcept
	{
		return LoadAt<T>(Vu0Micro(), VuOffset<T, VU0_MICRO_MASK>(address));
	}

	template <typename T>
	KVEX_MS_ABI void Vu0MicroWrite(std::uint32_t address, T value) noexcept
	{
		WriteMicro(CpuVU0, Vu0Micro(), VuOffset<T, VU0_MICRO_MASK>(address), value);
	}

	template <typename T>
	KVEX_MS_ABI T Vu1MicroRead(std::uint32_t address) noexcept
	{
		// With the VU1 thread on, the memory is in that thread's hands while it works. Waiting
		// until it is idle lets the read see the results of work and writes handed over earlier.
		if (IsVu1ThreadOn())
			vu1Thread.WaitUntilIdle();
		return LoadAt<T>(Vu1Micro(), VuOffset<T, VU1_MASK>(address));
	}

	template <typename T>
	KVEX_MS_ABI void Vu1MicroWrite(std::uint32_t address, T value) noexcept
	{
		const std::uint32_t offset = VuOffset<T, VU1_MASK>(address);
		// With the thread on, the write is handed to it, since storing here could change a program
		// while it runs. Without it, WriteMicro compares, clears and stores on the spot.
		if (IsVu1ThreadOn())
			vu1Thread.WriteMicroMem(offset, &value, sizeof(T));
		else
			WriteMicro(CpuVU1, Vu1Micro(), offset, value);
	}

	template <typename T>
	KVEX_MS_ABI T Vu1DataRead(std::uint32_t address) noexcept
	{
		if (IsVu1ThreadOn())
			vu1Thread.WaitUntilIdle();
		return LoadAt<T>(Vu1Data(), VuOffset<T, VU1_MASK>(address));
	}

	template <typename T>
	KVEX_MS_ABI void Vu1DataWrite(std::uint32_t address, T value) noexcept
	{
		const std::uint32_t offset = VuOffset<T, VU1_MASK>(address);
		// Data memory holds no compiled code, so the direct path stores without comparing or
		// telling the engine.
		if (IsVu1ThreadOn())
			vu1Thread.WriteDataMem(offset, &value, sizeof(T));
		else
			std::memcpy(Vu1Data() + offset, &value, sizeof(T));
	}

	// IOP hardware ---------------------------------------------------------------------------------

	KVEX_MS_ABI std::uint8_t IopHwRead8(std::uint32_t address) noexcept
	{
		return IopHwBlockRead8(address);
	}

	KVEX_MS_ABI std::uint16_t IopHwRead16(std::uint32_t address) noexcept
	{
		return IopHwBlockRead16(address);
	}

	KVEX_MS_ABI std::uint32_t IopHwRead32(std::uint32_t address) noexcept
	{
		return IopHwBlockRead32(address);
	}

	KVEX_MS_ABI void IopHwWrite8(std::uint32_t address, std::uint8_t value) noexcept
	{
		IopHwBlockWrite8(address, value);
	}

	KVEX_MS_ABI void IopHwWrite16(std::uint32_t address, std::uint16_t value) noexcept
	{
		IopHwBlockWrite16(address, value);
	}

	KVEX_MS_ABI void IopHwWrite32(std::uint32_t address, std::uint32_t value) noexcept
	{
		IopHwBlockWrite32(address, value);
	}

	// Turns a device function into one with the vtlb's calling convention. The function is a
	// template argument, so each one gets its own wrapper address to register; R is named at the
	// point of use and fixes the slot's width.
	template <auto Function, typename R>
	KVEX_MS_ABI R Forward(std::uint32_t address) noexcept
	{
		return Function(address);
	}

	template <auto Function, typename T>
	KVEX_MS_ABI void ForwardWrite(std::uint32_t address, T value) noexcept
	{
		Function(address, value);
	}

	// GS privileged registers ------------------------------------------------------------------

	KVEX_MS_ABI __m128i GsRead128(std::uint32_t address) noexcept
	{
		alignas(16) std::uint64_t value[2];
		GSReadPrivRegister128(address, value);
		return _mm_load_si128(reinterpret_cast<const __m128i*>(value));
	}

	template <void (*Function)(std::uint32_t, const std::uint64_t*)>
	KVEX_MS_ABI void GsWrite128(std::uint32_t address, __m128i value) noexcept
	{
		alignas(16) std::uint64_t words[2];
		_mm_store_si128(reinterpret_cast<__m128i*>(words), value);
		Function(address, words);
	}

	// The GS handlers have the same reads and the same 8, 16 and 32-bit writes; only the two wide
	// write functions vary between them.
	vtlbHandler CreateGsHandler(vtlbMemW64FP* w64, vtlbMemW128FP* w128)
	{
		return vtlb_CreateHandler(&Forward<&GSReadPrivRegister8, std::uint8_t>, &Forward<&GSReadPrivRegister16, std::uint16_t>,
			&Forward<&GSReadPrivRegister32, std::uint32_t>, &Forward<&GSReadPrivRegister64, std::uint64_t>, &GsRead128,
			&ForwardWrite<&GSWritePrivRegister8, std::uint8_t>, &ForwardWrite<&GSWritePrivRegister16, std::uint16_t>,
			&ForwardWrite<&GSWritePrivRegister32, std::uint32_t>, w64, w128);
	}

	vtlbHandler CreateHwPageHandler(std::uint32_t page)
	{
		const EEHwPageHandlers h = GetEEHwPageHandlers(page);
		return vtlb_CreateHandler(h.r8, h.r16, h.r32, h.r64, h.r128, h.w8, h.w16, h.w32, h.w64, h.w128);
	}

	void FillIntcPageHandler(vtlbHandler id)
	{
		// Page 0xf depends on the IntcStat setting, which is read anew on each call. Putting the
		// functions behind an existing id leaves the mapped pages untouched.
		const EEHwPageHandlers h = GetEEHwPageHandlers(0xf, CurrentConfig.Speedhacks.IntcStat);
		vtlb_SetHandlerFunctions(id, h.r8, h.r16, h.r32, h.r64, h.r128, h.w8, h.w16, h.w32, h.w64, h.w128);
	}

	void RegisterHandlers()
	{
		// The returned ids are dropped, while the mapping code uses the fixed values of
		// EEMemoryHandler. The calls must therefore run in that enumeration's order: one added,
		// removed or moved shifts the ids after it and sends accesses to the wrong device.
		vtlb_CreateHandler(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
		vtlb_CreateHandler(&LoadMiss<std::uint8_t>, &LoadMiss<std::uint16_t>, &LoadMiss<std::uint32_t>,
			&LoadMiss<std::uint64_t>, &LoadMiss128, &StoreMiss<std::uint8_t>, &StoreMiss<std::uint16_t>,
			&StoreMiss<std::uint32_t>, &StoreMiss<std::uint64_t>, &StoreMiss128);
		// CDVD registers answer 8-bit accesses only; the other widths raise a TLB miss. Handlers
		// below follow the same pattern, with a miss in each slot the device does not serve.
		vtlb_CreateHandler(&CdvdRead8, &LoadMiss<std::uint16_t>, &LoadMiss<std::uint32_t>, &LoadMiss<std::uint64_t>,
			&LoadMiss128, &CdvdWrite8, &StoreMiss<std::uint16_t>, &StoreMiss<std::uint32_t>, &StoreMiss<std::uint64_t>,
			&StoreMiss128);
		vtlb_CreateHandler(&LoadMiss<std::uint8_t>, &ReadZero<std::uint16_t>, &LoadMiss<std::uint32_t>,
			&LoadMiss<std::uint64_t>, &LoadMiss128, &StoreMiss<std::uint8_t>, &StoreMiss<std::uint16_t>,
			&StoreMiss<std::uint32_t>, &StoreMiss<std::uint64_t>, &StoreMiss128);
		vtlb_CreateHandler(&LoadMiss<std::uint8_t>, &DveRead16, &LoadMiss<std::uint32_t>, &LoadMiss<std::uint64_t>,
			&LoadMiss128, &StoreMiss<std::uint8_t>, &DveWrite16, &StoreMiss<std::uint32_t>, &StoreMiss<std::uint64_t>,
			&StoreMiss128);
		vtlb_CreateHandler(&Dev9Read8, &Dev9Read16, &Dev9Read32, &LoadMiss<std::uint64_t>, &LoadMiss128, &Dev9Write8,
			&Dev9Write16, &Dev9Write32, &StoreMiss<std::uint64_t>, &StoreMiss128);
		vtlb_CreateHandler(&LoadMiss<std::uint8_t>, &Spu2Read16, &LoadMiss<std::uint32_t>, &LoadMiss<std::uint64_t>,
			&LoadMiss128, &StoreMiss<std::uint8_t>, &Spu2Write16, &StoreMiss<std::uint32_t>, &StoreMiss<std::uint64_t>,
			&StoreMiss128);
		vtlb_CreateHandler(&IopRead8, &IopRead16, &IopRead32, &IopRead64, &IopRead128, &IopWrite8, &IopWrite16,
			&IopWrite32, &IopWrite64, &IopWrite128);
		vtlb_CreateHandler(&Vu0MicroRead<std::uint8_t>, &Vu0MicroRead<std::uint16_t>, &Vu0MicroRead<std::uint32_t>,
			&Vu0MicroRead<std::uint64_t>, &Vu0MicroRead<__m128i>, &Vu0MicroWrite<std::uint8_t>,
			&Vu0MicroWrite<std::uint16_t>, &Vu0MicroWrite<std::uint32_t>, &Vu0MicroWrite<std::uint64_t>,
			&Vu0MicroWrite<__m128i>);
		vtlb_CreateHandler(&Vu1MicroRead<std::uint8_t>, &Vu1MicroRead<std::uint16_t>, &Vu1MicroRead<std::uint32_t>,
			&Vu1MicroRead<std::uint64_t>, &Vu1MicroRead<__m128i>, &Vu1MicroWrite<std::uint8_t>,
			&Vu1MicroWrite<std::uint16_t>, &Vu1MicroWrite<std::uint32_t>, &Vu1MicroWrite<std::uint64_t>,
			&Vu1MicroWrite<__m128i>);
		vtlb_CreateHandler(&Vu1DataRead<std::uint8_t>, &Vu1DataRead<std::uint16_t>, &Vu1DataRead<std::uint32_t>,
			&Vu1DataRead<std::uint64_t>, &Vu1DataRead<__m128i>, &Vu1DataWrite<std::uint8_t>,
			&Vu1DataWrite<std::uint16_t>, &Vu1DataWrite<std::uint32_t>, &Vu1DataWrite<std::uint64_t>,
			&Vu1DataWrite<__m128i>);
		vtlb_CreateHandler(&IopHwRead8, &IopHwRead16, &IopHwRead32, &LoadMiss<std::uint64_t>, &LoadMiss128,
			&IopHwWrite8, &IopHwWrite16, &IopHwWrite32, &StoreMiss<std::uint64_t>, &StoreMiss128);
		vtlb_CreateHandler(&Forward<&IopHwReadPage1_8, std::uint8_t>,
			&Forward<&IopMemory::_HwRead_16or32_Page1<std::uint16_t>, std::uint16_t>,
			&Forward<&IopMemory::_HwRead_16or32_Page1<std::uint32_t>, std::uint32_t>, &LoadMiss<std::uint64_t>,
			&LoadMiss128, &ForwardWrite<&IopHwWritePage1_8, std::uint8_t>,
			&ForwardWrite<&IopMemory::_HwWrite_16or32_Page1<std::uint16_t>, std::uint16_t>,
			&ForwardWrite<&IopMemory::_HwWrite_16or32_Page1<std::uint32_t>, std::uint32_t>, &StoreMiss<std::uint64_t>,
			&StoreMiss128);
		vtlb_CreateHandler(&Forward<&IopHwReadPage3_8, std::uint8_t>, &Forward<&IopHwReadPage3_16, std::uint16_t>,
			&Forward<&IopHwReadPage3_32, std::uint32_t>, &LoadMiss<std::uint64_t>, &LoadMiss128,
			&ForwardWrite<&IopHwWritePage3_8, std::uint8_t>, &ForwardWrite<&IopHwWriteStore16, std::uint16_t>,
			&ForwardWrite<&IopHwWriteStore16, std::uint32_t>, &StoreMiss<std::uint64_t>, &StoreMiss128);
		vtlb_CreateHandler(&Forward<&IopHwReadPage8_8, std::uint8_t>, &Forward<&IopHwReadPage8_16, std::uint16_t>,
			&Forward<&IopHwReadPage8_32, std::uint32_t>, &LoadMiss<std::uint64_t>, &LoadMiss128,
			&ForwardWrite<&IopHwWritePage8_8, std::uint8_t>, &ForwardWrite<&IopHwWriteStore16, std::uint16_t>,
			&ForwardWrite<&IopHwWritePage8_32, std::uint32_t>, &StoreMiss<std::uint64_t>, &StoreMiss128);
		// Ids for pages 0 to 14 must be consecutive, because the mapping loop computes EEHwPage0 +
		// page.
		for (std::uint32_t page = 0; page < 0xf; page++)
			CreateHwPageHandler(page);
		// Page 15 takes the next id, so EEHwPage0 + 15 reaches it. The id is kept because
		// RefreshIntcPageHandler fills in its functions again.
		s_intcPageHandler = vtlb_ReserveHandlerId();
		FillIntcPageHandler(s_intcPageHandler);
		CreateGsHandler(&ForwardWrite<&GSWritePrivRegister64, std::uint64_t>, &GsWrite128<&GSWritePrivRegister128Display>);
		CreateGsHandler(
			&ForwardWrite<&GSWritePrivRegister64Display, std::uint64_t>, &GsWrite128<&GSWritePrivRegister128Display>);
		CreateGsHandler(&ForwardWrite<&GSWritePrivRegister64Csr, std::uint64_t>, &GsWrite128<&GSWritePrivRegister128Csr>);
	}

	const char* RamSizeName(std::uint8_t selection)
	{
		return selection ? "128MB" : "32MB";
	}
} // namespace

// Fills the physical map with RAM, ROM and device windows. Where ranges overlap the later call has
// to win, so the wide windows come first and the single pages carved out of them after.
void MapEEPhysicalRegions()
{
	vtlb_MapPhysicalBlock(EEmem, 0, EERamSize());
	// RAM size decides how long this gap is: with 32MB it starts at 0x02000000 and spans
	// 0x0e000000 bytes, with 128MB it starts at 0x08000000 and spans 0x08000000.
	vtlb_MapPhysicalToHandler(EEMemoryHandler::NullPage, EERamSize(), HW_END - EERamSize());
	vtlb_MapPhysicalBlock(EEmem + MemoryLayout::EE_BIOS_ROM.offset, 0x1fc00000, ROM_SIZE);
	vtlb_MapPhysicalBlock(EEmem + MemoryLayout::EE_ROM1.offset, 0x1e000000, ROM_SIZE);
	vtlb_MapPhysicalBlock(EEmem + MemoryLayout::EE_ROM2.offset, 0x1e400000, ROM_SIZE);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::IopMemory, 0x1c000000, 0x800000);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Dev9, 0x14000000, WINDOW_64K);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::ZeroWord, 0x18000000, WINDOW_64K);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Dve, 0x1a000000, WINDOW_64K);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::GsRegisters, 0x12000000, WINDOW_64K);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Spu2, 0x1f000000, WINDOW_64K);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Cdvd, 0x1f400000, WINDOW_64K);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::IopHardware, 0x1f800000, WINDOW_64K);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Spu2, 0x1f900000, WINDOW_64K);
	for (std::uint32_t page = 0; page < EE_HW_PAGES; page++)
		vtlb_MapPhysicalToHandler(EEMemoryHandler::EEHwPage0 + page, EE_HW_BASE + page * VTLB_PAGE_SIZE, VTLB_PAGE_SIZE);
	// These pages lie inside windows mapped above, GS at 0x12000000 and IOP hardware at
	// 0x1f800000. Moving them before those windows would hand them back to the general handlers.
	vtlb_MapPhysicalToHandler(EEMemoryHandler::GsDisplay, 0x12000000, VTLB_PAGE_SIZE);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::GsCsr, 0x12001000, VTLB_PAGE_SIZE);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::IopPage1, 0x1f801000, VTLB_PAGE_SIZE);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::IopPage3, 0x1f803000, VTLB_PAGE_SIZE);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::IopPage8, 0x1f808000, VTLB_PAGE_SIZE);
}

void ResetEEMemoryMap()
{
	Logging::VerboseColourPrintf(ConsoleColour::StrongBlue, "Resetting host memory for virtual systems...");
	// Tables are emptied first: handler ids have to start over, or the fixed EEMemoryHandler
	// values would no longer match on a second reset.
	vtlb_ResetTables();
	RegisterHandlers();
	MapEEPhysicalRegions();

	// Each VU memory gets a 16KB window. VU0's 4KB micro memory repeats four times in its window
	// through the mask in VuOffset: 0x11001000 reads the same bytes as 0x11000000.
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Vu0Micro, 0x11000000, 0x4000);
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Vu1Micro, 0x11008000, 0x4000);
	// VU0 data memory is mapped directly, having neither compiled code to drop nor a thread to
	// wait for. The last argument gives the memory's own size next to the 16KB window.
	vtlb_MapPhysicalBlock(VUmem + MemoryLayout::VU0_DATA_MEMORY.offset, 0x11004000, 0x4000,
		static_cast<std::uint32_t>(MemoryLayout::VU0_DATA_MEMORY.size));
	vtlb_MapPhysicalToHandler(EEMemoryHandler::Vu1Data, 0x1100c000, 0x4000);

	// All three segments show the same 512MB of physical space: 0x80100000, 0xa0100000 and
	// 0x00100000 all reach physical 0x00100000.
	vtlb_MapVirtualRange(KSEG0, 0, SEGMENT_SIZE);
	vtlb_MapVirtualRange(KSEG1, 0, SEGMENT_SIZE);
	vtlb_MapVirtualRange(0, 0, SEGMENT_SIZE);
	vtlb_UnmapVirtualRange(UNMAPPED_USER_START, UNMAPPED_USER_SIZE);

	ResetDve();
	// Clearing has to come before the ROM images are loaded, or it could wipe what was just read.
	// The clear stops at EE_SPARE's offset, so memory from there on is not touched by it.
	std::memset(EEmem, 0, MemoryLayout::EE_SPARE.offset);
	LoadBiosRomExtensions({{EEmem + MemoryLayout::EE_BIOS_ROM.offset, MemoryLayout::EE_BIOS_ROM.size},
		{EEmem + MemoryLayout::EE_ROM1.offset, MemoryLayout::EE_ROM1.size},
		{EEmem + MemoryLayout::EE_ROM2.offset, MemoryLayout::EE_ROM2.size}});
	IopMemory::Reset();
	ResetVURegisters();
}

// Applies a changed IntcStat setting to the existing map. Pages refer to the handler by id, so
// replacing its functions is enough and the address map stays as it is.
void RefreshIntcPageHandler()
{
	if (s_intcPageHandler != NO_HANDLER)
		FillIntcPageHandler(s_intcPageHandler);
}

// Saves or loads the DVE record and the RAM size selection; the calls are the same both ways and
// their order is the state's layout. Returns false on a stream error or, when loading, a RAM size
// that differs.
bool FreezeEEMemoryState(SaveStateBase& state, Error* error)
{
	// Loading goes into a copy, which reaches the live DVE only after both checks below, so a
	// failed load leaves it as it was.
	DveState dve = Dve;
	FreezeDve(state, dve);
	std::uint8_t selection = GetEERamSizeSetting();
	state.Freeze(selection);
	if (state.HasError())
		return false;
	if (state.IsSaving())
		return true;
	// When loading, selection now holds the saved value. The map was set up for the current size,
	// so a state of the other size is refused, not converted.
	if (selection != GetEERamSizeSetting())
	{
		Error::StoreTextMoved(error, fmt::format("Memory size mismatch, save state requires {}, but VM currently has {}.",
										 RamSizeName(selection), RamSizeName(GetEERamSizeSetting())));
		return false;
	}
	Dve = dve;
	return true;
}
