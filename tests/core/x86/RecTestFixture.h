#pragma once

#include "Disasm.h"
#include "JitTestBuffer.h"

#include "core/x86/iCore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test::rec
{
	// Capstone's names of host registers.
	std::string R64(int id);
	std::string R32(int id);
	std::string Xmm(int id);
	// Operands as the disassembly checker writes them.
	std::string Home(const void* address, std::uint32_t size);
	std::string GprHome(int gpr, std::uint32_t size);
	std::string Imm(std::int64_t value, std::uint32_t size);

	// Compile state as the EE block compiler sets it up for one block: empty slot tables, only r0
	// a known constant, every register live in the current record, the emitter writing into a
	// test buffer with rbx standing for cpuRegs + 144. The fixture's settings (EnableEE and
	// EnableFastmem, vuFlagHack, FullVU0SyncHack) are put back afterwards.
	class RecompilerTest : public ::testing::Test
	{
	protected:
		RecompilerTest();
		~RecompilerTest() override;

		// The instructions emitted since the last call (or the start), in the checker's form.
		std::vector<std::string> Emitted();
		// Whether [mark, output) decodes to exactly these lines.
		::testing::AssertionResult EmittedIs(const std::vector<std::string>& expected);
		// Drops what was emitted so far from the next Emitted().
		void Skip();

		static void SetFastmem(bool on);

		JitTestBuffer buffer;
		std::uint64_t base = 0;
		std::uint8_t* mark = nullptr;
		// curInstRegInfo points at info[0]; info[1] is a spare record for tests that need two.
		InstRegInfo info[2] = {};

	private:
		std::uint32_t m_savedRecompiler = 0;
		std::uint32_t m_savedSpeedhacks = 0;
		std::uint32_t m_savedGamefixes = 0;
	};
} // namespace kvex::test::rec
