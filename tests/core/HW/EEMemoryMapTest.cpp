// The EE physical map and its page handlers: the handler ids, RAM sizes, kernel segments, the
// widths device windows refuse, the DVE, the IOP window, VU micro memory, typed access through
// EEMemoryInterface and the memory system's save state.

#include "EEHardwareFixture.h"
#include "LogCapture.h"

#include "common/Error.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/Dve.h"
#include "core/Memory/EEMemoryInterface.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VUmicro.h"

#include <cstring>
#include <fmt/format.h>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t TLBL = 2;
	constexpr std::uint32_t TLBS = 3;

	class EEMemoryMap : public EEHardwareFixture
	{
	protected:
		void TearDown() override
		{
			SetEERamSize(0);
			EEHardwareFixture::TearDown();
		}

		// The handler id of a physical page, or -1 for host memory.
		static int HandlerOf(std::uint32_t paddr)
		{
			const std::int64_t entry = vtlbdata.pmap[paddr >> VTLB_PAGE_BITS];
			return entry < 0 ? static_cast<int>(entry & 0xff) : -1;
		}

		// Whether the access raised the EE's TLB miss of the kind.
		template <typename F>
		static bool Misses(std::uint32_t code, F&& access)
		{
			cpuRegs.CP0[COP0_CAUSE] = 0;
			access();
			return ExceptionCode() == code;
		}
	};

	// An engine that records the ranges of compiled code it is asked to drop.
	class ClearRecorder final : public BaseVUmicroCPU
	{
	public:
		ClearRecorder() : BaseVUmicroCPU(0, true) {}
		const char* GetShortName() const override { return "rec"; }
		const char* GetLongName() const override { return "recorder"; }
		void Reset() override {}
		void Execute(std::uint32_t) override {}
		void Step() override {}
		void Clear(std::uint32_t address, std::uint32_t size) override { clears.push_back({address, size}); }
		std::vector<std::pair<std::uint32_t, std::uint32_t>> clears;
	};

	TEST_F(EEMemoryMap, HandlersInOrderOnTheirWindows)
	{
		const std::pair<std::uint32_t, int> windows[] = {
			{0x00000000, -1}, {0x02000000, 3}, {0x0fff0000, 3}, {0x1fc00000, -1}, {0x1e000000, -1},
			{0x1e400000, -1}, {0x1c000000, 10}, {0x1c7ff000, 10}, {0x14001000, 8}, {0x18000000, 6},
			{0x1a000000, 7}, {0x12000000, 35}, {0x12001000, 36}, {0x12002000, 34}, {0x1f000000, 9},
			{0x1f400000, 5}, {0x1f800000, 14}, {0x1f801000, 15}, {0x1f803000, 16}, {0x1f808000, 17},
			{0x1f900000, 9}, {0x10000000, 18}, {0x10003000, 21}, {0x1000f000, 33}, {0x11000000, 11},
			{0x11004000, -1}, {0x11008000, 12}, {0x1100c000, 13}, {0x13000000, 2},
		};
		for (const auto& [address, id] : windows)
			EXPECT_EQ(HandlerOf(address), id) << fmt::format("{:08x}", address);
		// Ids 3 to 36 are the map's; the rig's exit page took 37 (on the DEV9 window's first page).
		EXPECT_EQ(HandlerOf(0x14000000), 37);
		EXPECT_EQ(vtlb_ReserveHandlerId(), 38u);
	}

	TEST_F(EEMemoryMap, RamSizesAndKernelSegments)
	{
		// 32 MB: 0x02000000 reads 0 and drops writes.
		vtlb_WriteVirtual32(0x82000000, 0x1234);
		EXPECT_EQ(vtlb_ReadVirtual32(0x82000000), 0u);
		SetEERamSize(1);
		ResetEEMemoryMap();
		vtlb_WriteVirtual32(0x82000000, 0x1234);
		EXPECT_EQ(vtlb_ReadVirtual32(0x82000000), 0x1234u);
		EXPECT_EQ(vtlb_ReadVirtual32(0xa2000000), 0x1234u);
		EXPECT_EQ(vtlb_ReadVirtual32(0x02000000), 0x1234u);
		SetEERamSize(0);
		ResetEEMemoryMap();
		EXPECT_EQ(vtlb_ReadVirtual32(0x82000000), 0u) << "the reset clears memory and maps 32 MB again";

		vtlb_WriteVirtual64(0x80001000, 0x1122334455667788ull);
		EXPECT_EQ(vtlb_ReadVirtual64(0xa0001000), 0x1122334455667788ull);
		EXPECT_EQ(vtlb_ReadVirtual64(0x00001000), 0x1122334455667788ull);
		// Above kseg1 and between kuseg's first 512 MB and kseg0 nothing is mapped.
		for (const std::uint32_t unmapped : {0xc0000000u, 0xfffff000u - 0x10000u, 0x20000000u, 0x7ffff000u})
			EXPECT_EQ(vtlbdata.vmap[unmapped >> VTLB_PAGE_BITS], VTLB_UNMAPPED_ENTRY) << std::hex << unmapped;
		EXPECT_NE(vtlbdata.vmap[0xbffff000u >> VTLB_PAGE_BITS], VTLB_UNMAPPED_ENTRY);
		EXPECT_NE(vtlbdata.vmap[0x1ffff000u >> VTLB_PAGE_BITS], VTLB_UNMAPPED_ENTRY);
		// The BIOS ROM through kseg1.
		EEmem[MemoryLayout::EE_BIOS_ROM.offset + 0x10] = 0x5a;
		EXPECT_EQ(vtlb_ReadVirtual8(0xbfc00010), 0x5a);
	}

	TEST_F(EEMemoryMap, UnsupportedWidthsMiss)
	{
		struct Case
		{
			std::uint32_t address;
			std::uint32_t bits;
			bool write;
		};
		const Case cases[] = {
			{0x1f400000, 16, false}, {0x1f400000, 32, true}, {0x18000000, 32, false}, {0x18000000, 16, true},
			{0x1a000000, 32, false}, {0x1a000000, 8, true}, {0x14000000, 64, false}, {0x14000000, 64, true},
			{0x1f000000, 8, false}, {0x1f800000, 64, false}, {0x1f801000, 64, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{:08x} {} {}", c.address, c.bits, c.write ? "write" : "read"));
			const std::uint32_t a = KSEG1 | c.address;
			EXPECT_TRUE(Misses(c.write ? TLBS : TLBL, [&] {
				switch (c.bits)
				{
					case 8: c.write ? vtlb_WriteVirtual8(a, 1) : (void)vtlb_ReadVirtual8(a); break;
					case 16: c.write ? vtlb_WriteVirtual16(a, 1) : (void)vtlb_ReadVirtual16(a); break;
					case 32: c.write ? vtlb_WriteVirtual32(a, 1) : (void)vtlb_ReadVirtual32(a); break;
					default: c.write ? vtlb_WriteVirtual64(a, 1) : (void)vtlb_ReadVirtual64(a); break;
				}
			}));
		}
		// The zero word page reads 16 bits as 0 without a miss.
		EXPECT_FALSE(Misses(TLBL, [] { EXPECT_EQ(Read16(0x18000000), 0u); }));
	}

	// A guest load of a width a device window does not serve: the TLB-miss exception, and the
	// interpreter cancels the load, so its register keeps its value.
	TEST_F(EEMemoryMap, AGuestLoadThatMissesInADeviceWindowLeavesItsRegister)
	{
		using namespace mips;
		rig.SetExceptionAction(EeVector::TlbRefill, EeExceptionAction::Skip);
		MipsAssembler a(EeTestRig::CODE_ADDRESS);
		a.li(t0, 0x1234);
		a.lui(a0, (KSEG1 | 0x1f400000) >> 16);
		const std::uint32_t load = a.Here();
		a.lw(t0, 0, a0);
		EeTestRig::EmitExit(a, t0);
		ActiveEECpuProvider = &EEInterpreterProvider;
		const EeRunResult run = rig.Run(a.Finish());
		ASSERT_TRUE(run.exited);
		EXPECT_EQ(run.value, 0x1234u) << "the cancelled load wrote its register";
		EXPECT_EQ(ExceptionCode(), TLBL);
		// The handler stepped EPC past the load.
		EXPECT_EQ(cpuRegs.CP0[COP0_EPC], load + 4);
	}

	TEST_F(EEMemoryMap, DveCommandsAndStatus)
	{
		// Registers by the address's low byte: 2 the command, 16 the address, 16 + n the value.
		Write16(0x1a000002, 0x43);
		Write16(0x1a000010, 5);
		Write16(0x1a000012, 0xbeef);
		Write16(0x1a000000, 0x82);
		EXPECT_EQ(Dve.memory[5], 0xbeef);
		// The status counter advances after the command, up to 3; bit 1 of it shows.
		EXPECT_EQ(Read16(DVE_STATUS_ADDRESS), 0u);
		EXPECT_EQ(Read16(DVE_STATUS_ADDRESS), 0u);
		EXPECT_EQ(Read16(DVE_STATUS_ADDRESS), 2u);
		EXPECT_EQ(Read16(DVE_STATUS_ADDRESS), 2u);
		EXPECT_EQ(Dve.registers[6], 3u);
		EXPECT_EQ(Read16(DVE_STATUS_ADDRESS), 2u);
		EXPECT_EQ(Dve.done, 0u);
		// Read command: n registers from 16 receive memory[address].
		Write16(0x1a000002, 0x42);
		Write16(0x1a000000, 0x83);
		EXPECT_EQ(Read16(0x1a000010), 0xbeefu);
		EXPECT_EQ(Dve.registers[17], 0xbeef);
		EXPECT_EQ(Dve.registers[18], 0xbeef);
		EXPECT_EQ(Dve.registers[19], 0);
		// Writing the status register clears its low bits only.
		Write16(DVE_STATUS_ADDRESS, 0xffff);
		EXPECT_EQ(Dve.registers[6], 0u);
		// Powering off sets the status flag; the failing commands set it too.
		LogCapture log;
		Write16(0x1a00000a, 0);
		EXPECT_EQ(Dve.statusFlag, 1u);
		EXPECT_TRUE(log.contains("DVE powered off"));
		Write16(0x1a00000a, 1);
		EXPECT_EQ(Dve.statusFlag, 0u);
		Write16(0x1a000002, 0x4f);
		Write16(0x1a000000, 0x12);
		EXPECT_EQ(Dve.statusFlag, 1u);
		EXPECT_TRUE(log.contains("Error running DVE command, Control Reg value set to 12"));

		// Guest values past the 255 words change nothing: register index 255, a command address
		// of 255 or more.
		const DveState before = Dve;
		WriteDveRegister(0x1a0000ff, 0x1111);
		EXPECT_EQ(std::memcmp(&Dve, &before, sizeof(before)), 0);
		Write16(0x1a000002, 0x43);
		Write16(0x1a000010, 300);
		Write16(0x1a000012, 0x2222);
		const DveState set_up = Dve;
		Write16(0x1a000000, 0x82);
		EXPECT_EQ(std::memcmp(Dve.memory, before.memory, sizeof(before.memory)), 0);
		EXPECT_EQ(Dve.address, set_up.address);
		EXPECT_EQ(Dve.done, set_up.done);
	}

	TEST_F(EEMemoryMap, IopWindowWideWritesSplitLowWordFirst)
	{
		vtlb_WriteVirtual64(KSEG1 | 0x1c001000, 0xaaaabbbbccccddddull);
		EXPECT_EQ(IopMemory::Read32(0x1000), 0xccccddddu);
		EXPECT_EQ(IopMemory::Read32(0x1004), 0xaaaabbbbu);
		EXPECT_EQ(vtlb_ReadVirtual64(KSEG1 | 0x1c001000), 0xaaaabbbbccccddddull);
		const __m128i v = _mm_set_epi32(4, 3, 2, 1);
		vtlb_WriteVirtual128(KSEG1 | 0x1c002000, v);
		for (std::uint32_t i = 0; i < 4; i++)
			EXPECT_EQ(IopMemory::Read32(0x2000 + 4 * i), i + 1);
		EXPECT_EQ(vtlb_ReadVirtual16(KSEG1 | 0x1c002004), 2u);
	}

	TEST_F(EEMemoryMap, Vu0MicroMemoryDropsCodeOnlyForChangedValues)
	{
		ClearRecorder engine;
		BaseVUmicroCPU* const saved = CpuVU0;
		CpuVU0 = &engine;
		vtlb_WriteVirtual32(KSEG1 | 0x11000010, 0);
		vtlb_WriteVirtual32(KSEG1 | 0x11001014, 7); // mirrored every 4 KB
		vtlb_WriteVirtual32(KSEG1 | 0x11000014, 7);
		vtlb_WriteVirtual128(KSEG1 | 0x11000020, _mm_set1_epi32(3));
		EXPECT_EQ(engine.clears, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x14, 8}, {0x20, 16}}));
		EXPECT_EQ(vtlb_ReadVirtual32(KSEG1 | 0x11003014), 7u);
		CpuVU0 = saved;

		// VU0 data memory is direct and mirrored; VU1 data memory is 16 KB.
		vtlb_WriteVirtual32(KSEG1 | 0x11004008, 0x55);
		EXPECT_EQ(vtlb_ReadVirtual32(KSEG1 | 0x11007008), 0x55u);
		vtlb_WriteVirtual32(KSEG1 | 0x1100f008, 0x66);
		EXPECT_EQ(VUmem[MemoryLayout::VU1_DATA_MEMORY.offset + 0x3008], 0x66);
	}

	TEST_F(EEMemoryMap, TypedAccessStopsAtTheFirstPageThatIsNotMemory)
	{
		EEMemoryInterface memory;
		bool valid = false;
		EXPECT_TRUE(memory.Write32(0x80100000, 0xfeedface));
		EXPECT_EQ(memory.Read32(0x80100000, &valid), 0xfeedfaceu);
		EXPECT_TRUE(valid);
		// Reads and writes reach device windows too.
		EXPECT_TRUE(memory.Write32(0xb000f010, 0x4));
		EXPECT_EQ(memory.Read32(0xb000f010), 0x4u);

		std::uint8_t bytes[0x2000];
		std::memset(bytes, 0x77, sizeof(bytes));
		EXPECT_TRUE(memory.WriteBytes(0x80200000, bytes, sizeof(bytes)));
		EXPECT_TRUE(memory.CompareBytes(0x80200000, bytes, sizeof(bytes)));
		bytes[0x1fff] = 0;
		EXPECT_FALSE(memory.CompareBytes(0x80200000, bytes, sizeof(bytes)));
		// The last page of RAM and the first of the null page behind it.
		std::uint8_t out[0x2000];
		EXPECT_FALSE(memory.ReadBytes(0x81fff000, out, sizeof(out)));
		EXPECT_FALSE(memory.WriteBytes(0x81fff000, bytes, sizeof(bytes)));
		EXPECT_FALSE(memory.CompareBytes(0x81fff000, out, sizeof(out)));
	}

	TEST_F(EEMemoryMap, SaveStateRefusesTheOtherRamSize)
	{
		Dve.memory[7] = 0x1234;
		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		ASSERT_TRUE(FreezeEEMemoryState(saver, nullptr));
		ASSERT_EQ(saved.size(), 510u + 510 + 1 + 1 + 2 + 1);

		Dve.memory[7] = 0;
		memLoadingState loader(saved);
		ASSERT_TRUE(FreezeEEMemoryState(loader, nullptr));
		EXPECT_EQ(Dve.memory[7], 0x1234);

		Dve.memory[7] = 0;
		SetEERamSize(1);
		Error error;
		memLoadingState other(saved);
		EXPECT_FALSE(FreezeEEMemoryState(other, &error));
		EXPECT_EQ(error.GetDescription(), "Memory size mismatch, save state requires 32MB, but VM currently has 128MB.");
		EXPECT_EQ(GetEERamSizeSetting(), 1u) << "the running size stays";
		EXPECT_EQ(Dve.memory[7], 0) << "nothing loaded";
	}
} // namespace
