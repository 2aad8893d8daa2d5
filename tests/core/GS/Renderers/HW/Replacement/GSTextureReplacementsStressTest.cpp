// Asynchronous loads, dumps and scans at once: the thread sanitizer watches the two locks.

#include "GSTextureReplacementsTestUtil.h"
#include "TextureReplacementFixtures.h"

#include "common/FileSystem.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <gtest/gtest.h>

using namespace kvex::test;
using namespace GSTextureReplacements;
// kvex::test has a TextureName of its own (for device textures).
using ReplacementName = GSTextureReplacements::TextureName;

namespace
{
	class TextureReplacementStress : public TextureReplacementTest
	{
	};
} // namespace

// Worker loads, dump jobs, uploads and rescans overlap here for six rounds over 24 images; the
// exact totals at the end show that no load or dump was lost on the way.
TEST_F(TextureReplacementStress, LoadsDumpsAndScansRunCleanTogether)
{
	constexpr uint64_t Names = 24;
	ASSERT_TRUE(FileSystem::EnsureDirectory(env.ReplacementFolder(), true));
	std::vector<ReplacementName> names;
	for (uint64_t i = 0; i < Names; i++)
	{
		ReplacementName name;
		name.hash = 0x1000 + i;
		name.format = GSPsm::C_32 | (3u << 6) | (3u << 10);
		names.push_back(name);
		WriteFile(env.ReplacementFolder() + "/" + name.DumpFileName(),
			MakeRgbaPng(8, 8, std::vector<uint32_t>(64, static_cast<uint32_t>(0x01010101u * i))));
	}
	GSActiveOptions.LoadTextureReplacementsAsync = true;
	GSActiveOptions.PrecacheTextureReplacements = true;
	GSActiveOptions.DumpReplaceableTextures = true;
	Startup();

	GSLocalMemory memory;
	GIFRegTEX0 TEX0{};
	TEX0.TBW = 1;
	TEX0.TW = 3;
	TEX0.TH = 3;
	for (int round = 0; round < 6; round++)
	{
		for (size_t i = 0; i < names.size(); i++)
		{
			bool pending = false;
			std::pair<uint8_t, uint8_t> alpha{};
			// 7 shares no factor with 24, so a round asks for each name once in a scattered order:
			// round 0 takes 0, 7, 14, 21, 4 and so on. A null result is no failure here, as the
			// load may still be under way.
			if (GSTexture* t = FindReplacementTexture(names[(i * 7 + static_cast<size_t>(round)) % names.size()].ToKey(), false,
					pending, alpha))
				GSDevice::RecycleTexture(t);
			GSTextureCache::HashCacheKey key{};
			// 24 keys in a round and steps of 100 between rounds keep all 144 hashes apart, and
			// none falls among the replacements from 0x1000 on, so each call is a new dump.
			key.texel_hash = 0x9000 + i + static_cast<uint64_t>(round) * 100;
			key.format_bits = GSPsm::C_32 | (3u << 6) | (3u << 10);
			DumpTexture(key, TEX0, {}, {}, memory, 0);
			if (i % 5 == 0)
				UploadPendingTextures();
			(void)LoadedCount();
			(void)DumpedTextureCount();
		}
		// The scan waits for the queued jobs, so this round's dumps are written before the switch
		// below empties the queue. Only precache loads can be lost there, and the next round
		// queues them again.
		ScanDirectory();
		QueuePrecacheLoads();
		if (round == 3)
		{
			const OlvixConfig::GraphicsOptions previous = GSActiveOptions;
			GSActiveOptions.LoadTextureReplacements = false;
			OnOptionsChanged(previous);
			const OlvixConfig::GraphicsOptions off = GSActiveOptions;
			GSActiveOptions.LoadTextureReplacements = true;
			OnOptionsChanged(off);
		}
	}
	TextureReplacementEnvironment::DrainWorker();
	UploadPendingTextures();
	EXPECT_EQ(LoadedCount(), Names) << "every precached image ends up loaded";
	EXPECT_EQ(DumpedTextureCount(), 6u * names.size());
	std::vector<FoundFileInfo> dumps;
	FileSystem::FindMatchingFiles(env.DumpFolder(), "*.png", FileSystem::FindFiles, &dumps);
	EXPECT_EQ(dumps.size(), 6u * names.size());
	Teardown();
	EXPECT_FALSE(IsWorkerRunning());
}
