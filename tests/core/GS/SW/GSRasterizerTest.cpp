// The rasterizer and its edge collectors, observed through recording functions in the draw's
// globals: which spans and pixels reach the scanline and edge functions, with what values.
#include "GSRasterizerLevels.h"
#include "GSRasterizerTestUtil.h"

#include "common/Threading.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Fixture for one vector level. Draw runs a single draw through a new rasterizer and hands
	// back what the recording functions logged; the tests then read either that result or the
	// shared log, which still holds the same draw.
	template <typename L>
	class GSRasterizerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			KVEX_SKIP_UNLESS_RUNNABLE(L);
			// Saved because a test may set its own band height; TearDown puts it back even when a
			// failed ASSERT leaves the test early.
			m_savedShift = CurrentConfig.GS.extrathreads_height;
			RasterizerCallLog::Instance().Clear();
		}
		void TearDown() override { CurrentConfig.GS.extrathreads_height = m_savedShift; }

		// Draws data with worker index of count, band shift as configured.
		std::vector<RasterizerCall> Draw(GSRasterizerData& data, int index = 0, int count = 1)
		{
			// The log is one shared object, so without this the result would also hold the calls
			// of earlier draws.
			RasterizerCallLog::Instance().Clear();
			typename L::Drawer drawer;
			// A new rasterizer for each draw starts its pixel count at zero, which makes
			// m_lastPixels the count of this draw alone.
			auto rasterizer = std::make_unique<typename L::Rasterizer>(&drawer, index, count);
			EXPECT_TRUE(rasterizer->IsValid());
			rasterizer->Draw(data);
			m_lastPixels = rasterizer->GetPixels(false);
			return RasterizerCallLog::Instance().Calls();
		}

		// Expands each call of one kind into its single pixels: a call covers columns left up to,
		// but not including, left + pixels on row top. A set alone would hide a pixel drawn twice,
		// so a failed insert is reported as an error. The kinds used here are 's' for scanline
		// calls, 'S' for setup and 'e' for edge pixels.
		static std::set<std::pair<int, int>> PixelsOf(const std::vector<RasterizerCall>& calls, char kind)
		{
			std::set<std::pair<int, int>> pixels;
			for (const RasterizerCall& call : calls)
			{
				if (call.kind != kind)
					continue;
				for (int x = call.left; x < call.left + call.pixels; x++)
				{
					EXPECT_TRUE(pixels.insert({x, call.top}).second) << "pixel " << x << "," << call.top << " handed out twice";
				}
			}
			return pixels;
		}

		// Pixel count the rasterizer reported for the last Draw, read without resetting it.
		int m_lastPixels = 0;
		uint16_t m_savedShift = 4;
	};
	TYPED_TEST_SUITE(GSRasterizerTest, RasterizerLevels);

	using PixelSet = std::set<std::pair<int, int>>;

	// Right and bottom are exclusive, as in the scissor: Rect(0, 2, 8, 3) is the eight pixels of
	// row 2. The set is empty when right <= left or bottom <= top.
	PixelSet Rect(int left, int top, int right, int bottom)
	{
		PixelSet pixels;
		for (int y = top; y < bottom; y++)
			for (int x = left; x < right; x++)
				pixels.insert({x, y});
		return pixels;
	}
} // namespace

TYPED_TEST(GSRasterizerTest, PointsLandOnTheNearestPixelInsideTheScissor)
{
	struct Case
	{
		float x, y;
		bool drawn;
		// Expected pixel; ignored when drawn is false.
		int px, py;
	};
	// The expected pixels follow from adding 0.5 and truncating: 3.49 becomes 3.99 and lands on 3,
	// while -1.6 becomes -1.1 and lands on row -1, outside the scissor. 99.5 becomes exactly 100,
	// the first column past the right edge.
	const Case cases[] = {
		{3.5f, 2.0f, true, 4, 2}, // halfway goes up
		{3.49f, 2.0f, true, 3, 2},
		{0.0f, -0.6f, true, 0, 0}, // -0.1 truncates toward zero
		{0.0f, -1.6f, false, 0, 0}, // above the scissor
		{99.5f, 5.0f, false, 0, 0}, // right of it (scissor right 100 exclusive)
		{std::nanf(""), 5.0f, false, 0, 0},
	};
	for (const Case& c : cases)
	{
		GSVertexSW v = MakeVertex(c.x, c.y);
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Point, &v, 1);
		data.scissor = GSRect{0, 0, 100, 100};
		const auto calls = this->Draw(data);
		const auto scan = RasterizerCallLog::Instance().Of('s');
		if (!c.drawn)
		{
			// A rejected point must not even reach the setup function, so the whole log has to be
			// empty, not just its scanline calls.
			EXPECT_TRUE(calls.empty()) << c.x << "," << c.y;
			continue;
		}
		ASSERT_EQ(scan.size(), 1u) << c.x;
		EXPECT_EQ(scan[0].left, c.px);
		EXPECT_EQ(scan[0].top, c.py);
		EXPECT_EQ(scan[0].pixels, 1);
		EXPECT_EQ(RasterizerCallLog::Instance().Of('S').size(), 1u);
	}
}

// Splits the 4 x 4 pixels of the square along its diagonal. The lower-left half takes x < y, 6
// pixels, and the other takes x >= y, 10 pixels including the diagonal, so the two add up to 16
// with none shared.
PixelSet Halves(bool lowerLeft)
{
	PixelSet p;
	for (int y = 1; y < 5; y++)
		for (int x = 1; x < 5; x++)
			if (lowerLeft ? x < y : x >= y)
				p.insert({x, y});
	return p;
}

TYPED_TEST(GSRasterizerTest, TrianglesFollowTheFillRuleAndSkipDegenerateOnes)
{
	struct Case
	{
		const char* name;
		GSVertexSW v[3];
		PixelSet expected;
	};
	// Samples on left and top edges are filled, on right and bottom edges not: the two halves of
	// the square [1, 5) x [1, 5) share the diagonal, which belongs to the upper-right half only.
	const Case cases[] = {
		{"lower-left half", {MakeVertex(1, 1), MakeVertex(5, 5), MakeVertex(1, 5)}, Halves(true)},
		{"upper-right half (flat top)", {MakeVertex(1, 1), MakeVertex(5, 1), MakeVertex(5, 5)}, Halves(false)},
		{"integer top row filled, bottom row not", {MakeVertex(0, 2), MakeVertex(8, 2), MakeVertex(0, 4)}, {}},
		{"all three y equal", {MakeVertex(1, 3), MakeVertex(9, 3), MakeVertex(5, 3)}, {}},
		{"collinear", {MakeVertex(1, 1), MakeVertex(3, 3), MakeVertex(7, 7)}, {}},
		{"between pixel centres", {MakeVertex(1.1f, 1.1f), MakeVertex(1.9f, 1.1f), MakeVertex(1.5f, 1.9f)}, {}},
	};
	// An empty expected set means that nothing may be drawn, except for the "integer top" case,
	// whose pixels are filled in below.
	for (const Case& c : cases)
	{
		GSVertexSW v[3] = {c.v[0], c.v[1], c.v[2]};
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Triangle, v, 3);
		const auto calls = this->Draw(data);
		PixelSet expected = c.expected;
		// Selected by the start of the case's name, so renaming that case would leave its expected
		// set empty. The edge from (8, 2) to (0, 4) is at x = 4 on row 3, which gives 8 + 4 = 12
		// pixels; row 4 is the bottom edge and gets none.
		if (std::string(c.name).starts_with("integer top"))
		{
			// Row 2: x in [0, 8); row 3: x in [0, 4) (right edge x = 8 - 4 (y - 2)).
			expected = Rect(0, 2, 8, 3);
			for (int x = 0; x < 4; x++)
				expected.insert({x, 3});
		}
		// Members of a base class that depends on the template parameter are not found by plain
		// name in a typed test, hence TestFixture:: here and this-> elsewhere.
		EXPECT_EQ(TestFixture::PixelsOf(calls, 's'), expected) << c.name;
		// With no pixel to draw, the setup call must be missing too; otherwise the rasterizer's
		// own count has to agree with the recorded pixels.
		if (expected.empty())
			EXPECT_TRUE(calls.empty()) << c.name << ": no function is called for nothing";
		else
			EXPECT_EQ(this->m_lastPixels, static_cast<int>(expected.size())) << c.name;
	}
}

TYPED_TEST(GSRasterizerTest, ScanMaskAndBandsPickTheRows)
{
	// A textured sprite over rows 2-9 (no solid fill), drawn by each of two workers with bands
	// of 4 rows, under each scan mask.
	CurrentConfig.GS.extrathreads_height = 2;
	struct Case
	{
		uint8_t scanmask;
		int worker;
		std::set<int> rows;
	};
	// Bands of 4 rows alternate between the two workers: rows 0-3 and 8-11 belong to worker 0,
	// rows 4-7 to worker 1. The sprite's rows 2-9 therefore split into 2, 3, 8, 9 and 4-7 before
	// the mask drops any. Mask 1 gives the same rows as mask 0.
	const Case cases[] = {
		{0, 0, {2, 3, 8, 9}},
		{0, 1, {4, 5, 6, 7}},
		{1, 0, {2, 3, 8, 9}},
		{2, 0, {3, 9}}, // even rows dropped
		{3, 1, {4, 6}}, // odd rows dropped
	};
	for (const Case& c : cases)
	{
		GSVertexSW v[2] = {MakeVertex(0, 2), MakeVertex(6, 10)};
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Sprite, v, 2);
		data.global.selector.tfx = GSTextureFunction::Modulate;
		data.scanmask = c.scanmask;
		// Each case uses one worker's rasterizer by itself and no threads, so the log holds that
		// worker's rows only.
		this->Draw(data, c.worker, 2);
		std::set<int> rows;
		for (const RasterizerCall& call : RasterizerCallLog::Instance().Of('s'))
		{
			EXPECT_EQ(call.left, 0);
			EXPECT_EQ(call.pixels, 6);
			rows.insert(call.top);
		}
		// The braces turn the 8-bit mask into an int; a uint8_t would be streamed as a character.
		EXPECT_EQ(rows, c.rows) << "scan mask " << int{c.scanmask} << ", worker " << c.worker;
	}
}

TYPED_TEST(GSRasterizerTest, SpriteRowsCarryTheirTextureCoordinates)
{
	// t moves by dt/dy per row, and the first pixel's s is moved to the clipped left edge.
	GSVertexSW v[2] = {MakeVertex(-2, 0), MakeVertex(8, 4)};
	v[0].t[0] = 0.0f, v[0].t[1] = 0.0f;
	// The sprite is 10 pixels wide and 4 high, so s grows by 100 / 10 = 10 per column and t by 40
	// / 4 = 10 per row.
	v[1].t[0] = 100.0f, v[1].t[1] = 40.0f;
	GSRasterizerData data;
	PrepareRecordedDraw(data, GSPrimClass::Sprite, v, 2);
	data.global.selector.tfx = GSTextureFunction::Decal;
	this->Draw(data);
	const auto setup = RasterizerCallLog::Instance().Of('S');
	ASSERT_EQ(setup.size(), 1u);
	// The setup call receives the step per pixel, whereas the scanline calls below receive the
	// value at their first pixel.
	EXPECT_FLOAT_EQ(setup[0].scan.t[0], 10.0f); // ds/dx
	const auto rows = RasterizerCallLog::Instance().Of('s');
	ASSERT_EQ(rows.size(), 4u);
	for (int y = 0; y < 4; y++)
	{
		EXPECT_EQ(rows[y].top, y);
		EXPECT_EQ(rows[y].left, 0);
		EXPECT_EQ(rows[y].pixels, 8);
		// Two columns, -2 and -1, are cut off at the left, so s starts at 2 * 10 = 20. The 8
		// remaining pixels are columns 0-7.
		EXPECT_FLOAT_EQ(rows[y].scan.t[0], 20.0f);
		EXPECT_FLOAT_EQ(rows[y].scan.t[1], 10.0f * static_cast<float>(y));
	}
}

TYPED_TEST(GSRasterizerTest, EmptyArraysDrawNothingAndKeepTheCount)
{
	GSVertexSW v[2] = {MakeVertex(0, 0), MakeVertex(4, 4)};
	uint16_t index[2] = {0, 1};
	typename TypeParam::Drawer drawer;
	// Made once here instead of through the fixture's Draw, because the pixel count must live on
	// across several draws. For the same reason the log is cleared by hand in the loop.
	auto rasterizer = std::make_unique<typename TypeParam::Rasterizer>(&drawer, 0, 1);

	GSRasterizerData data;
	PrepareRecordedDraw(data, GSPrimClass::Sprite, v, 2);
	data.global.selector.tfx = GSTextureFunction::Decal;
	rasterizer->Draw(data);
	// 4 x 4 pixels; passing false reads the count and keeps it.
	EXPECT_EQ(rasterizer->GetPixels(false), 16);

	// First an index array with a count of zero over two vertices, then two indices over zero
	// vertices. Either one alone must stop the draw before setup and leave the count of 16 from
	// the first draw alone.
	for (const auto& [indices, indexCount, vertexCount] : {std::tuple{index, 0u, 2u}, std::tuple{index, 2u, 0u}})
	{
		RasterizerCallLog::Instance().Clear();
		GSRasterizerData empty;
		PrepareRecordedDraw(empty, GSPrimClass::Sprite, v, vertexCount, indices, indexCount);
		rasterizer->Draw(empty);
		EXPECT_TRUE(RasterizerCallLog::Instance().Calls().empty());
		EXPECT_EQ(rasterizer->GetPixels(false), 16);
	}
	// Passing true returns the count and then resets it, which the next read confirms.
	EXPECT_EQ(rasterizer->GetPixels(true), 16);
	EXPECT_EQ(rasterizer->GetPixels(false), 0);
}

TYPED_TEST(GSRasterizerTest, LinesLeaveTheirStartDiamond)
{
	struct Case
	{
		const char* name;
		float x0, y0, x1, y1;
		// A vector and not a set, since the order matters: the backwards line must run from (4, 4)
		// down to (1, 1).
		std::vector<std::pair<int, int>> pixels; // in walking order
	};
	// A line draws the pixel whose diamond it starts in and leaves out the one it ends in, so
	// reversing a line changes its pixels. The steep line has x = 1 + y / 4: rows 0 and 1 give 1
	// and 1.25, column 1, while rows 2 and 3 give 1.5 and 1.75, column 2, as a half rounds up.
	const Case cases[] = {
		{"horizontal, end inside pixel 4's diamond", 0.2f, 5.0f, 4.2f, 5.0f, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}},
		{"diagonal: x-major, end pixel not drawn", 0.0f, 0.0f, 4.0f, 4.0f, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
		{"backwards", 4.0f, 4.0f, 0.0f, 0.0f, {{4, 4}, {3, 3}, {2, 2}, {1, 1}}},
		{"steep", 1.0f, 0.0f, 2.0f, 4.0f, {{1, 0}, {1, 1}, {2, 2}, {2, 3}}},
		{"zero length", 3.0f, 3.0f, 3.0f, 3.0f, {}},
		{"start inside pixel 1's diamond", 0.6f, 2.0f, 3.0f, 2.0f, {{1, 2}, {2, 2}}},
	};
	for (const Case& c : cases)
	{
		GSVertexSW v[2] = {MakeVertex(c.x0, c.y0), MakeVertex(c.x1, c.y1)};
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Line, v, 2);
		this->Draw(data);
		std::vector<std::pair<int, int>> drawn;
		for (const RasterizerCall& call : RasterizerCallLog::Instance().Of('s'))
		{
			EXPECT_EQ(call.pixels, 1);
			drawn.push_back({call.left, call.top});
		}
		EXPECT_EQ(drawn, c.pixels) << c.name;
		// Setup runs once for the whole line, however many one-pixel calls follow, and not at all
		// for a line without pixels.
		EXPECT_EQ(RasterizerCallLog::Instance().Of('S').size(), c.pixels.empty() ? 0u : 1u) << c.name;
	}
}

TYPED_TEST(GSRasterizerTest, AntialiasedCoverage)
{
	// A line on pixel centres: the nearest pixel is covered, its + neighbour gets 0.
	{
		GSVertexSW v[2] = {MakeVertex(0, 3), MakeVertex(4, 3)};
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Line, v, 2, nullptr, 0, true);
		this->Draw(data);
		const auto edges = RasterizerCallLog::Instance().Of('e');
		// Four columns with two edge pixels each, logged in pairs: entry 2x is the nearest pixel
		// of column x and entry 2x + 1 the one below it.
		ASSERT_EQ(edges.size(), 8u);
		for (int x = 0; x < 4; x++)
		{
			EXPECT_EQ(edges[2 * x].left, x);
			EXPECT_EQ(edges[2 * x].top, 3);
			EXPECT_EQ(edges[2 * x].Coverage(), 65535u);
			EXPECT_EQ(edges[2 * x + 1].left, x);
			EXPECT_EQ(edges[2 * x + 1].top, 4);
			EXPECT_EQ(edges[2 * x + 1].Coverage(), 0u);
		}
		// The four pixels with coverage 0 are handed out and counted like the others.
		EXPECT_EQ(this->m_lastPixels, 8);
	}
	// A line a quarter pixel below the centres: 3/4 on the nearest row, 1/4 on the row below.
	{
		GSVertexSW v[2] = {MakeVertex(0, 3.25f), MakeVertex(4, 3.25f)};
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Line, v, 2, nullptr, 0, true);
		this->Draw(data);
		const auto edges = RasterizerCallLog::Instance().Of('e');
		ASSERT_EQ(edges.size(), 8u);
		EXPECT_EQ(edges[0].top, 3);
		// A quarter of 65535 is 16383.75, cut to 16383. The nearest row takes the rest, 49152, so
		// the pair adds up to exactly 65535.
		EXPECT_EQ(edges[0].Coverage(), 65535u - 16383u);
		EXPECT_EQ(edges[1].top, 4);
		EXPECT_EQ(edges[1].Coverage(), 16383u);
	}
	// Triangle rims through a pixel centre (row 4): a left edge gives the pixel one column further
	// left with coverage 0, a right edge the centre pixel with full coverage. Nothing is emitted at
	// the bottom-right corner (8, 8), which lies on the unbiased bottom and right edges.
	struct Rim
	{
		const char* name;
		GSVertexSW v[3];
		// Column that must have a rim pixel on row 4, with the coverage that follows; emptyColumn
		// must have none on that row.
		int column;
		uint32_t coverage;
		int emptyColumn;
		// A negative cornerX turns the corner check off.
		int cornerX, cornerY;
	};
	// On row 4, halfway down, the left edge is at x = 3 and the right edge at x = 9, both exactly
	// on a pixel centre. The left edge's rim pixel is then column 2 with nothing covered, the
	// right edge's column 9 fully covered.
	const Rim rims[] = {
		{"left edge (2, 0)-(4, 8)", {MakeVertex(2, 0), MakeVertex(4, 8), MakeVertex(12, 8)}, 2, 0, 3, -1, -1},
		{"right edge (10, 0)-(8, 8)", {MakeVertex(10, 0), MakeVertex(2, 8), MakeVertex(8, 8)}, 9, 65535, 8, 8, 8},
	};
	for (const Rim& rim : rims)
	{
		GSVertexSW v[3] = {rim.v[0], rim.v[1], rim.v[2]};
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Triangle, v, 3, nullptr, 0, true);
		this->Draw(data);
		std::map<std::pair<int, int>, uint32_t> rimPixels;
		for (const RasterizerCall& call : RasterizerCallLog::Instance().Of('e'))
		{
			EXPECT_EQ(call.pixels, 1);
			// A failed insert means that a rim pixel was emitted twice, which would blend it
			// twice.
			EXPECT_TRUE(rimPixels.insert({{call.left, call.top}, call.Coverage()}).second) << rim.name;
		}
		// Must come before the lookup below: operator[] adds a missing key with the value 0, which
		// would pass for the left edge's expected coverage.
		ASSERT_TRUE(rimPixels.count({rim.column, 4})) << rim.name;
		// The extra parentheses keep the comma inside the braces from splitting the macro's
		// argument.
		EXPECT_EQ((rimPixels[{rim.column, 4}]), rim.coverage) << rim.name;
		EXPECT_FALSE(rimPixels.count({rim.emptyColumn, 4})) << rim.name;
		if (rim.cornerX >= 0)
		{
			EXPECT_FALSE(rimPixels.count({rim.cornerX, rim.cornerY})) << rim.name << ": a pixel at the corner";
		}
		// The spans came first, then setup again for the rim.
		const auto calls = RasterizerCallLog::Instance().Calls();
		// An assert rather than an expectation, because front() and back() are undefined on an
		// empty vector.
		ASSERT_FALSE(calls.empty());
		EXPECT_EQ(calls.front().kind, 'S');
		EXPECT_EQ(calls.back().kind, 'e');
	}
}

TYPED_TEST(GSRasterizerTest, PowerOfTwoRectanglesCutAlongADiagonalCoverEveryPixelOnce)
{
	// The fixed seed repeats the same 120 rectangles on each run and each level, so a failure can
	// be reproduced.
	std::mt19937 rng(0x35u);
	for (int n = 0; n < 120; n++)
	{
		// Sides are 1 to 512 pixels. The quotient of two powers of two is itself a power of two,
		// so the slope of the diagonal is exact in binary floating point.
		const int w = 1 << (rng() % 10), h = 1 << (rng() % 10);
		// Corners lie on sixteenths of a pixel below 1000, which a float holds exactly, and the
		// far corners stay below 1512.
		const float x0 = static_cast<float>(rng() % (16 * 1000)) / 16.0f;
		const float y0 = static_cast<float>(rng() % (16 * 1000)) / 16.0f;
		const float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
		const bool other = rng() & 1;
		GSVertexSW v[4] = {MakeVertex(x0, y0), MakeVertex(x1, y0), MakeVertex(x1, y1), MakeVertex(x0, y1)};
		// Both triangles share the diagonal from corner 0 to corner 2; the alternative below cuts
		// from corner 1 to corner 3 instead.
		uint16_t index[6] = {0, 1, 2, 0, 2, 3};
		if (other)
		{
			const uint16_t alt[6] = {0, 1, 3, 1, 2, 3};
			std::copy(alt, alt + 6, index);
		}
		GSRasterizerData data;
		PrepareRecordedDraw(data, GSPrimClass::Triangle, v, 4, index, 6);
		this->Draw(data);
		const auto pixels = RasterizerCallLog::Instance().ScanlinePixels();
		// A pixel on the left or top edge is drawn and one on the right or bottom edge is not, so
		// the first column is x0 rounded up and there are exactly w of them. With x0 = 3.25 and w
		// = 4 the edges are 3.25 and 7.25, which hold columns 4 to 7.
		const int left = static_cast<int>(std::ceil(x0)), top = static_cast<int>(std::ceil(y0));
		// The map has one entry per distinct pixel. The right number of entries, each inside the
		// rectangle and each drawn once, leaves room for neither a gap nor an overlap along the
		// diagonal.
		ASSERT_EQ(pixels.size(), static_cast<size_t>(w) * static_cast<size_t>(h))
			<< w << "x" << h << " at " << x0 << "," << y0 << (other ? " (other diagonal)" : "");
		for (const auto& [pixel, times] : pixels)
		{
			ASSERT_EQ(times, 1) << pixel.first << "," << pixel.second;
			ASSERT_TRUE(pixel.first >= left && pixel.first < left + w && pixel.second >= top && pixel.second < top + h)
				<< pixel.first << "," << pixel.second;
		}
	}
}

TYPED_TEST(GSRasterizerTest, WorstCaseRimsStayInsideTheEdgeBuffer)
{
	// Under the sanitizer build a record past the buffer would be reported.
	struct Case
	{
		const char* name;
		uint32_t primclass;
		std::vector<GSVertexSW> v;
	};
	// The lines run over nearly the whole 2048-pixel grid, and at two edge pixels per step they
	// need about 4096 records. For the corners that are infinite or no number, no particular
	// picture is expected, only that the records stay within the bounds checked below.
	const Case cases[] = {
		{"longest antialiased line", GSPrimClass::Line, {MakeVertex(0, 0), MakeVertex(2047.9f, 2047.9f)}},
		{"antialiased line across the grid", GSPrimClass::Line, {MakeVertex(0, 1024.5f), MakeVertex(2047.9f, 1024.5f)}},
		{"full-scissor antialiased triangle", GSPrimClass::Triangle, {MakeVertex(0, 0), MakeVertex(2048, 0), MakeVertex(0, 2048)}},
		{"antialiased triangle far beyond the scissor", GSPrimClass::Triangle,
			{MakeVertex(-4000, -4000), MakeVertex(6000, -3000), MakeVertex(-3000, 6000)}},
		{"antialiased triangle with no-number corners", GSPrimClass::Triangle,
			{MakeVertex(std::nanf(""), 0), MakeVertex(2048, std::numeric_limits<float>::infinity()), MakeVertex(0, 2048)}},
	};
	for (const Case& c : cases)
	{
		std::vector<GSVertexSW> v = c.v;
		GSRasterizerData data;
		PrepareRecordedDraw(data, c.primclass, v.data(), static_cast<uint32_t>(v.size()), nullptr, 0, true);
		this->Draw(data);
		const auto edges = RasterizerCallLog::Instance().Of('e');
		EXPECT_LE(edges.size(), static_cast<size_t>(TypeParam::Rasterizer::EdgeCapacity)) << c.name;
		for (const RasterizerCall& call : edges)
		{
			// Edge pixels must already be clipped to the 2048 x 2048 grid when they reach the edge
			// function, even for corners thousands of pixels outside it.
			ASSERT_TRUE(call.left >= 0 && call.left < 2048 && call.top >= 0 && call.top < 2048) << c.name;
			ASSERT_LE(call.Coverage(), 65535u) << c.name;
		}
	}
}

// A fused multiply-add rounds once, where a separate multiply and add round twice. The processor's
// instruction and the library's fma both follow that rule, so each triangle is drawn once by
// either path and the span depths are compared bit for bit.
TYPED_TEST(GSRasterizerTest, SpanDepthsAreTheSameBitsWithTheProcessorsFmaAndTheLibrarys)
{
	// The hardware path is taken exactly where the processor has FMA and the process keeps it.
	using R = typename TypeParam::Rasterizer;
	const bool fmaHere = HostCpu::Query().fma3 && GetHostCpuFeatures().hasFMA;
	EXPECT_EQ(R::UsesFusedDepth(), fmaHere);
	R::AllowFusedDepthForTest(false);
	EXPECT_FALSE(R::UsesFusedDepth());
	// Put back before the skip below, because the setting is static and would carry over into
	// later tests.
	R::AllowFusedDepthForTest(true);
	if (!fmaHere)
		GTEST_SKIP() << "the processor has no FMA: the library's fma is the only path";

	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double tiny = std::numeric_limits<double>::denorm_min();
	struct Case
	{
		const char* name;
		float x[3], y[3];
		double z[3];
	};
	// The depths aim at places where a different rounding would show. In the overflow case the
	// difference 1.7e308 - -1.7e308 exceeds the largest double and becomes infinite, and
	// 9007199254740991 is 2^53 - 1, where neighbouring doubles are 1 apart.
	const Case cases[] = {
		{"thirds, rounded differently fused and unfused", {0.5f, 97.25f, 3.0f}, {0.25f, 11.0f, 61.75f}, {0.0, 1.0, 3.0}},
		{"the largest 32-bit depths", {10.0f, 300.5f, 40.0f}, {5.0f, 9.0f, 200.0f}, {4294967295.0, 4294967294.5, 4294967040.0}},
		{"a depth range near the double's precision", {0.0f, 2047.0f, 1.0f}, {0.0f, 3.0f, 2047.0f},
			{9007199254740991.0, 9007199254740990.0, 1.0}},
		{"negative zeros", {1.0f, 9.0f, 2.0f}, {1.0f, 4.0f, 8.0f}, {-0.0, -0.0, -0.0}},
		{"opposite signs cancelling", {2.0f, 1800.0f, 3.0f}, {2.0f, 7.0f, 1900.0f}, {-1e300, 1e300, -1e300}},
		{"subnormal differences", {3.0f, 20.0f, 5.0f}, {3.0f, 6.0f, 30.0f}, {0.0, tiny, 3 * tiny}},
		{"overflowing gradients", {0.0f, 4.0f, 0.5f}, {0.0f, 0.5f, 4.0f}, {-1.7e308, 1.7e308, 1.7e308}},
		{"flat top, large coordinates", {2000.125f, 2047.5f, 2040.0f}, {2000.0f, 2000.0f, 2047.9f}, {7.0, 1e9, 123456.789}},
		{"infinite and no-number depths", {0.0f, 30.0f, 4.0f}, {0.0f, 5.0f, 40.0f}, {inf, 1.0, nan}},
	};
	for (const Case& c : cases)
	{
		// Index 0 holds the spans of the library's path, index 1 those of the processor's.
		std::vector<RasterizerCall> spans[2];
		for (int fused = 0; fused < 2; fused++)
		{
			R::AllowFusedDepthForTest(fused != 0);
			GSVertexSW v[3];
			for (int i = 0; i < 3; i++)
				v[i] = MakeVertex(c.x[i], c.y[i], c.z[i]);
			GSRasterizerData data;
			PrepareRecordedDraw(data, GSPrimClass::Triangle, v, 3);
			this->Draw(data);
			// Copied out now, since the next Draw clears the log.
			spans[fused] = RasterizerCallLog::Instance().Of('s');
		}
		// Restored ahead of the asserts, which leave the test when they fail.
		R::AllowFusedDepthForTest(true);
		// Without any spans the comparison loop would pass without comparing anything; the size
		// check after it keeps the index valid for both lists.
		ASSERT_FALSE(spans[0].empty()) << c.name;
		ASSERT_EQ(spans[0].size(), spans[1].size()) << c.name;
		for (size_t i = 0; i < spans[0].size(); i++)
		{
			// Compared as bit patterns further down, because == would accept -0.0 for 0.0 and so
			// miss a lost sign in the negative zeros case.
			const double library = spans[0][i].scan.Depth(), processor = spans[1][i].scan.Depth();
			// Which of two no-numbers an operation passes on is the processor's business; any
			// no-number reaches the depth buffer as the same integer.
			if (std::isnan(library) || std::isnan(processor))
				EXPECT_TRUE(std::isnan(library) && std::isnan(processor)) << c.name << ", row " << spans[0][i].top;
			else
				EXPECT_EQ(std::bit_cast<uint64_t>(library), std::bit_cast<uint64_t>(processor))
					<< c.name << ", row " << spans[0][i].top << ": " << library << " and " << processor;
		}
	}
}
