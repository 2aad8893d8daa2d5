/*
 * Lays out module tables, strings and raw bytes in IOP memory with plain stores, and makes one
 * export call from guest code. CallIopExport ties the parts together: it writes an import table
 * with a single stub, loads a body for the stub to jump to, then runs a caller and judges the
 * outcome from v0 and the final pc. The rig has to exist first, since each write goes through its
 * memory map.
 */
#include "IopFixtureWriter.h"

#include "IopTestRig.h"

#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t MARKER = 0x41e00000;
		constexpr std::uint32_t NAME_OFFSET = 12;
		constexpr std::size_t NAME_LENGTH = 8;
		constexpr std::uint32_t J_OPCODE = 2u << 26;
		// ADDIU r0, r0, imm: it changes no register, so the low 16 bits are free to carry the
		// export index.
		constexpr std::uint32_t STUB_DELAY_SLOT = 0x24000000;

		void WriteName(std::uint32_t address, std::string_view name)
		{
			// Too long a name fails the test, but the loop still writes exactly eight bytes, so
			// the words after the name keep their offsets.
			if (name.size() > NAME_LENGTH)
				ADD_FAILURE() << "library name longer than 8 bytes: " << name;
			for (std::size_t i = 0; i < NAME_LENGTH; i++)
				IopMemory::Write8(address + static_cast<std::uint32_t>(i), i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
		}
	} // namespace

	std::uint32_t WriteIopImportTable(std::uint32_t address, std::string_view library,
		std::initializer_list<std::uint16_t> exports, std::uint32_t target)
	{
		IopMemory::Write32(address, MARKER);
		IopMemory::Write32(address + 4, 0);
		IopMemory::Write32(address + 8, 0x0101);
		WriteName(address + NAME_OFFSET, library);
		const std::uint32_t first_stub = address + NAME_OFFSET + NAME_LENGTH;
		std::uint32_t stub = first_stub;
		for (const std::uint16_t index : exports)
		{
			// J holds bits 2-27 of the target and takes the top four bits from its own region, so
			// stub and target must share a 256 MB segment. Target 0x80031000 encodes as
			// 0x0800c400.
			IopMemory::Write32(stub, J_OPCODE | ((target >> 2) & 0x03ffffff));
			IopMemory::Write32(stub + 4, STUB_DELAY_SLOT | index);
			stub += 8;
		}
		IopMemory::Write32(stub, 0);
		IopMemory::Write32(stub + 4, 0);
		return first_stub;
	}

	void WriteIopExportTable(std::uint32_t address, std::string_view library, std::uint8_t major, std::uint8_t minor,
		const std::vector<std::uint32_t>& exports)
	{
		IopMemory::Write32(address, 0);
		IopMemory::Write32(address + 4, 0);
		IopMemory::Write32(address + 8, static_cast<std::uint32_t>(major) << 8 | minor);
		WriteName(address + NAME_OFFSET, library);
		std::uint32_t at = address + NAME_OFFSET + NAME_LENGTH;
		for (const std::uint32_t e : exports)
		{
			IopMemory::Write32(at, e);
			at += 4;
		}
		IopMemory::Write32(at, 0);
	}

	IopExportCall CallIopExport(IopTestRig& rig, std::string_view library, std::uint16_t index,
		std::array<std::uint32_t, 4> args, std::uint32_t sp)
	{
		using namespace mips;
		const std::uint32_t stub = WriteIopImportTable(IopExportCall::TABLE, library, {index}, IopExportCall::EXPORT_BODY);

		MipsAssembler body(IopExportCall::EXPORT_BODY);
		body.li(v0, IopExportCall::EXPORT_RAN);
		body.jr(ra);
		body.nop();
		rig.Load(body.Finish());

		MipsAssembler a(IopTestRig::CODE_ADDRESS);
		const Gpr argument_registers[4] = {a0, a1, a2, a3};
		for (int i = 0; i < 4; i++)
			a.li(argument_registers[i], args[i]);
		// Qualified because the parameter sp hides the register of the same name.
		a.li(mips::sp, sp);
		a.li(v0, IopExportCall::V0_BEFORE);
		a.jal(stub);
		a.nop();
		// The word after the JAL's delay slot: both the return address and the loop the run ends
		// in.
		const std::uint32_t end = a.Here();
		IopTestRig::EmitEnd(a);

		IopExportCall call;
		const IopRunResult run = rig.Run(a.Finish());
		call.v0 = iopRegs.gpr[2];
		// A run also ends on an exception or a console line, so the pc has to be checked as well.
		call.returned = run.ended && run.pc == end;
		call.export_ran = call.v0 == IopExportCall::EXPORT_RAN;
		return call;
	}

	void WriteIopString(std::uint32_t address, std::string_view text)
	{
		for (std::size_t i = 0; i < text.size(); i++)
			IopMemory::Write8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
		IopMemory::Write8(address + static_cast<std::uint32_t>(text.size()), 0);
	}

	void WriteIopBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
	{
		for (std::size_t i = 0; i < bytes.size(); i++)
			IopMemory::Write8(address + static_cast<std::uint32_t>(i), bytes[i]);
	}

	std::vector<std::uint8_t> ReadIopBytes(std::uint32_t address, std::size_t size)
	{
		std::vector<std::uint8_t> bytes(size);
		for (std::size_t i = 0; i < size; i++)
			bytes[i] = IopMemory::Read8(address + static_cast<std::uint32_t>(i));
		return bytes;
	}
} // namespace kvex::test
