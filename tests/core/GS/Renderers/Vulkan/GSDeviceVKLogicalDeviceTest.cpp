// GSDeviceVK's logical device on lavapipe: queues, extensions and features as vkCreateDevice sees
// them, the queue walk over injected queue families, the feature flags over option sets and
// injected format properties, the debug messenger with and without the layer, the debug device's
// heap limits, the barrier emulation without synchronization2, and teardown after a failure at
// every creation step.

#include "VKDeviceTestUtil.h"

#include "core/ImGui/OnScreenMessages.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace
{
	// ----------------------------------------------------------------------------------------------
	// Wrappers of the loader's table and what they saw.

	struct QueueEntry
	{
		uint32_t family;
		// One priority per queue asked for, so the length of this vector is also the queue count:
		// {1.0f, 0.0f} means two queues from the family.
		std::vector<float> priorities;
		// Compares every member, floats exactly. The tests compare whole lists of entries, and the
		// priorities they expect, 0.0 and 1.0, are exact in a float.
		bool operator==(const QueueEntry&) const = default;
	};

	// A deep copy of what one vkCreateDevice call was given. The create info and the arrays behind
	// it belong to the caller and need not outlive the call, so names, priorities and feature
	// records are copied before a test looks at them.
	struct DeviceRequest
	{
		std::vector<std::string> extensions;
		std::vector<QueueEntry> queues;
		// All VK_FALSE if the caller passed no pEnabledFeatures, so a test can't tell a null
		// pointer from a record with everything off.
		VkPhysicalDeviceFeatures features;
		// The feature records of the chain, by structure type.
		std::optional<VkPhysicalDeviceSynchronization2FeaturesKHR> synchronization2;
		// An empty optional means that the record was not in the chain, which differs from a
		// record whose flags are VK_FALSE. The pNext inside such a copy still points into the
		// caller's chain, so read only the flags after the call.
		std::optional<VkPhysicalDeviceProvokingVertexFeaturesEXT> provokingVertex;
		std::optional<VkPhysicalDeviceLineRasterizationFeaturesEXT> lineRasterization;
		std::optional<VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT> rasterizationOrder;
		std::optional<VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT> feedbackLoop;
		// The type of every chained record in chain order, including types that have no optional
		// above. Its size therefore shows a record that nobody expected.
		std::vector<VkStructureType> chain;
	};

	// Everything the wrappers share with the tests: the saved commands of the loader, what to
	// inject, and what was recorded. A value-initialised Injected injects nothing: the optionals
	// are empty, the flags are false, failCommand is empty and surfaceSupportResult is VK_SUCCESS,
	// which is zero.
	struct Injected
	{
		PFN_vkCreateDevice realCreateDevice;
		// One entry per vkCreateDevice call, added even if the call is then refused. Tests that
		// create several devices clear it between rounds so that index 0 is the request they mean.
		std::vector<DeviceRequest> requests;
		// Failed after recording instead of creating a device.
		bool refuseDevices;

		PFN_vkGetPhysicalDeviceQueueFamilyProperties realQueueFamilies;
		// Unset passes the query on to the GPU; set but empty reports a GPU with no queue families
		// at all. The failure test uses that second state.
		std::optional<std::vector<VkQueueFamilyProperties>> families;
		// Indexed by queue family. A family past the end counts as not presenting, so an empty
		// list is enough for cases without a surface.
		std::vector<bool> presents;
		VkResult surfaceSupportResult;

		PFN_vkGetPhysicalDeviceFormatProperties realFormatProperties;
		// Every query in order, repeats included. The order is part of what the tests check, so a
		// query a test makes for its own use should go through realFormatProperties.
		std::vector<VkFormat> formatsQueried;
		// The format that loses crippledBits. The reset value is VK_FORMAT_UNDEFINED, which is not
		// a usable format, and crippledBits is then zero as well, so nothing is masked.
		VkFormat crippledFormat;
		VkFormatFeatureFlags crippledBits;

		PFN_vkGetPhysicalDeviceProperties2 realProperties2;
		std::optional<uint32_t> maxPushDescriptors;

		PFN_vkGetPhysicalDeviceMemoryProperties realMemoryProperties;
		// Replaces the size of heap 0 alone; the other heaps and all memory types stay as the GPU
		// reports them.
		std::optional<VkDeviceSize> heapZeroSize;

		PFN_vkGetPhysicalDeviceFeatures realFeatures;
		bool noStatistics;
		PFN_vkGetPhysicalDeviceFeatures2 realFeatures2;
		bool noFeedbackLoopLayout;

		// A failure injected at the failAt-th call of the command named failCommand.
		std::string failCommand;
		// Counted from 1. With failAt 2 the first call goes through, the second fails, and a third
		// would go through again.
		int failAt;
		// Counts just the calls of failCommand, not those of the other wrapped commands. It has to
		// be set back to 0 whenever failCommand or failAt changes.
		int calls;
		PFN_vkGetDeviceProcAddr realGetDeviceProcAddr;
		PFN_vkCreateDescriptorPool realCreateDescriptorPool;
		PFN_vkCreateQueryPool realCreateQueryPool;
		PFN_vkCreateCommandPool realCreateCommandPool;
		PFN_vkAllocateCommandBuffers realAllocateCommandBuffers;
		PFN_vkCreateFence realCreateFence;

		PFN_vkCmdPipelineBarrier realPipelineBarrier;
		// The arguments of one vkCmdPipelineBarrier call, with its arrays copied because the
		// caller's arrays may be gone when the test reads them.
		struct LegacyBarrier
		{
			VkPipelineStageFlags src;
			VkPipelineStageFlags dst;
			VkDependencyFlags flags;
			std::vector<VkMemoryBarrier> memory;
			std::vector<VkBufferMemoryBarrier> buffers;
			std::vector<VkImageMemoryBarrier> images;
		};
		std::vector<LegacyBarrier> legacyBarriers;
	};
	// Global because the loader's table holds plain function pointers, which can't carry a test
	// object with them. SetUp resets it, so no test sees the injections of the one before.
	Injected s;

	bool FailsNow(const char* command)
	{
		// The name is compared first and the counter moves only on a match, so calls of other
		// commands don't shift the count. For "vkCreateCommandPool" with failAt 3, the calls count
		// 1, 2, 3 and the third one returns true. Each wrapper must ask exactly once per call.
		return s.failCommand == command && ++s.calls == s.failAt;
	}

	// Records the request before deciding its result, so a refused request can be inspected just
	// like a granted one. The caller's arguments are passed on untouched.
	VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice gpu, const VkDeviceCreateInfo* info,
		const VkAllocationCallbacks* allocator, VkDevice* device)
	{
		DeviceRequest request = {};
		request.extensions.assign(info->ppEnabledExtensionNames, info->ppEnabledExtensionNames + info->enabledExtensionCount);
		for (uint32_t i = 0; i < info->queueCreateInfoCount; i++)
		{
			const VkDeviceQueueCreateInfo& queue = info->pQueueCreateInfos[i];
			// The priorities are copied over queueCount elements, which is the length Vulkan gives
			// the pQueuePriorities array.
			request.queues.push_back({queue.queueFamilyIndex,
				std::vector<float>(queue.pQueuePriorities, queue.pQueuePriorities + queue.queueCount)});
		}
		request.features = info->pEnabledFeatures ? *info->pEnabledFeatures : VkPhysicalDeviceFeatures{};
		// Every structure that may stand in a pNext chain starts with sType and pNext, so the
		// chain can be walked through the base type and cast back once sType says what the record
		// is.
		for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext)
		{
			request.chain.push_back(next->sType);
			switch (next->sType)
			{
				case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR:
					request.synchronization2 = *reinterpret_cast<const VkPhysicalDeviceSynchronization2FeaturesKHR*>(next);
					break;
				case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT:
					request.provokingVertex = *reinterpret_cast<const VkPhysicalDeviceProvokingVertexFeaturesEXT*>(next);
					break;
				case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT:
					request.lineRasterization = *reinterpret_cast<const VkPhysicalDeviceLineRasterizationFeaturesEXT*>(next);
					break;
				case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT:
					request.rasterizationOrder = *reinterpret_cast<const VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT*>(next);
					break;
				case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT:
					request.feedbackLoop = *reinterpret_cast<const VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT*>(next);
					break;
				// Records of other types leave a trace in request.chain only, where the count of
				// the chain shows them.
				default:
					break;
			}
		}
		s.requests.push_back(std::move(request));
		// With refuseDevices set, FailsNow is not evaluated and the call counter stays where it
		// is. Nothing is written to device on this path.
		if (s.refuseDevices || FailsNow("vkCreateDevice"))
			return VK_ERROR_INITIALIZATION_FAILED;
		return s.realCreateDevice(gpu, info, allocator, device);
	}

	// Follows Vulkan's two-call pattern over the injected list: a null output asks for the count,
	// a second call fills at most as many entries as the caller has room for and writes back how
	// many it filled. With three families injected and room for two, two are copied and *count
	// stays 2.
	VKAPI_ATTR void VKAPI_CALL QueueFamilies(VkPhysicalDevice gpu, uint32_t* count, VkQueueFamilyProperties* out)
	{
		if (!s.families)
			return s.realQueueFamilies(gpu, count, out);
		if (!out)
		{
			*count = static_cast<uint32_t>(s.families->size());
			return;
		}
		*count = std::min<uint32_t>(*count, static_cast<uint32_t>(s.families->size()));
		std::copy_n(s.families->begin(), *count, out);
	}

	// Answers from s.presents and doesn't pass the call on, since the tests hand in an invented
	// surface handle that no driver could look up.
	VKAPI_ATTR VkResult VKAPI_CALL SurfaceSupport(VkPhysicalDevice, uint32_t family, VkSurfaceKHR, VkBool32* supported)
	{
		// An injected error returns without writing *supported, so the caller has to look at the
		// result before it reads the flag.
		if (s.surfaceSupportResult != VK_SUCCESS)
			return s.surfaceSupportResult;
		*supported = family < s.presents.size() && s.presents[family];
		return VK_SUCCESS;
	}

	// Masks bits out of the GPU's own answer instead of making one up, so a test takes away one
	// capability and keeps the rest. Linear tiling and buffer features are left alone.
	VKAPI_ATTR void VKAPI_CALL FormatProperties(VkPhysicalDevice gpu, VkFormat format, VkFormatProperties* properties)
	{
		s.formatsQueried.push_back(format);
		s.realFormatProperties(gpu, format, properties);
		if (format == s.crippledFormat)
			properties->optimalTilingFeatures &= ~s.crippledBits;
	}

	// The real query has to run first, because it fills the chained records and would overwrite a
	// value injected earlier. The limit is changed only if the caller chained a push descriptor
	// record.
	VKAPI_ATTR void VKAPI_CALL Properties2(VkPhysicalDevice gpu, VkPhysicalDeviceProperties2* properties)
	{
		s.realProperties2(gpu, properties);
		for (auto* next = static_cast<VkBaseOutStructure*>(properties->pNext); next; next = next->pNext)
		{
			if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR && s.maxPushDescriptors)
				reinterpret_cast<VkPhysicalDevicePushDescriptorPropertiesKHR*>(next)->maxPushDescriptors = *s.maxPushDescriptors;
		}
	}

	// Only the reported size changes. The driver still allocates from its real heap, so
	// allocations succeed or fail by what the device code makes of the number.
	VKAPI_ATTR void VKAPI_CALL MemoryProperties(VkPhysicalDevice gpu, VkPhysicalDeviceMemoryProperties* memory)
	{
		s.realMemoryProperties(gpu, memory);
		if (s.heapZeroSize)
			memory->memoryHeaps[0].size = *s.heapZeroSize;
	}

	VKAPI_ATTR void VKAPI_CALL Features(VkPhysicalDevice gpu, VkPhysicalDeviceFeatures* features)
	{
		s.realFeatures(gpu, features);
		if (s.noStatistics)
			features->pipelineStatisticsQuery = VK_FALSE;
	}

	// Clears the feature in the answer while the extension itself remains in the GPU's extension
	// list, which models a GPU that names the extension but doesn't support its feature.
	VKAPI_ATTR void VKAPI_CALL Features2(VkPhysicalDevice gpu, VkPhysicalDeviceFeatures2* features)
	{
		s.realFeatures2(gpu, features);
		for (auto* next = static_cast<VkBaseOutStructure*>(features->pNext); next; next = next->pNext)
		{
			if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT && s.noFeedbackLoopLayout)
				reinterpret_cast<VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT*>(next)->attachmentFeedbackLoopLayout = VK_FALSE;
		}
	}

	// Makes the lookup of one device command come back null for the pseudo command "device
	// commands". This step is chosen by name and not through FailsNow, so failAt and the call
	// counter play no part in it.
	VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name)
	{
		if (s.failCommand == "device commands" && std::strcmp(name, "vkCmdDraw") == 0)
			return nullptr;
		return s.realGetDeviceProcAddr(device, name);
	}

	// This and the four wrappers after it share one pattern: FailsNow counts the call and picks
	// either an out-of-memory result or the real command. On failure no handle is written and no
	// object is made, so there is nothing for the caller to destroy from that call.
	VKAPI_ATTR VkResult VKAPI_CALL CreateDescriptorPool(VkDevice device, const VkDescriptorPoolCreateInfo* info,
		const VkAllocationCallbacks* allocator, VkDescriptorPool* pool)
	{
		return FailsNow("vkCreateDescriptorPool") ? VK_ERROR_OUT_OF_DEVICE_MEMORY : s.realCreateDescriptorPool(device, info, allocator, pool);
	}

	VKAPI_ATTR VkResult VKAPI_CALL CreateQueryPool(VkDevice device, const VkQueryPoolCreateInfo* info,
		const VkAllocationCallbacks* allocator, VkQueryPool* pool)
	{
		return FailsNow("vkCreateQueryPool") ? VK_ERROR_OUT_OF_DEVICE_MEMORY : s.realCreateQueryPool(device, info, allocator, pool);
	}

	VKAPI_ATTR VkResult VKAPI_CALL CreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* info,
		const VkAllocationCallbacks* allocator, VkCommandPool* pool)
	{
		return FailsNow("vkCreateCommandPool") ? VK_ERROR_OUT_OF_HOST_MEMORY : s.realCreateCommandPool(device, info, allocator, pool);
	}

	VKAPI_ATTR VkResult VKAPI_CALL AllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* info,
		VkCommandBuffer* buffers)
	{
		return FailsNow("vkAllocateCommandBuffers") ? VK_ERROR_OUT_OF_HOST_MEMORY : s.realAllocateCommandBuffers(device, info, buffers);
	}

	VKAPI_ATTR VkResult VKAPI_CALL CreateFence(VkDevice device, const VkFenceCreateInfo* info,
		const VkAllocationCallbacks* allocator, VkFence* fence)
	{
		return FailsNow("vkCreateFence") ? VK_ERROR_OUT_OF_HOST_MEMORY : s.realCreateFence(device, info, allocator, fence);
	}

	VKAPI_ATTR void VKAPI_CALL PipelineBarrier(VkCommandBuffer commands, VkPipelineStageFlags src, VkPipelineStageFlags dst,
		VkDependencyFlags flags, uint32_t memoryCount, const VkMemoryBarrier* memory, uint32_t bufferCount,
		const VkBufferMemoryBarrier* buffers, uint32_t imageCount, const VkImageMemoryBarrier* images)
	{
		// With a count of zero the array pointer may be null; the range from null to null plus
		// zero is empty and gives an empty vector.
		s.legacyBarriers.push_back({src, dst, flags, std::vector<VkMemoryBarrier>(memory, memory + memoryCount),
			std::vector<VkBufferMemoryBarrier>(buffers, buffers + bufferCount),
			std::vector<VkImageMemoryBarrier>(images, images + imageCount)});
		// The barrier is still recorded into the command buffer, so the driver and the validation
		// layer see the translated arguments as well.
		s.realPipelineBarrier(commands, src, dst, flags, memoryCount, memory, bufferCount, buffers, imageCount, images);
	}

	// Puts the wrappers above into the loader's table for every device a test creates. Tests set
	// fields of s before Create, or between two rounds, and read the recorded calls from it
	// afterwards.
	class GSDeviceVKLogicalDeviceTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			// Must come before the hooks can run: they store the real commands in s, and a reset
			// after that would leave the wrappers calling null pointers.
			s = Injected();
			// Each std::exchange saves the loader's pointer and puts the wrapper in its place. The
			// callback needs a table that holds the loader's own pointers: run twice over the same
			// table, it would save the wrapper as the real command, and the wrapper would then
			// call itself without end.
			m_hooks.OnStage(Vulkan::EntryPointGroup::Instance, [] {
				s.realCreateDevice = std::exchange(vkCreateDevice, &CreateDevice);
				s.realQueueFamilies = std::exchange(vkGetPhysicalDeviceQueueFamilyProperties, &QueueFamilies);
				// Assigned without saving the old pointer, because SurfaceSupport has no path that
				// calls the real command.
				vkGetPhysicalDeviceSurfaceSupportKHR = &SurfaceSupport;
				s.realFormatProperties = std::exchange(vkGetPhysicalDeviceFormatProperties, &FormatProperties);
				s.realProperties2 = std::exchange(vkGetPhysicalDeviceProperties2, &Properties2);
				s.realMemoryProperties = std::exchange(vkGetPhysicalDeviceMemoryProperties, &MemoryProperties);
				s.realFeatures = std::exchange(vkGetPhysicalDeviceFeatures, &Features);
				s.realFeatures2 = std::exchange(vkGetPhysicalDeviceFeatures2, &Features2);
				s.realGetDeviceProcAddr = std::exchange(vkGetDeviceProcAddr, &GetDeviceProcAddr);
			});
			// The commands that work on a VkDevice are wrapped in a callback of their own, apart
			// from the instance commands. vkCreateDevice belongs to the first group, so a refused
			// device needs none of these.
			m_hooks.OnStage(Vulkan::EntryPointGroup::Device, [] {
				s.realCreateDescriptorPool = std::exchange(vkCreateDescriptorPool, &CreateDescriptorPool);
				s.realCreateQueryPool = std::exchange(vkCreateQueryPool, &CreateQueryPool);
				s.realCreateCommandPool = std::exchange(vkCreateCommandPool, &CreateCommandPool);
				s.realAllocateCommandBuffers = std::exchange(vkAllocateCommandBuffers, &AllocateCommandBuffers);
				s.realCreateFence = std::exchange(vkCreateFence, &CreateFence);
				s.realPipelineBarrier = std::exchange(vkCmdPipelineBarrier, &PipelineBarrier);
			});
		}

		void TearDown() override
		{
			// The switch is static and outlives the device, so it is turned back here and not at
			// the end of the test that sets it: a failed ASSERT leaves the test early, and later
			// tests would otherwise run without synchronization2.
			GSDeviceVK::DisableSynchronization2ForTest(false);
			GSDeviceVKFixture::TearDown();
		}

		// The device extensions the GPU offers.
		std::vector<std::string> OfferedExtensions() const
		{
			// Asks the GPU directly and not the device object, so the expected list doesn't come
			// from the code under test. The first call gets the count, the second the names.
			uint32_t count = 0;
			vkEnumerateDeviceExtensionProperties(m_device->PhysicalDevice(), nullptr, &count, nullptr);
			std::vector<VkExtensionProperties> extensions(count);
			vkEnumerateDeviceExtensionProperties(m_device->PhysicalDevice(), nullptr, &count, extensions.data());
			std::vector<std::string> names;
			for (const VkExtensionProperties& extension : extensions)
				names.push_back(extension.extensionName);
			return names;
		}

		VKCommandHooks m_hooks;
	};

	// Matches whole strings, not parts of them. Used on log lines, it needs the complete line.
	bool Contains(const std::vector<std::string>& list, const std::string& item)
	{
		return std::find(list.begin(), list.end(), item) != list.end();
	}
} // namespace

// Creates a device without injections and checks it from three sides: the request that
// vkCreateDevice received, the state the device object reports, and the lines it logged. The exact
// expectations, such as one queue family and the driver ID, hold for lavapipe and would have to
// change for another driver.
TEST_F(GSDeviceVKLogicalDeviceTest, SurfacelessDeviceOnLavapipe)
{
	std::vector<std::string> lines;
	{
		kvex::test::LogCapture log;
		ASSERT_TRUE(Create());
		lines = log.lines();
	}
	// Fatal on purpose of the next line, which reads index 0: no request would mean reading past
	// the end. It also shows that the device is created in one attempt.
	ASSERT_EQ(s.requests.size(), 1u);
	const DeviceRequest& request = s.requests[0];

	// The swap chain for a window given later, push descriptors, then the optional extensions in
	// their order, as far as the GPU has them.
	const std::vector<std::string> offered = OfferedExtensions();
	// The first two are expected unconditionally, while each optional one is expected exactly if
	// the GPU offers it. The lists are compared as vectors, so a changed order fails too.
	std::vector<std::string> expected = {"VK_KHR_swapchain", "VK_KHR_push_descriptor"};
	for (const char* optional : {"VK_EXT_provoking_vertex", "VK_EXT_line_rasterization", "VK_EXT_rasterization_order_attachment_access",
			 "VK_EXT_fragment_shader_interlock", "VK_EXT_attachment_feedback_loop_layout", "VK_EXT_memory_budget",
			 "VK_KHR_driver_properties", "VK_EXT_calibrated_timestamps", "VK_KHR_synchronization2"})
	{
		if (Contains(offered, optional))
			expected.push_back(optional);
	}
	EXPECT_EQ(request.extensions, expected);
	EXPECT_TRUE(Contains(offered, "VK_KHR_swapchain"));

	// lavapipe has one family that draws and computes, with one queue: the spin shares it.
	EXPECT_EQ(request.queues, std::vector<QueueEntry>({{0, {1.0f}}}));
	EXPECT_EQ(m_device->GraphicsQueueFamily(), 0u);
	EXPECT_NE(m_device->GraphicsQueue(), VK_NULL_HANDLE);
	// No surface was given, so there is no present queue to fetch although a graphics queue
	// exists.
	EXPECT_EQ(m_device->PresentQueue(), VK_NULL_HANDLE);
	const GSDeviceVK::SpinQueueChoice spin = m_device->SpinQueue();
	EXPECT_EQ(spin.family, 0u);
	EXPECT_FALSE(spin.second_queue);
	EXPECT_TRUE(spin.usable);
	EXPECT_TRUE(spin.on_graphics_queue);
	EXPECT_EQ(m_device->SpinTimestampPeriod(), static_cast<double>(m_device->DeviceProperties().limits.timestampPeriod));

	// Exactly the eight core features, as the GPU reports them.
	VkPhysicalDeviceFeatures available = {};
	// This goes through the Features wrapper, which changes nothing here because noStatistics is
	// false.
	vkGetPhysicalDeviceFeatures(m_device->PhysicalDevice(), &available);
	VkPhysicalDeviceFeatures wanted = {};
	wanted.geometryShader = available.geometryShader;
	wanted.dualSrcBlend = available.dualSrcBlend;
	wanted.wideLines = available.wideLines;
	wanted.largePoints = available.largePoints;
	wanted.textureCompressionBC = available.textureCompressionBC;
	wanted.pipelineStatisticsQuery = available.pipelineStatisticsQuery;
	wanted.fragmentStoresAndAtomics = available.fragmentStoresAndAtomics;
	wanted.samplerAnisotropy = available.samplerAnisotropy;
	// A comparison of bytes covers every member, so a ninth feature switched on by mistake fails.
	// It works because the structure consists of VkBool32 members alone and has no padding between
	// them.
	EXPECT_EQ(std::memcmp(&request.features, &wanted, sizeof(wanted)), 0);
	EXPECT_EQ(std::memcmp(&m_device->EnabledFeatures(), &wanted, sizeof(wanted)), 0);

	// One record per optional extension, each asking for its one feature only.
	ASSERT_TRUE(request.synchronization2 && request.provokingVertex && request.lineRasterization &&
				request.rasterizationOrder && request.feedbackLoop);
	// Five records are copied by type above; a chain of exactly five rules out any further record
	// of a type that the wrapper doesn't pick out.
	EXPECT_EQ(request.chain.size(), 5u);
	EXPECT_TRUE(request.synchronization2->synchronization2);
	EXPECT_TRUE(request.provokingVertex->provokingVertexLast);
	EXPECT_FALSE(request.provokingVertex->transformFeedbackPreservesProvokingVertex);
	EXPECT_TRUE(request.lineRasterization->bresenhamLines);
	EXPECT_FALSE(request.lineRasterization->rectangularLines || request.lineRasterization->smoothLines ||
				 request.lineRasterization->stippledBresenhamLines);
	EXPECT_TRUE(request.rasterizationOrder->rasterizationOrderColorAttachmentAccess);
	EXPECT_FALSE(request.rasterizationOrder->rasterizationOrderDepthAttachmentAccess);
	EXPECT_TRUE(request.feedbackLoop->attachmentFeedbackLoopLayout);

	const VKOptionalExtensions& flags = m_device->OptionalExtensions();
	EXPECT_TRUE(flags.synchronization2 && flags.provoking_vertex && flags.line_rasterization &&
				flags.rasterization_order_attachment_access && flags.attachment_feedback_loop_layout &&
				flags.driver_properties && flags.calibrated_timestamps);
	EXPECT_FALSE(flags.full_screen_exclusive || flags.swapchain_maintenance1 || flags.memory_budget ||
				 flags.fragment_shader_interlock || flags.shader_non_semantic_info);
	EXPECT_EQ(m_device->DriverProperties().driverID, VK_DRIVER_ID_MESA_LLVMPIPE);
	EXPECT_EQ(m_device->HostTimeDomain(), static_cast<uint32_t>(VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT));
	// With the extension present the table must hold the driver's command. The emulation belongs
	// in the table only when synchronization2 is missing.
	EXPECT_NE(vkCmdPipelineBarrier2KHR, &GSDeviceVK::EmulatedPipelineBarrier2);

	const std::vector<std::string> featureLines = {
		"VK_EXT_swapchain_maintenance1 is NOT supported",
		"VK_EXT_full_screen_exclusive is NOT supported",
		"VK_KHR_synchronization2 is supported",
		"VK_EXT_provoking_vertex is supported",
		"VK_EXT_line_rasterization is supported",
		"VK_EXT_rasterization_order_attachment_access is supported",
		"VK_EXT_fragment_shader_interlock is NOT supported",
		"VK_EXT_attachment_feedback_loop_layout is supported",
		"VK_EXT_memory_budget is NOT supported",
		"VK_KHR_driver_properties is supported",
		"VK_EXT_calibrated_timestamps is supported",
	};
	// The eleven lines must follow each other without a gap, so the block is found by its first
	// line and compared as a whole.
	const auto first = std::find(lines.begin(), lines.end(), featureLines.front());
	ASSERT_NE(first, lines.end());
	// The length is cut to what is left of the log. If only three lines followed, a list of three
	// would be compared with eleven and fail cleanly, instead of the range running past the end.
	EXPECT_EQ(std::vector<std::string>(first, first + std::min<ptrdiff_t>(lines.end() - first, featureLines.size())), featureLines);
	for (const std::string& line : {std::string("1 vulkan queue families"),
			 std::string("GPU timing is supported (TS=1 TS valid bits=64, TS period=1.000000)"),
			 std::string("GPU pipeline statistics is supported"), std::string("VK: Enabling extension: VK_KHR_push_descriptor")})
		EXPECT_TRUE(Contains(lines, line)) << line;
}

// Feeds invented queue families to the queue selection and compares the queues it asks for and the
// families it reports. No real device is made, so a case may describe hardware that the GPU under
// the test doesn't have.
TEST_F(GSDeviceVKLogicalDeviceTest, QueueWalkOverInjectedFamilies)
{
	constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT;
	constexpr VkQueueFlags C = VK_QUEUE_COMPUTE_BIT;
	constexpr VkQueueFlags T = VK_QUEUE_TRANSFER_BIT;
	const auto family = [](VkQueueFlags flags, uint32_t queues, uint32_t timestampBits) {
		VkQueueFamilyProperties properties = {};
		properties.queueFlags = flags;
		properties.queueCount = queues;
		properties.timestampValidBits = timestampBits;
		return properties;
	};
	// Each row gives the families the GPU claims to have and the outcome of the walk. Family
	// numbers are indexes into the row's own list, and an index equal to the length of the list
	// stands for "none found".
	const struct
	{
		const char* label;
		std::vector<VkQueueFamilyProperties> families;
		bool surface;
		// Only read when the row has a surface: SurfaceSupport takes its answer for each family
		// from here.
		std::vector<bool> presents;
		uint32_t graphics;
		uint32_t present; // the family count for none
		// The expected queue requests, one entry per distinct family. Drawing and presenting
		// queues have priority 1.0 and a spin queue of its own has 0.0. In the row where the spin
		// takes the second queue, family 0 appears once with {1.0f, 0.0f} and not as two entries,
		// since Vulkan wants each family named once.
		std::vector<QueueEntry> entries;
		// In the row without a usable spin this is 2, the number of families. In the row where a
		// family of its own replaces the shared one, families 1 and 2 both qualify and 1 is
		// expected, because a family that doesn't draw ends the search. In the last row all three
		// draw, so the search runs on and ends at 2.
		uint32_t spinFamily;
		bool spinSecondQueue;
		bool spinOnGraphicsQueue;
	} cases[] = {
		{"one family that draws, presents and computes", {family(G | C | T, 1, 64)}, true, {true}, 0, 0, {{0, {1.0f}}}, 0, false, true},
		{"the same with two queues: the spin takes the second", {family(G | C | T, 2, 64)}, true, {true}, 0, 0,
			{{0, {1.0f, 0.0f}}}, 0, true, false},
		{"a compute-only family with timestamps", {family(G | C, 1, 64), family(C, 1, 64)}, false, {}, 0, 2,
			{{0, {1.0f}}, {1, {0.0f}}}, 1, false, false},
		{"compute without timestamps is not considered", {family(G | C, 1, 64), family(C, 4, 0)}, false, {}, 0, 2,
			{{0, {1.0f}}}, 0, false, true},
		{"no compute with timestamps: no spin", {family(G | T, 1, 64), family(C, 1, 0)}, false, {}, 0, 2, {{0, {1.0f}}}, 2,
			false, false},
		{"a separate present family", {family(G | C, 1, 64), family(C | T, 1, 64)}, true, {false, true}, 0, 1,
			{{0, {1.0f}}, {1, {1.0f}}}, 0, false, true},
		{"the spin may share the present family's second queue", {family(G, 1, 64), family(C | T, 2, 64)}, true,
			{false, true}, 0, 1, {{0, {1.0f}}, {1, {1.0f, 0.0f}}}, 1, true, false},
		{"the first family that draws and presents ends the walk", {family(G, 1, 64), family(G | C, 1, 64), family(G, 1, 64)},
			true, {false, true, true}, 1, 1, {{1, {1.0f}}}, 1, false, true},
		{"none both draws and presents: the last of each", {family(G, 1, 64), family(C, 1, 0), family(G, 1, 64), family(T, 1, 0)},
			true, {false, true, false, true}, 2, 3, {{2, {1.0f}}, {3, {1.0f}}}, 4, false, false},
		{"a family of its own replaces the shared one and ends the walk",
			{family(G | C, 2, 64), family(C, 1, 64), family(C, 1, 64)}, false, {}, 0, 3, {{0, {1.0f}}, {1, {0.0f}}}, 1, false, false},
		{"a drawing family of its own does not end the walk", {family(G | C, 1, 64), family(G | C, 1, 64), family(G | C, 1, 64)},
			false, {}, 0, 3, {{0, {1.0f}}, {2, {0.0f}}}, 2, false, false},
	};
	// The invented families don't exist on the GPU, so the request must not reach the driver. The
	// choices stay readable on the device object after the refusal.
	s.refuseDevices = true;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		s.families = c.families;
		s.presents = c.presents;
		// The set-up walks without a surface; a surface walk is then asked of the same device.
		EXPECT_FALSE(Create());
		if (c.surface)
		{
			// Drops the request of the surfaceless walk, so that the one request checked below is
			// that of the surface walk.
			s.requests.clear();
			// The handle is an arbitrary non-null value. SurfaceSupport ignores it, and the
			// refusal keeps it away from device creation in the driver.
			EXPECT_FALSE(m_device->CreateDevice(reinterpret_cast<VkSurfaceKHR>(uintptr_t{0x5u})));
		}
		ASSERT_EQ(s.requests.size(), 1u);
		EXPECT_EQ(s.requests[0].queues, c.entries);
		// Required with a surface, taken when offered without one (for a window given later).
		EXPECT_EQ(Contains(s.requests[0].extensions, "VK_KHR_swapchain"), c.surface || Contains(OfferedExtensions(), "VK_KHR_swapchain"));
		EXPECT_FALSE(Contains(s.requests[0].extensions, "VK_EXT_full_screen_exclusive"));
		// For "none both draws and presents" the expected pair is 2 and 3: families 0 and 2 draw,
		// 1 and 3 present, and with no family that does both the later one of each kind is kept.
		EXPECT_EQ(m_device->GraphicsQueueFamily(), c.graphics);
		EXPECT_EQ(m_device->PresentQueueFamily(), c.present);
		const GSDeviceVK::SpinQueueChoice spin = m_device->SpinQueue();
		EXPECT_EQ(spin.family, c.spinFamily);
		EXPECT_EQ(spin.second_queue, c.spinSecondQueue);
		Destroy();
		// The next row again expects exactly one request, so nothing may be left over from this
		// one.
		s.requests.clear();
	}
}

// Covers the ways in which the walk ends without a usable set of queues. Rows without a surface
// fail in the set-up itself; rows with a surface need a set-up that gets as far as the request,
// and then a surface walk that doesn't.
TEST_F(GSDeviceVKLogicalDeviceTest, QueueWalkFailures)
{
	// timestampValidBits stays 0, so none of these families can serve the spin, and a missing spin
	// queue is not among the failures tested here.
	const auto family = [](VkQueueFlags flags) {
		VkQueueFamilyProperties properties = {};
		properties.queueFlags = flags;
		properties.queueCount = 1;
		return properties;
	};
	const struct
	{
		const char* label;
		std::vector<VkQueueFamilyProperties> families;
		bool surface;
		std::vector<bool> presents;
		VkResult supportResult;
		std::string line;
	} cases[] = {
		{"no families", {}, false, {}, VK_SUCCESS, "No queue families found on specified vulkan physical device."},
		{"no drawing family", {family(VK_QUEUE_COMPUTE_BIT)}, false, {}, VK_SUCCESS, "VK: Failed to find an acceptable graphics queue."},
		{"no presenting family", {family(VK_QUEUE_GRAPHICS_BIT)}, true, {false}, VK_SUCCESS,
			"VK: Failed to find an acceptable present queue."},
		{"the surface cannot be asked", {family(VK_QUEUE_GRAPHICS_BIT)}, true, {true}, VK_ERROR_SURFACE_LOST_KHR,
			"(CreateDevice) vkGetPhysicalDeviceSurfaceSupportKHR failed:  (-1000000000: VK_ERROR_SURFACE_LOST_KHR)"},
	};
	s.refuseDevices = true;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		s.families = c.families;
		s.presents = c.presents;
		// Set for each row, since a leftover error from one row would make a later surface walk
		// fail for the wrong reason.
		s.surfaceSupportResult = c.supportResult;
		kvex::test::LogCapture log;
		EXPECT_FALSE(Create());
		if (c.surface)
		{
			// The surfaceless set-up found what it needed; the surface walk does not.
			EXPECT_FALSE(m_device->CreateDevice(reinterpret_cast<VkSurfaceKHR>(uintptr_t{0x5u})));
			// The one request is that of the surfaceless set-up, refused by the wrapper. A second
			// would mean that the surface walk went on to vkCreateDevice in spite of its failure.
			EXPECT_EQ(s.requests.size(), 1u);
		}
		else
		{
			// A walk that finds no drawing family has to stop before it asks for a device at all.
			EXPECT_TRUE(s.requests.empty());
		}
		EXPECT_TRUE(log.contains(c.line)) << log.text();
		Destroy();
		s.requests.clear();
	}
}

// Creates one device and then runs ValidateFeatures on it again for every row, with other options
// and format properties. The flags therefore have to be worked out afresh on each call, with
// nothing carried over from the row before.
TEST_F(GSDeviceVKLogicalDeviceTest, FeatureFlagsFollowTheOptionsInOrder)
{
	ASSERT_TRUE(Create());
	const VkPhysicalDeviceLimits& limits = m_device->DeviceProperties().limits;
	// The flags that depend on options or injected formats, gathered so that one comparison covers
	// them all. The rows give them by position, so the order of the members must match the order
	// in the initialiser further down.
	struct Flags
	{
		bool framebuffer_fetch, stencil_buffer, texture_barrier, depth_feedback, aa1_emulation, vs_expand,
			hardware_point_size, hardware_line_width;
		bool operator==(const Flags&) const = default;
	};
	const struct
	{
		const char* label;
		// Null for default options. Otherwise it changes a freshly made set of options, so a row
		// states just what differs from the defaults.
		std::function<void(OlvixConfig::GraphicsOptions&)> edit;
		// Takes the depth-stencil attachment bit from the combined depth and stencil format, so
		// that the stencil fallback is not to be had either.
		bool stencilFormatCrippled;
		Flags flags;
		// Follows the stencil flag of the same row: with stencil_buffer true the depth format has
		// an S8 part, otherwise it is plain D32_SFLOAT.
		VkFormat depthFormat;
		// The complete log of the call, in order and with nothing else in it, captured down to the
		// verbose level.
		std::vector<std::string> lines;
		bool notice;
	} cases[] = {
		{"defaults", nullptr, false, {true, false, true, true, false, true, true, true}, VK_FORMAT_D32_SFLOAT,
			{"Optional features: primitive_id texture_barrier framebuffer_fetch provoking_vertex_last vs_expand",
				"Using hardware for point expansion and hardware for line expansion."},
			false},
		{"DisableFramebufferFetch: the stencil buffer instead",
			[](auto& o) { o.DisableFramebufferFetch = true; }, false, {false, true, true, true, false, true, true, true},
			VK_FORMAT_D32_SFLOAT_S8_UINT,
			{"Optional features: primitive_id texture_barrier provoking_vertex_last vs_expand",
				"Using hardware for point expansion and hardware for line expansion."},
			false},
		{"OverrideTextureBarriers 0",
			[](auto& o) {
				// Turning texture barriers off also turns off framebuffer fetch and depth
				// feedback, and the stencil buffer takes over. HWAA1 is set here too, yet
				// aa1_emulation stays false; in the HWAA1 row, which keeps the barriers, it is
				// true.
				o.OverrideTextureBarriers = 0;
				o.HWAA1 = true;
			},
			false, {false, true, false, false, false, true, true, true}, VK_FORMAT_D32_SFLOAT_S8_UINT,
			{"VK: Texture barriers are disabled by OverrideTextureBarriers.",
				"Optional features: primitive_id provoking_vertex_last vs_expand",
				"Using hardware for point expansion and hardware for line expansion."},
			false},
		{"OverrideTextureBarriers 0 without a stencil-capable depth format", [](auto& o) { o.OverrideTextureBarriers = 0; },
			true, {false, false, false, false, false, true, true, true}, VK_FORMAT_D32_SFLOAT,
			{"VK: Texture barriers are disabled by OverrideTextureBarriers.",
				"Optional features: primitive_id provoking_vertex_last vs_expand",
				"Using hardware for point expansion and hardware for line expansion.",
				"OSD [GSDeviceVK_NoTextureBarrierOrStencilBuffer]: Stencil buffers and texture barriers are both unavailable, "
				"this will break some graphical effects."},
			true},
		{"HWAA1", [](auto& o) { o.HWAA1 = true; }, false, {true, false, true, true, true, true, true, true}, VK_FORMAT_D32_SFLOAT,
			{"Optional features: primitive_id texture_barrier framebuffer_fetch provoking_vertex_last vs_expand",
				"Using hardware for point expansion and hardware for line expansion."},
			false},
		{"HWAA1 and DisableVertexShaderExpand",
			[](auto& o) {
				// The emulation also depends on vertex shader expansion: HWAA1 alone gives
				// aa1_emulation true, and with DisableVertexShaderExpand added both flags are
				// false.
				o.HWAA1 = true;
				o.DisableVertexShaderExpand = true;
			},
			false, {true, false, true, true, false, false, true, true}, VK_FORMAT_D32_SFLOAT,
			{"Optional features: primitive_id texture_barrier framebuffer_fetch provoking_vertex_last",
				"Using hardware for point expansion and hardware for line expansion."},
			false},
		{"an upscale beyond the point and line limits", [](auto& o) { o.upscale_multiplier = 256.0f; }, false,
			{true, false, true, true, false, true, false, false}, VK_FORMAT_D32_SFLOAT,
			{"Optional features: primitive_id texture_barrier framebuffer_fetch provoking_vertex_last vs_expand",
				"Using vertex expanding for point expansion and vertex expanding for line expansion."},
			false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		OlvixConfig::GraphicsOptions options;
		if (c.edit)
			c.edit(options);
		m_device->SetOptions(options);
		// Both fields are set for every row, so a row that cripples nothing also undoes what an
		// earlier row did.
		s.crippledFormat = c.stencilFormatCrippled ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_UNDEFINED;
		s.crippledBits = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
		// Removes the queries made by Create and by earlier rows, so that the positions used below
		// count from this call.
		s.formatsQueried.clear();
		// Discards on-screen messages that are already waiting; the count taken after the call
		// then belongs to this row alone.
		ImGuiManager::TakePendingOSDMessages();

		kvex::test::LogCapture log(LogLevel::Verbose);
		ASSERT_TRUE(m_device->ValidateFeatures());
		const GSDeviceFeatures& features = m_device->Features();
		EXPECT_EQ((Flags{features.framebuffer_fetch, features.stencil_buffer, features.texture_barrier, features.depth_feedback,
					  features.aa1_emulation, features.vs_expand, features.hardware_point_size, features.hardware_line_width}),
			c.flags);
		EXPECT_EQ(log.lines(), c.lines);
		EXPECT_EQ(ImGuiManager::TakePendingOSDMessages().size(), c.notice ? 1u : 0u);

		// Always on, or as the GPU has it.
		EXPECT_TRUE(features.prefer_fresh_textures && features.test_and_sample_depth && features.primitive_id &&
					features.provoking_vertex_last && features.dxt_textures && features.bc7_textures);
		EXPECT_FALSE(features.rov || features.cas_sharpening || features.barrier_by_copy || features.shader_point_sampler);
		EXPECT_EQ(features.max_texture_size, limits.maxImageDimension2D);

		// The nine formats in order, the depth one as the stencil decision has it.
		const std::vector<VkFormat> checked(s.formatsQueried.begin() + 1, s.formatsQueried.begin() + 10);
		// Index 0 is the query that decides about the stencil buffer, made before the formats are
		// checked. Indexes 1 to 9 are the nine required formats, which is why the slice runs from
		// begin() + 1 to begin() + 10. If the order or number of checks changes, both offsets have
		// to follow.
		EXPECT_EQ(s.formatsQueried.front(), VK_FORMAT_D32_SFLOAT_S8_UINT);
		EXPECT_EQ(checked, std::vector<VkFormat>({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
							   VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_UNORM, c.depthFormat, VK_FORMAT_R32_SFLOAT,
							   VK_FORMAT_R8_UNORM, VK_FORMAT_R16_UINT, VK_FORMAT_R32_UINT}));
	}
}

// Checks the image layout and read access used when a shader reads the target it draws to. A new
// device is created for each row because the options and the extension's feature are applied
// during creation.
TEST_F(GSDeviceVKLogicalDeviceTest, FeedbackLoopLayoutAndReadAccessFollowFramebufferFetch)
{
	// Indexed by texture layout number, so it needs an entry for each of the NumTextureLayouts
	// values in their order. The entry at FeedbackLoopTextureLayout is not compared, since its
	// value depends on the row.
	const std::vector<VkImageLayout> table = {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PREINITIALIZED,
		VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
		VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
		VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
		VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
		VK_IMAGE_LAYOUT_MAX_ENUM, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL};
	// lavapipe has the feedback-loop layout extension and rasterization-order access.
	const struct
	{
		const char* label;
		bool disableFramebufferFetch;
		bool disableFeedbackLoopExtension;
		// The special layout is expected only if framebuffer fetch is off and the extension is
		// usable. With fetch on, the first row expects GENERAL and input attachment reads although
		// the extension is available; with both missing, the third row ends at the same pair.
		VkImageLayout feedbackLoop;
		VkAccessFlags read;
	} cases[] = {
		{"framebuffer fetch", false, false, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT},
		{"no framebuffer fetch", true, false, VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT, VK_ACCESS_SHADER_READ_BIT},
		{"no framebuffer fetch and no feedback-loop layout", true, true, VK_IMAGE_LAYOUT_GENERAL,
			VK_ACCESS_INPUT_ATTACHMENT_READ_BIT},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		// Has to be set before Create, which asks for the extension's feature through the
		// Features2 wrapper.
		s.noFeedbackLoopLayout = c.disableFeedbackLoopExtension;
		ASSERT_TRUE(Create([&c](auto& o) { o.DisableFramebufferFetch = c.disableFramebufferFetch; }));
		EXPECT_EQ(m_device->OptionalExtensions().attachment_feedback_loop_layout, !c.disableFeedbackLoopExtension);
		EXPECT_EQ(m_device->Features().framebuffer_fetch, !c.disableFramebufferFetch);
		for (uint32_t layout = 0; layout < GSDeviceVK::NumTextureLayouts; layout++)
		{
			EXPECT_EQ(m_device->VKImageLayoutOf(layout),
				layout == GSDeviceVK::FeedbackLoopTextureLayout ? c.feedbackLoop : table[layout])
				<< layout;
		}
		EXPECT_EQ(m_device->FeedbackLoopReadAccess(), c.read);
		Destroy();
	}

	ASSERT_TRUE(Create());
	// Catches the assertion that an index out of range raises, so that the test can go on and
	// check both the message and the UNDEFINED layout returned after it. NumTextureLayouts is the
	// first index past the table.
	kvex::test::AssertionCapture assertions;
	EXPECT_EQ(m_device->VKImageLayoutOf(GSDeviceVK::NumTextureLayouts), VK_IMAGE_LAYOUT_UNDEFINED);
	EXPECT_EQ(assertions.messages(), std::vector<std::string>({"Unknown texture layout"}));
}

// Takes one needed bit from one required format and follows the failure up to the messages of the
// failed creation.
TEST_F(GSDeviceVKLogicalDeviceTest, FormatWithoutARequiredBitFailsCreationWithItsReport)
{
	s.crippledFormat = VK_FORMAT_R16_UINT;
	s.crippledBits = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
	std::vector<std::string> lines;
	{
		kvex::test::LogCapture log(LogLevel::Error);
		EXPECT_FALSE(Create());
		lines = log.lines();
	}
	VkFormatProperties real = {};
	// Called through the saved pointer and not the wrapper. That gives the bits before masking and
	// adds no entry to formatsQueried, whose last element is checked at the end of the test.
	s.realFormatProperties(m_device->PhysicalDevice(), VK_FORMAT_R16_UINT, &real);
	char expected[256];
	// The bits the GPU has may differ between driver releases, so they are worked out here instead
	// of written down. The needed bits are fixed: 0x81 is the sampled image bit 0x1 plus the color
	// attachment bit 0x80, and the masking removes the second.
	std::snprintf(expected, sizeof(expected),
		"ReportErrorAsync: VK: Renderer Unavailable: Required format 8 is missing bits, you may need to update your driver. "
		"(vk:74, has:0x%x, needs:0x81)",
		real.optimalTilingFeatures & ~VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
	EXPECT_EQ(lines, std::vector<std::string>({expected, "ReportErrorAsync: GS: Your GPU does not support the required Vulkan features."}));
	// The check stopped at the first format that failed.
	EXPECT_EQ(s.formatsQueried.back(), VK_FORMAT_R16_UINT);
}

// Tests both sides of the limit: 6 push descriptors fail and 7 are enough.
TEST_F(GSDeviceVKLogicalDeviceTest, TooFewPushDescriptorsFailCreationBeforeTheFeatureLines)
{
	s.maxPushDescriptors = 6;
	kvex::test::LogCapture log;
	EXPECT_FALSE(Create());
	EXPECT_TRUE(log.contains("VK: maxPushDescriptors (6) is below required (7)")) << log.text();
	// The lines about extensions come after the check of the limit, so a GPU that fails it must
	// not have logged any of them. The two asked for here stand near the beginning and at the end
	// of that block.
	EXPECT_FALSE(log.contains("VK_KHR_synchronization2 is"));
	EXPECT_FALSE(log.contains("VK_EXT_calibrated_timestamps is"));

	// The second creation follows the failed one on the same fixture, so it also shows that the
	// failure left nothing behind that stops a new attempt.
	s.maxPushDescriptors = 7;
	EXPECT_TRUE(Create());
}

// Without the feature the device must still come up; just the statistics are missing.
TEST_F(GSDeviceVKLogicalDeviceTest, StatisticsNeedThePipelineStatisticsFeature)
{
	s.noStatistics = true;
	kvex::test::LogCapture log(LogLevel::Verbose);
	ASSERT_TRUE(Create());
	EXPECT_TRUE(log.contains("GPU pipeline statistics is not supported"));
	EXPECT_FALSE(m_device->EnabledFeatures().pipelineStatisticsQuery);
	// Asking for statistics is refused, while turning them off succeeds, since that leaves the
	// device in the state it already has.
	EXPECT_FALSE(m_device->EnableInvocationStats(true));
	EXPECT_TRUE(m_device->EnableInvocationStats(false));
	// The frames still run without the statistics query pool.
	m_device->FlushCommandBuffer(GSDeviceVK::WaitType::Sleep);
}

// Sends messages through the real messenger and looks at which log level they come out. The level
// is found by capturing each message twice, at the level expected and at the next stricter one.
TEST_F(GSDeviceVKLogicalDeviceTest, DebugMessengerLogsAtTheLevelsOfTheSeverities)
{
	ASSERT_TRUE(Create([](auto& o) { o.UseDebugDevice = true; }));
	ASSERT_NE(m_device->DebugMessenger(), VK_NULL_HANDLE);

	const struct
	{
		VkDebugUtilsMessageSeverityFlagBitsEXT severity;
		// Null in the last row, which must be logged as empty brackets and not be treated as a
		// string.
		const char* id;
		std::string line;
		LogLevel level;
	} cases[] = {
		{VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "kvex-error", "VK: debug report: (kvex-error) an error", LogLevel::Info},
		{VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "kvex-warning", "VK: debug report: (kvex-warning) a warning", LogLevel::Info},
		{VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, nullptr, "VK: debug report: () some information", LogLevel::Info},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.line);
		VkDebugUtilsMessengerCallbackDataEXT data = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
		data.pMessageIdName = c.id;
		// Cuts the message out of the expected line: two characters past the first closing bracket
		// skip the bracket and the space, so "VK: debug report: (kvex-error) an error" gives "an
		// error". The identifiers must not contain a closing bracket themselves.
		data.pMessage = std::strchr(c.line.c_str(), ')') + 2;
		// Through the instance, so that the messenger is what calls back; once at the line's level,
		// once a level below.
		for (const LogLevel level : {c.level, static_cast<LogLevel>(static_cast<int>(c.level) - 1)})
		{
			kvex::test::LogCapture log(level);
			vkSubmitDebugUtilsMessageEXT(m_device->Instance(), c.severity, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data);
			// Seen at its own level and gone one level lower, which together pin the level
			// exactly. The search is for a part of the log, so other messages printed by the layer
			// don't disturb it.
			EXPECT_EQ(log.contains(c.line), level == c.level) << log.text();
		}
	}

	// Severities the messenger does not ask for go to the verbose level.
	VkDebugUtilsMessengerCallbackDataEXT data = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
	data.pMessageIdName = "kvex-verbose";
	data.pMessage = "chatter";
	for (const LogLevel level : {LogLevel::Verbose, LogLevel::Info})
	{
		kvex::test::LogCapture log(level);
		// Called directly, because a message of this severity submitted to the instance would not
		// reach a messenger that didn't ask for it. The callback has to return VK_FALSE: VK_TRUE
		// tells the layer to abort the Vulkan call that caused the message.
		EXPECT_EQ(GSDeviceVK::DebugMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT,
					  VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, nullptr),
			VK_FALSE);
		EXPECT_EQ(log.lines(), level == LogLevel::Verbose ? std::vector<std::string>({"VK: debug report: (kvex-verbose) chatter"}) :
															std::vector<std::string>());
	}

	// The layer passes the submitted messages to its own log as well.
	TakeValidationMessages();
}

// Asks for a debug device where the validation layer can't be found. The creation is expected to
// go on without the layer and without a messenger, and to log exactly one error about it.
TEST_F(GSDeviceVKLogicalDeviceTest, DebugDeviceWithoutTheLayerFallsBackAndStillCreatesTheDevice)
{
	// The layer hidden: an empty layer folder and no layer asked for by the environment.
	kvex::test::TempDir emptyLayers;
	// Copied into strings before the environment is changed, because the pointers that getenv
	// returns may become invalid with a later setenv. After that savedPath serves only to tell
	// whether the variable was set.
	const std::string savedLayers = std::getenv("VK_INSTANCE_LAYERS") ? std::getenv("VK_INSTANCE_LAYERS") : "";
	const char* savedPath = std::getenv("VK_LAYER_PATH");
	const std::string savedPathValue = savedPath ? savedPath : "";
	setenv("VK_LAYER_PATH", emptyLayers.path().c_str(), 1);
	unsetenv("VK_INSTANCE_LAYERS");

	std::vector<std::string> errors;
	// Kept outside the capture block so that the result can be checked after the environment has
	// been put back.
	bool created = false;
	{
		kvex::test::LogCapture log(LogLevel::Error);
		created = Create([](auto& o) { o.UseDebugDevice = true; });
		errors = log.lines();
	}
	if (created)
	{
		EXPECT_EQ(m_device->DebugMessenger(), VK_NULL_HANDLE);
	}
	// The device and its instance go away while the changed environment is still in place, so they
	// are created and destroyed under the same settings.
	Destroy();

	setenv("VK_INSTANCE_LAYERS", savedLayers.c_str(), 1);
	if (savedPath)
		setenv("VK_LAYER_PATH", savedPathValue.c_str(), 1);
	else
		unsetenv("VK_LAYER_PATH");

	EXPECT_TRUE(created);
	EXPECT_EQ(errors, std::vector<std::string>({"VK: validation/debug layers requested but are unavailable. Creating non-debug device."}));
}

// Needs no GPU: the limits are computed from a memory description that each row fills in by hand.
// A heap is closed, with limit 0, if it is smaller than 512 MiB and holds a type that is both
// device-local and host-visible.
TEST(GSDeviceVKHeapLimitsTest, DebugDeviceClosesSmallDeviceLocalUploadHeaps)
{
	constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	constexpr VkDeviceSize MiB = 1024 * 1024;
	const struct
	{
		const char* label;
		std::vector<VkDeviceSize> heaps;
		// Pairs of property flags and the index of the heap the type allocates from. In the first
		// row two types share heap 2, and still one log line is expected: the decision is made per
		// heap, not per type.
		std::vector<std::pair<VkMemoryPropertyFlags, uint32_t>> types;
		std::vector<VkDeviceSize> limits; // per heap; VK_WHOLE_SIZE for none
		// Sizes are printed in rounded units. The heap of 0x1FFFFFFF bytes is one byte short of
		// 512 MiB and is closed, but shows as 512.00 MB.
		std::vector<std::string> lines;
	} cases[] = {
		{"a discrete GPU's 256 MiB upload heap, two types in it", {8192 * MiB, 16384 * MiB, 256 * MiB},
			{{DL, 0}, {HV, 1}, {DL | HV, 2}, {DL | HV | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 2}},
			{VK_WHOLE_SIZE, VK_WHOLE_SIZE, 0}, {"VK: Disabling allocation from upload heap #2 (256.00 MB) due to debug device."}},
		{"all of video memory visible", {8192 * MiB, 16384 * MiB}, {{DL, 0}, {HV, 1}, {DL | HV, 0}},
			{VK_WHOLE_SIZE, VK_WHOLE_SIZE}, {}},
		{"one byte below 512 MiB", {0x1FFFFFFF}, {{DL | HV, 0}}, {0}, {"VK: Disabling allocation from upload heap #0 (512.00 MB) due to debug device."}},
		{"exactly 512 MiB", {0x20000000}, {{DL | HV, 0}}, {VK_WHOLE_SIZE}, {}},
		{"host-visible only", {256 * MiB}, {{HV, 0}}, {VK_WHOLE_SIZE}, {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.label);
		VkPhysicalDeviceMemoryProperties memory = {};
		memory.memoryHeapCount = static_cast<uint32_t>(c.heaps.size());
		for (size_t i = 0; i < c.heaps.size(); i++)
			memory.memoryHeaps[i].size = c.heaps[i];
		memory.memoryTypeCount = static_cast<uint32_t>(c.types.size());
		for (size_t i = 0; i < c.types.size(); i++)
			memory.memoryTypes[i] = {c.types[i].first, c.types[i].second};

		// Left uninitialised, so the function has to write every one of the VK_MAX_MEMORY_HEAPS
		// entries, including those beyond the GPU's real heap count.
		std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> limits;
		kvex::test::LogCapture log;
		// The return value says whether any heap was closed, which in these rows is the same as
		// having logged a line.
		EXPECT_EQ(GSDeviceVK::DebugDeviceHeapLimits(memory, limits), !c.lines.empty());
		EXPECT_EQ(std::vector<VkDeviceSize>(limits.begin(), limits.begin() + c.limits.size()), c.limits);
		// Entries past the GPU's heaps must read "no limit" and not zero, which would mean a
		// closed heap.
		EXPECT_TRUE(std::all_of(limits.begin() + c.limits.size(), limits.end(), [](VkDeviceSize l) { return l == VK_WHOLE_SIZE; }));
		EXPECT_EQ(log.lines(), c.lines);
	}
}

// Carries the heap limits through to the allocator: the same small heap is reported in both
// rounds, and only the debug device may refuse to allocate from it.
TEST_F(GSDeviceVKLogicalDeviceTest, DebugDeviceAllocatorKeepsOutOfASmallUploadHeap)
{
	// lavapipe's one heap, device-local and host-visible, reported as 256 MiB.
	s.heapZeroSize = 256 * 1024 * 1024;
	VkBufferCreateInfo buffer = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	buffer.size = 4096;
	buffer.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	VmaAllocationCreateInfo memory = {};
	// Asks for memory the CPU can write, which on this GPU can come from its single heap only.
	// With that heap closed no other choice remains.
	memory.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
	for (const bool debug : {true, false})
	{
		SCOPED_TRACE(debug);
		kvex::test::LogCapture log;
		// With its only heap closed, the debug device has no memory for its own objects: the
		// set-up is complete, the creation stops at the first texture.
		EXPECT_EQ(Create([debug](auto& o) { o.UseDebugDevice = debug; }), !debug);
		EXPECT_EQ(log.contains("Failed to create dummy texture"), debug);
		EXPECT_EQ(log.contains("VK: Disabling allocation from upload heap #0 (256.00 MB) due to debug device."), debug);
		VkBuffer handle = VK_NULL_HANDLE;
		VmaAllocation allocation = nullptr;
		// The allocator outlives the failed creation of the debug round, so it can be asked
		// directly. Expecting success in the second round shows that the refusal comes from the
		// debug option and not from the reported size.
		EXPECT_EQ(vmaCreateBuffer(m_device->Allocator(), &buffer, &memory, &handle, &allocation, nullptr),
			debug ? VK_ERROR_OUT_OF_DEVICE_MEMORY : VK_SUCCESS);
		EXPECT_EQ(handle == VK_NULL_HANDLE, debug);
		// Runs in both rounds; the allocator accepts null for both handles and then does nothing.
		vmaDestroyBuffer(m_device->Allocator(), handle, allocation);
		Destroy();
	}
	TakeValidationMessages();
}

// Forces the path without synchronization2 and sends one dependency with all three kinds of
// barrier through the replacement command. PipelineBarrier then shows how it was split up and how
// the 64-bit stage and access masks were turned into 32-bit ones.
TEST_F(GSDeviceVKLogicalDeviceTest, WithoutSynchronization2EveryBarrierIsOneLegacyBarrier)
{
	// Has to come before Create, since the choice between the driver's command and the emulation
	// is made while the device is set up.
	GSDeviceVK::DisableSynchronization2ForTest(true);
	kvex::test::LogCapture log;
	ASSERT_TRUE(Create());
	EXPECT_FALSE(Contains(s.requests[0].extensions, "VK_KHR_synchronization2"));
	EXPECT_FALSE(s.requests[0].synchronization2.has_value());
	EXPECT_FALSE(m_device->OptionalExtensions().synchronization2);
	EXPECT_TRUE(log.contains("VK_KHR_synchronization2 is NOT supported"));
	// Fatal, because everything below is about the emulation; with the driver's command in the
	// table no legacy barrier would be recorded.
	ASSERT_EQ(vkCmdPipelineBarrier2KHR, &GSDeviceVK::EmulatedPipelineBarrier2);

	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation bufferAllocation = nullptr;
	VkBufferCreateInfo bufferInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bufferInfo.size = 256;
	bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
	VmaAllocationCreateInfo gpuOnly = {};
	gpuOnly.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	// The barriers are passed on to the real driver under the validation layer, so the buffer and
	// the image must be real objects with usages that fit the accesses named.
	ASSERT_EQ(vmaCreateBuffer(m_device->Allocator(), &bufferInfo, &gpuOnly, &buffer, &bufferAllocation, nullptr), VK_SUCCESS);
	VkImage image = VK_NULL_HANDLE;
	VmaAllocation imageAllocation = nullptr;
	VkImageCreateInfo imageInfo = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	imageInfo.imageType = VK_IMAGE_TYPE_2D;
	imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
	imageInfo.extent = {8, 8, 1};
	imageInfo.mipLevels = 1;
	imageInfo.arrayLayers = 1;
	imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
	imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
	ASSERT_EQ(vmaCreateImage(m_device->Allocator(), &imageInfo, &gpuOnly, &image, &imageAllocation, nullptr), VK_SUCCESS);

	// The copy stage (bit 32) becomes the transfer stage; the sampled-read access (bit 32) goes.
	VkMemoryBarrier2 memory = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
	// Mixes a stage that exists only in the 64-bit mask with one that both versions share. The
	// fragment shader bit must come through unchanged next to the translated copy bit.
	memory.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
	memory.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
	memory.dstStageMask = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT;
	memory.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
	VkBufferMemoryBarrier2 buffers[2] = {{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2}, {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2}};
	for (VkBufferMemoryBarrier2& barrier : buffers)
	{
		// The clear stage also lies above bit 31, so it would vanish if the mask were just cut to
		// 32 bits. It has to come out as the transfer stage.
		barrier.srcStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
		barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
		barrier.dstStageMask = VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT;
		barrier.dstAccessMask = VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT;
		barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.buffer = buffer;
	}
	buffers[0].offset = 0;
	buffers[0].size = 128;
	buffers[1].offset = 128;
	// VK_WHOLE_SIZE means "to the end of the buffer" and must be passed on as it is. The two
	// barriers cover bytes 0 to 127 and 128 to 255, so they also differ enough to show a mix-up in
	// the order.
	buffers[1].size = VK_WHOLE_SIZE;
	VkImageMemoryBarrier2 imageBarrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
	imageBarrier.srcStageMask = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
	imageBarrier.dstStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
	imageBarrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
	imageBarrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	imageBarrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
	imageBarrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	imageBarrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	imageBarrier.image = image;
	imageBarrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	VkDependencyInfo dependency = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
	// Every legacy barrier made from this dependency must repeat the flag, not just the first one.
	dependency.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
	dependency.memoryBarrierCount = 1;
	dependency.pMemoryBarriers = &memory;
	dependency.bufferMemoryBarrierCount = 2;
	dependency.pBufferMemoryBarriers = buffers;
	dependency.imageMemoryBarrierCount = 1;
	dependency.pImageMemoryBarriers = &imageBarrier;

	// Creating the device may already have recorded barriers through the same wrapper, so the list
	// is emptied right before the call under test.
	s.legacyBarriers.clear();
	vkCmdPipelineBarrier2KHR(m_device->CurrentCommandBuffer(), &dependency);
	// One memory, two buffer and one image barrier make four calls, in that order: index 0 is the
	// memory barrier, 1 and 2 are the buffers, 3 is the image. One call for each keeps the stages
	// of one barrier from being merged with those of another.
	ASSERT_EQ(s.legacyBarriers.size(), 4u);
	const auto& m = s.legacyBarriers[0];
	EXPECT_EQ(m.src, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
	EXPECT_EQ(m.dst, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT));
	ASSERT_EQ(m.memory.size(), 1u);
	EXPECT_TRUE(m.buffers.empty() && m.images.empty());
	EXPECT_EQ(m.memory[0].srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
	EXPECT_EQ(m.memory[0].dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT));
	for (int i = 0; i < 2; i++)
	{
		// The memory barrier takes index 0, so buffer i is found at 1 + i.
		const auto& b = s.legacyBarriers[1 + i];
		EXPECT_EQ(b.src, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
		EXPECT_EQ(b.dst, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_VERTEX_INPUT_BIT));
		ASSERT_EQ(b.buffers.size(), 1u);
		EXPECT_TRUE(b.memory.empty() && b.images.empty());
		EXPECT_EQ(b.buffers[0].buffer, buffer);
		EXPECT_EQ(b.buffers[0].offset, buffers[i].offset);
		EXPECT_EQ(b.buffers[0].size, buffers[i].size);
		EXPECT_EQ(b.buffers[0].dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT));
	}
	const auto& im = s.legacyBarriers[3];
	EXPECT_EQ(im.src, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
	// The blit stage, again above bit 31, becomes the transfer stage as well.
	EXPECT_EQ(im.dst, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
	ASSERT_EQ(im.images.size(), 1u);
	EXPECT_EQ(im.images[0].image, image);
	EXPECT_EQ(im.images[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
	EXPECT_EQ(im.images[0].subresourceRange.aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
	for (const auto& barrier : s.legacyBarriers)
		EXPECT_EQ(barrier.flags, static_cast<VkDependencyFlags>(VK_DEPENDENCY_BY_REGION_BIT));

	// The command buffer still refers to the buffer and the image. Vulkan forbids destroying
	// objects that pending commands use, so the commands are submitted with a wait before the two
	// are destroyed.
	m_device->FlushCommandBuffer(GSDeviceVK::WaitType::Sleep);
	vmaDestroyBuffer(m_device->Allocator(), buffer, bufferAllocation);
	vmaDestroyImage(m_device->Allocator(), image, imageAllocation);
}

// Breaks the creation at one step after another and checks that Destroy copes with a device that
// is only partly built: the objects made before the failure have to go, and those after it were
// never made.
TEST_F(GSDeviceVKLogicalDeviceTest, TeardownAfterAFailureAtEachCreationStep)
{
	const struct
	{
		const char* command;
		// Counted from 1 for the commands that go through FailsNow. A number above 1 lets earlier
		// calls of the same command succeed, so that teardown meets a half-filled set. "device
		// commands" is triggered by its name, so its 0 has no effect.
		int failAt;
		std::string line; // empty: printed on standard error by the loader
	} cases[] = {
		{"vkCreateDevice", 1, "(CreateDevice) vkCreateDevice failed:  (-3: VK_ERROR_INITIALIZATION_FAILED)"},
		{"device commands", 0, ""},
		{"vkCreateDescriptorPool", 1, "(CreateGlobalDescriptorPool) vkCreateDescriptorPool failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)"},
		{"vkCreateQueryPool", 1, "(CreateGlobalDescriptorPool) vkCreateQueryPool failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)"},
		{"vkCreateQueryPool", 2, "(CreateGlobalDescriptorPool) vkCreateQueryPool failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)"},
		{"vkCreateCommandPool", 1, "(CreateCommandBuffers) vkCreateCommandPool failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"},
		{"vkCreateCommandPool", 3, "(CreateCommandBuffers) vkCreateCommandPool failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"},
		{"vkAllocateCommandBuffers", 2, "(CreateCommandBuffers) vkAllocateCommandBuffers failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"},
		{"vkCreateFence", 3, "(CreateCommandBuffers) vkCreateFence failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(c.failAt));
		s.failCommand = c.command;
		s.failAt = c.failAt;
		// Without this the count of the previous row would go on, and a row with failAt 1 would
		// not fail at all.
		s.calls = 0;
		{
			kvex::test::LogCapture log;
			EXPECT_FALSE(Create());
			// The row without a text checks only that creation fails and that the teardown leaves
			// nothing, since its message doesn't pass through the log captured here.
			if (!c.line.empty())
			{
				EXPECT_TRUE(log.contains(c.line)) << log.text();
			}
		}
		if (std::string(c.command) == "vkCreateQueryPool")
		{
			// The first query pool serves the GPU timing and the second the invocation statistics.
			// Each row checks that the feature whose pool could not be made is reported as not
			// supported.
			EXPECT_EQ(c.failAt == 1 ? m_device->GpuTimingSupported() : m_device->InvocationStatsSupported(), false);
		}
		Destroy();
		// Teardown has to reach the very last step, closing the library, no matter how early the
		// creation stopped.
		EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
		// Whatever was made is gone: the layer reports every object left at destruction.
		EXPECT_EQ(TakeValidationMessages(), "");
	}
}
