// GSDeviceVK's utility pipelines on lavapipe with the validation layer: every pipeline of
// creation with the state its table gives (recorded at vkCreateGraphicsPipelines), the convert
// lookup by selector, the report of each missing source, a source that does not compile, and the
// CAS pipelines that may fail without failing the device.

#include "VKDeviceTestUtil.h"

#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "core/Config/DataFolders.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

namespace
{
	// What a created pipeline was asked for.
	struct PipelineRecord
	{
		VkRenderPass render_pass = VK_NULL_HANDLE;
		VkColorComponentFlags write_mask = 0;
		bool blend = false;
		bool depth_test = false;
		bool depth_write = false;
		bool stencil_test = false;
		// The default is not a real topology, so a record that was never filled in cannot match an
		// expected one.
		VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
		uint32_t stride = 0;
		uint32_t attributes = 0;
	};

	// Keyed by handle and shared by the tests in this program. A handle value may come back once
	// its device is gone, so the map has to be emptied between devices wherever its size or
	// contents matter.
	std::map<VkPipeline, PipelineRecord> s_records;
	// The driver's entry point, stored when the hook swaps it out. RecordingCreate forwards to it,
	// so it must be set before the first pipeline is made.
	PFN_vkCreateGraphicsPipelines s_realCreate = nullptr;

	// Stands in for vkCreateGraphicsPipelines: calls the real function first, because the handles
	// that key the records exist only afterwards, then copies out the state of interest. Copies
	// are needed since the create infos are guaranteed to live only for the duration of the call.
	VKAPI_ATTR VkResult VKAPI_CALL RecordingCreate(VkDevice device, VkPipelineCache cache, uint32_t count,
		const VkGraphicsPipelineCreateInfo* infos, const VkAllocationCallbacks* callbacks, VkPipeline* pipelines)
	{
		const VkResult result = s_realCreate(device, cache, count, infos, callbacks, pipelines);
		// The result is part of the loop condition, so a failed call records nothing and its error
		// goes back to the device unchanged.
		for (uint32_t i = 0; result == VK_SUCCESS && i < count; i++)
		{
			const VkGraphicsPipelineCreateInfo& info = infos[i];
			PipelineRecord record;
			record.render_pass = info.renderPass;
			// The blend state is optional. Without it, or with no attachments, the mask stays 0
			// and blend stays false. Only attachment 0 is looked at.
			if (info.pColorBlendState && info.pColorBlendState->attachmentCount > 0)
			{
				record.write_mask = info.pColorBlendState->pAttachments[0].colorWriteMask;
				record.blend = info.pColorBlendState->pAttachments[0].blendEnable == VK_TRUE;
			}
			if (info.pDepthStencilState)
			{
				record.depth_test = info.pDepthStencilState->depthTestEnable == VK_TRUE;
				record.depth_write = info.pDepthStencilState->depthWriteEnable == VK_TRUE;
				record.stencil_test = info.pDepthStencilState->stencilTestEnable == VK_TRUE;
			}
			// Input assembly and vertex input are read without a null check, unlike the two states
			// above, so each pipeline made through this hook has to supply them.
			record.topology = info.pInputAssemblyState->topology;
			if (info.pVertexInputState->vertexBindingDescriptionCount > 0)
				record.stride = info.pVertexInputState->pVertexBindingDescriptions[0].stride;
			record.attributes = info.pVertexInputState->vertexAttributeDescriptionCount;
			s_records[pipelines[i]] = record;
		}
		return result;
	}

	class GSDeviceVKPipelinesTest : public GSDeviceVKFixture
	{
	protected:
		void SetUp() override
		{
			// The base fixture is set up before this class adds its own hook.
			GSDeviceVKFixture::SetUp();
			s_records.clear();
			// Swaps the global function pointer at the device stage, before the device makes its
			// pipelines. The exchange expects the real function to be in the pointer each time it
			// runs: if it found RecordingCreate there, s_realCreate would point back at the hook
			// and the call would recurse without end.
			m_hooks.OnStage(Vulkan::EntryPointGroup::Device,
				[] { s_realCreate = std::exchange(vkCreateGraphicsPipelines, &RecordingCreate); });
		}

		// Looks up what a pipeline was created with. The reference points into a std::map, so it
		// survives later insertions but not a clear.
		const PipelineRecord& Record(VkPipeline pipeline)
		{
			// Returned for an unknown handle, so the test can go on after the failed expectation
			// instead of dereferencing the end iterator. ASSERT_NE is no option here, as it needs
			// a function returning void.
			static const PipelineRecord none;
			const auto it = s_records.find(pipeline);
			EXPECT_NE(it, s_records.end()) << "pipeline not created through vkCreateGraphicsPipelines";
			return it == s_records.end() ? none : it->second;
		}

		// A pass with no key gives 0xFFFFFFFF, which equals none of the keys expected below, so
		// the comparison fails instead of throwing.
		uint32_t KeyOf(VkRenderPass pass) { return m_device->RenderPassKeyOf(pass).value_or(0xFFFFFFFFu); }

		VKCommandHooks m_hooks;
	};

	// A copy of the staged shaders without one file (or with its text replaced).
	class ResourcesCopy
	{
	public:
		// Copies the whole shader tree, since both the vulkan and common subfolders are edited by
		// the tests, then points the global resource folder at the copy. The staged files stay
		// untouched. Create must run while this object is alive.
		ResourcesCopy()
			: m_old(DataFolders::Resources)
		{
			std::filesystem::copy(kvex::test::StagedResources::Folder() + "/shaders", m_folder.file("shaders"),
				std::filesystem::copy_options::recursive);
			DataFolders::Resources = m_folder.path();
		}
		// The destructor body runs before the members are destroyed, so the global path is put
		// back before m_folder goes away.
		~ResourcesCopy() { DataFolders::Resources = m_old; }
		// std::filesystem::remove returns false when there was no such file, so a misspelt name
		// fails the test instead of leaving the shader in place.
		void Remove(const std::string& name) { ASSERT_TRUE(std::filesystem::remove(m_folder.file(name))); }
		// Opening the stream truncates the old text, and the temporary stream closes at the end of
		// the statement, so the new text is on disk before Create reads it.
		void Replace(const std::string& name, const std::string& text) { std::ofstream(m_folder.file(name)) << text; }

	private:
		kvex::test::TempDir m_folder;
		std::string m_old;
	};

	constexpr VkColorComponentFlags kRGBA =
		VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

	// The colour format of each convert shader's colour-output variant, by shader number.
	VkFormat ExpectedConvertFormat(uint32_t shader)
	{
		// Shaders 3 to 6 and the depth-target variants never get here, because the caller handles
		// them first. Shaders 17 to 20 convert to depth, but their colour variants write the value
		// to a float colour target.
		switch (shader)
		{
			case 1: case 17: case 18: case 19: case 20: case 21: return VK_FORMAT_R32_SFLOAT;
			case 2: case 12: return VK_FORMAT_R16_UINT;
			case 13: return VK_FORMAT_R32_UINT;
			case 7: return VK_FORMAT_R16G16B16A16_UNORM;
			default: return VK_FORMAT_R8G8B8A8_UNORM;
		}
	}
} // namespace

TEST_F(GSDeviceVKPipelinesTest, CreationBuildsEveryUtilityPipelineWithTheStateOfItsTable)
{
	ASSERT_TRUE(Create());
	const bool stencil = m_device->Features().stencil_buffer;
	// In a render pass key the colour format sits in the low byte and the depth format in the byte
	// above. D32_SFLOAT_S8_UINT is 130, giving 0x8200; plain D32_SFLOAT is 126, giving 0x7E00.
	const uint32_t D = (stencil ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT) << 8;
	std::set<VkPipeline> all;
	// Collects every handle, so that a null or shared pipeline is reported where it occurs and the
	// total can be checked at the end.
	const auto add = [&all](VkPipeline pipeline) {
		EXPECT_NE(pipeline, VK_NULL_HANDLE);
		EXPECT_TRUE(all.insert(pipeline).second) << "a pipeline appears twice";
	};

	// The convert list, entry by entry: its pass, write mask and depth/stencil state.
	for (uint32_t i = 0; i < GSConvertVariantCount; i++)
	{
		SCOPED_TRACE(i);
		// The variant table and ConvertPipelineAt share one index, so the word at i describes the
		// pipeline at i.
		const GSConvertStretchWord word = GSConvertVariants[i];
		const VkPipeline pipeline = m_device->ConvertPipelineAt(i);
		add(pipeline);
		const PipelineRecord& r = Record(pipeline);
		const uint32_t shader = static_cast<uint32_t>(word.Shader());
		EXPECT_EQ(r.stride, 32u);
		EXPECT_EQ(r.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
		EXPECT_FALSE(r.blend);
		// Tested ahead of the depth-target case: these four shaders write stencil setup in a fixed
		// pass of their own, with stencil testing on and depth testing off.
		if (shader >= 3 && shader <= 6)
		{
			EXPECT_EQ(r.render_pass, m_device->GetFixedRenderPass(GSDeviceVK::FixedRenderPass::DestinationAlphaSetup));
			EXPECT_TRUE(r.stencil_test);
			EXPECT_FALSE(r.depth_test);
		}
		else if (word.DepthTarget())
		{
			// Depth LOAD / STORE, colour and stencil don't care.
			EXPECT_EQ(KeyOf(r.render_pass), 0x1820000u + D);
			EXPECT_TRUE(r.depth_test);
			EXPECT_TRUE(r.depth_write);
			EXPECT_FALSE(r.stencil_test);
		}
		else
		{
			// The colour format is added into the low byte. Shader 2 expects R16_UINT, which is 74
			// or 0x4A, so its key is 0x1B2004A.
			EXPECT_EQ(KeyOf(r.render_pass), 0x1B20000u + ExpectedConvertFormat(shader));
			EXPECT_FALSE(r.depth_test);
			EXPECT_FALSE(r.stencil_test);
		}
		EXPECT_EQ(r.write_mask, word.WriteMask());
	}
	// COPY and RTA_CORRECTION carry every mask in order.
	for (uint32_t mask = 0; mask < 16; mask++)
	{
		EXPECT_EQ(Record(m_device->ConvertPipelineAt(43 + mask)).write_mask, mask);
		EXPECT_EQ(Record(m_device->ConvertPipelineAt(59 + mask)).write_mask, mask);
	}
	// Entry 14 is DEPTH32_TO_RGB8, which must leave the target's alpha as it was.
	EXPECT_EQ(Record(m_device->ConvertPipelineAt(14)).write_mask, kRGBA & ~VK_COLOR_COMPONENT_A_BIT);

	for (const bool depth : {false, true})
	{
		for (const bool feedback : {false, true})
		{
			const VkPipeline setup = m_device->ColourClipSetupPipeline(depth, feedback);
			const VkPipeline resolve = m_device->ColourClipResolvePipeline(depth, feedback);
			add(setup);
			add(resolve);
			// The setup and resolve passes differ only in the third index argument, 1 for setup
			// and 0 for resolve; depth and feedback select among the four pipelines of each kind.
			EXPECT_EQ(Record(setup).render_pass,
				m_device->TfxRenderPass(GSDeviceVK::TfxRenderPassIndex(1, depth, 1, 0, feedback, 0, 2, 2)));
			EXPECT_EQ(Record(resolve).render_pass,
				m_device->TfxRenderPass(GSDeviceVK::TfxRenderPassIndex(1, depth, 0, 0, feedback, 0, 2, 2)));
		}
		for (uint32_t variant = 0; variant < GSDeviceVK::NumPrimIDSetupVariants; variant++)
		{
			const VkPipeline pipeline = m_device->PrimIDSetupPipeline(depth, variant);
			add(pipeline);
			EXPECT_EQ(Record(pipeline).write_mask, VK_COLOR_COMPONENT_R_BIT);
			// 0x64 is 100, VK_FORMAT_R32_SFLOAT, the single-channel target that goes with the
			// red-only mask above. With depth and a stencil buffer the key is 0x1820064 + 0x8200 =
			// 0x1828264.
			EXPECT_EQ(KeyOf(Record(pipeline).render_pass), depth ? 0x1820064u + D : 0x1B20064u);
		}
	}

	using P = GSDeviceVK::FixedRenderPass;
	// Surfaceless: the present pass is made for RGBA8.
	EXPECT_EQ(KeyOf(m_device->GetFixedRenderPass(P::Present)), 0x1800000u + VK_FORMAT_R8G8B8A8_UNORM);
	// 0x25 is 37, VK_FORMAT_R8G8B8A8_UNORM. The load and discard passes share that format and
	// differ only in the bits above the format bytes.
	EXPECT_EQ(KeyOf(m_device->GetFixedRenderPass(P::RGBA8Load)), 0x1800025u);
	EXPECT_EQ(KeyOf(m_device->GetFixedRenderPass(P::RGBA8Discard)), 0x1820025u);
	EXPECT_EQ(KeyOf(m_device->GetFixedRenderPass(P::PrimIDSetupDepthClear)), 0x18A0064u + D);

	const struct
	{
		VkPipeline pipeline;
		P pass;
		bool blend;
	} others[] = {
		{m_device->PresentPipeline(GSPresentShader::COPY), P::Present, false},
		{m_device->PresentPipeline(GSPresentShader::SCANLINE), P::Present, false},
		{m_device->PresentPipeline(GSPresentShader::DIAGONAL_FILTER), P::Present, false},
		{m_device->PresentPipeline(GSPresentShader::TRIANGULAR_FILTER), P::Present, false},
		{m_device->PresentPipeline(GSPresentShader::COMPLEX_FILTER), P::Present, false},
		{m_device->PresentPipeline(GSPresentShader::LOTTES_FILTER), P::Present, false},
		{m_device->PresentPipeline(GSPresentShader::SUPERSAMPLE_4xRGSS), P::Present, false},
		{m_device->PresentPipeline(GSPresentShader::SUPERSAMPLE_AUTO), P::Present, false},
		{m_device->InterlacePipeline(0), P::RGBA8Load, false},
		{m_device->InterlacePipeline(1), P::RGBA8Load, false},
		{m_device->InterlacePipeline(2), P::RGBA8Load, false},
		{m_device->InterlacePipeline(3), P::RGBA8Load, false},
		{m_device->InterlacePipeline(4), P::RGBA8Load, false},
		{m_device->MergePipeline(0), P::RGBA8Load, true},
		{m_device->MergePipeline(1), P::RGBA8Load, true},
		{m_device->FxaaPipeline(), P::RGBA8Load, false},
		{m_device->ShadeBoostPipeline(), P::RGBA8Load, false},
		{m_device->CasPipeline(false), P::RGBA8Discard, false},
		{m_device->CasPipeline(true), P::RGBA8Discard, false},
	};
	for (size_t i = 0; i < std::size(others); i++)
	{
		// The trace prints the row index: 0 to 7 are present, 8 to 12 interlace, 13 and 14 merge,
		// and 15 to 18 FXAA, shade boost and the two CAS pipelines.
		SCOPED_TRACE(i);
		add(others[i].pipeline);
		const PipelineRecord& r = Record(others[i].pipeline);
		EXPECT_EQ(r.render_pass, m_device->GetFixedRenderPass(others[i].pass));
		EXPECT_EQ(r.blend, others[i].blend);
		EXPECT_EQ(r.write_mask, kRGBA);
		EXPECT_EQ(r.stride, 32u);
		EXPECT_EQ(r.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
	}

	// ImGui is checked apart from the table because it has its own vertex layout: position,
	// texture coordinate and packed colour, 8 + 8 + 4 = 20 bytes, drawn as a triangle list.
	add(m_device->ImGuiPipeline());
	const PipelineRecord& imgui = Record(m_device->ImGuiPipeline());
	EXPECT_EQ(imgui.render_pass, m_device->GetFixedRenderPass(P::Present));
	EXPECT_EQ(imgui.stride, 20u);
	EXPECT_EQ(imgui.attributes, 3u);
	EXPECT_EQ(imgui.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
	EXPECT_TRUE(imgui.blend);

	// In order: convert, colour-clip setup, colour-clip resolve, PrimID setup, present, interlace,
	// merge, FXAA, shade boost, CAS and ImGui, 111 in all. A new utility pipeline needs an add
	// call above and its count here.
	EXPECT_EQ(all.size(), 75u + 4 + 4 + 8 + 8 + 5 + 2 + 1 + 1 + 2 + 1);
	EXPECT_TRUE(m_device->Features().cas_sharpening);
	EXPECT_FALSE(m_device->ConvertSource().empty());
	// Teardown destroys them all: the validation layer reports any left at the device's end.
}

TEST_F(GSDeviceVKPipelinesTest, ConvertSelectorsFindTheirEntries)
{
	ASSERT_TRUE(Create());
	using S = GSConvertShader;
	const auto word = [](S shader, uint8_t mask = GSWriteMask::RGBA) { return GSConvertStretchWord::Make(shader, mask); };
	// COPY starts at entry 43 and is indexed by mask, so the full mask 15 lands on 43 + 15 = 58.
	EXPECT_EQ(m_device->ConvertPipeline(word(S::COPY, GSWriteMask::RGBA)), m_device->ConvertPipelineAt(58));
	EXPECT_EQ(m_device->ConvertPipeline(word(S::COPY, 0)), m_device->ConvertPipelineAt(43));
	EXPECT_EQ(m_device->ConvertPipeline(word(S::RTA_CORRECTION, 0)), m_device->ConvertPipelineAt(59));
	// R is bit 0 and B is bit 2, so the mask is 1 + 4 = 5.
	EXPECT_EQ(m_device->ConvertPipeline(word(S::RTA_CORRECTION, GSWriteMask::R | GSWriteMask::B)),
		m_device->ConvertPipelineAt(59 + 5));
	EXPECT_EQ(m_device->ConvertPipeline(word(S::DEPTH_COPY)), m_device->ConvertPipelineAt(0));
	EXPECT_EQ(m_device->ConvertPipeline(word(S::DEPTH_COPY).WithDepthTarget(true)), m_device->ConvertPipelineAt(1));
	// The mask is part of the selector, so this lookup has to ask for RGB and not the lambda's
	// default RGBA.
	EXPECT_EQ(m_device->ConvertPipeline(word(S::DEPTH32_TO_RGB8, GSWriteMask::RGB)), m_device->ConvertPipelineAt(14));
	// The four conversions to depth, by (depth, bilinear).
	for (uint32_t shader = 17; shader <= 20; shader++)
	{
		// Each shader owns four consecutive entries: 17 starts at 16, 18 at 20, 19 at 24 and 20 at
		// 28. Within a group, depth target adds 1 and bilinear adds 2.
		const uint32_t base = 16 + (shader - 17) * 4;
		const GSConvertStretchWord w = word(static_cast<S>(shader));
		EXPECT_EQ(m_device->ConvertPipeline(w), m_device->ConvertPipelineAt(base));
		EXPECT_EQ(m_device->ConvertPipeline(w.WithDepthTarget(true)), m_device->ConvertPipelineAt(base + 1));
		EXPECT_EQ(m_device->ConvertPipeline(w.WithShaderLinear(true)), m_device->ConvertPipelineAt(base + 2));
		EXPECT_EQ(m_device->ConvertPipeline(w.WithDepthTarget(true).WithShaderLinear(true)),
			m_device->ConvertPipelineAt(base + 3));
	}
	EXPECT_EQ(m_device->ConvertPipeline(word(S::DEPTH32_TO_DEPTH24).WithDepthTarget(true)), m_device->ConvertPipelineAt(33));
	EXPECT_EQ(m_device->ConvertPipeline(word(S::GAUSSIAN_BLUR_V)), m_device->ConvertPipelineAt(42));
	// No entry: COPY with a depth bit.
	EXPECT_EQ(m_device->ConvertPipeline(word(S::COPY).WithDepthTarget(true)), VK_NULL_HANDLE);
}

// A CPU device's pipeline cache keeps no compiled code, so there creation compiles every convert
// shader into the shader cache but makes no convert pipeline: each is made at its first use, once,
// compiling nothing, and COLCLIP_INIT and COLCLIP_RESOLVE bring their four colour-clip pipelines
// along. Any other device makes them all at creation.
TEST_F(GSDeviceVKPipelinesTest, ConvertPipelinesOnACpuDeviceAreMadeOnFirstUseCompilingNothing)
{
	struct Row
	{
		// An empty value leaves the choice to the device, while false forces creation up front
		// even on a CPU device.
		std::optional<bool> onFirstUse;
		bool expectOnFirstUse;
		// Pipelines made after creation once everything has been asked for: 75 convert plus 8
		// colour-clip, or none when they were made up front.
		size_t madeByUse;
	};
	const Row rows[] = {
		{std::nullopt, true, GSConvertVariantCount + 8},
		{false, false, 0},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.expectOnFirstUse);
		GSDeviceVK::ConvertPipelinesOnFirstUseForTest(row.onFirstUse);
		const bool created = Create();
		// The override is static, so it is reset before the assertion below can leave the test;
		// otherwise a failed Create would carry it into later tests.
		GSDeviceVK::ConvertPipelinesOnFirstUseForTest(std::nullopt);
		ASSERT_TRUE(created);
		// The first row's expectation holds only on a CPU device, so another device type stops the
		// test here.
		ASSERT_EQ(m_device->DeviceProperties().deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << "lavapipe";
		EXPECT_EQ(m_device->ConvertPipelinesOnFirstUse(), row.expectOnFirstUse);
		// Both baselines are taken after creation, so the checks below measure only what the uses
		// add.
		const size_t shaders = VKShaderCache::Instance()->IndexSize();
		const size_t atCreation = s_records.size();

		const VkPipeline copy = m_device->ConvertPipelineAt(58);
		ASSERT_NE(copy, VK_NULL_HANDLE);
		// Looking up by selector must find the pipeline that the index lookup just made, not build
		// a second one.
		EXPECT_EQ(m_device->ConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::COPY)), copy);
		EXPECT_EQ(s_records.size(), atCreation + (row.expectOnFirstUse ? 1 : 0)) << "made once";
		const VkPipeline setup = m_device->ColourClipSetupPipeline(true, true);
		ASSERT_NE(setup, VK_NULL_HANDLE);
		// COPY from before, plus COLCLIP_INIT, plus four colour-clip pipelines: 1 + 1 + 4 = 6.
		EXPECT_EQ(s_records.size(), atCreation + (row.expectOnFirstUse ? 6 : 0)) << "COLCLIP_INIT and its four";
		EXPECT_NE(m_device->ColourClipResolvePipeline(false, false), VK_NULL_HANDLE);
		for (uint32_t i = 0; i < GSConvertVariantCount; i++)
			EXPECT_NE(m_device->ConvertPipelineAt(i), VK_NULL_HANDLE) << i;
		// COPY adds 1, the setup and resolve requests add 5 each, and the loop makes the other 72
		// convert entries: 1 + 5 + 5 + 72 = 83. Entries already made must not be counted again.
		EXPECT_EQ(s_records.size(), atCreation + row.madeByUse);
		EXPECT_EQ(VKShaderCache::Instance()->IndexSize(), shaders) << "a first use compiles nothing";
		Destroy();
		// The next row's device starts from an empty map, since a reused handle would overwrite an
		// old record and throw off the size.
		s_records.clear();
	}
}

TEST_F(GSDeviceVKPipelinesTest, EachMissingSourceFailsCreationWithItsReport)
{
	const struct
	{
		const char* file;
		// The text expected in the log. ImGui's source is read in a separate step with a message
		// of its own, and cas.glsl is absent because losing it does not fail creation.
		const char* line;
	} cases[] = {
		{"shaders/vulkan/convert.glsl", "ReportErrorAsync: GS: Failed to read shaders/vulkan/convert.glsl."},
		{"shaders/vulkan/present.glsl", "ReportErrorAsync: GS: Failed to read shaders/vulkan/present.glsl."},
		{"shaders/vulkan/interlace.glsl", "ReportErrorAsync: GS: Failed to read shaders/vulkan/interlace.glsl."},
		{"shaders/vulkan/merge.glsl", "ReportErrorAsync: GS: Failed to read shaders/vulkan/merge.glsl."},
		{"shaders/common/fxaa.fx", "ReportErrorAsync: GS: Failed to read shaders/common/fxaa.fx."},
		{"shaders/vulkan/shadeboost.glsl", "ReportErrorAsync: GS: Failed to read shaders/vulkan/shadeboost.glsl."},
		{"shaders/vulkan/imgui.glsl", "VK: Failed to read imgui.glsl"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.file);
		ResourcesCopy resources;
		resources.Remove(c.file);
		kvex::test::LogCapture log;
		EXPECT_FALSE(Create());
		EXPECT_TRUE(log.contains(c.line)) << log.text();
		// string_view compares the characters; two const char pointers would compare addresses.
		const bool utility = std::string_view(c.file) != "shaders/vulkan/imgui.glsl";
		// Checked for equality, so the utility summary must appear for the first six files and
		// must not appear for ImGui.
		EXPECT_EQ(log.contains("ReportErrorAsync: GS: Failed to compile utility pipelines"), utility);
		if (!utility)
		{
			EXPECT_TRUE(log.contains("ReportErrorAsync: GS: VK: Failed to read imgui.glsl"));
		}
		// Cleans up after the failed creation, so the next file starts with no device left over.
		Destroy();
	}
}

TEST_F(GSDeviceVKPipelinesTest, ASourceThatDoesNotCompileFailsItsStepWithTheCompilersReport)
{
	ResourcesCopy resources;
	// The file can be read but uses an undeclared name. The name is distinctive, so finding it in
	// the log shows that the compiler's own message was passed on.
	resources.Replace("shaders/vulkan/merge.glsl", "void main() { undeclared_merge_thing = 1; }\n");
	kvex::test::LogCapture log;
	EXPECT_FALSE(Create());
	EXPECT_TRUE(log.contains("undeclared_merge_thing")) << log.text();
	EXPECT_TRUE(log.contains("ReportErrorAsync: GS: Failed to compile utility pipelines"));
}

TEST_F(GSDeviceVKPipelinesTest, FailedCasPipelinesTurnSharpeningOffAndCreationGoesOn)
{
	// Two ways to lose CAS: the file is missing, or it is readable but calls an undeclared
	// function. The read error is therefore expected only in the first round.
	for (const bool missing : {true, false})
	{
		SCOPED_TRACE(missing);
		ResourcesCopy resources;
		if (missing)
			resources.Remove("shaders/vulkan/cas.glsl");
		else
			resources.Replace("shaders/vulkan/cas.glsl", "#include \"ffx_a.h\"\n#include \"ffx_cas.h\"\nvoid main() { nope(); }\n");
		kvex::test::LogCapture log;
		// Creation must succeed here, in contrast to the other sources, where a missing or broken
		// file fails it.
		ASSERT_TRUE(Create());
		EXPECT_FALSE(m_device->Features().cas_sharpening);
		EXPECT_EQ(m_device->CasPipeline(false), VK_NULL_HANDLE);
		EXPECT_TRUE(log.contains("VK: CAS pipelines are unavailable; sharpening is off"));
		if (missing)
		{
			EXPECT_TRUE(log.contains("ReportErrorAsync: GS: Failed to read shaders/vulkan/cas.glsl."));
		}
		// The ImGui pipeline exists, which shows that losing CAS did not cost the device its other
		// pipelines.
		EXPECT_NE(m_device->ImGuiPipeline(), VK_NULL_HANDLE);
		Destroy();
	}
}
