// The Vulkan side of the shader pixel tests: one command buffer uploads the source and the
// target's old contents, draws the quad in a render pass that loads the target, and copies the
// target back. The Vulkan programs and the Direct3D programs (compiled from HLSL) share it all
// but their descriptor layout and constants.
#include "ShaderPixelRunnerVK.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kvex::test
{
	namespace
	{
		// Records each draw into one Vulkan command buffer, submits it and copies the mapped
		// result into the caller's draw. GLSL and HLSL quads both end in DrawStages, while DrawTfx
		// builds the wider layout, pass and buffers of a hardware draw; the two share the helpers
		// for images, buffers, barriers and copies. Compiled SPIR-V stays in the runner across
		// draws, but a draw's Vulkan objects are registered with a Scope as they are made, so an
		// early return releases them too. Host buffers are filled before the submission and read
		// after it, and the results depend on that order.
		VkFormat VkFormatOf(GSTextureFormat format)
		{
			switch (format)
			{
				case GSTextureFormat::RGBA16:
					return VK_FORMAT_R16G16B16A16_UNORM;
				case GSTextureFormat::R32F:
				case GSTextureFormat::PrimIDF32:
					return VK_FORMAT_R32_SFLOAT;
				case GSTextureFormat::R16UI:
					return VK_FORMAT_R16_UINT;
				case GSTextureFormat::R32UI:
					return VK_FORMAT_R32_UINT;
				case GSTextureFormat::RGBA8:
				default:
					return VK_FORMAT_R8G8B8A8_UNORM;
			}
		}

		// Everything one draw makes, destroyed in reverse order.
		class Scope
		{
		public:
			// Last made goes first, so a framebuffer is destroyed before its views and render
			// pass, and a pipeline before its layout.
			~Scope()
			{
				for (auto it = m_cleanups.rbegin(); it != m_cleanups.rend(); ++it)
					(*it)();
			}
			// Callbacks must capture handles by value: they run when the Scope ends, and locals
			// declared after it are gone by then.
			void Add(std::function<void()> cleanup) { m_cleanups.push_back(std::move(cleanup)); }

		private:
			std::vector<std::function<void()>> m_cleanups;
		};

		// How a program reaches its source and constants: the Vulkan device's utility layout, or
		// the Direct3D registers t0, s0 and b0 at bindings 0, 1 and 2.
		enum class Bindings
		{
			// One combined image sampler at binding 0, with the constants in the push block.
			VulkanUtility,
			// Image, sampler and uniform buffer apart, with no push constants.
			Direct3D,
		};

		// DrawStages uses these numbers for the set layout and again for the descriptor writes.
		// The bindings an HLSL program is compiled with have to agree with them.
		constexpr uint32_t Direct3DTextureBinding = 0;
		constexpr uint32_t Direct3DSamplerBinding = 1;
		constexpr uint32_t Direct3DConstantBinding = 2;
		// The hardware draw under the Direct3D 12 list, at HardwareDrawBindingBases: t0 source, t1
		// palette, t2 colour copy, s0, cb_vs at b0, cb_ps at b1.
		// t0 source, t1 palette, t2 colour copy, t3 primitive-id image, t4 depth copy.
		constexpr uint32_t TfxTextureBindings[] = {HardwareDrawBindingBases.texture, HardwareDrawBindingBases.texture + 1,
			HardwareDrawBindingBases.texture + 2, HardwareDrawBindingBases.texture + 3, HardwareDrawBindingBases.texture + 4};
		constexpr uint32_t TfxSamplerBinding = HardwareDrawBindingBases.sampler;
		constexpr uint32_t TfxPixelConstantBinding = HardwareDrawBindingBases.buffer + 1;
		// The vertex stage: cb_vs at b0, the expansion offsets at b1 (Direct3D 11) or b2
		// (Direct3D 12), the vertices at t0 and the TriangleAA1 indices at t5.
		constexpr uint32_t TfxVertexConstantBinding = TfxVertexBindingBases.buffer;
		// Both offset bindings are in the layout and both receive the same buffer, so a vertex
		// stage finds its offsets at either one.
		constexpr uint32_t TfxOffsetsBinding11 = TfxVertexBindingBases.buffer + 1;
		constexpr uint32_t TfxOffsetsBinding12 = TfxVertexBindingBases.buffer + 2;
		constexpr uint32_t TfxVertexStorageBinding = TfxVertexBindingBases.texture;
		constexpr uint32_t TfxIndexStorageBinding = TfxVertexBindingBases.texture + 5;

		// One program's two stages, compiled.
		struct Stages
		{
			// The members refer into the caller's program and the SPIR-V caches, so a Stages must
			// not outlive them; the Draw overloads pass it on as a temporary.
			const std::string& name;
			const std::vector<uint32_t>& vertex;
			const char* vertexEntry;
			const std::vector<uint32_t>& fragment;
			const char* fragmentEntry;
			Bindings bindings;
		};

		class VulkanRunner final : public ShaderPixelRunner, public HlslQuadRunner
		{
		public:
			// Neither the device nor the lint is owned, so both must outlive the runner.
			VulkanRunner(VKTestDevice& device, GlslLint* lint)
				: m_vk(device)
				, m_lint(lint)
			{
			}

			bool Draw(const GlslProgram& program, ShaderDraw& draw) override
			{
				std::string log;
				// Both stages are tried before either result is checked, so a broken vertex stage
				// does not keep the fragment stage from being compiled.
				const std::vector<uint32_t>* vertexCode = Spirv(program.vertex, "vert", log);
				const std::vector<uint32_t>* fragmentCode = Spirv(program.fragment, "frag", log);
				if (!vertexCode || !fragmentCode)
				{
					ADD_FAILURE() << program.name << " does not compile:\n" << log;
					return false;
				}
				return DrawStages({program.name, *vertexCode, "main", *fragmentCode, "main", Bindings::VulkanUtility}, draw);
			}

			// Every stage not compiled yet, through the compiler a few runs at a time.
			void Prepare(const std::vector<GlslProgram>& programs) override
			{
				std::vector<std::pair<std::string, std::string>> stages;
				std::unordered_set<std::string> listed;
				for (const GlslProgram& program : programs)
				{
					for (const auto& [source, stage] : {std::pair{&program.vertex, "vert"}, std::pair{&program.fragment, "frag"}})
					{
						// The cache filters out sources compiled earlier and listed filters out
						// repeats within this batch. Three programs with one vertex source and
						// three different fragment sources give four entries, not six.
						if (!source->empty() && !m_spirv.contains(*source) && listed.insert(*source).second)
							stages.emplace_back(*source, stage);
					}
				}
				std::vector<std::optional<std::vector<uint32_t>>> codes = m_lint->CompileSpirvAll(stages);
				for (size_t i = 0; i < stages.size(); i++)
				{
					// Codes match stages by index. A stage that failed is left out of the cache,
					// so the Draw that needs it compiles it again and gets the message then.
					if (codes[i])
						m_spirv.emplace(stages[i].first, std::move(*codes[i]));
				}
			}

			// Adds no failure of its own when a stage is null, because Spirv has already recorded
			// one. The pixel program's name stands for the pair in later messages.
			bool Draw(const HlslProgram& vertex, const HlslProgram& pixel, ShaderDraw& draw) override
			{
				const std::vector<uint32_t>* vertexCode = Spirv(vertex);
				const std::vector<uint32_t>* pixelCode = Spirv(pixel);
				if (!vertexCode || !pixelCode)
					return false;
				return DrawStages({pixel.name, *vertexCode, vertex.entry.c_str(), *pixelCode, pixel.entry.c_str(), Bindings::Direct3D}, draw);
			}

			// Draws guest vertices with one shader variant, in one of two modes. Normally the
			// target, and the depth as colour if given, are loaded, drawn on and copied back over
			// their bytes. With outputsApart the pixel outputs go to cleared float images and
			// return in draw.outputs, and the target's bytes stay as they were. Each false return
			// comes before any command is recorded.
			bool DrawTfx(HlslTfxDraw& draw) override
			{
				// Empty vectors act as switches here: depthColour's bytes add a second colour
				// attachment, and stencil adds the stencil test. A stencil without a depth test
				// still needs the combined depth-stencil attachment.
				const bool depthAsColour = !draw.depthColour.bytes.empty();
				const bool depthStencil = draw.depthTest || !draw.stencil.empty();
				if (draw.outputsApart && (depthStencil || depthAsColour || draw.minimumBlend))
				{
					ADD_FAILURE() << draw.pixel.name << ": outputs apart are drawn without depth, stencil or blending";
					return false;
				}
				const std::vector<uint32_t>* vertexCode = Spirv(draw.vertex);
				const std::vector<uint32_t>* pixelCode = Spirv(draw.pixel);
				if (!vertexCode || !pixelCode)
					return false;
				const VkDevice device = m_vk.Device();
				Scope scope;
				const VkShaderModule vertex = Module(*vertexCode, scope);
				const VkShaderModule fragment = Module(*pixelCode, scope);

				Vulkan::DescriptorSetLayoutBuilder setLayoutBuilder;
				// With push descriptors no pool or set is allocated; the writes go straight into
				// the command buffer.
				setLayoutBuilder.SetPushFlag();
				// The layout lists each slot whether or not the variant reads it, and each is
				// written before the draw, so the layout does not depend on the variant.
				for (const uint32_t binding : TfxTextureBindings)
					setLayoutBuilder.AddBinding(binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
				setLayoutBuilder.AddBinding(TfxSamplerBinding, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
				setLayoutBuilder.AddBinding(TfxPixelConstantBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
				for (const uint32_t binding : {TfxVertexConstantBinding, TfxOffsetsBinding11, TfxOffsetsBinding12})
					setLayoutBuilder.AddBinding(binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
				for (const uint32_t binding : {TfxVertexStorageBinding, TfxIndexStorageBinding})
					setLayoutBuilder.AddBinding(binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
				const VkDescriptorSetLayout setLayout = setLayoutBuilder.Create(device);
				scope.Add([=] { vkDestroyDescriptorSetLayout(device, setLayout, nullptr); });
				Vulkan::PipelineLayoutBuilder layoutBuilder;
				layoutBuilder.AddDescriptorSet(setLayout);
				const VkPipelineLayout layout = layoutBuilder.Create(device);
				scope.Add([=] { vkDestroyPipelineLayout(device, layout, nullptr); });

				// Colour attachments: the target (or the outputs apart, float and cleared), then the
				// depth as colour; the depth and stencil last.
				const VkFormat targetFormat = VkFormatOf(draw.target.format);
				constexpr VkImageLayout colourLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
				constexpr VkImageLayout depthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
				// secondOutput counts just in the outputs-apart mode; otherwise this stays 1.
				const uint32_t outputCount = draw.outputsApart && draw.secondOutput ? 2 : 1;
				std::vector<VkAttachmentDescription> descriptions;
				// A loaded attachment has to enter the pass in the layout its fill left it in, or
				// its contents may be lost. A cleared one may start as undefined, since its old
				// contents are not needed.
				const auto colourAttachment = [&](VkFormat format, VkAttachmentLoadOp load) {
					descriptions.push_back({0, format, VK_SAMPLE_COUNT_1_BIT, load, VK_ATTACHMENT_STORE_OP_STORE,
						VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
						load == VK_ATTACHMENT_LOAD_OP_LOAD ? colourLayout : VK_IMAGE_LAYOUT_UNDEFINED, colourLayout});
				};
				if (draw.outputsApart)
				{
					for (uint32_t i = 0; i < outputCount; i++)
						colourAttachment(OutputFormat, VK_ATTACHMENT_LOAD_OP_CLEAR);
				}
				else
				{
					colourAttachment(targetFormat, VK_ATTACHMENT_LOAD_OP_LOAD);
				}
				if (depthAsColour)
					colourAttachment(VK_FORMAT_R32_SFLOAT, VK_ATTACHMENT_LOAD_OP_LOAD);
				// Taken before the depth-stencil description is added, so it counts colour
				// attachments alone.
				const uint32_t colourCount = static_cast<uint32_t>(descriptions.size());
				if (depthStencil)
				{
					// Depth is cleared to the draw's own value, while stencil is loaded if the
					// draw supplies it. Neither is stored, because neither is copied back.
					descriptions.push_back({0, DepthStencilFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
						VK_ATTACHMENT_STORE_OP_DONT_CARE,
						draw.stencil.empty() ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_LOAD,
						VK_ATTACHMENT_STORE_OP_DONT_CARE, depthLayout, depthLayout});
				}
				const VkRenderPass pass = MakeRenderPass(descriptions, colourCount, depthStencil, scope);

				// The input layout's seven elements in slot order; the ones the variant reads.
				struct Element
				{
					VkFormat format;
					uint32_t offset;
				};
				// The index into this table is the shader's input location, so the order must not
				// change: location 2 reads Q as one float, location 3 reads XY as two 16-bit
				// integers.
				static constexpr Element elements[] = {
					{VK_FORMAT_R32G32_SFLOAT, offsetof(GSGuestVertex, S)},
					{VK_FORMAT_R8G8B8A8_UINT, offsetof(GSGuestVertex, R)},
					{VK_FORMAT_R32_SFLOAT, offsetof(GSGuestVertex, Q)},
					{VK_FORMAT_R16G16_UINT, offsetof(GSGuestVertex, XY)},
					{VK_FORMAT_R32_UINT, offsetof(GSGuestVertex, Z)},
					{VK_FORMAT_R16G16_UINT, offsetof(GSGuestVertex, UV)},
					{VK_FORMAT_R8G8B8A8_UNORM, offsetof(GSGuestVertex, FOG)},
				};
				// An expanding variant fetches vertices from a storage buffer, so it gets no
				// vertex buffer and may declare no inputs.
				const bool expands = draw.expand != GSVertexExpand::None;
				Vulkan::GraphicsPipelineBuilder pipelineBuilder;
				pipelineBuilder.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex, draw.vertex.entry.c_str());
				pipelineBuilder.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, draw.pixel.entry.c_str());
				if (!expands)
					pipelineBuilder.AddVertexBuffer(0, sizeof(GSGuestVertex));
				for (const uint32_t location : SpirvInputLocations(*vertexCode))
				{
					// The table ends at location 6. A higher one, or an input on an expanding
					// variant, fails the draw before the table is indexed.
					if (expands || location >= std::size(elements))
					{
						ADD_FAILURE() << draw.vertex.name << " reads input " << location;
						return false;
					}
					pipelineBuilder.AddVertexAttribute(location, 0, elements[location].format, elements[location].offset);
				}
				pipelineBuilder.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
				pipelineBuilder.SetNoCullRasterizationState();
				pipelineBuilder.SetNoDepthTestState();
				// depthTest carries the compare operation itself, so having a value is what turns
				// the test on.
				if (draw.depthTest)
					pipelineBuilder.SetDepthState(true, draw.depthWrite, *draw.depthTest);
				pipelineBuilder.SetNoStencilState();
				if (!draw.stencil.empty())
				{
					// Drawn where the set-up left 1, as the destination-alpha stencil test does.
					const VkStencilOpState equalOne = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
						VK_COMPARE_OP_EQUAL, 1, 0, 1};
					// Compare mask 1, write mask 0, reference 1: just the lowest bit counts, so a
					// stencil byte of 3 passes as well (3 & 1 = 1), and the draw leaves the
					// stencil unchanged.
					pipelineBuilder.SetStencilState(true, equalOne, equalOne);
				}
				pipelineBuilder.SetNoBlendingState();
				// Vulkan wants one blend state for each colour attachment of the subpass, so those
				// after the first are filled in here, with blending off and all components
				// written.
				for (uint32_t i = 1; i < colourCount; i++)
				{
					pipelineBuilder.SetBlendAttachment(i, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
						VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, AllComponents);
				}
				// GSWriteMask has the bit order of the component flags.
				if (!draw.outputsApart)
					pipelineBuilder.SetColorWriteMask(0, draw.colourMask & AllComponents);
				// Keeps the smaller red value and writes no other channel: 0.3 drawn over 0.5
				// leaves 0.3, and 0.7 leaves 0.5. Vulkan ignores the blend factors for the minimum
				// operation.
				if (draw.minimumBlend)
				{
					pipelineBuilder.SetBlendAttachment(0, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MIN,
						VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);
				}
				pipelineBuilder.SetDynamicViewportAndScissorState();
				pipelineBuilder.SetPipelineLayout(layout);
				pipelineBuilder.SetRenderPass(pass, 0);
				const VkPipeline pipeline = pipelineBuilder.Create(device);
				// The Scope still releases the modules, layouts and render pass made up to here.
				if (!pipeline)
				{
					ADD_FAILURE() << draw.pixel.name << ": no pipeline";
					return false;
				}
				scope.Add([=] { vkDestroyPipeline(device, pipeline, nullptr); });

				// Sampled images are filled once and then read by the shader. Attached ones are
				// filled, drawn on and copied out, so they need both transfer directions.
				constexpr VkImageUsageFlags sampled = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
				constexpr VkImageUsageFlags attached =
					VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
				const VKTestDevice::Image texture = MakeImage(draw.texture, VkFormatOf(draw.texture.format), sampled, VK_IMAGE_ASPECT_COLOR_BIT, scope);
				const VKTestDevice::Image target = MakeImage(draw.target, targetFormat, attached, VK_IMAGE_ASPECT_COLOR_BIT, scope);
				// The palette, the primitive-id image, and the copies a variant that reads the
				// target or the depth samples (the contents before the draw, as the Direct3D 11 copy
				// path gives them). A slot the draw has nothing for shows the target's copy.
				const ShaderImage& palette = draw.palette.bytes.empty() ? draw.texture : draw.palette;
				// The palette falls back to the texture, the primitive ids and the depth copy to
				// the target. Each binding then has an image with contents, and the descriptor
				// writes need no special case.
				const ShaderImage& primitiveIds = draw.primitiveIds.bytes.empty() ? draw.target : draw.primitiveIds;
				const ShaderImage& depthCopy = depthAsColour ? draw.depthColour : draw.target;
				const VKTestDevice::Image paletteImage = MakeImage(palette, VkFormatOf(palette.format), sampled, VK_IMAGE_ASPECT_COLOR_BIT, scope);
				const VKTestDevice::Image copy = MakeImage(draw.target, targetFormat, sampled, VK_IMAGE_ASPECT_COLOR_BIT, scope);
				const VKTestDevice::Image primitiveIdImage =
					MakeImage(primitiveIds, VkFormatOf(primitiveIds.format), sampled, VK_IMAGE_ASPECT_COLOR_BIT, scope);
				const VKTestDevice::Image depthCopyImage = MakeImage(depthCopy, VkFormatOf(depthCopy.format), sampled, VK_IMAGE_ASPECT_COLOR_BIT, scope);
				VkSamplerCreateInfo samplerInfo = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
				samplerInfo.magFilter = samplerInfo.minFilter = draw.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
				samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
				samplerInfo.addressModeU = draw.repeatU ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
				samplerInfo.addressModeV = draw.repeatV ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
				samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
				// With nearest mip selection 0.25 rounds down to level 0, the one level that is
				// filled.
				samplerInfo.maxLod = 0.25f;
				VkSampler sampler = VK_NULL_HANDLE;
				EXPECT_EQ(vkCreateSampler(device, &samplerInfo, nullptr, &sampler), VK_SUCCESS);
				scope.Add([=] { vkDestroySampler(device, sampler, nullptr); });

				VKTestDevice::Image outputs[2];
				// Four floats a texel: a 16 by 16 target takes 16 * 16 * 16 = 4096 bytes. The cast
				// on the first factor makes the whole product a size_t.
				const size_t outputBytes = static_cast<size_t>(draw.target.width) * draw.target.height * 4 * sizeof(float);
				VKTestDevice::Buffer outputReadbacks[2];
				// The views go in the order of descriptions: colour output or outputs, depth as
				// colour, depth-stencil. The framebuffer pairs them with the pass by position.
				std::vector<VkImageView> attachments;
				if (draw.outputsApart)
				{
					for (uint32_t i = 0; i < outputCount; i++)
					{
						// Just the size comes from the target here. The pass clears these images,
						// so they need no transfer-destination usage.
						outputs[i] = MakeImage(draw.target, OutputFormat,
							VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT, scope);
						outputReadbacks[i] = MakeBuffer(outputBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, scope);
						attachments.push_back(outputs[i].view);
					}
				}
				else
				{
					attachments.push_back(target.view);
				}
				VKTestDevice::Image depthColourImage;
				VKTestDevice::Buffer depthColourReadback;
				if (depthAsColour)
				{
					depthColourImage = MakeImage(draw.depthColour, VK_FORMAT_R32_SFLOAT, attached, VK_IMAGE_ASPECT_COLOR_BIT, scope);
					depthColourReadback = MakeBuffer(draw.depthColour.bytes.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT, scope);
					attachments.push_back(depthColourImage.view);
				}
				constexpr VkImageAspectFlags depthAspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
				VKTestDevice::Image depth;
				if (depthStencil)
				{
					depth = MakeImage(draw.target, DepthStencilFormat,
						VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, depthAspects, scope);
					attachments.push_back(depth.view);
				}
				const VkFramebuffer framebuffer = MakeFramebuffer(pass, attachments, draw.target, scope);

				// One upload: the images' contents one after another.
				const std::vector<const std::vector<uint8_t>*> blocks = {&draw.texture.bytes, &draw.target.bytes, &palette.bytes,
					&primitiveIds.bytes, &depthCopy.bytes, &draw.stencil};
				// Offset of each block in the upload: after a 64-byte texture and a 256-byte
				// target, at[1] is 64 and at[2] is 320. The fills below pick blocks by number, so
				// reordering the list means changing those numbers too.
				std::vector<VkDeviceSize> at(blocks.size());
				for (size_t i = 1; i < blocks.size(); i++)
					at[i] = at[i - 1] + blocks[i - 1]->size();
				const VKTestDevice::Buffer upload = Upload(blocks, scope);
				const size_t targetBytes = draw.target.bytes.size();
				const VKTestDevice::Buffer readback = MakeBuffer(targetBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, scope);

				// Vertices and indices behind others, as a stream buffer holds them; the vertex
				// stage finds them through its offsets (expansions) or the draw's vertex offset.
				const DrawGeometry geometry = Geometry(draw);
				// Usable as vertex input and as storage, so plain and expanding variants share one
				// upload path.
				const VKTestDevice::Buffer vertices = MakeBuffer(geometry.vertices.size() * sizeof(GSGuestVertex),
					VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, scope);
				std::memcpy(vertices.mapped, geometry.vertices.data(), geometry.vertices.size() * sizeof(GSGuestVertex));
				const VKTestDevice::Buffer indices = MakeBuffer(geometry.indices.size() * sizeof(uint16_t),
					VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, scope);
				std::memcpy(indices.mapped, geometry.indices.data(), geometry.indices.size() * sizeof(uint16_t));
				// The vertex offset is 3 in each case; the index offset is 3 for TriangleAA1 and 0
				// otherwise, counted in 16-bit indices.
				const uint32_t offsetsBlock[4] = {StrayVertexCount, geometry.baseIndex, 0, 0};
				const VKTestDevice::Buffer offsets = MakeBuffer(sizeof(offsetsBlock), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, scope);
				std::memcpy(offsets.mapped, offsetsBlock, sizeof(offsetsBlock));
				const VKTestDevice::Buffer vertexConstants = MakeBuffer(sizeof(GSVertexConstants), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, scope);
				std::memcpy(vertexConstants.mapped, &draw.vertexConstants, sizeof(GSVertexConstants));
				const VKTestDevice::Buffer pixelConstants = MakeBuffer(sizeof(GSPixelConstants), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, scope);
				std::memcpy(pixelConstants.mapped, &draw.pixelConstants, sizeof(GSPixelConstants));

				const VkCommandBuffer cmd = m_vk.BeginCommands();
				// The image passes through the transfer layout even with no stencil to copy, so
				// one pair of transitions covers both cases. Starting from undefined loses
				// nothing: the pass clears depth, and stencil is either copied in here or not
				// used.
				if (depthStencil)
				{
					Transition(cmd, depth.image, depthAspects, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
						VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
					if (!draw.stencil.empty())
						Copy(cmd, upload.buffer, at[5], depth.image, VK_IMAGE_ASPECT_STENCIL_BIT, draw.target, true);
					Transition(cmd, depth.image, depthAspects, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, depthLayout,
						VK_ACCESS_TRANSFER_WRITE_BIT,
						VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
						VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
				}
				FillSampled(cmd, upload.buffer, at[0], texture.image, draw.texture);
				// Block 1 is uploaded twice, here into the sampled copy and below into the target,
				// so the shader does not sample the image it is drawing on.
				FillSampled(cmd, upload.buffer, at[1], copy.image, draw.target);
				FillSampled(cmd, upload.buffer, at[2], paletteImage.image, palette);
				FillSampled(cmd, upload.buffer, at[3], primitiveIdImage.image, primitiveIds);
				FillSampled(cmd, upload.buffer, at[4], depthCopyImage.image, depthCopy);
				FillTarget(cmd, upload.buffer, at[1], target.image, draw.target);
				// In this mode block 4 is the depth as colour, so the sampled depth copy and the
				// attachment start with equal contents.
				if (depthAsColour)
					FillTarget(cmd, upload.buffer, at[4], depthColourImage.image, draw.depthColour);

				VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
				begin.renderPass = pass;
				begin.framebuffer = framebuffer;
				begin.renderArea = {{0, 0}, {static_cast<uint32_t>(draw.target.width), static_cast<uint32_t>(draw.target.height)}};
				// One value per attachment, zeroed, which clears the float outputs to 0. The
				// depth-stencil is last in the list, so back() is its entry; attachments that are
				// loaded ignore theirs.
				std::vector<VkClearValue> clears(descriptions.size());
				if (depthStencil)
					clears.back().depthStencil = {draw.depthClear, 0};
				begin.clearValueCount = static_cast<uint32_t>(clears.size());
				begin.pClearValues = clears.data();
				vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
				vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
				const auto imageInfo = [&](const VKTestDevice::Image& image) {
					return VkDescriptorImageInfo{sampler, image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
				};
				const VkDescriptorImageInfo images[] = {imageInfo(texture), imageInfo(paletteImage), imageInfo(copy),
					imageInfo(primitiveIdImage), imageInfo(depthCopyImage)};
				const auto bufferInfo = [](const VKTestDevice::Buffer& buffer) { return VkDescriptorBufferInfo{buffer.buffer, 0, VK_WHOLE_SIZE}; };
				// The order must match bufferBindings below. The first four are uniform buffers,
				// with offsets listed twice for its two bindings, and the last two are storage
				// buffers, which is what the comparison with 4 in the loop relies on.
				const VkDescriptorBufferInfo buffers[] = {bufferInfo(pixelConstants), bufferInfo(vertexConstants), bufferInfo(offsets),
					bufferInfo(offsets), bufferInfo(vertices), bufferInfo(indices)};
				std::vector<VkWriteDescriptorSet> writes;
				const auto write = [&](uint32_t binding, VkDescriptorType type) -> VkWriteDescriptorSet& {
					VkWriteDescriptorSet& w = writes.emplace_back(VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET});
					w.dstBinding = binding;
					w.descriptorCount = 1;
					w.descriptorType = type;
					return w;
				};
				// Twelve writes: five images, one sampler and six buffers. The reference that
				// write returns is used up within its own statement, before another entry can be
				// added.
				writes.reserve(std::size(images) + 1 + std::size(buffers));
				for (size_t i = 0; i < std::size(images); i++)
					write(TfxTextureBindings[i], VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE).pImageInfo = &images[i];
				// Just the sampler field is read for this descriptor type, and it is the same in
				// each entry of images.
				write(TfxSamplerBinding, VK_DESCRIPTOR_TYPE_SAMPLER).pImageInfo = &images[0];
				const uint32_t bufferBindings[] = {TfxPixelConstantBinding, TfxVertexConstantBinding, TfxOffsetsBinding11,
					TfxOffsetsBinding12, TfxVertexStorageBinding, TfxIndexStorageBinding};
				for (size_t i = 0; i < std::size(buffers); i++)
				{
					write(bufferBindings[i], i < 4 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER).pBufferInfo =
						&buffers[i];
				}
				vkCmdPushDescriptorSetKHR(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, static_cast<uint32_t>(writes.size()), writes.data());
				const VkViewport viewport = {0.0f, 0.0f, static_cast<float>(draw.target.width), static_cast<float>(draw.target.height), 0.0f, 1.0f};
				vkCmdSetViewport(cmd, 0, 1, &viewport);
				vkCmdSetScissor(cmd, 0, 1, &begin.renderArea);
				// Geometry zeroes the index count for TriangleAA1, whose vertex stage looks up its
				// indices by vertex id. An empty index list on another variant also comes here,
				// with a vertex count of 0, and draws nothing.
				if (geometry.indexCount == 0)
				{
					vkCmdDraw(cmd, geometry.vertexCount, 1, 0, 0);
				}
				else
				{
					const VkDeviceSize offset = 0;
					vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &offset);
					vkCmdBindIndexBuffer(cmd, indices.buffer, 0, VK_INDEX_TYPE_UINT16);
					// A plain draw steps over the stray vertices through the base vertex. An
					// expanding one passes 0, as its shader takes the same step from the offsets
					// block and would otherwise move twice.
					vkCmdDrawIndexed(cmd, geometry.indexCount, 1, 0, expands ? 0 : static_cast<int32_t>(StrayVertexCount), 0);
				}
				vkCmdEndRenderPass(cmd);
				// Transfer commands are not allowed inside a render pass, so the copies follow its
				// end. The pass leaves colour attachments in the layout CopyOut starts from.
				if (depthAsColour)
					CopyOut(cmd, depthColourImage.image, depthColourReadback.buffer, draw.depthColour);
				if (!draw.outputsApart)
				{
					CopyOut(cmd, target.image, readback.buffer, draw.target);
					WaitForCopies(cmd);
					std::memcpy(draw.target.bytes.data(), readback.mapped, targetBytes);
					if (depthAsColour)
						std::memcpy(draw.depthColour.bytes.data(), depthColourReadback.mapped, draw.depthColour.bytes.size());
					return true;
				}
				for (uint32_t i = 0; i < outputCount; i++)
					CopyOut(cmd, outputs[i].image, outputReadbacks[i].buffer, draw.target);
				WaitForCopies(cmd);
				// Goes over both outputs even when one was drawn, so an unused second output comes
				// back as zeros and not as an earlier draw's values.
				for (uint32_t i = 0; i < 2; i++)
				{
					draw.outputs[i].assign(outputBytes / sizeof(float), 0.0f);
					if (i < outputCount)
						std::memcpy(draw.outputs[i].data(), outputReadbacks[i].mapped, outputBytes);
				}
				return true;
			}

		private:
			// Float channels are not clamped to 0 to 1, so the shader's values come back at full
			// range.
			static constexpr VkFormat OutputFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
			static constexpr VkFormat DepthStencilFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
			static constexpr VkColorComponentFlags AllComponents =
				VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
			// How many vertices and 16-bit indices sit ahead of a draw's own in its buffers.
			static constexpr uint32_t StrayVertexCount = 3;
			// An odd count puts the draw's first index in the second half of a 32-bit word: index
			// 3 is in word 1, after index 2.
			static constexpr uint32_t StrayIndexCount = 3;
			// TriangleAA1 draws 13 triangles of three vertex ids for each triangle.
			static constexpr uint32_t TriangleAA1VerticesPerIndex = 13;

			// What one draw's buffers hold and how it is drawn: indexed, or (no indices) the
			// vertex ids alone.
			struct DrawGeometry
			{
				std::vector<GSGuestVertex> vertices;
				std::vector<uint16_t> indices;
				// Counted in 16-bit indices, not in bytes or words.
				uint32_t baseIndex = 0;
				// When this is not 0 the draw is indexed and vertexCount goes unused.
				uint32_t indexCount = 0;
				uint32_t vertexCount = 0;
			};

			// Puts the stray vertices first, then picks the index list by expansion: quad indices
			// for points and sprites, storage indices without an indexed draw for TriangleAA1, the
			// draw's own otherwise. With four vertices the buffer holds seven, and the draw's
			// first is number 3.
			static DrawGeometry Geometry(const HlslTfxDraw& draw)
			{
				DrawGeometry g;
				// Vertices no draw may reach: all at the target's top left, white.
				GSGuestVertex stray{};
				stray.R = stray.G = stray.B = stray.A = 0xFF;
				g.vertices.assign(StrayVertexCount, stray);
				g.vertices.insert(g.vertices.end(), draw.vertices.begin(), draw.vertices.end());
				// Points and sprites keep this count although their index contents are replaced
				// below, so for them draw.indices supplies just a length, which must not exceed
				// QuadIndexCount.
				g.indexCount = static_cast<uint32_t>(draw.indices.size());
				switch (draw.expand)
				{
					case GSVertexExpand::Point:
					case GSVertexExpand::Sprite:
						g.indices.resize(GSDevice::QuadIndexCount);
						GSDevice::BuildQuadIndexList(std::span<uint16_t, GSDevice::QuadIndexCount>(g.indices.data(), GSDevice::QuadIndexCount));
						break;
					case GSVertexExpand::TriangleAA1:
						// Stray indices ahead, and the words filled out.
						g.indices.assign(StrayIndexCount, 0);
						g.indices.insert(g.indices.end(), draw.indices.begin(), draw.indices.end());
						// Rounds up to an even count, making whole 32-bit words: 3 strays and 3
						// indices stay at 6, while 3 strays and 6 indices go from 9 to 10.
						g.indices.resize((g.indices.size() + 1) & ~size_t{1});
						g.baseIndex = StrayIndexCount;
						// One triangle has 3 indices and becomes 3 * 13 = 39 vertex ids. The count
						// must be read here, before the next statement clears it.
						g.vertexCount = g.indexCount * TriangleAA1VerticesPerIndex;
						g.indexCount = 0;
						break;
					default:
						g.indices = draw.indices;
						break;
				}
				return g;
			}

			// Expects the colour descriptions first and, with depthStencil set, a single
			// depth-stencil description last. Each attachment's final layout is also its layout in
			// the subpass, so ending the pass changes no layout.
			VkRenderPass MakeRenderPass(const std::vector<VkAttachmentDescription>& descriptions, uint32_t colourCount,
				bool depthStencil, Scope& scope)
			{
				std::vector<VkAttachmentReference> references;
				for (uint32_t i = 0; i < descriptions.size(); i++)
					references.push_back({i, descriptions[i].finalLayout});
				VkSubpassDescription subpass = {};
				subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
				// references also holds the depth-stencil entry behind the colour ones; this count
				// keeps it out of the colour list.
				subpass.colorAttachmentCount = colourCount;
				subpass.pColorAttachments = references.data();
				if (depthStencil)
					subpass.pDepthStencilAttachment = &references.back();
				VkRenderPassCreateInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
				info.attachmentCount = static_cast<uint32_t>(descriptions.size());
				info.pAttachments = descriptions.data();
				info.subpassCount = 1;
				info.pSubpasses = &subpass;
				VkRenderPass pass = VK_NULL_HANDLE;
				EXPECT_EQ(vkCreateRenderPass(m_vk.Device(), &info, nullptr, &pass), VK_SUCCESS);
				const VkDevice device = m_vk.Device();
				scope.Add([=] { vkDestroyRenderPass(device, pass, nullptr); });
				return pass;
			}

			// Moves a colour target's contents into a buffer.
			static void CopyOut(VkCommandBuffer cmd, VkImage image, VkBuffer buffer, const ShaderImage& of)
			{
				// Makes the transfer wait for the draw's colour writes. Afterwards the image is in
				// the transfer layout and would need another transition before being drawn on
				// again.
				Transition(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
					VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
					VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
				Copy(cmd, buffer, 0, image, VK_IMAGE_ASPECT_COLOR_BIT, of, false);
			}

			// Runs the commands and waits until the copies are in the mapped buffers.
			void WaitForCopies(VkCommandBuffer cmd)
			{
				// Waiting for the commands to finish does not by itself make device writes visible
				// to the host; this barrier does, and it must be recorded after the last copy.
				VkMemoryBarrier toHost = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
				toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
				toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
				vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0, nullptr);
				m_vk.Submit(cmd);
			}

			// Draws a quad, or the display triangles, for both shader languages; program.bindings
			// decides how the source and the constants reach the shader. False means the pipeline
			// could not be made. Otherwise draw.target.bytes is overwritten in place, so it must
			// already have the size of the output read back.
			bool DrawStages(const Stages& program, ShaderDraw& draw)
			{
				const VkDevice device = m_vk.Device();
				Scope scope;
				const VkShaderModule vertex = Module(program.vertex, scope);
				const VkShaderModule fragment = Module(program.fragment, scope);
				const bool direct3D = program.bindings == Bindings::Direct3D;

				Vulkan::DescriptorSetLayoutBuilder setLayoutBuilder;
				setLayoutBuilder.SetPushFlag();
				if (direct3D)
				{
					setLayoutBuilder.AddBinding(Direct3DTextureBinding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
					setLayoutBuilder.AddBinding(Direct3DSamplerBinding, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
					setLayoutBuilder.AddBinding(Direct3DConstantBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
						VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
				}
				else
				{
					setLayoutBuilder.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
				}
				const VkDescriptorSetLayout setLayout = setLayoutBuilder.Create(device);
				scope.Add([=] { vkDestroyDescriptorSetLayout(device, setLayout, nullptr); });
				Vulkan::PipelineLayoutBuilder layoutBuilder;
				layoutBuilder.AddDescriptorSet(setLayout);
				if (!direct3D)
				{
					// One range spans the whole 96-byte block for both stages, so offsets in the
					// block are push offsets. Vulkan guarantees at least 128 bytes of push
					// constants.
					layoutBuilder.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
						static_cast<uint32_t>(draw.constantBlock.size()));
				}
				const VkPipelineLayout layout = layoutBuilder.Create(device);
				scope.Add([=] { vkDestroyPipelineLayout(device, layout, nullptr); });

				const bool colour = draw.output == ShaderDraw::Output::Colour;
				const VkFormat targetFormat = colour ? VkFormatOf(draw.target.format) : VK_FORMAT_D32_SFLOAT_S8_UINT;
				const VkImageLayout targetLayout =
					colour ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
				const VkImageAspectFlags targetAspects = colour ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
				Vulkan::RenderPassBuilder passBuilder;
				if (colour)
				{
					// Loaded, because blending reads the old colour and pixels outside the quad
					// have to keep theirs.
					passBuilder.AddColorAttachment(targetLayout, targetFormat, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE);
				}
				else
				{
					// Both parts are cleared, so the bytes passed in draw.target have no effect on
					// a depth or stencil result.
					passBuilder.AddDepthAttachment(targetLayout, targetFormat, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
						VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE);
				}
				const VkRenderPass pass = passBuilder.Create(device);
				scope.Add([=] { vkDestroyRenderPass(device, pass, nullptr); });

				Vulkan::GraphicsPipelineBuilder pipelineBuilder;
				pipelineBuilder.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex, program.vertexEntry);
				pipelineBuilder.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment, program.fragmentEntry);
				const bool display = !draw.displayTriangles.empty();
				// Display positions stay in target pixels; nothing here turns them into clip
				// coordinates.
				if (display)
				{
					pipelineBuilder.AddVertexBuffer(0, sizeof(DisplayVertex));
					pipelineBuilder.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(DisplayVertex, x));
					pipelineBuilder.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(DisplayVertex, u));
					pipelineBuilder.AddVertexAttribute(2, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(DisplayVertex, colour));
					pipelineBuilder.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
				}
				else
				{
					// Eight floats a vertex, matching the vertices array below: four of position,
					// two of texture coordinate, two unused.
					pipelineBuilder.AddVertexBuffer(0, 32);
					pipelineBuilder.AddVertexAttribute(0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
					pipelineBuilder.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 16);
					pipelineBuilder.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
				}
				pipelineBuilder.SetNoCullRasterizationState();
				pipelineBuilder.SetNoDepthTestState();
				pipelineBuilder.SetNoStencilState();
				// The number of blend states must equal the number of colour attachments in the
				// subpass, which is none here.
				if (!colour)
					pipelineBuilder.ClearBlendAttachments();
				// Vulkan writes depth just while the depth test is enabled, so the test is on and
				// passes everything.
				if (draw.output == ShaderDraw::Output::Depth)
					pipelineBuilder.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
				if (draw.output == ShaderDraw::Output::Stencil)
				{
					// The second operation is the one for fragments that pass: they write the
					// reference 1, and discarded ones write nothing. Over a stencil cleared to 0
					// the result is 0 or 1 for each texel.
					const VkStencilOpState keep = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 1, 1, 1};
					pipelineBuilder.SetStencilState(true, keep, keep);
				}
				if (!colour)
				{
					// No colour attachment.
				}
				else if (draw.blend)
				{
					// Same blend as in the OpenGL runner: 0.8 at alpha 0.5 over 0.2 gives 0.4 +
					// 0.1 = 0.5, and the stored alpha is 0.5.
					pipelineBuilder.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
						VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
				}
				else
				{
					pipelineBuilder.SetNoBlendingState();
				}
				pipelineBuilder.SetDynamicViewportAndScissorState();
				pipelineBuilder.SetPipelineLayout(layout);
				pipelineBuilder.SetRenderPass(pass, 0);
				const VkPipeline pipeline = pipelineBuilder.Create(device);
				if (!pipeline)
				{
					ADD_FAILURE() << program.name << ": no pipeline";
					return false;
				}
				scope.Add([=] { vkDestroyPipeline(device, pipeline, nullptr); });

				// Images, sampler, framebuffer.
				const VKTestDevice::Image source = MakeImage(draw.source, VkFormatOf(draw.source.format),
					VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT, scope);
				const VKTestDevice::Image target = MakeImage(draw.target, targetFormat,
					(colour ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) |
						VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
					targetAspects, scope);
				VkSamplerCreateInfo samplerInfo = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
				samplerInfo.magFilter = samplerInfo.minFilter = draw.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
				samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
				// Clamped on each axis, like the textures of the OpenGL runner; the repeat modes
				// exist in DrawTfx alone.
				samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
				samplerInfo.maxLod = 0.25f;
				VkSampler sampler = VK_NULL_HANDLE;
				EXPECT_EQ(vkCreateSampler(device, &samplerInfo, nullptr, &sampler), VK_SUCCESS);
				scope.Add([=] { vkDestroySampler(device, sampler, nullptr); });
				const VkFramebuffer framebuffer = MakeFramebuffer(pass, {target.view}, draw.target, scope);

				// Host buffers: the two uploads, the quad, the read-back.
				const size_t sourceBytes = draw.source.bytes.size();
				const size_t targetBytes = draw.target.bytes.size();
				// The target's bytes follow the source's, so they start at sourceBytes. For depth
				// and stencil they are placed here too but not copied into the image.
				const VKTestDevice::Buffer upload = Upload({&draw.source.bytes, &draw.target.bytes}, scope);
				const VKTestDevice::Buffer readback = MakeBuffer(targetBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, scope);

				const float w = static_cast<float>(draw.target.width);
				const float h = static_cast<float>(draw.target.height);
				const GSRectF& d = draw.destinationRect;
				const GSRectF& s = draw.sourceRect;
				const float left = d.left * 2.0f / w - 1.0f, right = d.right * 2.0f / w - 1.0f;
				// Y runs opposite to the OpenGL runner: with a height of 32 and a top of 8 this
				// gives 1 - 16 / 32 = 0.5, where that one gets -0.5.
				const float top = 1.0f - d.top * 2.0f / h, bottom = 1.0f - d.bottom * 2.0f / h;
				// A vertex stage that passes the position through gets w = 1 and a z of 0.5,
				// inside Vulkan's clip range of 0 to w.
				const float vertices[4][8] = {
					{left, top, 0.5f, 1.0f, s.left, s.top, 0, 0},
					{right, top, 0.5f, 1.0f, s.right, s.top, 0, 0},
					{left, bottom, 0.5f, 1.0f, s.left, s.bottom, 0, 0},
					{right, bottom, 0.5f, 1.0f, s.right, s.bottom, 0, 0},
				};
				// One buffer serves either kind of geometry: the quad takes 4 * 32 = 128 bytes,
				// two display triangles 6 * 20 = 120.
				const size_t vertexBytes = display ? draw.displayTriangles.size() * sizeof(DisplayVertex) : sizeof(vertices);
				const VKTestDevice::Buffer quad = MakeBuffer(vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, scope);
				std::memcpy(quad.mapped, display ? static_cast<const void*>(draw.displayTriangles.data()) : vertices, vertexBytes);
				VKTestDevice::Buffer constants;
				if (direct3D)
				{
					const bool own = !draw.direct3DConstants.empty();
					const size_t size = own ? draw.direct3DConstants.size() : draw.constantBlock.size();
					constants = MakeBuffer(size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, scope);
					std::memcpy(constants.mapped, own ? draw.direct3DConstants.data() : draw.constantBlock.data(), size);
				}

				const VkCommandBuffer cmd = m_vk.BeginCommands();
				const VkImageAspectFlags colourAspect = VK_IMAGE_ASPECT_COLOR_BIT;
				FillSampled(cmd, upload.buffer, 0, source.image, draw.source);
				if (colour)
				{
					FillTarget(cmd, upload.buffer, sourceBytes, target.image, draw.target);
				}
				else
				{
					// Nothing is uploaded, so the image goes from undefined straight to its
					// attachment layout. The early fragment tests are the stage where the pass
					// clears depth and stencil.
					Transition(cmd, target.image, targetAspects, VK_IMAGE_LAYOUT_UNDEFINED, targetLayout, 0,
						VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
						VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
				}

				VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
				begin.renderPass = pass;
				begin.framebuffer = framebuffer;
				begin.renderArea = {{0, 0}, {static_cast<uint32_t>(draw.target.width), static_cast<uint32_t>(draw.target.height)}};
				VkClearValue clear = {};
				clear.depthStencil = {0.0f, 0};
				// The colour pass loads its attachment, so it needs no clear value.
				if (!colour)
				{
					begin.clearValueCount = 1;
					begin.pClearValues = &clear;
				}
				vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
				vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
				const VkDescriptorImageInfo image = {sampler, source.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
				// For the Vulkan layout constants was not made, and no write refers to this entry.
				const VkDescriptorBufferInfo buffer = {constants.buffer, 0, VK_WHOLE_SIZE};
				// Room for the three writes of the Direct3D layout; the Vulkan one uses a single
				// entry, and writeCount tells the push call how many are filled.
				VkWriteDescriptorSet writes[3] = {};
				uint32_t writeCount = 0;
				const auto add = [&](uint32_t binding, VkDescriptorType type) -> VkWriteDescriptorSet& {
					VkWriteDescriptorSet& write = writes[writeCount++];
					write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
					write.dstBinding = binding;
					write.descriptorCount = 1;
					write.descriptorType = type;
					return write;
				};
				if (direct3D)
				{
					add(Direct3DTextureBinding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE).pImageInfo = &image;
					add(Direct3DSamplerBinding, VK_DESCRIPTOR_TYPE_SAMPLER).pImageInfo = &image;
					add(Direct3DConstantBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER).pBufferInfo = &buffer;
				}
				else
				{
					add(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER).pImageInfo = &image;
				}
				vkCmdPushDescriptorSetKHR(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, writeCount, writes);
				if (!direct3D)
				{
					// The stage flags must name each stage of the layout's push range, not just
					// the one that reads a given constant.
					vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
						static_cast<uint32_t>(draw.constantBlock.size()), draw.constantBlock.data());
				}
				const VkViewport viewport = {0.0f, 0.0f, w, h, 0.0f, 1.0f};
				vkCmdSetViewport(cmd, 0, 1, &viewport);
				vkCmdSetScissor(cmd, 0, 1, &begin.renderArea);
				const VkDeviceSize offset = 0;
				vkCmdBindVertexBuffers(cmd, 0, 1, &quad.buffer, &offset);
				vkCmdDraw(cmd, display ? static_cast<uint32_t>(draw.displayTriangles.size()) : 4, 1, 0, 0);
				vkCmdEndRenderPass(cmd);

				// Waits on the stage that wrote the target: colour output, or the late fragment
				// tests for depth and stencil. Both parts of a depth-stencil image change layout
				// together, although one is read.
				Transition(cmd, target.image, targetAspects, targetLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
					colour ? VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT : VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
					colour ? VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT : VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
					VK_PIPELINE_STAGE_TRANSFER_BIT);
				// A copy between image and buffer takes a single aspect, so depth or stencil has
				// to be chosen.
				VkImageAspectFlags readAspect = colourAspect;
				if (draw.output == ShaderDraw::Output::Depth)
					readAspect = VK_IMAGE_ASPECT_DEPTH_BIT;
				else if (draw.output == ShaderDraw::Output::Stencil)
					readAspect = VK_IMAGE_ASPECT_STENCIL_BIT;
				Copy(cmd, readback.buffer, 0, target.image, readAspect, draw.target, false);
				// The same barrier and submission as in WaitForCopies, written out here.
				VkMemoryBarrier toHost = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
				toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
				toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
				vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0, nullptr);
				m_vk.Submit(cmd);

				std::memcpy(draw.target.bytes.data(), readback.mapped, targetBytes);
				return true;
			}

			// Programs share their vertex stage: each source is compiled once.
			const std::vector<uint32_t>* Spirv(const std::string& source, const std::string& stage, std::string& log)
			{
				// The source text alone is the key, without the stage, so a text has to belong to
				// one stage. A failed compile stores nothing and returns null, and the next call
				// tries again.
				auto it = m_spirv.find(source);
				if (it == m_spirv.end())
				{
					std::optional<std::vector<uint32_t>> code = m_lint->CompileSpirv(source, stage, &log);
					if (!code)
						return nullptr;
					it = m_spirv.emplace(source, std::move(*code)).first;
				}
				return &it->second;
			}

			// An HLSL stage, compiled once per file, entry and macro list.
			const std::vector<uint32_t>* Spirv(const HlslProgram& program)
			{
				// Bindings are part of the key because they change the compiled code. With
				// bindings 0, 1 and 2 and a macro A defined as 1, the key ends in the lines "0 1
				// 2" and "A=1".
				std::string key = fmt::format("{}\n{}\n{} {} {}", program.file, program.entry, program.bindings.texture,
					program.bindings.sampler, program.bindings.buffer);
				for (const auto& [name, definition] : program.macros)
					key += '\n' + name + '=' + definition;
				auto it = m_hlslSpirv.find(key);
				if (it == m_hlslSpirv.end())
				{
					// Creates an empty entry on first use, and empty also means not read yet. A
					// file that could not be read is therefore tried again by the next program,
					// while variants of a readable file share one read.
					std::string& source = m_hlslSources[program.file];
					if (source.empty())
						source = ReadHlslSource(program.file);
					std::vector<uint32_t> code;
					std::string error;
					if (source.empty())
					{
						ADD_FAILURE() << program.file << " cannot be read";
						return nullptr;
					}
					if (!CompileHlsl(source, program.entry.c_str(), program.stage, program.macros, &code, &error, program.bindings))
					{
						ADD_FAILURE() << program.name << " (" << program.entry << ") does not compile:\n" << error;
						return nullptr;
					}
					it = m_hlslSpirv.emplace(std::move(key), std::move(code)).first;
				}
				return &it->second;
			}

			VKTestDevice::Buffer MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Scope& scope)
			{
				VKTestDevice::Buffer buffer = m_vk.MakeBuffer(size, usage);
				// The Scope releases the buffer, so callers must not destroy it or keep the
				// returned copy past the Scope. The lambda is mutable so that its own copy can be
				// passed as non-const.
				scope.Add([this, buffer]() mutable { m_vk.DestroyBuffer(buffer); });
				return buffer;
			}

			// One host buffer holding the blocks one after another.
			VKTestDevice::Buffer Upload(const std::vector<const std::vector<uint8_t>*>& blocks, Scope& scope)
			{
				// Blocks are packed without padding. Callers find them again by adding up the
				// sizes, as DrawTfx does in at and DrawStages does with sourceBytes.
				size_t size = 0;
				for (const std::vector<uint8_t>* block : blocks)
					size += block->size();
				const VKTestDevice::Buffer buffer = MakeBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, scope);
				size_t offset = 0;
				for (const std::vector<uint8_t>* block : blocks)
				{
					// An empty vector may give a null pointer, which memcpy must not receive even
					// for 0 bytes; the stencil block is empty when a draw has no stencil.
					if (!block->empty())
						std::memcpy(static_cast<uint8_t*>(buffer.mapped) + offset, block->data(), block->size());
					offset += block->size();
				}
				return buffer;
			}

			// Of size just the width and height are read. The views must match the pass's
			// attachments in number and order.
			VkFramebuffer MakeFramebuffer(VkRenderPass pass, const std::vector<VkImageView>& views, const ShaderImage& size, Scope& scope)
			{
				VkFramebufferCreateInfo info = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
				info.renderPass = pass;
				info.attachmentCount = static_cast<uint32_t>(views.size());
				info.pAttachments = views.data();
				info.width = static_cast<uint32_t>(size.width);
				info.height = static_cast<uint32_t>(size.height);
				info.layers = 1;
				const VkDevice device = m_vk.Device();
				VkFramebuffer framebuffer = VK_NULL_HANDLE;
				EXPECT_EQ(vkCreateFramebuffer(device, &info, nullptr, &framebuffer), VK_SUCCESS);
				scope.Add([=] { vkDestroyFramebuffer(device, framebuffer, nullptr); });
				return framebuffer;
			}

			// Creates the image without filling it. Just the width and height of the ShaderImage
			// are used, so the format may differ from its own, as when the depth-stencil image and
			// the float outputs borrow the target's size.
			VKTestDevice::Image MakeImage(const ShaderImage& of, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspects,
				Scope& scope)
			{
				VKTestDevice::Image image =
					m_vk.MakeImage(static_cast<uint32_t>(of.width), static_cast<uint32_t>(of.height), format, usage, aspects);
				scope.Add([this, image]() mutable { m_vk.DestroyImage(image); });
				return image;
			}

			VkShaderModule Module(const std::vector<uint32_t>& code, Scope& scope)
			{
				const VkDevice device = m_vk.Device();
				VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
				// Vulkan takes the size in bytes while the vector counts 32-bit words: 250 words
				// are 1000 bytes.
				info.codeSize = code.size() * sizeof(uint32_t);
				info.pCode = code.data();
				VkShaderModule module = VK_NULL_HANDLE;
				EXPECT_EQ(vkCreateShaderModule(device, &info, nullptr, &module), VK_SUCCESS);
				scope.Add([=] { vkDestroyShaderModule(device, module, nullptr); });
				return module;
			}

			// Orders the two stages, makes the earlier writes visible and changes the layout, all
			// in one barrier. The layout given as from must be the one the image is in, or
			// undefined where its contents may be dropped.
			static void Transition(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspects, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
				VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage)
			{
				VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
				barrier.oldLayout = from;
				barrier.newLayout = to;
				barrier.srcAccessMask = srcAccess;
				barrier.dstAccessMask = dstAccess;
				// Marks that the image stays with its queue family, so the barrier transfers no
				// ownership.
				barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
				barrier.image = image;
				barrier.subresourceRange = {aspects, 0, 1, 0, 1};
				vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
			}

			// Fills a colour image from the buffer for sampling, or as a colour attachment.
			static void FillSampled(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkImage image, const ShaderImage& of)
			{
				Transition(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
					VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
				Copy(cmd, buffer, offset, image, VK_IMAGE_ASPECT_COLOR_BIT, of, true);
				// Makes the contents visible to the fragment stage alone; sampling in the vertex
				// stage would need that stage added.
				Transition(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
					VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
					VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
			}
			// Differs from FillSampled in where the image ends up. The last barrier includes read
			// access because the pass loads the old contents and blending reads them.
			static void FillTarget(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkImage image, const ShaderImage& of)
			{
				Transition(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
					VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
				Copy(cmd, buffer, offset, image, VK_IMAGE_ASPECT_COLOR_BIT, of, true);
				Transition(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
					VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
					VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
					VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
			}

			static void Copy(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkImage image, VkImageAspectFlags aspect,
				const ShaderImage& of, bool toImage)
			{
				// Row length and image height stay 0, which Vulkan takes as rows packed tightly to
				// the extent, the way ShaderImage stores them.
				VkBufferImageCopy region = {};
				region.bufferOffset = offset;
				region.imageSubresource = {aspect, 0, 0, 1};
				region.imageExtent = {static_cast<uint32_t>(of.width), static_cast<uint32_t>(of.height), 1};
				// Transition must have put the image into the matching transfer layout before this
				// is recorded.
				if (toImage)
					vkCmdCopyBufferToImage(cmd, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
				else
					vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
			}

			VKTestDevice& m_vk;
			GlslLint* m_lint;
			// Entries are added and never erased, and an unordered_map does not move its elements
			// when it grows. The pointers Spirv returns therefore stay valid while the next stage
			// is compiled.
			std::unordered_map<std::string, std::vector<uint32_t>> m_spirv;
			std::unordered_map<std::string, std::string> m_hlslSources;
			// Holds just stages that compiled; a failing one is compiled and reported again on
			// each use.
			std::unordered_map<std::string, std::vector<uint32_t>> m_hlslSpirv;
		};
	} // namespace

	// The caches live in the runner, so one runner used for many draws compiles a shared stage
	// once, while a new runner starts empty.
	std::unique_ptr<ShaderPixelRunner> MakeVulkanShaderPixelRunner(VKTestDevice& device, GlslLint& lint)
	{
		return std::make_unique<VulkanRunner>(device, &lint);
	}

	// Runs without a lint, since HLSL stages go through CompileHlsl and never touch m_lint.
	std::unique_ptr<HlslQuadRunner> MakeHlslQuadRunner(VKTestDevice& device)
	{
		return std::make_unique<VulkanRunner>(device, nullptr);
	}
} // namespace kvex::test
