/*
 * Defines the log channels of the emulated machine and turns what producers send into log lines.
 * Formatted messages go through WriteLine or WriteLineInColour to WritePrefixed, which puts the
 * channel's short name in front and writes at once. The machine's own text arrives in fragments
 * through AppendText, gathers in the channel's Buffer and leaves through Flush without a prefix.
 * The channels start disabled, and the writing functions here do not test Enabled themselves.
 */
#include "core/VMManager/TraceLog.h"

#include <cstdarg>
#include <string>

#include <fmt/format.h>

namespace
{
	// Every trace channel is drawn in the same colour and starts switched off.
	constexpr std::uint32_t TraceColour = 7;

	// Channels keep pointers to these descriptors, so they need static storage. A ShortName
	// becomes part of a printf format in WritePrefixed and therefore must not contain a percent
	// sign.
	constexpr TraceLogDescriptor SIF = {"SIF", "SIF (EE <-> IOP)", ""};

	constexpr TraceLogDescriptor EEBios = {"Bios", "Bios", "SYSCALL and DECI2 activity."};
	constexpr TraceLogDescriptor EEMemory = {"Memory", "Memory", "Direct memory accesses to unknown or unmapped EE memory space."};
	constexpr TraceLogDescriptor EEGIFtag = {"GIFtags", "GIFtags", "All GIFtag parse activity; path index, tag type, etc."};
	constexpr TraceLogDescriptor EEVIFcode = {"VIFcodes", "VIFcodes", "All VIFcode processing; command, tag style, interrupts."};
	constexpr TraceLogDescriptor EEMSKPATH3 = {"MSKPATH3", "MSKPATH3", "All processing involved in Path3 Masking."};
	constexpr TraceLogDescriptor EER5900 = {"R5900", "R5900 Core", "Disasm of executing core instructions (excluding COPs and CACHE)."};
	constexpr TraceLogDescriptor EECOP0 = {"COP0", "COP0", "Disasm of COP0 instructions (MMU, cpu and dma status, etc)."};
	constexpr TraceLogDescriptor EECOP1 = {"FPU", "COP1/FPU", "Disasm of the EE's floating point unit (FPU) only."};
	constexpr TraceLogDescriptor EECOP2 = {"VUmacro", "COP2/VUmacro", "Disasm of the EE's VU0macro co-processor instructions."};
	constexpr TraceLogDescriptor EECache = {"Cache", "Cache", "Execution of EE cache instructions."};
	constexpr TraceLogDescriptor EEKnownHw = {"HwRegs", "Hardware Regs", "All known hardware register accesses (very slow!); not including sub filter options below."};
	constexpr TraceLogDescriptor EEUnknownHw = {"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."};
	constexpr TraceLogDescriptor EEDMAhw = {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."};
	constexpr TraceLogDescriptor EEIPU = {"IPU", "IPU", "IPU activity: hardware registers, decoding operations, DMA status, etc."};
	constexpr TraceLogDescriptor EEDMAC = {"DmaCtrl", "DMA Controller", "Actual data transfer logs, bus right arbitration, stalls, etc."};
	constexpr TraceLogDescriptor EECounters = {"Counters", "Counters", "Tracks all EE counters events and some counter register activity."};
	constexpr TraceLogDescriptor EESPR = {"MFIFO", "Scratchpad MFIFO", "Scratchpad's MFIFO activity."};
	constexpr TraceLogDescriptor EEVIF = {"VIF", "VIF", "Dumps various VIF and VIFcode processing data."};
	constexpr TraceLogDescriptor EEGIF = {"GIF", "GIF", "Dumps various GIF and GIFtag parsing data."};

	// Several IOP short names, such as Bios, Memory and HwRegs, repeat those of the EE, so the
	// prefix alone does not tell which processor a line belongs to.
	constexpr TraceLogDescriptor IOPBios = {"Bios", "Bios", "SYSCALL and IRX activity."};
	// Longer than the 8-character prefix column; padding does not cut it, so its lines start with
	// "Memorycards: " and their text sits further right.
	constexpr TraceLogDescriptor IOPMemcards = {"Memorycards", "Memorycards", "Memorycard reads, writes, erases, terminators, and other processing."};
	constexpr TraceLogDescriptor IOPPAD = {"Pad", "Pad", "Gamepad activity on the SIO."};
	constexpr TraceLogDescriptor IOPR3000A = {"R3000A", "R3000A Core", "Disasm of executing core instructions (excluding COPs and CACHE)."};
	constexpr TraceLogDescriptor IOPCOP2 = {"COP2/GPU", "COP2", "Disasm of the IOP's GPU co-processor instructions."};
	constexpr TraceLogDescriptor IOPMemory = {"Memory", "Memory", "Direct memory accesses to unknown or unmapped IOP memory space."};
	constexpr TraceLogDescriptor IOPKnownHw = {"HwRegs", "Hardware Regs", "All known hardware register accesses, not including the sub-filters below."};
	constexpr TraceLogDescriptor IOPUnknownHw = {"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."};
	constexpr TraceLogDescriptor IOPDMAhw = {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."};
	constexpr TraceLogDescriptor IOPDMAC = {"DmaCtrl", "DMA Controller", "Actual DMA event processing and data transfer logs."};
	constexpr TraceLogDescriptor IOPCounters = {"Counters", "Counters", "Tracks all IOP counters events and some counter register activity."};
	constexpr TraceLogDescriptor IOPCDVD = {"CDVD", "CDVD", "Detailed logging of CDVD hardware."};
	constexpr TraceLogDescriptor IOPMDEC = {"MDEC", "MDEC", "Detailed logging of the Motion (FMV) Decoder hardware unit."};

	// The ampersands belong to Name alone. Log lines take their prefix from ShortName, so none of
	// them reaches the log.
	constexpr TraceLogDescriptor ConsoleELF = {"ELF", "E&LF", "Dumps detailed information for PS2 executables (ELFs)."};
	constexpr TraceLogDescriptor ConsoleEErecPerf = {"EErecPerf", "EErec &Performance",
		"Logs manual protection, split blocks, and other things that might impact performance."};
	constexpr TraceLogDescriptor ConsolePGIF = {"PGIFout", "&PGIF Console", "Shows output from pgif the emulated ps1 gpu"};

	constexpr TraceLogDescriptor ConsoleEE = {"EEout", "EE C&onsole", "Shows the game developer's logging text (EE processor)."};
	constexpr TraceLogDescriptor ConsoleIOP = {"IOPout", "&IOP Console", "Shows the game developer's logging text (IOP processor)."};
	constexpr TraceLogDescriptor ConsoleDECI2 = {"DECI2", "DECI&2 Console", "Shows DECI2 debugging logs (EE processor)."};
	constexpr TraceLogDescriptor ConsoleRecording = {"Input Recording", "Input Recording Console",
		"Shows recording related logs and information."};
	constexpr TraceLogDescriptor ConsoleControlInfo = {"Controller Info", "Controller Info",
		"Shows detailed controller input values for port 1, every frame."};

	// Colours of the machine's own text: the EE's and DECI2's, the IOP's, input recording's and
	// the controller values'.
	constexpr std::uint32_t EEConsoleColour = 8;
	constexpr std::uint32_t IOPConsoleColour = 9;
	constexpr std::uint32_t RecordingColour = 15;
	constexpr std::uint32_t ControlInfoColour = 3;

	// Stores the address of its argument, so a temporary descriptor would leave the channel with a
	// dangling pointer. Being constexpr, it lets TraceLogging be initialized before any dynamic
	// initializer runs.
	constexpr TraceLogSource Channel(const TraceLogDescriptor& descriptor)
	{
		return TraceLogSource{&descriptor, TraceColour, false};
	}

	// Unlike Channel this is not constexpr, so ConsoleLogging is filled in during dynamic
	// initialization; static initializers in other source files cannot count on it being ready.
	VmConsoleLogSource VmChannel(const TraceLogDescriptor& descriptor, std::uint32_t colour)
	{
		VmConsoleLogSource source;
		source.Descriptor = &descriptor;
		source.Colour = colour;
		source.Enabled = false;
		return source;
	}

	// Takes a va_list so that both variadic writers can share it. The arguments are used up here,
	// and the caller still has to call va_end.
	void WritePrefixed(const TraceLogSource& source, std::uint32_t colour, const char* format, va_list args)
	{
		// The prefix joins the caller's format rather than its output, so the arguments are
		// formatted once, in one line.
		const std::string prefixed = fmt::format("{:<8}: {}", source.Descriptor->ShortName, format);
		// The caller's format is an argument to fmt, so braces in it are left alone and its
		// percent codes survive for the printf step. For the short name IPU, "size %d" becomes
		// "IPU     : size %d".
		Logging::WriteVPrintf(LogLevel::Info, static_cast<ConsoleColour>(colour), prefixed.c_str(), args);
	}
} // namespace

// Initialized by position, and the entries share one type: an entry out of step with the order in
// TraceLogPack still compiles but attaches the wrong name to a switch.
TraceLogPack TraceLogging = {
	Channel(SIF),
	{
		Channel(EEBios),
		Channel(EEMemory),
		Channel(EEGIFtag),
		Channel(EEVIFcode),
		Channel(EEMSKPATH3),
		Channel(EER5900),
		Channel(EECOP0),
		Channel(EECOP1),
		Channel(EECOP2),
		Channel(EECache),
		Channel(EEKnownHw),
		Channel(EEUnknownHw),
		Channel(EEDMAhw),
		Channel(EEIPU),
		Channel(EEDMAC),
		Channel(EECounters),
		Channel(EESPR),
		Channel(EEVIF),
		Channel(EEGIF),
	},
	{
		Channel(IOPBios),
		Channel(IOPMemcards),
		Channel(IOPPAD),
		Channel(IOPR3000A),
		Channel(IOPCOP2),
		Channel(IOPMemory),
		Channel(IOPKnownHw),
		Channel(IOPUnknownHw),
		Channel(IOPDMAhw),
		Channel(IOPDMAC),
		Channel(IOPCounters),
		Channel(IOPCDVD),
		Channel(IOPMDEC),
	},
};

// The order follows ConsoleLogPack. The first three channels take whole formatted lines, the other
// five collect text.
ConsoleLogPack ConsoleLogging = {
	Channel(ConsoleELF),
	Channel(ConsoleEErecPerf),
	Channel(ConsolePGIF),
	VmChannel(ConsoleEE, EEConsoleColour),
	VmChannel(ConsoleIOP, IOPConsoleColour),
	VmChannel(ConsoleDECI2, EEConsoleColour),
	VmChannel(ConsoleRecording, RecordingColour),
	VmChannel(ConsoleControlInfo, ControlInfoColour),
};

void TraceLogSource::WriteLine(const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	WritePrefixed(*this, Colour, format, args);
	va_end(args);
}

// The colour is cast without a range check, so the caller has to pass a valid ConsoleColour value.
void TraceLogSource::WriteLineInColour(std::int32_t colour, const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	WritePrefixed(*this, static_cast<std::uint32_t>(colour), format, args);
	va_end(args);
}

// Pieces may break anywhere: "Hel" followed by "lo\r\nX" writes "Hello", drops the carriage return
// and leaves "X" in Buffer until more text completes the line.
void VmConsoleLogSource::AppendText(std::string_view text)
{
	for (const char c : text)
	{
		// Control characters and every byte from 0x80 up (negative as a signed byte) are not
		// kept: the machine's text is ASCII and the log's lines stay single lines.
		if (static_cast<std::int8_t>(c) < 0x20)
		{
			// A newline flushes even an empty Buffer, which keeps the machine's blank lines. Other
			// control characters vanish without a substitute, so "a\tb" is logged as "ab".
			if (c == '\n' || Buffer.size() >= LINE_LIMIT)
				Flush();
			continue;
		}
		Buffer.push_back(c);
		// Checked after each character, so Buffer cannot outgrow the limit. A run of 5000
		// characters without a newline writes 4096 and holds back 904.
		if (Buffer.size() >= LINE_LIMIT)
			Flush();
	}
}

// The text is passed on as a view, not as a printf format, since it comes from the running program
// and may contain percent signs.
void VmConsoleLogSource::Flush()
{
	Logging::WriteView(LogLevel::Info, static_cast<ConsoleColour>(Colour), Buffer);
	Buffer.clear();
}
