#pragma once

#include "DiscImageBuilder.h"
#include "ScriptedCdvdSource.h"
#include "TempDir.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/Config/OlvixConfig.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kvex::test
{
	// The access layer with the scripted source in the physical-drive slot, the empty drive
	// current, no paths, block dumps off and into a folder of the test's own; put back afterwards.
	class CdvdFixture : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetScriptedDisc();
			CdvdSetSourceTableForTest(CdvdSourceType::Disc, &ScriptedSource);
			CdvdSelectSource(CdvdSourceType::NoDisc);
			CdvdClearSourcePaths();
			CurrentConfig.CdvdDumpBlocks = false;
			CdvdBlockDumpFolder = m_dir.path();
		}

		void TearDown() override
		{
			CdvdCloseSource();
			CdvdSelectSource(CdvdSourceType::NoDisc);
			CdvdSetSourceTableForTest(CdvdSourceType::Disc, nullptr);
			CdvdSetRemovableQueryForTest(nullptr);
			CdvdClearSourcePaths();
			CurrentConfig.CdvdDumpBlocks = false;
			CdvdBlockDumpFolder.clear();
		}

		// Writes the disc as an image file and opens it through the image source.
		void MountImage(const DiscImage& disc, const DiscLayout& layout = kLayout2048, const std::string& name = "disc.iso")
		{
			const std::string path = m_dir.file(name);
			disc.Write(path, layout);
			CdvdSetSourcePath(CdvdSourceType::Iso, path);
			CdvdSelectSource(CdvdSourceType::Iso);
			Error error;
			ASSERT_TRUE(CdvdOpenCurrentSource(&error)) << error.GetDescription();
		}

		// Opens the scripted source as it stands.
		void MountScripted(const std::string& path = "scripted")
		{
			CdvdSetSourcePath(CdvdSourceType::Disc, path);
			CdvdSelectSource(CdvdSourceType::Disc);
			Error error;
			ASSERT_TRUE(CdvdOpenCurrentSource(&error)) << error.GetDescription();
		}

		TempDir m_dir;
	};

	inline std::vector<std::uint8_t> Bytes(std::string_view text)
	{
		return std::vector<std::uint8_t>(text.begin(), text.end());
	}
} // namespace kvex::test
