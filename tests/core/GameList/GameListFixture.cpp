/*
 * Gives game list tests their own environment and puts the process-wide state back afterwards. The
 * constructor redirects the data folders into the temp directory, installs the settings layer and
 * sets a disc probe that answers from the discs map, so AddDisc decides what a later rescan learns
 * about a path. The destructor undoes this from the saved folder values. As this state is global,
 * two roots must not be alive at once.
 */
#include "GameListFixture.h"

#include "core/GameList/GameListState.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/Config/DataFolders.h"
#include "core/Config/GameDatabase.h"
#include "core/Config/HostSettings.h"
#include "core/EE/ElfObject.h"

#include "ElfBuilder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

namespace kvex::test
{
	namespace
	{
		const char* const kGameIndex =
			"SLUS-20001:\n"
			"  name: Alpha Game\n"
			"  name-sort: Alpha Game, The\n"
			"  name-en: Alpha English\n"
			"  region: NTSC-U\n"
			"  compat: 5\n"
			"SLES-50002:\n"
			"  name: Beta Spiel\n"
			"  region: PAL-AF\n"
			"  compat: 3\n"
			"SCUS-94003:\n"
			"  name: Gamma One\n"
			"  region: NTSC-U\n"
			"  compat: 6\n"
			"SLUS-20009:\n"
			"  name: Odd Rating\n"
			"  compat: 9\n";

		// The database is read once per process, from the resources folder of the first load.
		void LoadTestDatabase()
		{
			static std::once_flag once;
			std::call_once(once, [] {
				// Static, so the folder outlives this call; DataFolders::Resources points at it
				// only while LoadOnce runs.
				static TempDir resources;
				WriteFile(resources.file("GameIndex.yaml"), kGameIndex);
				const std::string saved = DataFolders::Resources;
				DataFolders::Resources = resources.path();
				GameDatabase::LoadOnce();
				DataFolders::Resources = saved;
			});
		}
	} // namespace

	// The initializer copies the folders before the body overwrites them, in the order the
	// destructor indexes: 0 is DataRoot, 3 is GameSettings.
	GameListRoot::GameListRoot()
		: m_saved{DataFolders::DataRoot, DataFolders::Cache, DataFolders::Covers, DataFolders::GameSettings}
	{
		setenv("TZ", "UTC", 1);
		tzset();
		std::setlocale(LC_TIME, "C");
		LoadTestDatabase();

		for (const std::string& folder : {cache(), covers(), game_settings()})
			mkdir(folder.c_str(), 0755);
		DataFolders::DataRoot = root();
		DataFolders::Cache = cache();
		DataFolders::Covers = covers();
		DataFolders::GameSettings = game_settings();
		Host::Internal::SetBaseSettingsLayer(&m_base);

		// The lambda captures this, so the probe must be removed before the root goes away. A path
		// is recorded in probed even when the probe then fails.
		GameList::SetDiscProbeForTest([this](const std::string& path, GameList::DiscProbeResult* result, Error* error) {
			probed.push_back(path);
			const auto it = discs.find(path);
			if (it == discs.end())
			{
				Error::StoreText(error, "No such disc.");
				return false;
			}
			if (it->second.open_error)
			{
				Error::StoreText(error, *it->second.open_error);
				return false;
			}
			result->disc_type = it->second.disc_type;
			result->serial = it->second.serial;
			result->crc = it->second.crc;
			return true;
		});
		GameList::Internal::ClearListForTest();
	}

	// Clears the list and detaches the probe and the settings layer while discs and m_base still
	// exist; members are destroyed only after this body.
	GameListRoot::~GameListRoot()
	{
		GameList::Internal::ClearListForTest();
		GameList::SetDiscProbeForTest(nullptr);
		Host::Internal::SetBaseSettingsLayer(nullptr);
		DataFolders::DataRoot = m_saved[0];
		DataFolders::Cache = m_saved[1];
		DataFolders::Covers = m_saved[2];
		DataFolders::GameSettings = m_saved[3];
	}

	std::string GameListRoot::AddDisc(const std::string& name, const FakeDisc& disc)
	{
		const std::string path = file(name);
		WriteFile(path, "disc image bytes");
		// Keyed by the full path, which the probe looks up; a second disc of the same name
		// replaces the first.
		discs[path] = disc;
		return path;
	}

	std::string GameListRoot::AddElf(const std::string& name, std::uint32_t* crc)
	{
		const std::string path = file(name);
		WriteFile(path, ElfBuilder().Entry(0x100000).Body("\x01\x02\x03\x04program body").Build());
		ElfObject elf;
		EXPECT_TRUE(elf.OpenFile(path, false, nullptr));
		*crc = elf.GetCRC();
		return path;
	}

	std::string FileBytes(const std::string& path)
	{
		const std::optional<std::string> text = FileSystem::ReadWholeFileText(path);
		return text.value_or(std::string());
	}
} // namespace kvex::test
