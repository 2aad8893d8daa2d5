// The boot hooks at EELOAD's main and exec functions: launch arguments, the fast boot's ELF path,
// the VM manager's notice and the extended RAM's mappings, on guest memory a test lays out.

#include "common/Error.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDiscInfo.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900BootHooks.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include "DiscImageBuilder.h"
#include "EeTestRig.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;

	// The pointer table and the strings lie 0x1000 bytes apart, which leaves room for 1024
	// four-byte pointers before the table would run into the text.
	constexpr std::uint32_t ARGV = 0x90000;
	constexpr std::uint32_t ARGV_STRINGS = 0x91000;
	// This address lies within eeloadHook's search and on its 8-byte step. The 12 bytes below it
	// must stay free, because eeloadHook2 builds its pointer table there.
	constexpr std::uint32_t BOOT_PATH = 0x82100;

	// Fixture that plays the BIOS's part: a test writes strings and pointers straight into guest
	// RAM, puts argc and argv in registers 4 and 5, calls a hook and reads both back. Boot state,
	// configuration and disc source are globals, so they are reset around each test.
	class R5900BootHooks : public testing::Test
	{
	protected:
		void SetUp() override
		{
			VMManager::BootStateForTest() = {};
			CdvdSelectSource(CdvdSourceType::NoDisc);
		}
		void TearDown() override
		{
			CurrentConfig.GameLaunchArguments.clear();
			VMManager::BootStateForTest() = {};
			// TearDown runs before the members are destroyed, so the source lets go of boot.iso
			// while m_dir still exists.
			CdvdCloseSource();
			CdvdSelectSource(CdvdSourceType::NoDisc);
		}

		// Mounts a disc image whose SYSTEM.CNF holds the line, through the image source.
		void MountDisc(const std::string& systemCnfLine)
		{
			const std::string path = m_dir.file("boot.iso");
			DiscImageBuilder().AddFile("SYSTEM.CNF", systemCnfLine + "\n").Build().Write(path, kLayout2048);
			CdvdSetSourcePath(CdvdSourceType::Iso, path);
			CdvdSelectSource(CdvdSourceType::Iso);
			Error error;
			ASSERT_TRUE(CdvdOpenCurrentSource(&error)) << error.GetDescription();
		}

		TempDir m_dir;

		// Copies the terminating zero too. The address is used as a plain offset into EEmem, with
		// no TLB translation, so it has to be a physical RAM address.
		static void PutString(std::uint32_t address, const std::string& text)
		{
			std::memcpy(EEmem + address, text.c_str(), text.size() + 1);
		}
		static std::string StringAt(std::uint32_t address) { return reinterpret_cast<const char*>(EEmem + address); }
		static std::uint32_t Word(std::uint32_t address)
		{
			std::uint32_t value;
			std::memcpy(&value, EEmem + address, 4);
			return value;
		}
		static void PutWord(std::uint32_t address, std::uint32_t value) { std::memcpy(EEmem + address, &value, 4); }

		// EELOAD's call: argc strings laid out one after another, argv pointing at each.
		static void SetArguments(const std::vector<std::string>& arguments)
		{
			// For {"EELOAD", "rom0:PS2LOGO"} the strings land at 0x91000 and 0x91007, and the
			// table at 0x90000 holds those two addresses.
			std::uint32_t at = ARGV_STRINGS;
			for (std::size_t i = 0; i < arguments.size(); i++)
			{
				PutWord(ARGV + static_cast<std::uint32_t>(i) * 4, at);
				PutString(at, arguments[i]);
				at += static_cast<std::uint32_t>(arguments[i].size()) + 1;
			}
			cpuRegs.GPR.r[4].UD[0] = arguments.size();
			cpuRegs.GPR.r[5].UD[0] = ARGV;
		}

		// The strings argv[0..count-1] point at.
		static std::vector<std::string> Argv(std::uint32_t table, std::uint32_t count)
		{
			std::vector<std::string> out;
			for (std::uint32_t i = 0; i < count; i++)
				out.push_back(StringAt(Word(table + i * 4)));
			return out;
		}

		EeTestRig rig;
	};

	TEST_F(R5900BootHooks, LaunchArgumentsFollowThePs2LogoArgumentsInOneString)
	{
		CurrentConfig.GameLaunchArguments = "-skip fast";
		SetArguments({"EELOAD", "rom0:PS2LOGO"});
		LogCapture log;
		eeloadHook();

		// Two original arguments plus the two words of "-skip fast". This has to be an ASSERT,
		// since the next check follows four table entries.
		ASSERT_EQ(cpuRegs.GPR.r[4].SD[0], 4);
		EXPECT_EQ(Argv(ARGV, 4), (std::vector<std::string>{"EELOAD", "rom0:PS2LOGO", "-skip", "fast"}));
		// All four point into the one joined string, in order.
		const std::uint32_t starts[] = {0, 7, 20, 26};
		// Each offset adds a string's length and one separator: "EELOAD" gives 7, "rom0:PS2LOGO"
		// adds 13 to make 20, and "-skip" adds 6 to make 26.
		for (std::uint32_t i = 0; i < 4; i++)
			EXPECT_EQ(Word(ARGV + i * 4), ARGV_STRINGS + starts[i]) << i;
		EXPECT_TRUE(log.contains("eeloadHook: Supplying launch argument(s) '-skip fast' to module 'rom0:PS2LOGO'..."))
			<< log.text();
		EXPECT_EQ(VMManager::BootStateForTest().loading_elf, "rom0:PS2LOGO");
	}

	TEST_F(R5900BootHooks, OtherModulesAndNoArgumentsAreLeftAlone)
	{
		// Each row lacks one thing the hook needs before it appends: launch arguments, PS2LOGO as
		// the module, or a second argv entry.
		const struct
		{
			const char* what;
			const char* arguments;
			std::vector<std::string> argv;
		} cases[] = {
			{"no launch arguments", "", {"EELOAD", "rom0:PS2LOGO"}},
			{"another module", "-x", {"EELOAD", "rom0:OSDSYS"}},
			{"one argument", "-x", {"EELOAD"}},
		};
		for (const auto& c : cases)
		{
			CurrentConfig.GameLaunchArguments = c.arguments;
			SetArguments(c.argv);
			eeloadHook();
			EXPECT_EQ(cpuRegs.GPR.r[4].UD[0], c.argv.size()) << c.what;
			EXPECT_EQ(Argv(ARGV, static_cast<std::uint32_t>(c.argv.size())), c.argv) << c.what;
		}
	}

	TEST_F(R5900BootHooks, ASeventeenthArgumentIsDiscarded)
	{
		std::string many;
		// Builds a0 to a16, one word more than the maximum, so a16 is the one dropped.
		for (int i = 0; i < 17; i++)
			many += "a" + std::to_string(i) + " ";
		PutString(ARGV_STRINGS, "  " + many);
		LogCapture log;
		// The parser splits in place: "a0" and "a15" can only read back as whole strings if the
		// space after each became a terminator.
		ASSERT_EQ(ParseArgumentString(ARGV_STRINGS), MAX_BOOT_ARGUMENTS);
		EXPECT_EQ(StringAt(BootArgAddresses[0]), "a0");
		EXPECT_EQ(BootArgAddresses[0], ARGV_STRINGS + 2);
		EXPECT_EQ(StringAt(BootArgAddresses[15]), "a15");
		EXPECT_TRUE(log.contains("ParseArgumentString: Discarded additional arguments beyond the maximum of 16.")) << log.text();
		EXPECT_EQ(ParseArgumentString(0), 0u);
		PutString(ARGV_STRINGS, "");
		EXPECT_EQ(ParseArgumentString(ARGV_STRINGS), 0u);
	}

	TEST_F(R5900BootHooks, AFastBootPointsTheBiosAtTheGameAndHandsItTheArguments)
	{
		// In the first row the override wins over the disc's own boot file and gains a "host:"
		// prefix. In the second the BOOT2 path is used exactly as written, version suffix
		// included.
		const struct
		{
			const char* what;
			const char* elf_override;
			const char* system_cnf;
			const char* path;
		} cases[] = {
			{"override", "/games/demo.elf", "BOOT = cdrom0:\\SLUS_200.02;1", "host:/games/demo.elf"},
			{"PS2 disc", "", "BOOT2 = cdrom0:\\SLUS_200.02;1", "cdrom0:\\SLUS_200.02;1"},
		};
		for (const auto& c : cases)
		{
			rig.Reset();
			VMManager::BootState& boot = VMManager::BootStateForTest();
			boot.fast_boot_running = true;
			boot.elf_override = c.elf_override;
			MountDisc(c.system_cnf);
			CurrentConfig.GameLaunchArguments = "";
			// The hook searches for this string and overwrites it in place, so it must be in
			// memory before the call.
			PutString(BOOT_PATH, "rom0:OSDSYS");
			SetArguments({"EELOAD"});

			eeloadHook();
			EXPECT_EQ(BootPathAddress, BOOT_PATH) << c.what;
			EXPECT_EQ(StringAt(BOOT_PATH), c.path) << c.what;
			EXPECT_EQ(boot.loading_elf, c.path) << c.what;
			EXPECT_TRUE(boot.fast_boot_running) << c.what;

			// Without launch arguments the exec hook changes nothing.
			cpuRegs.GPR.r[4].UD[0] = 7;
			eeloadHook2();
			// 7 matches neither the original count of 1 nor the later 3, so any write to argc
			// would show.
			EXPECT_EQ(cpuRegs.GPR.r[4].UD[0], 7u) << c.what;
			EXPECT_EQ(StringAt(BOOT_PATH), c.path) << c.what;

			CurrentConfig.GameLaunchArguments = "one two";
			LogCapture log;
			eeloadHook2();
			// Three pointers of four bytes end exactly where the path begins: 0x82100 - 12 =
			// 0x820f4. The first points at the path, the others at the split arguments.
			const std::uint32_t table = BOOT_PATH - 12;
			ASSERT_EQ(cpuRegs.GPR.r[4].UD[0], 3u) << c.what;
			EXPECT_EQ(cpuRegs.GPR.r[5].UD[0], table) << c.what;
			EXPECT_EQ(Argv(table, 3), (std::vector<std::string>{c.path, "one", "two"})) << c.what;
			EXPECT_TRUE(log.contains(std::string("eeloadHook2: Supplying launch argument(s) 'one two' to ELF '") + c.path + "'."))
				<< log.text();
		}
	}

	TEST_F(R5900BootHooks, ANonPs2BootFileEndsTheFastBoot)
	{
		VMManager::BootState& boot = VMManager::BootStateForTest();
		boot.fast_boot_running = true;
		MountDisc("BOOT = cdrom0:\\PSX.EXE;1");
		// Cleared first, so that finding them set afterwards proves the hook did it.
		BiosInfo.OsdParamPassThrough1 = false;
		BiosInfo.OsdParamPassThrough2 = false;
		PutString(BOOT_PATH, "rom0:OSDSYS");
		SetArguments({"EELOAD"});
		LogCapture log;
		eeloadHook();
		EXPECT_TRUE(log.contains("Not allowing fast boot for non-PS2 ELF cdrom0:\\PSX.EXE;1")) << log.text();
		EXPECT_FALSE(boot.fast_boot_running);
		EXPECT_TRUE(BiosInfo.OsdParamPassThrough1);
		EXPECT_TRUE(BiosInfo.OsdParamPassThrough2);
		// The path was there to be found, so a zero address and an untouched string show that the
		// BIOS goes on to its own OSDSYS.
		EXPECT_EQ(BootPathAddress, 0u);
		EXPECT_EQ(StringAt(BOOT_PATH), "rom0:OSDSYS");
	}

	TEST_F(R5900BootHooks, ABootPathPastTheSearchIsNotFound)
	{
		VMManager::BootStateForTest().fast_boot_running = true;
		VMManager::BootStateForTest().elf_override = "/games/demo.elf";
		PutString(0xa2000, "rom0:OSDSYS");
		// Not on an 8-byte step either.
		PutString(0x82104, "rom0:OSDSYS");
		SetArguments({"EELOAD"});
		eeloadHook();
		EXPECT_EQ(BootPathAddress, 0u);
		EXPECT_EQ(StringAt(0xa2000), "rom0:OSDSYS");

		// Without launch arguments eeloadHook2 changes nothing, so some are needed to reach the
		// complaint about the missing path.
		CurrentConfig.GameLaunchArguments = "-x";
		LogCapture log;
		eeloadHook2();
		EXPECT_TRUE(log.contains("eeloadHook2: Called before \"rom0:OSDSYS\" was found by eeloadHook()!")) << log.text();
	}

	// The hooks take addresses from guest registers: strings without an end and pointers to pages
	// without memory must neither fault nor walk past the bound.
	TEST_F(R5900BootHooks, HostileGuestPointersAreHarmless)
	{
		CurrentConfig.GameLaunchArguments = "-x";
		// Twice the limit with no zero byte, so only the bound can end the read.
		std::memset(EEmem + ARGV_STRINGS, 'A', 2 * MAX_GUEST_STRING);
		PutWord(ARGV, ARGV_STRINGS);
		PutWord(ARGV + 4, ARGV_STRINGS);
		cpuRegs.GPR.r[4].UD[0] = 2;
		cpuRegs.GPR.r[5].UD[0] = ARGV;
		eeloadHook();
		EXPECT_EQ(VMManager::BootStateForTest().loading_elf, std::string(MAX_GUEST_STRING, 'A'));
		// The cut-off name is not PS2LOGO, so "-x" is not appended.
		EXPECT_EQ(cpuRegs.GPR.r[4].UD[0], 2u);

		// argv in the range the rig leaves without memory.
		cpuRegs.GPR.r[5].UD[0] = 0x20000000;
		// argc is still 2, so the module name's pointer would come from 0x20000004, which has no
		// memory behind it.
		eeloadHook();
		EXPECT_EQ(VMManager::BootStateForTest().loading_elf, "");
		EXPECT_EQ(ParseArgumentString(0x20000000), 0u);
	}

	TEST_F(R5900BootHooks, ExtendedRamIsMappedInTheThreeSegments)
	{
		// The machine the setting boots: 128 MB of physical RAM.
		SetEERamSize(1);
		vtlb_MapPhysicalBlock(EEmem, 0, EE_RAM_SIZE_EXTENDED);
		SetArguments({"EELOAD"});
		eeloadHook();
		// 0x02000010 is just past the first 32 MB. The write goes through the 0x20000000 segment
		// and is read back through the other two, which must reach the same physical word.
		vtlb_WriteVirtual32(0x22000010, 0x5a5a5a5a);
		EXPECT_EQ(vtlb_ReadVirtual32(0x32000010), 0x5a5a5a5au);
		EXPECT_EQ(vtlb_ReadVirtual32(0x02000010), 0x5a5a5a5au);
		// The last 16 bytes below 128 MB (0x08000000 - 0x10), which checks that the mappings reach
		// the end of the RAM.
		vtlb_WriteVirtual32(0x37fffff0, 0x1234);
		EXPECT_EQ(vtlb_ReadVirtual32(0x07fffff0), 0x1234u);
		// The RAM size is global and SetUp does not restore it, so later tests rely on this call.
		SetEERamSize(0);
	}
} // namespace
