// GSDeviceVK: the readback spin. Around readbacks the GPU is kept busy with a tiny compute job
// that spins for as many loop cycles as the estimator predicts the GPU would otherwise sit idle,
// so that it does not drop its clocks just before the CPU waits for it. The jobs are timed with
// GPU timestamps, which also calibrate the estimator's cycles-per-nanosecond scale.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/VKResult.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "common/Logging.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Runs a feedback loop between submissions and readbacks. NoteReadbackForSpin arms m_spin_timer,
// and while it is above zero DecideSpin asks the estimator for a spin length, which
// SubmitSpinCommand dispatches from a slot. WaitForSpinCompletion then reads the slot's two
// timestamps and passes them to the estimator, whose time scale shapes the next decision.
// InitSpinResources must succeed first, and a slot has to be waited for before it is used again.
// If a submission fails, m_spin_usable turns false and no readback arms the timer afterwards.
std::optional<bool> GSDeviceVK::s_calibrated_timestamps_override;

namespace
{
	// A chain of dependent loads of the one element (which holds 0), written back at the end so
	// that the loop stays in the compiled shader.
	constexpr const char* kSpinShaderSource = R"(#version 460 core
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(std430, set = 0, binding = 0) buffer SpinBuffer { uint spin[]; };
layout(push_constant) uniform constants { uint cycles; };
void main()
{
	uint value = spin[0];
	for (uint i = 0; i < cycles; i++)
		value = spin[value];
	spin[0] = value;
}
)";

	// Spin lengths, in nanoseconds of GPU time: the overhead margin of a spin, the least worth
	// submitting, and the cap.
	constexpr double kSpinOverheadNs = 400'000.0;
	constexpr double kSpinMinimumNs = 200'000.0;
	constexpr double kSpinCapNs = 16'000'000.0;
	// Floor for the cap, in cycles. At a scale of 0 the 16 ms cap would come out as 0 cycles and
	// no spin could run.
	constexpr uint32_t kSpinMinimumCap = 1024;

	// A calibration whose clocks were read further apart than this is asked for again.
	constexpr uint64_t kMaxCalibrationDeviationNs = 100'000;
	// Counts the first reading too: four in all, the last of which is used even if its deviation
	// is too large.
	constexpr uint32_t kCalibrationAttempts = 4;

	// A spin's fence is waited for in steps of a second; the GPU gets ten of them.
	constexpr uint64_t kSpinWaitStepNs = 1'000'000'000;
	constexpr uint32_t kSpinWaitSteps = 10;

	// Cycles of GPU time at the estimator's scale; a scale so large that the count leaves 32 bits
	// saturates instead of overflowing.
	uint32_t CyclesOf(double scale, double nanoseconds)
	{
		const double cycles = scale * nanoseconds;
		// Written as a negation so that NaN also gives 0, as do zero and negative products.
		if (!(cycles > 0.0))
			return 0;
		// Converting a double that does not fit to an integer is undefined behaviour, so the range
		// is tested before the cast.
		if (cycles >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
			return std::numeric_limits<uint32_t>::max();
		return static_cast<uint32_t>(cycles);
	}

	// Two queries per command buffer come first in the pool, then a begin and end pair per spin
	// slot. Slot 1 uses the third and fourth queries after the command buffers' part. The pool
	// must be sized for both parts.
	uint32_t FirstSpinQuery(uint32_t slot)
	{
		return 2 * GSDeviceVK::NumCommandBuffers + 2 * slot;
	}
} // namespace

// Only stores the value. Passing an empty optional returns to the starting state.
void GSDeviceVK::SetCalibratedTimestampsForTest(std::optional<bool> available)
{
	s_calibrated_timestamps_override = available;
}

// Turns the predicted idle cycles into a spin length, or 0 if too little remains. At 1 cycle per
// nanosecond and uncalibrated, the margin is 400,000 and the minimum 200,000: a prediction of
// 1,000,000 gives 600,000, one of 600,000 gives 0, and one of 20,000,000 is capped at 16,000,000.
uint32_t GSDeviceVK::SpinCyclesFor(uint32_t predicted, double scale, bool calibrated)
{
	uint32_t overhead = CyclesOf(scale, kSpinOverheadNs);
	// Calibrated timestamps halve the margin, so at that scale a prediction of 1,000,000 gives
	// 800,000.
	if (calibrated)
		overhead >>= 1;
	const uint32_t cap = std::max(kSpinMinimumCap, CyclesOf(scale, kSpinCapNs));
	const uint32_t minimum = CyclesOf(scale, kSpinMinimumNs);
	// The margin is summed wide, so that saturated terms cannot wrap into a small one.
	if (static_cast<uint64_t>(overhead) + minimum >= predicted)
		return 0;
	// The test above has shown that overhead is below predicted, so the subtraction cannot wrap.
	return std::min(cap, predicted - overhead);
}

// Returns true when spinning is merely unavailable and false when a Vulkan call failed. Objects
// made before a failure stay in their members for DestroySpinResources. The shader cache,
// allocator and global descriptor pool must already exist.
bool GSDeviceVK::InitSpinResources()
{
	// The spin times itself with the timestamp pool: without one there is nothing to time.
	if (!m_spin_usable || !m_timestamp_query_pool)
	{
		// With this false NoteReadbackForSpin returns early, so the timer stays at zero and
		// DecideSpin asks for no spin.
		m_spin_usable = false;
		return true;
	}

	VkDescriptorSetLayoutBinding binding = {};
	// Set 0, binding 0 and the 4-byte push constant below mirror the declarations in
	// kSpinShaderSource; change them together.
	binding.binding = 0;
	binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
	binding.descriptorCount = 1;
	binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
	VkDescriptorSetLayoutCreateInfo setLayout = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
	setLayout.bindingCount = 1;
	setLayout.pBindings = &binding;
	VkResult res = vkCreateDescriptorSetLayout(m_device, &setLayout, nullptr, &m_spin_descriptor_set_layout);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("InitSpinResources", res, "vkCreateDescriptorSetLayout failed: ");
		// On failure each handle is nulled, because the destroy function takes a non-null handle
		// for a live object.
		m_spin_descriptor_set_layout = VK_NULL_HANDLE;
		return false;
	}

	const VkPushConstantRange pushConstants = {VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(uint32_t)};
	VkPipelineLayoutCreateInfo pipelineLayout = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
	pipelineLayout.setLayoutCount = 1;
	pipelineLayout.pSetLayouts = &m_spin_descriptor_set_layout;
	pipelineLayout.pushConstantRangeCount = 1;
	pipelineLayout.pPushConstantRanges = &pushConstants;
	res = vkCreatePipelineLayout(m_device, &pipelineLayout, nullptr, &m_spin_pipeline_layout);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("InitSpinResources", res, "vkCreatePipelineLayout failed: ");
		m_spin_pipeline_layout = VK_NULL_HANDLE;
		return false;
	}

	const VkShaderModule module = VKShaderCache::Instance()->GetComputeShader(kSpinShaderSource);
	if (!module)
		return false;
	VkComputePipelineCreateInfo pipeline = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
	pipeline.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
	pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
	pipeline.stage.module = module;
	pipeline.stage.pName = "main";
	pipeline.layout = m_spin_pipeline_layout;
	res = vkCreateComputePipelines(m_device, VK_NULL_HANDLE, 1, &pipeline, nullptr, &m_spin_pipeline);
	// A pipeline does not need its module after creation, so it is destroyed before the result is
	// tested, which covers the failing path as well.
	vkDestroyShaderModule(m_device, module, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("InitSpinResources", res, "vkCreateComputePipelines failed: ");
		m_spin_pipeline = VK_NULL_HANDLE;
		return false;
	}

	VkBufferCreateInfo buffer = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	// One uint is enough, as the shader's loads stay on element 0. The transfer usage is for the
	// fill in the first spin.
	buffer.size = sizeof(uint32_t);
	buffer.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	VmaAllocationCreateInfo memory = {};
	memory.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	res = vmaCreateBuffer(m_allocator, &buffer, &memory, &m_spin_buffer, &m_spin_buffer_allocation, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("InitSpinResources", res, "vmaCreateBuffer failed: ");
		m_spin_buffer = VK_NULL_HANDLE;
		m_spin_buffer_allocation = nullptr;
		return false;
	}

	VkDescriptorSetAllocateInfo allocate = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
	allocate.descriptorPool = m_global_descriptor_pool;
	allocate.descriptorSetCount = 1;
	allocate.pSetLayouts = &m_spin_descriptor_set_layout;
	res = vkAllocateDescriptorSets(m_device, &allocate, &m_spin_descriptor_set);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("InitSpinResources", res, "vkAllocateDescriptorSets failed: ");
		m_spin_descriptor_set = VK_NULL_HANDLE;
		return false;
	}
	// One descriptor set serves all slots, since they share the buffer and it is never replaced
	// while the set lives.
	const VkDescriptorBufferInfo whole = {m_spin_buffer, 0, VK_WHOLE_SIZE};
	VkWriteDescriptorSet write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
	write.dstSet = m_spin_descriptor_set;
	write.dstBinding = 0;
	write.descriptorCount = 1;
	write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
	write.pBufferInfo = &whole;
	vkUpdateDescriptorSets(m_device, 1, &write, 0, nullptr);

	// A pool per slot lets SubmitSpinCommand reset one slot's commands while another slot's spin
	// is still running.
	for (SpinSlot& slot : m_spin_slots)
	{
		VkCommandPoolCreateInfo pool = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
		pool.queueFamilyIndex = m_spin_queue_family;
		res = vkCreateCommandPool(m_device, &pool, nullptr, &slot.command_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("InitSpinResources", res, "vkCreateCommandPool failed: ");
			slot.command_pool = VK_NULL_HANDLE;
			return false;
		}
		VkCommandBufferAllocateInfo commands = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
		commands.commandPool = slot.command_pool;
		commands.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		commands.commandBufferCount = 1;
		res = vkAllocateCommandBuffers(m_device, &commands, &slot.command_buffer);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("InitSpinResources", res, "vkAllocateCommandBuffers failed: ");
			slot.command_buffer = VK_NULL_HANDLE;
			return false;
		}
		VkFenceCreateInfo fence = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
		// Starts signalled, so the fence reads as finished before its first submission.
		fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
		res = vkCreateFence(m_device, &fence, nullptr, &slot.fence);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("InitSpinResources", res, "vkCreateFence failed: ");
			slot.fence = VK_NULL_HANDLE;
			return false;
		}
		// On a separate queue a semaphore holds the spin back until the frame's work signals it.
		// On the drawing queue a barrier does this, and the semaphore stays null.
		if (!m_spin_on_graphics_queue)
		{
			const VkSemaphoreCreateInfo semaphore = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
			res = vkCreateSemaphore(m_device, &semaphore, nullptr, &slot.semaphore);
			if (res != VK_SUCCESS)
			{
				Vulkan::LogVulkanResult("InitSpinResources", res, "vkCreateSemaphore failed: ");
				slot.semaphore = VK_NULL_HANDLE;
				return false;
			}
		}
	}
	return true;
}

// No spin may still be running, and the global descriptor pool must still exist because the set is
// returned to it. Null handles are skipped, so this also tidies up after an InitSpinResources that
// stopped early.
void GSDeviceVK::DestroySpinResources()
{
	if (m_spin_buffer)
	{
		vmaDestroyBuffer(m_allocator, m_spin_buffer, m_spin_buffer_allocation);
		m_spin_buffer = VK_NULL_HANDLE;
		m_spin_buffer_allocation = nullptr;
	}
	if (m_spin_pipeline)
	{
		vkDestroyPipeline(m_device, m_spin_pipeline, nullptr);
		m_spin_pipeline = VK_NULL_HANDLE;
	}
	if (m_spin_pipeline_layout)
	{
		vkDestroyPipelineLayout(m_device, m_spin_pipeline_layout, nullptr);
		m_spin_pipeline_layout = VK_NULL_HANDLE;
	}
	if (m_spin_descriptor_set_layout)
	{
		vkDestroyDescriptorSetLayout(m_device, m_spin_descriptor_set_layout, nullptr);
		m_spin_descriptor_set_layout = VK_NULL_HANDLE;
	}
	if (m_spin_descriptor_set)
	{
		vkFreeDescriptorSets(m_device, m_global_descriptor_pool, 1, &m_spin_descriptor_set);
		m_spin_descriptor_set = VK_NULL_HANDLE;
	}
	for (SpinSlot& slot : m_spin_slots)
	{
		if (slot.semaphore)
			vkDestroySemaphore(m_device, slot.semaphore, nullptr);
		if (slot.fence)
			vkDestroyFence(m_device, slot.fence, nullptr);
		// The command buffer goes back to its pool first; after the pool is destroyed its handle
		// would be invalid.
		if (slot.command_buffer)
			vkFreeCommandBuffers(m_device, slot.command_pool, 1, &slot.command_buffer);
		if (slot.command_pool)
			vkDestroyCommandPool(m_device, slot.command_pool, nullptr);
		slot = SpinSlot();
	}
	// A new buffer starts with undefined contents and must be filled again.
	m_spin_buffer_initialised = false;
}

// Returns the cycles to spin for with this frame, 0 meaning no spin, and tags the frame with the
// estimator's id.
uint32_t GSDeviceVK::DecideSpin(FrameResources& frame)
{
	if (m_spin_timer == 0)
	{
		// The id -1 marks a frame that the estimator was never told about.
		frame.spin_id = -1;
		m_render_passes_since_submit = 0;
		return 0;
	}

	// Finished work is collected first, so that the prediction rests on the latest timings.
	PollCompletedWork();
	const ReadbackSpinEstimator::DrawResult draw = m_spin_estimator.BeginDraw(m_render_passes_since_submit);
	const uint32_t cycles =
		SpinCyclesFor(draw.spin_cycles, m_spin_estimator.GetTimeScale(), m_optional_extensions.calibrated_timestamps);
	// The id is kept even if the cycles came out as 0, because the estimator has begun a draw for
	// this frame either way.
	frame.spin_id = static_cast<int32_t>(draw.id);
	m_render_passes_since_submit = 0;
	return cycles;
}

// Each frame brings the timer one step closer to zero. After SpinTimerFrames frames without a
// readback, DecideSpin stops asking for spins.
void GSDeviceVK::EndSpinFrame()
{
	m_spin_estimator.EndFrame();
	if (m_spin_timer > 0)
		m_spin_timer--;
	m_recalibrate_on_wait = m_optional_extensions.calibrated_timestamps;
}

void GSDeviceVK::NoteReadbackForSpin()
{
	if (!m_spin_usable || !m_options.HWSpinGPUForReadbacks)
		return;
	// Restarts the full count instead of adding to it, so frequent readbacks keep the timer topped
	// up without making it grow.
	m_spin_timer = SpinTimerFrames;
	m_spin_estimator.MarkReadback();
	if (!m_optional_extensions.calibrated_timestamps && !m_no_calibration_message_shown)
	{
		// Set before the message is queued, so it is shown once and not at every readback.
		m_no_calibration_message_shown = true;
		Host::QueueKeyedOSDMessage("GSDeviceVK_NoCalibratedTimestamps",
			std::string(Host::TranslatedView("GS",
				"Spin GPU During Readbacks is enabled, but calibrated timestamps are unavailable.  This might be really slow.")),
			10.0f);
	}
}

// The slot must be idle, because neither its fence nor its command pool may be reset while the GPU
// uses them. Errors while recording are logged and the submission is still attempted; only a
// failed submit turns spinning off.
void GSDeviceVK::SubmitSpinCommand(uint32_t index, uint32_t cycles)
{
	SpinSlot& slot = m_spin_slots[index];
	VkResult res = vkResetFences(m_device, 1, &slot.fence);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkResetFences failed: ");
	res = vkResetCommandPool(m_device, slot.command_pool, 0);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkResetCommandPool failed: ");
	VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	res = vkBeginCommandBuffer(slot.command_buffer, &begin);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkBeginCommandBuffer failed: ");

	const VkCommandBuffer commands = slot.command_buffer;
	if (!m_spin_buffer_initialised)
	{
		m_spin_buffer_initialised = true;
		// The shader uses the loaded value as its next index. The element must be 0, or the
		// following load would fall outside the one-element buffer.
		vkCmdFillBuffer(commands, m_spin_buffer, 0, VK_WHOLE_SIZE, 0);
		// Makes the zero visible to the shader; without the barrier the dispatch could read the
		// element before the fill has finished.
		VkBufferMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
		barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
		barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
		barrier.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
		barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
		barrier.srcQueueFamilyIndex = m_spin_queue_family;
		barrier.dstQueueFamilyIndex = m_spin_queue_family;
		barrier.buffer = m_spin_buffer;
		barrier.offset = 0;
		barrier.size = VK_WHOLE_SIZE;
		VkDependencyInfo dependency = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
		dependency.bufferMemoryBarrierCount = 1;
		dependency.pBufferMemoryBarriers = &barrier;
		vkCmdPipelineBarrier2KHR(commands, &dependency);
	}
	if (m_spin_on_graphics_queue)
	{
		// On the drawing queue the spin must follow the frame's work, not overlap it.
		VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
		// The access masks stay zero: the order of execution matters here, not the visibility of
		// any data.
		barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		barrier.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
		VkDependencyInfo dependency = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
		dependency.memoryBarrierCount = 1;
		dependency.pMemoryBarriers = &barrier;
		vkCmdPipelineBarrier2KHR(commands, &dependency);
	}

	const uint32_t query = FirstSpinQuery(index);
	// A query has to be reset before it is written again. The first stamp waits for earlier
	// commands and the second for the dispatch, so their difference is the spin's own time.
	vkCmdResetQueryPool(commands, m_timestamp_query_pool, query, 2);
	vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool, query);
	vkCmdPushConstants(commands, m_spin_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(cycles), &cycles);
	vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, m_spin_pipeline);
	vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, m_spin_pipeline_layout, 0, 1, &m_spin_descriptor_set,
		0, nullptr);
	// One group of local size 1 is a single invocation. Each load depends on the one before it, so
	// the time grows with cycles.
	vkCmdDispatch(commands, 1, 1, 1);
	vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, m_timestamp_query_pool, query + 1);
	res = vkEndCommandBuffer(commands);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkEndCommandBuffer failed: ");

	VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
	submit.commandBufferCount = 1;
	submit.pCommandBuffers = &commands;
	const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
	if (!m_spin_on_graphics_queue)
	{
		submit.waitSemaphoreCount = 1;
		submit.pWaitSemaphores = &slot.semaphore;
		submit.pWaitDstStageMask = &waitStage;
	}
	res = vkQueueSubmit(m_spin_queue, 1, &submit, slot.fence);
	if (res != VK_SUCCESS)
	{
		// A fence that was never submitted would be waited for forever: the slot stays idle and
		// this device spins no more.
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkQueueSubmit failed: ");
		m_spin_usable = false;
		m_spin_timer = 0;
		return;
	}
	// Set only after the submit succeeded, as a waiter relies on the fence being signalled
	// eventually. The cycle count is kept to be compared with the measured time.
	slot.in_flight = true;
	slot.cycles = cycles;
	m_spin_submissions++;
}

// Returns at once for an idle slot. Otherwise it blocks until the spin has ended and then reports
// its timing, which frees the slot for SubmitSpinCommand.
void GSDeviceVK::WaitForSpinCompletion(uint32_t index)
{
	SpinSlot& slot = m_spin_slots[index];
	if (!slot.in_flight)
		return;
	for (uint32_t step = 1;; step++)
	{
		const VkResult res = vkWaitForFences(m_device, 1, &slot.fence, VK_TRUE, kSpinWaitStepNs);
		if (res == VK_SUCCESS)
			break;
		// An error other than a timeout gives up immediately, a timeout after the tenth one-second
		// step. The device then counts as lost and the slot stays in flight, since its fence was
		// not seen to signal.
		if (res != VK_TIMEOUT || step == kSpinWaitSteps)
		{
			Vulkan::LogVulkanResult("WaitForSpinCompletion", res, "vkWaitForFences failed: ");
			m_device_lost = true;
			return;
		}
	}
	slot.in_flight = false;
	SpinCommandCompleted(index);
}

// Call this only after the slot's fence has signalled. The query read does not wait, so results
// that are not ready yet would be logged as a failure and dropped.
void GSDeviceVK::SpinCommandCompleted(uint32_t index)
{
	uint64_t timestamps[2] = {};
	const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, FirstSpinQuery(index), 2, sizeof(timestamps),
		timestamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SpinCommandCompleted", res, "vkGetQueryPoolResults failed: ");
		return;
	}
	const double offset = m_optional_extensions.calibrated_timestamps ? m_spin_time_offset : 0.0;
	// Ticks times the period give nanoseconds, and the offset moves them onto the host's clock.
	// With a period of 40, tick 1,000 becomes 40,000 ns plus the offset.
	const uint64_t begin = static_cast<uint64_t>(static_cast<double>(timestamps[0]) * m_spin_timestamp_period + offset);
	const uint64_t end = static_cast<uint64_t>(static_cast<double>(timestamps[1]) * m_spin_timestamp_period + offset);
	// The low 32 bits of a nanosecond count wrap about every 4.3 seconds, so neither value is an
	// absolute time.
	m_spin_estimator.UpdateTimeScale(m_spin_slots[index].cycles, static_cast<uint32_t>(begin), static_cast<uint32_t>(end));
}

// Measures how far the device clock lies from the host clock, for SpinCommandCompleted to add. If
// a reading fails, the previous offset stays in force.
void GSDeviceVK::CalibrateSpinTimestamp()
{
	if (!m_optional_extensions.calibrated_timestamps || !vkGetCalibratedTimestampsEXT)
		return;

	// Device first, host second: the subtraction at the end depends on this order.
	const VkCalibratedTimestampInfoEXT infos[2] = {
		{VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, VK_TIME_DOMAIN_DEVICE_EXT},
		{VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, static_cast<VkTimeDomainEXT>(m_host_time_domain)},
	};
	uint64_t timestamps[2] = {};
	uint64_t deviation = 0;
	for (uint32_t attempt = 1;; attempt++)
	{
		const VkResult res = vkGetCalibratedTimestampsEXT(m_device, 2, infos, timestamps, &deviation);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CalibrateSpinTimestamp", res, "vkGetCalibratedTimestampsEXT failed: ");
			return;
		}
		// The deviation is the widest gap, in nanoseconds, between the two clock readings. A large
		// one would put an error of that size into the offset.
		if (deviation < kMaxCalibrationDeviationNs)
			break;
		if (attempt == kCalibrationAttempts)
		{
			Logging::InfoWarningPrintf("vkGetCalibratedTimestampsEXT returned high max deviation of %lluus",
				static_cast<unsigned long long>(deviation / 1000));
			break;
		}
	}
	// Both readings are brought to nanoseconds before subtracting. A host time of 5,000,000 ns and
	// a device tick of 100,000 with a period of 40 give 1,000,000, so a later tick of 110,000 maps
	// to 5,400,000 ns.
	m_spin_time_offset = static_cast<double>(timestamps[1]) * m_ns_per_tick -
						 static_cast<double>(timestamps[0]) * m_spin_timestamp_period;
}
