#pragma once

#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/DX11/D3DCommon.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvex::test
{
	// The cache and logs folders in a temporary folder for the length of a test.
	class D3DCacheFolders : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedCache = DataFolders::Cache;
			m_savedLogs = DataFolders::Logs;
			DataFolders::Cache = m_cache.path();
			DataFolders::Logs = m_logs.path();
			D3DCommon::ResetCompileStateForTest();
			GSShaderCompileStats::Reset();
		}
		void TearDown() override
		{
			DataFolders::Cache = m_savedCache;
			DataFolders::Logs = m_savedLogs;
			D3DCommon::ResetCompileStateForTest();
			GSShaderCompileStats::Reset();
		}

		std::string CacheFile(const std::string& name) const { return m_cache.file(name); }

		// The names of the files in the cache folder, sorted.
		std::vector<std::string> CacheFolderNames() const
		{
			std::vector<std::string> names;
			for (const auto& entry : std::filesystem::directory_iterator(m_cache.path()))
				names.push_back(entry.path().filename().string());
			std::sort(names.begin(), names.end());
			return names;
		}

		static uintmax_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }
		static void Truncate(const std::string& path, uintmax_t size) { std::filesystem::resize_file(path, size); }

		TempDir m_cache;
		TempDir m_logs;
		std::string m_savedCache;
		std::string m_savedLogs;
	};

	// The 64-byte index entry with a key of one repeated byte.
	inline std::string IndexEntry(uint8_t keyByte, uint32_t offset, uint32_t size)
	{
		std::string entry(56, static_cast<char>(keyByte));
		entry.append(reinterpret_cast<const char*>(&offset), sizeof(offset));
		entry.append(reinterpret_cast<const char*>(&size), sizeof(size));
		return entry;
	}
} // namespace kvex::test
