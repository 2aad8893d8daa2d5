#pragma once

// A data root for the game-list fuzzers, made once per process under $TMPDIR and removed at exit;
// the data root and cache folder point into it.

#include "core/Config/DataFolders.h"
#include "FuzzScratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz
{
	inline const std::string& GameListDataRoot()
	{
		static const std::string root = [] {
			std::string templ = kvex::fuzz::ScratchName("kvex-gamelist-fuzz-XXXXXX");
			if (!mkdtemp(templ.data()))
			{
				std::fprintf(stderr, "fuzz: cannot make a temporary folder\n");
				std::abort();
			}
			static std::string removeAtExit = templ;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(removeAtExit, ec);
			});
			std::filesystem::create_directories(templ + "/cache");
			return templ;
		}();
		DataFolders::DataRoot = root;
		DataFolders::Cache = root + "/cache";
		return root;
	}

	inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size)
	{
		std::FILE* fp = std::fopen(path.c_str(), "wb");
		if (!fp || (size && std::fwrite(data, size, 1, fp) != 1) || std::fclose(fp) != 0)
		{
			std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
			std::abort();
		}
	}
} // namespace fuzz
