// Entries read from disc images and ELF files, the name tables, and rescans of one path.

#include "GameListFixture.h"

#include "common/FileSystem.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/Config/DataFolders.h"
#include "core/Config/INISettingsInterface.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
#include <vector>

namespace
{
	using kvex::test::FakeDisc;
	using kvex::test::GameListRoot;
	using kvex::test::kKnownPalSerial;
	using kvex::test::kKnownPs1Serial;
	using kvex::test::kKnownPs2Serial;

	// Runs the game list over fake discs and small ELF files: first the name tables, then single
	// reads that fill a caller's entry, then rescans that put entries into the shared list. A
	// rescan also brings in exclusions, custom properties, played time and the presence of game
	// settings, so a test writes those files before it scans. The order of the list matters, and
	// the paths are compared in that order. Pointers into the list are used under its lock, while
	// rescans run outside it.
	std::vector<std::string> ListedPaths()
	{
		const auto lock = GameList::AcquireLock();
		std::vector<std::string> paths;
		for (std::uint32_t i = 0; i < GameList::EntryCount(); i++)
			paths.push_back(GameList::EntryAt(i)->path);
		return paths;
	}

	TEST(GameListNames, RegionsMatchLongerNamesFirst)
	{
		struct Case
		{
			const char* text;
			GameListRegion region;
			const char* flag;
		};
		// A region name matches as a prefix of the text, so "PAL-M5" gives PAL_M and "NTSC-U/C"
		// gives NTSC_U. PAL-SWI must therefore be tried before PAL-SW, and that before PAL-S, or
		// the longer texts would all read as PAL_S. Bare "NTSC" completes no name and "pal-e"
		// differs in case, so both give Other. The flag cannot be derived from the name: PAL-AU
		// has "at" and PAL-A has "au".
		const Case cases[] = {
			{"PAL-AF", GameListRegion::PAL_AF, "za"},
			{"PAL-AU", GameListRegion::PAL_AU, "at"},
			{"PAL-A", GameListRegion::PAL_A, "au"},
			{"PAL-SWI", GameListRegion::PAL_SWI, "ch"},
			{"PAL-SW", GameListRegion::PAL_SW, "se"},
			{"PAL-S", GameListRegion::PAL_S, "es"},
			{"PAL-SC", GameListRegion::PAL_SC, "scn"},
			{"PAL-FI", GameListRegion::PAL_FI, "fi"},
			{"PAL-GR", GameListRegion::PAL_GR, "gr"},
			{"PAL-IN", GameListRegion::PAL_IN, "in"},
			{"PAL-PL", GameListRegion::PAL_PL, "pl"},
			{"NTSC-HK", GameListRegion::NTSC_HK, "hk"},
			{"NTSC-U/C", GameListRegion::NTSC_U, "us"},
			{"PAL-M5", GameListRegion::PAL_M, "eu"},
			{"PAL-E", GameListRegion::PAL_E, "eu"},
			{"PAL-UK", GameListRegion::PAL_UK, "gb"},
			{"NTSC", GameListRegion::Other, "Other"},
			{"", GameListRegion::Other, "Other"},
			{"pal-e", GameListRegion::Other, "Other"},
		};
		for (const Case& c : cases)
		{
			EXPECT_EQ(GameList::RegionFromText(c.text), c.region) << c.text;
			EXPECT_STREQ(GameList::RegionFlagCode(GameList::RegionFromText(c.text)), c.flag) << c.text;
		}
		// Every region's name reads back as that region.
		for (std::uint32_t i = 0; i < GameListRegionCount; i++)
		{
			const GameListRegion region = static_cast<GameListRegion>(i);
			// This catches a new name placed after a shorter one that it begins with, since its
			// own text would then come back as the shorter region.
			EXPECT_EQ(GameList::RegionFromText(GameList::RegionDisplayName(region, false)), region) << i;
		}
		EXPECT_STREQ(GameList::RegionDisplayName(GameListRegion::PAL_AF, true), "PAL-AF");
	}

	TEST(GameListNames, TypesAndCompatibility)
	{
		EXPECT_STREQ(GameList::TypeDisplayName(GameListEntryType::PS2Disc, false), "PS2 Disc");
		EXPECT_STREQ(GameList::TypeDisplayName(GameListEntryType::PS1Disc, true), "PS1 Disc");
		EXPECT_STREQ(GameList::TypeDisplayName(GameListEntryType::ELF, false), "ELF");
		EXPECT_STREQ(GameList::TypeDisplayName(GameListEntryType::Invalid, false), "Invalid");
		// Perfect, at index 6, is the last rating with a name. Indexes 7 and 8 are cast to the
		// enum on purpose and must give an empty string, not a read beyond the names. The
		// alternating second argument runs both of its values through the loop.
		const char* const names[] = {"Unknown", "Nothing", "Intro", "Menu", "In-Game", "Playable", "Perfect", "", ""};
		for (std::uint32_t i = 0; i < std::size(names); i++)
			EXPECT_STREQ(GameList::CompatibilityName(static_cast<CompatibilityRating>(i), i % 2 == 0), names[i]) << i;
		EXPECT_STREQ(GameList::CompatibilityName(static_cast<CompatibilityRating>(0xFFFFFFFFu), false), "");
	}

	TEST(GameListEntries, DiscsWithAndWithoutDatabaseRecords)
	{
		GameListRoot root;
		const std::string known = root.AddDisc("known.iso", {CDVD_TYPE_PS2DVD, kKnownPs2Serial, 0xAABBCCDD});
		const std::string unknown = root.AddDisc("Unknown Game (Europe).iso", {CDVD_TYPE_PS2CD, "SLES-99999", 0x1234});
		const std::string ps1 = root.AddDisc("ps1.bin", {CDVD_TYPE_PSCDDA, kKnownPs1Serial, 0x55});
		const std::string ps1Plain = root.AddDisc("ps1plain.bin", {CDVD_TYPE_PSCD, "", 0});

		GameListEntry entry;
		ASSERT_TRUE(GameList::ReadEntryFromFile(known, &entry));
		EXPECT_EQ(entry.type, GameListEntryType::PS2Disc);
		EXPECT_EQ(entry.path, known);
		EXPECT_EQ(entry.serial, kKnownPs2Serial);
		EXPECT_EQ(entry.crc, 0xAABBCCDDu);
		EXPECT_EQ(entry.title, "Alpha Game");
		EXPECT_EQ(entry.title_sort, "Alpha Game, The");
		EXPECT_EQ(entry.title_en, "Alpha English");
		EXPECT_EQ(entry.region, GameListRegion::NTSC_U);
		EXPECT_EQ(entry.compatibility_rating, CompatibilityRating::Playable);
		// The size is taken from the file that AddDisc wrote, since the fake disc itself supplies
		// no size.
		EXPECT_EQ(entry.total_size, 16u);

		GameListEntry other;
		ASSERT_TRUE(GameList::ReadEntryFromFile(unknown, &other));
		EXPECT_EQ(other.type, GameListEntryType::PS2Disc);
		// Without a database record the title is the file name less its extension. Neither
		// "(Europe)" nor the SLES prefix of the serial is used to work out a region, so that stays
		// Other.
		EXPECT_EQ(other.title, "Unknown Game (Europe)");
		EXPECT_EQ(other.region, GameListRegion::Other);
		EXPECT_EQ(other.compatibility_rating, CompatibilityRating::Unknown);
		EXPECT_TRUE(other.title_sort.empty());

		// A rating the table does not have reads as unknown.
		const std::string odd = root.AddDisc("odd.iso", {CDVD_TYPE_PS2DVD, "SLUS-20009", 9});
		GameListEntry oddEntry;
		ASSERT_TRUE(GameList::ReadEntryFromFile(odd, &oddEntry));
		EXPECT_EQ(oddEntry.title, "Odd Rating");
		EXPECT_EQ(oddEntry.compatibility_rating, CompatibilityRating::Unknown);

		GameListEntry one;
		ASSERT_TRUE(GameList::ReadEntryFromFile(ps1, &one));
		EXPECT_EQ(one.type, GameListEntryType::PS1Disc);
		EXPECT_EQ(one.title, "Gamma One");
		EXPECT_EQ(one.compatibility_rating, CompatibilityRating::Perfect);
		// The entry still holds the previous disc's data here. The empty serial finds no record,
		// so the title must be replaced by the file name and not stay "Gamma One".
		ASSERT_TRUE(GameList::ReadEntryFromFile(ps1Plain, &one));
		EXPECT_EQ(one.type, GameListEntryType::PS1Disc);
		EXPECT_EQ(one.title, "ps1plain");
	}

	TEST(GameListEntries, OtherDiscTypesAreNeverListed)
	{
		GameListRoot root;
		for (const int type : {CDVD_TYPE_NODISC, CDVD_TYPE_CDDA, CDVD_TYPE_DVDV, CDVD_TYPE_ILLEGAL, CDVD_TYPE_DETCT_CD})
		{
			// The serial is one the database knows, so an empty title below shows that no lookup
			// was applied to a disc of these types.
			const std::string path = root.AddDisc(fmt::format("type{}.iso", type), {type, kKnownPs2Serial, 0x77});
			GameListEntry entry;
			// The read succeeds although the disc cannot be listed. The type is what tells the two
			// apart: Invalid, with the serial kept and the size, title and region left at their
			// defaults.
			ASSERT_TRUE(GameList::ReadEntryFromFile(path, &entry));
			EXPECT_EQ(entry.type, GameListEntryType::Invalid) << type;
			EXPECT_EQ(entry.total_size, 0u);
			EXPECT_TRUE(entry.title.empty());
			EXPECT_EQ(entry.region, GameListRegion::Other);
			EXPECT_EQ(entry.serial, kKnownPs2Serial);
			EXPECT_TRUE(GameList::RescanPath(path));
		}
		EXPECT_EQ(GameList::EntryCount(), 0u);
	}

	TEST(GameListEntries, UnreadableFiles)
	{
		GameListRoot root;
		const std::string broken = root.AddDisc("broken.iso", {CDVD_TYPE_PS2DVD, "X", 1});
		// The file exists and only its probe fails, which separates an unreadable image from a
		// missing one.
		root.discs[broken].open_error = "Unknown image format.";
		// The upper-case extension must still lead to the ELF parser, which the parse message and
		// the absence of a probe for this path confirm.
		const std::string badElf = root.file("bad.ELF");
		kvex::test::WriteFile(badElf, "not an elf at all");

		kvex::test::LogCapture log;
		// A true result means that the path was handled, not that an entry was added: both
		// unreadable files return true and leave the list empty. Only the missing file returns
		// false.
		EXPECT_TRUE(GameList::RescanPath(broken));
		EXPECT_TRUE(GameList::RescanPath(badElf));
		EXPECT_FALSE(GameList::RescanPath(root.file("missing.iso")));
		EXPECT_EQ(GameList::EntryCount(), 0u);
		EXPECT_TRUE(log.contains(fmt::format("(GameList::GetIsoSerialAndCRC) CDVD open of '{}' failed: Unknown image format.", broken)));
		EXPECT_TRUE(log.contains(fmt::format("Failed to parse ELF '{}'", badElf)));
		// The missing file is never examined.
		EXPECT_EQ(root.probed, std::vector<std::string>{broken});
	}

	TEST(GameListEntries, ElfTakesItsDiscOverridesSerialButKeepsItsTitle)
	{
		GameListRoot root;
		std::uint32_t crc = 0;
		// AddElf hands back the CRC because the settings file below is named after it.
		const std::string elf = root.AddElf("My Homebrew.elf", &crc);
		const std::string disc = root.AddDisc("pal.iso", {CDVD_TYPE_PS2DVD, kKnownPalSerial, 0x999});
		// The file name is the CRC alone, in eight upper-case hex digits. Its DiscPath leads the
		// read to the fake disc, from which the serial is borrowed.
		kvex::test::WriteFile(fmt::format("{}/{:08X}.ini", root.game_settings(), crc), fmt::format("[EmuCore]\nDiscPath = {}\n", disc));

		GameListEntry entry;
		ASSERT_TRUE(GameList::ReadEntryFromFile(elf, &entry));
		EXPECT_EQ(entry.type, GameListEntryType::ELF);
		EXPECT_EQ(entry.title, "My Homebrew");
		EXPECT_EQ(entry.serial, kKnownPalSerial);
		EXPECT_EQ(entry.region, GameListRegion::PAL_AF);
		// Region and rating follow from the borrowed serial's database record, whereas the title
		// comes from the ELF's file name and the CRC from the ELF itself, not the disc's 0x999.
		EXPECT_EQ(entry.compatibility_rating, CompatibilityRating::Menu);
		EXPECT_EQ(entry.crc, crc);
		EXPECT_EQ(entry.total_size, kvex::test::FileBytes(elf).size());
		EXPECT_TRUE(entry.title_sort.empty());

		// Without an override: no serial, region Other. The override file is a settings file
		// with the CRC alone, so the entry has game settings.
		ASSERT_TRUE(GameList::RescanPath(elf));
		const auto lock = GameList::AcquireLock();
		const GameListEntry* listed = GameList::FindByCrc(crc);
		ASSERT_NE(listed, nullptr);
		EXPECT_TRUE(listed->has_game_settings);
		EXPECT_EQ(listed->serial, kKnownPalSerial);
	}

	TEST(GameListEntries, ElfWithoutOverride)
	{
		GameListRoot root;
		std::uint32_t crc = 0;
		const std::string elf = root.AddElf("plain.ELF", &crc);
		GameListEntry entry;
		// The old value is planted so that an empty serial afterwards proves the read cleared it.
		entry.serial = "stale";
		ASSERT_TRUE(GameList::ReadEntryFromFile(elf, &entry));
		EXPECT_EQ(entry.type, GameListEntryType::ELF);
		EXPECT_TRUE(entry.serial.empty());
		EXPECT_EQ(entry.region, GameListRegion::Other);
		EXPECT_EQ(entry.compatibility_rating, CompatibilityRating::Unknown);
		// With no DiscPath set there is no disc to open, so an ELF on its own never reaches the
		// probe.
		EXPECT_TRUE(root.probed.empty());
	}

	TEST(GameListRescan, ReplacesAndMovesToTheEndButCaseMakesAnotherPath)
	{
		GameListRoot root;
		const std::string a = root.AddDisc("a.iso", {CDVD_TYPE_PS2DVD, kKnownPs2Serial, 1});
		const std::string b = root.AddDisc("b.iso", {CDVD_TYPE_PS2DVD, "SLES-99999", 2});
		const std::string upperA = root.AddDisc("A.ISO", {CDVD_TYPE_PS2DVD, "SLES-99998", 3});
		ASSERT_TRUE(GameList::RescanPath(a));
		ASSERT_TRUE(GameList::RescanPath(b));
		EXPECT_EQ(ListedPaths(), (std::vector<std::string>{a, b}));

		// A new CRC makes the second scan visible: if the old entry survived, a lookup of 1 would
		// still find it.
		root.discs[a].crc = 11;
		ASSERT_TRUE(GameList::RescanPath(a));
		// The old entry is removed and the new one appended, so {a, b} becomes {b, a}. Indexes
		// taken before a rescan may name another entry afterwards.
		EXPECT_EQ(ListedPaths(), (std::vector<std::string>{b, a}));
		{
			const auto lock = GameList::AcquireLock();
			EXPECT_EQ(GameList::FindByPath(a)->crc, 11u);
			EXPECT_EQ(GameList::FindByCrc(1), nullptr);
			// The serial is matched without regard to case, but the CRC must belong to the same
			// entry: 2 is in the list, under another serial, and so finds nothing.
			EXPECT_EQ(GameList::FindBySerialAndCrc("slus-20001", 11), GameList::FindByPath(a));
			EXPECT_EQ(GameList::FindBySerialAndCrc("slus-20001", 2), nullptr);
			// Two entries occupy indexes 0 and 1, so 2 is the first index past the end and gives
			// null.
			EXPECT_EQ(GameList::EntryAt(2), nullptr);
		}

		// The replacement compares bytes; the lookups ignore case.
		ASSERT_TRUE(GameList::RescanPath(upperA));
		EXPECT_EQ(ListedPaths(), (std::vector<std::string>{b, a, upperA}));
		const auto lock = GameList::AcquireLock();
		std::string upper = a;
		for (char& c : upper)
			c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		EXPECT_EQ(GameList::FindByPath(upper), GameList::FindByPath(a));
		// Ignoring case, this path equals both a and upperA. The title is that of a, the earlier
		// one in the list, so the first match wins.
		EXPECT_EQ(GameList::TitleForPath(upper), "Alpha Game");
	}

	TEST(GameListRescan, ExcludedPathsArePlainPrefixes)
	{
		GameListRoot root;
		const std::string games2 = root.AddDisc("Games2.iso", {CDVD_TYPE_PS2DVD, "S", 1});
		const std::string other = root.AddDisc("other.iso", {CDVD_TYPE_PS2DVD, "T", 2});
		// The prefix has no separator at its end, so "Games" also excludes "Games2.iso". The empty
		// string would be a prefix of every path; it has to be skipped, or other.iso could not be
		// scanned.
		root.base().SetStringList("GameList", "ExcludedPaths", {"", root.file("Games")});

		EXPECT_FALSE(GameList::RescanPath(games2));
		EXPECT_TRUE(GameList::RescanPath(other));
		EXPECT_EQ(ListedPaths(), std::vector<std::string>{other});
		// Exclusion is decided before the disc is opened, so the excluded path leaves no trace in
		// the probe list.
		EXPECT_EQ(root.probed, std::vector<std::string>{other});
	}

	TEST(GameListRescan, CustomPropertiesAndPlayedTimeFillTheEntry)
	{
		GameListRoot root;
		const std::string bracketed = root.AddDisc("[eu] x.iso", {CDVD_TYPE_PS2DVD, kKnownPs2Serial, 0x42});
		const std::string plain = root.AddDisc("plain.iso", {CDVD_TYPE_PS2DVD, kKnownPalSerial, 0x43});
		const std::string negative = root.AddDisc("negative.iso", {CDVD_TYPE_PS2DVD, kKnownPalSerial, 0x44});
		// Square brackets delimit section names in an INI file, so each one in the path is doubled
		// into braces: "[eu]" becomes "{{eu}}".
		const std::string section = GameList::PropertiesSectionName(bracketed);
		EXPECT_EQ(section, root.file("{{eu}} x.iso"));
		// Region is stored as the enum's number, and 13 is PAL_F. The values 30 and -1 lie outside
		// the table and are ignored, which leaves those two discs with the region of their
		// database record.
		kvex::test::WriteFile(root.file("custom_properties.ini"),
			fmt::format("[{}]\nTitle = Renamed\nRegion = 13\nFavorite = true\n[{}]\nRegion = 30\n[{}]\nRegion = -1\n", section, plain,
				negative));
		// Played time is stored by serial, not by path, so it reaches the first disc alone; the
		// other two share a different serial and stay at zero.
		GameList::UpdatePlayedTimeFile(GameList::PlayedTimeFilePath(), kKnownPs2Serial, 1700000000, 125);
		// The name joins serial and CRC. The negative.iso disc has the same serial but CRC 0x44,
		// so this file counts for plain.iso only.
		kvex::test::WriteFile(fmt::format("{}/{}_{:08X}.ini", root.game_settings(), kKnownPalSerial, 0x43), "[EmuCore]\n");

		for (const std::string& path : {bracketed, plain, negative})
			ASSERT_TRUE(GameList::RescanPath(path));

		const auto lock = GameList::AcquireLock();
		const GameListEntry* b = GameList::FindByPath(bracketed);
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(b->title, "Renamed");
		EXPECT_EQ(b->region, GameListRegion::PAL_F);
		EXPECT_TRUE(b->is_favourite);
		EXPECT_EQ(b->total_played_time, 125u);
		EXPECT_EQ(b->last_played_time, 1700000000);
		EXPECT_FALSE(b->has_game_settings);
		// Titles are found for the listed path, brackets and all.
		EXPECT_EQ(GameList::TitleForPath(bracketed), "Renamed");
		EXPECT_EQ(GameList::TitleForPath(root.file("nothing.iso")), "");

		const GameListEntry* p = GameList::FindByPath(plain);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->region, GameListRegion::PAL_AF);
		EXPECT_FALSE(p->is_favourite);
		EXPECT_TRUE(p->has_game_settings);
		EXPECT_EQ(p->total_played_time, 0u);
		// A negative region is no region of the table either.
		EXPECT_EQ(GameList::FindByPath(negative)->region, GameListRegion::PAL_AF);

		GameList::MarkHasGameSettings(bracketed, true);
		EXPECT_TRUE(b->has_game_settings);
		std::string upper = bracketed;
		// Only the last letter's case differs. FindByPath would accept this path, but
		// MarkHasGameSettings compares it exactly, so the call changes nothing and the flag stays
		// set.
		upper.back() = 'O';
		GameList::MarkHasGameSettings(upper, false);
		EXPECT_TRUE(b->has_game_settings);
	}

	TEST(GameListRescan, FavouritesAreSavedBeforeTheEntryChanges)
	{
		GameListRoot root;
		const std::string path = root.AddDisc("[x] fav.iso", {CDVD_TYPE_PS2DVD, "S", 1});
		ASSERT_TRUE(GameList::RescanPath(path));

		GameList::SaveFavoriteForPath(path, true);
		{
			const auto lock = GameList::AcquireLock();
			EXPECT_TRUE(GameList::FindByPath(path)->is_favourite);
		}
		// A fresh reader loads the file from disk, so the check covers what was really saved and
		// not a value held in memory.
		INISettingsInterface saved(root.file("custom_properties.ini"));
		ASSERT_TRUE(saved.LoadFromFile());
		bool favourite = false;
		EXPECT_TRUE(saved.LookupBoolValue(GameList::PropertiesSectionName(path).c_str(), "Favorite", &favourite));
		EXPECT_TRUE(favourite);

		GameList::SaveFavoriteForPath(path, false);
		{
			INISettingsInterface again(root.file("custom_properties.ini"));
			ASSERT_TRUE(again.LoadFromFile());
			// Clearing a favourite removes the key instead of writing false, so an absent key has
			// to be read as not favourite.
			EXPECT_FALSE(again.HasValue(GameList::PropertiesSectionName(path).c_str(), "Favorite"));
			const auto lock = GameList::AcquireLock();
			EXPECT_FALSE(GameList::FindByPath(path)->is_favourite);
		}

		// A save that fails leaves the entry as it was: the data root lies under a plain file.
		kvex::test::WriteFile(root.file("blocker"), "x");
		// No file can be created below a plain file, so the save must fail. The entry is not a
		// favourite at this point, and it would turn true if it were changed before the save had
		// succeeded.
		DataFolders::DataRoot = root.file("blocker");
		GameList::SaveFavoriteForPath(path, true);
		const auto lock = GameList::AcquireLock();
		EXPECT_FALSE(GameList::FindByPath(path)->is_favourite);
	}

	TEST(GameListRescan, SerialAndCrcForPathReadsUnlistedFiles)
	{
		GameListRoot root;
		const std::string listed = root.AddDisc("listed.iso", {CDVD_TYPE_PS2DVD, "LISTED", 5});
		const std::string unlisted = root.AddDisc("unlisted.iso", {CDVD_TYPE_PS2DVD, "UNLISTED", 6});
		ASSERT_TRUE(GameList::RescanPath(listed));
		// The disc now disagrees with its entry, so "LISTED" below can only come from the list. A
		// listed path is answered without opening the file, even when its contents have changed
		// since the scan.
		root.discs[listed].serial = "CHANGED";
		// Emptied so that the check below sees only probes made after the rescan.
		root.probed.clear();

		std::string serial;
		std::uint32_t crc = 0;
		EXPECT_TRUE(GameList::SerialAndCrcForPath(listed, &serial, &crc));
		EXPECT_EQ(serial, "LISTED");
		EXPECT_EQ(crc, 5u);
		EXPECT_TRUE(root.probed.empty());
		EXPECT_TRUE(GameList::SerialAndCrcForPath(unlisted, &serial, &crc));
		EXPECT_EQ(serial, "UNLISTED");
		EXPECT_EQ(crc, 6u);
		EXPECT_FALSE(GameList::SerialAndCrcForPath(root.file("none.iso"), &serial, &crc));
		// Reading the unlisted disc answered the query but did not add it to the list.
		EXPECT_EQ(GameList::EntryCount(), 1u);
	}
} // namespace
