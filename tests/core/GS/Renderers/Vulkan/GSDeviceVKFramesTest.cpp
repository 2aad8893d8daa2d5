// GSDeviceVK's frame ring on lavapipe: activation and its waits, retirement with the deferred
// destructions in order, GPU time and shader statistics, buffers filled through staging, and what
// a failed submission, wait or recording does. Commands are observed or failed through wrappers
// in the loader's table.

#include "VKDeviceTestUtil.h"

#include "AssertionCapture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
	// What the wrappers saw and what they are told to do; reset for every test.
	struct Observed
	{
		// Each real pointer holds the driver's entry point that the hook in SetUp swaps out. A
		// wrapper passes its call on through it, so these have to be filled before any wrapped
		// command runs.
		PFN_vkWaitForFences realWaitForFences;
		// One entry, in nanoseconds, for each vkWaitForFences call in call order. A wait that is
		// made to time out is entered too, so the size is the number of waits attempted.
		std::vector<uint64_t> waitTimeouts;
		bool waitsTimeOut;

		PFN_vkGetFenceStatus realGetFenceStatus;
		int fenceStatusCalls;
		bool fenceStatusPending;

		PFN_vkQueueSubmit realQueueSubmit;
		int submits;
		// Anything but VK_SUCCESS is returned in place of a real submission. VK_SUCCESS is 0, so a
		// value-initialised Observed already lets submissions through.
		VkResult submitResult;

		PFN_vkDestroyImageView realDestroyImageView;
		// Filled in the order of destruction, so a comparison with the order of creation also
		// checks the order of the deferred clean-ups.
		std::vector<VkImageView> destroyedViews;

		PFN_vkGetQueryPoolResults realGetQueryPoolResults;
		int queryReads;

		PFN_vkEndCommandBuffer realEndCommandBuffer;
		VkResult endResult;
		PFN_vkBeginCommandBuffer realBeginCommandBuffer;
		VkResult beginResult;
	};
	// The wrappers are plain functions with no user pointer, so what they share has to be global.
	// Resetting it also drops the real pointers, so that is done only before a Create, whose
	// device stage fills them again.
	Observed s_observed;

	VKAPI_ATTR VkResult VKAPI_CALL WaitForFences(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all, uint64_t timeout)
	{
		// Recorded before the forced timeout below, so that simulated waits can be counted as
		// well.
		s_observed.waitTimeouts.push_back(timeout);
		if (s_observed.waitsTimeOut)
			return VK_TIMEOUT;
		return s_observed.realWaitForFences(device, count, fences, all, timeout);
	}

	VKAPI_ATTR VkResult VKAPI_CALL GetFenceStatus(VkDevice device, VkFence fence)
	{
		s_observed.fenceStatusCalls++;
		if (s_observed.fenceStatusPending)
			return VK_NOT_READY;
		return s_observed.realGetFenceStatus(device, fence);
	}

	VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence)
	{
		// Counted before the forced result is returned: a failed submission is still an attempt,
		// and the tests on a lost device expect exactly one.
		s_observed.submits++;
		if (s_observed.submitResult != VK_SUCCESS)
			return s_observed.submitResult;
		return s_observed.realQueueSubmit(queue, count, submits, fence);
	}

	VKAPI_ATTR void VKAPI_CALL DestroyImageView(VkDevice device, VkImageView view, const VkAllocationCallbacks* allocator)
	{
		s_observed.destroyedViews.push_back(view);
		s_observed.realDestroyImageView(device, view, allocator);
	}

	VKAPI_ATTR VkResult VKAPI_CALL GetQueryPoolResults(VkDevice device, VkQueryPool pool, uint32_t first, uint32_t count,
		size_t size, void* data, VkDeviceSize stride, VkQueryResultFlags flags)
	{
		s_observed.queryReads++;
		return s_observed.realGetQueryPoolResults(device, pool, first, count, size, data, stride, flags);
	}

	VKAPI_ATTR VkResult VKAPI_CALL EndCommandBuffer(VkCommandBuffer buffer)
	{
		// The driver is not called on a forced failure, so the real buffer stays in the recording
		// state.
		if (s_observed.endResult != VK_SUCCESS)
			return s_observed.endResult;
		return s_observed.realEndCommandBuffer(buffer);
	}

	VKAPI_ATTR VkResult VKAPI_CALL BeginCommandBuffer(VkCommandBuffer buffer, const VkCommandBufferBeginInfo* info)
	{
		if (s_observed.beginResult != VK_SUCCESS)
			return s_observed.beginResult;
		return s_observed.realBeginCommandBuffer(buffer, info);
	}

	class GSDeviceVKFramesTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			s_observed = Observed();
			s_observed.submitResult = VK_SUCCESS;
			s_observed.endResult = VK_SUCCESS;
			s_observed.beginResult = VK_SUCCESS;
			// The hook runs when Create reaches the device stage, not here. Its lambda captures
			// nothing and works on s_observed alone.
			m_hooks.OnStage(Vulkan::EntryPointGroup::Device, [] {
				// The exchange counts on the loader having just written the driver's pointer. If
				// the wrapper were still installed, it would be saved as the real function and
				// each call would recurse without end.
				s_observed.realWaitForFences = std::exchange(vkWaitForFences, &WaitForFences);
				s_observed.realGetFenceStatus = std::exchange(vkGetFenceStatus, &GetFenceStatus);
				s_observed.realQueueSubmit = std::exchange(vkQueueSubmit, &QueueSubmit);
				s_observed.realDestroyImageView = std::exchange(vkDestroyImageView, &DestroyImageView);
				s_observed.realGetQueryPoolResults = std::exchange(vkGetQueryPoolResults, &GetQueryPoolResults);
				s_observed.realEndCommandBuffer = std::exchange(vkEndCommandBuffer, &EndCommandBuffer);
				s_observed.realBeginCommandBuffer = std::exchange(vkBeginCommandBuffer, &BeginCommandBuffer);
			});
		}

		// An image to make views of, and views whose destruction the wrapper records.
		void MakeImage()
		{
			VkImageCreateInfo image = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
			image.imageType = VK_IMAGE_TYPE_2D;
			image.format = VK_FORMAT_R8G8B8A8_UNORM;
			image.extent = {4, 4, 1};
			image.mipLevels = 1;
			image.arrayLayers = 1;
			image.samples = VK_SAMPLE_COUNT_1_BIT;
			image.tiling = VK_IMAGE_TILING_OPTIMAL;
			image.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
			VmaAllocationCreateInfo memory = {};
			memory.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
			// An ASSERT in a helper returns from the helper only. Callers wrap MakeImage in
			// ASSERT_NO_FATAL_FAILURE so that a failure here ends the test as well.
			ASSERT_EQ(vmaCreateImage(m_device->Allocator(), &image, &memory, &m_image, &m_imageAllocation, nullptr), VK_SUCCESS);
		}
		VkImageView MakeView()
		{
			VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
			view.image = m_image;
			view.viewType = VK_IMAGE_VIEW_TYPE_2D;
			view.format = VK_FORMAT_R8G8B8A8_UNORM;
			view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			VkImageView result = VK_NULL_HANDLE;
			// EXPECT rather than ASSERT, because the fatal form needs a function that returns
			// void.
			EXPECT_EQ(vkCreateImageView(m_device->Device(), &view, nullptr, &result), VK_SUCCESS);
			return result;
		}

		void Flush(GSDeviceVK::WaitType wait = GSDeviceVK::WaitType::None) { m_device->FlushCommandBuffer(wait); }

		VKCommandHooks m_hooks;
		// The fixture has no clean-up for the image: a test that calls MakeImage hands it to
		// DeferImageDestruction together with its allocation.
		VkImage m_image = VK_NULL_HANDLE;
		VmaAllocation m_imageAllocation = nullptr;
	};
} // namespace

TEST_F(GSDeviceVKFramesTest, FirstActivationOfEachFrameDoesNotWait)
{
	ASSERT_TRUE(Create());
	// Create leaves frame 0 recording under counter 1. The current counter names work still being
	// recorded, so a fresh device has completed counter 0.
	EXPECT_EQ(m_device->CurrentFrame(), 0u);
	EXPECT_EQ(m_device->CurrentFenceCounter(), 1u);
	EXPECT_EQ(m_device->CompletedFenceCounter(), 0u);

	// The fences start signalled and the counters at 0: frames 1 and 2 are taken without a wait.
	for (uint32_t frame = 1; frame < GSDeviceVK::NumCommandBuffers; frame++)
	{
		Flush();
		EXPECT_EQ(m_device->CurrentFrame(), frame);
		EXPECT_EQ(m_device->CurrentFenceCounter(), frame + 1);
	}
	EXPECT_TRUE(s_observed.waitTimeouts.empty());
	EXPECT_EQ(m_device->CompletedFenceCounter(), 0u);

	// Frame 0 again: its first submission must have completed.
	Flush();
	// The third flush submits counter 3 and comes back to frame 0, last submitted under counter 1.
	// That one wait moves the completed counter to 1, while counters 2 and 3 stay unconfirmed.
	EXPECT_EQ(m_device->CurrentFrame(), 0u);
	EXPECT_EQ(m_device->CurrentFenceCounter(), 4u);
	EXPECT_EQ(s_observed.waitTimeouts.size(), 1u);
	EXPECT_EQ(m_device->CompletedFenceCounter(), 1u);
	EXPECT_EQ(s_observed.submits, 3);
}

TEST_F(GSDeviceVKFramesTest, WaitRetiresTheFrameAndEveryOlderOneRunningTheirCleanUpsInOrder)
{
	ASSERT_TRUE(Create());
	ASSERT_NO_FATAL_FAILURE(MakeImage());
	std::vector<VkImageView> views;
	for (int i = 0; i < 6; i++)
		views.push_back(MakeView());

	// Frame 0 (counter 1): views 0 and 1; frame 1 (counter 2): view 2; frame 2 (counter 3): 3, 4.
	m_device->DeferImageViewDestruction(views[0]);
	m_device->DeferImageViewDestruction(views[1]);
	Flush();
	m_device->DeferImageViewDestruction(views[2]);
	Flush();
	m_device->DeferImageViewDestruction(views[3]);
	m_device->DeferImageViewDestruction(views[4]);
	// Two flushes have submitted counters 1 and 2, but no fence has been looked at, so nothing may
	// be destroyed yet.
	EXPECT_TRUE(s_observed.destroyedViews.empty());

	// Submits counter 3 and takes frame 0 again, which waits for counter 1 first; then waits for
	// counter 3, which retires counter 2 on the way.
	Flush(GSDeviceVK::WaitType::Sleep);
	// Views 0 to 4 belong to counters 1, 2 and 3, and have to go in that order even though counter
	// 2 was never waited for by itself.
	EXPECT_EQ(s_observed.destroyedViews, std::vector<VkImageView>(views.begin(), views.begin() + 5));
	EXPECT_EQ(m_device->CompletedFenceCounter(), 3u);
	EXPECT_EQ(m_device->CurrentFenceCounter(), 4u);

	// Work of the frame being recorded stays until that frame is retired.
	m_device->DeferImageViewDestruction(views[5]);
	// Queued after the view made from it, so clean-ups that run in order destroy the view before
	// its image.
	m_device->DeferImageDestruction(m_image, m_imageAllocation);
	Flush();
	// This flush submitted counter 4 and took frame 1, whose last counter, 2, is already complete.
	// No wait was needed, so nothing new was retired.
	EXPECT_EQ(s_observed.destroyedViews.size(), 5u);
	m_device->WaitUntilCounterComplete(4);
	EXPECT_EQ(s_observed.destroyedViews, views);
	EXPECT_EQ(m_device->CompletedFenceCounter(), 4u);
}

TEST_F(GSDeviceVKFramesTest, PollingRetiresCompletedFramesWithoutWaiting)
{
	ASSERT_TRUE(Create());
	ASSERT_NO_FATAL_FAILURE(MakeImage());
	const VkImageView view = MakeView();
	m_device->DeferImageViewDestruction(view);
	m_device->DeferImageDestruction(m_image, m_imageAllocation);
	Flush();
	// Nothing completed yet that the device knows of.
	m_device->PollCompletedWork();
	// Makes sure the GPU has finished counter 1 without going through vkWaitForFences. The poll
	// after it then finds the fence signalled, and waitTimeouts stays empty.
	ASSERT_EQ(m_device->WaitForDeviceIdle(), VK_SUCCESS);
	m_device->PollCompletedWork();
	EXPECT_EQ(m_device->CompletedFenceCounter(), 1u);
	EXPECT_EQ(s_observed.destroyedViews, std::vector<VkImageView>({view}));
	EXPECT_TRUE(s_observed.waitTimeouts.empty());
}

TEST_F(GSDeviceVKFramesTest, WaitingForWorkThatWasNotSubmittedIsRefused)
{
	ASSERT_TRUE(Create());
	kvex::test::AssertionCapture assertions;
	// The current counter is the one still being recorded. Its fence has not been submitted, so a
	// wait for it could not end by itself; the call has to assert and return with the device still
	// usable.
	m_device->WaitUntilCounterComplete(m_device->CurrentFenceCounter());
	EXPECT_EQ(assertions.messages(), std::vector<std::string>({"Waiting for a fence counter whose work has not been submitted"}));
	EXPECT_TRUE(s_observed.waitTimeouts.empty());
	EXPECT_FALSE(m_device->IsDeviceLost());
}

TEST_F(GSDeviceVKFramesTest, GpuTimeIsTakenOnceAndNoQueryIsReadWithTimingOff)
{
	ASSERT_TRUE(Create());
	ASSERT_TRUE(m_device->GpuTimingSupported());
	VKTestTarget target(*m_device);
	const auto drawTriangle = [](VkCommandBuffer commands) { vkCmdDraw(commands, 3, 1, 0, 0); };

	target.Record(m_device->CurrentCommandBuffer(), target.TrianglePipeline(), drawTriangle);
	Flush(GSDeviceVK::WaitType::Sleep);
	// The counter belongs to the wrapper, so 0 proves that no query pool was read at all, not
	// merely that the time came out as zero.
	EXPECT_EQ(s_observed.queryReads, 0);
	EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);
	EXPECT_EQ(target.Pixels(), std::vector<uint32_t>(VKTestTarget::Size * VKTestTarget::Size, 0xFFFFFFFFu));

	EXPECT_TRUE(m_device->EnableGpuTiming(true));
	// The next frame is the first to begin with a timestamp.
	Flush();
	target.Record(m_device->CurrentCommandBuffer(), target.TrianglePipeline(), drawTriangle);
	// Sleep waits for the frame just submitted, so its timestamps have been read by the time the
	// checks run.
	Flush(GSDeviceVK::WaitType::Sleep);
	EXPECT_GT(s_observed.queryReads, 0);
	EXPECT_GT(m_device->TakeGpuTime(), 0.0f);
	// Taking the time also resets it: the second take finds nothing although the first returned
	// more than zero.
	EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);
	EXPECT_TRUE(m_device->EnableGpuTiming(false));
}

TEST_F(GSDeviceVKFramesTest, StatisticsCountTheInvocationsOfADrawnFrame)
{
	ASSERT_TRUE(Create());
	ASSERT_TRUE(m_device->InvocationStatsSupported());
	VKTestTarget target(*m_device);
	EXPECT_TRUE(m_device->EnableInvocationStats(true));
	// The statistics query begins with the next frame; a frame's counts are read when its
	// record is taken again, three frames later.
	Flush();
	// Records the draws into the current frame, then flushes once per frame of the ring. The first
	// flush submits them and the last takes the same record again, which reads its counts; the
	// frames between are empty and add nothing.
	const auto drawFrame = [&](int draws) {
		for (int i = 0; i < draws; i++)
		{
			target.Record(m_device->CurrentCommandBuffer(), target.TrianglePipeline(),
				[](VkCommandBuffer commands) { vkCmdDraw(commands, 3, 1, 0, 0); });
		}
		for (uint32_t i = 0; i < GSDeviceVK::NumCommandBuffers; i++)
			Flush(GSDeviceVK::WaitType::Sleep);
		return m_device->TakeInvocationStats();
	};

	const GSShaderInvocationStats once = drawFrame(1);
	EXPECT_EQ(once.vertexShader, 3u);
	// At least one invocation per pixel; the rasterizer may add helpers at the triangle's edges.
	EXPECT_GE(once.pixelShader, VKTestTarget::Size * VKTestTarget::Size);
	const GSShaderInvocationStats twice = drawFrame(2);
	EXPECT_EQ(twice.vertexShader, 6u);
	// Both draws cover the same pixels with the same triangle, so the helpers at the edges double
	// too and the comparison can be exact.
	EXPECT_EQ(twice.pixelShader, 2 * once.pixelShader);
	const GSShaderInvocationStats none = drawFrame(0);
	EXPECT_EQ(none.vertexShader, 0u);
	EXPECT_EQ(none.pixelShader, 0u);

	// Switched off, frames whose query had begun still report; later ones have none.
	EXPECT_TRUE(m_device->EnableInvocationStats(false));
	// Flushes out the frame whose query began before the switch. Its result is dropped here so
	// that the next call sees only frames without a query.
	drawFrame(0);
	EXPECT_EQ(drawFrame(1).vertexShader, 0u);
}

TEST_F(GSDeviceVKFramesTest, PreinitializedBufferReachesTheGpuThroughStaging)
{
	ASSERT_TRUE(Create());
	VKTestTarget target(*m_device);
	// The point pipeline lights the pixel whose number is the vertex index: index 17 turns texel
	// 17 white. The order is mixed and the largest value is 255, so a wrong offset or index width
	// would light other pixels.
	const std::vector<uint16_t> indices = {0, 17, 34, 255, 128, 5, 200, 77, 16, 15};
	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation allocation = nullptr;
	ASSERT_TRUE(m_device->AllocatePreinitializedGPUBuffer(static_cast<uint32_t>(indices.size() * sizeof(uint16_t)), &buffer,
		&allocation, [&indices](void* data) { std::memcpy(data, indices.data(), indices.size() * sizeof(uint16_t)); }));

	// The copy is recorded on the setup command buffer, ahead of the draw that reads it.
	target.Record(m_device->CurrentCommandBuffer(), target.PointPipeline(), [&](VkCommandBuffer commands) {
		vkCmdBindIndexBuffer(commands, buffer, 0, VK_INDEX_TYPE_UINT16);
		vkCmdDrawIndexed(commands, static_cast<uint32_t>(indices.size()), 1, 0, 0, 0);
	});
	Flush(GSDeviceVK::WaitType::Sleep);

	std::vector<uint32_t> expected(VKTestTarget::Size * VKTestTarget::Size, 0);
	for (const uint16_t index : indices)
		expected[index] = 0xFFFFFFFFu;
	EXPECT_EQ(target.Pixels(), expected);
	m_device->DeferBufferDestruction(buffer, allocation);
}

TEST_F(GSDeviceVKFramesTest, FailedSubmissionLosesTheDeviceAndFlushesStop)
{
	ASSERT_TRUE(Create());
	// Set after Create, so that whatever the device submits while it is made is unaffected.
	s_observed.submitResult = VK_ERROR_DEVICE_LOST;
	{
		kvex::test::LogCapture log;
		Flush();
		EXPECT_TRUE(log.contains("(SubmitCommandBuffer) vkQueueSubmit failed:  (-4: VK_ERROR_DEVICE_LOST)")) << log.text();
	}
	EXPECT_TRUE(m_device->IsDeviceLost());
	EXPECT_EQ(s_observed.submits, 1);

	// The position after the failure is kept for comparison. Later flushes must neither move the
	// ring nor wait, since the fence of a failed submission would not signal.
	const uint32_t frame = m_device->CurrentFrame();
	const uint64_t counter = m_device->CurrentFenceCounter();
	Flush(GSDeviceVK::WaitType::Sleep);
	Flush(GSDeviceVK::WaitType::Spin);
	EXPECT_EQ(m_device->CurrentFrame(), frame);
	EXPECT_EQ(m_device->CurrentFenceCounter(), counter);
	EXPECT_EQ(m_device->CompletedFenceCounter(), 0u);
	EXPECT_EQ(s_observed.submits, 1);
	EXPECT_TRUE(s_observed.waitTimeouts.empty());
}

TEST_F(GSDeviceVKFramesTest, FenceWaitGivesUpAfterTenStepsOfASecond)
{
	// A GPU that never finishes: the fence stays pending, and every wait step times out. The
	// spinning flush gives up its spin after a step and then waits the same way.
	for (const GSDeviceVK::WaitType wait : {GSDeviceVK::WaitType::Sleep, GSDeviceVK::WaitType::Spin})
	{
		SCOPED_TRACE(static_cast<int>(wait));
		// Each wait type needs a device of its own, because the pass before ends with its device
		// lost.
		ASSERT_TRUE(Create());
		s_observed.waitsTimeOut = true;
		s_observed.fenceStatusPending = true;
		s_observed.waitTimeouts.clear();
		s_observed.fenceStatusCalls = 0;
		std::vector<std::string> lines;
		{
			kvex::test::LogCapture log(LogLevel::Info);
			Flush(wait);
			lines = log.lines();
		}
		// Ten steps of 1,000,000,000 ns, one second each. The spinning flush must give the same
		// list, as its spin polls the fence status and does not enter this wrapper.
		EXPECT_EQ(s_observed.waitTimeouts, std::vector<uint64_t>(10, 1'000'000'000u));
		std::vector<std::string> expected;
		// Steps 1 to 9 each end with a notice; the tenth gives the final message instead, so ten
		// lines are expected in all.
		for (int second = 1; second < 10; second++)
			expected.push_back("VK: Still waiting for the GPU to finish frame 0 (fence counter 1) after " + std::to_string(second) + " seconds.");
		expected.push_back("VK: The GPU has not finished frame 0 (fence counter 1) in 10 seconds, the device is lost.");
		EXPECT_EQ(lines, expected);
		EXPECT_TRUE(m_device->IsDeviceLost());
		EXPECT_EQ(m_device->CompletedFenceCounter(), 0u);
		// Compares two booleans: polling must have happened for Spin and must not have happened
		// for Sleep.
		EXPECT_EQ(s_observed.fenceStatusCalls > 0, wait == GSDeviceVK::WaitType::Spin);
		// The work did reach the driver, only its completion was hidden. The switches go off
		// before Destroy so that its fence calls get real answers.
		s_observed.waitsTimeOut = false;
		s_observed.fenceStatusPending = false;
		Destroy();
	}
}

TEST_F(GSDeviceVKFramesTest, CommandBuffersThatCannotBeBegunOrEndedAreNeverSubmitted)
{
	{
		ASSERT_TRUE(Create());
		s_observed.endResult = VK_ERROR_OUT_OF_HOST_MEMORY;
		kvex::test::AssertionCapture assertions;
		kvex::test::LogCapture log;
		Flush();
		EXPECT_EQ(assertions.messages(), std::vector<std::string>({"Failed to end command buffer"}));
		EXPECT_TRUE(log.contains("(SubmitCommandBuffer) vkEndCommandBuffer failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"));
		EXPECT_TRUE(m_device->IsDeviceLost());
		EXPECT_EQ(s_observed.submits, 0);
		s_observed.endResult = VK_SUCCESS;
		Destroy();
	}
	{
		// Value initialisation leaves the forced results at VK_SUCCESS and the counts at 0. It
		// also clears the real pointers, so it has to stand between Destroy and the next Create.
		s_observed = Observed();
		ASSERT_TRUE(Create());
		// A flush submits the old frame first and then begins the next one, so this failure
		// strikes after one good submission.
		s_observed.beginResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
		kvex::test::LogCapture log;
		Flush();
		EXPECT_TRUE(log.contains("(ActivateCommandBuffer) vkBeginCommandBuffer failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)"));
		EXPECT_TRUE(m_device->IsDeviceLost());
		// The frame before was submitted; the one that could not begin never is.
		EXPECT_EQ(s_observed.submits, 1);
		s_observed.beginResult = VK_SUCCESS;
		// Beginning would work again now, but a lost device stays lost: the flush must return
		// before it submits anything.
		Flush();
		EXPECT_EQ(s_observed.submits, 1);
	}
}
