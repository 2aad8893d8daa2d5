// GSDeviceVK's creation steps after the logical device, on lavapipe with the validation layer:
// the null objects and the TFX source, the render-pass cache with the hardware draw's table and
// the fixed passes, restarts, the layouts and the persistent uniform set, the fixed buffers with
// the sprite index buffer, and a failure of each buffer.

#include "VKDeviceTestUtil.h"

#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "core/Config/DataFolders.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace
{
	// The tests call Create() themselves, so each can first put in place the options, hooks or
	// resource folder that creation is to see.
	class GSDeviceVKResourcesTest : public GSDeviceVKFixture
	{
	};

	// The key of a TFX table entry from its indices, by the rules alone: bit arithmetic on the
	// Vulkan enumerator values.
	uint32_t ExpectedTfxKey(uint32_t c, uint32_t d, uint32_t f, uint32_t s, uint32_t fb, uint32_t ds, uint32_t cop,
		uint32_t dop, bool stencilBuffer)
	{
		// The key holds the raw VkFormat values in eight bits each: R8G8B8A8_UNORM is 37 (0x25)
		// and D32_SFLOAT_S8_UINT is 130, so both formats fit below bit 16. An attachment that is
		// absent has format 0, VK_FORMAT_UNDEFINED.
		const uint32_t colourFormat = c ? (f ? VK_FORMAT_R16G16B16A16_UNORM : VK_FORMAT_R8G8B8A8_UNORM) : 0;
		const uint32_t depthFormat = d ? (stencilBuffer ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT) : 0;
		// The load operations are Vulkan's own numbers: 0 load, 1 clear, 2 don't care; for stores,
		// 0 is store and 1 don't care. An absent attachment gets don't care for both, whatever cop
		// or dop says, and that is what makes entries collapse onto one key.
		const uint32_t colourLoad = c ? cop : 2;
		const uint32_t colourStore = c ? 0 : 1;
		const uint32_t depthLoad = d ? dop : 2;
		const uint32_t depthStore = d ? 0 : 1;
		// Stencil is loaded only when the entry asks for it, has depth, and the depth format
		// carries stencil bits. Without a stencil buffer the s index changes nothing in the key.
		const uint32_t stencilLoad = (d && s && stencilBuffer) ? 0 : 2;
		// Example: colour only, f, fb, ds and cop all 0, gives 0x25 for the format, 0x100000 and
		// 0x200000 for the unused depth load and store, 0x800000 for the stencil load and
		// 0x1000000 for the bit every entry sets: 0x1B00025.
		return colourFormat | depthFormat << 8 | colourLoad << 16 | colourStore << 18 | depthLoad << 19 | depthStore << 21 |
			   stencilLoad << 22 | 1u << 24 | fb << 25 | ds << 26;
	}
} // namespace

TEST_F(GSDeviceVKResourcesTest, CreationMakesTheNullObjectsAndReadsTheTfxSource)
{
	ASSERT_TRUE(Create());
	GSTextureVK* null = m_device->NullTexture();
	ASSERT_NE(null, nullptr);
	EXPECT_EQ(null->Size(), (GSSize{1, 1}));
	EXPECT_EQ(null->Kind(), KindRenderTarget | KindFeedback | KindStorage);
	// General is the layout Vulkan requires for storage access, and it also permits attachment and
	// sampled use, so one image can stand in for each of the kinds checked above.
	EXPECT_EQ(null->GetLayout(), GSTextureVK::Layout::General);
	EXPECT_NE(m_device->NullFramebuffer(), VK_NULL_HANDLE);
	// Compares the whole text with the staged file, so a truncated or altered read fails as well.
	EXPECT_EQ(m_device->TfxSource(), kvex::test::ReadFile(kvex::test::StagedResources::Folder() + "/shaders/vulkan/tfx.glsl"));
	EXPECT_NE(m_device->UtilitySetLayout(), VK_NULL_HANDLE);
	EXPECT_NE(m_device->UtilityPipelineLayout(), VK_NULL_HANDLE);
	EXPECT_NE(m_device->TfxUniformSetLayout(), VK_NULL_HANDLE);
	EXPECT_NE(m_device->TfxTextureSetLayout(), VK_NULL_HANDLE);
	EXPECT_NE(m_device->TfxPipelineLayout(), VK_NULL_HANDLE);
	EXPECT_NE(m_device->TfxUniformDescriptorSet(), VK_NULL_HANDLE);
	// Teardown gives everything back: the validation layer reports what is left at the device's end.
}

TEST_F(GSDeviceVKResourcesTest, MissingTfxSourceFailsCreationWithItsReport)
{
	kvex::test::TempDir empty;
	// Has to be set before Create(), which reads the shader source while it runs.
	DataFolders::Resources = empty.path();
	kvex::test::LogCapture log;
	EXPECT_FALSE(Create());
	EXPECT_TRUE(log.contains("ReportErrorAsync: GS: Failed to read shaders/vulkan/tfx.glsl."));
}

TEST_F(GSDeviceVKResourcesTest, TfxTableCarriesTheKeysOfItsRulesAndEqualKeysShareAPass)
{
	// Noted over both rounds, so the check at the end proves that the stencil formats and stencil
	// loads were really exercised and not only the branch without them.
	bool sawStencil = false;
	for (const bool disableFetch : {false, true})
	{
		SCOPED_TRACE(disableFetch);
		ASSERT_TRUE(Create([disableFetch](auto& o) { o.DisableFramebufferFetch = disableFetch; }));
		const bool stencil = m_device->Features().stencil_buffer;
		sawStencil |= stencil;
		// Both maps live for one device only: handles of a destroyed device mean nothing to the
		// next one and their values may come up again.
		std::map<uint32_t, VkRenderPass> byKey;
		std::map<VkRenderPass, uint32_t> byPass;
		for (uint32_t c = 0; c < 2; c++)
		for (uint32_t d = 0; d < 2; d++)
		for (uint32_t f = 0; f < 2; f++)
		for (uint32_t s = 0; s < 2; s++)
		for (uint32_t fb = 0; fb < 2; fb++)
		for (uint32_t ds = 0; ds < 2; ds++)
		for (uint32_t cop = 0; cop < 3; cop++)
		for (uint32_t dop = 0; dop < 3; dop++)
		{
			// Compared with the key worked out independently above, this catches both a wrong
			// index order and a table filled by the wrong rule.
			const uint32_t index = GSDeviceVK::TfxRenderPassIndex(c, d, f, s, fb, ds, cop, dop);
			ASSERT_LT(index, GSDeviceVK::NumTfxRenderPasses);
			const VkRenderPass pass = m_device->TfxRenderPass(index);
			const uint32_t key = ExpectedTfxKey(c, d, f, s, fb, ds, cop, dop, stencil);
			ASSERT_NE(pass, VK_NULL_HANDLE);
			ASSERT_EQ(m_device->RenderPassKeyOf(pass), key) << index;
			// One pass per key: entries whose key ignores an index share it, others do not.
			EXPECT_EQ(byKey.emplace(key, pass).first->second, pass) << index;
			// The reverse direction: emplace leaves an earlier entry in place, so a handle already
			// seen with another key shows up here. With neither colour nor depth, for instance,
			// 144 entries have only four keys, one for each pair of fb and ds.
			EXPECT_EQ(byPass.emplace(pass, key).first->second, key) << index;
		}
		// Six two-way indices and two three-way ones: 64 * 9 = 576.
		EXPECT_EQ(GSDeviceVK::NumTfxRenderPasses, 576u);
		// Outermost first: the last index varies fastest.
		EXPECT_EQ(GSDeviceVK::TfxRenderPassIndex(0, 0, 0, 0, 0, 0, 0, 1), 1u);
		// dop takes three values, so one step of cop moves the index by 3.
		EXPECT_EQ(GSDeviceVK::TfxRenderPassIndex(0, 0, 0, 0, 0, 0, 1, 0), 3u);
		// One step of c skips all the combinations below it: 32 * 9 = 288.
		EXPECT_EQ(GSDeviceVK::TfxRenderPassIndex(1, 0, 0, 0, 0, 0, 0, 0), 288u);
		Destroy();
	}
	EXPECT_TRUE(sawStencil) << "lavapipe gave no stencil buffer either way";
}

TEST_F(GSDeviceVKResourcesTest, FixedPassesHaveTheirKeys)
{
	for (const bool disableFetch : {false, true})
	{
		SCOPED_TRACE(disableFetch);
		ASSERT_TRUE(Create([disableFetch](auto& o) { o.DisableFramebufferFetch = disableFetch; }));
		const bool stencil = m_device->Features().stencil_buffer;
		// The depth format sits in bits 8 to 15, so D is 0x8200 with stencil and 0x7E00 without.
		const uint32_t D = (stencil ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT) << 8;
		using P = GSDeviceVK::FixedRenderPass;
		// Same bit layout as the TFX keys. In the colour rows the digit that goes 0, 1, 2 is the
		// colour load operation in bits 16 and 17; in the depth rows the steps of 0x80000 are the
		// depth load operation in bits 19 and 20. The destination-alpha pass with stencil has
		// 0x400000, a stencil clear, and leaves bit 24 unset. Its absent colour attachment has
		// zeros for load and store, unlike the utility depth passes.
		const std::pair<P, uint32_t> expected[] = {
			{P::UtilityColourLoad, 0x1B00025},
			{P::UtilityColourClear, 0x1B10025},
			{P::UtilityColourDiscard, 0x1B20025},
			{P::UtilityDepthLoad, 0x1860000 + D},
			{P::UtilityDepthClear, 0x18E0000 + D},
			{P::UtilityDepthDiscard, 0x1960000 + D},
			{P::DestinationAlphaSetup, stencil ? 0x400000 + D : 0x1800000 + D},
		};
		for (const auto& [pass, key] : expected)
		{
			SCOPED_TRACE(static_cast<int>(pass));
			// The key is looked up from the handle, so this checks that the cache registered the
			// pass as well as how it was described.
			EXPECT_EQ(m_device->RenderPassKeyOf(m_device->GetFixedRenderPass(pass)), key);
		}
		Destroy();
	}
}

TEST_F(GSDeviceVKResourcesTest, RestartingTurnsClearsIntoLoadsAndKeepsOtherPasses)
{
	ASSERT_TRUE(Create([](auto& o) { o.DisableFramebufferFetch = true; }));
	const auto tfx = [this](uint32_t cop, uint32_t dop, uint32_t s = 0) {
		return m_device->TfxRenderPass(GSDeviceVK::TfxRenderPassIndex(1, 1, 0, s, 0, 0, cop, dop));
	};
	// Colour and depth cleared: both loaded.
	EXPECT_EQ(m_device->GetRenderPassForRestarting(tfx(1, 1)), tfx(0, 0));
	// Only a clear changes; a don't care (2) beside it has to stay, since turning it into a load
	// would be a different pass.
	EXPECT_EQ(m_device->GetRenderPassForRestarting(tfx(1, 2)), tfx(0, 2));
	EXPECT_EQ(m_device->GetRenderPassForRestarting(tfx(2, 1)), tfx(2, 0));
	// Nothing cleared: the same pass.
	for (const VkRenderPass pass : {tfx(0, 0), tfx(2, 2), tfx(0, 2)})
		EXPECT_EQ(m_device->GetRenderPassForRestarting(pass), pass);

	// The stencil clear of the destination-alpha set-up becomes a load: a new pass of the cache.
	const VkRenderPass setup = m_device->GetFixedRenderPass(GSDeviceVK::FixedRenderPass::DestinationAlphaSetup);
	// Taken before the restart pass is asked for, so the growth by exactly one can be measured.
	const size_t before = m_device->RenderPassCacheSize();
	const VkRenderPass restarted = m_device->GetRenderPassForRestarting(setup);
	if (m_device->Features().stencil_buffer)
	{
		ASSERT_NE(restarted, setup);
		EXPECT_EQ(m_device->RenderPassCacheSize(), before + 1);
		// Masking bits 22 and 23 turns the stencil load operation from 1, clear, into 0, load.
		// Every other bit must survive: 0x400000 + D becomes D.
		EXPECT_EQ(*m_device->RenderPassKeyOf(restarted), *m_device->RenderPassKeyOf(setup) & ~(3u << 22));
		// A second request finds the pass made by the first; the cache must not grow on each
		// restart.
		EXPECT_EQ(m_device->GetRenderPassForRestarting(setup), restarted);
		EXPECT_EQ(m_device->RenderPassCacheSize(), before + 1);
	}

	// A pass the cache does not hold comes back as it is.
	Vulkan::RenderPassBuilder builder;
	// It clears its colour attachment on purpose: a pass with a clear would be exchanged if the
	// cache knew its handle.
	builder.AddColorAttachment(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR,
		VK_ATTACHMENT_STORE_OP_STORE);
	const VkRenderPass foreign = builder.Create(m_device->Device());
	ASSERT_NE(foreign, VK_NULL_HANDLE);
	EXPECT_EQ(m_device->GetRenderPassForRestarting(foreign), foreign);
	// The cache doesn't own this pass, so the test destroys it while the device still exists.
	vkDestroyRenderPass(m_device->Device(), foreign, nullptr);
}

TEST_F(GSDeviceVKResourcesTest, FixedBuffersHaveTheirSizesAndTheSpriteIndicesAreTheQuadList)
{
	ASSERT_TRUE(Create());
	const struct
	{
		VKStreamBuffer& buffer;
		uint32_t size;
	} buffers[] = {
		{m_device->VertexStreamBuffer(), 32u << 20},
		{m_device->IndexStreamBuffer(), 16u << 20},
		{m_device->VertexShaderIndexBuffer(), m_device->Features().aa1_emulation ? 16u << 20 : 4u},
		{m_device->VertexUniformStreamBuffer(), 8u << 20},
		{m_device->FragmentUniformStreamBuffer(), 8u << 20},
		{m_device->TextureUploadBuffer(), 64u << 20},
	};
	for (const auto& b : buffers)
	{
		EXPECT_TRUE(b.buffer.IsValid());
		EXPECT_EQ(b.buffer.GetCurrentSize(), b.size);
	}
	EXPECT_EQ(m_device->BoundIndexBuffer(), m_device->IndexStreamBuffer().GetBuffer());
	// An assertion, not an expectation, because the draws below bind this buffer.
	ASSERT_NE(m_device->ExpandIndexBuffer(), VK_NULL_HANDLE);

	// Quads q draw the points 4q ... 4q + 3 of the 16 x 16 target; 196596 bytes hold 16383 quads,
	// the last of which starts at 65532.
	EXPECT_EQ(GSDeviceVK::ExpandIndexBufferSize, 196596u);
	VKTestTarget target(*m_device);
	// The first quad, one in the middle and the last that fits the target: 64 quads of four points
	// fill its 256 pixels.
	const uint32_t quads[] = {0, 7, 63};
	target.Record(m_device->CurrentCommandBuffer(), target.PointPipeline(), [&](VkCommandBuffer commands) {
		// 16-bit indices, six to a quad, make 12 bytes each, and 16383 * 12 is the 196596 checked
		// above.
		vkCmdBindIndexBuffer(commands, m_device->ExpandIndexBuffer(), 0, VK_INDEX_TYPE_UINT16);
		for (const uint32_t quad : quads)
			vkCmdDrawIndexed(commands, 6, 1, quad * 6, 0, 0);
	});
	// The draws are only recorded so far; they must be submitted and finished before the pixels
	// are compared.
	m_device->FlushCommandBuffer(GSDeviceVK::WaitType::Sleep);
	std::vector<uint32_t> expected(VKTestTarget::Size * VKTestTarget::Size, 0);
	for (const uint32_t quad : quads)
		for (uint32_t i = 0; i < 4; i++)
			expected[quad * 4 + i] = 0xFFFFFFFFu;
	// The whole target is compared, so an index that strays to a neighbouring quad fails too. Quad
	// 7 starts at index 42 and may light only pixels 28 to 31.
	EXPECT_EQ(target.Pixels(), expected);
}

TEST_F(GSDeviceVKResourcesTest, EachBufferThatCannotBeMadeReportsItsMessage)
{
	// Static because the replacement for vkCreateBuffer has to convert to a plain function pointer
	// and so can't capture anything.
	static int s_calls;
	static int s_failAt;
	static PFN_vkCreateBuffer s_real;
	VKCommandHooks hooks;
	hooks.OnStage(Vulkan::EntryPointGroup::Device, [] {
		// std::exchange installs the replacement and hands back the loaded entry point, which the
		// replacement then forwards to.
		s_real = std::exchange(vkCreateBuffer, [](VkDevice device, const VkBufferCreateInfo* info,
													const VkAllocationCallbacks* callbacks, VkBuffer* buffer) {
			// Counts from 1, so a s_failAt of n fails the nth buffer of a creation and lets the
			// others through.
			if (++s_calls == s_failAt)
				return VK_ERROR_OUT_OF_DEVICE_MEMORY;
			return s_real(device, info, callbacks, buffer);
		});
	});
	// In creation order; the sprite index buffer makes a staging buffer, then its own.
	const char* messages[] = {
		"Failed to allocate vertex buffer",
		"Failed to allocate index buffer",
		"Failed to allocate expansion index buffer (VS resource)",
		"Failed to allocate vertex uniform buffer",
		"Failed to allocate fragment uniform buffer",
		"Failed to allocate texture upload buffer",
		"Failed to allocate expansion index buffer",
		"Failed to allocate expansion index buffer",
	};
	// Entry i belongs to buffer i + 1. A buffer added to creation, or a changed order, needs the
	// same change in the table.
	for (int i = 0; i < static_cast<int>(std::size(messages)); i++)
	{
		SCOPED_TRACE(i);
		s_calls = 0;
		s_failAt = i + 1;
		kvex::test::LogCapture log;
		EXPECT_FALSE(Create());
		const std::vector<std::string> lines = log.lines();
		// Whole lines are compared: the message of the sprite index buffer is also the beginning
		// of the "(VS resource)" one, so a substring search could take one for the other.
		EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("ReportErrorAsync: GS: ") + messages[i]), lines.end())
			<< log.text();
		// Clears away what the failed creation left, so the next round starts afresh.
		Destroy();
	}
	// The count is raised before it is compared and so never equals 0: no buffer fails now, and
	// creation must succeed after all the failures.
	s_failAt = 0;
	ASSERT_TRUE(Create());
}

namespace
{
	// A copy of the fields the tests check, since the create info is only good for the duration of
	// the call.
	struct SamplerRecord
	{
		VkFilter mag;
		VkFilter min;
		VkSamplerMipmapMode mip;
		VkSamplerAddressMode u;
		VkSamplerAddressMode v;
		VkSamplerAddressMode w;
		float maxLod;
		VkBool32 anisotropy;
		float maxAnisotropy;
	};
	// At namespace scope because the captureless replacements below write to it. SetUp() resets
	// this state, as it would otherwise carry over between tests.
	std::vector<SamplerRecord> s_samplers;
	int s_destroyedSamplers;
	bool s_failSamplers;
	PFN_vkCreateSampler s_realCreateSampler;
	PFN_vkDestroySampler s_realDestroySampler;

	class GSDeviceVKSamplerTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKFixture::SetUp();
			s_samplers.clear();
			s_destroyedSamplers = 0;
			s_failSamplers = false;
			// Registered before the test body calls Create(), so the samplers made during creation
			// are recorded too.
			m_hooks.OnStage(Vulkan::EntryPointGroup::Device, [] {
				s_realCreateSampler = std::exchange(vkCreateSampler, [](VkDevice device, const VkSamplerCreateInfo* info,
																		  const VkAllocationCallbacks* callbacks, VkSampler* sampler) {
					// Recorded before the failure switch is looked at, so the size of s_samplers
					// counts attempts and not successes.
					s_samplers.push_back({info->magFilter, info->minFilter, info->mipmapMode, info->addressModeU,
						info->addressModeV, info->addressModeW, info->maxLod, info->anisotropyEnable, info->maxAnisotropy});
					if (s_failSamplers)
						return VK_ERROR_OUT_OF_HOST_MEMORY;
					return s_realCreateSampler(device, info, callbacks, sampler);
				});
				s_realDestroySampler = std::exchange(vkDestroySampler, [](VkDevice device, VkSampler sampler,
																		   const VkAllocationCallbacks* callbacks) {
					s_destroyedSamplers++;
					s_realDestroySampler(device, sampler, callbacks);
				});
			});
		}

		// A member rather than a local of SetUp(), since the hooks are needed later, when the test
		// creates its device.
		VKCommandHooks m_hooks;
	};
} // namespace

TEST_F(GSDeviceVKSamplerTest, EverySelectorGetsTheFiltersAddressingAndLodOfItsBits)
{
	ASSERT_TRUE(Create());
	// Creation made the point and linear samplers of the utility passes.
	ASSERT_EQ(s_samplers.size(), 2u);
	EXPECT_NE(m_device->PointSampler(), VK_NULL_HANDLE);
	EXPECT_EQ(m_device->UtilitySampler(), m_device->PointSampler());
	EXPECT_EQ(m_device->TfxSampler(), m_device->PointSampler());
	EXPECT_EQ(m_device->GetSampler(0), m_device->PointSampler());
	EXPECT_EQ(m_device->GetSampler(4), m_device->LinearSampler());
	// Selectors 0 and 4 are answered from the cache: asking for them recorded no new creation.
	EXPECT_EQ(s_samplers.size(), 2u);

	for (uint32_t selector = 0; selector < 0x80; selector++)
	{
		// These two exist since creation, so they would leave no record to check.
		if (selector == 0 || selector == 4)
			continue;
		SCOPED_TRACE(selector);
		s_samplers.clear();
		const VkSampler sampler = m_device->GetSampler(selector);
		EXPECT_NE(sampler, VK_NULL_HANDLE);
		ASSERT_EQ(s_samplers.size(), 1u);
		// The rules, by the mode of bits 3-5: 0 nearest and 1 linear (both as bit 2 says), 2 and
		// 3 nearest, 4 and 5 linear minification; 3 and 5 linear between levels.
		const uint32_t mode = (selector >> 3) & 7;
		const VkFilter biln = (selector & 4) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
		const SamplerRecord& r = s_samplers[0];
		EXPECT_EQ(r.mag, biln);
		// Modes 6 and 7 are walked as well and count as linear minification with nearest between
		// levels. Example: 0x2F has bits 0 to 2 set and mode 5, so it repeats both ways and is
		// linear in all three filters.
		EXPECT_EQ(r.min, mode < 2 ? biln : (mode >= 4 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST));
		EXPECT_EQ(r.mip, (mode == 3 || mode == 5) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST);
		EXPECT_EQ(r.u, (selector & 1) ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
		EXPECT_EQ(r.v, (selector & 2) ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
		EXPECT_EQ(r.w, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
		// In modes 0 and 1 levels are picked by nearest, so a level of detail of at most 0.25
		// rounds to the base level. It isn't 0 because the minification filter applies only above
		// 0.
		EXPECT_EQ(r.maxLod, ((selector & 0x40) || mode < 2) ? 0.25f : VK_LOD_CLAMP_NONE);
		EXPECT_EQ(r.anisotropy, VK_FALSE) << "off by default";
		// Cached: asked again, nothing new is made.
		EXPECT_EQ(m_device->GetSampler(selector), sampler);
		EXPECT_EQ(s_samplers.size(), 1u);
	}
}

// "MaxAnisotropy" reaches the bilinear samplers of hardware draws within the device's limit; the
// utility samplers and unfiltered ones stay without. The validation layer watches that the
// feature was enabled.
TEST_F(GSDeviceVKSamplerTest, AnisotropyReachesTheBilinearSamplers)
{
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.MaxAnisotropy = 16; }));
	const VkPhysicalDeviceProperties& properties = m_device->DeviceProperties();
	if (properties.limits.maxSamplerAnisotropy < 2.0f)
		GTEST_SKIP() << "the device filters without anisotropy (Mesa's lavapipe, package mesa-vulkan-drivers, does)";
	// The option asks for 16; a device limit below that wins, rounded down to a whole number.
	const float expected = std::min(16.0f, std::floor(properties.limits.maxSamplerAnisotropy));
	ASSERT_EQ(s_samplers.size(), 2u);
	// The second of these is the linear utility sampler: it filters, yet stays without anisotropy.
	EXPECT_EQ(s_samplers[0].anisotropy, VK_FALSE);
	EXPECT_EQ(s_samplers[1].anisotropy, VK_FALSE);
	for (uint32_t selector = 0; selector < 0x80; selector++)
	{
		if (selector == 0 || selector == 4)
			continue;
		SCOPED_TRACE(selector);
		s_samplers.clear();
		ASSERT_NE(m_device->GetSampler(selector), VK_NULL_HANDLE);
		ASSERT_EQ(s_samplers.size(), 1u);
		// Bit 2 alone decides. Selector 0x20 minifies linearly through its mode but has bit 2
		// clear, so it gets none.
		const bool filtered = (selector & 4) != 0;
		EXPECT_EQ(s_samplers[0].anisotropy, filtered ? VK_TRUE : VK_FALSE);
		EXPECT_EQ(s_samplers[0].maxAnisotropy, filtered ? expected : 1.0f);
	}
	EXPECT_EQ(TakeValidationMessages(), "");
}

TEST_F(GSDeviceVKSamplerTest, ResetDestroysEverySamplerAndTheNextUseMakesItAgain)
{
	ASSERT_TRUE(Create());
	const VkSampler repeat = m_device->GetSampler(0x2F);
	ASSERT_NE(repeat, VK_NULL_HANDLE);
	// The counter of the command buffer being recorded, which might refer to the samplers about to
	// go.
	const uint64_t recording = m_device->CurrentFenceCounter();
	const size_t cached = m_device->SamplerCacheSize();
	s_samplers.clear();
	m_device->ResetSamplers();
	// The frame that may use them was executed and waited for first.
	EXPECT_GT(m_device->CurrentFenceCounter(), recording);
	EXPECT_GE(m_device->CompletedFenceCounter(), recording);
	EXPECT_EQ(s_destroyedSamplers, static_cast<int>(cached));
	// Only the two utility samplers are made again at once.
	EXPECT_EQ(s_samplers.size(), 2u);
	// The sampler for 0x2F is gone from the cache until someone asks for it again.
	EXPECT_EQ(m_device->SamplerCacheSize(), 2u);
	EXPECT_EQ(m_device->TfxSampler(), m_device->PointSampler());
	m_device->GetSampler(0x2F);
	// Two utility samplers and the new one. The count is checked rather than the handle, as a
	// driver may hand out the old value again.
	EXPECT_EQ(s_samplers.size(), 3u);
}

TEST_F(GSDeviceVKSamplerTest, ASamplerThatCannotBeMadeDrawsWithThePointSampler)
{
	ASSERT_TRUE(Create());
	kvex::test::LogCapture log;
	// Set only after Create(), which needs its point and linear samplers to succeed.
	s_failSamplers = true;
	s_samplers.clear();
	EXPECT_EQ(m_device->GetSampler(0x13), m_device->PointSampler());
	// The fallback is remembered for the selector, so a failing driver isn't asked again at each
	// draw.
	EXPECT_EQ(m_device->GetSampler(0x13), m_device->PointSampler());
	// One attempt, one report.
	EXPECT_EQ(s_samplers.size(), 1u);
	const std::vector<std::string> lines = log.lines();
	// Counts lines instead of searching once, so a report repeated by the second request would
	// fail the test.
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
				  [](const std::string& line) { return line.find("selector 0x13") != std::string::npos; }),
		1);
	EXPECT_TRUE(log.contains("(GetSampler) vkCreateSampler() failed: "));
}
