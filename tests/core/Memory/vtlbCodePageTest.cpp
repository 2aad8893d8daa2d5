#include "core/Memory/vtlbFastmem.h"

#include "core/VMManager/TraceLog.h"

#include "AllocationCounter.h"
#include "JitTestBuffer.h"
#include "LogCapture.h"
#include "ProcessMappings.h"
#include "VtlbFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using kvex::test::g_providerCalls;
using kvex::test::LogCapture;
using kvex::test::MappingAt;

namespace
{
	std::string HostPermissions(std::uint32_t ram_offset)
	{
		return MappingAt(EEmem + ram_offset).permissions;
	}

	std::uint32_t RamWord(std::uint32_t offset)
	{
		std::uint32_t word;
		std::memcpy(&word, EEmem + offset, sizeof(word));
		return word;
	}

	// EE RAM at 0x80000000 and 0x00000000 (128 KB) with fast memory in use, the recompiler's
	// trace source as it was.
	class CodePages : public kvex::test::VtlbTest
	{
	protected:
		void SetUp() override
		{
			VtlbTest::SetUp();
			m_savedTrace = ConsoleLogging.EErecPerf.Enabled;
			UseFastmem(true);
			MapRam(0x80000000, 0, 0x20000);
			vtlb_MapVirtualRange(0x00000000, 0, 0x20000);
		}

		void TearDown() override
		{
			ConsoleLogging.EErecPerf.Enabled = m_savedTrace;
			VtlbTest::TearDown();
		}

		std::string Permissions(std::uint32_t vaddr) { return MappingAt(FastmemAt(vaddr)).permissions; }

	private:
		bool m_savedTrace = false;
	};
} // namespace

TEST_F(CodePages, WriteToAProtectedPageFaultsOnceAndLeavesItManual)
{
	ConsoleLogging.EErecPerf.Enabled = true;
	LogCapture log;
	EXPECT_EQ(vtlb_GetCodePageState(0x80010000), VTLB_CODE_PAGE_UNPROTECTED);

	vtlb_ProtectCodePage(0x80010040);
	EXPECT_EQ(vtlb_GetCodePageState(0x00010fff), VTLB_CODE_PAGE_PROTECTED);
	EXPECT_EQ(log.lines(), std::vector<std::string>{"EErecPerf: Protected page @ 0x80010"});
	EXPECT_EQ(HostPermissions(0x10000), "r--s");
	EXPECT_EQ(Permissions(0x80010000), "r--s");
	EXPECT_EQ(Permissions(0x00010000), "r--s");
	EXPECT_EQ(HostPermissions(0x11000), "rw-s");
	EXPECT_EQ(Permissions(0x80011000), "rw-s");
	// A view made while the page is protected is read-only too.
	vtlb_MapVirtualRange(0x30000000, 0x10000, 0x1000);
	EXPECT_EQ(Permissions(0x30000000), "r--s");

	// Protecting a protected page only moves the address its code is dropped from.
	vtlb_ProtectCodePage(0x80010080);
	EXPECT_EQ(log.lines().size(), 1u);

	// A guest store there faults: the page opens, turns manual and its code goes.
	vtlb_WriteVirtual32(0x80010100, 0xcafef00d);
	EXPECT_EQ(RamWord(0x10100), 0xcafef00du);
	EXPECT_EQ(vtlb_GetCodePageState(0x80010000), VTLB_CODE_PAGE_MANUAL);
	EXPECT_EQ(HostPermissions(0x10000), "rw-s");
	for (const std::uint32_t vaddr : {0x80010000u, 0x00010000u, 0x30000000u})
		EXPECT_EQ(Permissions(vaddr), "rw-s") << std::hex << vaddr;
	EXPECT_EQ(g_providerCalls.clears, 1u);
	EXPECT_EQ(g_providerCalls.last_clear_address, 0x80010000u);
	EXPECT_EQ(g_providerCalls.last_clear_words, 4096u);

	// Protected again from the manual state; a store through fast memory opens it the same way.
	vtlb_ProtectCodePage(0x00010000);
	EXPECT_EQ(log.lines().back(), "EErecPerf: Re-protecting page @ 0x00010");
	EXPECT_EQ(vtlb_GetCodePageState(0x00010000), VTLB_CODE_PAGE_PROTECTED);
	EXPECT_EQ(HostPermissions(0x10000), "r--s");
	EXPECT_EQ(Permissions(0x80010000), "r--s");
	*reinterpret_cast<volatile std::uint32_t*>(FastmemAt(0x80010200)) = 0x600dcafe;
	EXPECT_EQ(RamWord(0x10200), 0x600dcafeu);
	EXPECT_EQ(vtlb_GetCodePageState(0x00010000), VTLB_CODE_PAGE_MANUAL);
	EXPECT_EQ(Permissions(0x80010000), "rw-s");
	EXPECT_EQ(g_providerCalls.clears, 2u);
	EXPECT_EQ(g_providerCalls.last_clear_address, 0x00010000u);
	EXPECT_EQ(g_providerCalls.last_clear_words, 4096u);
	EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(CodePages, OnlyEERamHasAStateAndTheClearResetsEveryPage)
{
	LogCapture log;
	vtlb_MapPhysicalBlock(EEmem + 0x8004000, 0x1fc00000, 0x400000);
	const vtlbHandler id = vtlb_CreateHandler(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		nullptr, nullptr);
	vtlb_MapPhysicalToHandler(id, 0x10000000, 0x1000);

	struct Case
	{
		std::uint32_t addr;
		VtlbCodePageState state;
	};
	const Case cases[] = {
		{0x00000000, VTLB_CODE_PAGE_UNPROTECTED},
		{0xa1fff000, VTLB_CODE_PAGE_UNPROTECTED},
		{0x02000000, VTLB_CODE_PAGE_NOT_RAM},
		{0xbfc00000, VTLB_CODE_PAGE_NOT_RAM},
		{0x10000000, VTLB_CODE_PAGE_NOT_RAM},
		{0x1e000000, VTLB_CODE_PAGE_NOT_RAM},
	};
	for (const Case& c : cases)
		EXPECT_EQ(vtlb_GetCodePageState(c.addr), c.state) << std::hex << c.addr;

	// Outside EE RAM there is nothing to protect.
	vtlb_ProtectCodePage(0xbfc00000);
	EXPECT_EQ(MappingAt(EEmem + 0x8004000).permissions, "rw-s");

	// 128 MB of RAM: the pages beyond 32 MB count once the size says so.
	vtlb_MapPhysicalBlock(EEmem, 0, EE_RAM_SIZE_EXTENDED);
	EXPECT_EQ(vtlb_GetCodePageState(0x07fff000), VTLB_CODE_PAGE_NOT_RAM);
	SetEERamSize(1);
	EXPECT_EQ(vtlb_GetCodePageState(0x07fff000), VTLB_CODE_PAGE_UNPROTECTED);

	vtlb_ProtectCodePage(0x80000000);
	vtlb_ProtectCodePage(0x87fff000);
	vtlb_ProtectCodePage(0x80013000);
	vtlb_WriteVirtual8(0x80013000, 1);
	ASSERT_EQ(vtlb_GetCodePageState(0x80013000), VTLB_CODE_PAGE_MANUAL);
	ASSERT_EQ(HostPermissions(0x7fff000), "r--s");

	vtlb_ClearCodePageProtection();
	for (const std::uint32_t addr : {0x80000000u, 0x87fff000u, 0x80013000u})
	{
		EXPECT_EQ(vtlb_GetCodePageState(addr), VTLB_CODE_PAGE_UNPROTECTED) << std::hex << addr;
		EXPECT_EQ(HostPermissions(addr & 0x7ffffff), "rw-s") << std::hex << addr;
	}
	EXPECT_EQ(Permissions(0x80000000), "rw-s");
	EXPECT_EQ(Permissions(0x00000000), "rw-s");
	// The trace source is off: nothing was logged.
	EXPECT_EQ(log.text(), "");
}

namespace
{
	constexpr std::uintptr_t CODE = 0x70001234;
	constexpr std::uint32_t PC = 0x00123450;
	using FastmemBackpatch = CodePages;
} // namespace

TEST_F(FastmemBackpatch, FaultWithARecordIsRewrittenOnceAndItsPcRemembered)
{
	vtlb_AddBackpatchRecord(CODE, 9, PC, 0x0f0f, 0x00ff, 3, 6, 16, true, false, true);
	EXPECT_FALSE(vtlb_IsFaultingPc(PC));

	EXPECT_EQ(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE), FastmemAt(0x1000abcd), true), 0);
	const RecBackpatchCallRecord& r = RecBackpatchCalls;
	EXPECT_EQ(r.count, 1u);
	EXPECT_EQ(r.code_address, CODE);
	EXPECT_EQ(r.code_size, 9u);
	EXPECT_EQ(r.guest_pc, PC);
	EXPECT_EQ(r.guest_addr, 0x1000abcdu);
	EXPECT_EQ(r.gpr_bitmask, 0x0f0fu);
	EXPECT_EQ(r.fpr_bitmask, 0x00ffu);
	EXPECT_EQ(r.address_register, 3u);
	EXPECT_EQ(r.data_register, 6u);
	EXPECT_EQ(r.size_in_bits, 16u);
	EXPECT_TRUE(r.is_signed);
	EXPECT_FALSE(r.is_load);
	EXPECT_TRUE(r.is_fpr);
	EXPECT_EQ(g_providerCalls.clears, 1u);
	EXPECT_EQ(g_providerCalls.last_clear_address, PC);
	EXPECT_EQ(g_providerCalls.last_clear_words, 1u);
	EXPECT_TRUE(vtlb_IsFaultingPc(PC));
	EXPECT_FALSE(vtlb_IsFaultingPc(PC + 4));

	// The record is used up: the same fault again is passed on.
	EXPECT_NE(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE), FastmemAt(0x1000abcd), true), 0);
	EXPECT_EQ(RecBackpatchCalls.count, 1u);
	EXPECT_TRUE(vtlb_IsFaultingPc(PC));

	// A newer record at the same code replaces the older one.
	vtlb_AddBackpatchRecord(CODE, 5, PC + 8, 0, 0, 1, 2, 32, false, true, false);
	vtlb_AddBackpatchRecord(CODE, 6, PC + 12, 0, 0, 1, 2, 64, false, true, false);
	EXPECT_EQ(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE), FastmemAt(0x40000000), false), 0);
	EXPECT_EQ(RecBackpatchCalls.guest_pc, PC + 12);
	EXPECT_EQ(RecBackpatchCalls.size_in_bits, 64u);
	EXPECT_FALSE(vtlb_IsFaultingPc(PC + 8));
	EXPECT_TRUE(vtlb_IsFaultingPc(PC + 12));

	vtlb_ClearFastmemRecords();
	EXPECT_FALSE(vtlb_IsFaultingPc(PC));
	EXPECT_FALSE(vtlb_IsFaultingPc(PC + 12));
}

TEST_F(FastmemBackpatch, FaultsWithoutARecordOrOutsideFastMemoryArePassedOn)
{
	vtlb_AddBackpatchRecord(CODE, 9, PC, 0, 0, 0, 0, 32, false, true, false);
	int outside = 0;
	struct Case
	{
		const char* what;
		std::uintptr_t code;
		void* fault;
	};
	const Case cases[] = {
		{"no record for the code", CODE + 1, FastmemAt(0x40000000)},
		{"below fast memory", CODE, reinterpret_cast<void*>(vtlbdata.fastmem_base - 1)},
		{"above fast memory", CODE, reinterpret_cast<void*>(vtlbdata.fastmem_base + 0x100000000)},
		{"the stack", CODE, &outside},
		// EE RAM that is not protected.
		{"EE RAM", CODE, EEmem + 0x1000},
	};
	for (const Case& c : cases)
	{
		EXPECT_NE(vtlb_OnFastmemFault(reinterpret_cast<void*>(c.code), c.fault, true), 0) << c.what;
		EXPECT_FALSE(vtlb_BackpatchFastmemAccess(c.code, reinterpret_cast<std::uintptr_t>(c.fault))) << c.what;
	}
	EXPECT_EQ(RecBackpatchCalls.count, 0u);

	// Without fast memory in use no fault in the area is the vtlb's.
	CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
	EXPECT_NE(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE), FastmemAt(0x40000000), false), 0);
	EXPECT_EQ(RecBackpatchCalls.count, 0u);
	EXPECT_FALSE(vtlb_IsFaultingPc(PC));
}

TEST_F(FastmemBackpatch, ManyFaultsBeforeTheRecompilerLooksAreAllRemembered)
{
	constexpr std::uint32_t RECORDS = 200;
	for (std::uint32_t i = 0; i < RECORDS; i++)
		vtlb_AddBackpatchRecord(CODE + i * 16, 7, PC + i * 4, 0, 0, 0, 1, 32, false, true, false);
	for (std::uint32_t i = 0; i < RECORDS; i++)
		ASSERT_EQ(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE + i * 16), FastmemAt(0x40000000), false), 0) << i;
	EXPECT_EQ(RecBackpatchCalls.count, RECORDS);
	for (std::uint32_t i = 0; i < RECORDS; i++)
	{
		EXPECT_TRUE(vtlb_IsFaultingPc(PC + i * 4)) << i;
		EXPECT_NE(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE + i * 16), FastmemAt(0x40000000), false), 0) << i;
	}
}

TEST_F(FastmemBackpatch, FaultPathAllocatesAndFreesNothing)
{
	// Enough records that a rehash or a node freed on the way would show.
	for (std::uint32_t i = 0; i < 100; i++)
		vtlb_AddBackpatchRecord(CODE + i * 16, 7, PC + i * 4, 0, 0, 0, 1, 32, false, true, false);
	vtlb_ProtectCodePage(0x80004000);
	vtlb_ProtectCodePage(0x80005000);

	// A backpatch, a code page written through fast memory, and one written in EE RAM.
	const std::size_t before = kvex::test::AllocationCount();
	EXPECT_EQ(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE), FastmemAt(0x40000000), false), 0);
	EXPECT_EQ(vtlb_OnFastmemFault(nullptr, FastmemAt(0x00004010), true), 0);
	EXPECT_EQ(vtlb_OnFastmemFault(nullptr, EEmem + 0x5010, true), 0);
	EXPECT_EQ(kvex::test::AllocationCount(), before);

	EXPECT_EQ(vtlb_GetCodePageState(0x80004000), VTLB_CODE_PAGE_MANUAL);
	EXPECT_EQ(vtlb_GetCodePageState(0x80005000), VTLB_CODE_PAGE_MANUAL);
	EXPECT_TRUE(vtlb_IsFaultingPc(PC));
	EXPECT_NE(vtlb_OnFastmemFault(reinterpret_cast<void*>(CODE), FastmemAt(0x40000000), false), 0);
}

namespace
{
	// Writes "clear <address> <words>" in hex to standard error: it runs inside the fault hook.
	void WriteClearLine(std::uint32_t address, std::uint32_t words)
	{
		char line[32] = "clear ";
		std::size_t length = 6;
		for (const std::uint32_t value : {address, words})
		{
			for (int shift = 28; shift >= 0; shift -= 4)
				line[length++] = "0123456789abcdef"[(value >> shift) & 0xf];
			line[length++] = ' ';
		}
		line[length - 1] = '\n';
		[[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
	}

	const CpuProvider PrintingProvider = {
		[] {}, [] {}, [] {}, [] {}, [] {}, [] {}, [] {}, &WriteClearLine,
	};

	// In the death test's own process: a real fast-memory load by generated code at an empty
	// page, with a record for it. The least rewrite changes no code, so the retried load faults
	// again, finds its record used up, and the fault is passed on.
	[[noreturn]] void LoadFromAnEmptyPage()
	{
		alarm(10);
		if (!ReserveEmulatorMemory())
			std::_Exit(3);
		CurrentConfig.Cpu.Recompiler.EnableEE = true;
		CurrentConfig.Cpu.Recompiler.EnableFastmem = true;
		ActiveEECpuProvider = &PrintingProvider;
		vtlb_ResetTables();

		kvex::test::JitTestBuffer code;
		// mov eax, dword [rcx]; ret
		const std::uint8_t load[] = {0x8b, 0x01, 0xc3};
		std::memcpy(code.begin(), load, sizeof(load));
		vtlb_AddBackpatchRecord(reinterpret_cast<std::uintptr_t>(code.begin()), 2, 0x00345678, 0, 0, 1, 0, 32, false,
			true, false);
		const auto run = code.entry<KVEX_MS_ABI std::uint32_t (*)(std::uintptr_t)>();
		std::_Exit(static_cast<int>(run(vtlbdata.fastmem_base + 0x40000010)));
	}
} // namespace

TEST(FastmemBackpatchDeathTest, RealFaultIsBackpatchedThenPassedOn)
{
	EXPECT_EXIT(LoadFromAnEmptyPage(), testing::KilledBySignal(SIGSEGV), "clear 00345678 00000001");
}
