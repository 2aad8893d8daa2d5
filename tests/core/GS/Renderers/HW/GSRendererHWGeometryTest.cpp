// Geometry setup on draws from GIF streams under several device profiles: topology, index stride
// and vertex-shader expansion per primitive class, AA1 line expansion, the vertex scale and offset
// constants, flat-shading colours, and the sprite coordinate rewrites.

#include "AssertionCapture.h"
#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kvex::test;

namespace
{
	// Starts from the null device's features and lets edit change single flags, so two profiles
	// differ in nothing but the flags their edits touch.
	GSDeviceFeatures Profile(std::function<void(GSDeviceFeatures&)> edit)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		edit(f);
		return f;
	}

	HwDraw Points(uint32_t count)
	{
		HwDraw d;
		d.prim = GSPrimType::Point;
		for (uint32_t i = 0; i < count; i++)
			d.vertices.push_back({.x = (4 + 3 * i) * Px, .y = 4 * Px});
		return d;
	}

	// count separate lines, each length pixels long.
	HwDraw Lines(uint32_t count, uint32_t length = 10)
	{
		HwDraw d;
		d.prim = GSPrimType::Line;
		// At the default length of 10 a line covers pixels 0 to 9, because its last pixel is left
		// out, so Lines(2) stands for 20 pixels. The rows lie four pixels apart, at 2, 6, 10 and
		// so on, so no two lines share a pixel.
		for (uint32_t i = 0; i < count; i++)
		{
			d.vertices.push_back({.x = 0, .y = (2 + 4 * i) * Px});
			d.vertices.push_back({.x = length * Px, .y = (2 + 4 * i) * Px});
		}
		return d;
	}

	HwDraw Triangles(uint32_t count)
	{
		HwDraw d;
		d.prim = GSPrimType::Triangle;
		for (uint32_t i = 0; i < count; i++)
		{
			// Triangles start 20 pixels apart and are 16 wide, so neighbours keep a gap of 4. The
			// reds 1, 2 and 3 tell the three corners of a triangle apart.
			const uint32_t x = 20 * i * Px;
			d.vertices.push_back({.x = x, .y = 0, .r = 1});
			d.vertices.push_back({.x = x + 16 * Px, .y = 0, .r = 2});
			d.vertices.push_back({.x = x, .y = 16 * Px, .r = 3});
		}
		return d;
	}

	HwDraw Sprites(uint32_t count)
	{
		HwDraw d;
		// Clearing first makes the list exactly count quads long, whatever quads a fresh HwDraw
		// starts with.
		d.quads.clear();
		for (uint32_t i = 0; i < count; i++)
			d.quads.push_back({{static_cast<int32_t>(20 * i), 0, static_cast<int32_t>(20 * i + 16), 16}});
		return d;
	}

	// What one assembly left behind, copied out so that it can be examined after the harness is
	// gone. The lists are in indices and vertices; the data pointers inside config refer to the
	// renderer's buffers and must not be followed once Assemble has returned.
	struct Assembly
	{
		uint32_t returned = 0;
		GSHardwareDrawConfig config;
		std::vector<uint16_t> indices;
		std::vector<GSGuestVertex> vertices;
		uint32_t vertexTail = 0;
	};

	// Runs SetupPrimitiveAssembly on the draw with the vertex scale of a 640 x 448 target.
	Assembly Assemble(const HwDraw& d, const GSDeviceFeatures& features, float scale, OlvixConfig::GraphicsOptions options = {},
		bool noAA1 = false)
	{
		GSRendererHWHarness h(options, features);
		Assembly out;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// The vertex scale has to be known first, because assembly derives the size of an
			// expanded point or line from it. The texture size stays 640 x 448 at any scale here,
			// so at scale 2 the X factor is 4 / 10240, and 16 position units, one pixel, come to 4
			// / 640 in clip units.
			const std::array<float, 2> vs = r.SetupVertexScaling(nullptr, scale, {640, 448}, {640, 448});
			out.returned = r.SetupPrimitiveAssembly(scale, vs[0], vs[1], false, noAA1);
			out.config = r.draw_config;
			// Copied after assembly, so these are the rewritten lists: a draw expanded on the CPU
			// shows its added vertices and indices here.
			out.indices.assign(r.Indices().indices, r.Indices().indices + r.Indices().count);
			out.vertexTail = r.Vertices().tail;
			out.vertices.assign(r.Vertices().vertices, r.Vertices().vertices + r.Vertices().tail);
		});
		return out;
	}
} // namespace

// Runs one row per pairing of primitive class, scale and device profile through Assemble, each on
// a harness of its own, so no row sees buffers or settings left by another. A change in the order
// in which assembly tries its methods shows up as a different topology, stride or count.
TEST(GSRendererHWGeometry, TopologyAndExpansionPerClassAndProfile)
{
	const GSDeviceFeatures none = RecordingDevice::NullFeatures();
	const GSDeviceFeatures vsExpand = Profile([](GSDeviceFeatures& f) { f.vs_expand = true; });
	// Both flags are on, so the row with this profile also settles the precedence: at scale 2 the
	// points stay points with a hardware size instead of being expanded in the vertex shader.
	const GSDeviceFeatures pointSize = Profile([](GSDeviceFeatures& f) {
		f.hardware_point_size = true;
		f.vs_expand = true;
	});
	// Set up like the point profile: with both flags on, long line lists stay lines with
	// line_expand set, so hardware width wins over expansion in the vertex shader.
	const GSDeviceFeatures lineWidth = Profile([](GSDeviceFeatures& f) {
		f.hardware_line_width = true;
		f.vs_expand = true;
	});
	// With this option a device that could expand points at scale 2 draws them as plain points,
	// and the point size key is set as it is at scale 1.
	OlvixConfig::GraphicsOptions unsafe;
	unsafe.UserHacks_Disable_Safe_Features = true;

	struct Case
	{
		const char* what;
		HwDraw draw;
		GSDeviceFeatures features;
		float scale;
		OlvixConfig::GraphicsOptions options;
		GSDrawTopology topology;
		// Indices that make up one primitive after assembly: 1 for a point, 2 for a line, 3 for a
		// triangle, and 6 for anything turned into a quad of two triangles.
		int32_t stride;
		uint32_t expand;
		bool pointSizeKey;
		bool lineExpand;
		uint32_t indexCount;
		// Tells the two kinds of expansion apart. Three sprites give 18 indices either way, but
		// the vertex shader works from their 6 corner vertices, while the CPU writes four per
		// sprite, 12 in all.
		uint32_t vertexCount;
	};
	// The counts follow from the helpers. Three points expanded to quads need 3 x 6 = 18 indices
	// over the same 3 vertices. Lines(2) covers 20 pixels, which as sprites take 40 vertices and
	// 120 indices, or 80 vertices when the CPU adds the missing corners. Lines(500, 80) would need
	// 80,000 sprite vertices against the 65,536 that 16-bit indices can number, so it exercises
	// the paths for real lines.
	const Case cases[] = {
		{"points at scale 1 are exact", Points(3), none, 1.0f, {}, GSDrawTopology::Point, 1, GSVertexExpand::None, true, false, 3, 3},
		{"points at scale 2 without help stay points", Points(3), none, 2.0f, {}, GSDrawTopology::Point, 1, GSVertexExpand::None, false,
			false, 3, 3},
		{"points at scale 2 with hardware size", Points(3), pointSize, 2.0f, {}, GSDrawTopology::Point, 1, GSVertexExpand::None, true,
			false, 3, 3},
		{"points at scale 2 with only vs_expand", Points(3), vsExpand, 2.0f, {}, GSDrawTopology::Triangle, 6, GSVertexExpand::Point,
			false, false, 18, 3},
		{"points at scale 2 with safe features off are exact", Points(3), vsExpand, 2.0f, unsafe, GSDrawTopology::Point, 1,
			GSVertexExpand::None, true, false, 3, 3},
		{"lines at scale 1 become their pixels", Lines(2), vsExpand, 1.0f, {}, GSDrawTopology::Point, 1, GSVertexExpand::None, true, false,
			20, 20},
		// Upscaled, the 20 pixels become one-pixel sprites (two vertices each), whatever lines the
		// device could draw.
		{"upscaled lines become sprites expanded in the vertex shader", Lines(2), lineWidth, 2.0f, {}, GSDrawTopology::Triangle, 6,
			GSVertexExpand::Sprite, false, false, 120, 40},
		{"upscaled lines become sprites expanded on the CPU", Lines(2), none, 2.0f, {}, GSDrawTopology::Triangle, 6,
			GSVertexExpand::None, false, false, 120, 80},
		// 40,000 pixels need more vertices than 16-bit indices reach: the lines stay lines.
		{"lines with hardware width", Lines(500, 80), lineWidth, 2.0f, {}, GSDrawTopology::Line, 2, GSVertexExpand::None, false, true,
			1000, 1000},
		{"lines expanded in the vertex shader", Lines(500, 80), vsExpand, 2.0f, {}, GSDrawTopology::Triangle, 6, GSVertexExpand::Line,
			false, false, 3000, 1000},
		{"lines without help", Lines(500, 80), none, 2.0f, {}, GSDrawTopology::Line, 2, GSVertexExpand::None, false, false, 1000, 1000},
		{"triangles", Triangles(2), vsExpand, 2.0f, {}, GSDrawTopology::Triangle, 3, GSVertexExpand::None, false, false, 6, 6},
		{"sprites expanded in the vertex shader", Sprites(3), vsExpand, 1.0f, {}, GSDrawTopology::Triangle, 6, GSVertexExpand::Sprite,
			false, false, 18, 6},
		{"sprites expanded on the CPU", Sprites(3), none, 1.0f, {}, GSDrawTopology::Triangle, 6, GSVertexExpand::None, false, false, 18,
			12},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const Assembly a = Assemble(c.draw, c.features, c.scale, c.options);
		EXPECT_EQ(a.config.topology, c.topology);
		EXPECT_EQ(a.config.primitive_index_stride, c.stride);
		EXPECT_EQ(a.config.vs.expand, c.expand);
		EXPECT_EQ(a.config.vs.point_size, c.pointSizeKey);
		EXPECT_EQ(a.config.line_expand, c.lineExpand);
		EXPECT_EQ(a.config.index_count, c.indexCount);
		// The return value and the count stored in the config must agree; a result of 0 stands for
		// a dropped draw, as the AA1 test checks.
		EXPECT_EQ(a.returned, c.indexCount);
		EXPECT_EQ(a.config.vertex_count, c.vertexCount);
		// The point_size constants carry two different quantities. With the key set they hold the
		// upscale factor, a size in pixels; with point or line expansion they hold a pixel's size
		// in clip units. No row has both, since the key goes with unexpanded points.
		if (c.pointSizeKey)
		{
			EXPECT_EQ(a.config.cb_vs.point_size[0], c.scale);
			EXPECT_EQ(a.config.cb_vs.point_size[1], c.scale);
		}
		if (c.expand == GSVertexExpand::Point || c.expand == GSVertexExpand::Line)
		{
			// One pixel of the 640 x 448 target in clip units.
			EXPECT_FLOAT_EQ(a.config.cb_vs.point_size[0], 2.0f * c.scale / 640.0f);
			// At scale 2 the expected pair is 4 / 640 = 0.00625 and 4 / 448, about 0.00893.
			EXPECT_FLOAT_EQ(a.config.cb_vs.point_size[1], 2.0f * c.scale / 448.0f);
		}
	}
}

TEST(GSRendererHWGeometry, LinesDrawTheGSsPixels)
{
	// Positions in 1/16 pixel; the pixels in the order the GS walks them: its first pixel and not
	// its last (diamond exit), one per step of the major axis, a tie going to the larger pixel.
	struct Case
	{
		const char* what;
		uint32_t x0, y0, x1, y1;
		std::vector<std::pair<int32_t, int32_t>> pixels;
	};
	// Two rows traced. The first runs from x = 3/16 to 67/16, inside the diamond of pixel 4, so
	// that pixel is left out and 0 to 3 remain. The row going up moves from (5, 10) to (4, 6): Y
	// is the major axis, X goes 5, 4.75, 4.5, 4.25, and the tie at 4.5 takes 5, which gives
	// columns 5, 5, 5, 4.
	const Case cases[] = {
		{"ends inside their diamonds", 3, 80, 67, 80, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}},
		{"a diagonal is x-major", 0, 0, 64, 64, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
		{"backward from a pixel centre", 64, 64, 0, 64, {{4, 4}, {3, 4}, {2, 4}, {1, 4}}},
		{"up from a pixel centre", 80, 160, 64, 96, {{5, 10}, {5, 9}, {5, 8}, {4, 7}}},
		{"ties take the larger pixel", 0, 0, 64, 32, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
		{"zero length", 40, 40, 40, 40, {}},
	};
	const GSDeviceFeatures features = RecordingDevice::NullFeatures();
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		HwDraw d;
		d.prim = GSPrimType::Line;
		d.iip = true;
		d.vertices = {{.x = c.x0, .y = c.y0, .z = 100, .r = 0}, {.x = c.x1, .y = c.y1, .z = 500, .r = 200}};
		const Assembly a = Assemble(d, features, 1.0f);
		// Has to stop the case on a mismatch, because the loop below reads vertices by the
		// expected count. For the zero-length line both counts are 0 and the loop does not run.
		ASSERT_EQ(a.vertices.size(), c.pixels.size());
		for (size_t i = 0; i < c.pixels.size(); i++)
		{
			SCOPED_TRACE(i);
			// XY packs X into the low 16 bits and Y into the high 16, both in sixteenths, so pixel
			// 3 is stored as 48.
			EXPECT_EQ(static_cast<int32_t>(a.vertices[i].XY & 0xFFFF), c.pixels[i].first * 16);
			EXPECT_EQ(static_cast<int32_t>(a.vertices[i].XY >> 16), c.pixels[i].second * 16);
			// The rewritten list numbers the pixel vertices one after another; the two indices of
			// the original line are gone.
			EXPECT_EQ(a.indices[i], i);
		}
	}

	// Upscaled, each pixel is a sprite from its corner to the next pixel's.
	{
		HwDraw d;
		d.prim = GSPrimType::Line;
		d.vertices = {{.x = 0, .y = 0}, {.x = 64, .y = 32}};
		// Positions stay in native units even at scale 3, since the upscale is applied by the
		// vertex scale. Pixel (1, 1) therefore spans 16 to 32 on both axes, not 48 to 96.
		const Assembly a = Assemble(d, Profile([](GSDeviceFeatures& f) { f.vs_expand = true; }), 3.0f);
		const std::pair<int32_t, int32_t> pixels[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}};
		ASSERT_EQ(a.vertices.size(), 8u);
		for (size_t i = 0; i < 4; i++)
		{
			SCOPED_TRACE(i);
			EXPECT_EQ(static_cast<int32_t>(a.vertices[2 * i].XY & 0xFFFF), pixels[i].first * 16);
			EXPECT_EQ(static_cast<int32_t>(a.vertices[2 * i].XY >> 16), pixels[i].second * 16);
			EXPECT_EQ(static_cast<int32_t>(a.vertices[2 * i + 1].XY & 0xFFFF), pixels[i].first * 16 + 16);
			EXPECT_EQ(static_cast<int32_t>(a.vertices[2 * i + 1].XY >> 16), pixels[i].second * 16 + 16);
		}
	}

	// The values where the line stands at each pixel: a quarter of the way, half, three quarters.
	HwDraw d;
	d.prim = GSPrimType::Line;
	// Gouraud shading is needed for the colours to vary along the line.
	d.iip = true;
	d.vertices = {{.x = 0, .y = 0, .z = 100, .r = 0}, {.x = 64, .y = 0, .z = 500, .r = 200}};
	const Assembly a = Assemble(d, features, 1.0f);
	ASSERT_EQ(a.vertices.size(), 4u);
	// The line covers four steps, so red rises by 200 / 4 = 50 and depth by (500 - 100) / 4 = 100
	// per pixel. The end values 200 and 500 do not appear, because the last pixel is not drawn.
	const uint8_t reds[] = {0, 50, 100, 150};
	const uint32_t depths[] = {100, 200, 300, 400};
	for (size_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(a.vertices[i].R, reds[i]) << i;
		EXPECT_EQ(a.vertices[i].Z, depths[i]) << i;
	}
}

// AA1 lines take a path of their own: the index list is tripled in place of any pixel or sprite
// rewrite, and the vertex shader builds the widened quad from corner numbers encoded in the
// indices.
TEST(GSRendererHWGeometry, AA1LinesBecomeSixIndicesEach)
{
	const GSDeviceFeatures aa1 = Profile([](GSDeviceFeatures& f) { f.aa1_emulation = true; });
	HwDraw d = Lines(3);
	d.aa1 = true;

	struct Case
	{
		float scale;
		float width;
		float coverage;
	};
	// The width and coverage constants depend on the upscale, while the index pattern must be the
	// same at both scales.
	for (const Case& c : {Case{1.0f, 1.0f, 1.0f}, Case{4.0f, 0.75f, 1.5f}})
	{
		SCOPED_TRACE(c.scale);
		const Assembly a = Assemble(d, aa1, c.scale);
		EXPECT_EQ(a.config.vs.expand, GSVertexExpand::LineAA1);
		EXPECT_EQ(a.config.topology, GSDrawTopology::Triangle);
		EXPECT_EQ(a.config.primitive_index_stride, 6);
		EXPECT_FLOAT_EQ(a.config.cb_vs.line_aa1_width, c.width);
		EXPECT_FLOAT_EQ(a.config.cb_ps.LineCovScale, c.coverage);
		ASSERT_EQ(a.config.index_count, 18u);
		// Line k joins vertices 2k and 2k + 1: corners 0 and 1 of the first, 2 and 3 of the second.
		for (uint16_t k = 0; k < 3; k++)
		{
			const uint16_t i0 = 4 * (2 * k);
			const uint16_t i1 = 4 * (2 * k + 1);
			const std::vector<uint16_t> expected = {i0, static_cast<uint16_t>(i0 + 1), static_cast<uint16_t>(i1 + 2),
				static_cast<uint16_t>(i0 + 1), static_cast<uint16_t>(i1 + 2), static_cast<uint16_t>(i1 + 3)};
			EXPECT_EQ(std::vector<uint16_t>(a.indices.begin() + 6 * k, a.indices.begin() + 6 * k + 6), expected) << "line " << k;
		}
	}

	// Indices beyond what the storage can triple into, and no memory: the draw is dropped.
	{
		GSRendererHWHarness h({}, aa1);
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			// Collects the assertion that the failed growth raises, so that it can be counted
			// below instead of ending the run.
			AssertionCapture failures;
			// Two indices per line become six, so this count would need three times as many
			// entries: 6 x capacity + 6. It is even because a line takes its indices in pairs.
			const uint32_t count = r.VertexCapacity() * 2 + 2;
			r.Indices().count = count;
			// With 0 the very next allocation fails; -1 further down turns the failures off again.
			r.FailAllocationsAfter(0);
			EXPECT_EQ(r.SetupPrimitiveAssembly(1.0f, 1.0f, 1.0f, false, false), 0u);
			EXPECT_EQ(r.draw_config.index_count, 0u);
			// A dropped draw leaves the index count as it found it, so no half-expanded list is
			// left behind.
			EXPECT_EQ(r.Indices().count, count);
			EXPECT_EQ(failures.count(), 1u);
			r.FailAllocationsAfter(-1);
			// Puts back the real count, two indices for each of the three lines. The inflated one
			// covers entries that were never filled and must not reach whatever the renderer does
			// after this callback.
			r.Indices().count = 6;
		});
	}

	// Suppressed by the caller, or without the device's support, the lines stay lines.
	EXPECT_EQ(Assemble(d, aa1, 1.0f, {}, true).config.vs.expand, GSVertexExpand::None);
	// The draw still asks for AA1 here, so its own flag is not enough without aa1_emulation on the
	// device.
	EXPECT_EQ(Assemble(d, RecordingDevice::NullFeatures(), 1.0f).config.vs.expand, GSVertexExpand::None);
}

// When the trace reports an overflow, sprites are expanded on the CPU even though the device
// offers vs_expand, so that the coordinates can be divided by Q before they reach the shader.
TEST(GSRendererHWGeometry, SpritesAfterFloatOverflowExpandOnCpu)
{
	const GSDeviceFeatures vsExpand = Profile([](GSDeviceFeatures& f) { f.vs_expand = true; });
	HwDraw d;
	d.tme = true;
	// Selects S, T and Q instead of fixed-point UV; a large Q matters only to coordinates that are
	// divided by it.
	d.fst = false;
	d.prim = GSPrimType::Sprite;
	// Q beyond 1e30: the trace reports the overflow.
	d.vertices = {{.x = 0, .y = 0, .u = 0, .v = 0, .q = 1e31f}, {.x = 32 * Px, .y = 16 * Px, .u = 32 * Px, .v = 16 * Px, .q = 1e31f}};
	GSRendererHWHarness h({}, vsExpand);
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		ASSERT_TRUE(r.Trace().overflowReported);
		// The two factors are the native ones: 1 / 640 / 8 is the same number as 2 / 10240.
		r.SetupPrimitiveAssembly(1.0f, 1.0f / 640.0f / 8.0f, 1.0f / 448.0f / 8.0f, false, false);
		EXPECT_EQ(r.draw_config.vs.expand, GSVertexExpand::None);
		EXPECT_EQ(r.draw_config.vertex_count, 4u);
		EXPECT_EQ(r.draw_config.index_count, 6u);
		// Projected on the CPU: Q is 1 and S, T are back in texture units.
		EXPECT_FLOAT_EQ(r.Vertices().vertices[3].Q, 1.0f);
		// Vertex 3 is the far corner of the expanded quad. Its 32 texels across a texture 64 wide
		// give S = 0.5.
		EXPECT_NEAR(r.Vertices().vertices[3].S, 32.0f / 64.0f, 1e-4f);
	});
}

TEST(GSRendererHWGeometry, TrianglesWithOneQAfterOverflowAreProjected)
{
	HwDraw d = Triangles(1);
	d.tme = true;
	d.fst = false;
	// All three vertices get the same Q. With a constant Q the perspective division is the same
	// across the triangle, so dividing at the vertices beforehand gives the same picture.
	for (HwVertex& v : d.vertices)
	{
		v.u = 8 * Px;
		v.v = 4 * Px;
		v.q = 1e31f;
	}
	GSRendererHWHarness h;
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		ASSERT_TRUE(r.Trace().overflowReported);
		r.SetupPrimitiveAssembly(1.0f, 1.0f, 1.0f, false, false);
		for (uint32_t i = 0; i < 3; i++)
		{
			EXPECT_FLOAT_EQ(r.Vertices().vertices[i].Q, 1.0f);
			// 8 texels of 64 give 0.125, with Q reduced to 1.
			EXPECT_NEAR(r.Vertices().vertices[i].S, 8.0f / 64.0f, 1e-4f);
		}
	});
}

TEST(GSRendererHWGeometry, CopiedListsAreTheRenderersOwn)
{
	GSRendererHWHarness h;
	RunHwDraw(h, Triangles(2), [&](GSRendererHWTestAccess& r) {
		// The fourth argument asks for copies: the config must then point into the renderer's own
		// two lists rather than into the live buffers.
		r.SetupPrimitiveAssembly(1.0f, 1.0f, 1.0f, true, false);
		EXPECT_EQ(r.draw_config.vertex_data, r.draw_vertex_copy.data());
		EXPECT_EQ(r.draw_config.index_data, r.draw_index_copy.data());
		ASSERT_EQ(r.draw_vertex_copy.size(), 6u);
		EXPECT_EQ(r.draw_vertex_copy[4].XY, r.Vertices().vertices[4].XY);
		// The same draw again without copies. The pointers must follow the latest call and not
		// stay on the lists filled before.
		r.SetupPrimitiveAssembly(1.0f, 1.0f, 1.0f, false, false);
		EXPECT_EQ(r.draw_config.vertex_data, r.Vertices().vertices);
		EXPECT_EQ(r.draw_config.index_data, r.Indices().indices);
	});
}

TEST(GSRendererHWGeometry, VertexScaleAndOffset)
{
	struct Case
	{
		const char* what;
		uint8_t halfPixel;
		float scale;
		float recordedUpscale; // of the colour target; negative: no colour target
		bool shuffle;
		std::array<float, 2> vertexScale;
		// Holds the half-pixel part alone, so that a row need not repeat the contribution of the
		// XYOFFSET registers, which the checks add back.
		std::array<float, 2> offsetTerm; // vertex_offset less OFX * scale + 1
	};
	// GS size 640 x 448, texture size at scale 2: 1280 x 896.
	const Case cases[] = {
		{"native", 0, 1.0f, -1.0f, false, {2.0f / 10240.0f, 2.0f / 7168.0f}, {-1.0f / 640.0f, -1.0f / 448.0f}},
		{"upscaled without a target", 0, 2.0f, -1.0f, false, {4.0f / 20480.0f, 4.0f / 14336.0f}, {-1.0f / 1280.0f, -1.0f / 896.0f}},
		{"upscaled, the target's recorded upscale", 0, 2.0f, 2.5f, false, {4.0f / 20480.0f, 4.0f / 14336.0f},
			{-2.5f / 1280.0f, -2.5f / 896.0f}},
		{"option 4 keeps the native offset", 4, 2.0f, 2.5f, false, {2.0f / 10240.0f, 2.0f / 7168.0f}, {-1.0f / 640.0f, -1.0f / 448.0f}},
		{"option 4 during a texture shuffle upscales", 4, 2.0f, -1.0f, true, {4.0f / 20480.0f, 4.0f / 14336.0f},
			{-1.0f / 1280.0f, -1.0f / 896.0f}},
		{"option 5 divides by the scale", 5, 2.0f, -1.0f, false, {2.0f / 10240.0f, 2.0f / 7168.0f},
			{-1.0f / 1280.0f, -1.0f / 896.0f}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_HalfPixelOffset = c.halfPixel;
		GSRendererHWHarness h(options);
		GSTextureCache::Target* target = nullptr;
		if (c.recordedUpscale > 0.0f)
		{
			target = MakeHwTarget(h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, {640, 448});
			ASSERT_NE(target, nullptr);
			// Deliberately not the scale of the draw, 2, so the result shows which of the two
			// values went into the offset.
			target->recorded_upscale = c.recordedUpscale;
		}
		RunHwDraw(h, Triangles(1), [&](GSRendererHWTestAccess& r) {
			// The registers and the shuffle kind have to be in place before SetupVertexScaling,
			// which reads them. An OFX of 100 pixels is 1600 units, and 1600 x 2 / 10240 = 0.3125;
			// in the native row the X offset comes to 0.3125 - 0.0015625 + 1 = 1.3109375.
			r.DrawContextRegisters().XYOFFSET.OFX = 100 * Px;
			r.DrawContextRegisters().XYOFFSET.OFY = 50 * Px;
			r.texture_shuffle_kind = c.shuffle ? 1 : 0;
			const std::array<float, 2> vs = r.SetupVertexScaling(target, c.scale, {1280, 896}, {640, 448});
			EXPECT_FLOAT_EQ(vs[0], c.vertexScale[0]);
			EXPECT_FLOAT_EQ(vs[1], c.vertexScale[1]);
			// Callers hand the returned pair on to assembly, so it must be the same pair the
			// shader constants hold.
			EXPECT_EQ(r.draw_config.cb_vs.vertex_scale, vs);
			EXPECT_FLOAT_EQ(r.draw_config.cb_vs.vertex_offset[0], 1600.0f * vs[0] + c.offsetTerm[0] + 1.0f);
			EXPECT_FLOAT_EQ(r.draw_config.cb_vs.vertex_offset[1], 800.0f * vs[1] + c.offsetTerm[1] + 1.0f);
			r.texture_shuffle_kind = 0;
		});
	}
}

TEST(GSRendererHWGeometry, HalfPixelOption5NudgesTexturedSpritesStartingPastHalfAPixel)
{
	OlvixConfig::GraphicsOptions options;
	options.UserHacks_HalfPixelOffset = 5;
	GSRendererHWHarness h(options);
	HwDraw d;
	d.tme = true;
	d.prim = GSPrimType::Sprite;
	// The second vertex's X has fraction 8, its Y fraction 4.
	d.vertices = {{.x = 0, .y = 0}, {.x = 32 * Px + 8, .y = 16 * Px + 4, .u = 32 * Px, .v = 16 * Px}};
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		// Marks the texture as in use, which this nudge is about, and must come before the scaling
		// call. It is cleared again at the end of the callback.
		r.texture_in_use = 1;
		r.SetupVertexScaling(nullptr, 2.0f, {1280, 896}, {640, 448});
		const float sx = 2.0f / 10240.0f;
		const float sy = 2.0f / 7168.0f;
		// (16 - 8) * 0.125 * 2 + 1 = 3 on X; Y's fraction lacks bit 3.
		EXPECT_NEAR(r.draw_config.cb_vs.vertex_offset[0] - 1.0f, -3.0f / 1280.0f, 1e-6f);
		// X and Y are decided separately: a fraction of 4 leaves the Y term at 1, the plain option
		// 5 value of -1 / 896.
		EXPECT_NEAR(r.draw_config.cb_vs.vertex_offset[1] - 1.0f, -1.0f / 896.0f, 1e-6f);
		EXPECT_FLOAT_EQ(r.draw_config.cb_vs.vertex_scale[0], sx);
		EXPECT_FLOAT_EQ(r.draw_config.cb_vs.vertex_scale[1], sy);
		EXPECT_TRUE(r.draw_config.vs.tme);
		EXPECT_TRUE(r.draw_config.vs.fst);
		r.texture_in_use = 0;
	});
}

// The GS colours a flat primitive from its last vertex. On a device that takes another vertex,
// ExpandFlatShadedColours gives each triangle vertices of its own and writes the last colour to
// all three; where this is not needed it returns true and leaves the lists alone.
TEST(GSRendererHWGeometry, FlatShadedColoursComeFromTheLastVertex)
{
	const GSDeviceFeatures firstVertex = RecordingDevice::NullFeatures();
	const GSDeviceFeatures lastVertex = Profile([](GSDeviceFeatures& f) { f.provoking_vertex_last = true; });

	// Two triangles sharing vertices through a strip: indices 0 1 2, 1 2 3.
	HwDraw strip;
	strip.prim = GSPrimType::TriStrip;
	strip.vertices = {{.x = 0, .y = 0, .r = 10}, {.x = 16 * Px, .y = 0, .r = 20}, {.x = 0, .y = 16 * Px, .r = 30},
		{.x = 16 * Px, .y = 16 * Px, .r = 40}};

	{
		SCOPED_TRACE("de-indexed with the last colour per triangle");
		GSRendererHWHarness h({}, firstVertex);
		RunHwDraw(h, strip, [&](GSRendererHWTestAccess& r) {
			r.SetupVertexScaling(nullptr, 1.0f, {640, 448}, {640, 448});
			ASSERT_FALSE(r.draw_config.vs.iip);
			ASSERT_TRUE(r.ExpandFlatShadedColours());
			ASSERT_EQ(r.Indices().count, 6u);
			EXPECT_EQ(r.Vertices().tail, 6u);
			// Triangle 0 1 2 takes the red of vertex 2, and triangle 1 2 3 that of vertex 3.
			// Vertices 1 and 2 belong to both, so one stored colour could not serve the two
			// triangles, hence six vertices instead of four.
			const uint8_t expected[6] = {30, 30, 30, 40, 40, 40};
			for (uint32_t k = 0; k < 6; k++)
			{
				EXPECT_EQ(r.Indices().indices[k], k);
				EXPECT_EQ(r.Vertices().vertices[k].R, expected[k]) << k;
			}
			// Positions follow their indices: the second triangle starts at the old vertex 1.
			EXPECT_EQ(r.Vertices().vertices[3].XY & 0xFFFF, 16 * Px);
		});
	}
	{
		SCOPED_TRACE("a device taking the last vertex needs nothing");
		GSRendererHWHarness h({}, lastVertex);
		RunHwDraw(h, strip, [&](GSRendererHWTestAccess& r) {
			r.SetupVertexScaling(nullptr, 1.0f, {640, 448}, {640, 448});
			// True means that the draw can go on, not that anything was rewritten; the tail of 4
			// shows that the strip kept its shared vertices.
			ASSERT_TRUE(r.ExpandFlatShadedColours());
			EXPECT_EQ(r.Vertices().tail, 4u);
			EXPECT_EQ(r.Vertices().vertices[0].R, 10);
		});
	}
	{
		SCOPED_TRACE("Gouraud draws keep their colours");
		HwDraw gouraud = strip;
		gouraud.iip = true;
		GSRendererHWHarness h({}, firstVertex);
		RunHwDraw(h, gouraud, [&](GSRendererHWTestAccess& r) {
			r.SetupVertexScaling(nullptr, 1.0f, {640, 448}, {640, 448});
			ASSERT_TRUE(r.draw_config.vs.iip);
			ASSERT_TRUE(r.ExpandFlatShadedColours());
			EXPECT_EQ(r.Vertices().tail, 4u);
		});
	}
	{
		SCOPED_TRACE("triangles each in one colour keep the index list");
		HwDraw same = Triangles(2);
		// The first vertex of each triangle already has the colour of its last, so the choice of
		// vertex makes no difference.
		for (uint32_t i = 0; i < 6; i++)
			same.vertices[i].r = i < 3 ? 50 : 60;
		GSRendererHWHarness h({}, firstVertex);
		RunHwDraw(h, same, [&](GSRendererHWTestAccess& r) {
			ASSERT_TRUE(r.ExpandFlatShadedColours());
			EXPECT_EQ(r.Vertices().tail, 6u);
			EXPECT_EQ(r.Vertices().vertices[0].R, 50);
			EXPECT_EQ(r.Vertices().vertices[5].R, 60);
		});
	}
}

TEST(GSRendererHWGeometry, FlatShadingThatCannotGrowDropsTheDraw)
{
	// A strip whose indices outnumber what the vertex storage holds.
	GSRendererHWHarness h;
	const uint32_t capacity = h.renderer->VertexCapacity();
	HwDraw strip;
	strip.prim = GSPrimType::TriStrip;
	// A strip of n vertices has 3 x (n - 2) indices. With a capacity of 30,000, for example, this
	// makes 10,008 vertices, which fit, and 30,018 indices, which as separate vertices would not.
	const uint32_t count = capacity / 3 + 8;
	for (uint32_t i = 0; i < count; i++)
		strip.vertices.push_back({.x = (i / 2) * Px, .y = (i % 2) * 16 * Px, .r = static_cast<uint8_t>(i)});
	RunHwDraw(h, strip, [&](GSRendererHWTestAccess& r) {
		ASSERT_GT(r.Indices().count, r.VertexCapacity());
		// Kept to show that a failed growth neither replaces the storage nor changes the counts.
		const GSGuestVertex* before = r.Vertices().vertices;
		const uint32_t indices = r.Indices().count;
		{
			// The inner scope ends the capture before the second attempt, which is expected to
			// raise no assertion.
			AssertionCapture failures;
			r.FailAllocationsAfter(0);
			EXPECT_FALSE(r.ExpandFlatShadedColours());
			r.FailAllocationsAfter(-1);
			EXPECT_EQ(failures.count(), 1u);
		}
		EXPECT_EQ(r.Vertices().vertices, before);
		EXPECT_EQ(r.Vertices().tail, count);
		EXPECT_EQ(r.Indices().count, indices);

		// With room the same draw is de-indexed in full.
		ASSERT_TRUE(r.ExpandFlatShadedColours());
		EXPECT_EQ(r.Vertices().tail, indices);
		const uint32_t last = indices - 1;
		// Neighbouring vertices of the strip have different reds, so equal values at the two ends
		// of the last triangle mean that its colour was really spread.
		EXPECT_EQ(r.Vertices().vertices[last - 2].R, r.Vertices().vertices[last].R);
	});
}

TEST(GSRendererHWGeometry, FlatShadingBeyondSixteenBitIndicesKeepsTheDrawIndexed)
{
	// 3 x (count - 2) indices: more than a 16-bit index can number once de-indexed.
	const uint32_t count = 21900;
	HwDraw strip;
	strip.prim = GSPrimType::TriStrip;
	// X wraps every 1024 pixels, because i / 2 reaches 10,949 and that many pixels in sixteenths
	// would not fit the 16-bit coordinate.
	for (uint32_t i = 0; i < count; i++)
		strip.vertices.push_back({.x = (i / 2 % 1024) * Px, .y = (i % 2) * 16 * Px, .r = static_cast<uint8_t>(i)});
	GSRendererHWHarness h;
	RunHwDraw(h, strip, [&](GSRendererHWTestAccess& r) {
		const uint32_t indices = r.Indices().count;
		ASSERT_GT(indices, 0x10000u);
		const GSGuestVertex* before = r.Vertices().vertices;
		// Unlike a failed allocation this returns true: the draw goes ahead with its shared
		// vertices and its lists untouched.
		EXPECT_TRUE(r.ExpandFlatShadedColours());
		EXPECT_EQ(r.Vertices().vertices, before);
		EXPECT_EQ(r.Vertices().tail, count);
		EXPECT_EQ(r.Indices().count, indices);
		EXPECT_EQ(r.Indices().indices[indices - 1], count - 1);
	});
}

TEST(GSRendererHWGeometry, ForceEvenSpritePositionClearsBitFourOfUV)
{
	OlvixConfig::GraphicsOptions options;
	options.UserHacks_ForceEvenSpritePosition = true;
	HwDraw d;
	d.tme = true;
	// Triangles on purpose: the option applies to their UVs as well, not to sprites alone.
	d.prim = GSPrimType::Triangle;
	d.vertices = {{.x = 0, .y = 0, .u = 0x1F, .v = 0x31}, {.x = 16 * Px, .y = 16 * Px, .u = 0x3FFF, .v = 0x115},
		{.x = 0, .y = 16 * Px, .u = 0x10, .v = 0x10}};
	struct Case
	{
		const char* what;
		bool textureInUse;
		int32_t shuffle;
		bool cleared;
	};
	for (const Case& c : {Case{"textured", true, 0, true}, Case{"texture unused", false, 0, false},
			 Case{"during a texture shuffle", true, 1, false}})
	{
		SCOPED_TRACE(c.what);
		GSRendererHWHarness h(options);
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			r.texture_in_use = c.textureInUse;
			r.texture_shuffle_kind = c.shuffle;
			r.SetupPrimitiveAssembly(1.0f, 1.0f, 1.0f, false, false);
			const GSGuestVertex* v = r.Vertices().vertices;
			// Bit 4 is the value 0x10, one whole texel in sixteenths, and it is cleared in U and V
			// separately: 0x1F becomes 0x0F and 0x31 becomes 0x21. In the next vertex 0x3FFF
			// becomes 0x3FEF and 0x115 becomes 0x105.
			EXPECT_EQ(v[0].UV, c.cleared ? 0x0021000Fu : 0x0031001Fu);
			EXPECT_EQ(v[1].UV, c.cleared ? 0x01053FEFu : 0x01153FFFu);
			r.texture_in_use = 0;
			r.texture_shuffle_kind = 0;
		});
	}
}

TEST(GSRendererHWGeometry, SpriteTextureCoordinateRewrites)
{
	struct Sprite
	{
		// Positions in sixteenths of a pixel and coordinates in sixteenths of a texel, so 1024
		// means 64 of either.
		uint32_t x0, y0, x1, y1, u0, v0, u1, v1;
	};
	struct Case
	{
		const char* what;
		bool snap;
		Sprite in;
		Sprite out;
	};
	// In the stretched inset, U spans 128 texels over 64 pixels and stays, while V spans 32 over
	// 32 and loses 8 units, half a texel. In the decreasing snap, U starts at texel 128 and falls
	// by 2 per pixel, so pixel 63 reads texel 2: the start moves to the end of texel 128, 2048 +
	// 15 = 2063, and the end to 2 x 16 = 32. A sprite without width or height has no step per
	// pixel to compute, so it stays as it is.
	const Case cases[] = {
		// Inset: half a texel off the far edge of a texture no larger than the sprite plus two pixels.
		{"inset", false, {0, 0, 1024, 512, 0, 0, 1024, 512}, {0, 0, 1024, 512, 0, 0, 1016, 504}},
		{"inset of a stretched texture", false, {0, 0, 1024, 512, 0, 0, 2048, 512}, {0, 0, 1024, 512, 0, 0, 2048, 504}},
		{"inset of a decreasing texture", false, {0, 0, 1024, 512, 1024, 512, 0, 0}, {0, 0, 1024, 512, 1024, 512, 0, 0}},
		// Snap: 64 pixels reading 128 texels; the last pixel centre reads texel 126.
		{"snap", true, {0, 0, 1024, 1024, 0, 0, 2048, 1024}, {0, 0, 1024, 1024, 0, 0, 2032, 1024}},
		{"snap of a sprite starting mid-pixel", true, {8, 8, 1032, 1032, 0, 0, 1024, 1024}, {8, 8, 1032, 1032, 0, 0, 1024, 1024}},
		{"snap keeps a decreasing sprite's direction", true, {0, 0, 1024, 1024, 2048, 0, 0, 1024},
			{0, 0, 1024, 1024, 2063, 0, 32, 1024}},
		{"snap leaves a sprite without width alone", true, {64, 0, 64, 1024, 100, 200, 300, 400}, {64, 0, 64, 1024, 100, 200, 300, 400}},
		{"snap leaves a sprite without height alone", true, {0, 64, 1024, 64, 100, 200, 300, 400},
			{0, 64, 1024, 64, 100, 200, 300, 400}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		HwDraw d;
		d.tme = true;
		d.prim = GSPrimType::Sprite;
		// A normal sprite first, so that a degenerate one sits within a list.
		d.vertices = {{.x = 0, .y = 0, .u = 0, .v = 0}, {.x = 1024, .y = 1024, .u = 1024, .v = 1024},
			{.x = c.in.x0, .y = c.in.y0, .u = c.in.u0, .v = c.in.v0}, {.x = c.in.x1, .y = c.in.y1, .u = c.in.u1, .v = c.in.v1}};
		GSRendererHWHarness h;
		RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
			c.snap ? r.SnapSpriteTexCoords() : r.InsetSpriteTexCoords();
			const GSGuestVertex* v = r.Vertices().vertices;
			EXPECT_EQ(v[2].UV & 0xFFFF, c.out.u0);
			EXPECT_EQ(v[2].UV >> 16, c.out.v0);
			EXPECT_EQ(v[3].UV & 0xFFFF, c.out.u1);
			EXPECT_EQ(v[3].UV >> 16, c.out.v1);
			// The rewrites may touch texture coordinates but not the position.
			EXPECT_EQ(v[2].XY, c.in.x0 | (c.in.y0 << 16));
		});
	}
}

TEST(GSRendererHWGeometry, OffsetDrawPositionMovesBasesVerticesTraceAndRectangle)
{
	HwDraw d;
	d.frame = FrameValue(500, 10, GSPsm::C_32, 0x00FF0000);
	d.zbuf = ZbufValue(0x100, GSPsm::Z_24, false);
	d.quads = {{{8, 4, 40, 20}}};
	GSRendererHWHarness h;
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& r) {
		// Taken before the move, so that the checks compare differences and do not depend on how
		// the trace or the rectangle were derived.
		const GSRect rect = r.DrawRect();
		const float minX = r.Trace().minPosition[0];
		const float maxY = r.Trace().maxPosition[1];
		const uint32_t xy = r.Vertices().vertices[1].XY;
		// The arguments are the frame pages, the depth pages, and the X and Y shift in pixels.
		// Vertices store sixteenths, so they move by 64 x 16 and -2 x 16, while the trace and the
		// rectangle move by 64 and -2.
		r.OffsetDrawPosition(20, 3, 64, -2);
		EXPECT_EQ(r.working.FRAME.FBP, 8u); // 520 wraps at 512 pages
		EXPECT_EQ(r.working.FRAME.FBW, 10u);
		EXPECT_EQ(r.working.FRAME.PSM, GSPsm::C_32);
		EXPECT_EQ(r.working.FRAME.FBMSK, 0x00FF0000u);
		EXPECT_EQ(r.working.ZBUF.ZBP, 0x103u);
		EXPECT_EQ(r.working.ZBUF.PSM, GSPsm::Z_24);
		EXPECT_EQ(r.Vertices().vertices[1].XY & 0xFFFF, (xy & 0xFFFF) + 64 * Px);
		EXPECT_EQ(r.Vertices().vertices[1].XY >> 16, (xy >> 16) - 2 * Px);
		EXPECT_FLOAT_EQ(r.Trace().minPosition[0], minX + 64.0f);
		EXPECT_FLOAT_EQ(r.Trace().maxPosition[1], maxY - 2.0f);
		EXPECT_EQ(r.DrawRect(), (GSRect{rect.left + 64, rect.top - 2, rect.right + 64, rect.bottom - 2}));

		// The texture cache reaches the same move through its host.
		r.CacheHost().OffsetDrawPosition(1, 0, 0, 0);
		// Moves add up: one page on top of the 8 left by the first call.
		EXPECT_EQ(r.working.FRAME.FBP, 9u);
	});
}
