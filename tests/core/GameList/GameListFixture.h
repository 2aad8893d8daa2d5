#pragma once

#include "core/GameList/GameList.h"

#include "common/MemorySettingsInterface.h"

#include "TempDir.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kvex::test
{
	// What the disc probe answers for one path: a disc, or an open error with this text.
	struct FakeDisc
	{
		int disc_type = 0;
		std::string serial;
		std::uint32_t crc = 0;
		std::optional<std::string> open_error = {};
	};

	// The serials the test game database knows (written once per process: the database loads
	// once).
	inline constexpr const char* kKnownPs2Serial = "SLUS-20001";
	inline constexpr const char* kKnownPalSerial = "SLES-50002";
	inline constexpr const char* kKnownPs1Serial = "SCUS-94003";

	// A data root in a temp folder with its cache, covers and game settings folders, a base
	// settings layer, the test game database, a fake disc probe answering per path, and an empty
	// game list; everything put back afterwards. Dates are formatted in UTC with the C locale.
	class GameListRoot
	{
	public:
		GameListRoot();
		~GameListRoot();
		GameListRoot(const GameListRoot&) = delete;
		GameListRoot& operator=(const GameListRoot&) = delete;

		const std::string& root() const { return m_dir.path(); }
		std::string file(const std::string& name) const { return m_dir.file(name); }
		std::string cache() const { return m_dir.file("cache"); }
		std::string covers() const { return m_dir.file("covers"); }
		std::string game_settings() const { return m_dir.file("gamesettings"); }
		MemorySettingsInterface& base() { return m_base; }

		// A file the rescan can examine; the probe answers it as the disc.
		std::string AddDisc(const std::string& name, const FakeDisc& disc);
		// Writes an ELF file built by ElfBuilder; returns its path. The CRC comes back in crc.
		std::string AddElf(const std::string& name, std::uint32_t* crc);

		std::map<std::string, FakeDisc> discs;
		// Paths the probe was asked about, in order.
		std::vector<std::string> probed;

	private:
		TempDir m_dir;
		MemorySettingsInterface m_base;
		std::string m_saved[4];
	};

	// The bytes of a whole file; empty when it cannot be read.
	std::string FileBytes(const std::string& path);
} // namespace kvex::test
