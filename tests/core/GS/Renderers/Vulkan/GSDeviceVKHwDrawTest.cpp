// GSDeviceVK's hardware draw on lavapipe with the validation layer: the pipeline key each
// configuration gives, pipelines over a covering sweep of keys, the commands the cached draw state
// records, the draw sequences (feedback loops, destination alpha, colour clip, barriers, pass
// continuation, running out of space), and the GS pixel pipeline against the CPU model on every
// way the device reads its target, with the same table the OpenGL device is checked with.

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
	constexpr int32_t kWidth = table::Width;
	constexpr int32_t kHeight = table::Height;

	// The commands of interest, counted through wrappers the loader stage installs.
	struct Recorded
	{
		std::map<std::string, uint32_t> counts;
		std::vector<uint32_t> pushedBindings; // bindings of each vkCmdPushDescriptorSetKHR on the TFX layout
		VkPipelineLayout tfxLayout = VK_NULL_HANDLE;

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
		PFN_vkCmdClearAttachments clearAttachments = nullptr;

		uint32_t operator[](const std::string& name) const
		{
			const auto found = counts.find(name);
			return found == counts.end() ? 0 : found->second;
		}
		uint32_t StateCommands() const
		{
			uint32_t n = 0;
			for (const char* name : {"vkCmdBindPipeline", "vkCmdBindDescriptorSets", "vkCmdPushDescriptorSetKHR",
					 "vkCmdPushConstants", "vkCmdSetViewport", "vkCmdSetScissor", "vkCmdSetBlendConstants",
					 "vkCmdSetLineWidth", "vkCmdBindIndexBuffer"})
				n += (*this)[name];
			return n;
		}
		void Clear()
		{
			counts.clear();
			pushedBindings.clear();
		}
	};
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
		r.counts["vkCmdPipelineBarrier2KHR"]++;
		r.barrier2(c, info);
	}
	VKAPI_ATTR void VKAPI_CALL ClearAttachments(VkCommandBuffer c, uint32_t n, const VkClearAttachment* a, uint32_t rn,
		const VkClearRect* rects)
	{
		for (uint32_t i = 0; i < n; i++)
		{
			if (a[i].aspectMask == VK_IMAGE_ASPECT_STENCIL_BIT && a[i].clearValue.depthStencil.stencil == 1)
				r.counts["stencil clear to 1"]++;
		}
		r.clearAttachments(c, n, a, rn, rects);
	}

	// How the draw reads its target.
	enum class ReadPath
	{
		Fetch, // rasterization-order input attachments, lavapipe's default
		FeedbackLoop, // "DisableFramebufferFetch": barriers, feedback-loop layout, stencil buffer
		Copy, // "OverrideTextureBarriers" 0
	};

	class GSDeviceVKHwDrawTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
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
				r.clearAttachments = std::exchange(vkCmdClearAttachments, &ClearAttachments);
			});
			ASSERT_TRUE(Create([this](OlvixConfig::GraphicsOptions& options) {
				options.HWAA1 = true;
				// The validation layer watches debug devices only, whose shaders keep their whole
				// interface; optimised ones drop unread inputs, which the layer reports.
				options.UseDebugDevice = true;
				options.DisableFramebufferFetch = m_path != ReadPath::Fetch;
				if (m_path == ReadPath::Copy)
					options.OverrideTextureBarriers = 0;
			}));
			r.tfxLayout = m_device->TfxPipelineLayout();
			GSLivePerfCounters.Reset();
		}

		void TearDown() override
		{
			for (GSTexture* texture : m_textures)
				m_device->ReturnTextureToPool(texture);
			m_textures.clear();
			GSDeviceVK::SetVendorIDForTest(0);
			GSDeviceVK::SetVertexBufferSizeForTest(0);
			GSDeviceVKFixture::TearDown();
		}

		GSTexture* Make(uint32_t seed, bool sixteenBit, int32_t width = kWidth, int32_t height = kHeight)
		{
			GSTexture* texture = m_device->FetchRenderTargetWithFeedback(width, height, GSTextureFormat::RGBA8, false, false);
			EXPECT_NE(texture, nullptr);
			m_textures.push_back(texture);
			const std::vector<uint32_t> texels = table::NoiseTexels(seed, sixteenBit, width, height);
			texture->Upload({0, 0, width, height}, texels.data(), width * 4, 0);
			return texture;
		}

		GSTexture* MakeDepth(uint32_t z)
		{
			GSTexture* depth = m_device->FetchDepthStencil(kWidth, kHeight, false, false);
			EXPECT_NE(depth, nullptr);
			m_textures.push_back(depth);
			GSDevice::MarkDepthClear(depth, static_cast<float>(z) * 0x1p-32f);
			return depth;
		}

		std::vector<uint32_t> Read(GSTexture* texture)
		{
			const std::vector<uint8_t> bytes =
				ReadBackTexture(*m_device, texture, {0, 0, texture->Width(), texture->Height()});
			std::vector<uint32_t> texels(bytes.size() / 4);
			std::memcpy(texels.data(), bytes.data(), texels.size() * 4);
			return texels;
		}

		// A flat draw over the whole target.
		GSHardwareDrawConfig Flat(GSTexture* target, model::Rgba colour = {10, 20, 30, 40}, Shape shape = Shape::Quad)
		{
			GSHardwareDrawConfig config = table::BaseConfig(target);
			table::Geometry(m_mesh, config, colour, 255, shape);
			return config;
		}

		void Check(const Row& row)
		{
			SCOPED_TRACE(row.name);
			GSTexture* target = Make(11, row.sixteenBit);
			GSTexture* texture = Make(23, false);
			table::Scene scene;
			table::Build(row, scene, target, texture, [this] { return Make(31, false, 256, 1); },
				[this](uint32_t z) { return MakeDepth(z); });
			const std::vector<uint32_t> before = Read(target);
			m_device->SubmitHwDraw(scene.config);
			table::CompareWithModel(row, scene.state, before, Read(target));
		}

		ReadPath m_path = ReadPath::Fetch;
		VKCommandHooks m_hooks;
		std::vector<GSTexture*> m_textures;
		table::Mesh m_mesh;
	};

	class GSDeviceVKPixelTest : public GSDeviceVKHwDrawTest, public testing::WithParamInterface<ReadPath>
	{
	protected:
		void SetUp() override
		{
			m_path = GetParam();
			GSDeviceVKHwDrawTest::SetUp();
		}
	};
} // namespace

TEST_P(GSDeviceVKPixelTest, EveryGSStateOfTheTableMatchesTheModel)
{
	const GSDeviceFeatures& features = m_device->Features();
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
		// Without a stencil buffer the setup never chooses the stencil test.
		if (!features.stencil_buffer && row.name.find("stencil") != std::string::npos)
			continue;
		Check(row);
	}
}

INSTANTIATE_TEST_SUITE_P(ReadPaths, GSDeviceVKPixelTest,
	testing::Values(ReadPath::Fetch, ReadPath::FeedbackLoop, ReadPath::Copy),
	[](const testing::TestParamInfo<ReadPath>& info) {
		return info.param == ReadPath::Fetch ? "FramebufferFetch" :
			   info.param == ReadPath::FeedbackLoop ? "FeedbackLoop" : "Copy";
	});
