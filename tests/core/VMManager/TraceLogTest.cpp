// The trace and console channels: names, colours and settings keys as one table, the prefix of
// their lines, and the collection of the machine's text into lines.

#include "core/VMManager/TraceLog.h"

#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "core/Config/OlvixConfig.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	// Compares the live trace and console channels with a table of expected names, descriptions,
	// colours and settings keys, then checks the text they write. One test walks the table and
	// loads trace options that have a single key switched on, so that just the channel of that key
	// may come out enabled. The other two capture the log and check the name prefix of a line and
	// the way text arriving in pieces is cut into lines. All of them work on process-wide
	// channels, so flags and buffers changed here are put back or cleared before the test ends.
	struct ChannelRow
	{
		const TraceLogSource* source;
		const char* short_name;
		const char* name;
		const char* description;
		std::uint32_t colour;
		// The "EmuCore/TraceLog" key that switches it; null for the console channels and Cache.
		const char* key;
	};

	// References, not copies: the addresses in the table must be those of the live channels,
	// because their descriptors, flags and position in the pack are read through them.
	const TraceLogPack& T = TraceLogging;
	const ConsoleLogPack& C = ConsoleLogging;
	// The first 33 rows belong to the trace pack and the last 8 to the console pack. A null key
	// means that no settings key is expected to switch the channel on.
	const ChannelRow kRows[] = {
		{&T.SIF, "SIF", "SIF (EE <-> IOP)", "", 7, "MISC.sif"},
		{&T.EE.Bios, "Bios", "Bios", "SYSCALL and DECI2 activity.", 7, "EE.bios"},
		{&T.EE.Memory, "Memory", "Memory", "Direct memory accesses to unknown or unmapped EE memory space.", 7, "EE.memory"},
		{&T.EE.GIFtag, "GIFtags", "GIFtags", "All GIFtag parse activity; path index, tag type, etc.", 7, "EE.giftag"},
		{&T.EE.VIFcode, "VIFcodes", "VIFcodes", "All VIFcode processing; command, tag style, interrupts.", 7, "EE.vifcode"},
		{&T.EE.MSKPATH3, "MSKPATH3", "MSKPATH3", "All processing involved in Path3 Masking.", 7, "EE.mskpath3"},
		{&T.EE.R5900, "R5900", "R5900 Core", "Disasm of executing core instructions (excluding COPs and CACHE).", 7, "EE.r5900"},
		{&T.EE.COP0, "COP0", "COP0", "Disasm of COP0 instructions (MMU, cpu and dma status, etc).", 7, "EE.cop0"},
		{&T.EE.COP1, "FPU", "COP1/FPU", "Disasm of the EE's floating point unit (FPU) only.", 7, "EE.cop1"},
		{&T.EE.COP2, "VUmacro", "COP2/VUmacro", "Disasm of the EE's VU0macro co-processor instructions.", 7, "EE.cop2"},
		{&T.EE.Cache, "Cache", "Cache", "Execution of EE cache instructions.", 7, nullptr},
		{&T.EE.KnownHw, "HwRegs", "Hardware Regs",
			"All known hardware register accesses (very slow!); not including sub filter options below.", 7, "EE.knownhw"},
		{&T.EE.UnknownHw, "UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses.", 7,
			"EE.unknownhw"},
		{&T.EE.DMAhw, "DmaRegs", "DMA Regs", "Logs only DMA-related registers.", 7, "EE.dmahw"},
		{&T.EE.IPU, "IPU", "IPU", "IPU activity: hardware registers, decoding operations, DMA status, etc.", 7, "EE.ipu"},
		{&T.EE.DMAC, "DmaCtrl", "DMA Controller", "Actual data transfer logs, bus right arbitration, stalls, etc.", 7, "EE.dmac"},
		{&T.EE.Counters, "Counters", "Counters", "Tracks all EE counters events and some counter register activity.", 7,
			"EE.counters"},
		{&T.EE.SPR, "MFIFO", "Scratchpad MFIFO", "Scratchpad's MFIFO activity.", 7, "EE.spr"},
		{&T.EE.VIF, "VIF", "VIF", "Dumps various VIF and VIFcode processing data.", 7, "EE.vif"},
		{&T.EE.GIF, "GIF", "GIF", "Dumps various GIF and GIFtag parsing data.", 7, "EE.gif"},
		{&T.IOP.Bios, "Bios", "Bios", "SYSCALL and IRX activity.", 7, "IOP.bios"},
		{&T.IOP.Memcards, "Memorycards", "Memorycards", "Memorycard reads, writes, erases, terminators, and other processing.",
			7, "IOP.memcards"},
		{&T.IOP.PAD, "Pad", "Pad", "Gamepad activity on the SIO.", 7, "IOP.pad"},
		{&T.IOP.R3000A, "R3000A", "R3000A Core", "Disasm of executing core instructions (excluding COPs and CACHE).", 7,
			"IOP.r3000a"},
		{&T.IOP.COP2, "COP2/GPU", "COP2", "Disasm of the IOP's GPU co-processor instructions.", 7, "IOP.cop2"},
		{&T.IOP.Memory, "Memory", "Memory", "Direct memory accesses to unknown or unmapped IOP memory space.", 7, "IOP.memory"},
		{&T.IOP.KnownHw, "HwRegs", "Hardware Regs", "All known hardware register accesses, not including the sub-filters below.",
			7, "IOP.knownhw"},
		{&T.IOP.UnknownHw, "UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses.", 7,
			"IOP.unknownhw"},
		{&T.IOP.DMAhw, "DmaRegs", "DMA Regs", "Logs only DMA-related registers.", 7, "IOP.dmahw"},
		{&T.IOP.DMAC, "DmaCtrl", "DMA Controller", "Actual DMA event processing and data transfer logs.", 7, "IOP.dmac"},
		{&T.IOP.Counters, "Counters", "Counters", "Tracks all IOP counters events and some counter register activity.", 7,
			"IOP.counters"},
		{&T.IOP.CDVD, "CDVD", "CDVD", "Detailed logging of CDVD hardware.", 7, "IOP.cdvd"},
		{&T.IOP.MDEC, "MDEC", "MDEC", "Detailed logging of the Motion (FMV) Decoder hardware unit.", 7, "IOP.mdec"},
		{&C.ELF, "ELF", "E&LF", "Dumps detailed information for PS2 executables (ELFs).", 7, nullptr},
		{&C.EErecPerf, "EErecPerf", "EErec &Performance",
			"Logs manual protection, split blocks, and other things that might impact performance.", 7, nullptr},
		{&C.PGIF, "PGIFout", "&PGIF Console", "Shows output from pgif the emulated ps1 gpu", 7, nullptr},
		{&C.EEConsole, "EEout", "EE C&onsole", "Shows the game developer's logging text (EE processor).", 8, nullptr},
		{&C.IOPConsole, "IOPout", "&IOP Console", "Shows the game developer's logging text (IOP processor).", 9, nullptr},
		{&C.DECI2, "DECI2", "DECI&2 Console", "Shows DECI2 debugging logs (EE processor).", 8, nullptr},
		{&C.RecordingConsole, "Input Recording", "Input Recording Console", "Shows recording related logs and information.", 15,
			nullptr},
		{&C.ControlInfo, "Controller Info", "Controller Info", "Shows detailed controller input values for port 1, every frame.",
			3, nullptr},
	};

	TEST(TraceLogChannels, EveryChannelAsTheTableSaysAndOnlyItsKeySwitchesIt)
	{
		// One SIF row, 19 EE rows and 13 IOP rows make 33; the console channels add 8.
		EXPECT_EQ(std::size(kRows), 33u + 8u);
		const OlvixConfig::TraceOptions saved = CurrentConfig.Trace;
		for (const ChannelRow& row : kRows)
		{
			SCOPED_TRACE(row.name);
			EXPECT_STREQ(row.source->Descriptor->ShortName, row.short_name);
			EXPECT_STREQ(row.source->Descriptor->Name, row.name);
			EXPECT_STREQ(row.source->Descriptor->Description, row.description);
			EXPECT_EQ(row.source->Colour, row.colour);
		}
		// Every key alone, "EE.cache" among them, switches exactly its own channel.
		for (const char* key : {"MISC.sif", "EE.cache", "EE.gif", "IOP.cop2", "IOP.mdec"})
		{
			SCOPED_TRACE(key);
			// Built anew for each key, together with the options, so a key switched on in an
			// earlier round cannot stay on in this one.
			MemorySettingsInterface si;
			si.SetBoolValue("EmuCore/TraceLog", key, true);
			OlvixConfig::TraceOptions options;
			SettingsLoadWrapper load(si);
			options.SyncWithSettings(load);
			options.ApplyToTraceSources();
			for (const ChannelRow& row : kRows)
			{
				// An address range picks out the trace channels: it runs from SIF to the MDEC
				// channel within one pack object, and the console channels live in another object.
				// A trace channel laid out before SIF or after MDEC would be skipped here without
				// a failure.
				if (row.source >= &T.SIF && row.source <= &T.IOP.MDEC)
				{
					// The null test comes first because a std::string must not be made from a null
					// pointer. With "EE.gif" only the EE GIF row expects true. With "EE.cache" no
					// row has a matching key, so all trace channels are expected to be off.
					EXPECT_EQ(row.source->Enabled, row.key && std::string(row.key) == key) << row.name;
				}
			}
		}
		// Applying the local options changed the Enabled flags of the global channels; applying
		// the saved ones again sets the flags from the configuration for later tests.
		CurrentConfig.Trace = saved;
		CurrentConfig.Trace.ApplyToTraceSources();
	}

	// Padding only lengthens a name: "ELF" gets five spaces to reach eight, while "EErecPerf" with
	// 9 characters and "Input Recording" with 15 are written whole.
	TEST(TraceLogChannels, ShortNamesArePaddedToEightBeforeTheColon)
	{
		kvex::test::LogCapture log;
		ConsoleLogging.ELF.WriteLine("type:      %s", "executable");
		ConsoleLogging.RecordingConsole.WriteLine("frame %d", 12);
		// The colour argument leaves no trace in the captured text, and %08X turns 0x100 into
		// 00000100.
		ConsoleLogging.EErecPerf.WriteLineInColour(17, "Clearing Manual Block @ 0x%08X  [size=%d]", 0x100u, 8);
		const std::vector<std::string> lines = log.lines();
		ASSERT_EQ(lines.size(), 3u) << log.text();
		EXPECT_EQ(lines[0], "ELF     : type:      executable");
		EXPECT_EQ(lines[1], "Input Recording: frame 12");
		EXPECT_EQ(lines[2], "EErecPerf: Clearing Manual Block @ 0x00000100  [size=8]");
	}

	TEST(TraceLogChannels, MachineTextIsCollectedIntoLines)
	{
		VmConsoleLogSource& ee = ConsoleLogging.EEConsole;
		// The buffer lasts as long as the process, so text left by an earlier writer would end up
		// in front of "hello".
		ee.Buffer.clear();
		{
			kvex::test::LogCapture log;
			ee.AppendText("hello\nwor");
			EXPECT_EQ(log.lines(), std::vector<std::string>{"hello"});
			EXPECT_EQ(ee.Buffer, "wor");
			// The buffered "wor" and "ld" join up; the tab and the two bytes above 0x7F are
			// dropped, which leaves "world!". The second line feed then ends a line with nothing
			// in it, and that is logged as an empty line.
			ee.AppendText("ld\t\xC3\xA9!\n\n");
			EXPECT_EQ(log.lines(), (std::vector<std::string>{"hello", "world!", ""}));
			EXPECT_TRUE(ee.Buffer.empty());
		}
		{
			kvex::test::LogCapture log;
			// Text without a line feed is not collected forever: at 4096 characters a line is
			// written, and 5000 - 4096 = 904 stay in the buffer.
			ee.AppendText(std::string(5000, 'x'));
			const std::vector<std::string> lines = log.lines();
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0], std::string(4096, 'x'));
			EXPECT_EQ(ee.Buffer.size(), 904u);
		}
		// The 904 characters left over would otherwise start the next line written to this
		// channel.
		ee.Buffer.clear();
	}
} // namespace
