#pragma once

#include "common/Logging.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Names of one log channel: the short name that prefixes its lines, the name shown in menus
// and what the channel reports.
struct TraceLogDescriptor
{
	const char* ShortName;
	const char* Name;
	const char* Description;
};

// One log channel of the emulated machine. Producers test Enabled before they format a line;
// only the configuration's trace options switch it.
struct TraceLogSource
{
	const TraceLogDescriptor* Descriptor;
	std::uint32_t Colour;
	bool Enabled;

	// One info-level line in the channel's colour, prefixed with its short name padded to 8
	// characters and ": ". Writes whether or not the channel is on: callers test Enabled first.
	void WriteLine(const char* format, ...) const KVEX_PRINTF_FORMAT(2, 3);
	// The same in a colour the caller picks.
	void WriteLineInColour(std::int32_t colour, const char* format, ...) const KVEX_PRINTF_FORMAT(3, 4);
};

// A channel for the virtual machine's own text, which arrives in pieces: the pieces are
// collected into lines, and each line is written when its newline arrives or it reaches
// LINE_LIMIT characters. Control characters and bytes from 0x80 up are dropped. One producer
// thread per channel.
struct VmConsoleLogSource : TraceLogSource
{
	static constexpr std::size_t LINE_LIMIT = 4096;

	std::string Buffer;

	void AppendText(std::string_view text);

private:
	void Flush();
};

// The trace channels, one per switch of the trace-log settings.
struct TraceLogPack
{
	TraceLogSource SIF;

	struct EEPack
	{
		TraceLogSource Bios;
		TraceLogSource Memory;
		TraceLogSource GIFtag;
		TraceLogSource VIFcode;
		TraceLogSource MSKPATH3;
		TraceLogSource R5900;
		TraceLogSource COP0;
		TraceLogSource COP1;
		TraceLogSource COP2;
		TraceLogSource Cache;
		TraceLogSource KnownHw;
		TraceLogSource UnknownHw;
		TraceLogSource DMAhw;
		TraceLogSource IPU;
		TraceLogSource DMAC;
		TraceLogSource Counters;
		TraceLogSource SPR;
		TraceLogSource VIF;
		TraceLogSource GIF;
	} EE;

	struct IOPPack
	{
		TraceLogSource Bios;
		TraceLogSource Memcards;
		TraceLogSource PAD;
		TraceLogSource R3000A;
		TraceLogSource COP2;
		TraceLogSource Memory;
		TraceLogSource KnownHw;
		TraceLogSource UnknownHw;
		TraceLogSource DMAhw;
		TraceLogSource DMAC;
		TraceLogSource Counters;
		TraceLogSource CDVD;
		TraceLogSource MDEC;
	} IOP;
};

extern TraceLogPack TraceLogging;

// The console channels: output of the machine's programs and of the core's own diagnostics,
// switched by the log settings rather than the trace options.
struct ConsoleLogPack
{
	TraceLogSource ELF;
	// The EE recompiler's notes on what slows it down, among them code-page protection.
	TraceLogSource EErecPerf;
	// The PS1 GPU interface's transfers and registers.
	TraceLogSource PGIF;
	// The game's own text from the EE and the IOP, DECI2 logs, input recording's messages and
	// its per-frame controller values.
	VmConsoleLogSource EEConsole;
	VmConsoleLogSource IOPConsole;
	VmConsoleLogSource DECI2;
	VmConsoleLogSource RecordingConsole;
	VmConsoleLogSource ControlInfo;
};

extern ConsoleLogPack ConsoleLogging;
