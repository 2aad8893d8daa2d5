#include "core/EE/R5900Syscall.h"

#include "common/Logging.h"
#include "common/TextUtil.h"
#include "core/Debugger/Breakpoints.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Instructions.h"
#include "core/EE/R5900Interpreter.h"
#include "core/HW/EEConsoleBuffer.h"
#include "core/HW/EECounters.h"
#include "core/HW/GSVideoMode.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <cstring>
#include <string_view>

std::uint32_t Deci2ChannelAddress = 0;
std::uint32_t Deci2Handler = 0;
char Deci2Buffer[DECI2_BUFFER_SIZE] = {};

namespace
{
	// System call numbers.
	constexpr std::uint32_t SYSCALL_SET_GS_CRT = 2;
	constexpr std::uint32_t SYSCALL_EXEC_PS2 = 7;
	constexpr std::uint32_t SYSCALL_SET_TLB_REFILL_HANDLER = 13;
	constexpr std::uint32_t SYSCALL_START_THREAD = 34;
	constexpr std::uint32_t SYSCALL_REFER_THREAD_STATUS = 41;
	constexpr std::uint32_t SYSCALL_INIT_HEAP = 60;
	constexpr std::uint32_t SYSCALL_SET_OSD_CONFIG = 74;
	constexpr std::uint32_t SYSCALL_GET_OSD_CONFIG = 75;
	constexpr std::uint32_t SYSCALL_SET_OSD_CONFIG2 = 110;
	constexpr std::uint32_t SYSCALL_GET_OSD_CONFIG2 = 111;
	constexpr std::uint32_t SYSCALL_PRINT = 117;
	constexpr std::uint32_t SYSCALL_DECI2 = 124;
	constexpr std::uint32_t SYSCALL_GET_MEMORY_SIZE = 127;

	// Deci2 requests.
	constexpr std::uint32_t DECI2_OPEN = 1;
	constexpr std::uint32_t DECI2_CLOSE = 2;
	constexpr std::uint32_t DECI2_SEND = 3;
	constexpr std::uint32_t DECI2_PRINT = 16;
	// A sent packet: a 12-byte header before its text.
	constexpr std::uint32_t DECI2_HEADER_SIZE = 12;

	// The BIOS code that the thread-list search looks for, and where.
	constexpr std::uint32_t THREAD_LIST_SEARCH_START = 0x80000000;
	constexpr std::uint32_t THREAD_LIST_SEARCH_LAST = 0x80004ffc;
	constexpr std::uint32_t THREAD_LIST_PATTERN[3] = {0xac420000, 0, 0};
	constexpr std::uint32_t THREAD_LIST_OFFSET_WORD = 24;
	constexpr std::uint32_t THREAD_LIST_BASE = 0x8000fff8;
	constexpr std::uint32_t THREAD_LIST_NOT_FOUND = 0xffffffff;

	// Guest strings are read in pieces no longer than this.
	constexpr std::uint32_t GUEST_STRING_LIMIT = 4096;

	std::uint32_t LowWord(const GprRegister& reg)
	{
		return reg.UL[0];
	}

	// Reads a NUL-terminated guest string into out (capacity bytes, NUL included) without raising
	// a guest exception: the read stops at the first page that is not plain memory. Returns its
	// length.
	std::uint32_t PeekGuestString(std::uint32_t address, char* out, std::uint32_t capacity)
	{
		std::uint32_t length = 0;
		while (length + 1 < capacity)
		{
			const std::uint32_t page_left = VTLB_PAGE_SIZE - (address & VTLB_PAGE_MASK);
			const std::uint32_t piece = std::min(page_left, capacity - 1 - length);
			if (!vtlb_CopyFromRam(address, out + length, piece))
				break;
			const void* nul = std::memchr(out + length, 0, piece);
			if (nul)
			{
				length = static_cast<std::uint32_t>(static_cast<const char*>(nul) - out);
				out[length] = '\0';
				return length;
			}
			length += piece;
			address += piece;
		}
		out[length] = '\0';
		return length;
	}

	std::uint32_t PeekGuestWord(std::uint32_t address, bool& valid)
	{
		return vtlb_PeekRam32(address, valid);
	}

	// SetGsCrt: the name and GS video mode of each CRTC mode the BIOS knows.
	struct CrtMode
	{
		std::uint32_t mode;
		const char* name;
		GSVideoMode video_mode;
	};
	constexpr CrtMode CRT_MODES[] = {
		{0, "NTSC 640x448 @ 59.940 (59.82)", GSVideoMode::NTSC},
		{2, "NTSC 640x448 @ 59.940 (59.82)", GSVideoMode::NTSC},
		{1, "PAL  640x512 @ 50.000 (49.76)", GSVideoMode::PAL},
		{3, "PAL  640x512 @ 50.000 (49.76)", GSVideoMode::PAL},
		{26, "VESA 640x480 @ 59.940", GSVideoMode::VESA},
		{27, "VESA 640x480 @ 72.809", GSVideoMode::VESA},
		{28, "VESA 640x480 @ 75.000", GSVideoMode::VESA},
		{29, "VESA 640x480 @ 85.008", GSVideoMode::VESA},
		{42, "VESA 800x600 @ 56.250", GSVideoMode::VESA},
		{43, "VESA 800x600 @ 60.317", GSVideoMode::VESA},
		{44, "VESA 800x600 @ 72.188", GSVideoMode::VESA},
		{45, "VESA 800x600 @ 75.000", GSVideoMode::VESA},
		{46, "VESA 800x600 @ 85.061", GSVideoMode::VESA},
		{59, "VESA 1024x768 @ 60.004", GSVideoMode::VESA},
		{60, "VESA 1024x768 @ 70.069", GSVideoMode::VESA},
		{61, "VESA 1024x768 @ 75.029", GSVideoMode::VESA},
		{62, "VESA 1024x768 @ 84.997", GSVideoMode::VESA},
		{74, "VESA 1280x1024 @ 63.981", GSVideoMode::VESA},
		{75, "VESA 1280x1024 @ 79.976", GSVideoMode::VESA},
		{80, "SDTV   720x480 @ 59.94", GSVideoMode::SDTV_480P},
		{81, "HDTV 1920x1080 @ 60.00", GSVideoMode::HDTV_1080I},
		{82, "HDTV  1280x720 @ ??.???", GSVideoMode::HDTV_720P},
		{83, "SDTV   768x576 @ ??.???", GSVideoMode::SDTV_576P},
		{84, "HDTV 1920x1080 @ ??.???", GSVideoMode::HDTV_1080P},
		{114, "DVD NTSC 640x448 @ ??.???", GSVideoMode::DVD_NTSC},
		{130, "DVD NTSC 640x448 @ ??.???", GSVideoMode::DVD_NTSC},
		{115, "DVD PAL 720x480 @ ??.???", GSVideoMode::DVD_PAL},
		{131, "DVD PAL 720x480 @ ??.???", GSVideoMode::DVD_PAL},
	};

	void SetGsCrt()
	{
		const bool interlaced = (LowWord(cpuRegs.GPR.n.a0) & 1) != 0;
		const std::uint32_t mode = LowWord(cpuRegs.GPR.n.a1) & 0xff;
		const bool frame = (LowWord(cpuRegs.GPR.n.a2) & 1) != 0;

		const char* name = "";
		GSVideoMode video_mode = GSVideoMode::Unknown;
		const auto known = std::find_if(std::begin(CRT_MODES), std::end(CRT_MODES), [mode](const CrtMode& m) { return m.mode == mode; });
		if (known != std::end(CRT_MODES))
		{
			name = known->name;
			video_mode = known->video_mode;
		}
		else
		{
			Logging::VerboseErrorPrintf("Mode %x is not supported. Report me upstream", mode);
		}

		// The timing code reads the interlace flag when the mode changes.
		EEVideoInterlaced = interlaced ? 1 : 0;
		SetGSVideoMode(video_mode);
		Logging::VerboseWarningPrintf("Set GS CRTC configuration. %s %s (%s)", name,
			interlaced ? "Interlaced" : "Progressive", frame ? "FRAME" : "FIELD");
	}

	void FindBiosThreadList()
	{
		if (BiosInfo.BiosThreadListAddress != BiosThreadListNotSearched)
			return;
		for (std::uint32_t address = THREAD_LIST_SEARCH_START; address <= THREAD_LIST_SEARCH_LAST; address += 4)
		{
			std::uint32_t words[3];
			if (!vtlb_CopyFromRam(address, words, sizeof(words)) || std::memcmp(words, THREAD_LIST_PATTERN, sizeof(words)) != 0)
				continue;
			bool valid;
			const std::uint32_t offset = PeekGuestWord(address + THREAD_LIST_OFFSET_WORD, valid) & 0xffff;
			BiosInfo.BiosThreadListAddress = THREAD_LIST_BASE + offset;
			Logging::VerbosePrintf(
				"BIOS: Successfully found the instruction pattern. Assuming the thread list is here: %0x",
				BiosInfo.BiosThreadListAddress);
			return;
		}
		BiosInfo.BiosThreadListAddress = THREAD_LIST_NOT_FOUND;
		Logging::InfoWarningPrintf("BIOS Warning: Unable to get a thread list offset. The debugger thread and stack "
								   "frame views will not be functional.");
	}

	// 75: answered from the BIOS configuration unless the BIOS is to answer it, and then passed on
	// as call 74. Guest memory is written through the faulting path, as the BIOS would: nothing
	// here may hold an object with a destructor.
	void GetOsdConfig()
	{
		if (BiosInfo.SmallImage || BiosInfo.OsdParamPassThrough1)
			return;
		ReadBiosOsdConfig();
		vtlb_WriteVirtual32(LowWord(cpuRegs.GPR.n.a0), BiosInfo.OsdConfigWord1);
		GprRegister& v1 = cpuRegs.GPR.n.v1;
		if (v1.SL[0] >= 0)
			v1.UC[0] = SYSCALL_SET_OSD_CONFIG;
		else
			v1.SD[0] = -static_cast<std::int64_t>(SYSCALL_SET_OSD_CONFIG);
		BiosInfo.OsdParamPassThrough1 = true;
	}

	void SetOsdConfig2()
	{
		if (BiosInfo.OsdParamPassThrough2)
			return;
		ReadBiosOsdConfig();
		const std::uint32_t source = LowWord(cpuRegs.GPR.n.a0);
		const std::int32_t count = cpuRegs.GPR.n.a1.SL[0];
		const std::uint32_t offset = LowWord(cpuRegs.GPR.n.a2);
		if (offset == 0 && count > 3)
			BiosInfo.OsdParamPassThrough2 = true;
		if (offset < 4 && count > 0)
		{
			std::uint32_t index = offset;
			for (std::int32_t copied = 0; index < 4 && copied < count; copied++)
				BiosInfo.OsdConfigWord2[index++] = vtlb_ReadVirtual8(source + static_cast<std::uint32_t>(copied));
		}
	}

	// 111: answered here unless the BIOS takes it; true when answered.
	bool GetOsdConfig2()
	{
		if (BiosInfo.SmallImage || BiosInfo.OsdParamPassThrough2)
			return false;
		ReadBiosOsdConfig();
		const std::uint32_t destination = LowWord(cpuRegs.GPR.n.a0);
		const std::int32_t count = cpuRegs.GPR.n.a1.SL[0];
		std::uint32_t offset = LowWord(cpuRegs.GPR.n.a2);
		if (static_cast<std::int64_t>(count) + offset > 2)
			Logging::InfoWarningPrintf("Warning: GetOsdConfigParam2 Reading extended language/version configs, may be incorrect!");
		for (std::int32_t i = 0; i < count; i++)
		{
			const std::uint8_t byte = offset < 4 ? BiosInfo.OsdConfigWord2[offset++] : 0;
			vtlb_WriteVirtual8(destination + static_cast<std::uint32_t>(i), byte);
		}
		return true;
	}

	void Print()
	{
		const std::uint32_t format = LowWord(cpuRegs.GPR.n.a0);
		if (format == 0)
			return;
		const cpuRegisters& r = cpuRegs;
		const std::uint32_t args[7] = {r.GPR.n.a1.UL[0], r.GPR.n.a2.UL[0], r.GPR.n.a3.UL[0], r.GPR.n.t0.UL[0],
			r.GPR.n.t1.UL[0], r.GPR.n.t2.UL[0], r.GPR.n.t3.UL[0]};
		char text[SYSCALL_PRINT_LIMIT + 1];
		const std::uint32_t length = FormatGuestPrintf(format, args, 7, text);
		if (EEConsoleBuffer::IsEnabled())
			EEConsoleBuffer::Append(std::string_view(text, length));
	}

	void AppendShiftJis(const char* text)
	{
		if (EEConsoleBuffer::IsEnabled())
			EEConsoleBuffer::Append(ShiftJisToUtf8(text));
	}

	// The Deci2 channel reads and writes guest memory only where that raises no guest exception:
	// it is a debugging side channel.
	void Deci2Call()
	{
		const std::uint32_t request = LowWord(cpuRegs.GPR.n.a0);
		const std::uint32_t block = LowWord(cpuRegs.GPR.n.a1);
		bool valid;
		switch (request)
		{
			case DECI2_OPEN:
				if (block != 0)
				{
					Deci2ChannelAddress = PeekGuestWord(block + 4, valid);
					Deci2Handler = PeekGuestWord(block + 8, valid);
				}
				else
				{
					Deci2Handler = 0;
					Logging::VerboseWarningPrintf("Deci2Call.Open > NULL address ignored.");
				}
				break;

			case DECI2_CLOSE:
				Deci2ChannelAddress = 0;
				Deci2Handler = 0;
				break;

			case DECI2_SEND:
			{
				if (Deci2ChannelAddress == 0)
					break;
				const std::uint32_t length = PeekGuestWord(Deci2ChannelAddress + 4, valid);
				if (valid && length > DECI2_HEADER_SIZE)
				{
					const std::uint32_t count = std::min(length - DECI2_HEADER_SIZE, DECI2_BUFFER_SIZE - 1);
					const std::uint32_t data = PeekGuestWord(Deci2ChannelAddress + 16, valid) + DECI2_HEADER_SIZE;
					std::memset(Deci2Buffer, 0, sizeof(Deci2Buffer));
					vtlb_CopyFromRam(data, Deci2Buffer, count);
					Deci2Buffer[count] = '\0';
					AppendShiftJis(Deci2Buffer);
				}
				const std::uint32_t zero = 0;
				vtlb_PokeRam32(Deci2ChannelAddress + 12, &zero);
				break;
			}

			case DECI2_PRINT:
				if (EEConsoleBuffer::IsEnabled())
				{
					char text[GUEST_STRING_LIMIT];
					const std::uint32_t address = PeekGuestWord(block, valid);
					if (valid)
						PeekGuestString(address, text, sizeof(text));
					else
						text[0] = '\0';
					AppendShiftJis(text);
				}
				break;

			default:
				break;
		}
	}

	// A bounded printf of guest arguments ---------------------------------------------------------
	//
	// The guest's format never reaches the host's printf: every conversion is formatted here, so
	// that no guest text can ask for a host pointer (%n, %s on a guest word) or a wider argument
	// than the 32-bit words it passes.

	class PrintOutput
	{
	public:
		explicit PrintOutput(char* data) : m_data(data) { m_data[0] = '\0'; }

		std::uint32_t Space() const { return SYSCALL_PRINT_LIMIT - m_length; }
		std::uint32_t Length() const { return m_length; }

		void Append(const char* text, std::uint32_t length)
		{
			const std::uint32_t n = std::min(length, Space());
			std::memcpy(m_data + m_length, text, n);
			m_length += n;
			m_data[m_length] = '\0';
		}

		void Repeat(char c, std::uint32_t count)
		{
			const std::uint32_t n = std::min(count, Space());
			std::memset(m_data + m_length, c, n);
			m_length += n;
			m_data[m_length] = '\0';
		}

	private:
		char* m_data;
		std::uint32_t m_length = 0;
	};

	// One parsed conversion.
	struct PrintDirective
	{
		bool left = false;
		bool plus = false;
		bool space = false;
		bool alternate = false;
		bool zero = false;
		std::uint32_t width = 0;
		// -1 when none was given.
		std::int32_t precision = -1;
		char conversion = '\0';
	};

	// Parses a decimal field; values past the output's size are kept at that size.
	std::uint32_t ParseNumber(const char* text, std::uint32_t& i)
	{
		std::uint32_t value = 0;
		while (text[i] >= '0' && text[i] <= '9')
		{
			value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(text[i] - '0'), SYSCALL_PRINT_LIMIT);
			i++;
		}
		return value;
	}

	// Pads `body` (after `prefix`, the sign or base prefix) to the width.
	void AppendPadded(PrintOutput& output, const PrintDirective& directive, const char* prefix, std::uint32_t prefix_length,
		std::uint32_t leading_zeros, const char* body, std::uint32_t body_length)
	{
		const std::uint32_t length = prefix_length + leading_zeros + body_length;
		const std::uint32_t pad = directive.width > length ? directive.width - length : 0;
		if (!directive.left)
			output.Repeat(' ', pad);
		output.Append(prefix, prefix_length);
		output.Repeat('0', leading_zeros);
		output.Append(body, body_length);
		if (directive.left)
			output.Repeat(' ', pad);
	}

	void FormatInteger(PrintOutput& output, const PrintDirective& directive, std::uint32_t value)
	{
		const bool is_signed = directive.conversion == 'd' || directive.conversion == 'i';
		const bool negative = is_signed && static_cast<std::int32_t>(value) < 0;
		const std::uint32_t magnitude = negative ? 0u - value : value;
		const std::uint32_t base = (directive.conversion == 'o') ? 8 : (directive.conversion == 'x' || directive.conversion == 'X' || directive.conversion == 'p') ? 16 : 10;
		const char* digit_set = directive.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

		// Digits, last first.
		char digits[16];
		std::uint32_t count = 0;
		for (std::uint32_t v = magnitude; v != 0; v /= base)
			digits[count++] = digit_set[v % base];
		// A precision of 0 prints nothing for 0; otherwise 0 is one digit.
		if (count == 0 && directive.precision != 0)
			digits[count++] = '0';
		char body[16];
		for (std::uint32_t k = 0; k < count; k++)
			body[k] = digits[count - 1 - k];

		char prefix[2];
		std::uint32_t prefix_length = 0;
		if (negative)
			prefix[prefix_length++] = '-';
		else if (is_signed && directive.plus)
			prefix[prefix_length++] = '+';
		else if (is_signed && directive.space)
			prefix[prefix_length++] = ' ';
		if (directive.conversion == 'p' || (directive.alternate && base == 16 && magnitude != 0))
		{
			prefix[prefix_length++] = '0';
			prefix[prefix_length++] = directive.conversion == 'X' ? 'X' : 'x';
		}

		std::uint32_t leading_zeros = 0;
		if (directive.precision > 0 && static_cast<std::uint32_t>(directive.precision) > count)
			leading_zeros = static_cast<std::uint32_t>(directive.precision) - count;
		// The alternate octal form starts with a 0.
		if (directive.alternate && base == 8 && leading_zeros == 0 && (count == 0 || body[0] != '0'))
			leading_zeros = 1;
		// The 0 flag pads with zeros when no precision is given.
		if (directive.zero && !directive.left && directive.precision < 0 && directive.width > prefix_length + count + leading_zeros)
			leading_zeros = directive.width - prefix_length - count;

		AppendPadded(output, directive, prefix, prefix_length, leading_zeros, body, count);
	}
} // namespace

std::uint32_t FormatGuestPrintf(std::uint32_t format, const std::uint32_t* args, std::uint32_t arg_count, char* out)
{
	char fmt[GUEST_STRING_LIMIT];
	PeekGuestString(format, fmt, sizeof(fmt));

	PrintOutput output(out);
	std::uint32_t next_arg = 0;
	auto next = [&]() -> std::uint32_t { return next_arg < arg_count ? args[next_arg++] : 0; };

	std::uint32_t i = 0;
	while (fmt[i] != '\0' && output.Space() > 0)
	{
		if (fmt[i] != '%')
		{
			const std::uint32_t start = i;
			while (fmt[i] != '\0' && fmt[i] != '%')
				i++;
			output.Append(fmt + start, i - start);
			continue;
		}

		const std::uint32_t start = i++;
		if (fmt[i] == '%')
		{
			output.Append("%", 1);
			i++;
			continue;
		}

		PrintDirective directive;
		for (;; i++)
		{
			const char c = fmt[i];
			if (c == '-')
				directive.left = true;
			else if (c == '+')
				directive.plus = true;
			else if (c == ' ')
				directive.space = true;
			else if (c == '#')
				directive.alternate = true;
			else if (c == '0')
				directive.zero = true;
			else
				break;
		}

		if (fmt[i] == '*')
		{
			const std::int32_t value = static_cast<std::int32_t>(next());
			if (value < 0)
				directive.left = true;
			const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
			directive.width = std::min<std::uint32_t>(magnitude, SYSCALL_PRINT_LIMIT);
			i++;
		}
		else
		{
			directive.width = ParseNumber(fmt, i);
		}

		if (fmt[i] == '.')
		{
			i++;
			if (fmt[i] == '*')
			{
				const std::int32_t value = static_cast<std::int32_t>(next());
				directive.precision = value < 0 ? -1 : static_cast<std::int32_t>(std::min<std::uint32_t>(value, SYSCALL_PRINT_LIMIT));
				i++;
			}
			else
			{
				directive.precision = static_cast<std::int32_t>(ParseNumber(fmt, i));
			}
		}

		// Every argument is a 32-bit word, whatever length the guest's format names.
		while (fmt[i] != '\0' && std::strchr("hlLqjzt", fmt[i]))
			i++;

		directive.conversion = fmt[i];
		if (directive.conversion == '\0' || !std::strchr("diuxXocsp", directive.conversion))
		{
			// Not one this formatter knows: the text stands as it is.
			if (directive.conversion != '\0')
				i++;
			output.Append(fmt + start, i - start);
			continue;
		}
		i++;

		// Widths and precisions never exceed the space left.
		const std::uint32_t space_left = output.Space();
		directive.width = std::min(directive.width, space_left);
		if (directive.precision > static_cast<std::int32_t>(space_left))
			directive.precision = static_cast<std::int32_t>(space_left);

		const std::uint32_t value = next();
		if (directive.conversion == 's')
		{
			char text[SYSCALL_PRINT_LIMIT + 1];
			std::uint32_t length = PeekGuestString(value, text, sizeof(text));
			if (directive.precision >= 0)
				length = std::min(length, static_cast<std::uint32_t>(directive.precision));
			AppendPadded(output, directive, "", 0, 0, text, length);
		}
		else if (directive.conversion == 'c')
		{
			// A NUL character would end the text early: it prints as nothing.
			const char c = static_cast<char>(value & 0xff);
			AppendPadded(output, directive, "", 0, 0, &c, c != '\0' ? 1 : 0);
		}
		else
		{
			FormatInteger(output, directive, value);
		}
	}
	return output.Length();
}

void ResetDeci2State()
{
	Deci2ChannelAddress = 0;
	Deci2Handler = 0;
	std::memset(Deci2Buffer, 0, sizeof(Deci2Buffer));
}

bool FreezeDeci2State(SaveStateBase& state)
{
	if (!state.MatchSectionTag("deci2"))
		return false;
	state.Freeze(Deci2ChannelAddress);
	state.Freeze(Deci2Handler);
	state.FreezeMem(Deci2Buffer, sizeof(Deci2Buffer));
	// A loaded text is used as a string: it ends inside the buffer whatever the file held.
	Deci2Buffer[DECI2_BUFFER_SIZE - 1] = '\0';
	return !state.HasError();
}

void R5900Interp_SYSCALL()
{
	const std::int32_t v1 = cpuRegs.GPR.n.v1.SL[0];
	const std::uint32_t magnitude = v1 < 0 ? 0u - static_cast<std::uint32_t>(v1) : static_cast<std::uint32_t>(v1);
	const std::uint32_t call = magnitude & 0xff;

	switch (call)
	{
		case SYSCALL_SET_GS_CRT:
			SetGsCrt();
			break;

		case SYSCALL_EXEC_PS2:
			if (VMManager::BreakAtEntryRequest == 1)
			{
				Breakpoints::AddBreakpoint(DebugCpu::EE, LowWord(cpuRegs.GPR.n.a0), true, true);
				VMManager::BreakAtEntryRequest = 0;
			}
			break;

		case SYSCALL_SET_TLB_REFILL_HANDLER:
			Logging::VerboseWarningPrintf("A tlb refill handler is set. New handler %x", LowWord(cpuRegs.GPR.n.a1));
			break;

		case SYSCALL_START_THREAD:
		case SYSCALL_REFER_THREAD_STATUS:
			FindBiosThreadList();
			break;

		case SYSCALL_INIT_HEAP:
			if (GetEERamSizeSetting() && LowWord(cpuRegs.GPR.n.a1) == 0xffffffff)
				cpuRegs.GPR.n.a1.UL[0] = EERamSize() - LowWord(cpuRegs.GPR.n.a2);
			break;

		case SYSCALL_SET_OSD_CONFIG:
			BiosInfo.OsdParamPassThrough1 = true;
			break;

		case SYSCALL_GET_OSD_CONFIG:
			GetOsdConfig();
			break;

		case SYSCALL_SET_OSD_CONFIG2:
			SetOsdConfig2();
			break;

		case SYSCALL_GET_OSD_CONFIG2:
			if (GetOsdConfig2())
				return;
			break;

		case SYSCALL_PRINT:
			Print();
			break;

		case SYSCALL_DECI2:
			Deci2Call();
			break;

		case SYSCALL_GET_MEMORY_SIZE:
			if (GetEERamSizeSetting())
			{
				cpuRegs.GPR.n.v0.UL[0] = EERamSize();
				return;
			}
			break;

		default:
			break;
	}

	// The BIOS's own handler follows, for the instruction itself.
	cpuRegs.pc -= 4;
	cpuException(EXCEPTION_SYSCALL, cpuRegs.inBranch);
}
