// Submitted hardware draws: the recording device's deep copy, the index runs a backend draws for
// the barrier modes, the contract checker, and the refusal of batch lists that overrun the indices
// by the recording and the null device.

#include "GSDeviceTestUtil.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Owns the lists a renderer would own. A configuration holds raw pointers to these members, so
	// they must stay in place until the draw has been submitted.
	class GSRecordedHwDrawTest : public DeviceTest
	{
	protected:
		// 21 vertices make seven separate triangles, the number the batch lists below add up to
		// when they cover the whole draw.
		std::vector<GSGuestVertex> vertices = std::vector<GSGuestVertex>(21);
		std::vector<uint16_t> indices;
		std::vector<uint64_t> batches;
		std::vector<GSRect> rects;
		GSTexture* target = nullptr;

		void SetUp() override
		{
			for (size_t i = 0; i < vertices.size(); i++)
			{
				// Every vertex gets its own position and depth and index i names vertex i, so a
				// copy with shifted or missing elements is noticed.
				vertices[i].XY = static_cast<uint32_t>(i * 16);
				vertices[i].Z = static_cast<uint32_t>(1000 + i);
				indices.push_back(static_cast<uint16_t>(i));
			}
			target = device.FetchRenderTarget(64, 64, GSTextureFormat::RGBA8, false, true);
			ASSERT_NE(target, nullptr);
		}

		void TearDown() override
		{
			device.ReturnTextureToPool(target);
			DeviceTest::TearDown();
		}

		// A triangle draw into the target over all the vertices and indices.
		GSHardwareDrawConfig Triangles()
		{
			GSHardwareDrawConfig config;
			config.color_target = target;
			config.topology = GSDrawTopology::Triangle;
			config.primitive_index_stride = 3;
			config.vertex_data = vertices.data();
			config.vertex_count = static_cast<uint32_t>(vertices.size());
			config.index_data = indices.data();
			config.index_count = static_cast<uint32_t>(indices.size());
			config.colormask = GSWriteMask::RGBA;
			config.drawarea = {0, 0, 64, 64};
			return config;
		}

		// Stores the counts in the fixture first because the configuration keeps the address of
		// the list. A second call overwrites the lists an earlier configuration still points to.
		GSHardwareDrawConfig FullBarrier(std::vector<uint64_t> counts)
		{
			batches = std::move(counts);
			// One rectangle per batch, since the checker refuses lists of unequal length.
			rects.assign(batches.size(), GSRect{0, 0, 8, 8});
			GSHardwareDrawConfig config = Triangles();
			config.require_full_barrier = true;
			config.barrier_batches = &batches;
			config.barrier_batch_rects = &rects;
			return config;
		}
	};

	TEST_F(GSRecordedHwDrawTest, BarrierBatchesAreDrawnAsConsecutiveIndexRuns)
	{
		struct Case
		{
			const char* name;
			bool full;
			bool one;
			std::vector<uint64_t> batches;
			std::vector<HwDrawIndexRange> ranges;
			std::string text;
		};
		// A batch covers its count times the stride of 3 and starts where the previous one ended:
		// 2, 1, 4 gives 6, 3 and 12 indices from 0, 6 and 9. An empty batch keeps its entry with
		// length 0, and indices beyond the last batch are not drawn. The second row sets both
		// barrier flags and shows that the full barrier decides. The last member of a range tells
		// whether a barrier precedes it, written as a bar in the text.
		const Case cases[] = {
			// The Part's example: 2, 1 and 4 triangles draw indices 0-5, 6-8 and 9-20.
			{"full barrier", true, false, {2, 1, 4}, {{0, 6, true}, {6, 3, true}, {9, 12, true}}, "|0+6 |6+3 |9+12"},
			{"full barrier over part of the indices", true, true, {1, 0, 2}, {{0, 3, true}, {3, 0, true}, {3, 6, true}}, "|0+3 |3+0 |3+6"},
			{"one barrier", false, true, {}, {{0, 21, true}}, "|0+21"},
			{"no barrier", false, false, {}, {{0, 21, false}}, "0+21"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The device serves all cases, and the checks below expect exactly one call and one
			// draw.
			device.ClearCalls();
			device.ClearHwDraws();
			GSHardwareDrawConfig config = c.full ? FullBarrier(c.batches) : Triangles();
			config.require_one_barrier = c.one;
			device.SubmitHwDraw(config);

			ASSERT_EQ(device.HwDraws().size(), 1u);
			const RecordedHwDraw& draw = device.HwDraws().front();
			// The streamed message is evaluated only when the check fails, so front() is not
			// called on an empty list.
			EXPECT_TRUE(draw.violations.empty()) << draw.violations.front();
			EXPECT_EQ(draw.ranges, c.ranges);
			EXPECT_EQ(device.CallTexts("SubmitHwDraw"),
				std::vector<std::string>{"SubmitHwDraw(" + TextureName(target) + ", null, null, null, 21 vertices, 21 indices, " + c.text + ") -> drawn"});
		}
	}

	TEST_F(GSRecordedHwDrawTest, TheRecordIsADeepCopyThatOutlivesTheSubmittedLists)
	{
		GSHardwareDrawConfig config = FullBarrier({3, 4});
		config.ps.atst = GSPsAlphaTest::GEQUAL;
		config.cb_ps.FogColor_AREF = {1.0f, 2.0f, 3.0f, 0.5f};
		std::string expectedDump;
		// Taken before submitting, while the configuration still points to the original lists.
		GSDevice::DumpDrawConfig(expectedDump, config, GSDrawConfigDumpSections{});
		device.SubmitHwDraw(config);

		// The renderer reuses its lists for the next draw.
		const std::vector<GSGuestVertex> original = vertices;
		// Assigning the same number of elements reuses the storage, so a record that had kept the
		// old pointers would now read zeros instead of the submitted vertices.
		vertices.assign(vertices.size(), GSGuestVertex{});
		indices.assign(indices.size(), 0);
		// The list object keeps its address, so a record pointing at it would see the single batch
		// 7 instead of 3 and 4.
		batches = {7};
		rects = {{9, 9, 9, 9}};

		const RecordedHwDraw& draw = device.HwDraws().front();
		ASSERT_EQ(draw.vertices.size(), original.size());
		for (size_t i = 0; i < original.size(); i++)
		{
			EXPECT_EQ(draw.vertices[i].XY, original[i].XY) << i;
			EXPECT_EQ(draw.vertices[i].Z, original[i].Z) << i;
			EXPECT_EQ(draw.indices[i], i);
		}
		EXPECT_EQ(draw.barrierBatches, (std::vector<uint64_t>{3, 4}));
		EXPECT_EQ(draw.barrierBatchRects, (std::vector<GSRect>{{0, 0, 8, 8}, {0, 0, 8, 8}}));
		// The copy's pointers lead to the copies, never back to the renderer's lists.
		EXPECT_EQ(draw.config.vertex_data, draw.vertices.data());
		EXPECT_EQ(draw.config.index_data, draw.indices.data());
		EXPECT_EQ(draw.config.barrier_batches, &draw.barrierBatches);
		EXPECT_EQ(draw.config.barrier_batch_rects, &draw.barrierBatchRects);
		EXPECT_EQ(draw.config.ps, config.ps);
		EXPECT_EQ(draw.config.cb_ps.FogColor_AREF, config.cb_ps.FogColor_AREF);
		EXPECT_EQ(draw.dump, expectedDump);
		EXPECT_EQ(draw.ranges, (std::vector<HwDrawIndexRange>{{0, 9, true}, {9, 12, true}}));

		// Later draws leave the earlier records where they are.
		const RecordedHwDraw* first = &device.HwDraws().front();
		// The record's configuration points into the record itself, so moving a record would leave
		// those pointers behind. A hundred more draws would make a container that relocates its
		// elements as it grows show this.
		for (int i = 0; i < 100; i++)
		{
			GSHardwareDrawConfig next = Triangles();
			device.SubmitHwDraw(next);
		}
		EXPECT_EQ(&device.HwDraws().front(), first);
		EXPECT_EQ(first->config.barrier_batches, &first->barrierBatches);
	}

	TEST_F(GSRecordedHwDrawTest, DrawsBreakingTheRenderersGuaranteesAreRefused)
	{
		struct Case
		{
			const char* name;
			// Breaks one guarantee of an otherwise valid draw, through the configuration or
			// through the rectangle list it points to.
			void (*breakIt)(GSHardwareDrawConfig&, std::vector<GSRect>&);
			const char* violation;
		};
		// The numbers follow from three batches, 21 indices and 21 vertices. With vertex_count 20,
		// the index with value 20 at position 20 is the first one out of range.
		const Case cases[] = {
			{"no target", [](GSHardwareDrawConfig& c, std::vector<GSRect>&) { c.color_target = nullptr; }, "no colour or depth target"},
			{"batch lists of unequal length", [](GSHardwareDrawConfig&, std::vector<GSRect>& r) { r.pop_back(); },
				"batch lists of unequal length: 3 batches, 2 rectangles"},
			{"alpha test that writes nothing",
				[](GSHardwareDrawConfig& c, std::vector<GSRect>&) { c.alpha_test_mode = GSHardwareDrawConfig::AlphaTestWritesNothing; },
				"alpha_test_mode 7: the draw writes nothing"},
			{"full barrier without lists", [](GSHardwareDrawConfig& c, std::vector<GSRect>&) { c.barrier_batch_rects = nullptr; },
				"require_full_barrier without both batch lists"},
			{"no stride", [](GSHardwareDrawConfig& c, std::vector<GSRect>&) { c.primitive_index_stride = 0; }, "primitive_index_stride 0"},
			{"index past the vertices", [](GSHardwareDrawConfig& c, std::vector<GSRect>&) { c.vertex_count = 20; },
				"index 20 at 20 past the 20 vertices"},
			{"indices without data", [](GSHardwareDrawConfig& c, std::vector<GSRect>&) { c.index_data = nullptr; },
				"21 indices without index data"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			device.ClearCalls();
			device.ClearHwDraws();
			GSHardwareDrawConfig config = FullBarrier({2, 1, 4});
			c.breakIt(config, rects);
			LogCapture log;
			device.SubmitHwDraw(config);

			ASSERT_EQ(device.HwDraws().size(), 1u);
			const RecordedHwDraw& draw = device.HwDraws().front();
			EXPECT_TRUE(draw.Refused());
			// Compares the whole list, so a broken guarantee must not set off a second message.
			EXPECT_EQ(draw.violations, std::vector<std::string>{c.violation});
			EXPECT_TRUE(draw.ranges.empty());
			ASSERT_EQ(device.CountCalls("SubmitHwDraw"), 1u);
			EXPECT_EQ(device.Calls().back().result, "refused");
			EXPECT_TRUE(log.contains(std::string("refusing a hardware draw: ") + c.violation)) << log.text();
		}

		// An expanding vertex shader numbers its own corners: indices past the vertices are its.
		device.ClearHwDraws();
		// Two vertices with indices up to 20 would be refused without the expand mode.
		GSHardwareDrawConfig expanded = Triangles();
		expanded.vs.expand = GSVertexExpand::Sprite;
		expanded.vertex_count = 2;
		device.SubmitHwDraw(expanded);
		EXPECT_FALSE(device.HwDraws().front().Refused()) << device.HwDraws().front().violations.front();
	}

	// A batch list that asks for more indices than the draw has would make a backend read past
	// them: both devices refuse it with a log line. The index list is exactly as long as its count,
	// so a read past it shows under the sanitizer.
	TEST_F(GSRecordedHwDrawTest, BatchesOverrunningTheIndicesAreRefusedByEveryDevice)
	{
		struct Case
		{
			const char* name;
			std::vector<uint64_t> batches;
			int32_t stride;
		};
		// With 21 indices, 2 + 1 + 5 triangles need 24. In the second row (UINT64_MAX / 3 + 2) * 3
		// wraps to 5, and with the first batch's 3 looks like 8. In the third no single product
		// wraps, but the sum does, to 4. In the last row a signed product of -3 would pass a plain
		// comparison with 21.
		const Case cases[] = {
			{"one primitive too many", {2, 1, 5}, 3},
			{"a count whose product wraps", {1, (UINT64_MAX / 3) + 2}, 3},
			{"a sum that wraps", {UINT64_MAX / 3, UINT64_MAX / 3, 2}, 3},
			{"negative stride", {1}, -3},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			device.ClearHwDraws();
			GSHardwareDrawConfig config = FullBarrier(c.batches);
			config.primitive_index_stride = c.stride;
			// The configuration's own check, the range helper and both devices must agree on the
			// refusal.
			EXPECT_FALSE(config.BarrierBatchesFit());
			EXPECT_TRUE(HwDrawIndexRanges(config).empty());

			{
				// Separate scopes give each device its own log, so one device's message cannot
				// satisfy the other's check.
				LogCapture log;
				device.SubmitHwDraw(config);
				EXPECT_TRUE(device.HwDraws().back().Refused());
				EXPECT_TRUE(device.HwDraws().back().ranges.empty());
				EXPECT_TRUE(log.contains("refusing a hardware draw")) << log.text();
			}
			{
				GSDeviceNull null;
				LogCapture log;
				null.SubmitHwDraw(config);
				EXPECT_TRUE(log.contains("Null: refusing a draw whose barrier batches do not fit its 21 indices.")) << log.text();
				// The refusal takes the place of the null device's usual message about dropped
				// draws.
				EXPECT_FALSE(log.contains("hardware draws are dropped")) << log.text();
			}
		}

		// Exactly the indices there are is fine, for both.
		GSHardwareDrawConfig exact = FullBarrier({2, 1, 4});
		EXPECT_TRUE(exact.BarrierBatchesFit());
		GSDeviceNull null;
		LogCapture log;
		null.SubmitHwDraw(exact);
		EXPECT_FALSE(log.contains("refusing")) << log.text();
	}
} // namespace
