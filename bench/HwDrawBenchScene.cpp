/*
 * Builds the inputs of a small hardware draw: a textured square on a kSize x kSize target, in a
 * plain form or with the shuffle fields set. The vertices come first, then a config that points
 * into them, and Rate turns the finished loop into draws per second.
 */
#include "HwDrawBenchScene.h"

#include "core/Config/DataFolders.h"

#include <cstdlib>
#include <filesystem>

namespace HwDrawBenchScene
{
	void PrepareFolders(const char* cacheName)
	{
		DataFolders::Resources = KVEX_BUILD_RESOURCES_DIR;
		const std::filesystem::path cache = std::filesystem::temp_directory_path() / cacheName;
		std::filesystem::create_directories(cache);
		DataFolders::Cache = cache.string();
		// The final 0 keeps a thread count already set in the environment.
		setenv("LP_NUM_THREADS", "2", 0);
	}

	std::vector<GSGuestVertex> SpriteVertices()
	{
		// Bit 0 of the index picks the right edge and bit 1 the bottom, in sixteenths of a pixel:
		// vertex 1 gets X = 384 (pixel 24) and Y = 128 (pixel 8). UV spans 0 to 256, so 16 texels
		// cover 16 pixels.
		std::vector<GSGuestVertex> vertices(4, GSGuestVertex{});
		for (uint32_t i = 0; i < 4; i++)
		{
			GSGuestVertex& v = vertices[i];
			v.XY = ((i & 1) ? 16 * 24 : 16 * 8) | (((i & 2) ? 16 * 24 : 16 * 8) << 16);
			v.UV = ((i & 1) ? 16 * 16 : 0) | (((i & 2) ? 16 * 16 : 0) << 16);
			v.R = v.G = v.B = v.A = 128;
			v.Q = 1.0f;
		}
		return vertices;
	}

	const std::vector<uint16_t>& SpriteIndices()
	{
		// Static because configs keep a raw pointer to this data.
		static const std::vector<uint16_t> indices = {0, 1, 2, 1, 2, 3};
		return indices;
	}

	GSHardwareDrawConfig SpriteConfig(GSTexture* target, GSTexture* texture, const std::vector<GSGuestVertex>& vertices)
	{
		GSHardwareDrawConfig c;
		c.color_target = target;
		c.sampled_texture = texture;
		// Borrowed: the caller's vector must outlive the config and not reallocate.
		c.vertex_data = vertices.data();
		c.vertex_count = static_cast<uint32_t>(vertices.size());
		c.index_data = SpriteIndices().data();
		c.index_count = static_cast<uint32_t>(SpriteIndices().size());
		c.primitive_index_stride = 3;
		c.topology = GSDrawTopology::Triangle;
		c.scissor_rect = {0, 0, kSize, kSize};
		c.drawarea = {8, 8, 24, 24};
		c.samplearea = c.drawarea;
		c.colormask = GSWriteMask::RGBA;
		c.depth.ztst = 1;
		c.vs.fst = 1;
		c.vs.tme = 1;
		c.ps.fst = 1;
		c.ps.tfx = 0;
		c.ps.tcc = 1;
		c.ps.no_color1 = 1;
		c.cb_vs.vertex_scale = {2.0f / (kSize * 16), 2.0f / (kSize * 16)};
		// 1 / kSize is half a pixel, as clip space is 2 wide.
		c.cb_vs.vertex_offset = {1.0f - 1.0f / kSize, 1.0f - 1.0f / kSize};
		c.cb_vs.texture_scale = {1.0f / 16 / kSize, 1.0f / 16 / kSize};
		c.cb_vs.max_depth = 0xFFFFFFFFu;
		c.cb_ps.WH = {kSize, kSize, kSize, kSize};
		c.cb_ps.STScale = {1.0f, 1.0f};
		return c;
	}

	GSHardwareDrawConfig FormConfig(DrawForm form, GSTexture* target, GSTexture* texture, const std::vector<GSGuestVertex>& vertices)
	{
		GSHardwareDrawConfig c = SpriteConfig(target, texture, vertices);
		if (form == DrawForm::Plain)
			return c;
		c.ps.dst_fmt = GSPsColorFormat::Bits32;
		c.ps.shuffle = 1;
		c.ps.process_rg = 3;
		c.ps.process_ba = 3;
		// At most one of these two source flags is set.
		c.ps.shuffle_across = form == DrawForm::Shuffle ? 1 : 0;
		c.ps.real16src = form == DrawForm::Shuffle16Source ? 1 : 0;
		return c;
	}

	double Rate(const benchmark::State& state, Clock::time_point start)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0.0;
	}
} // namespace HwDrawBenchScene
