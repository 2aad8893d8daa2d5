// GSDeviceVK: the render-pass cache with its packed keys, the hardware draw's table of passes, the
// fixed passes of the utility draws, and the texture formats' Vulkan formats.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/VKBuilders.h"

namespace
{
	// A render pass is described by a 27-bit key: two formats, six load and store ops and two
	// flags, at the shifts below. MakeRenderPassKey packs the key, GetRenderPassForKey looks it up
	// and on a miss unpacks it and builds the pass, and CreateRenderPasses fills its two tables
	// through the same cache. GetRenderPassForRestarting edits the load fields inside a key, so
	// the shifts must stay in step with the field widths: a format takes eight bits, a load op
	// two, a store op one.
	constexpr uint32_t kColourFormatShift = 0;
	constexpr uint32_t kDepthFormatShift = 8;
	constexpr uint32_t kColourLoadShift = 16;
	constexpr uint32_t kColourStoreShift = 18;
	constexpr uint32_t kDepthLoadShift = 19;
	constexpr uint32_t kDepthStoreShift = 21;
	constexpr uint32_t kStencilLoadShift = 22;
	constexpr uint32_t kStencilStoreShift = 24;
	constexpr uint32_t kColourFeedbackBit = 1u << 25;
	constexpr uint32_t kDepthSamplingBit = 1u << 26;
	// Two bits hold LOAD (0), CLEAR (1) and DONT_CARE (2). Load ops that extensions add have far
	// larger values and would be cut to one of the four patterns.
	constexpr uint32_t kLoadOpMask = 3;

	// Unpack fills this by position. Swapping two members of the same type still compiles but
	// exchanges, for example, the depth and stencil load ops.
	struct UnpackedKey
	{
		VkFormat colour_format;
		VkFormat depth_format;
		VkAttachmentLoadOp colour_load;
		VkAttachmentStoreOp colour_store;
		VkAttachmentLoadOp depth_load;
		VkAttachmentStoreOp depth_store;
		VkAttachmentLoadOp stencil_load;
		VkAttachmentStoreOp stencil_store;
		bool colour_feedback;
		bool depth_sampling;
	};

	// Inverse of MakeRenderPassKey for values that fit their fields. The key 0x1B10025 gives
	// colour format 0x25 (R8G8B8A8_UNORM), no depth format, colour CLEAR and STORE, and DONT_CARE
	// for the depth and stencil ops.
	UnpackedKey Unpack(uint32_t key)
	{
		return {static_cast<VkFormat>((key >> kColourFormatShift) & 0xFF), static_cast<VkFormat>((key >> kDepthFormatShift) & 0xFF),
			static_cast<VkAttachmentLoadOp>((key >> kColourLoadShift) & kLoadOpMask),
			static_cast<VkAttachmentStoreOp>((key >> kColourStoreShift) & 1),
			static_cast<VkAttachmentLoadOp>((key >> kDepthLoadShift) & kLoadOpMask),
			static_cast<VkAttachmentStoreOp>((key >> kDepthStoreShift) & 1),
			static_cast<VkAttachmentLoadOp>((key >> kStencilLoadShift) & kLoadOpMask),
			static_cast<VkAttachmentStoreOp>((key >> kStencilStoreShift) & 1), (key & kColourFeedbackBit) != 0,
			(key & kDepthSamplingBit) != 0};
	}

	// The table's colour formats and load ops by index.
	constexpr VkFormat kTfxColourFormats[GSDeviceVK::NumTfxColourFormats] = {
		VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_UNORM};
	// The positions are the colourLoad and depthLoad arguments of TfxRenderPassKey and feed the
	// table index too, so reordering them changes which pass an index selects.
	constexpr VkAttachmentLoadOp kLoadOps[GSDeviceVK::NumLoadOps] = {
		VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_LOAD_OP_DONT_CARE};

	constexpr uint32_t kColourLayout = 2; // ColorAttachment
	constexpr uint32_t kDepthLayout = 3; // DepthStencilAttachment
	// Taken for depth that is attached and sampled at once when the device lacks depth_feedback.
	constexpr uint32_t kGeneralLayout = 16;
} // namespace

// Equal arguments give equal keys, and so one shared pass. Each value is masked to its field,
// which means a format numbered above 255, as extension formats are, would lose its upper bits and
// could collide with another. RGBA8 with colour LOAD and STORE and DONT_CARE elsewhere packs to
// 0x1B00025.
uint32_t GSDeviceVK::MakeRenderPassKey(VkFormat colourFormat, VkFormat depthFormat, VkAttachmentLoadOp colourLoad,
	VkAttachmentStoreOp colourStore, VkAttachmentLoadOp depthLoad, VkAttachmentStoreOp depthStore,
	VkAttachmentLoadOp stencilLoad, VkAttachmentStoreOp stencilStore, bool colourFeedback, bool depthSampling)
{
	return (static_cast<uint32_t>(colourFormat) & 0xFF) << kColourFormatShift |
		   (static_cast<uint32_t>(depthFormat) & 0xFF) << kDepthFormatShift |
		   (static_cast<uint32_t>(colourLoad) & kLoadOpMask) << kColourLoadShift |
		   (static_cast<uint32_t>(colourStore) & 1) << kColourStoreShift |
		   (static_cast<uint32_t>(depthLoad) & kLoadOpMask) << kDepthLoadShift |
		   (static_cast<uint32_t>(depthStore) & 1) << kDepthStoreShift |
		   (static_cast<uint32_t>(stencilLoad) & kLoadOpMask) << kStencilLoadShift |
		   (static_cast<uint32_t>(stencilStore) & 1) << kStencilStoreShift | (colourFeedback ? kColourFeedbackBit : 0) |
		   (depthSampling ? kDepthSamplingBit : 0);
}

// The returned handle belongs to the cache and is destroyed in DestroyFixedObjects, so callers
// must not destroy it. It is null when the pass could not be created.
VkRenderPass GSDeviceVK::GetRenderPass(VkFormat colourFormat, VkFormat depthFormat, VkAttachmentLoadOp colourLoad,
	VkAttachmentStoreOp colourStore, VkAttachmentLoadOp depthLoad, VkAttachmentStoreOp depthStore,
	VkAttachmentLoadOp stencilLoad, VkAttachmentStoreOp stencilStore, bool colourFeedback, bool depthSampling)
{
	return GetRenderPassForKey(MakeRenderPassKey(colourFormat, depthFormat, colourLoad, colourStore, depthLoad, depthStore,
		stencilLoad, stencilStore, colourFeedback, depthSampling));
}

// Framebuffer fetch takes precedence: with it the shader reads the target as an input attachment,
// and the feedback-loop layout is left unused even where the extension exists.
bool GSDeviceVK::UsesFeedbackLoopLayout() const
{
	return m_optional_extensions.attachment_feedback_loop_layout && !m_features.framebuffer_fetch;
}

// Layouts and dependencies come from the key and from the device's features, but the features are
// not part of the key. A cached pass is therefore right only while m_features and
// m_optional_extensions keep the values they had when it was built.
VkRenderPass GSDeviceVK::GetRenderPassForKey(uint32_t key)
{
	if (const auto it = m_render_pass_cache.find(key); it != m_render_pass_cache.end())
		return it->second;

	const UnpackedKey k = Unpack(key);
	const bool feedbackLayout = UsesFeedbackLoopLayout();
	const VkImageLayout colourLayout = VKImageLayoutOf(k.colour_feedback ? FeedbackLoopTextureLayout : kColourLayout);
	// Sampled depth needs a layout that permits reading and attachment use together: the
	// feedback-loop one with depth_feedback, the general one without. Depth that is not sampled
	// keeps the attachment layout.
	const VkImageLayout depthLayout = VKImageLayoutOf(
		k.depth_sampling ? (m_features.depth_feedback ? FeedbackLoopTextureLayout : kGeneralLayout) : kDepthLayout);
	// A shader reads the attachment as an input attachment unless the feedback-loop layout lets it
	// sample it; with framebuffer fetch the raster order makes the self-dependency unnecessary.
	const bool asInput = !m_optional_extensions.attachment_feedback_loop_layout || m_features.framebuffer_fetch;
	// Three cases result. Loop layout without fetch: sampled, with self-dependency. Neither: input
	// attachment, with self-dependency. Fetch: input attachment, no self-dependency.
	const bool selfDependency = !m_features.framebuffer_fetch;
	// Sampling counts as a shader read and not as an input-attachment read, so the loop layout
	// needs the extra access bit.
	const VkAccessFlags readAccess = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | (feedbackLayout ? VK_ACCESS_SHADER_READ_BIT : 0);
	// Vulkan requires a barrier recorded inside the pass to fit the self-dependency declared here
	// in stages, access and flags. Code that records such barriers must follow any change to these
	// values.
	const VkDependencyFlags dependencyFlags =
		VK_DEPENDENCY_BY_REGION_BIT | (feedbackLayout ? VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT : 0);

	Vulkan::RenderPassBuilder builder;
	if (k.colour_feedback)
	{
		builder.SetColorSelfDependency(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
			VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
			readAccess, dependencyFlags);
		// This flag makes overlapping fragments read and write colour in rasterization order, so a
		// fragment sees the results of earlier ones without a barrier between draws.
		if (m_features.framebuffer_fetch)
			builder.AddSubpassFlags(VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT);
	}
	// The shader samples depth through its texture slot on every path. Framebuffer fetch orders
	// the colour reads only: a draw reading depth under it is not given depth as an input
	// attachment, and keeps the self-dependency its depth barriers need.
	const bool depthAsInput = asInput && !m_features.framebuffer_fetch;
	// True with and without fetch, because selfDependency is false exactly when fetch is on. Depth
	// becomes an input attachment only when both fetch and the loop-layout extension are absent.
	const bool depthSelfDependency = selfDependency || m_features.framebuffer_fetch;
	const VkAccessFlags depthReadAccess = m_features.framebuffer_fetch ? static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT) : readAccess;
	if (k.depth_sampling)
	{
		builder.SetDepthSelfDependency(VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
			VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
			VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, depthReadAccess, dependencyFlags);
	}
	// An undefined format adds no attachment, and its ops are then ignored. They still count in
	// the key, so two keys that differ only in ignored ops yield two separate passes.
	if (k.colour_format != VK_FORMAT_UNDEFINED)
		builder.AddColorAttachment(colourLayout, k.colour_format, k.colour_load, k.colour_store, k.colour_feedback, asInput,
			selfDependency);
	if (k.depth_format != VK_FORMAT_UNDEFINED)
		builder.AddDepthAttachment(depthLayout, k.depth_format, k.depth_load, k.depth_store, k.stencil_load, k.stencil_store,
			k.depth_sampling, depthAsInput, depthSelfDependency);

	const VkRenderPass renderPass = builder.Create(m_device);
	// A failure is not stored, so the next request for the same key tries to create the pass
	// again.
	if (renderPass)
		m_render_pass_cache.emplace(key, renderPass);
	return renderPass;
}

// Searches the cache by value, in time linear in its size. A pass that did not come from the
// cache, or a null handle, gives nullopt.
std::optional<uint32_t> GSDeviceVK::RenderPassKeyOf(VkRenderPass renderPass) const
{
	for (const auto& [key, pass] : m_render_pass_cache)
	{
		if (pass == renderPass)
			return key;
	}
	return std::nullopt;
}

// Gives the pass to use when an interrupted one is opened again: a CLEAR would wipe what was
// already drawn, so it becomes LOAD. Ops and formats otherwise stay the same, which keeps the pass
// compatible with the framebuffer and pipelines in use. A pass unknown to the cache is returned
// unchanged.
VkRenderPass GSDeviceVK::GetRenderPassForRestarting(VkRenderPass renderPass)
{
	const std::optional<uint32_t> key = RenderPassKeyOf(renderPass);
	if (!key)
		return renderPass;

	uint32_t restarted = *key;
	for (const uint32_t shift : {kColourLoadShift, kDepthLoadShift, kStencilLoadShift})
	{
		// The two bits of the field are emptied before LOAD is put in. With colour CLEAR,
		// 0x1B10025 becomes 0x1B00025.
		if (((restarted >> shift) & kLoadOpMask) == VK_ATTACHMENT_LOAD_OP_CLEAR)
			restarted = (restarted & ~(kLoadOpMask << shift)) | (VK_ATTACHMENT_LOAD_OP_LOAD << shift);
	}
	return restarted == *key ? renderPass : GetRenderPassForKey(restarted);
}

// Arguments of an absent attachment are replaced by fixed values, so indices that differ only in
// them share one key. Without colour, for instance, colourFormat and colourLoad have no effect.
// The two feedback flags are passed through even when their attachment is absent.
uint32_t GSDeviceVK::TfxRenderPassKey(uint32_t colour, uint32_t depth, uint32_t colourFormat, uint32_t stencil,
	uint32_t colourFeedback, uint32_t depthSampling, uint32_t colourLoad, uint32_t depthLoad) const
{
	// Stencil is loaded only if there is a depth attachment and its format has a stencil part. It
	// is not stored afterwards: the draw may test it, but its contents are undefined once the pass
	// ends.
	const bool stencilLoad = depth != 0 && stencil != 0 && m_features.stencil_buffer;
	return MakeRenderPassKey(colour ? kTfxColourFormats[colourFormat] : VK_FORMAT_UNDEFINED,
		depth ? DepthFormat() : VK_FORMAT_UNDEFINED, colour ? kLoadOps[colourLoad] : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		colour ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
		depth ? kLoadOps[depthLoad] : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		depth ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
		stencilLoad ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
		colourFeedback != 0, depthSampling != 0);
}

uint32_t GSDeviceVK::FixedRenderPassKey(FixedRenderPass pass) const
{
	constexpr VkFormat none = VK_FORMAT_UNDEFINED;
	constexpr VkFormat rgba8 = VK_FORMAT_R8G8B8A8_UNORM;
	constexpr VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD;
	constexpr VkAttachmentLoadOp clear = VK_ATTACHMENT_LOAD_OP_CLEAR;
	constexpr VkAttachmentLoadOp dontCare = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
	constexpr VkAttachmentStoreOp store = VK_ATTACHMENT_STORE_OP_STORE;
	constexpr VkAttachmentStoreOp noStore = VK_ATTACHMENT_STORE_OP_DONT_CARE;
	// Follows the stencil_buffer feature, so these passes match the depth textures that
	// LookupNativeFormat describes.
	const VkFormat depth = DepthFormat();
	switch (pass)
	{
		case FixedRenderPass::UtilityColourLoad:
			return MakeRenderPassKey(rgba8, none, load, store, dontCare, noStore, dontCare, noStore, false, false);
		case FixedRenderPass::UtilityColourClear:
			return MakeRenderPassKey(rgba8, none, clear, store, dontCare, noStore, dontCare, noStore, false, false);
		case FixedRenderPass::UtilityColourDiscard:
			return MakeRenderPassKey(rgba8, none, dontCare, store, dontCare, noStore, dontCare, noStore, false, false);
		case FixedRenderPass::UtilityDepthLoad:
			return MakeRenderPassKey(none, depth, dontCare, noStore, load, store, dontCare, noStore, false, false);
		case FixedRenderPass::UtilityDepthClear:
			return MakeRenderPassKey(none, depth, dontCare, noStore, clear, store, dontCare, noStore, false, false);
		case FixedRenderPass::UtilityDepthDiscard:
			return MakeRenderPassKey(none, depth, dontCare, noStore, dontCare, store, dontCare, noStore, false, false);
		// Depth is kept while the stencil starts from a clear and is stored, so that a following
		// hardware draw whose pass loads stencil can test the result.
		case FixedRenderPass::DestinationAlphaSetup:
			// The stencil is cleared and written when there is one; the colour ops only fill the key.
			return m_features.stencil_buffer ?
					   MakeRenderPassKey(none, depth, load, store, load, store, clear, store, false, false) :
					   MakeRenderPassKey(none, depth, load, store, load, store, dontCare, noStore, false, false);
		// The format is read when the key is made. m_present_format must be settled before
		// CreateRenderPasses runs, or the stored pass keeps the old format.
		case FixedRenderPass::Present:
			// The swap chain's format; without a swap chain the present pass draws into RGBA8 targets.
			return MakeRenderPassKey(m_present_format, none, load, store, load, store, dontCare, noStore, false, false);
		// Differs from UtilityColourLoad only in the ops of the absent depth attachment. The key
		// is 0x1800025 instead of 0x1B00025, hence a second cached pass with the same attachment.
		case FixedRenderPass::RGBA8Load:
			return MakeRenderPassKey(rgba8, none, load, store, load, store, dontCare, noStore, false, false);
		case FixedRenderPass::RGBA8Discard:
			return MakeRenderPassKey(rgba8, none, dontCare, store, load, store, dontCare, noStore, false, false);
		// The R32 target starts undefined in the three PrimID passes, so a texel that no draw
		// writes holds no usable value.
		case FixedRenderPass::PrimIDSetupNoDepth:
			return MakeRenderPassKey(VK_FORMAT_R32_SFLOAT, none, dontCare, store, dontCare, noStore, dontCare, noStore, false,
				false);
		case FixedRenderPass::PrimIDSetupDepthLoad:
			return MakeRenderPassKey(VK_FORMAT_R32_SFLOAT, depth, dontCare, store, load, store, dontCare, noStore, false, false);
		case FixedRenderPass::PrimIDSetupDepthClear:
			return MakeRenderPassKey(VK_FORMAT_R32_SFLOAT, depth, dontCare, store, clear, store, dontCare, noStore, false, false);
		// Count names no pass. It falls through to key 0, which has no attachments.
		case FixedRenderPass::Count:
			break;
	}
	return 0;
}

// Builds the passes up front and stops at the first failure; those already made remain in the
// cache for DestroyFixedObjects. Several table entries may hold the same handle, so passes must be
// destroyed through the cache and not through the tables.
bool GSDeviceVK::CreateRenderPasses()
{
	for (uint32_t colour = 0; colour < 2; colour++)
	for (uint32_t depth = 0; depth < 2; depth++)
	for (uint32_t format = 0; format < NumTfxColourFormats; format++)
	for (uint32_t stencil = 0; stencil < 2; stencil++)
	for (uint32_t colourFeedback = 0; colourFeedback < 2; colourFeedback++)
	for (uint32_t depthSampling = 0; depthSampling < 2; depthSampling++)
	for (uint32_t colourLoad = 0; colourLoad < NumLoadOps; colourLoad++)
	for (uint32_t depthLoad = 0; depthLoad < NumLoadOps; depthLoad++)
	{
		// The index and the key must receive the same arguments in the same order, or a draw would
		// look up a pass with other attachments.
		const uint32_t index =
			TfxRenderPassIndex(colour, depth, format, stencil, colourFeedback, depthSampling, colourLoad, depthLoad);
		m_tfx_render_passes[index] = GetRenderPassForKey(
			TfxRenderPassKey(colour, depth, format, stencil, colourFeedback, depthSampling, colourLoad, depthLoad));
		if (!m_tfx_render_passes[index])
			return false;
	}

	// Positions in the array are the enumerator values of FixedRenderPass.
	for (size_t pass = 0; pass < m_fixed_render_passes.size(); pass++)
	{
		m_fixed_render_passes[pass] = GetRenderPassForKey(FixedRenderPassKey(static_cast<FixedRenderPass>(pass)));
		if (!m_fixed_render_passes[pass])
			return false;
	}
	return true;
}

// Keys and texture formats both take the depth format from here, because a framebuffer's image
// must have exactly the format its render pass declares.
VkFormat GSDeviceVK::DepthFormat() const
{
	return m_features.stencil_buffer ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
}

// The table is indexed by the enumerator's value, so a new GSTextureFormat needs its entry at the
// same position.
VkFormat GSDeviceVK::LookupNativeFormat(GSTextureFormat format) const
{
	static constexpr VkFormat formats[GSTextureFormatCount] = {
		VK_FORMAT_UNDEFINED,
		VK_FORMAT_R8G8B8A8_UNORM,
		VK_FORMAT_A2B10G10R10_UNORM_PACK32,
		VK_FORMAT_R16G16B16A16_SFLOAT,
		VK_FORMAT_R16G16B16A16_UNORM,
		VK_FORMAT_D32_SFLOAT_S8_UINT, // the depth format of the device, below
		VK_FORMAT_R32_SFLOAT,
		VK_FORMAT_R8_UNORM,
		VK_FORMAT_R16_UINT,
		VK_FORMAT_R32_UINT,
		VK_FORMAT_R32_SFLOAT,
		VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
		VK_FORMAT_BC2_UNORM_BLOCK,
		VK_FORMAT_BC3_UNORM_BLOCK,
		VK_FORMAT_BC7_UNORM_BLOCK,
	};
	const uint32_t index = static_cast<uint32_t>(format);
	// Tested before the table is read, so a value outside the enumeration gives UNDEFINED instead
	// of an access past the end.
	if (index >= GSTextureFormatCount)
		return VK_FORMAT_UNDEFINED;
	// The depth entry of the table is bypassed: without a stencil buffer, D32FS8 maps to plain
	// D32_SFLOAT.
	return format == GSTextureFormat::D32FS8 ? DepthFormat() : formats[index];
}
