// The EE's SYSCALL: the BIOS services it watches or answers before the BIOS's own handler, and the
// bounded printf of the console print call.

#include "core/Debugger/Breakpoints.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Syscall.h"
#include "core/HW/EEConsoleBuffer.h"
#include "core/HW/EECounters.h"
#include "core/HW/GSVideoMode.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include "EeTestRig.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <string>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	constexpr std::uint32_t STRINGS = 0x80200000;
	constexpr std::uint32_t BLOCK = 0x80300000;
	constexpr std::uint32_t OUT = 0x80310000;

	class R5900Syscall : public testing::Test
	{
	protected:
		void SetUp() override
		{
			BiosInfo.BiosThreadListAddress = BiosThreadListNotSearched;
			BiosInfo.SmallImage = false;
			EEConsoleBuffer::SetEnabled(true);
		}

		void TearDown() override
		{
			EEConsoleBuffer::SetEnabled(false);
			BiosInfo = BiosInformation{};
			SetGSVideoMode(GSVideoMode::Uninitialized);
		}

		static std::uint64_t& R(Gpr g) { return cpuRegs.GPR.r[g.n].UD[0]; }

		// SYSCALL with v1 = call; true when the BIOS's handler was entered (exception 0x20 reported
		// at the system call itself), false when the call was answered here.
		bool Syscall(std::int64_t call)
		{
			R(v1) = static_cast<std::uint64_t>(call);
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			a.syscall();
			EeTestRig::EmitExit(a, zero);
			const EeRunResult result = rig.Run(a.Finish());
			EXPECT_TRUE(result.exited);
			if (!result.by_exception)
				return false;
			EXPECT_EQ(result.vector, 0xbfc00380u);
			EXPECT_EQ(result.value, 0x20u);
			EXPECT_EQ(cpuRegs.CP0[COP0_EPC], EeTestRig::CODE_ADDRESS);
			return true;
		}

		static void PutString(std::uint32_t address, const std::string& text)
		{
			ASSERT_TRUE(vtlb_CopyToRam(address, text.c_str(), text.size() + 1));
		}

		static void PutWords(std::uint32_t address, std::initializer_list<std::uint32_t> words)
		{
			for (const std::uint32_t w : words)
			{
				ASSERT_TRUE(vtlb_CopyToRam(address, &w, 4));
				address += 4;
			}
		}

		static std::uint32_t Word(std::uint32_t address)
		{
			std::uint32_t w = 0;
			EXPECT_TRUE(vtlb_CopyFromRam(address, &w, 4));
			return w;
		}

		static std::string Format(const std::string& format, std::initializer_list<std::uint32_t> args)
		{
			PutString(STRINGS, format);
			std::uint32_t words[7] = {};
			std::copy(args.begin(), args.end(), words);
			char out[SYSCALL_PRINT_LIMIT + 1];
			const std::uint32_t length = FormatGuestPrintf(STRINGS, words, 7, out);
			EXPECT_EQ(length, std::strlen(out));
			return std::string(out, length);
		}

		EeTestRig rig;
	};

	TEST_F(R5900Syscall, SetGsCrtSetsTheVideoModeAndLogsIt)
	{
		struct Case
		{
			std::uint32_t mode;
			const char* name;
			GSVideoMode video_mode;
		};
		const Case cases[] = {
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
			// Only the low byte of the mode is read.
			{0x1000 | 3, "PAL  640x512 @ 50.000 (49.76)", GSVideoMode::PAL},
			{4, nullptr, GSVideoMode::Unknown},
			{255, nullptr, GSVideoMode::Unknown},
		};
		int variant = 0;
		for (const Case& c : cases)
		{
			rig.Reset();
			SetUp();
			const bool interlaced = (variant & 1) != 0;
			const bool frame = (variant & 2) != 0;
			variant++;
			R(a0) = interlaced ? 0x11 : 0x10;
			R(a1) = c.mode;
			R(a2) = frame ? 3 : 2;
			// Forget the last timing, so that every call retimes the video and says so.
			EEVSyncTiming = {};
			LogCapture log;
			// The call number is the low byte of |v1|: -2 and 0x102 are call 2 too.
			EXPECT_TRUE(Syscall(variant % 3 == 0 ? -2 : (variant % 3 == 1 ? 2 : 0x102)));
			EXPECT_EQ(GetGSVideoMode(), c.video_mode) << c.mode;
			EXPECT_EQ(EEVideoInterlaced, interlaced ? 1 : 0) << c.mode;
			std::string expected;
			if (!c.name)
			{
				expected = fmt::format("Mode {:x} is not supported. Report me upstream\n", c.mode & 0xff);
				expected += "OLVIX-Counters: Unknown video mode detected\n";
			}
			expected += fmt::format("UpdateVSyncRate: Mode Changed to {}.\n", GetVideoModeName());
			expected += fmt::format("Set GS CRTC configuration. {} {} ({})\n", c.name ? c.name : "",
				interlaced ? "Interlaced" : "Progressive", frame ? "FRAME" : "FIELD");
			// The frame pacing that the retiming sets off logs its own figures.
			std::string logged;
			for (const std::string& line : log.lines())
			{
				if (!line.starts_with("Frame rate: "))
					logged += line + "\n";
			}
			EXPECT_EQ(logged, expected) << c.mode;
		}
	}

	TEST_F(R5900Syscall, WatchedCallsLogAndGoToTheBios)
	{
		R(a1) = 0x80001234;
		LogCapture log;
		EXPECT_TRUE(Syscall(13));
		EXPECT_EQ(log.text(), "A tlb refill handler is set. New handler 80001234\n");

		// 7 puts a breakpoint at the entry once, when asked.
		rig.Reset();
		R(a0) = 0x00100008;
		EXPECT_TRUE(Syscall(7));
		EXPECT_FALSE(Breakpoints::HasBreakpointAt(DebugCpu::EE, 0x00100008));
		VMManager::BreakAtEntryRequest = 1;
		EXPECT_TRUE(Syscall(7));
		EXPECT_TRUE(Breakpoints::HasBreakpointAt(DebugCpu::EE, 0x00100008));
		ASSERT_EQ(Breakpoints::GetBreakpoints().size(), 1u);
		EXPECT_TRUE(Breakpoints::GetBreakpoints()[0].temporary);
		EXPECT_EQ(VMManager::BreakAtEntryRequest, 0);

		// Unknown calls go to the BIOS unchanged.
		rig.Reset();
		R(a0) = 5;
		EXPECT_TRUE(Syscall(200));
		EXPECT_EQ(R(a0), 5u);
	}

	TEST_F(R5900Syscall, ThreadListIsSearchedOnceForTheDebugger)
	{
		for (const std::int64_t call : {34, 41})
		{
			rig.Reset();
			SetUp();
			PutWords(0x80003000, {0xac420000, 0, 0, 0x11111111, 0x22222222, 0x33333333, 0xabcd1234});
			LogCapture log;
			EXPECT_TRUE(Syscall(call));
			EXPECT_EQ(BiosInfo.BiosThreadListAddress, 0x8000fff8u + 0x1234);
			EXPECT_EQ(log.text(), "BIOS: Successfully found the instruction pattern. Assuming the thread list is here: "
								  "8001122c\n");

			// Found once, never searched again.
			PutWords(0x80003000, {0});
			EXPECT_TRUE(Syscall(call));
			EXPECT_EQ(BiosInfo.BiosThreadListAddress, 0x8000fff8u + 0x1234);
		}

		rig.Reset();
		SetUp();
		// The pattern just past the searched range is not found.
		PutWords(0x80005000, {0xac420000, 0, 0});
		LogCapture log;
		EXPECT_TRUE(Syscall(41));
		EXPECT_EQ(BiosInfo.BiosThreadListAddress, 0xffffffffu);
		EXPECT_EQ(log.text(), "BIOS Warning: Unable to get a thread list offset. The debugger thread and stack frame "
							  "views will not be functional.\n");
	}

	TEST_F(R5900Syscall, ExtraMemoryCallsWithThe128MBSetting)
	{
		for (const bool extended : {false, true})
		{
			rig.Reset();
			SetEERamSize(extended ? 1 : 0);
			R(a1) = 0x12345678ffffffffULL;
			R(a2) = 0x100000;
			EXPECT_TRUE(Syscall(60));
			EXPECT_EQ(R(a1), extended ? 0x1234567807f00000ULL : 0x12345678ffffffffULL);

			R(a1) = 0x10000;
			EXPECT_TRUE(Syscall(60));
			EXPECT_EQ(R(a1), 0x10000u);

			R(v0) = 0xaaaaaaaa00000000ULL;
			EXPECT_EQ(Syscall(127), !extended);
			EXPECT_EQ(R(v0), extended ? 0xaaaaaaaa08000000ULL : 0xaaaaaaaa00000000ULL);
		}
	}

	TEST_F(R5900Syscall, OsdConfigurationCallsAnswerFromTheBiosConfiguration)
	{
		auto fake_bios = [] {
			BiosInfo.SmallImage = false;
			BiosInfo.OsdConfigRead = true;
			BiosInfo.OsdConfigWord1 = 0x1234abcd;
			BiosInfo.OsdConfigWord2 = {0x11, 0x22, 0x33, 0x44};
			BiosInfo.OsdParamPassThrough1 = false;
			BiosInfo.OsdParamPassThrough2 = false;
		};

		// 75 writes the word and goes on as 74, keeping the sign of v1.
		for (const std::int64_t call : {75, -75})
		{
			rig.Reset();
			fake_bios();
			R(a0) = OUT;
			EXPECT_TRUE(Syscall(call));
			EXPECT_EQ(Word(OUT), 0x1234abcdu);
			EXPECT_EQ(R(v1), call > 0 ? 74u : static_cast<std::uint64_t>(-74));
			EXPECT_TRUE(BiosInfo.OsdParamPassThrough1);
		}
		// Once passed through, or with a short BIOS image, the BIOS answers.
		for (const bool small : {false, true})
		{
			rig.Reset();
			fake_bios();
			BiosInfo.OsdParamPassThrough1 = !small;
			BiosInfo.SmallImage = small;
			R(a0) = OUT;
			EXPECT_TRUE(Syscall(75));
			EXPECT_EQ(Word(OUT), 0u);
			EXPECT_EQ(R(v1), 75u);
		}
		rig.Reset();
		fake_bios();
		EXPECT_TRUE(Syscall(74));
		EXPECT_TRUE(BiosInfo.OsdParamPassThrough1);

		// 111 reads count bytes of parameter 2 from an offset, zeros past its 4 bytes.
		struct Read
		{
			std::int32_t count;
			std::uint32_t offset;
			std::uint32_t word0, word1;
			bool warns;
		};
		const Read reads[] = {
			{2, 0, 0x2211, 0, false},
			{2, 1, 0x3322, 0, true},
			{6, 2, 0x00004433, 0, true},
			{0, 0, 0, 0, false},
		};
		for (const Read& r : reads)
		{
			rig.Reset();
			fake_bios();
			R(a0) = OUT;
			R(a1) = static_cast<std::uint32_t>(r.count);
			R(a2) = r.offset;
			LogCapture log;
			EXPECT_FALSE(Syscall(111));
			EXPECT_EQ(Word(OUT), r.word0) << r.count << " " << r.offset;
			EXPECT_EQ(Word(OUT + 4), r.word1) << r.count << " " << r.offset;
			EXPECT_EQ(log.contains("GetOsdConfigParam2 Reading extended language/version configs, may be incorrect!"), r.warns);
		}
		rig.Reset();
		fake_bios();
		BiosInfo.OsdParamPassThrough2 = true;
		R(a0) = OUT;
		R(a1) = 4;
		EXPECT_TRUE(Syscall(111));
		EXPECT_EQ(Word(OUT), 0u);

		// 110 stores bytes into parameter 2; a whole write from offset 0 passes later calls through.
		struct Write
		{
			std::int32_t count;
			std::uint32_t offset;
			std::array<std::uint8_t, 4> word2;
			bool passes_through;
		};
		const Write writes[] = {
			{2, 1, {0x11, 0xa0, 0xa1, 0x44}, false},
			{8, 2, {0x11, 0x22, 0xa0, 0xa1}, false},
			{4, 0, {0xa0, 0xa1, 0xa2, 0xa3}, true},
			{0, 0, {0x11, 0x22, 0x33, 0x44}, false},
			{3, 4, {0x11, 0x22, 0x33, 0x44}, false},
		};
		for (const Write& w : writes)
		{
			rig.Reset();
			fake_bios();
			PutWords(OUT, {0xa3a2a1a0});
			R(a0) = OUT;
			R(a1) = static_cast<std::uint32_t>(w.count);
			R(a2) = w.offset;
			EXPECT_TRUE(Syscall(110));
			EXPECT_EQ(BiosInfo.OsdConfigWord2, w.word2) << w.count << " " << w.offset;
			EXPECT_EQ(BiosInfo.OsdParamPassThrough2, w.passes_through) << w.count << " " << w.offset;
		}
	}

	TEST_F(R5900Syscall, PrintFormatsTheGuestStringToTheConsole)
	{
		PutString(STRINGS + 0x800, "world");
		PutString(STRINGS, "hello %s %d %x\n");
		R(a0) = STRINGS;
		R(a1) = STRINGS + 0x800;
		R(a2) = static_cast<std::uint32_t>(-42);
		R(a3) = 0xbeef;
		LogCapture log;
		EXPECT_TRUE(Syscall(117));
		EXPECT_EQ(log.text(), "hello world -42 beef\n");

		// Without a string, or with the console off, nothing is printed.
		R(a0) = 0;
		LogCapture nothing;
		EXPECT_TRUE(Syscall(117));
		R(a0) = STRINGS;
		EEConsoleBuffer::SetEnabled(false);
		EXPECT_TRUE(Syscall(117));
		EXPECT_EQ(nothing.text(), "");
	}

	// The conversions a C library formats the same way give what the host's printf gives.
	TEST_F(R5900Syscall, PrintConversionsMatchTheHostPrintf)
	{
		const char* formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d", "%-8.3d|", "%.0d",
			"%u", "%x", "%X", "%#x", "%#X", "%08x", "%#010x", "%o", "%#o", "%#.4o", "%c", "%3c", "%-3c|", "%%", "%+.0d",
			"%-+06d|", "%0-6d|", "% 05d"};
		const std::uint32_t values[] = {0, 1, 7, 42, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffff6, 0x41};
		for (const char* format : formats)
		{
			for (const std::uint32_t value : values)
			{
				char host[128];
				const bool is_signed = std::strpbrk(format, "di") != nullptr;
				if (is_signed)
					std::snprintf(host, sizeof(host), format, static_cast<int>(value));
				else if (std::strchr(format, 'c') && (value & 0xff) == 0)
					continue; // the host writes a NUL there; this system prints nothing
				else
					std::snprintf(host, sizeof(host), format, static_cast<unsigned>(value));
				EXPECT_EQ(Format(format, {value}), host) << format << " " << value;
			}
		}
	}

	TEST_F(R5900Syscall, PrintNeverHandsTheGuestFormatToTheHost)
	{
		PutString(STRINGS + 0x800, "guest");
		const std::uint32_t text = STRINGS + 0x800;
		struct Case
		{
			const char* format;
			std::initializer_list<std::uint32_t> args;
			const char* expected;
		};
		const Case cases[] = {
			// Conversions this system does not format stand as text and take no argument.
			{"%n%d", {5}, "%n5"},
			{"a%qb", {}, "a%qb"},
			{"%f %e %d", {1}, "%f %e 1"},
			// Length letters are dropped: every argument is one 32-bit word.
			{"%lld %ld %hhx %zu %ls", {0xffffffff, 3, 0x1ff, 9, text}, "-1 3 1ff 9 guest"},
			{"%p %p", {0, 0x8000abcd}, "0x0 0x8000abcd"},
			{"%s|%.3s|%7s|%-7s|", {text, text, text, text}, "guest|gue|  guest|guest  |"},
			// A string at an unmapped address prints nothing.
			{"[%s]", {0x20000000}, "[]"},
			{"[%5s]", {0x20000000}, "[     ]"},
			{"%*d|%-*d|%.*d", {4, 7, 3, 8, 3, 9}, "   7|8  |009"},
			{"%*d", {static_cast<std::uint32_t>(-4), 7}, "7   "},
			// Missing arguments are 0; the seven words are all there is.
			{"%d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, "1 2 3 4 5 6 7 0"},
			{"100%", {}, "100%"},
			{"%c%c", {0, 'A'}, "A"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;

		// Widths and precisions are capped by the space left: the output ends at 2048 bytes.
		const std::string huge = Format("ab%999999999d%2000x%.99999s", {1, 2, text});
		EXPECT_EQ(huge.size(), SYSCALL_PRINT_LIMIT);
		EXPECT_EQ(huge.substr(0, 3), "ab ");
		EXPECT_EQ(huge.back(), '1');
		const std::string precise = Format("%.5000d", {7});
		EXPECT_EQ(precise.size(), SYSCALL_PRINT_LIMIT);
		EXPECT_EQ(precise.substr(0, 4), "0000");
		EXPECT_EQ(precise.back(), '7');

		// A longer format is read in part; the output still stops at its limit.
		std::string long_format(6000, 'x');
		const std::string cut = Format(long_format, {});
		EXPECT_EQ(cut.size(), SYSCALL_PRINT_LIMIT);
	}

	TEST_F(R5900Syscall, Deci2ChannelOpensSendsAndCloses)
	{
		// Open with a parameter block: the channel's address and handler.
		PutWords(BLOCK, {0, BLOCK + 0x100, 0x80004560});
		R(a0) = 1;
		R(a1) = BLOCK;
		EXPECT_TRUE(Syscall(124));
		EXPECT_EQ(Deci2ChannelAddress, BLOCK + 0x100);
		EXPECT_EQ(Deci2Handler, 0x80004560u);

		// Send: the text after the 12-byte header, at most 255 bytes; word 3 is cleared.
		PutWords(BLOCK + 0x100, {0, 12 + 6, 0, 0x77777777, BLOCK + 0x200});
		PutString(BLOCK + 0x200 + 12, "sent!\nrest");
		LogCapture log;
		R(a0) = 3;
		EXPECT_TRUE(Syscall(124));
		EXPECT_STREQ(Deci2Buffer, "sent!\n");
		EXPECT_EQ(log.text(), "sent!\n");
		EXPECT_EQ(Word(BLOCK + 0x10c), 0u);

		PutWords(BLOCK + 0x104, {12 + 1000});
		std::string long_text(1000, 'z');
		PutString(BLOCK + 0x200 + 12, long_text);
		EXPECT_TRUE(Syscall(124));
		EXPECT_EQ(std::strlen(Deci2Buffer), 255u);

		// Request 16 prints the string whose address a1 points at.
		PutString(STRINGS, "printed\n");
		PutWords(BLOCK + 0x400, {STRINGS});
		R(a0) = 16;
		R(a1) = BLOCK + 0x400;
		LogCapture printed;
		EXPECT_TRUE(Syscall(124));
		// The 255 bytes sent before had no line feed: they lead the line.
		EXPECT_EQ(printed.text(), std::string(255, 'z') + "printed\n");

		// Close, and an open without a block.
		R(a0) = 2;
		EXPECT_TRUE(Syscall(124));
		EXPECT_EQ(Deci2ChannelAddress, 0u);
		EXPECT_EQ(Deci2Handler, 0u);
		Deci2Handler = 9;
		R(a0) = 1;
		R(a1) = 0;
		LogCapture null_open;
		EXPECT_TRUE(Syscall(124));
		EXPECT_EQ(Deci2Handler, 0u);
		EXPECT_EQ(null_open.text(), "Deci2Call.Open > NULL address ignored.\n");

		// A send on a closed channel, or with unreadable blocks, changes nothing and raises nothing
		// but the BIOS call itself.
		R(a0) = 3;
		EXPECT_TRUE(Syscall(124));
		Deci2ChannelAddress = 0x20000000;
		EXPECT_TRUE(Syscall(124));
		R(a0) = 16;
		R(a1) = 0x20000000;
		EXPECT_TRUE(Syscall(124));
	}
} // namespace
