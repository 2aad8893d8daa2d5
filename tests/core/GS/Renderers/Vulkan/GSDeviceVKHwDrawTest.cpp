// GSDeviceVK's hardware draw on lavapipe with the validation layer: the pipeline key each
// configuration gives, pipelines over a covering sweep of keys, the commands the cached draw state
// records, the draw sequences (feedback loops, destination alpha, colour clip, barriers, pass
// continuation, running out of space), and the GS pixel pipeline against the software renderer's
// reference scanline on every way the device reads its target, with the same table the OpenGL
// device is checked with.

#include "HwDrawPixelTable.h"
#include "LogCapture.h"
#include "VKDeviceTestUtil.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
	namespace table = kvex::test::HwDrawPixelTable;
	namespace model = kvex::test::GSPixelModel;
	using table::Row;
	using table::Shape;
	using kvex::test::LogCapture;
	// The tests below scissor up to column 12 and expect columns past it untouched, so the table's
	// width has to stay above 12.
	constexpr int32_t kWidth = table::Width;
	constexpr int32_t kHeight = table::Height;

	// The commands of interest, counted through wrappers the loader stage installs.
	struct Recorded
	{
		// Keyed by command name, with one extra key for stencil clears to 1. A key appears only
		// when a wrapper counts something, so an empty map means that no counted command was
		// recorded.
		std::map<std::string, uint32_t> counts;
		std::vector<uint32_t> pushedBindings; // bindings of each vkCmdPushDescriptorSetKHR on the TFX layout
		// Read once in SetUp. A test that calls Create again keeps the old value, so
		// pushedBindings is of use only with the device SetUp made.
		VkPipelineLayout tfxLayout = VK_NULL_HANDLE;

		// The driver's entry points, swapped out by the hook in SetUp. Clear leaves them alone,
		// because the wrappers need them for as long as the device lives.
		PFN_vkCmdDraw draw = nullptr;
		PFN_vkCmdDrawIndexed drawIndexed = nullptr;
		PFN_vkCmdBeginRenderPass beginRenderPass = nullptr;
		PFN_vkCmdBindPipeline bindPipeline = nullptr;
		PFN_vkCmdBindDescriptorSets bindDescriptorSets = nullptr;
		PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet = nullptr;
		PFN_vkCmdPushConstants pushConstants = nullptr;
		PFN_vkCmdSetViewport setViewport = nullptr;
		PFN_vkCmdSetScissor setScissor = nullptr;
		PFN_vkCmdSetBlendConstants setBlendConstants = nullptr;
		PFN_vkCmdSetLineWidth setLineWidth = nullptr;
		PFN_vkCmdBindIndexBuffer bindIndexBuffer = nullptr;
		PFN_vkCmdPipelineBarrier2KHR barrier2 = nullptr;
		PFN_vkCmdPipelineBarrier barrier = nullptr;
		PFN_vkCmdClearAttachments clearAttachments = nullptr;
		PFN_vkCreateImage createImage = nullptr;
		PFN_vkQueueSubmit queueSubmit = nullptr;
		PFN_vkCreateRenderPass createRenderPass = nullptr;
		// Render passes made whose subpass reads its depth attachment as an input attachment.
		uint32_t depthInputPasses = 0;
		// Images of this format fail to be made while set.
		VkFormat failingFormat = VK_FORMAT_UNDEFINED;
		// Submissions answer that the device is lost while set.
		bool loseDevice = false;

		uint32_t operator[](const std::string& name) const
		{
			// Uses find, not the map's own operator[], which would insert a zero entry and spoil
			// the tests that check for an empty map.
			const auto found = counts.find(name);
			return found == counts.end() ? 0 : found->second;
		}
		// Adds up the commands that only set state. Draws, render passes, barriers and clears are
		// left out, so a draw that reuses all cached state gives 0 here while its draw call still
		// shows in the counts.
		uint32_t StateCommands() const
		{
			uint32_t n = 0;
			for (const char* name : {"vkCmdBindPipeline", "vkCmdBindDescriptorSets", "vkCmdPushDescriptorSetKHR",
					 "vkCmdPushConstants", "vkCmdSetViewport", "vkCmdSetScissor", "vkCmdSetBlendConstants",
					 "vkCmdSetLineWidth", "vkCmdBindIndexBuffer"})
				n += (*this)[name];
			return n;
		}
		// Forgets the recorded commands only. The real pointers, the failure switches and
		// depthInputPasses survive, so a test can clear between draws without changing how the
		// wrappers behave.
		void Clear()
		{
			counts.clear();
			pushedBindings.clear();
		}
	};
	// The wrappers are plain functions without a user pointer, so they share their state through
	// this global.
	Recorded r;

	VKAPI_ATTR void VKAPI_CALL Draw(VkCommandBuffer c, uint32_t a, uint32_t b, uint32_t d, uint32_t e)
	{
		r.counts["vkCmdDraw"]++;
		r.draw(c, a, b, d, e);
	}
	VKAPI_ATTR void VKAPI_CALL DrawIndexed(VkCommandBuffer c, uint32_t a, uint32_t b, uint32_t d, int32_t e, uint32_t f)
	{
		r.counts["vkCmdDrawIndexed"]++;
		r.drawIndexed(c, a, b, d, e, f);
	}
	VKAPI_ATTR void VKAPI_CALL BeginRenderPass(VkCommandBuffer c, const VkRenderPassBeginInfo* info, VkSubpassContents s)
	{
		r.counts["vkCmdBeginRenderPass"]++;
		r.beginRenderPass(c, info, s);
	}
	VKAPI_ATTR void VKAPI_CALL BindPipeline(VkCommandBuffer c, VkPipelineBindPoint p, VkPipeline pipeline)
	{
		r.counts["vkCmdBindPipeline"]++;
		r.bindPipeline(c, p, pipeline);
	}
	VKAPI_ATTR void VKAPI_CALL BindDescriptorSets(VkCommandBuffer c, VkPipelineBindPoint p, VkPipelineLayout l, uint32_t f,
		uint32_t n, const VkDescriptorSet* sets, uint32_t dn, const uint32_t* d)
	{
		r.counts["vkCmdBindDescriptorSets"]++;
		r.bindDescriptorSets(c, p, l, f, n, sets, dn, d);
	}
	VKAPI_ATTR void VKAPI_CALL PushDescriptorSet(VkCommandBuffer c, VkPipelineBindPoint p, VkPipelineLayout l, uint32_t set,
		uint32_t n, const VkWriteDescriptorSet* writes)
	{
		r.counts["vkCmdPushDescriptorSetKHR"]++;
		// Other draws of the device push descriptors through layouts of their own; only those on
		// the TFX layout tell what the cached draw state sent.
		if (l == r.tfxLayout)
		{
			for (uint32_t i = 0; i < n; i++)
				r.pushedBindings.push_back(writes[i].dstBinding);
		}
		r.pushDescriptorSet(c, p, l, set, n, writes);
	}
	VKAPI_ATTR void VKAPI_CALL PushConstants(VkCommandBuffer c, VkPipelineLayout l, VkShaderStageFlags s, uint32_t o,
		uint32_t size, const void* v)
	{
		r.counts["vkCmdPushConstants"]++;
		r.pushConstants(c, l, s, o, size, v);
	}
	VKAPI_ATTR void VKAPI_CALL SetViewport(VkCommandBuffer c, uint32_t f, uint32_t n, const VkViewport* v)
	{
		r.counts["vkCmdSetViewport"]++;
		r.setViewport(c, f, n, v);
	}
	VKAPI_ATTR void VKAPI_CALL SetScissor(VkCommandBuffer c, uint32_t f, uint32_t n, const VkRect2D* v)
	{
		r.counts["vkCmdSetScissor"]++;
		r.setScissor(c, f, n, v);
	}
	VKAPI_ATTR void VKAPI_CALL SetBlendConstants(VkCommandBuffer c, const float v[4])
	{
		r.counts["vkCmdSetBlendConstants"]++;
		r.setBlendConstants(c, v);
	}
	VKAPI_ATTR void VKAPI_CALL SetLineWidth(VkCommandBuffer c, float w)
	{
		r.counts["vkCmdSetLineWidth"]++;
		r.setLineWidth(c, w);
	}
	VKAPI_ATTR void VKAPI_CALL BindIndexBuffer(VkCommandBuffer c, VkBuffer b, VkDeviceSize o, VkIndexType t)
	{
		r.counts["vkCmdBindIndexBuffer"]++;
		r.bindIndexBuffer(c, b, o, t);
	}
	VKAPI_ATTR void VKAPI_CALL Barrier2(VkCommandBuffer c, const VkDependencyInfo* info)
	{
		// Counts commands, not the barriers inside them: one call whose dependency info holds
		// several barriers adds 1.
		r.counts["vkCmdPipelineBarrier2KHR"]++;
		r.barrier2(c, info);
	}
	// Devices without synchronization2 record each barrier through this one.
	VKAPI_ATTR void VKAPI_CALL Barrier(VkCommandBuffer c, VkPipelineStageFlags src, VkPipelineStageFlags dst,
		VkDependencyFlags flags, uint32_t mn, const VkMemoryBarrier* m, uint32_t bn, const VkBufferMemoryBarrier* b,
		uint32_t in, const VkImageMemoryBarrier* i)
	{
		r.counts["vkCmdPipelineBarrier"]++;
		r.barrier(c, src, dst, flags, mn, m, bn, b, in, i);
	}
	VKAPI_ATTR void VKAPI_CALL ClearAttachments(VkCommandBuffer c, uint32_t n, const VkClearAttachment* a, uint32_t rn,
		const VkClearRect* rects)
	{
		r.counts["vkCmdClearAttachments"]++;
		for (uint32_t i = 0; i < n; i++)
		{
			// Only a clear of the stencil aspect alone, to the value 1, counts here. A combined
			// depth and stencil clear does not match.
			if (a[i].aspectMask == VK_IMAGE_ASPECT_STENCIL_BIT && a[i].clearValue.depthStencil.stencil == 1)
				r.counts["stencil clear to 1"]++;
		}
		r.clearAttachments(c, n, a, rn, rects);
	}

	VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice d, const VkImageCreateInfo* info, const VkAllocationCallbacks* a,
		VkImage* image)
	{
		// Fails before the driver is called, so no image exists to be freed. VK_FORMAT_UNDEFINED
		// means that the failure is switched off.
		if (r.failingFormat != VK_FORMAT_UNDEFINED && info->format == r.failingFormat)
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;
		return r.createImage(d, info, a, image);
	}

	VKAPI_ATTR VkResult VKAPI_CALL CreateRenderPass(VkDevice d, const VkRenderPassCreateInfo* info,
		const VkAllocationCallbacks* a, VkRenderPass* pass)
	{
		for (uint32_t i = 0; i < info->subpassCount; i++)
		{
			const VkSubpassDescription& subpass = info->pSubpasses[i];
			if (!subpass.pDepthStencilAttachment)
				continue;
			// A subpass reads its depth as an input when one of its input attachments has the same
			// attachment index as its depth-stencil attachment. Each such match is counted.
			for (uint32_t j = 0; j < subpass.inputAttachmentCount; j++)
				if (subpass.pInputAttachments[j].attachment == subpass.pDepthStencilAttachment->attachment)
					r.depthInputPasses++;
		}
		return r.createRenderPass(d, info, a, pass);
	}

	VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* batches, VkFence fence)
	{
		// What is counted from here on was recorded after the loss.
		if (r.loseDevice)
		{
			r.Clear();
			return VK_ERROR_DEVICE_LOST;
		}
		return r.queueSubmit(q, n, batches, fence);
	}

	// How the draw reads its target.
	enum class ReadPath
	{
		Fetch, // rasterization-order input attachments, lavapipe's default
		FeedbackLoop, // "DisableFramebufferFetch": barriers, feedback-loop layout, stencil buffer
		Copy, // "OverrideTextureBarriers" 0
	};

	// How a table row is drawn: into a pass of its own, or inside a pass an earlier draw left open
	// on the same attachments; from the table's texture, or from its indices alone.
	struct Drawing
	{
		bool insideOpenPass = false;
		bool indexTexture = false;
	};

	// SetUp of this class already creates the device. A derived fixture therefore has to set
	// m_path and m_debug before it calls this SetUp, since the options are read from them during
	// Create.
	class GSDeviceVKHwDrawTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			// Must come before Create: the hook fills the real pointers during device creation,
			// and a later reset would leave the wrappers calling null.
			r = Recorded{};
			m_hooks.OnStage(Vulkan::EntryPointGroup::Device, [] {
				r.draw = std::exchange(vkCmdDraw, &Draw);
				r.drawIndexed = std::exchange(vkCmdDrawIndexed, &DrawIndexed);
				r.beginRenderPass = std::exchange(vkCmdBeginRenderPass, &BeginRenderPass);
				r.bindPipeline = std::exchange(vkCmdBindPipeline, &BindPipeline);
				r.bindDescriptorSets = std::exchange(vkCmdBindDescriptorSets, &BindDescriptorSets);
				r.pushDescriptorSet = std::exchange(vkCmdPushDescriptorSetKHR, &PushDescriptorSet);
				r.pushConstants = std::exchange(vkCmdPushConstants, &PushConstants);
				r.setViewport = std::exchange(vkCmdSetViewport, &SetViewport);
				r.setScissor = std::exchange(vkCmdSetScissor, &SetScissor);
				r.setBlendConstants = std::exchange(vkCmdSetBlendConstants, &SetBlendConstants);
				r.setLineWidth = std::exchange(vkCmdSetLineWidth, &SetLineWidth);
				r.bindIndexBuffer = std::exchange(vkCmdBindIndexBuffer, &BindIndexBuffer);
				r.barrier2 = std::exchange(vkCmdPipelineBarrier2KHR, &Barrier2);
				r.barrier = std::exchange(vkCmdPipelineBarrier, &Barrier);
				r.clearAttachments = std::exchange(vkCmdClearAttachments, &ClearAttachments);
				r.createImage = std::exchange(vkCreateImage, &CreateImage);
				r.queueSubmit = std::exchange(vkQueueSubmit, &QueueSubmit);
				r.createRenderPass = std::exchange(vkCreateRenderPass, &CreateRenderPass);
			});
			ASSERT_TRUE(Create([this](OlvixConfig::GraphicsOptions& options) {
				options.HWAA1 = true;
				// Debug devices compile their shaders unoptimised, with their whole interface;
				// optimised ones drop the inputs they do not read.
				options.UseDebugDevice = m_debug;
				// Both other paths turn framebuffer fetch off. Copy also sets the barrier override
				// to 0, so the device can read its target only through a copy.
				options.DisableFramebufferFetch = m_path != ReadPath::Fetch;
				if (m_path == ReadPath::Copy)
					options.OverrideTextureBarriers = 0;
			}));
			r.tfxLayout = m_device->TfxPipelineLayout();
			// The perf counters are global and run on from test to test, while several tests
			// compare the barrier count with an exact number.
			GSLivePerfCounters.Reset();
		}

		void TearDown() override
		{
			// Textures go back to the pool while the device still lives. The loop uses the current
			// device, so a test that creates a second one must have m_textures empty by then.
			for (GSTexture* texture : m_textures)
				m_device->ReturnTextureToPool(texture);
			m_textures.clear();
			// These settings are static and would otherwise carry over into the devices of later
			// tests.
			GSDeviceVK::SetVendorIDForTest(0);
			GSDeviceVK::SetVertexBufferSizeForTest(0);
			GSDeviceVK::SetUniformBufferSizeForTest(0);
			GSDeviceVKFixture::TearDown();
		}

		GSTexture* Make(uint32_t seed, bool sixteenBit, int32_t width = kWidth, int32_t height = kHeight)
		{
			GSTexture* texture = m_device->FetchRenderTargetWithFeedback(width, height, GSTextureFormat::RGBA8, false, false);
			EXPECT_NE(texture, nullptr);
			m_textures.push_back(texture);
			// The same seed and size give the same texels, so a test can call NoiseTexels again
			// with the arguments it used here to know what the target held at the start.
			const std::vector<uint32_t> texels = table::NoiseTexels(seed, sixteenBit, width, height);
			texture->Upload({0, 0, width, height}, texels.data(), width * 4, 0);
			return texture;
		}

		GSTexture* MakeDepth(uint32_t z)
		{
			GSTexture* depth = m_device->FetchDepthStencil(kWidth, kHeight, false, false);
			EXPECT_NE(depth, nullptr);
			m_textures.push_back(depth);
			// Records a pending clear instead of uploading texels. The 32-bit depth is scaled by 2
			// to the power of -32 to fit 0 to 1: 0x100 becomes 2 to the power of -24.
			GSDevice::MarkDepthClear(depth, static_cast<float>(z) * 0x1p-32f);
			return depth;
		}

		std::vector<uint32_t> Read(GSTexture* texture)
		{
			const std::vector<uint8_t> bytes =
				ReadBackTexture(*m_device, texture, {0, 0, texture->Width(), texture->Height()});
			// Four bytes make one texel with red in the lowest byte, so the colour {200, 100, 50,
			// 128} reads back as 0x803264C8.
			std::vector<uint32_t> texels(bytes.size() / 4);
			std::memcpy(texels.data(), bytes.data(), texels.size() * 4);
			return texels;
		}

		// A flat draw over the whole target.
		GSHardwareDrawConfig Flat(GSTexture* target, model::Rgba colour = {10, 20, 30, 40}, Shape shape = Shape::Quad)
		{
			GSHardwareDrawConfig config = table::BaseConfig(target);
			// The geometry is written into the fixture's m_mesh, which each call reuses. Submit a
			// configuration before calling Flat again with another shape or colour.
			table::Geometry(m_mesh, config, colour, 255, shape);
			return config;
		}

		// The table's texture as a one-channel index texture, as the texture cache makes it for
		// palettes looked up on the GPU: each texel's alpha byte, the byte the table indexes with.
		GSTexture* MakeIndices(uint32_t seed)
		{
			GSTexture* texture = m_device->AllocateTexture(kWidth, kHeight, 1, GSTextureFormat::A8, false);
			EXPECT_NE(texture, nullptr);
			m_textures.push_back(texture);
			const std::vector<uint32_t> texels = table::NoiseTexels(seed, false, kWidth, kHeight);
			std::vector<uint8_t> indices(texels.size());
			// The alpha byte is the top byte of the texel: 0x80402010 gives index 0x80.
			for (size_t i = 0; i < texels.size(); i++)
				indices[i] = static_cast<uint8_t>(texels[i] >> 24);
			// One byte per texel, so the row pitch is kWidth and not kWidth * 4.
			texture->Upload({0, 0, kWidth, kHeight}, indices.data(), kWidth, 0);
			return texture;
		}

		void Check(const Row& row, Drawing drawing = {})
		{
			SCOPED_TRACE(row.name);
			// The noise from Make is only a placeholder; the upload of the row's own target texels
			// below replaces it.
			GSTexture* target = Make(11, row.sixteenBit);
			const std::vector<uint32_t> start = table::TargetTexels(row);
			target->Upload({0, 0, kWidth, kHeight}, start.data(), kWidth * 4, 0);
			GSTexture* texture = drawing.indexTexture ? MakeIndices(23) : Make(23, false);
			table::Scene scene;
			// Build calls the two callbacks when a row needs a 256 by 1 palette or a depth target,
			// so those textures are made only for the rows that use them.
			table::Build(row, scene, target, texture, [this] { return Make(31, false, 256, 1); },
				[this](uint32_t z) { return MakeDepth(z); });
			// Read back before the opening draw. A copy cannot be recorded inside a render pass,
			// so reading later would end the very pass the row is meant to continue.
			const std::vector<uint32_t> before = Read(target);
			if (drawing.insideOpenPass)
			{
				// A draw that writes and reads nothing opens the pass.
				GSHardwareDrawConfig opener = Flat(target);
				// The opener has to bind the same depth target as the row, or the row would need a
				// pass with other attachments and could not continue this one.
				opener.depth_target = scene.config.depth_target;
				opener.colormask = 0;
				m_device->SubmitHwDraw(opener);
				// Without an open pass the row would be drawn as in the plain test and pass
				// without proving anything.
				ASSERT_TRUE(m_device->InRenderPass());
			}
			m_device->SubmitHwDraw(scene.config);
			// The model computes the expected pixels from the row, its GS state and the texels
			// read before the draw.
			table::CompareWithModel(row, scene.state, before, Read(target));
		}

		// Whether a row is drawn on this device: without a stencil buffer the setup never chooses
		// the stencil test, and a row the setup cannot reach with these features is not drawn.
		static bool Drawable(const Row& row, const GSDeviceFeatures& features)
		{
			// Stencil rows are recognised by their name, so a new table row that needs the stencil
			// buffer must have "stencil" in its name.
			return (features.stencil_buffer || row.name.find("stencil") == std::string::npos) && table::SetupReaches(row, features);
		}

		ReadPath m_path = ReadPath::Fetch;
		bool m_debug = true;
		VKCommandHooks m_hooks;
		// Everything the Make functions fetched. TearDown returns these to the pool, so tests do
		// not free textures themselves.
		std::vector<GSTexture*> m_textures;
		table::Mesh m_mesh;
	};

	class GSDeviceVKPixelTest : public GSDeviceVKHwDrawTest, public testing::WithParamInterface<ReadPath>
	{
	protected:
		void SetUp() override
		{
			// Has to be set before the base SetUp, which creates the device from it.
			m_path = GetParam();
			GSDeviceVKHwDrawTest::SetUp();
		}
	};

	// The shaders as a release device makes them: optimised, without the inputs they do not read.
	class GSDeviceVKOptimisedShadersTest : public GSDeviceVKHwDrawTest
	{
	protected:
		void SetUp() override
		{
			m_debug = false;
			GSDeviceVKHwDrawTest::SetUp();
		}
	};
} // namespace

TEST_P(GSDeviceVKPixelTest, EveryGSStateOfTheTableMatchesTheSoftwareReference)
{
	const GSDeviceFeatures& features = m_device->Features();
	// Checks that the options really led to the wanted path. If the device fell back to another
	// one, the table would pass without testing the path in the test's name.
	switch (GetParam())
	{
		case ReadPath::Fetch:
			ASSERT_TRUE(features.framebuffer_fetch && features.texture_barrier);
			break;
		case ReadPath::FeedbackLoop:
			ASSERT_FALSE(features.framebuffer_fetch);
			ASSERT_TRUE(features.texture_barrier);
			ASSERT_TRUE(features.stencil_buffer);
			break;
		case ReadPath::Copy:
			ASSERT_FALSE(features.texture_barrier);
			break;
	}
	for (const Row& row : table::Table())
	{
		if (Drawable(row, features))
			Check(row);
	}
}

// Each vertex stage writes only what its pixel stage reads (the validation layer reports any
// output left unread), and the pixels stay the reference's.
TEST_F(GSDeviceVKOptimisedShadersTest, EveryGSStateOfTheTableMatchesTheReferenceWithNoOutputUnread)
{
	for (const Row& row : table::Table())
	{
		if (Drawable(row, m_device->Features()))
			Check(row);
	}
}

// A draw that reads its target continues a pass only where that pass reads it too: a pass begun
// without feedback has no input attachment for the draw's pipeline, nor its target in the slot the
// shader samples.
TEST_P(GSDeviceVKPixelTest, EveryTableStateThatReadsItsTargetDrawnInsideAnOpenPassMatchesTheReference)
{
	const GSDeviceFeatures& features = m_device->Features();
	bool anyDrawn = false;
	for (const Row& row : table::Table())
	{
		if (!Drawable(row, features))
			continue;
		table::Scene scene;
		// A trial build without textures, just to see whether the row's configuration reads its
		// target. Check builds the row again with real ones.
		table::Build(row, scene, nullptr, nullptr, [] { return nullptr; }, [](uint32_t) { return nullptr; });
		// A barrier request or a depth read marks a row that reads an attachment. Other rows are
		// skipped, since the plain table test draws them already.
		if (!scene.config.require_one_barrier && !scene.config.require_full_barrier && !row.readsDepth)
			continue;
		Check(row, {.insideOpenPass = true});
		anyDrawn = true;
	}
	// Guards against an empty loop: if the filter matched no row, the test would otherwise succeed
	// with nothing drawn.
	EXPECT_TRUE(anyDrawn) << "the table has states that read their target";
}

// An index texture holds its index in its one channel, a target read as 8H in its alpha byte: the
// same indices in either form look up the same palette entries.
TEST_F(GSDeviceVKHwDrawTest, APaletteLooksUpTheSameIndicesFromAnIndexTextureAndFromATarget)
{
	const std::vector<Row>& rows = table::Table();
	// The first palette row of the table serves for both forms. Check compares each with the
	// model, so the two are shown equal through the same reference.
	const auto palette = std::find_if(rows.begin(), rows.end(), [](const Row& row) { return row.sampling.palette; });
	ASSERT_NE(palette, rows.end());
	for (const bool indexTexture : {false, true})
	{
		SCOPED_TRACE(indexTexture ? "index texture" : "target's alpha");
		Check(*palette, {.indexTexture = indexTexture});
	}
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, GSDeviceVKPixelTest,
	testing::Values(ReadPath::Fetch, ReadPath::FeedbackLoop, ReadPath::Copy),
	[](const testing::TestParamInfo<ReadPath>& info) {
		return info.param == ReadPath::Fetch ? "FramebufferFetch" :
			   info.param == ReadPath::FeedbackLoop ? "FeedbackLoop" : "Copy";
	});

namespace
{
	// A suite name of its own lets these tests be instantiated apart from the table tests, which
	// would otherwise run again with each of them.
	class GSDeviceVKHwDrawPathTest : public GSDeviceVKPixelTest
	{
	};

	// Barriers in the feedback-loop layout, with a stencil buffer.
	class GSDeviceVKFeedbackLoopTest : public GSDeviceVKHwDrawTest
	{
	protected:
		void SetUp() override
		{
			m_path = ReadPath::FeedbackLoop;
			GSDeviceVKHwDrawTest::SetUp();
		}
	};

	// Colour-feedback and depth-feedback rows of the key: what sets each bit.
	struct KeyCase
	{
		const char* name;
		// Applied to a flat draw that has a colour and a depth target, so a case states only what
		// differs from the plain configuration.
		std::function<void(GSHardwareDrawConfig&)> set;
		bool colourFeedback;
		bool depthFeedback;
	};
} // namespace

TEST_F(GSDeviceVKHwDrawTest, TheKeyFollowsTheConfigurationAsTheDeviceDrawsIt)
{
	GSTexture* target = Make(1, false);
	GSTexture* depth = MakeDepth(0);
	// Neighbouring rows differ in one setting to show where feedback starts. The destination alpha
	// factor by itself needs no read of the target, but it does once a colour term joins it or
	// alpha is masked. RGB_ONLY reads the colour while RGB_ONLY_DSB does not, and RGB_ONLY_SW_Z
	// reads both attachments.
	const std::vector<KeyCase> cases = {
		{"plain", [](GSHardwareDrawConfig&) {}, false, false},
		{"fbmask", [](GSHardwareDrawConfig& c) { c.ps.fbmask = 1; }, true, false},
		{"tex_is_fb", [](GSHardwareDrawConfig& c) { c.ps.tex_is_fb = 1; }, true, false},
		{"blend reads Cd", [](GSHardwareDrawConfig& c) { c.ps.blend_a = 1; }, true, false},
		{"blend Ad with a term", [](GSHardwareDrawConfig& c) { c.ps.blend_b = 2; c.ps.blend_c = 1; }, true, false},
		{"blend Ad alone", [](GSHardwareDrawConfig& c) { c.ps.blend_c = 1; }, false, false},
		{"blend Ad alone, masked", [](GSHardwareDrawConfig& c) { c.ps.blend_c = 1; c.ps.a_masked = 1; }, true, false},
		{"Cs terms only", [](GSHardwareDrawConfig& c) { c.ps.blend_b = 2; c.ps.blend_d = 2; }, false, false},
		{"barrier DATM0", [](GSHardwareDrawConfig& c) { c.ps.date = GSPsDate::BarrierDatm0; }, true, false},
		{"barrier DATM1", [](GSHardwareDrawConfig& c) { c.ps.date = GSPsDate::BarrierDatm1; }, true, false},
		{"primitive id main", [](GSHardwareDrawConfig& c) { c.ps.date = GSPsDate::PrimIDMain; }, false, false},
		{"AFAIL ZB_ONLY", [](GSHardwareDrawConfig& c) { c.ps.afail = GSPsAlphaFail::ZB_ONLY; }, true, false},
		{"AFAIL RGB_ONLY", [](GSHardwareDrawConfig& c) { c.ps.afail = GSPsAlphaFail::RGB_ONLY; }, true, false},
		{"AFAIL RGB_ONLY_DSB", [](GSHardwareDrawConfig& c) { c.ps.afail = GSPsAlphaFail::RGB_ONLY_DSB; }, false, false},
		{"AFAIL FB_ONLY", [](GSHardwareDrawConfig& c) { c.ps.afail = GSPsAlphaFail::FB_ONLY; }, false, true},
		{"AFAIL RGB_ONLY_SW_Z", [](GSHardwareDrawConfig& c) { c.ps.afail = GSPsAlphaFail::RGB_ONLY_SW_Z; }, true, true},
		{"ztst GEQUAL", [](GSHardwareDrawConfig& c) { c.ps.ztst = 2; }, false, true},
		{"ztst GREATER", [](GSHardwareDrawConfig& c) { c.ps.ztst = 3; }, false, true},
		{"aa1 TRIANGLE_SW_Z", [](GSHardwareDrawConfig& c) { c.ps.aa1 = GSPsAA1::TRIANGLE_SW_Z; }, false, true},
		{"hazard RT", [](GSHardwareDrawConfig& c) { c.tex_hazard = GSTextureHazard::RT; }, true, false},
		{"hazard DEPTH", [](GSHardwareDrawConfig& c) { c.tex_hazard = GSTextureHazard::DEPTH; }, false, true},
	};
	for (const KeyCase& kc : cases)
	{
		SCOPED_TRACE(kc.name);
		GSHardwareDrawConfig config = Flat(target);
		config.depth_target = depth;
		// Applied after the depth target is set, so a case can override anything in the
		// configuration. The key is computed without recording a draw.
		kc.set(config);
		m_device->UpdateTfxPipelineKey(config);
		// A reference to the device's current key, valid for these checks only: the next update
		// changes what it shows.
		const TfxPipelineKey& key = m_device->PipelineKey();
		EXPECT_EQ(key.Has(TfxPipelineKey::ColourFeedback), kc.colourFeedback);
		EXPECT_EQ(key.Has(TfxPipelineKey::DepthFeedback), kc.depthFeedback);
		EXPECT_TRUE(key.Has(TfxPipelineKey::ColourAttachment));
		EXPECT_TRUE(key.Has(TfxPipelineKey::DepthAttachment));
		EXPECT_FALSE(key.Has(TfxPipelineKey::DepthSampled));
	}

	// Forcings: rasterizer-ordered colour and depth, point size, the blend constant, depth sampling.
	GSHardwareDrawConfig config = Flat(target);
	config.depth_target = depth;
	config.blend.enable = 1;
	config.blend.constant_enable = 1;
	config.blend.constant = 0x55;
	config.blend.src_factor = GSBlendFactor::Cf;
	config.colormask = 3;
	config.depth.ztst = 3;
	config.depth.zwe = 1;
	m_device->UpdateTfxPipelineKey(config);
	// A copy, not a reference, because this key is compared with the one made by the next update.
	TfxPipelineKey plain = m_device->PipelineKey();
	// The blend constant sits in the top byte of the blend key and is cleared there, as it is set
	// by a command and not baked into the pipeline. Otherwise each new constant would cost a
	// pipeline of its own.
	EXPECT_EQ(plain.blend >> 24, 0u);
	EXPECT_EQ(plain.colormask, 3);
	EXPECT_EQ(plain.dss, config.depth.key);
	config.blend.constant = 0x12;
	m_device->UpdateTfxPipelineKey(config);
	EXPECT_EQ(m_device->PipelineKey(), plain) << "keys differing only in the blend constant are equal";

	// Starts from the blending, masked, depth-writing configuration above, so each check below
	// shows a setting being overridden rather than one that was neutral already.
	GSHardwareDrawConfig rov = config;
	rov.ps.rov_color = 1;
	rov.ps.rov_depth = GSRovDepthMode::READ_WRITE;
	m_device->UpdateTfxPipelineKey(rov);
	const TfxPipelineKey& rovKey = m_device->PipelineKey();
	EXPECT_EQ(rovKey.blend, 0u);
	EXPECT_EQ(rovKey.colormask, 15);
	EXPECT_EQ(rovKey.dss, 1) << "depth ALWAYS without writes";
	// With rasterizer-ordered access the shader reads and writes colour and depth itself, so
	// neither may remain an attachment of the pipeline.
	EXPECT_FALSE(rovKey.Has(TfxPipelineKey::ColourAttachment));
	EXPECT_FALSE(rovKey.Has(TfxPipelineKey::DepthAttachment));

	GSHardwareDrawConfig points = Flat(target, {1, 2, 3, 4}, Shape::Points);
	points.topology = GSDrawTopology::Point;
	// The configuration asks for no point size; the key has to turn it on for point topology by
	// itself. Back on triangles below, it must return to 0.
	points.vs.point_size = 0;
	m_device->UpdateTfxPipelineKey(points);
	EXPECT_EQ(m_device->PipelineKey().VertexSelector().point_size, 1);
	EXPECT_EQ(m_device->PipelineKey().Topology(), GSDrawTopology::Point);
	points.topology = GSDrawTopology::Triangle;
	m_device->UpdateTfxPipelineKey(points);
	EXPECT_EQ(m_device->PipelineKey().VertexSelector().point_size, 0);

	GSHardwareDrawConfig sampled = Flat(target);
	sampled.depth_target = depth;
	// The same depth target is attached and sampled, which is what sets DepthSampled.
	sampled.sampled_texture = depth;
	m_device->UpdateTfxPipelineKey(sampled);
	EXPECT_TRUE(m_device->PipelineKey().Has(TfxPipelineKey::DepthSampled));
	sampled.ps.ztst = 2;
	m_device->UpdateTfxPipelineKey(sampled);
	EXPECT_FALSE(m_device->PipelineKey().Has(TfxPipelineKey::DepthSampled)) << "depth feedback replaces sampling";
	EXPECT_TRUE(m_device->PipelineKey().Has(TfxPipelineKey::DepthFeedback));
}

TEST_P(GSDeviceVKHwDrawPathTest, FeedbackBitsNeedTextureBarriers)
{
	GSTexture* target = Make(1, false);
	GSHardwareDrawConfig config = Flat(target);
	// These two settings ask for colour feedback and depth feedback. On the copy path both bits
	// must stay clear, because the target is read from a copy and not from the attachment.
	config.ps.fbmask = 1;
	config.ps.ztst = 2;
	config.depth_target = MakeDepth(0);
	m_device->UpdateTfxPipelineKey(config);
	const bool barriers = m_device->Features().texture_barrier;
	EXPECT_EQ(m_device->PipelineKey().Has(TfxPipelineKey::ColourFeedback), barriers);
	EXPECT_EQ(m_device->PipelineKey().Has(TfxPipelineKey::DepthFeedback), barriers);
}

TEST_P(GSDeviceVKHwDrawPathTest, ASweepOfKeysMakesPipelinesThatDrawInThePassesTheirDrawsBegin)
{
	struct Topology
	{
		GSDrawTopology topology;
		Shape shape;
		uint32_t expand;
	};
	const std::vector<Topology> topologies = {
		{GSDrawTopology::Triangle, Shape::Quad, GSVertexExpand::None},
		{GSDrawTopology::Triangle, Shape::Sprite, GSVertexExpand::Sprite},
		{GSDrawTopology::Point, Shape::Points, GSVertexExpand::Point},
		{GSDrawTopology::Triangle, Shape::Lines, GSVertexExpand::Line},
		{GSDrawTopology::Point, Shape::Quad, GSVertexExpand::None},
		{GSDrawTopology::Line, Shape::Quad, GSVertexExpand::None},
	};
	// No blending, source-alpha blending, a blend with a constant, and a dual-source blend. The
	// last needs the shader's second colour output, so it clears no_color1.
	const std::vector<std::function<void(GSHardwareDrawConfig&)>> blends = {
		[](GSHardwareDrawConfig&) {},
		[](GSHardwareDrawConfig& c) { table::Record(c, GSBlendOp::Add, GSBlendFactor::As, GSBlendFactor::InvAs); },
		[](GSHardwareDrawConfig& c) { table::Record(c, GSBlendOp::Subtract, GSBlendFactor::Cf, GSBlendFactor::One, 0x40); },
		[](GSHardwareDrawConfig& c) {
			table::Record(c, GSBlendOp::ReverseSubtract, GSBlendFactor::Cs1, GSBlendFactor::InvAs1);
			c.ps.no_color1 = 0;
		},
	};
	// Depth-stencil selectors, each with a depth target or without.
	const std::vector<std::pair<uint8_t, bool>> depths = {{0x01, false}, {0x06, true}, {0x07, true}, {0x09, true}, {0x19, true}};
	const std::vector<uint8_t> masks = {15, 7, 8, 1};
	// Attachments: 0 colour, 1 colour read back, 2 depth only, 3 depth sampled, 4 depth read back.
	const std::vector<uint32_t> attachments = {0, 1, 2, 3, 4};
	const bool stencil = m_device->Features().stencil_buffer;
	// The longest list has 6 entries, which gives 8 rows. Lists of other lengths wrap around at
	// different rows, so the settings meet in changing combinations without a full product of all
	// of them.
	const size_t rows = std::max({topologies.size(), blends.size(), depths.size(), masks.size(), attachments.size()}) + 2;
	for (size_t i = 0; i < rows; i++)
	{
		SCOPED_TRACE(i);
		const Topology& t = topologies[i % topologies.size()];
		GSTexture* target = Make(3, false);
		GSHardwareDrawConfig config = Flat(target, {40, 80, 120, 128}, t.shape);
		config.topology = t.topology;
		blends[i % blends.size()](config);
		// Moves on every second row, unlike the other lists: rows 4 and 5 both take the third
		// entry, 0x07 with a depth target.
		const auto [dss, withDepth] = depths[(i / 2) % depths.size()];
		config.depth.key = dss;
		// A device without a stencil buffer cannot run the stencil test, so both of its bits are
		// cleared and the rest of the selector is kept.
		if (config.depth.date && !stencil)
			config.depth.date = config.depth.date_one = 0;
		config.colormask = masks[i % masks.size()];
		// Shifted by one against the row number: row 0 reads its colour back and row 4 has a plain
		// colour attachment.
		uint32_t attach = attachments[(i + 1) % attachments.size()];
		// A depth target is sampled while bound only where depth targets are made for it.
		if (attach == 3 && !m_device->Features().depth_feedback)
			attach = 2;
		// Either list can ask for a depth target. Row 4 has a plain colour attachment but still
		// gets one, because its selector tests depth.
		if (withDepth || attach >= 2)
			config.depth_target = MakeDepth(0x100);
		switch (attach)
		{
			case 1:
				config.ps.fbmask = 1;
				// Reading back through the mask needs a barrier before the draw; the configuration
				// has to say so itself, as the renderer would.
				config.cb_ps.FbMask = {0x0F, 0, 0, 0};
				config.require_one_barrier = true;
				break;
			case 2:
				// Without a colour target the mask and the shader's colour output are switched off
				// too, so that the three agree.
				config.color_target = nullptr;
				config.colormask = 0;
				config.ps.no_color = 1;
				break;
			case 3:
				config.sampled_texture = config.depth_target;
				config.vs.tme = 1;
				config.ps.depth_fmt = GSPsDepthFormat::Bits32;
				break;
			case 4:
				config.ps.ztst = 2;
				config.require_one_barrier = true;
				break;
			default:
				break;
		}
		// Done after the attachments are settled: a selector that tests the stencil needs the draw
		// to prepare it first.
		if (config.depth.date)
			config.destination_alpha = GSDestAlphaMode::Stencil;
		m_device->SubmitHwDraw(config);
	}
	// Submits the recorded draws, so the pipelines are run by the GPU and not only created.
	m_device->ExecuteCommandBufferForReadback();
	EXPECT_EQ(m_device->SkippedTfxDraws(), 0u);
	// With 8 rows this asks for at least 7 pipelines, which leaves room for two rows to end up
	// with the same key.
	EXPECT_GE(m_device->TfxPipelineCount(), rows - 1);
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, GSDeviceVKHwDrawPathTest,
	testing::Values(ReadPath::Fetch, ReadPath::FeedbackLoop, ReadPath::Copy),
	[](const testing::TestParamInfo<ReadPath>& info) {
		return info.param == ReadPath::Fetch ? "FramebufferFetch" :
			   info.param == ReadPath::FeedbackLoop ? "FeedbackLoop" : "Copy";
	});

TEST_F(GSDeviceVKHwDrawTest, AKeyWhoseShaderFailsIsLoggedOnceSkippedAndNeverRebuilt)
{
	GSTexture* target = Make(5, false);
	const std::vector<uint32_t> before = Read(target);
	GSHardwareDrawConfig broken = Flat(target);
	// An expansion value for which the vertex shader does not compile, so no pipeline can come out
	// of this key.
	broken.vs.expand = 6;
	LogCapture log;
	r.Clear();
	m_device->SubmitHwDraw(broken);
	// Taken after the first failure. The second draw must find the failure remembered: a new
	// attempt would raise these counts or log the line again.
	const size_t vertexShaders = m_device->TfxVertexShaderCount();
	const size_t pipelines = m_device->TfxPipelineCount();
	m_device->SubmitHwDraw(broken);
	EXPECT_EQ(m_device->TfxVertexShaderCount(), vertexShaders);
	EXPECT_EQ(m_device->TfxPipelineCount(), pipelines);
	// Both draws count as skipped, the one that found the failure and the one that met the
	// remembered result.
	EXPECT_EQ(m_device->SkippedTfxDraws(), 2u);
	EXPECT_EQ(r["vkCmdDrawIndexed"] + r["vkCmdDraw"], 0u);
	const std::vector<std::string> lines = log.lines();
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
				  [](const std::string& line) { return line.find("No pipeline for pixel selector") != std::string::npos; }),
		1)
		<< log.text();
	EXPECT_EQ(Read(target), before);
	TakeValidationMessages();
}

TEST_F(GSDeviceVKHwDrawTest, BlendingThatChangesNothingSharesOneFragmentShaderWithoutBlending)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig off = Flat(target);
	// Asks for the second colour output although no blend uses it. The device is expected to drop
	// it again when it picks the shader.
	off.ps.no_color1 = 0;
	m_device->SubmitHwDraw(off);
	const size_t shaders = m_device->TfxFragmentShaderCount();
	const size_t pipelines = m_device->TfxPipelineCount();
	GSHardwareDrawConfig oneZero = off;
	// Source times one plus target times zero is the source itself, the same result as no
	// blending. The pipeline key still differs because the blend factors are part of it.
	table::Record(oneZero, GSBlendOp::Add, GSBlendFactor::One, GSBlendFactor::Zero);
	m_device->SubmitHwDraw(oneZero);
	EXPECT_EQ(m_device->TfxPipelineCount(), pipelines + 1) << "another key";
	EXPECT_EQ(m_device->TfxFragmentShaderCount(), shaders) << "the same shader, with no_color1";
	// A blend that changes what the mask writes keeps the second output.
	GSHardwareDrawConfig real = off;
	// Cs1 is the second colour output, so this blend cannot share the shader that leaves it out.
	table::Record(real, GSBlendOp::Add, GSBlendFactor::Cs1, GSBlendFactor::Zero);
	m_device->SubmitHwDraw(real);
	EXPECT_EQ(m_device->TfxFragmentShaderCount(), shaders + 1);
}

TEST_F(GSDeviceVKHwDrawTest, ASecondIdenticalDrawRecordsOneDrawCallAndNothingElse)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = Flat(target);
	m_device->SubmitHwDraw(config);
	r.Clear();
	// Built anew, with equal contents: the draw state must recognise equal values, not the same
	// configuration object.
	GSHardwareDrawConfig again = Flat(target);
	m_device->SubmitHwDraw(again);
	EXPECT_EQ(r["vkCmdDrawIndexed"], 1u);
	EXPECT_EQ(r["vkCmdBeginRenderPass"], 0u);
	EXPECT_EQ(r.StateCommands(), 0u);

	// A utility draw in between: the TFX draw sends all seven bindings and the uniform set again.
	GSTexture* other = Make(6, false);
	// Binds a pipeline and descriptors of its own, so the TFX draw can no longer rely on what it
	// had bound before.
	m_device->StretchToRect(target, other, false, 32, 32);
	r.Clear();
	GSHardwareDrawConfig third = Flat(target);
	m_device->SubmitHwDraw(third);
	// Sorted because the order of the writes within a push does not matter, only that each binding
	// is sent once.
	std::vector<uint32_t> pushed = r.pushedBindings;
	std::sort(pushed.begin(), pushed.end());
	EXPECT_EQ(pushed, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
	EXPECT_EQ(r["vkCmdBindDescriptorSets"], 1u);
	EXPECT_EQ(r["vkCmdDrawIndexed"], 1u);
}

TEST_F(GSDeviceVKFeedbackLoopTest, AReadOfItsOwnTargetEntersTheFeedbackLoopAndNeedsNoOtherBarrier)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = Flat(target);
	config.sampled_texture = target;
	config.tex_hazard = GSTextureHazard::RT;
	config.vs.tme = 1;
	// With these two settings the shader puts out the texel it samples, alpha included. A draw of
	// the target onto itself must therefore leave it as it was.
	config.ps.tfx = 1;
	config.ps.tcc = 1;
	config.require_one_barrier = true;
	m_device->SubmitHwDraw(config);
	// SubmitHwDraw changes the configuration it is given. The transition into the feedback loop
	// already orders the earlier writes before the read, so the request is dropped and only one
	// barrier is counted.
	EXPECT_FALSE(config.require_one_barrier);
	EXPECT_EQ(static_cast<GSTextureVK*>(target)->GetLayout(), GSTextureVK::Layout::FeedbackLoop);
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Barriers], 1.0);
	// Already in the loop, the next such draw records one barrier instead of a transition.
	m_device->EndRenderPass();
	r.Clear();
	GSHardwareDrawConfig again = config;
	// The copy carries the flag the first draw cleared, so it has to be set again to ask for a
	// barrier.
	again.require_one_barrier = true;
	m_device->SubmitHwDraw(again);
	EXPECT_EQ(r["vkCmdPipelineBarrier2KHR"], 1u);
	// The result: DECAL of the target onto itself leaves it unchanged.
	EXPECT_EQ(Read(target), table::NoiseTexels(5, false, kWidth, kHeight));
}

TEST_F(GSDeviceVKHwDrawTest, PrimitiveIdDestinationAlphaDrawsTwoPassesOverOneUpload)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = Flat(target);
	config.destination_alpha = GSDestAlphaMode::PrimIDTracking;
	config.datm = GSDatmShader::DATM1;
	config.ps.date = GSPsDate::PrimIDInitDatm1;
	// The second pass has its own pixel selector. It starts with the same init mode, so the test
	// can see that both selectors are switched to the main mode.
	config.alpha_second_pass.ps = config.ps;
	const uint32_t offsetBefore = m_device->VertexStreamBuffer().GetCurrentOffset();
	r.Clear();
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(config.ps.date, GSPsDate::PrimIDMain);
	EXPECT_EQ(config.alpha_second_pass.ps.date, GSPsDate::PrimIDMain);
	EXPECT_EQ(r["vkCmdDraw"], 1u) << "the image set-up quad";
	EXPECT_EQ(r["vkCmdDrawIndexed"], 2u) << "the primitive-id pass and the draw";
	// The limit below is the set-up quad plus two copies of the vertices at 32 bytes each: for 4
	// vertices, 128 + 256 = 384. Uploading the vertices once for each pass would reach it.
	const uint32_t uploaded = m_device->VertexStreamBuffer().GetCurrentOffset() - offsetBefore;
	EXPECT_LT(uploaded, 4 * 32 + 2 * config.vertex_count * 32) << "the vertices go up once";
}

TEST_F(GSDeviceVKHwDrawTest, TheDateImageThatCannotBeMadeEndsTheDrawAndLeavesNoColourClipMode)
{
	GSTexture* target = Make(5, false);
	const std::vector<uint32_t> before = Read(target);
	GSHardwareDrawConfig config = Flat(target);
	config.destination_alpha = GSDestAlphaMode::PrimIDTracking;
	// A conversion is requested so that the test can see the mode put back on the early exit as
	// well. Left set, it would ask for the conversion again if the configuration were reused.
	config.colclip_mode = GSColorClipMode::ConvertOnly;
	LogCapture log;
	// The primitive-id image has this format and the target does not, so only the image made
	// inside the draw fails.
	r.failingFormat = VK_FORMAT_R32_SFLOAT;
	r.Clear();
	m_device->SubmitHwDraw(config);
	// Switched off before the read-back, so nothing made from here on is refused.
	r.failingFormat = VK_FORMAT_UNDEFINED;
	EXPECT_TRUE(log.contains("VK: Failed to allocate DATE image, aborting draw.")) << log.text();
	EXPECT_EQ(config.colclip_mode, GSColorClipMode::NoModify);
	EXPECT_EQ(r["vkCmdDrawIndexed"] + r["vkCmdDraw"], 0u);
	EXPECT_EQ(Read(target), before);
	TakeValidationMessages();
}

TEST_F(GSDeviceVKHwDrawTest, TheColourClipTargetIsMadeDrawnIntoAndResolvedOverTheUnionOfItsAreas)
{
	GSTexture* target = Make(5, false);
	const std::vector<uint32_t> texels = table::NoiseTexels(5, false, kWidth, kHeight);
	// Draw 1 converts the whole target, draws the left quarter.
	GSHardwareDrawConfig first = Flat(target, {200, 100, 50, 128});
	first.ps.colclip_hw = 1;
	first.colclip_mode = GSColorClipMode::ConvertOnly;
	first.scissor_rect = first.drawarea = {0, 0, 4, kHeight};
	m_device->SubmitHwDraw(first);
	ASSERT_NE(m_device->ColourClipTarget(), nullptr);
	// The mode is consumed by the draw and written back as NoModify, so the configuration does not
	// ask for a second conversion.
	EXPECT_EQ(first.colclip_mode, GSColorClipMode::NoModify);
	EXPECT_EQ(first.colclip_update_area, (GSRect{0, 0, 4, kHeight}));
	// Draw 2 renders into it without asking.
	GSHardwareDrawConfig second = Flat(target, {10, 20, 30, 40});
	second.scissor_rect = second.drawarea = {8, 0, 12, kHeight};
	// Each configuration is new, so the area touched so far is handed on from draw to draw, as the
	// caller of SubmitHwDraw has to do.
	second.colclip_update_area = first.colclip_update_area;
	m_device->SubmitHwDraw(second);
	EXPECT_NE(m_device->ColourClipTarget(), nullptr);
	// The union is one rectangle: columns 0 to 4 and 8 to 12 give 0 to 12, with the undrawn
	// columns 4 to 8 inside it.
	EXPECT_EQ(second.colclip_update_area, (GSRect{0, 0, 12, kHeight}));
	EXPECT_EQ(Read(target), texels) << "nothing reaches the real target before the resolve";
	// Draw 3 resolves the union back.
	GSHardwareDrawConfig third = Flat(target, {10, 20, 30, 40});
	// An empty area, so this draw adds no pixels and what follows shows the resolve alone.
	third.scissor_rect = third.drawarea = {0, 0, 0, 0};
	third.colclip_update_area = second.colclip_update_area;
	third.colclip_mode = GSColorClipMode::ResolveOnly;
	m_device->SubmitHwDraw(third);
	EXPECT_EQ(m_device->ColourClipTarget(), nullptr);
	const std::vector<uint32_t> after = Read(target);
	for (int32_t x = 0; x < kWidth; x++)
	{
		// Columns 4 to 8 are resolved although nothing was drawn there. They must equal the
		// original texels, which shows that the conversion and the way back lose nothing.
		const uint32_t expected = x < 4 ? 0x803264C8u : (x >= 8 && x < 12) ? 0x281E140Au : texels[x];
		EXPECT_EQ(after[x], expected) << x;
	}
}

TEST_F(GSDeviceVKHwDrawTest, APendingClearMovesToTheColourClipTargetScaledToSixteenBits)
{
	GSTexture* target = Make(5, false);
	// Replaces the noise by a clear that has not been carried out yet. The colour-clip target has
	// to take it over, or the conversion would start from the old texels.
	GSDevice::MarkColorClear(target, 0x80402010u);
	GSHardwareDrawConfig config = Flat(target, {200, 100, 50, 128});
	config.ps.colclip_hw = 1;
	// Conversion and resolve in one draw, so no colour-clip target may be left afterwards.
	config.colclip_mode = GSColorClipMode::ConvertAndResolve;
	config.scissor_rect = config.drawarea = {0, 0, 4, kHeight};
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(m_device->ColourClipTarget(), nullptr);
	const std::vector<uint32_t> after = Read(target);
	EXPECT_EQ(after[0], 0x803264C8u);
	EXPECT_EQ(after[kWidth - 1], 0x80402010u) << "the clear, through the colour-clip target and back";
}

TEST_F(GSDeviceVKHwDrawTest, AnEarlyResolveResolvesTheHeldTargetBeforeTheDraw)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig first = Flat(target, {200, 100, 50, 128});
	first.ps.colclip_hw = 1;
	first.colclip_mode = GSColorClipMode::ConvertOnly;
	m_device->SubmitHwDraw(first);
	ASSERT_NE(m_device->ColourClipTarget(), nullptr);
	GSHardwareDrawConfig early = Flat(target, {1, 2, 3, 4});
	early.scissor_rect = early.drawarea = {0, 0, 2, kHeight};
	// The earlier draw covered the whole target; its area says what the early resolve has to bring
	// back.
	early.colclip_update_area = first.colclip_update_area;
	early.colclip_mode = GSColorClipMode::EarlyResolve;
	m_device->SubmitHwDraw(early);
	EXPECT_EQ(m_device->ColourClipTarget(), nullptr);
	const std::vector<uint32_t> after = Read(target);
	// Column 0 shows the order. Resolving after the draw would have put 0x803264C8 over the new
	// colour; column 5, outside the second draw, does hold that resolved value.
	EXPECT_EQ(after[0], 0x04030201u);
	EXPECT_EQ(after[5], 0x803264C8u);
}

TEST_F(GSDeviceVKHwDrawTest, ADepthOnlyDrawContinuesThePassWithItsColourAttachment)
{
	GSTexture* target = Make(5, false);
	GSTexture* depth = MakeDepth(0x100);
	GSHardwareDrawConfig config = Flat(target);
	config.depth_target = depth;
	m_device->SubmitHwDraw(config);
	r.Clear();
	GSHardwareDrawConfig depthOnly = Flat(target);
	// The draw names no colour target, yet the open pass has one. Keeping it, with a colour mask
	// of 0, avoids ending the pass, and the pipeline must then be made for a pass with a colour
	// attachment.
	depthOnly.color_target = nullptr;
	depthOnly.depth_target = depth;
	depthOnly.colormask = 0;
	depthOnly.depth.zwe = 1;
	m_device->SubmitHwDraw(depthOnly);
	EXPECT_EQ(r["vkCmdBeginRenderPass"], 0u);
	EXPECT_EQ(r["vkCmdDrawIndexed"], 1u);
	EXPECT_EQ(m_device->CurrentRenderTarget(), target);
}

TEST_F(GSDeviceVKHwDrawTest, ADrawTooLargeForTheStreamsIsDrawnInPiecesOfWholePrimitives)
{
	// The size is read when the device makes its buffers, so it is set before the Create that
	// replaces the device from SetUp.
	GSDeviceVK::SetVertexBufferSizeForTest(64 * 1024);
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.UseDebugDevice = true; }));
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = Flat(target, {30, 60, 90, 120}, Shape::Sprite);
	// 3000 sprites over the target: 6000 vertices, more than the stream holds at once.
	std::vector<GSGuestVertex> vertices;
	std::vector<uint16_t> indices;
	for (uint32_t i = 0; i < 3000; i++)
	{
		vertices.insert(vertices.end(), m_mesh.vertices.begin(), m_mesh.vertices.end());
		indices.insert(indices.end(), {0, 1, 0, 0, 0, 0});
	}
	// The configuration only points at the vectors, which therefore have to outlive SubmitHwDraw.
	// At 32 bytes a vertex they come to 192,000 bytes, against a stream of 65,536.
	config.vertex_data = vertices.data();
	config.vertex_count = static_cast<uint32_t>(vertices.size());
	config.index_data = indices.data();
	config.index_count = static_cast<uint32_t>(indices.size());
	r.Clear();
	m_device->SubmitHwDraw(config);
	EXPECT_GE(r["vkCmdDrawIndexed"], 2u);
	// All sprites have the same colour and cover the whole target: 30, 60, 90 and 120 are 0x1E,
	// 0x3C, 0x5A and 0x78.
	const std::vector<uint32_t> after = Read(target);
	for (const uint32_t texel : after)
		ASSERT_EQ(texel, 0x785A3C1Eu);
}

TEST_F(GSDeviceVKFeedbackLoopTest, StencilDestinationAlphaSetsTheStencilUpFirstOrClearsItToOneUnderABarrier)
{
	ASSERT_TRUE(m_device->Features().stencil_buffer);
	struct Case
	{
		const char* name;
		GSDestAlphaMode mode;
		bool barrier;
		// The set-up quad is a non-indexed draw and the draw itself an indexed one, so the counts
		// of the two commands tell them apart.
		uint32_t setupQuads;
		uint32_t stencilClears;
		// The mode SubmitHwDraw writes back. StencilOne without a barrier is turned into Stencil,
		// while under a barrier it stays, as the clear to 1 takes the place of the set-up quad.
		GSDestAlphaMode after;
	};
	const Case cases[] = {
		{"Stencil", GSDestAlphaMode::Stencil, false, 1, 0, GSDestAlphaMode::Stencil},
		{"StencilOne without a barrier", GSDestAlphaMode::StencilOne, false, 1, 0, GSDestAlphaMode::Stencil},
		{"StencilOne under a barrier", GSDestAlphaMode::StencilOne, true, 0, 1, GSDestAlphaMode::StencilOne},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		GSTexture* target = Make(5, false);
		GSHardwareDrawConfig config = Flat(target);
		config.depth_target = MakeDepth(0x100);
		config.destination_alpha = c.mode;
		config.depth.date = 1;
		config.depth.date_one = c.mode == GSDestAlphaMode::StencilOne;
		if (c.barrier)
		{
			// With a barrier the shader can test the destination alpha itself, so the stencil only
			// has to let each pixel through once and needs no picture of the alpha beforehand.
			config.ps.date = GSPsDate::BarrierDatm0;
			config.require_one_barrier = true;
		}
		r.Clear();
		m_device->SubmitHwDraw(config);
		EXPECT_EQ(r["vkCmdDraw"], c.setupQuads);
		EXPECT_EQ(r["stencil clear to 1"], c.stencilClears);
		EXPECT_EQ(r["vkCmdDrawIndexed"], 1u);
		EXPECT_EQ(config.destination_alpha, c.after);
		// Submits the case's commands, so the next one starts in a fresh command buffer and with
		// no pass open.
		m_device->ExecuteCommandBufferForReadback();
	}
}

TEST_F(GSDeviceVKFeedbackLoopTest, AFullBarrierDrawRecordsOneBarrierAndOneDrawPerBatch)
{
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = Flat(target, {128, 128, 128, 128});
	// Two triangles, each its own batch, reading the target through the frame-buffer mask.
	config.ps.fbmask = 1;
	// A set bit keeps the target's bit: with 0xF0 the upper four bits of each channel stay and the
	// lower four come from the draw.
	config.cb_ps.FbMask = {0xF0, 0xF0, 0xF0, 0xF0};
	config.require_full_barrier = true;
	// The quad is two triangles, so two batches of one primitive cover it. There is one rectangle
	// per batch, in the same order.
	const std::vector<uint64_t> batches = {1, 1};
	const std::vector<GSRect> rects = {{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}};
	config.barrier_batches = &batches;
	config.barrier_batch_rects = &rects;
	// The first draw moves the target into the feedback-loop layout; the second continues its pass.
	GSHardwareDrawConfig first = config;
	m_device->SubmitHwDraw(first);
	GSLivePerfCounters.Reset();
	r.Clear();
	m_device->SubmitHwDraw(config);
	EXPECT_EQ(r["vkCmdBeginRenderPass"], 0u);
	// The sum covers both kinds of device: one with synchronization2 records through the first
	// command, one without it through the second.
	EXPECT_EQ(r["vkCmdPipelineBarrier2KHR"] + r["vkCmdPipelineBarrier"], 2u);
	EXPECT_EQ(r["vkCmdDrawIndexed"], 2u);
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::Barriers], 2.0);
	// The masked bits keep the target's, the others take the colour.
	const std::vector<uint32_t> texels = table::NoiseTexels(5, false, kWidth, kHeight);
	const std::vector<uint32_t> after = Read(target);
	// The colour 128 is 0x80, whose lower four bits are 0, so each texel keeps its upper bits and
	// loses the lower ones. Drawing it twice gives the same as drawing it once.
	for (size_t i = 0; i < after.size(); i++)
		ASSERT_EQ(after[i], (texels[i] & 0xF0F0F0F0u) | 0x00000000u) << i;
}

TEST_F(GSDeviceVKFeedbackLoopTest, AFullBarrierDrawTooLargeForTheStreamsKeepsABarrierPerBatchInEveryPiece)
{
	GSDeviceVK::SetVertexBufferSizeForTest(64 * 1024);
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) {
		options.UseDebugDevice = true;
		// The new device does not take over the options from SetUp, so the feedback-loop path has
		// to be asked for again.
		options.DisableFramebufferFetch = true;
	}));
	GSTexture* target = Make(5, false);
	GSHardwareDrawConfig config = Flat(target, {30, 60, 90, 120}, Shape::Sprite);
	config.ps.fbmask = 1;
	config.cb_ps.FbMask = {0xF0, 0xF0, 0xF0, 0xF0};
	config.require_full_barrier = true;
	// 3000 sprites in batches of 100, more vertices than the stream holds at once.
	constexpr uint32_t kSprites = 3000;
	constexpr uint32_t kPerBatch = 100;
	std::vector<GSGuestVertex> vertices;
	std::vector<uint16_t> indices;
	for (uint32_t i = 0; i < kSprites; i++)
	{
		vertices.insert(vertices.end(), m_mesh.vertices.begin(), m_mesh.vertices.end());
		indices.insert(indices.end(), {0, 1, 0, 0, 0, 0});
	}
	// 3000 sprites at 100 a batch make 30 batches, so at least 30 draws are expected, and more
	// where a piece ends inside a batch.
	const std::vector<uint64_t> batches(kSprites / kPerBatch, kPerBatch);
	const std::vector<GSRect> rects(batches.size(), GSRect{0, 0, kWidth, kHeight});
	config.vertex_data = vertices.data();
	config.vertex_count = static_cast<uint32_t>(vertices.size());
	config.index_data = indices.data();
	config.index_count = static_cast<uint32_t>(indices.size());
	config.barrier_batches = &batches;
	config.barrier_batch_rects = &rects;
	r.Clear();
	m_device->SubmitHwDraw(config);
	// Every piece draws its share of each batch after a barrier of its own; a batch cut by a
	// piece's end is two draws.
	EXPECT_GE(r["vkCmdDrawIndexed"], batches.size());
	// The draw count is not fixed, so the barriers are compared with it. This holds wherever the
	// pieces are cut, as long as each draw has a barrier of its own.
	EXPECT_EQ(r["vkCmdPipelineBarrier2KHR"] + r["vkCmdPipelineBarrier"], r["vkCmdDrawIndexed"] + 1)
		<< "one transition into the feedback loop, then a barrier per draw";
	const std::vector<uint32_t> texels = table::NoiseTexels(5, false, kWidth, kHeight);
	const std::vector<uint32_t> after = Read(target);
	// The lower four bits come from the colour: 0x1E, 0x3C, 0x5A and 0x78 leave E, C, A and 8,
	// which gives 0x080A0C0E. It does not depend on how many sprites were drawn over each other.
	for (size_t i = 0; i < after.size(); i++)
		ASSERT_EQ(after[i], (texels[i] & 0xF0F0F0F0u) | 0x080A0C0Eu) << i;
}

TEST_F(GSDeviceVKHwDrawTest, RunningOutOfUniformSpaceExecutesTheCommandBufferAndTheDrawCompletes)
{
	GSDeviceVK::SetUniformBufferSizeForTest(4096);
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.UseDebugDevice = true; }));
	GSTexture* target = Make(5, false);
	GSTexture* texture = Make(23, false);
	LogCapture log;
	// Every draw changes the pixel constants: 4 KiB holds a few blocks of 272 bytes. Each copies
	// one column of the texture (DECAL with its alpha); the last 16 draws, which run out at least
	// once, leave the columns read back.
	for (int i = 0; i < 40; i++)
	{
		GSHardwareDrawConfig config = Flat(target, {static_cast<uint8_t>(i), 20, 30, 40});
		// The constants must differ from those of the draw before. Equal ones could be reused
		// without taking new space, and the buffer would not run out.
		config.cb_ps.FogColor_AREF[3] = static_cast<float>(i);
		config.cb_vs.max_depth = 0xFFFFFFFFu - static_cast<uint32_t>(i);
		config.sampled_texture = texture;
		config.vs.tme = 1;
		config.ps.tfx = 1;
		config.ps.tcc = 1;
		// One column per draw, wrapping at the right edge. With 16 columns, draws 24 to 39 cover
		// columns 8 to 15 and then 0 to 7, so each column was last written near or after a change
		// of command buffer.
		config.scissor_rect = config.drawarea = {i % kWidth, 0, i % kWidth + 1, kHeight};
		m_device->SubmitHwDraw(config);
	}
	EXPECT_TRUE(log.contains("VK: Executing command buffer due to 'Ran out of")) << log.text();
	// Running out must lead to a submission and a second try that works, not to a draw given up
	// for lack of space.
	EXPECT_FALSE(log.contains("Failed to reserve")) << log.text();
	EXPECT_EQ(Read(target), table::NoiseTexels(23, false, kWidth, kHeight));
}

TEST_F(GSDeviceVKHwDrawTest, APendingClearOfTheOpenTargetEndsThePassOnlyOnTheVendorThatWantsIt)
{
	for (const uint32_t vendor : {0u, GSDeviceVK::NvidiaVendorID})
	{
		SCOPED_TRACE(vendor);
		// Set with the device already made, so the vendor has to be looked up when the draw
		// handles the clear.
		GSDeviceVK::SetVendorIDForTest(vendor);
		GSTexture* target = Make(5, false);
		GSHardwareDrawConfig first = Flat(target);
		m_device->SubmitHwDraw(first);
		// The pass of the first draw is still open on this target, so the clear has to be dealt
		// with before the next draw can continue it.
		GSDevice::MarkColorClear(target, 0x11223344u);
		r.Clear();
		GSHardwareDrawConfig second = Flat(target, {1, 2, 3, 4});
		second.scissor_rect = second.drawarea = {0, 0, kWidth / 2, kHeight};
		m_device->SubmitHwDraw(second);
		const bool nvidia = vendor == GSDeviceVK::NvidiaVendorID;
		// On the one vendor the pass is ended and the new one begins with the clear; on the others
		// vkCmdClearAttachments clears inside the open pass. Each way leaves the other command's
		// count at 0.
		EXPECT_EQ(r["vkCmdBeginRenderPass"], nvidia ? 1u : 0u);
		EXPECT_EQ(r["vkCmdClearAttachments"], nvidia ? 0u : 1u);
		const std::vector<uint32_t> after = Read(target);
		// The left half shows the draw and the last column the clear, so the clear came first and
		// covered the whole target, not only the draw's scissor.
		EXPECT_EQ(after[0], 0x04030201u);
		EXPECT_EQ(after[kWidth - 1], 0x11223344u);
	}
}

// Once a submission has lost the device the current command buffer is not recording: a draw
// records nothing into it, whether the loss came before the draw or inside it (the draw ran out
// of uniform space and the submission it made failed). The layer reports any command recorded.
TEST_F(GSDeviceVKHwDrawTest, ALostDeviceRecordsNoDrawBeforeOrInsideTheDraw)
{
	{
		SCOPED_TRACE("lost before the draw");
		GSTexture* target = Make(5, false);
		r.loseDevice = true;
		{
			LogCapture log;
			// Makes the submission that fails. Its error lines go to the capture in this scope.
			m_device->ExecuteCommandBufferForReason(false, "test");
		}
		ASSERT_TRUE(m_device->IsDeviceLost());
		r.Clear();
		GSHardwareDrawConfig config = Flat(target);
		// A conversion is requested so that the early return can be seen to reset the mode as
		// well.
		config.colclip_mode = GSColorClipMode::ConvertOnly;
		m_device->SubmitHwDraw(config);
		// The name streamed here is evaluated only when the check fails. That matters because an
		// empty map has no first entry to read.
		EXPECT_TRUE(r.counts.empty()) << r.counts.begin()->first;
		EXPECT_EQ(config.colclip_mode, GSColorClipMode::NoModify);
		// These textures belong to the device that the next block replaces, so they go back to it
		// now rather than in TearDown.
		for (GSTexture* texture : m_textures)
			m_device->ReturnTextureToPool(texture);
		m_textures.clear();
	}
	{
		SCOPED_TRACE("lost inside the draw");
		GSDeviceVK::SetUniformBufferSizeForTest(4096);
		ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.UseDebugDevice = true; }));
		r.loseDevice = false;
		GSTexture* target = Make(5, false);
		LogCapture log;
		// The submission that running out of uniform space makes is the one that fails.
		r.loseDevice = true;
		// The loop ends at the first loss. The bound of 40 only keeps the test from running on if
		// the space were never used up.
		for (int i = 0; i < 40 && !m_device->IsDeviceLost(); i++)
		{
			GSHardwareDrawConfig config = Flat(target, {static_cast<uint8_t>(i), 20, 30, 40});
			config.cb_ps.FogColor_AREF[3] = static_cast<float>(i);
			m_device->SubmitHwDraw(config);
		}
		ASSERT_TRUE(m_device->IsDeviceLost()) << log.text();
		EXPECT_TRUE(log.contains("Ran out of")) << log.text();
		// QueueSubmit cleared the counts when it reported the loss, so anything left here was
		// recorded by the rest of the draw that ran out.
		EXPECT_TRUE(r.counts.empty()) << r.counts.begin()->first;
	}
}

// Under framebuffer fetch the raster order covers the colour target only; the depth the shader
// samples through its texture slot (as the OpenGL device does) is no input attachment of the
// pass, and each draw that reads it gets its depth barrier, as OpenGL's gets its texture barrier.
TEST_F(GSDeviceVKHwDrawTest, UnderFramebufferFetchTheDepthIsSampledBehindABarrierNotReadAsAnInput)
{
	ASSERT_TRUE(m_device->Features().framebuffer_fetch);
	ASSERT_TRUE(m_device->Features().depth_feedback);
	for (const Row& row : table::Table())
	{
		if (!row.readsDepth || !Drawable(row, m_device->Features()))
			continue;
		SCOPED_TRACE(row.name);
		GSTexture* target = Make(11, row.sixteenBit);
		GSTexture* texture = Make(23, false);
		table::Scene scene;
		table::Build(row, scene, target, texture, [this] { return Make(31, false, 256, 1); },
			[this](uint32_t z) { return MakeDepth(z); });
		ASSERT_TRUE(scene.config.require_one_barrier || scene.config.require_full_barrier);
		const std::vector<uint32_t> before = Read(target);
		// The counter runs on over all rows, so each row is judged by the increase from its own
		// starting value.
		const double barriers = GSLivePerfCounters[GSPerfCounters::Barriers];
		m_device->SubmitHwDraw(scene.config);
		EXPECT_GE(GSLivePerfCounters[GSPerfCounters::Barriers], barriers + 1.0) << "no depth barrier";
		table::CompareWithModel(row, scene.state, before, Read(target));
	}
	// Counted since SetUp, because r was reset before the device was made and Clear does not touch
	// this field. Passes made during device creation are therefore included.
	EXPECT_EQ(r.depthInputPasses, 0u);
}
