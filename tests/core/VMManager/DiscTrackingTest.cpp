// Disc and ELF tracking: the path tests by extension, the ELF a saved state names (only a disc
// path or the booted ELF is read again), the BIOS-alone disc information, and the entry point.

#include "common/MemorySettingsInterface.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/IOP/R3000A.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/SaveStates/SaveStateSections.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
	using kvex::test::LogCapture;

	// Both tests look at the last extension and ignore case. 'disc.iso.txt' ends in .txt and is
	// neither kind, '.elf' counts although nothing stands before the dot, and 'elf' or 'iso'
	// without a dot do not count.
	TEST(DiscPaths, ElfAndDiscImageExtensionsIgnoringCase)
	{
		struct Case
		{
			const char* path;
			bool elf;
			bool disc;
		};
		// No row sets both flags: a path is an ELF, a disc image or neither, and the empty path is
		// neither.
		const Case cases[] = {
			{"GAME.ISO", false, true},
			{"a.gz", false, true},
			{"a.elf", true, false},
			{"/x/y/Boot.ELF", true, false},
			{"elf", false, false},
			{".elf", true, false},
			{"disc.bin", false, true},
			{"disc.IMG", false, true},
			{"disc.mdf", false, true},
			{"disc.cso", false, true},
			{"disc.ZsO", false, true},
			{"disc.chd", false, true},
			{"disc.iso.txt", false, false},
			{"", false, false},
			{"iso", false, false},
		};
		for (const Case& c : cases)
		{
			EXPECT_EQ(VMManager::IsElfPath(c.path), c.elf) << c.path;
			EXPECT_EQ(VMManager::IsDiscImagePath(c.path), c.disc) << c.path;
		}
	}

	// Takes the ELF section of a saved state through a full round trip. Saved() makes an ELF the
	// active one and writes the section, Load() reads it back, and both use FreezeElfInfo, whose
	// direction follows from the saver or loader it is given. The tracked ELF is global, so what
	// Saved() made active is still active when Load() runs, unless the test changes it in between.
	class ElfTracking : public testing::Test
	{
	protected:
		void TearDown() override
		{
			// Zero CRC, an empty path and a clear flag together mean that no ELF is active.
			VMManager::RestoreActiveElf(0, "", false);
			VMManager::BootStateForTest() = {};
			VMManager::SetGameInfoForTest({});
			VMManager::RunStateForTest() = {};
		}

		// The saved ELF section of a machine that ran this ELF.
		static std::vector<std::uint8_t> Saved(std::uint32_t crc, const std::string& path, bool reached)
		{
			// This is a lasting side effect: after the return the machine still runs this ELF. A
			// test that wants the load to meet another situation must call RestoreActiveElf again
			// first.
			VMManager::RestoreActiveElf(crc, path, reached);
			std::vector<std::uint8_t> buffer;
			memSavingState saver(buffer);
			// EXPECT and not ASSERT, because the fatal form returns without a value and does not
			// compile in a function that returns one.
			EXPECT_TRUE(VMManager::FreezeElfInfo(saver));
			return buffer;
		}

		static bool Load(std::vector<std::uint8_t>& buffer)
		{
			// A new loader starts at the beginning of the buffer, so the same saved section can be
			// loaded several times, as the next tests do.
			memLoadingState loader(buffer);
			return VMManager::FreezeElfInfo(loader);
		}
	};

	TEST_F(ElfTracking, AStateNamingAHostFileOpensNothing)
	{
		// A state file may say anything; a host path (a FIFO would block the CPU thread) is
		// taken as no ELF at all.
		for (const char* path : {"host:/tmp/fifo", "/etc/passwd", "cdrom:\\X.ELF;1", "mc0:/BOOT.ELF"})
		{
			SCOPED_TRACE(path);
			std::vector<std::uint8_t> buffer = Saved(0x1234, path, true);
			// Saved() left the path active, and a state naming the ELF that already runs is
			// accepted without a new read. Clearing it makes the load judge the path alone.
			VMManager::RestoreActiveElf(0, "", false);
			LogCapture log;
			// A refused path is no load error. The state still loads, and the tracking falls back
			// to no ELF, with 0xFFFFFFFF as the entry point.
			ASSERT_TRUE(Load(buffer));
			EXPECT_EQ(VMManager::ActiveElfPath(), "");
			EXPECT_EQ(VMManager::ActiveCrc(), 0u);
			EXPECT_FALSE(VMManager::HasGameElfStarted());
			EXPECT_EQ(VMManager::ActiveElfEntryPoint(), 0xFFFFFFFFu);
			EXPECT_TRUE(log.contains("not a disc path")) << log.text();
			// The section was saved with the started flag set, which contradicts having no ELF, so
			// this line is logged. The flag must not survive either, as HasGameElfStarted shows.
			EXPECT_TRUE(log.contains("Somehow executed a non-existant ELF")) << log.text();
		}
	}

	TEST_F(ElfTracking, TheSameElfIsNotReadAgainAndAnUnreadableOneLeavesNone)
	{
		const std::string path = "cdrom0:\\SLUS_219.64;1";
		std::vector<std::uint8_t> buffer = Saved(0xCAFEF00D, path, true);
		{
			LogCapture log;
			// The ELF from Saved() is still active and matches the section, so its path and CRC
			// stay. The drive holds nothing, so an attempt to read the file would have logged the
			// failure checked below.
			ASSERT_TRUE(Load(buffer));
			EXPECT_EQ(VMManager::ActiveElfPath(), path);
			EXPECT_EQ(VMManager::ActiveCrc(), 0xCAFEF00Du);
			EXPECT_FALSE(log.contains("Failed to read ELF being loaded")) << log.text();
		}
		// Another ELF is running: the saved one is read from the disc, which holds nothing here.
		VMManager::RestoreActiveElf(0x1111, "cdrom0:\\OTHER.ELF;1", false);
		LogCapture log;
		// The read fails this time, yet the load itself succeeds and leaves no active ELF instead
		// of keeping the one with CRC 0x1111.
		ASSERT_TRUE(Load(buffer));
		EXPECT_TRUE(log.contains("Failed to read ELF being loaded: cdrom0:\\SLUS_219.64;1")) << log.text();
		EXPECT_EQ(VMManager::ActiveElfPath(), "");
		EXPECT_EQ(VMManager::ActiveCrc(), 0u);
		EXPECT_EQ(VMManager::ActiveElfEntryPoint(), 0xFFFFFFFFu);

		// An empty saved path without the flag: cleared quietly.
		std::vector<std::uint8_t> empty = Saved(0, "", false);
		// Some other ELF is made active first, so that the zero CRC afterwards is the work of the
		// load.
		VMManager::RestoreActiveElf(0x2222, "cdrom0:\\A.ELF;1", false);
		LogCapture quiet;
		ASSERT_TRUE(Load(empty));
		EXPECT_EQ(VMManager::ActiveCrc(), 0u);
		// With the flag clear, having no ELF is an ordinary state and needs no log line.
		EXPECT_FALSE(quiet.contains("Somehow executed"));
	}

	TEST_F(ElfTracking, OnElfLoadingWithAnUnreadablePathLeavesNoActiveElf)
	{
		VMManager::RunStateForTest().state = VMState::Paused;
		LogCapture log;
		// An empty path cannot be read, so the log line shows an empty name, a CRC of eight zeros
		// and the entry point that stands for none.
		VMManager::OnElfLoading("");
		EXPECT_EQ(VMManager::ActiveCrc(), 0u);
		EXPECT_EQ(VMManager::ActiveElfEntryPoint(), 0xFFFFFFFFu);
		EXPECT_TRUE(log.contains("ELF Loading: , Game CRC = 00000000, EntryPoint = 0xFFFFFFFF")) << log.text();
		EXPECT_FALSE(VMManager::HasGameElfStarted());
	}

	TEST_F(ElfTracking, BiosAloneInEuropeIsPalWithTheBiosTitle)
	{
		MemorySettingsInterface base;
		Host::Internal::SetBaseSettingsLayer(&base);
		// BiosInfo is global and is not restored by the fixture, so the test keeps a copy and puts
		// it back at the end.
		const BiosInformation saved = BiosInfo;
		BiosInfo.Description = "Europe v02.00(14/06/2004) Console";
		BiosInfo.Zone = "Europe";
		CdvdSelectSource(CdvdSourceType::NoDisc);
		CurrentConfig.Mcd[0].Enabled = false;
		CurrentConfig.Mcd[1].Enabled = false;
		VMNeighbourCalls.Clear();
		LogCapture log;
		// With no disc and no ELF the details come from the BIOS: the zone Europe gives the PAL
		// region and the name in the title, and the description serves as the serial.
		VMManager::RefreshDiscInfo(true);
		EXPECT_EQ(VMManager::CopyDiscRegion(), "PAL");
		EXPECT_EQ(VMManager::CopyGameTitle(false), "PS2 BIOS (Europe)");
		EXPECT_EQ(VMManager::DiscCrc(), 0u);
		EXPECT_EQ(VMManager::CopyDiscSerial(), BiosInfo.Description);
		// A BIOS description is no game serial, so no failed database lookup may show up in the
		// log.
		EXPECT_FALSE(log.contains("not found in GameDB")) << log.text();
		EXPECT_TRUE(log.contains("  Name: PS2 BIOS (Europe)")) << log.text();
		EXPECT_TRUE(log.contains("  CRC: 00000000")) << log.text();

		// Nothing changed: only the skip line.
		LogCapture again;
		// Emptied again so that the empty list below proves the unforced refresh stopped before it
		// reached a neighbour.
		VMNeighbourCalls.Clear();
		VMManager::RefreshDiscInfo(false);
		EXPECT_TRUE(again.contains("Skipping disc details update, no change.")) << again.text();
		EXPECT_FALSE(again.contains("Disc changed to"));
		EXPECT_TRUE(VMNeighbourCalls.Names().empty());
		EXPECT_EQ(VMManager::CopyDiscSerial(), BiosInfo.Description);
		BiosInfo = saved;
		// The layer is a local object here, so the global pointer to it has to go before the test
		// returns.
		Host::Internal::SetBaseSettingsLayer(nullptr);
	}

	TEST_F(ElfTracking, TheEntryPointReactsOnceInItsOrder)
	{
		MemorySettingsInterface base;
		Host::Internal::SetBaseSettingsLayer(&base);
		const OlvixConfig saved = CurrentConfig;
		const CpuProvider* savedEE = ActiveEECpuProvider;
		const IopCpuProvider* savedIop = ActiveIopCpu;
		// No EE or IOP engine is selected while the entry point is handled; the saved pointers
		// come back at the end.
		ActiveEECpuProvider = nullptr;
		ActiveIopCpu = nullptr;
		for (OlvixConfig::MemoryCardSlotOptions& card : CurrentConfig.Mcd)
			card = {"", false};
		CurrentConfig.EnableFastBootFastForward = true;
		VMManager::RunStateForTest().state = VMState::Running;
		// A reference to the live boot state: the writes set up the call, and the counter read at
		// the end is the real one.
		VMManager::BootState& boot = VMManager::BootStateForTest();
		boot.fast_boot_running = true;
		boot.elf_entry_point = 0x100000;
		// The last argument is false, so the ELF is known but has not started. Reaching the entry
		// point is what turns HasGameElfStarted true.
		VMManager::RestoreActiveElf(0xABCD1234, "cdrom0:\\SLUS_219.64;1", false);
		VMManager::UpdateFramePacing();
		// A speed of 0 means unlimited. Checking it here shows that the later 1.0 is a real
		// change, made when the fast boot ends.
		EXPECT_EQ(VMManager::TargetSpeed(), 0.0f);

		VMNeighbourCalls.Clear();
		LogCapture log;
		VMManager::OnEntryPointReached();
		EXPECT_TRUE(log.contains("ELF cdrom0:\\SLUS_219.64;1 with entry point at 0x00100000 is executing.")) << log.text();
		EXPECT_TRUE(log.contains("ELF changed, active CRC ABCD1234 (cdrom0:\\SLUS_219.64;1)")) << log.text();
		EXPECT_TRUE(VMManager::HasGameElfStarted());
		EXPECT_FALSE(VMManager::IsFastBootRunning());
		// The fast-forward ended with the start of the game.
		EXPECT_EQ(VMManager::TargetSpeed(), 1.0f);
		std::vector<std::string_view> order;
		// Keeps the wanted names in the order they were called and drops the rest. The comparison
		// below is exact, so a missing, repeated or misplaced wanted call fails, while unrelated
		// calls do no harm.
		for (const std::string_view name : VMNeighbourCalls.Names())
		{
			for (const std::string_view wanted :
				{"VMManager::UpdateFramePacing", "PerfMetrics::Restart", "FullscreenUI::GameChanged",
					"Achievements::OnGameChanged", "Patch::RefreshPatchSet", "VMManager::ApplyCoreSettings",
					"Patch::ApplyPatchesOnce", "MemcardStopAutoEjectAll", "vtlb_ClearCodePageProtection",
					"VMManager::ClearCpuProviderState", "SymbolImporter::NotifyElfInMemory"})
			{
				if (name == wanted)
					order.push_back(name);
			}
		}
		// The pacing comes first because the fast-forward has just ended. The patches are reloaded
		// before the core settings are applied, and the one-time patches are written after both.
		EXPECT_EQ(order, (std::vector<std::string_view>{"VMManager::UpdateFramePacing", "PerfMetrics::Restart",
							 "FullscreenUI::GameChanged", "Achievements::OnGameChanged", "Patch::RefreshPatchSet",
							 "VMManager::ApplyCoreSettings", "Patch::ApplyPatchesOnce", "MemcardStopAutoEjectAll",
							 "vtlb_ClearCodePageProtection", "VMManager::ClearCpuProviderState",
							 "SymbolImporter::NotifyElfInMemory"}));

		// Once only.
		VMNeighbourCalls.Clear();
		VMManager::OnEntryPointReached();
		EXPECT_TRUE(VMNeighbourCalls.Names().empty());
		// The second call is still counted, so the counter tells how often the function was
		// entered, not how often it did its work.
		EXPECT_EQ(boot.entry_point_reached_calls, 2u);

		CurrentConfig = saved;
		ActiveEECpuProvider = savedEE;
		ActiveIopCpu = savedIop;
		Host::Internal::SetBaseSettingsLayer(nullptr);
	}
} // namespace
