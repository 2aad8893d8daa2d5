// GSDeviceVK: the ring of three frames, submission, the waits on fences, deferred destruction,
// the pools, GPU timing and shader statistics, and buffers with initial contents.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/Timer.h"
#include "common/WorkerWakeup.h"

namespace
{
	// Wait for a fence in steps of this many nanoseconds, logging each, and give the GPU at most
	// kMaxFenceWaitSteps of them: a wedged GPU must not hang the GS thread for good.
	constexpr uint64_t kFenceWaitStepNs = 1'000'000'000;
	constexpr uint32_t kMaxFenceWaitSteps = 10;

	// What a frame's statistics query counts: vertex-shader, then fragment-shader invocations.
	constexpr VkQueryPipelineStatisticFlags kStatistics = VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
														  VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;

	constexpr uint32_t kMaxDescriptorSets = 1024;
} // namespace

bool GSDeviceVK::CreateGlobalDescriptorPool()
{
	const VkDescriptorPoolSize sizes[] = {
		{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2},
		{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3},
	};
	VkDescriptorPoolCreateInfo pool = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
	pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
	pool.maxSets = kMaxDescriptorSets;
	pool.poolSizeCount = static_cast<uint32_t>(std::size(sizes));
	pool.pPoolSizes = sizes;
	const VkResult res = vkCreateDescriptorPool(m_device, &pool, nullptr, &m_global_descriptor_pool);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateGlobalDescriptorPool", res, "vkCreateDescriptorPool failed: ");
		m_global_descriptor_pool = VK_NULL_HANDLE;
		return false;
	}

	// A pool that cannot be made takes its "supported" flag with it.
	const auto createQueries = [this](VkQueryType type, uint32_t count, VkQueryPipelineStatisticFlags statistics,
								   VkQueryPool* queryPool, bool* supported) {
		VkQueryPoolCreateInfo queries = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
		queries.queryType = type;
		queries.queryCount = count;
		queries.pipelineStatistics = statistics;
		const VkResult result = vkCreateQueryPool(m_device, &queries, nullptr, queryPool);
		if (result == VK_SUCCESS)
			return true;
		Vulkan::LogVulkanResult("CreateGlobalDescriptorPool", result, "vkCreateQueryPool failed: ");
		*queryPool = VK_NULL_HANDLE;
		*supported = false;
		return false;
	};
	if (m_gpu_timing_supported &&
		!createQueries(VK_QUERY_TYPE_TIMESTAMP, NumTimestampQueries, 0, &m_timestamp_query_pool, &m_gpu_timing_supported))
		return false;
	if (m_statistics_supported && !createQueries(VK_QUERY_TYPE_PIPELINE_STATISTICS, NumCommandBuffers, kStatistics,
									  &m_statistics_query_pool, &m_statistics_supported))
		return false;
	return true;
}

bool GSDeviceVK::CreateCommandBuffers()
{
	for (FrameResources& frame : m_frames)
	{
		VkCommandPoolCreateInfo pool = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
		pool.queueFamilyIndex = m_graphics_queue_family;
		VkResult res = vkCreateCommandPool(m_device, &pool, nullptr, &frame.command_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkCreateCommandPool failed: ");
			frame.command_pool = VK_NULL_HANDLE;
			return false;
		}

		VkCommandBufferAllocateInfo allocate = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
		allocate.commandPool = frame.command_pool;
		allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		allocate.commandBufferCount = 2;
		VkCommandBuffer buffers[2] = {};
		res = vkAllocateCommandBuffers(m_device, &allocate, buffers);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkAllocateCommandBuffers failed: ");
			return false;
		}
		frame.setup_command_buffer = buffers[0];
		frame.draw_command_buffer = buffers[1];

		VkFenceCreateInfo fence = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
		fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
		res = vkCreateFence(m_device, &fence, nullptr, &frame.fence);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkCreateFence failed: ");
			frame.fence = VK_NULL_HANDLE;
			return false;
		}
	}

	ActivateCommandBuffer(0);
	return true;
}

void GSDeviceVK::ActivateCommandBuffer(uint32_t index)
{
	FrameResources& frame = m_frames[index];
	if (m_completed_fence_counter < frame.fence_counter)
		WaitForCommandBufferCompletion(index);

	// A frame whose fence could not be waited for may still be in flight, and a command buffer
	// that could not be begun is in no state to record into: once the device is lost the frame
	// only becomes current, nothing of it reaches the GPU again.
	if (!m_device_lost)
	{
		VkResult res = vkResetFences(m_device, 1, &frame.fence);
		if (res != VK_SUCCESS)
			Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkResetFences failed: ");
		if (res == VK_SUCCESS)
		{
			res = vkResetCommandPool(m_device, frame.command_pool, 0);
			if (res != VK_SUCCESS)
				Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkResetCommandPool failed: ");
		}
		if (res == VK_SUCCESS)
		{
			VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
			begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
			res = vkBeginCommandBuffer(frame.draw_command_buffer, &begin);
			if (res != VK_SUCCESS)
				Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkBeginCommandBuffer failed: ");
		}
		if (res != VK_SUCCESS)
			m_device_lost = true;
	}

	if (!m_device_lost)
	{
		if ((m_gpu_timing_enabled || m_spin_timer != 0) && m_timestamp_query_pool)
		{
			vkCmdResetQueryPool(frame.draw_command_buffer, m_timestamp_query_pool, index * 2, 2);
			vkCmdWriteTimestamp(frame.draw_command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool, index * 2);
			frame.timestamp_state = 1;
		}

		if (frame.statistics_state == 2)
		{
			frame.statistics_state = 0;
			uint64_t counts[2] = {};
			const VkResult res = vkGetQueryPoolResults(m_device, m_statistics_query_pool, index, 1, sizeof(counts), counts,
				sizeof(counts), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
			if (res == VK_SUCCESS)
			{
				m_invocation_counts[0] += counts[0];
				m_invocation_counts[1] += counts[1];
			}
			else
			{
				Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkGetQueryPoolResults failed: ");
			}
		}

		if (m_statistics_enabled)
		{
			frame.statistics_state = 1;
			vkCmdResetQueryPool(frame.draw_command_buffer, m_statistics_query_pool, index, 1);
			vkCmdBeginQuery(frame.draw_command_buffer, m_statistics_query_pool, index, 0);
		}
	}

	frame.fence_counter = m_next_fence_counter++;
	frame.setup_used = false;
	m_current_frame = index;
	m_current_command_buffer = frame.draw_command_buffer;
	if (m_allocator)
		vmaSetCurrentFrameIndex(m_allocator, static_cast<uint32_t>(m_next_fence_counter));
}

void GSDeviceVK::SubmitCommandBuffer(VKPresenter* present)
{
	// After a loss nothing recorded reaches the GPU: the buffers may be in any state.
	if (m_device_lost)
		return;

	FrameResources& frame = m_frames[m_current_frame];
	const auto endBuffer = [this](VkCommandBuffer buffer) {
		const VkResult res = vkEndCommandBuffer(buffer);
		if (res == VK_SUCCESS)
			return true;
		Vulkan::LogVulkanResult("SubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
		KVEX_FAIL_MSG("Failed to end command buffer");
		// A buffer that could not be ended is in no state to submit.
		m_device_lost = true;
		return false;
	};

	if (frame.setup_used && !endBuffer(frame.setup_command_buffer))
		return;

	if ((m_gpu_timing_enabled || m_spin_timer != 0) && frame.timestamp_state == 1)
	{
		vkCmdWriteTimestamp(frame.draw_command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool,
			m_current_frame * 2 + 1);
		frame.timestamp_state = 2;
	}
	if (frame.statistics_state == 1)
	{
		frame.statistics_state = 2;
		vkCmdEndQuery(frame.draw_command_buffer, m_statistics_query_pool, m_current_frame);
	}

	if (!endBuffer(frame.draw_command_buffer))
		return;

	// The readback spin decides whether a spin job follows this submission.
	const uint32_t spinCycles = DecideSpin(frame);
	if (present && m_spin_usable)
		EndSpinFrame();
	if (spinCycles != 0)
		WaitForSpinCompletion(m_current_frame);
	if (m_spin_timer != 0 && m_optional_extensions.calibrated_timestamps)
		frame.submit_time = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(Stopwatch::NowTicks()) * m_ns_per_tick));

	const VkCommandBuffer buffers[] = {frame.setup_command_buffer, frame.draw_command_buffer};
	VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
	submit.commandBufferCount = frame.setup_used ? 2 : 1;
	submit.pCommandBuffers = frame.setup_used ? &buffers[0] : &buffers[1];

	// Rendering waits for the acquired image and signals that it may be presented; a spin on its
	// own queue waits for the frame.
	const VkSemaphore spinSemaphore =
		(spinCycles != 0 && !m_spin_on_graphics_queue) ? m_spin_slots[m_current_frame].semaphore : VK_NULL_HANDLE;
	const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
	std::array<VkSemaphore, 2> signals{};
	uint32_t signalCount = 0;
	// A submission in the middle of the presentation's pass (a stream ran out) carries the
	// swap-chain image's first writes: it is the one that waits for the image, not the present.
	VKPresenter* const writesImage = present ? present : (m_in_present ? m_swap_chain.get() : nullptr);
	VkSemaphore waitSemaphore = writesImage ? writesImage->TakeImageAvailableWait() : VK_NULL_HANDLE;
	if (waitSemaphore)
	{
		submit.waitSemaphoreCount = 1;
		submit.pWaitSemaphores = &waitSemaphore;
		submit.pWaitDstStageMask = &waitStage;
	}
	const VkSemaphore renderingFinished = present ? present->RenderingFinishedSemaphore() : VK_NULL_HANDLE;
	if (renderingFinished)
		signals[signalCount++] = renderingFinished;
	if (spinSemaphore)
		signals[signalCount++] = spinSemaphore;
	submit.signalSemaphoreCount = signalCount;
	submit.pSignalSemaphores = signals.data();

	const VkResult res = vkQueueSubmit(m_graphics_queue, 1, &submit, frame.fence);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SubmitCommandBuffer", res, "vkQueueSubmit failed: ");
		m_device_lost = true;
		return;
	}

	if (spinCycles != 0)
		SubmitSpinCommand(m_current_frame, spinCycles);

	if (present)
	{
		// A presenter that reads the image on the host needs it written; a failed wait has marked
		// the device lost.
		if (present->ReadsImageOnHost() && !WaitForFrameFence(m_current_frame))
			return;
		const VkResult presented = present->Present(m_present_queue);
		if (presented == VK_ERROR_OUT_OF_DATE_KHR)
			m_resize_requested = true;
		else if (presented != VK_SUCCESS && presented != VK_SUBOPTIMAL_KHR)
			Vulkan::LogVulkanResult("SubmitCommandBuffer", presented, "vkQueuePresentKHR failed: ");
	}
}

void GSDeviceVK::FlushCommandBuffer(WaitType wait)
{
	if (m_device_lost)
		return;

	const uint32_t submitted = m_current_frame;
	SubmitCommandBuffer();
	ActivateCommandBuffer((submitted + 1) % NumCommandBuffers);
	// The new command buffer has no state of its own: the draw state is sent again.
	InvalidateCachedState();

	if (wait == WaitType::None)
		return;
	if (m_recalibrate_on_wait)
		CalibrateSpinTimestamp();
	if (wait == WaitType::Spin)
	{
		// Spinning is for work that is about to finish; a wedged GPU is left to the stepped wait
		// after one of its steps, which logs and gives up in time.
		const uint64_t until = Stopwatch::NowTicks() + Stopwatch::NanosecondsToTicks(static_cast<double>(kFenceWaitStepNs));
		while (!m_device_lost && vkGetFenceStatus(m_device, m_frames[submitted].fence) == VK_NOT_READY &&
			   Stopwatch::NowTicks() < until)
			Threading::SpinBriefly();
	}
	WaitForCommandBufferCompletion(submitted);
}

bool GSDeviceVK::WaitForFrameFence(uint32_t index)
{
	for (uint32_t step = 1;; step++)
	{
		const VkResult res = vkWaitForFences(m_device, 1, &m_frames[index].fence, VK_TRUE, kFenceWaitStepNs);
		if (res == VK_SUCCESS)
			return true;
		if (res != VK_TIMEOUT)
		{
			Vulkan::LogVulkanResult("WaitForCommandBufferCompletion", res, "vkWaitForFences failed: ");
			m_device_lost = true;
			return false;
		}
		if (step == kMaxFenceWaitSteps)
		{
			Logging::InfoErrorPrintf("VK: The GPU has not finished frame %u (fence counter %llu) in %u seconds, the device is lost.",
				index, static_cast<unsigned long long>(m_frames[index].fence_counter), step);
			m_device_lost = true;
			return false;
		}
		Logging::InfoWarningPrintf("VK: Still waiting for the GPU to finish frame %u (fence counter %llu) after %u seconds.",
			index, static_cast<unsigned long long>(m_frames[index].fence_counter), step);
	}
}

void GSDeviceVK::RunCleanups(FrameResources& frame)
{
	// Moved out first: a clean-up that defers again appends to the current frame, not this list.
	std::vector<std::function<void()>> cleanups = std::move(frame.cleanup_list);
	frame.cleanup_list.clear();
	for (const std::function<void()>& cleanup : cleanups)
		cleanup();
}

void GSDeviceVK::RetireFrame(FrameResources& frame)
{
	RunCleanups(frame);
	ReadGPUTiming(static_cast<uint32_t>(&frame - m_frames.data()));
}

void GSDeviceVK::WaitForCommandBufferCompletion(uint32_t index)
{
	if (m_device_lost || !WaitForFrameFence(index))
		return;

	// Every frame submitted before this one has completed too; retire them oldest first.
	const uint64_t counter = m_frames[index].fence_counter;
	for (uint32_t age = 1; age < NumCommandBuffers; age++)
	{
		FrameResources& frame = m_frames[(m_current_frame + age) % NumCommandBuffers];
		if (frame.fence_counter > counter)
			break;
		if (frame.fence_counter > m_completed_fence_counter)
			RetireFrame(frame);
	}
	m_completed_fence_counter = counter;
}

void GSDeviceVK::WaitUntilCounterComplete(uint64_t counter)
{
	if (m_completed_fence_counter >= counter)
		return;
	for (uint32_t age = 1; age < NumCommandBuffers; age++)
	{
		const uint32_t index = (m_current_frame + age) % NumCommandBuffers;
		if (m_frames[index].fence_counter >= counter)
		{
			WaitForCommandBufferCompletion(index);
			return;
		}
	}
	// The frame being recorded has not been submitted: its fence would never signal.
	KVEX_FAIL_MSG("Waiting for a fence counter whose work has not been submitted");
}

void GSDeviceVK::PollCompletedWork()
{
	if (m_device_lost)
		return;
	for (uint32_t age = 1; age < NumCommandBuffers; age++)
	{
		FrameResources& frame = m_frames[(m_current_frame + age) % NumCommandBuffers];
		if (frame.fence_counter <= m_completed_fence_counter)
			continue;
		if (vkGetFenceStatus(m_device, frame.fence) != VK_SUCCESS)
			break;
		RetireFrame(frame);
		m_completed_fence_counter = frame.fence_counter;
	}
	for (uint32_t slot = 0; slot < NumCommandBuffers; slot++)
	{
		SpinSlot& spin = m_spin_slots[slot];
		if (spin.in_flight && vkGetFenceStatus(m_device, spin.fence) == VK_SUCCESS)
		{
			spin.in_flight = false;
			SpinCommandCompleted(slot);
		}
	}
}

VkResult GSDeviceVK::WaitForDeviceIdle()
{
	return vkDeviceWaitIdle(m_device);
}

VkCommandBuffer GSDeviceVK::SetupCommandBuffer()
{
	FrameResources& frame = m_frames[m_current_frame];
	if (!frame.setup_used && !m_device_lost)
	{
		VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
		begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		const VkResult res = vkBeginCommandBuffer(frame.setup_command_buffer, &begin);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("SetupCommandBuffer", res, "vkBeginCommandBuffer failed: ");
			m_device_lost = true;
		}
		frame.setup_used = true;
	}
	return frame.setup_command_buffer;
}

// ------------------------------------------------------------------------------------------------
// Deferred destruction.

void GSDeviceVK::DeferDestruction(std::function<void()> destroy)
{
	m_frames[m_current_frame].cleanup_list.push_back(std::move(destroy));
}

void GSDeviceVK::DeferBufferDestruction(VkBuffer buffer, VmaAllocation allocation)
{
	DeferDestruction([allocator = m_allocator, buffer, allocation]() { vmaDestroyBuffer(allocator, buffer, allocation); });
}

void GSDeviceVK::DeferImageDestruction(VkImage image, VmaAllocation allocation)
{
	DeferDestruction([allocator = m_allocator, image, allocation]() { vmaDestroyImage(allocator, image, allocation); });
}

void GSDeviceVK::DeferFramebufferDestruction(VkFramebuffer framebuffer)
{
	DeferDestruction([device = m_device, framebuffer]() { vkDestroyFramebuffer(device, framebuffer, nullptr); });
}

void GSDeviceVK::DeferImageViewDestruction(VkImageView view)
{
	DeferDestruction([device = m_device, view]() { vkDestroyImageView(device, view, nullptr); });
}

// ------------------------------------------------------------------------------------------------
// GPU timing and statistics.

void GSDeviceVK::ReadGPUTiming(uint32_t index)
{
	FrameResources& frame = m_frames[index];
	const bool wanted = (m_gpu_timing_enabled || frame.spin_id >= 0) && frame.timestamp_state == 2;
	// Reset in every case, so that a sample left over from a stretch without timing is never read.
	frame.timestamp_state = 0;
	if (!wanted)
		return;

	uint64_t timestamps[2] = {};
	const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, index * 2, 2, sizeof(timestamps),
		timestamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("ReadGPUTiming", res, "vkGetQueryPoolResults failed: ");
		return;
	}
	if (timestamps[0] != 0 && m_gpu_timing_enabled)
	{
		const double period = m_device_properties.limits.timestampPeriod;
		m_gpu_time_ms += static_cast<float>(period * static_cast<double>(timestamps[1] - timestamps[0]) / 1'000'000.0);
	}
	if (frame.spin_id < 0)
		return;
	// The estimator compares the submission's times with its spin jobs': in CPU nanoseconds when
	// the clocks are calibrated (from the submission to the GPU's end), else in GPU nanoseconds.
	const uint32_t id = static_cast<uint32_t>(frame.spin_id);
	if (m_optional_extensions.calibrated_timestamps && timestamps[1] != 0)
	{
		const double end = static_cast<double>(timestamps[1]) * m_spin_timestamp_period + m_spin_time_offset;
		m_spin_estimator.SetDrawTimes(id, frame.submit_time, static_cast<uint32_t>(static_cast<uint64_t>(end)));
	}
	else if (!m_optional_extensions.calibrated_timestamps && timestamps[0] != 0)
	{
		m_spin_estimator.SetDrawTimes(id, static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(timestamps[0]) * m_spin_timestamp_period)),
			static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(timestamps[1]) * m_spin_timestamp_period)));
	}
}

bool GSDeviceVK::EnableGpuTiming(bool enable)
{
	m_gpu_timing_enabled = enable && m_gpu_timing_supported;
	return !enable || m_gpu_timing_supported;
}

float GSDeviceVK::TakeGpuTime()
{
	const float time = m_gpu_time_ms;
	m_gpu_time_ms = 0.0f;
	return time;
}

bool GSDeviceVK::EnableInvocationStats(bool enable)
{
	m_statistics_enabled = enable && m_statistics_supported;
	return !enable || m_statistics_supported;
}

GSShaderInvocationStats GSDeviceVK::TakeInvocationStats()
{
	const GSShaderInvocationStats stats = {m_invocation_counts[0], m_invocation_counts[1]};
	m_invocation_counts = {};
	return stats;
}

// ------------------------------------------------------------------------------------------------
// Buffers with initial contents.

bool GSDeviceVK::AllocatePreinitializedGPUBuffer(uint32_t size, VkBuffer* buffer, VmaAllocation* allocation,
	const std::function<void(void*)>& fill)
{
	VkBufferCreateInfo stagingInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	stagingInfo.size = size;
	stagingInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	stagingInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo stagingMemory = {};
	stagingMemory.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	stagingMemory.usage = VMA_MEMORY_USAGE_CPU_ONLY;
	VkBuffer staging = VK_NULL_HANDLE;
	VmaAllocation stagingAllocation = nullptr;
	VmaAllocationInfo stagingMapping = {};
	VkResult res = vmaCreateBuffer(m_allocator, &stagingInfo, &stagingMemory, &staging, &stagingAllocation, &stagingMapping);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for CPU expand buffer failed: ");
		return false;
	}

	VkBufferCreateInfo gpuInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	gpuInfo.size = size;
	gpuInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
	gpuInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo gpuMemory = {};
	gpuMemory.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	gpuMemory.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	res = vmaCreateBuffer(m_allocator, &gpuInfo, &gpuMemory, buffer, allocation, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for expand buffer failed: ");
		vmaDestroyBuffer(m_allocator, staging, stagingAllocation);
		return false;
	}

	KVEX_ASSERT_MSG(static_cast<bool>(fill), "AllocatePreinitializedGPUBuffer needs a fill callback");
	if (fill)
		fill(stagingMapping.pMappedData);
	vmaFlushAllocation(m_allocator, stagingAllocation, 0, size);

	const VkCommandBuffer commands = SetupCommandBuffer();
	const VkBufferCopy copy = {0, 0, size};
	vkCmdCopyBuffer(commands, staging, *buffer, 1, &copy);
	// The draws of the same submission read the copy as indices; without a barrier they could
	// start before it has landed.
	VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
	barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
	barrier.dstAccessMask = VK_ACCESS_INDEX_READ_BIT;
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.buffer = *buffer;
	barrier.offset = 0;
	barrier.size = VK_WHOLE_SIZE;
	vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0, 0, nullptr, 1,
		&barrier, 0, nullptr);
	DeferBufferDestruction(staging, stagingAllocation);
	return true;
}
