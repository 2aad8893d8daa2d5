// The module import hooks, kernel printf, the IOP console line buffer and the PS1 BIOS console,
// driven by small guest programs that call through import stubs under the interpreter.

#include "core/Config/OlvixConfig.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/EE/BiosImage.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHle.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopKprintf.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Ps1BiosConsole.h"
#include "core/IOP/R3000A.h"

#include "FreshProcess.h"
#include "IopFixtureWriter.h"
#include "IopTest.h"
#include "LogCapture.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;

		constexpr std::uint32_t EXPORT_TABLE = 0x00040000;
		constexpr std::uint32_t STRING = 0x00050000;
		constexpr std::uint32_t STRING2 = 0x00050800;

		// The lines the IOP console writes from the moment it is made.
		class ConsoleLines
		{
		public:
			ConsoleLines() : m_start(IopTestRig::ConsoleLines().size()) {}
			std::vector<std::string> get() const
			{
				const std::vector<std::string>& all = IopTestRig::ConsoleLines();
				return {all.begin() + static_cast<std::ptrdiff_t>(m_start), all.end()};
			}

		private:
			std::size_t m_start;
		};

		struct ModuleView
		{
			std::string name;
			int major;
			int minor;
			std::vector<std::string> functions;
			bool operator==(const ModuleView&) const = default;
		};

		std::vector<ModuleView> IrxModules()
		{
			std::vector<ModuleView> views;
			R3000SymbolGuardian.WithExclusiveAccess([&views](ccc::SymbolDatabase& db) {
				for (const ccc::Module& m : db.modules)
				{
					ModuleView view{m.name(), m.major_version, m.minor_version, {}};
					for (const ccc::Function& f : db.functions)
					{
						if (f.module() == m.handle())
							view.functions.push_back(fmt::format("{}@{:x}", f.name(), f.address()));
					}
					views.push_back(view);
				}
			});
			return views;
		}
	} // namespace

	class IopHle : public IopTest
	{
	protected:
		void SetUp() override
		{
			IopTest::SetUp();
			m_savedGenerate = CurrentConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports;
			CurrentConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = true;
			R3000SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& db) { db.clear_all(); });
		}
		void TearDown() override
		{
			CurrentConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = m_savedGenerate;
			R3000SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& db) { db.clear_all(); });
			IopConsoleBuffer::SetEnabled(true);
		}

	private:
		bool m_savedGenerate = true;
	};

	TEST_F(IopHle, ImportTableSearchReachesBack8188BytesOnly)
	{
		constexpr std::uint32_t SLOT = 0x00060000;
		struct Case
		{
			std::uint32_t distance;
			std::uint32_t found;
		};
		for (const Case c : {Case{24, SLOT - 24}, Case{8188, SLOT - 8188}, Case{8192, 0}, Case{20, 0}})
		{
			rig().Reset();
			IopMemory::Write32(SLOT - c.distance, IOP_IMPORT_TABLE_MARKER);
			EXPECT_EQ(FindIopModuleImportTable(SLOT), c.found) << "distance " << c.distance;
		}
		// The nearest marker wins.
		IopMemory::Write32(SLOT - 100, IOP_IMPORT_TABLE_MARKER);
		IopMemory::Write32(SLOT - 200, IOP_IMPORT_TABLE_MARKER);
		EXPECT_EQ(FindIopModuleImportTable(SLOT), SLOT - 100);
	}

	TEST_F(IopHle, HookedPairsAndNames)
	{
		const std::vector<std::pair<std::string, std::vector<std::uint16_t>>> hooked = {
			{"ioman", {4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16}},
			{"iomanx", {4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16}},
			{"sysmem", {14}},
			{"loadcore", {6, 7}},
		};
		for (const auto& [library, exports] : hooked)
		{
			for (std::uint16_t index = 0; index < 20; index++)
			{
				const bool expected = std::find(exports.begin(), exports.end(), index) != exports.end();
				EXPECT_EQ(GetIopHleFunction(library, index) != nullptr, expected) << library << " " << index;
			}
		}
		// Names compare exactly; the record forms differ between the two I/O managers.
		for (const char* other : {"iomanx2", "ioma", "IOMAN", "sysme", "intrman", "sifcmd"})
			EXPECT_EQ(GetIopHleFunction(other, 4), nullptr) << other;
		EXPECT_NE(GetIopHleFunction("ioman", 15), GetIopHleFunction("iomanx", 15));
		EXPECT_NE(GetIopHleFunction("ioman", 16), GetIopHleFunction("iomanx", 16));
		EXPECT_EQ(GetIopHleFunction("ioman", 4), GetIopHleFunction("iomanx", 4));
		EXPECT_EQ(RunIopImportHook(0, 0x2400000e), 0);
	}

	TEST_F(IopHle, OnlyStubsWithTheAddiuDelaySlotAreHooked)
	{
		IopConsoleBuffer::SetEnabled(true);
		WriteIopString(STRING, "hooked %d\n");
		ConsoleLines lines;
		const IopExportCall call = CallIopExport(rig(), "sysmem", 14, {STRING, 7});
		EXPECT_TRUE(call.returned);
		EXPECT_FALSE(call.export_ran);
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"hooked 7"}));

		// The same table with a NOP in the stub's delay slot: the J is taken as usual.
		IopMemory::Write32(IopExportCall::TABLE + 24, 0);
		MipsAssembler a(IopTestRig::CODE_ADDRESS);
		a.li(a0, STRING);
		a.jal(IopExportCall::TABLE + 20);
		a.nop();
		IopTestRig::EmitEnd(a);
		rig().Run(a.Finish());
		EXPECT_EQ(iopRegs.gpr[2], IopExportCall::EXPORT_RAN);
		EXPECT_EQ(lines.get().size(), 1u);
	}

	TEST_F(IopHle, InterruptAndRpcRegistrationsAreLoggedAndRunAsUsual)
	{
		struct Case
		{
			const char* library;
			std::uint16_t index;
			std::array<std::uint32_t, 4> args;
			const char* line;
		};
		const Case cases[] = {
			{"intrman", 4, {2, 0, 0x1234abcd, 0}, "RegisterIntrHandler: intr INT_CDROM, handler 1234abcd"},
			{"intrman", 4, {0, 0, 0x10, 0}, "RegisterIntrHandler: intr INT_VBLANK, handler 10"},
			{"intrman", 4, {63, 0, 0x20, 0}, "RegisterIntrHandler: intr INT_3F, handler 20"},
			{"intrman", 4, {64, 0, 0x30, 0}, "RegisterIntrHandler: intr UNKNOWN (64), handler 30"},
			{"sifcmd", 17, {0, 0x80000701, 0, 0}, "sifcmd sceSifRegisterRpc: rpc_id 80000701"},
		};
		for (const Case& c : cases)
		{
			rig().Reset();
			LogCapture log;
			const IopExportCall call = CallIopExport(rig(), c.library, c.index, c.args);
			EXPECT_TRUE(call.export_ran) << c.line;
			EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line}));
		}
		// Verbose lines: not written at the info level.
		rig().Reset();
		LogCapture info(LogLevel::Info);
		CallIopExport(rig(), "intrman", 4, {1, 0, 2, 0});
		EXPECT_EQ(info.text(), "");
		// Other exports of the same libraries log nothing.
		rig().Reset();
		LogCapture other;
		CallIopExport(rig(), "intrman", 5, {1, 0, 2, 0});
		CallIopExport(rig(), "sifcmd", 4, {1, 2, 3, 0});
		EXPECT_EQ(other.text(), "");
	}

	TEST_F(IopHle, LoadcoreRegistrationNamesExportsByVersion)
	{
		const auto register_library = [this](const char* name, std::uint8_t major, std::uint8_t minor,
										  const std::vector<std::uint32_t>& exports) {
			WriteIopExportTable(EXPORT_TABLE, name, major, minor, exports);
			const IopExportCall call = CallIopExport(rig(), "loadcore", 6, {EXPORT_TABLE});
			// Watched only: the export's own code runs.
			EXPECT_TRUE(call.export_ran);
		};

		LogCapture log;
		register_library("sysmem", 1, 2, {0x1000, 0x1100, 0x1200, 0x1300, 0x1400});
		EXPECT_TRUE(log.contains("RegisterLibraryEntries:   sysmem version 1.02"));
		const ModuleView v12 = {"sysmem", 1, 2,
			{"sysmem[00]::start@1000", "sysmem[01]::unkn_01@1100", "sysmem[02]::shutdown@1200", "sysmem[03]::unkn_03@1300",
				"sysmem[04]::AllocSysMemory@1400"}};
		EXPECT_EQ(IrxModules(), (std::vector<ModuleView>{v12}));

		// The same version again, then an older minor: nothing added.
		register_library("sysmem", 1, 2, {0x2000});
		register_library("sysmem", 1, 1, {0x3000});
		EXPECT_EQ(IrxModules(), (std::vector<ModuleView>{v12}));

		// Another major stands beside it; a newer minor replaces the older module.
		register_library("sysmem", 2, 0, {0x4000});
		register_library("sysmem", 1, 3, {0x5000, 0x5100});
		const ModuleView v20 = {"sysmem", 2, 0, {"sysmem[00]::start@4000"}};
		const ModuleView v13 = {"sysmem", 1, 3, {"sysmem[00]::start@5000", "sysmem[01]::unkn_01@5100"}};
		EXPECT_EQ(IrxModules(), (std::vector<ModuleView>{v20, v13}));

		// Release drops the module of exactly that version, whatever the setting.
		CurrentConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = false;
		LogCapture release;
		WriteIopExportTable(EXPORT_TABLE, "sysmem", 1, 3, {});
		EXPECT_TRUE(CallIopExport(rig(), "loadcore", 7, {EXPORT_TABLE}).export_ran);
		EXPECT_TRUE(release.contains("ReleaseLibraryEntries:   sysmem version 1.03"));
		EXPECT_EQ(IrxModules(), (std::vector<ModuleView>{v20}));

		// With the setting off, registration adds nothing and logs nothing.
		LogCapture off;
		register_library("thbase", 1, 1, {0x6000});
		EXPECT_FALSE(off.contains("RegisterLibraryEntries"));
		EXPECT_EQ(IrxModules(), (std::vector<ModuleView>{v20}));
	}

	TEST_F(IopHle, FailingSymbolAdditionEndsTheExportWalk)
	{
		// The handle counters are shared by the whole process: run them out in a process of its own.
		KVEX_TEST_IN_FRESH_PROCESS({});
		ccc::SymbolKindList<ccc::Function>::set_next_handle_for_testing(0xFFFFFFFD);
		WriteIopExportTable(EXPORT_TABLE, "thbase", 1, 1, {0x10, 0x20, 0x30, 0x40});
		CallIopExport(rig(), "loadcore", 6, {EXPORT_TABLE});
		const std::vector<ModuleView> modules = IrxModules();
		ASSERT_EQ(modules.size(), 1u);
		EXPECT_EQ(modules[0].functions, (std::vector<std::string>{"thbase[00]::start@10", "thbase[01]::unkn_01@20"}));
	}

	TEST_F(IopHle, LoadcoreFindsTheKernelThreadAndModuleLists)
	{
		constexpr std::uint32_t EXPORT3 = 0x00041000;
		constexpr std::uint32_t POINTER = 0x00042000;
		struct Case
		{
			const char* library;
			std::uint8_t minor;
			std::int32_t mark_offset; // where "PsIIload" lies relative to the pointer; 1 for nowhere
			std::uint32_t thread_list;
			std::uint32_t module_list;
		};
		const Case cases[] = {
			{"thbase", 1, 0, 0x00010000 + 0xabc + 0x42c, POINTER + 40},
			{"thbase", 2, -76, 0x00010000 + 0xabc + 0x42c + 4, POINTER - 76 + 40},
			{"thbase", 1, -80, 0x00010000 + 0xabc + 0x42c, POINTER - 32 + 16},
			{"sysmem", 1, 1, 0x1234, POINTER - 32 + 16},
		};
		for (const Case& c : cases)
		{
			rig().Reset();
			BiosInfo.IopThreadListAddress = 0x1234;
			BiosInfo.IopModuleListAddress = 0;
			// thbase's export 3 begins with lui v0, 1 and addiu v0, v0, 0xabc.
			WriteIopExportTable(EXPORT_TABLE, c.library, 1, c.minor, {0x100, 0x200, 0x300, EXPORT3});
			IopMemory::Write32(EXPORT3, 0x3c020001);
			IopMemory::Write32(EXPORT3 + 4, 0x24420abc);
			IopMemory::Write32(0x3f0, POINTER);
			if (c.mark_offset != 1)
				WriteIopString(POINTER + c.mark_offset, "PsIIload");
			CallIopExport(rig(), "loadcore", 6, {EXPORT_TABLE});
			EXPECT_EQ(BiosInfo.IopThreadListAddress, c.thread_list) << c.library << " " << c.mark_offset;
			EXPECT_EQ(BiosInfo.IopModuleListAddress, c.module_list) << c.library << " " << c.mark_offset;
		}
	}

	TEST_F(IopHle, KprintfStoresArgumentsReturnsAndWritesTheConsole)
	{
		constexpr std::uint32_t SP = IopExportCall::STACK;
		WriteIopString(STRING, "%d %s|%x|%c\n");
		WriteIopString(STRING2, "p-string");
		IopMemory::Write32(SP + 16, 'Y');
		ConsoleLines lines;
		const IopExportCall call = CallIopExport(rig(), "sysmem", 14, {STRING, 5, STRING2, 0xbeef});
		EXPECT_TRUE(call.returned);
		// v0 is left alone.
		EXPECT_EQ(call.v0, IopExportCall::V0_BEFORE);
		EXPECT_EQ(IopMemory::Read32(SP), STRING);
		EXPECT_EQ(IopMemory::Read32(SP + 4), 5u);
		EXPECT_EQ(IopMemory::Read32(SP + 8), STRING2);
		EXPECT_EQ(IopMemory::Read32(SP + 12), 0xbeefu);
		// The fourth argument is the word above the stored ones: the caller's stack.
		IopMemory::Write32(SP + 16, 'Z');
		CallIopExport(rig(), "sysmem", 14, {STRING, 5, STRING2, 0xbeef});
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"5 p-string|beef|Y", "5 p-string|beef|Z"}));

		// With the console channel off the arguments are still stored, and nothing is written.
		rig().Reset();
		IopConsoleBuffer::SetEnabled(false);
		WriteIopString(STRING, "off\n");
		ConsoleLines off;
		LogCapture log;
		EXPECT_TRUE(CallIopExport(rig(), "sysmem", 14, {STRING, 1, 2, 3}).returned);
		EXPECT_EQ(IopMemory::Read32(SP + 12), 3u);
		EXPECT_TRUE(off.get().empty());
		EXPECT_EQ(log.text(), "");

		// A 2,000-byte line reaches the console cut to 1,023 bytes.
		rig().Reset();
		IopConsoleBuffer::SetEnabled(true);
		WriteIopString(STRING, std::string(2000, 'k'));
		ConsoleLines cut;
		CallIopExport(rig(), "sysmem", 14, {STRING});
		IopConsoleBuffer::Append("\n");
		EXPECT_EQ(cut.get(), (std::vector<std::string>{std::string(1023, 'k')}));
	}

	TEST_F(IopHle, KprintfFormatting)
	{
		const std::map<std::uint32_t, std::string> strings = {{0x100, "str"}, {0x200, ""}};
		struct Case
		{
			const char* format;
			std::vector<std::uint32_t> args;
			std::string expected;
		};
		const Case cases[] = {
			{"%d %s", {5, 0x100}, "5 str"},
			{"100%%", {}, "100%"},
			{"%5%|%d", {7}, "%|7"},
			{"%-5d", {9}, "5d"},
			{"%d|%i|%D", {0xffffffff, 0x80000000, 12}, "-1|-2147483648|12"},
			{"%u|%U|%o|%O", {0xffffffff, 3, 8, 9}, "4294967295|3|10|11"},
			{"%x|%X|%08x|%4x|%.3x", {0xabc, 0xabc, 0xabc, 0xf, 0x1}, "abc|ABC|00000abc|   f|001"},
			{"%p|%10p", {0x1234, 0xff}, "0x1234|      0xff"},
			{"%c%c|%3c", {'a', 0x142, 'z'}, "aB|  z"},
			{"[%s][%6s][%.2s][%s]", {0x100, 0x100, 0x100, 0x200}, "[str][   str][st][]"},
			{"%f|%.2f|%F", {3, 16777217, 1}, "3.000000|16777216.00|1.000000"},
			{"%e|%g|%G", {1000, 1000000, 10000000}, "1.000000e+03|1e+06|1E+07"},
			{"%a", {1}, "0x1p+0"},
			// Length letters are dropped: every argument is one 32-bit word.
			{"%ld|%lld|%ls|%lx", {4, 5, 0x100, 0x1f}, "4|5|str|1f"},
			// Unknown conversions vanish with their directive and take no argument.
			{"%n|%5q|%d", {6}, "||6"},
			{"%zd", {1}, "d"},
			// A format ending after '%' writes it; one ending inside a directive writes nothing.
			{"ab%", {}, "ab%"},
			{"ab%12", {}, "ab"},
			{"%05d|%5.3d|%.0d", {42, 7, 0}, "00042|  007|"},
		};
		for (const Case& c : cases)
		{
			const std::string text = R3000A::sysmem::FormatKprintf(
				c.format, [&c](std::uint32_t n) { return n - 1 < c.args.size() ? c.args[n - 1] : 0u; },
				[&strings](std::uint32_t address) {
					const auto it = strings.find(address);
					return it == strings.end() ? std::string("?") : it->second;
				});
			EXPECT_EQ(text, c.expected) << c.format;
		}
	}

	TEST_F(IopHle, KprintfWidthsAreCappedToTheText)
	{
		const auto format = [](std::string_view f, std::uint32_t arg = 1) {
			return R3000A::sysmem::FormatKprintf(
				f, [arg](std::uint32_t) { return arg; }, [](std::uint32_t) { return std::string(5000, 's'); });
		};
		// A huge width fills the text to its limit, the last byte the terminator a bounded printf
		// writes over the digit.
		std::string wide = format("%999999999d");
		EXPECT_EQ(wide, std::string(4094, ' ') + std::string(1, '\0'));
		wide = format("abc%.999999999f");
		EXPECT_EQ(wide.size(), R3000A::sysmem::KPRINTF_TEXT_LIMIT);
		EXPECT_EQ(wide.substr(0, 6), "abc1.0");
		// Long strings and long literal text stop at the limit too.
		EXPECT_EQ(format("%s").size(), R3000A::sysmem::KPRINTF_TEXT_LIMIT);
		EXPECT_EQ(format(std::string(5000, 'x')), std::string(4095, 'x'));
		// After a cut conversion nothing more is formatted.
		const std::string full = format(std::string(4090, 'y') + "%d%d");
		EXPECT_EQ(full, std::string(4090, 'y') + "1" + "1");
		const std::string cut = format(std::string(4093, 'y') + "%5d%d");
		EXPECT_EQ(cut, std::string(4093, 'y') + " " + std::string(1, '\0'));
	}

	TEST_F(IopHle, ConsoleBufferWritesLines)
	{
		ConsoleLines lines;
		LogCapture log;
		IopConsoleBuffer::Append("one\n\ntw");
		IopConsoleBuffer::Append("o\x01\x1f\t\r\xe3\x81\x82\n");
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"one", "", "two\xe3\x81\x82"}));
		EXPECT_EQ(log.text(), "one\n\ntwo\xe3\x81\x82\n");

		// 5,000 bytes without a line feed: a 4,096-byte line, the rest when the line ends.
		ConsoleLines long_lines;
		IopConsoleBuffer::Append(std::string(5000, 'L'));
		EXPECT_EQ(long_lines.get(), (std::vector<std::string>{std::string(4096, 'L')}));
		IopConsoleBuffer::Append("\n");
		EXPECT_EQ(long_lines.get(), (std::vector<std::string>{std::string(4096, 'L'), std::string(904, 'L')}));

		// Info level: a sink at the warning level takes none of it.
		LogCapture warnings(LogLevel::Warning);
		IopConsoleBuffer::Append("quiet\n");
		EXPECT_EQ(warnings.text(), "");
	}

	TEST_F(IopHle, StandardOutputWriteGoesToTheConsole)
	{
		WriteIopString(STRING, "printed line\nrest");
		ConsoleLines lines;
		// The count limits the text; the result is the count whatever the channel.
		IopExportCall call = CallIopExport(rig(), "ioman", 7, {1, STRING, 13});
		EXPECT_TRUE(call.returned);
		EXPECT_EQ(call.v0, 13u);
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"printed line"}));

		IopConsoleBuffer::SetEnabled(false);
		LogCapture log;
		call = CallIopExport(rig(), "iomanx", 7, {1, STRING, 1000});
		EXPECT_EQ(call.v0, 1000u);
		EXPECT_EQ(log.text(), "");
		IopConsoleBuffer::SetEnabled(true);

		// Standard error and other low descriptors are the module's.
		EXPECT_TRUE(CallIopExport(rig(), "ioman", 7, {2, STRING, 4}).export_ran);
		EXPECT_TRUE(CallIopExport(rig(), "ioman", 7, {0, STRING, 4}).export_ran);
		EXPECT_TRUE(CallIopExport(rig(), "ioman", 6, {1, STRING, 4}).export_ran);
	}

	class Ps1BiosConsole : public IopHle
	{
	protected:
		// One BIOS call as the interpreter's block loop sees it at the vector.
		static void BiosCall(std::uint32_t vector, std::uint32_t function, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
			std::uint32_t a2 = 0)
		{
			iopRegs.pc = vector;
			iopRegs.gpr[9] = function;
			iopRegs.gpr[4] = a0;
			iopRegs.gpr[5] = a1;
			iopRegs.gpr[6] = a2;
			EXPECT_EQ(Ps1BiosCallHook(), 0);
		}
		static void Puts(std::string_view text)
		{
			WriteIopString(STRING, text);
			BiosCall(0xa0, 0x3e, STRING);
		}
	};

	TEST_F(Ps1BiosConsole, RepeatedLinesAreFolded)
	{
		ConsoleLines lines;
		Puts("fold-abc");
		Puts("fold-abc");
		Puts("fold-abc");
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"fold-abc"}));
		Puts("fold-next");
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"fold-abc", "[2 more]", "fold-next"}));

		// An empty line inside a run does not break it; the IOP reset ends the run.
		Puts("fold-next");
		Puts("");
		Puts("fold-next");
		ResetIopCpu();
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"fold-abc", "[2 more]", "fold-next", "[2 more]"}));
	}

	TEST_F(Ps1BiosConsole, CharacterCalls)
	{
		ConsoleLines lines;
		// putchar A0:3C and B0:3D.
		BiosCall(0xa0, 0x3c, 'p');
		BiosCall(0xb0, 0x3d, 'c');
		BiosCall(0x800000a0, 0x13c, '\n');
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"pc"}));

		// putc A0:09 and B0:3B to descriptor 1 only.
		BiosCall(0xa0, 0x09, 'x', 1);
		BiosCall(0xa0, 0x09, 'y', 0);
		BiosCall(0xb0, 0x3b, 'z', 1);
		BiosCall(0xb0, 0x3b, '\n', 1);
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"pc", "xz"}));

		// write A0:03 and B0:35 to descriptor 1 only; a NUL ends a line like a line feed.
		WriteIopBytes(STRING, {'w', '1', 0, 'w', '2', '\n', 'w', '3'});
		BiosCall(0xa0, 0x03, 2, STRING, 8);
		BiosCall(0xa0, 0x03, 1, STRING, 6);
		BiosCall(0xb0, 0x35, 1, STRING + 6, 2);
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"pc", "xz", "w1", "w2"}));

		// puts A0:3E and B0:3F add the line feed; C0 calls and other functions are ignored.
		WriteIopString(STRING2, "put");
		BiosCall(0xb0, 0x3f, STRING2);
		BiosCall(0xc0, 0x3c, 'c');
		BiosCall(0xa0, 0x3d, 'c');
		BiosCall(0xa0, 0x3e, STRING2);
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"pc", "xz", "w1", "w2", "w3put", "put"}));
	}

	TEST_F(Ps1BiosConsole, AWriteTakesNoMoreThanTheIopMemoryHolds)
	{
		ConsoleLines lines;
		LogCapture log;
		WriteIopString(STRING, "big\n");
		BiosCall(0xa0, 0x03, 1, STRING, 0xFFFFFFFFu);
		EXPECT_TRUE(log.contains("PS1 BIOS: a write of 4294967295 bytes is cut to the 2097152 bytes of IOP memory.")) << log.text();
		ASSERT_FALSE(lines.get().empty());
		EXPECT_EQ(lines.get()[0], "big");
	}

	TEST_F(Ps1BiosConsole, ResetWritesThePendingTextAndLinesAreTrackedWithTheChannelOff)
	{
		ConsoleLines lines;
		BiosCall(0xa0, 0x3c, 'r');
		BiosCall(0xa0, 0x3c, 's');
		EXPECT_TRUE(lines.get().empty());
		ResetIopCpu();
		IopConsoleBuffer::Append("\n");
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"rs"}));

		// With the channel off lines are still counted: the run started there is reported once
		// the channel is on.
		IopConsoleBuffer::SetEnabled(false);
		Puts("silent");
		Puts("silent");
		IopConsoleBuffer::SetEnabled(true);
		Puts("loud");
		EXPECT_EQ(lines.get(), (std::vector<std::string>{"rs", "[1 more]", "loud"}));
	}
} // namespace kvex::test
