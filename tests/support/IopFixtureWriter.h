#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Writes what IOP modules leave in IOP memory, through the IOP's own memory access, for the
// module-hook tests: import tables with their stubs, loadcore export tables, strings and records.
namespace kvex::test
{
	// An import table at `address`: the marker 0x41E00000, the library name at +12 (8 bytes,
	// NUL-padded), then one stub per export index from +20: J `target` and, in its delay slot,
	// ADDIU r0, r0, index. Returns the address of the first stub; stub i is 8 bytes further each.
	std::uint32_t WriteIopImportTable(std::uint32_t address, std::string_view library,
		std::initializer_list<std::uint16_t> exports, std::uint32_t target);

	inline constexpr std::uint32_t IopImportStub(std::uint32_t first_stub, std::uint32_t i)
	{
		return first_stub + 8 * i;
	}

	// A loadcore export table at `address`: +8 minor, +9 major, +12 the name (8 bytes), from +20
	// the export addresses and a zero word after them.
	void WriteIopExportTable(std::uint32_t address, std::string_view library, std::uint8_t major, std::uint8_t minor,
		const std::vector<std::uint32_t>& exports);

	class IopTestRig;

	// Calls of one export through its import stub, run by the interpreter: a caller at the rig's
	// code address loads a0-a3, sp and v0 (V0_BEFORE), JALs the stub and ends after it; the
	// export's own code, where the stub's J leads, sets v0 to EXPORT_RAN and returns.
	struct IopExportCall
	{
		static constexpr std::uint32_t TABLE = 0x80030000;
		static constexpr std::uint32_t EXPORT_BODY = 0x80031000;
		static constexpr std::uint32_t STACK = 0x001f0000;
		static constexpr std::uint32_t V0_BEFORE = 0x5555aaaa;
		static constexpr std::uint32_t EXPORT_RAN = 0x0e0e0e0e;

		std::uint32_t v0 = 0;
		// The call came back to its caller (by the hook or the export's code).
		bool returned = false;
		// The export's own code ran: the hook left the call alone.
		bool export_ran = false;
	};
	IopExportCall CallIopExport(IopTestRig& rig, std::string_view library, std::uint16_t index,
		std::array<std::uint32_t, 4> args = {}, std::uint32_t sp = IopExportCall::STACK);

	// The bytes and a NUL.
	void WriteIopString(std::uint32_t address, std::string_view text);
	void WriteIopBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
	std::vector<std::uint8_t> ReadIopBytes(std::uint32_t address, std::size_t size);
} // namespace kvex::test
