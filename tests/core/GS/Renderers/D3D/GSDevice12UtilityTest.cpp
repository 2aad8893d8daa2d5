// The utility draws of the Direct3D 12 device on vkd3d over lavapipe with the validation layer
// watching: the convert row and render-pass access of a stretch, batches of rectangles as strips,
// the order in which changed bindings are applied, the root constants of the conversion and
// present slots, the presentation passes, descriptor heaps running out and mipmaps. Pipelines are
// stand-ins, so draws and pipeline changes are checked on the record; every other command runs.

#include "GSDevice12Fixture.h"

#include "core/GS/GSPerfCounters.h"

#include "LogCapture.h"

#include <bit>
#include <map>
#include <sstream>

using kvex::test::LogCapture;

namespace
{
	using Call = D3D12CommandContext::RecordedCall;
	using Kind = Call::Kind;
	using Access = D3D12CommandContext::BeginningAccess;
	using State = GSTexture12::ResourceState;

	// The whole of a texture in normalized coordinates, used wherever the source rectangle itself
	// is not under test.
	constexpr GSRectF kUnit = {0.0f, 0.0f, 1.0f, 1.0f};
	// Edge in pixels of the fixture's square textures. Being constexpr, it can stand in braced
	// float lists such as a GSRectF without a narrowing error, which a plain int32_t variable
	// could not.
	constexpr int32_t kEdge = 16;

	// Gives the words Outline prints for a beginning access. The switch has no default, and a
	// value outside the enumerators falls through to the question mark.
	const char* AccessName(Access access)
	{
		switch (access)
		{
			case Access::Discard: return "discard";
			case Access::Preserve: return "preserve";
			case Access::Clear: return "clear";
			case Access::NoAccess: return "none";
		}
		return "?";
	}

	// Root constants, viewports and blend factors are recorded as raw 32-bit words, so expected
	// floats are turned into their bit patterns and compared exactly: 1.0f becomes 0x3F800000. No
	// tolerance applies, and 0.0f and -0.0f differ.
	std::vector<uint32_t> FloatBits(std::initializer_list<float> values)
	{
		std::vector<uint32_t> bits;
		for (const float value : values)
			bits.push_back(std::bit_cast<uint32_t>(value));
		return bits;
	}

	// Appends b to a by-value copy of a. It builds expected constants that mix types, four floats
	// from FloatBits followed by four plain integers.
	std::vector<uint32_t> Concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
	{
		a.insert(a.end(), b.begin(), b.end());
		return a;
	}
} // namespace

// Creates a device for each test, with two readable sources and one render target of the same
// size. Its helpers read the calls recorded on the current command list, which is how the tests
// see draws and pipeline changes.
class GSDevice12UtilityTest : public GSDevice12Test
{
protected:
	void SetUp() override
	{
		GSDevice12Test::SetUp();
		// A skip or fatal failure in the base SetUp only returns from that function, so it has to
		// be checked here before a device is created.
		if (IsSkipped() || HasFatalFailure())
			return;
		ASSERT_TRUE(Create());
		m_source = MakeSource();
		m_other_source = MakeSource();
		m_target = Make(KindRenderTarget, kEdge, kEdge, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(m_source && m_other_source && m_target);
	}

	// The textures are members of the derived fixture and would otherwise live until its
	// destructor, after the base TearDown has run. They are released here first.
	void TearDown() override
	{
		m_source.reset();
		m_other_source.reset();
		m_target.reset();
		GSDevice12Test::TearDown();
	}

	// Makes a texture without kind flags and fills an edge by edge rectangle with one colour. The
	// row pitch is in bytes, 64 for an edge of 16. A failure is recorded but the pointer is still
	// returned, possibly null, so callers assert on it.
	TexturePtr MakeSource(int32_t levels = 1, int32_t edge = kEdge)
	{
		TexturePtr texture = Make(0, edge, edge, levels, GSTextureFormat::RGBA8);
		const std::vector<uint32_t> pixels(static_cast<size_t>(edge) * edge, 0xFF336699u);
		EXPECT_TRUE(texture && texture->Upload({0, 0, edge, edge}, pixels.data(), static_cast<uint32_t>(edge) * 4, 0));
		return texture;
	}

	// The device is asked on each call because a submission moves it to another command list.
	// After one, Calls and ClearCalls work on the new record, and draws left in the previous one
	// must be read through GetCommandListRecord.
	D3D12CommandContext& Context() { return m_device->GetCommandList(); }
	const std::vector<Call>& Calls() { return Context().RecordedCalls(); }
	void ClearCalls() { Context().ClearRecordedCalls(); }

	static std::vector<Call> Only(const std::vector<Call>& calls, Kind kind) { return CallsOfKind(calls, kind); }

	// The passes, pipelines and draws of the current record as words: "pass(dest,clear) copy draw".
	std::string Outline(const std::map<ID3D12Resource*, std::string>& targets)
	{
		// Pipelines are recognised by pointer, so a recorded pipeline that is not in this map
		// prints as a question mark. The copy entry is the one that writes all channels; masked
		// copies are separate pipelines and are not named here.
		std::map<ID3D12PipelineState*, std::string> pipelines = {
			{m_device->GetConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::COPY)), "copy"},
			{m_device->GetConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::YUV)), "yuv"},
			{m_device->GetFxaaPipeline(), "fxaa"},
			{m_device->GetShadeBoostPipeline(), "shadeboost"},
			{m_device->GetCasPipeline(false), "cas"},
			{m_device->GetCasPipeline(true), "cas-sharpen"},
		};
		for (uint32_t i = 0; i < GSDevice12::MergePipelineCount; i++)
			pipelines[m_device->GetMergePipeline(i)] = "merge" + std::to_string(i);
		for (uint32_t i = 0; i < GSDevice12::InterlacePipelineCount; i++)
			pipelines[m_device->GetInterlacePipeline(i)] = "interlace" + std::to_string(i);

		std::ostringstream text;
		for (const Call& call : Calls())
		{
			if (call.kind == Kind::BeginRenderPass)
			{
				// A pass without colour targets is taken as a depth pass, and its name and access
				// come from the depth attachment. Otherwise only the first colour target is
				// described.
				const bool depth = call.targets.empty();
				ID3D12Resource* resource = depth ? call.depth.resource : call.targets[0].resource;
				const auto name = targets.find(resource);
				text << "pass(" << (name == targets.end() ? "?" : name->second) << ","
					 << AccessName(depth ? call.depth.depthAccess : call.targets[0].access) << ") ";
			}
			else if (call.kind == Kind::SetPipelineState)
			{
				// A pipeline word appears only where a change was recorded. A draw that reuses the
				// pipeline already set shows as a bare "draw", so an outline also depends on what
				// ran before the calls were cleared.
				const auto name = pipelines.find(call.pipeline);
				text << (name == pipelines.end() ? "?" : name->second) << " ";
			}
			else if (call.kind == Kind::DrawInstanced || call.kind == Kind::DrawIndexedInstanced)
			{
				text << "draw ";
			}
		}
		std::string outline = text.str();
		// Each word is written with a trailing space, and the last one is dropped. The check
		// matters because pop_back on an empty string is undefined, and a record without passes or
		// draws gives an empty outline.
		if (!outline.empty())
			outline.pop_back();
		return outline;
	}

	// The values of the last root constants set, at the utility root signature's first parameter.
	std::vector<uint32_t> LastConstants()
	{
		const std::vector<Call> constants = Only(Calls(), Kind::SetRootConstants);
		// An empty result means no constants were set since the record was last cleared, which
		// some tests expect.
		if (constants.empty())
			return {};
		EXPECT_EQ(constants.back().parameter, 0u);
		return constants.back().values;
	}

	TexturePtr m_source;
	TexturePtr m_other_source;
	TexturePtr m_target;
};

// Runs one stretch per table row on a fresh target and checks the pass, pipeline, sampler and
// scissor it leads to, then tries a word that matches no pipeline.
TEST_F(GSDevice12UtilityTest, ConvertStretchPicksItsRowSamplerAndBeginningAccess)
{
	const GSRectF whole = {0.0f, 0.0f, kEdge, kEdge};
	const GSRectF part = {0.0f, 0.0f, kEdge / 2, kEdge / 2};
	// The word says that the shader filters by itself, so the row using it asks for linear
	// filtering and still expects the point sampler.
	const GSConvertStretchWord toDepth24 =
		GSConvertStretchWord::Make(GSConvertShader::RGBA8_TO_DEPTH24).WithDepthTarget(true).WithShaderLinear(true);
	// One stretch and its expected outcome: the inputs run up to the target's state, and the last
	// three fields are what the device must choose.
	struct Row
	{
		const char* name;
		GSConvertStretchWord word;
		bool linear;
		bool depthTarget;
		GSRectF rect;
		GSTextureState state;
		// Index into the device's list of convert pipelines. The copy rows are laid out by write
		// mask starting at 43, so mask 15 gives 58 and mask 5 gives 48.
		size_t row;
		Access access;
		// Whether the linear sampler ends up bound, which can differ from the filter asked for:
		// both conversions to depth request linear and expect point.
		bool linearSampler;
	};
	// Old contents are discarded when nothing of them can survive: the whole target is written in
	// every channel, even over a pending clear, or the contents were undefined anyway. With a
	// partial rectangle or a channel mask, defined contents are preserved, and a pending clear is
	// carried out as the beginning access of the pass.
	const Row rows[] = {
		{"whole copy of every channel", GSConvertStretchWord::Make(GSConvertShader::COPY), false, false, whole,
			GSTextureState::Defined, 58, Access::Discard, false},
		{"whole copy over a pending clear", GSConvertStretchWord::Make(GSConvertShader::COPY), false, false, whole,
			GSTextureState::ClearPending, 58, Access::Discard, false},
		{"masked copy", GSConvertStretchWord::Make(GSConvertShader::COPY, 5), true, false, whole, GSTextureState::Defined,
			48, Access::Preserve, true},
		{"masked copy over a pending clear", GSConvertStretchWord::Make(GSConvertShader::COPY, 5), false, false, whole,
			GSTextureState::ClearPending, 48, Access::Clear, false},
		{"partial copy of undefined contents", GSConvertStretchWord::Make(GSConvertShader::COPY), false, false, part,
			GSTextureState::Undefined, 58, Access::Discard, false},
		{"partial copy", GSConvertStretchWord::Make(GSConvertShader::COPY), false, false, part, GSTextureState::Defined, 58,
			Access::Preserve, false},
		{"masked alpha correction", GSConvertStretchWord::Make(GSConvertShader::RTA_CORRECTION, 3), false, false, whole,
			GSTextureState::Defined, 62, Access::Preserve, false},
		{"to depth 24 with depth output and its own filter", toDepth24, true, true, whole, GSTextureState::Defined, 23,
			Access::Discard, false},
		{"to depth 16 from RGB5A1", GSConvertStretchWord::Make(GSConvertShader::RGB5A1_TO_DEPTH16), true, false, whole,
			GSTextureState::Defined, 28, Access::Discard, false},
		{"depth to RGB8 writes three channels", GSConvertStretchWord::Make(GSConvertShader::DEPTH32_TO_RGB8, 7), true, false,
			whole, GSTextureState::Defined, 14, Access::Preserve, true},
		{"YUV", GSConvertStretchWord::Make(GSConvertShader::YUV), true, false, whole, GSTextureState::Defined, 40,
			Access::Discard, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		// Each row gets its own target, so the state set below is the only history the stretch can
		// see.
		TexturePtr target = row.depthTarget ? Make(KindDepthStencil, kEdge, kEdge, 1, GSTextureFormat::D32FS8) :
											  Make(KindRenderTarget, kEdge, kEdge, 1, GSTextureFormat::RGBA8);
		ASSERT_TRUE(target);
		target->SetState(row.state);
		// The lowest byte is red, so 0xFF0000FF must reach the pass as 1, 0, 0, 1. Only the row
		// that expects a clear reads it back.
		target->SetClearValueBits(0xFF0000FFu);
		ClearCalls();
		m_device->ConvertStretch(m_source.get(), kUnit, target.get(), row.rect, row.word, row.linear);

		const std::vector<Call> passes = Only(Calls(), Kind::BeginRenderPass);
		ASSERT_EQ(passes.size(), 1u);
		if (row.depthTarget)
		{
			ASSERT_TRUE(passes[0].hasDepth);
			EXPECT_TRUE(passes[0].targets.empty());
			EXPECT_EQ(passes[0].depth.depthAccess, row.access);
			// The target format has a stencil part, but a depth conversion leaves it alone.
			EXPECT_EQ(passes[0].depth.stencilAccess, Access::NoAccess);
		}
		else
		{
			ASSERT_EQ(passes[0].targets.size(), 1u);
			EXPECT_FALSE(passes[0].hasDepth);
			EXPECT_EQ(passes[0].targets[0].access, row.access);
			if (row.access == Access::Clear)
			{
				EXPECT_EQ(std::vector<float>(passes[0].targets[0].clearColor, passes[0].targets[0].clearColor + 4),
					std::vector<float>({1.0f, 0.0f, 0.0f, 1.0f}));
			}
		}
		// Whatever the state was before, the stretch leaves the target with defined contents, so a
		// pending clear is not applied a second time.
		EXPECT_EQ(target->State(), GSTextureState::Defined);

		EXPECT_EQ(m_device->GetCurrentPipeline(), m_device->GetConvertPipelineRow(row.row));
		const std::vector<Call> draws = Only(Calls(), Kind::DrawInstanced);
		ASSERT_EQ(draws.size(), 1u);
		// Four vertices are one rectangle drawn as a triangle strip without indices.
		EXPECT_EQ(draws[0].count, 4u);
		EXPECT_EQ(m_device->GetUtilitySamplerSlot(), row.linearSampler ? m_device->GetLinearSampler() : m_device->GetPointSampler());
		// The scissor follows the destination rectangle, not the target: the partial rows expect
		// 0, 0, 8, 8 on a target of 16 by 16.
		EXPECT_EQ(m_device->GetScissor(),
			(GSRect{0, 0, static_cast<int32_t>(row.rect.right), static_cast<int32_t>(row.rect.bottom)}));
		// The target goes out of scope with this iteration, so the pass over it is closed first.
		m_device->EndRenderPass();
	}

	// A word the list has no row for draws nothing.
	ClearCalls();
	LogCapture log;
	// A copy that filters in the shader has no row. The lookup failure has to come before any
	// state is touched, so the record stays empty and only the log tells of it.
	m_device->ConvertStretch(m_source.get(), kUnit, m_target.get(), whole,
		GSConvertStretchWord::Make(GSConvertShader::COPY).WithShaderLinear(true), false);
	EXPECT_TRUE(Calls().empty());
	EXPECT_TRUE(log.contains("D3D12: No convert pipeline for shader")) << log.text();
}

// Checks that neighbouring records are merged into one indexed strip as long as source, filter and
// effective write mask stay the same, and that a change of any of them starts a new draw.
TEST_F(GSDevice12UtilityTest, BatchesDrawOneStripPerRunOfRecords)
{
	const GSRectF left = {0.0f, 0.0f, 0.5f, 1.0f};
	// Each record takes the left half of its source to a rectangle 4 pixels wide and 8 high,
	// starting at x.
	const auto record = [&](GSTexture12* source, uint8_t mask, bool linear, int32_t x) {
		return GSStretchRect{left, {x, 0, x + 4, 8}, source, linear, mask};
	};
	GSTexture12* const a = m_source.get();
	GSTexture12* const b = m_other_source.get();
	struct Case
	{
		const char* name;
		std::vector<GSStretchRect> records;
		GSConvertStretchWord word;
		// A strip of n rectangles has 6n - 1 indices: four corners each, the last corner repeated,
		// and from the second rectangle on the first corner repeated too. That gives 5 for one, 11
		// for two and 17 for three. The repeated corners make empty triangles that join the
		// rectangles.
		std::vector<uint32_t> indexCounts;
		std::vector<size_t> rows; // convert rows of the draws, in order
		// Indices of the first draw only. They begin at 0 for each draw, since the draw's base
		// vertex selects its place in the vertex buffer.
		std::vector<uint16_t> firstIndices;
	};
	const GSConvertStretchWord copy = GSConvertStretchWord::Make(GSConvertShader::COPY);
	// Rows are expected only where the pipeline changes, so three draws split by source or filter
	// list 58 once, while a mask of 3 in the middle gives 58, 46, 58. YUV has no masked variants,
	// so its records stay in one strip although their mask is 1.
	const Case cases[] = {
		{"one record", {record(a, 15, false, 0)}, copy, {5}, {58}, {0, 1, 2, 3, 3}},
		{"three identical records", {record(a, 15, false, 0), record(a, 15, false, 4), record(a, 15, false, 8)}, copy, {17},
			{58}, {0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 7, 8, 8, 9, 10, 11, 11}},
		{"another source in the middle", {record(a, 15, false, 0), record(b, 15, false, 4), record(a, 15, false, 8)}, copy,
			{5, 5, 5}, {58}, {0, 1, 2, 3, 3}},
		{"another write mask in the middle", {record(a, 15, false, 0), record(a, 3, false, 4), record(a, 15, false, 8)}, copy,
			{5, 5, 5}, {58, 46, 58}, {0, 1, 2, 3, 3}},
		{"another filter in the middle", {record(a, 15, false, 0), record(a, 15, true, 4), record(a, 15, false, 8)}, copy,
			{5, 5, 5}, {58}, {0, 1, 2, 3, 3}},
		{"a shader without masks ignores the records' masks",
			{record(a, 1, false, 0), record(a, 1, false, 4)}, GSConvertStretchWord::Make(GSConvertShader::YUV), {11}, {40},
			{0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 7}},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		// With undefined contents the pass may begin with a discard although the rectangles cover
		// only part of the target.
		m_target->SetState(GSTextureState::Undefined);
		// As after a submission: the first draw sends its pipeline.
		m_device->InvalidateCachedState();
		ClearCalls();
		m_device->StretchRectBatch(test.records, m_target.get(), test.word);

		const std::vector<Call> draws = Only(Calls(), Kind::DrawIndexedInstanced);
		ASSERT_EQ(draws.size(), test.indexCounts.size());
		for (size_t i = 0; i < draws.size(); i++)
		{
			EXPECT_EQ(draws[i].count, test.indexCounts[i]);
		}
		std::vector<size_t> rows;
		for (const Call& call : Only(Calls(), Kind::SetPipelineState))
		{
			// Turns each recorded pipeline pointer back into its row index, so that a mismatch
			// prints as numbers that can be looked up in the list.
			for (size_t row = 0; row < m_device->ConvertPipelineCount(); row++)
			{
				if (m_device->GetConvertPipelineRow(row) == call.pipeline)
					rows.push_back(row);
			}
		}
		EXPECT_EQ(rows, test.rows);
		// One pass, begun by the state byte: no whole-target discard for batches.
		const std::vector<Call> passes = Only(Calls(), Kind::BeginRenderPass);
		ASSERT_EQ(passes.size(), 1u);
		EXPECT_EQ(passes[0].targets[0].access, Access::Discard);

		// The first draw's indices and the first rectangle's corners, as uploaded.
		const uint16_t* indices =
			reinterpret_cast<const uint16_t*>(m_device->GetIndexBuffer().GetHostPointer()) + draws[0].start;
		// The draw's start counts 16-bit indices from the beginning of the stream buffer, so it
		// can be added directly to the typed host pointer.
		EXPECT_EQ(std::vector<uint16_t>(indices, indices + test.firstIndices.size()), test.firstIndices);
		const GSDevice12::UtilityVertex* vertices =
			reinterpret_cast<const GSDevice12::UtilityVertex*>(m_device->GetVertexBuffer().GetHostPointer()) +
			draws[0].baseVertex;
		// Corners are in clip space with y pointing up. The first rectangle covers 4 by 8 pixels
		// of a target of 16 by 16, so its right edge is 4 / 16 * 2 - 1 = -0.5 and its bottom edge
		// is 1 - 8 / 16 * 2 = 0. Vertex 0 is the top left corner and vertex 3 the bottom right.
		EXPECT_EQ(std::vector<float>({vertices[0].x, vertices[0].y, vertices[3].x, vertices[3].y, vertices[3].u, vertices[3].v}),
			std::vector<float>({-1.0f, 1.0f, -0.5f, 0.0f, 0.5f, 1.0f}));
		m_device->EndRenderPass();
	}
}

// Covers three limits that split a batch: the reach of 16-bit indices, a stream buffer that is
// already full, and a buffer too small for the whole batch.
TEST_F(GSDevice12UtilityTest, BatchesLargerThanTheStreamBuffersAreDrawnInPieces)
{
	const auto records = [&](size_t count) {
		return std::vector<GSStretchRect>(count, GSStretchRect{kUnit, {0, 0, kEdge, kEdge}, m_source.get(), false, 15});
	};
	// A batch may submit midway, so its draws can lie in several records. The caller names the
	// records in the order they were used, and the counts come back in that order.
	const auto drawsOfRecords = [&](std::initializer_list<uint32_t> indices) {
		std::vector<uint32_t> counts;
		for (uint32_t index : indices)
		{
			for (const Call& call : Only(m_device->GetCommandListRecord(index).context.RecordedCalls(), Kind::DrawIndexedInstanced))
				counts.push_back(call.count);
		}
		return counts;
	};

	// 16-bit indices reach 16384 rectangles in one strip.
	uint32_t record = m_device->GetCurrentCommandListIndex();
	ClearCalls();
	m_device->StretchRectBatch(records(16385), m_target.get(), GSConvertStretchWord::Make(GSConvertShader::COPY));
	// 16384 rectangles have 65536 corners, numbered 0 to 65535, which is all that 16 bits can
	// address. The one rectangle left over becomes a second draw of 5 indices in the same record.
	EXPECT_EQ(drawsOfRecords({record}), (std::vector<uint32_t>{6 * 16384 - 1, 5}));
	m_device->EndRenderPass();

	// A full vertex stream buffer is submitted once, and the batch goes on in the next record.
	GSDevice12::UtilityVertex filler = {};
	m_device->IASetVertexBuffer(&filler, sizeof(filler), 1);
	D3D12StreamBuffer& vertices = m_device->GetVertexBuffer();
	// Uses up all but the last 64 bytes without drawing anything, so that the next rectangle finds
	// no room for its vertices and forces a submission.
	ASSERT_TRUE(vertices.ReserveMemory(vertices.GetCurrentSpace() - 64, 32));
	vertices.CommitMemory(vertices.GetCurrentSpace() - 64);
	record = m_device->GetCurrentCommandListIndex();
	{
		LogCapture log;
		m_device->StretchRectBatch(records(1), m_target.get(), GSConvertStretchWord::Make(GSConvertShader::COPY));
		EXPECT_TRUE(log.contains("D3D12: Executing command buffer due to 'Uploading bytes to vertex buffer'")) << log.text();
		EXPECT_FALSE(log.contains("Failed to reserve space for vertices")) << log.text();
	}
	// The submission moved the device to another record, and the only draw is found there, so the
	// rectangle was neither lost nor drawn twice.
	EXPECT_NE(m_device->GetCurrentCommandListIndex(), record);
	EXPECT_EQ(drawsOfRecords({m_device->GetCurrentCommandListIndex()}), (std::vector<uint32_t>{5}));
	m_device->EndRenderPass();

	// A batch of more rectangles than the whole buffer holds: pieces that fit, each flushed in turn.
	ASSERT_TRUE(vertices.Create(512 * 4 * sizeof(GSDevice12::UtilityVertex), false));
	// The next record's calls go with its reset.
	const uint32_t first = m_device->GetCurrentCommandListIndex();
	// Records are used in turn, so the one after the last is the first again.
	const uint32_t second = (first + 1) % GSDevice12::NumCommandListsInFlight;
	ClearCalls();
	{
		LogCapture log;
		m_device->StretchRectBatch(records(600), m_target.get(), GSConvertStretchWord::Make(GSConvertShader::COPY));
		EXPECT_TRUE(log.contains("D3D12: Executing command buffer due to 'Uploading bytes to vertex buffer'")) << log.text();
		EXPECT_FALSE(log.contains("Failed to reserve space for vertices")) << log.text();
	}
	// The recreated buffer holds 512 rectangles of four vertices. Of the 600, the first 512 are
	// drawn in the record that was current, and the remaining 88 after the submission.
	EXPECT_EQ(drawsOfRecords({first, second}), (std::vector<uint32_t>{6 * 512 - 1, 6 * 88 - 1}));
	// The bound view has to describe the recreated buffer and not the larger one it replaced.
	EXPECT_EQ(m_device->GetVertexBufferView().SizeInBytes, vertices.GetSize());
	m_device->EndRenderPass();
}

// Compares the complete list of recorded calls for three draws: one with everything to bind, one
// with nothing changed, and one with a new source and write mask.
TEST_F(GSDevice12UtilityTest, ChangedBindingsAreAppliedInOrderAndOnlyOnce)
{
	const uint16_t indices[4] = {0, 1, 2, 3};
	// A stretch draws without indices, but the expected list includes the index buffer binding, so
	// an index buffer is put in place first.
	m_device->UploadIndices(indices, 4);
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	// Together with the new record this marks every binding as not yet sent, so the first draw has
	// to issue them all.
	m_device->InvalidateCachedState();
	const GSRectF whole = {0.0f, 0.0f, kEdge, kEdge};
	const auto kinds = [&]() {
		std::vector<Kind> seen;
		for (const Call& call : Calls())
			seen.push_back(call.kind);
		return seen;
	};

	ClearCalls();
	m_device->ConvertStretch(m_source.get(), kUnit, m_target.get(), whole, GSConvertStretchWord::Make(GSConvertShader::COPY), false);
	// The order is part of the check. The root signature comes before the descriptor tables
	// because setting a different one in Direct3D 12 drops the root arguments bound so far.
	EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::SetRootSignature, Kind::BeginRenderPass, Kind::SetDescriptorTable,
						   Kind::SetDescriptorTable, Kind::SetVertexBuffer, Kind::SetIndexBuffer, Kind::SetTopology,
						   Kind::SetPipelineState, Kind::SetViewport, Kind::SetScissor, Kind::SetBlendFactor,
						   Kind::SetStencilRef, Kind::SetRenderTargets, Kind::DrawInstanced}));
	const std::vector<Call> tables = Only(Calls(), Kind::SetDescriptorTable);
	ASSERT_EQ(tables.size(), 2u);
	// Parameter 1 of the utility root signature is the texture table and parameter 2 the sampler
	// table; parameter 0 holds the root constants.
	EXPECT_EQ(tables[0].parameter, 1u);
	EXPECT_EQ(tables[0].gpu.ptr, m_device->GetUtilityTextureGroup().gpu.ptr);
	EXPECT_EQ(tables[1].parameter, 2u);
	EXPECT_EQ(tables[1].gpu.ptr, m_device->GetUtilitySamplerGroup().gpu.ptr);
	EXPECT_EQ(Only(Calls(), Kind::SetTopology)[0].values, std::vector<uint32_t>{D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP});
	EXPECT_EQ(Only(Calls(), Kind::SetStencilRef)[0].values, std::vector<uint32_t>{1});
	EXPECT_EQ(Only(Calls(), Kind::SetBlendFactor)[0].values, FloatBits({0.0f, 0.0f, 0.0f, 0.0f}));
	EXPECT_EQ(Only(Calls(), Kind::SetViewport)[0].values, FloatBits({0.0f, 0.0f, kEdge, kEdge}));
	EXPECT_EQ(Only(Calls(), Kind::SetRenderTargets)[0].targets.size(), 1u);
	// Flags left set here would make the next draw bind again what is already bound.
	EXPECT_EQ(m_device->GetDirtyFlags() & (GSDevice12::DirtyBindings | GSDevice12::DirtyUtilityRootSignature), 0u);

	// The same draw again binds nothing.
	ClearCalls();
	m_device->ConvertStretch(m_source.get(), kUnit, m_target.get(), whole, GSConvertStretchWord::Make(GSConvertShader::COPY), false);
	EXPECT_EQ(kinds(), std::vector<Kind>{Kind::DrawInstanced});

	// Another mask and another source, which has to become readable outside the pass: the pass
	// begins again, and the texture group, the pipeline and the targets are bound again.
	ClearCalls();
	m_device->ConvertStretch(m_other_source.get(), kUnit, m_target.get(), whole,
		GSConvertStretchWord::Make(GSConvertShader::COPY, 7), false);
	EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::BeginRenderPass, Kind::SetDescriptorTable, Kind::SetPipelineState,
						   Kind::SetRenderTargets, Kind::DrawInstanced}));
	// The copy rows start at 43 and are ordered by write mask, so mask 7 is row 50.
	EXPECT_EQ(Only(Calls(), Kind::SetPipelineState)[0].pipeline, m_device->GetConvertPipelineRow(43 + 7));
}

// Runs each utility operation that passes root constants and compares every 32-bit word, along
// with the pipeline, the scissor and the single draw.
TEST_F(GSDevice12UtilityTest, ConversionAndPresentSlotsSetTheirRootConstants)
{
	// Twice as wide as the target, so that the source and target sizes cannot be confused in the
	// constants.
	TexturePtr wide = Make(0, 32, 16, 1, GSTextureFormat::RGBA8);
	TexturePtr clut = Make(KindRenderTarget, 256, 1, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(wide && clut);
	const GSRectF rect = {2.0f, 2.0f, 10.0f, 6.0f};
	struct Case
	{
		const char* name;
		// The closures capture local variables by reference and run only in the loop below, within
		// the lifetime of those locals.
		std::function<void()> run;
		std::vector<uint32_t> constants;
		ID3D12PipelineState* pipeline;
		GSRect scissor;
	};
	// The present constants are, in groups of four: source rectangle, destination rectangle, the
	// sizes of both in pixels (half of 32 by 16 is 16 by 16, and 8 by 4), target size with its
	// reciprocals, source size with its reciprocals, and the time repeated. The others hold four
	// floats, then four integers; a downsample by 3 starts with 3 * 3 = 9 and a weight of 1.
	const Case cases[] = {
		{"present", [&] { m_device->DrawPresentRect(wide.get(), {0.0f, 0.0f, 0.5f, 1.0f}, m_target.get(), rect,
							  GSPresentShader::TRIANGULAR_FILTER, 2.5f, true); },
			FloatBits({0.0f, 0.0f, 0.5f, 1.0f, 2.0f, 2.0f, 10.0f, 6.0f, 16.0f, 16.0f, 8.0f, 4.0f, 16.0f, 16.0f, 1.0f / 16,
				1.0f / 16, 32.0f, 16.0f, 1.0f / 32, 1.0f / 16, 2.5f, 2.5f, 2.5f, 2.5f}),
			m_device->GetPresentPipeline(GSPresentShader::TRIANGULAR_FILTER), {2, 2, 10, 6}},
		{"16 palette entries", [&] { m_device->RefreshClutTexture(m_source.get(), 2.0f, 3, 4, clut.get(), 7, 16); },
			Concat(FloatBits({2.0f, 0.0f, 0.0f, 0.0f}), {3, 4, 7, 0}), m_device->GetConvertPipelineRow(38), {0, 0, 16, 1}},
		{"256 palette entries", [&] { m_device->RefreshClutTexture(m_source.get(), 1.0f, 0, 8, clut.get(), 0, 256); },
			Concat(FloatBits({1.0f, 0.0f, 0.0f, 0.0f}), {0, 8, 0, 0}), m_device->GetConvertPipelineRow(39), {0, 0, 256, 1}},
		{"index conversion of a 16-bit source",
			[&] { m_device->IndexConvert(m_source.get(), 1.5f, 9, 9, 10, 0x02, m_target.get(), 12); },
			Concat(FloatBits({1.5f, 0.0f, 0.0f, 0.0f}), {10, 12, 2, 0}), m_device->GetConvertPipelineRow(37),
			{0, 0, kEdge, kEdge}},
		{"index conversion of a 32-bit source",
			[&] { m_device->IndexConvert(m_source.get(), 1.0f, 0, 0, 4, 0x00, m_target.get(), 8); },
			Concat(FloatBits({1.0f, 0.0f, 0.0f, 0.0f}), {4, 8, 0, 0}), m_device->GetConvertPipelineRow(36),
			{0, 0, kEdge, kEdge}},
		{"downsample", [&] { m_device->DownsampleFiltered(m_source.get(), m_target.get(), 3, 5, 6, rect); },
			Concat(FloatBits({9.0f, 1.0f, 0.0f, 0.0f}), {5, 6, 3, 0}), m_device->GetConvertPipelineRow(35), {2, 2, 10, 6}},
		{"downsample with native scaling 3",
			[&] {
				// The option raises the second constant from 1 to 2. It stays set on the device
				// for the rest of the test, so a downsample case added after this one would see it
				// as well.
				OlvixConfig::GraphicsOptions options = m_device->Options();
				options.UserHacks_native_scaling = 3;
				m_device->SetOptions(options);
				m_device->DownsampleFiltered(m_source.get(), m_target.get(), 2, 0, 1, rect);
			},
			Concat(FloatBits({4.0f, 2.0f, 0.0f, 0.0f}), {0, 1, 2, 0}), m_device->GetConvertPipelineRow(35), {2, 2, 10, 6}},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		ClearCalls();
		test.run();
		EXPECT_EQ(LastConstants(), test.constants);
		EXPECT_EQ(m_device->GetCurrentPipeline(), test.pipeline);
		EXPECT_EQ(Only(Calls(), Kind::DrawInstanced).size(), 1u);
		EXPECT_EQ(m_device->GetScissor(), test.scissor);
		// Each case must begin its own pass, whatever target the previous one drew to.
		m_device->EndRenderPass();
	}

	// Without a destination the present would go to a back buffer, which does not exist here.
	ClearCalls();
	m_device->DrawPresentRect(wide.get(), kUnit, nullptr, rect, GSPresentShader::COPY, 0.0f, false);
	EXPECT_TRUE(Calls().empty());
}

// Checks the sequence of passes for combinations of circuits, feedback and background, written as
// outlines.
TEST_F(GSDevice12UtilityTest, MergeDrawsTheCircuitsAndTheFeedbackWriteInItsPasses)
{
	TexturePtr circuit1 = MakeSource();
	TexturePtr circuit2 = MakeSource();
	TexturePtr feedback = Make(KindRenderTarget, kEdge, kEdge, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(circuit1 && circuit2 && feedback);
	const std::map<ID3D12Resource*, std::string> names = {
		{m_target->GetResource(), "dest"}, {feedback->GetResource(), "feedback"}};
	const GSRectF whole = {0.0f, 0.0f, kEdge, kEdge};
	const GSRectF part = {0.0f, 0.0f, kEdge, kEdge / 2};
	// The lowest byte is red: the clear colour and the constants expect 0x20, 0x40, 0xFF and 0x80,
	// each divided by 255.
	constexpr uint32_t kBackground = 0x80FF4020u;
	// EMODA 2, EMODC 1.
	constexpr uint64_t kEmodes = (2ull << 23) | (1ull << 25);
	// With this bit set circuit 2 is written to the feedback texture, otherwise circuit 1.
	constexpr uint64_t kFbin2 = 1ull << 20;

	struct Case
	{
		const char* name;
		bool with1, with2, withFeedback;
		uint32_t EN1, EN2, MMOD, SLBG;
		uint64_t EXTBUF;
		GSRectF feedbackRect;
		// The expected words in the form Outline produces them.
		const char* outline;
		bool constants; // only circuit 1 and the feedback writes read them
	};
	// Circuit 2 is drawn first and circuit 1 is blended over it, with MMOD choosing between merge0
	// and merge1. When the background is selected, circuit 2 is drawn only if the feedback needs
	// it, and the target is then cleared again. The cases share the feedback texture and the
	// cached pipeline: its first write expects a discard, the later ones preserve. Reordering them
	// can therefore change the outlines.
	const Case cases[] = {
		{"both circuits without feedback", true, true, false, 1, 1, 0, 0, kEmodes, whole,
			"pass(dest,clear) copy draw merge0 draw", true},
		{"background selected without the feedback of circuit 2", false, true, false, 0, 1, 0, 1, kEmodes, whole,
			"pass(dest,clear)", false},
		{"feedback of circuit 2 over the whole target", true, true, true, 1, 1, 1, 0, kEmodes | kFbin2, whole,
			"pass(dest,clear) copy draw pass(feedback,discard) yuv draw pass(dest,preserve) merge1 draw", true},
		{"feedback of circuit 2 over part of the target with the background", false, true, true, 0, 1, 0, 1,
			kEmodes | kFbin2, part, "pass(dest,clear) copy draw pass(feedback,preserve) yuv draw pass(dest,clear)", true},
		{"feedback of circuit 1", true, false, true, 1, 0, 0, 0, kEmodes, whole,
			"pass(dest,clear) merge0 draw pass(feedback,preserve) yuv draw", true},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		GSRegPMODE PMODE = {};
		PMODE.EN1 = test.EN1;
		PMODE.EN2 = test.EN2;
		PMODE.MMOD = test.MMOD;
		PMODE.SLBG = test.SLBG;
		ClearCalls();
		// A circuit or feedback texture that the case does not use is passed as null.
		m_device->MergePass({test.with1 ? circuit1.get() : nullptr, test.with2 ? circuit2.get() : nullptr,
								test.withFeedback ? feedback.get() : nullptr},
			{kUnit, kUnit, kUnit}, m_target.get(), {whole, whole, test.feedbackRect}, PMODE, test.EXTBUF, kBackground, true);
		EXPECT_EQ(Outline(names), test.outline);
		EXPECT_EQ(LastConstants(), test.constants ? Concat(FloatBits({0x20 / 255.0f, 0x40 / 255.0f, 0xFF / 255.0f, 0x80 / 255.0f}),
														{2, 1, 0, 0}) :
													std::vector<uint32_t>());
		const std::vector<Call> passes = Only(Calls(), Kind::BeginRenderPass);
		ASSERT_FALSE(passes.empty());
		// The first pass is the one over the destination in every case, and its clear colour is
		// the background even if a circuit covers it afterwards.
		EXPECT_EQ(std::vector<float>(passes[0].targets[0].clearColor, passes[0].targets[0].clearColor + 4),
			std::vector<float>({0x20 / 255.0f, 0x40 / 255.0f, 0xFF / 255.0f, 0x80 / 255.0f}));
		// The merge ends its last pass itself and moves the target to the shader resource state,
		// so the next step can sample it without further work.
		EXPECT_FALSE(m_device->InRenderPass());
		EXPECT_EQ(m_target->GetResourceState(), State::PixelShaderResource);
		EXPECT_EQ(m_target->State(), GSTextureState::Defined);
	}
}

// Checks the passes that follow the merge: their outline, constants and sampler, and whether they
// end the pass themselves.
TEST_F(GSDevice12UtilityTest, PostProcessingPassesLeaveTheirDestinationsReadable)
{
	const std::map<ID3D12Resource*, std::string> names = {{m_target->GetResource(), "dest"}};
	const std::array<float, 4> factors = {0.5f, 1.0f, 1.5f, 2.0f};
	// Ten values are given and twelve are expected in the root constants, the last two being zero.
	const GSCasConstants cas = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}};
	struct Case
	{
		const char* name;
		std::function<void()> run;
		const char* outline;
		std::vector<uint32_t> constants;
		bool linearSampler;
		// Both sharpening passes return with their render pass still open and the target still in
		// the render target state. The other passes close it and make the target readable.
		bool passLeftOpen;
	};
	const Case cases[] = {
		{"interlace", [&] { m_device->InterlacePass(m_source.get(), kUnit, m_target.get(), {0.0f, 0.0f, kEdge, kEdge}, 2, true,
							  factors); },
			"pass(dest,preserve) interlace2 draw", FloatBits({0.5f, 1.0f, 1.5f, 2.0f}), true, false},
		{"FXAA", [&] { m_device->FxaaPass(m_source.get(), m_target.get()); }, "pass(dest,discard) fxaa draw", {}, true, false},
		{"shade boost", [&] { m_device->ShadeBoostPass(m_source.get(), m_target.get(), factors); },
			"pass(dest,discard) shadeboost draw", FloatBits({0.5f, 1.0f, 1.5f, 2.0f}), false, false},
		{"sharpening", [&] { EXPECT_TRUE(m_device->CasPass(m_source.get(), m_target.get(), true, cas)); },
			"pass(dest,discard) cas-sharpen draw", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}, false, true},
		{"upscaling sharpening", [&] { EXPECT_TRUE(m_device->CasPass(m_source.get(), m_target.get(), false, cas)); },
			"pass(dest,discard) cas draw", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}, false, true},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		// The sharpening cases leave a pass open over the same target. Without this the next case
		// could go on inside it and record no beginning of its own.
		m_device->EndRenderPass();
		// With defined contents, an expected discard has to come from the operation itself and not
		// from an undefined target. Interlacing is the one that must preserve what is there.
		m_target->SetState(GSTextureState::Defined);
		ClearCalls();
		test.run();
		EXPECT_EQ(Outline(names), test.outline);
		EXPECT_EQ(LastConstants(), test.constants);
		EXPECT_EQ(m_device->GetUtilitySamplerSlot(), test.linearSampler ? m_device->GetLinearSampler() : m_device->GetPointSampler());
		EXPECT_EQ(m_device->InRenderPass(), test.passLeftOpen);
		EXPECT_EQ(m_target->GetResourceState(), test.passLeftOpen ? State::RenderTarget : State::PixelShaderResource);
		EXPECT_EQ(m_device->GetCurrentRenderTarget(), m_target.get());
	}
	m_device->EndRenderPass();
}

// Shrinks the per-frame descriptor heaps so that one change of texture or sampler exhausts them in
// the middle of a pass, then checks that the draw is completed on the next record.
TEST_F(GSDevice12UtilityTest, RunningOutOfFrameDescriptorsSubmitsAndBindsOnTheNewRecord)
{
	// These textures belong to the device made in SetUp, so they are released before Create
	// replaces it.
	m_source.reset();
	m_other_source.reset();
	m_target.reset();
	// Set before Create, since the counts have to be known when the device is initialised.
	m_before_initialise = [](CoreDevice12& device) { device.SetFrameDescriptorCountsForTest(1, 1); };
	ASSERT_TRUE(Create());
	m_source = MakeSource();
	m_other_source = MakeSource();
	m_target = Make(KindRenderTarget, kEdge, kEdge, 1, GSTextureFormat::RGBA8);
	ASSERT_TRUE(m_source && m_other_source && m_target);
	const GSRectF whole = {0.0f, 0.0f, kEdge, kEdge};
	const GSConvertStretchWord copy = GSConvertStretchWord::Make(GSConvertShader::COPY);
	// Takes the only texture and sampler entries of this record, so that each step below needs one
	// more than there is.
	m_device->ConvertStretch(m_source.get(), kUnit, m_target.get(), whole, copy, false);

	struct Step
	{
		const char* name;
		GSTexture12* source;
		bool linear;
		const char* reason;
		// Root parameter of the table that has to be bound on the new record, 1 for textures and 2
		// for samplers.
		uint32_t table;
	};
	const Step steps[] = {
		{"another texture", m_other_source.get(), false, "Ran out of utility texture descriptors", 1},
		{"another sampler", m_other_source.get(), true, "Ran out of utility sampler descriptors", 2},
	};
	for (const Step& step : steps)
	{
		SCOPED_TRACE(step.name);
		const uint32_t record = m_device->GetCurrentCommandListIndex();
		// Already readable, so that the pass stays open up to the submission.
		step.source->TransitionToState(State::PixelShaderResource);
		LogCapture log;
		m_device->ConvertStretch(step.source, kUnit, m_target.get(), whole, copy, step.linear);
		EXPECT_TRUE(log.contains(std::string("D3D12: Executing command buffer due to '") + step.reason + "'")) << log.text();
		EXPECT_NE(m_device->GetCurrentCommandListIndex(), record);
		// The pass goes on over the target on the new record, with the binding made there.
		const std::vector<Call> passes = Only(Calls(), Kind::BeginRenderPass);
		// Calls now reads the record begun by the submission. Its one pass must preserve the
		// target, or the drawing done before the submission would be lost.
		ASSERT_EQ(passes.size(), 1u);
		EXPECT_EQ(passes[0].targets[0].access, Access::Preserve);
		// Descriptor tables do not carry over to another command list, so the binding that ran out
		// has to appear again here.
		bool bound = false;
		for (const Call& call : Only(Calls(), Kind::SetDescriptorTable))
			bound = bound || call.parameter == step.table;
		EXPECT_TRUE(bound);
		EXPECT_EQ(Only(Calls(), Kind::DrawInstanced).size(), 1u);
		EXPECT_EQ(m_device->GetUtilityTextureSlot(), m_other_source->GetSRVDescriptor());
	}
	m_device->EndRenderPass();
}

// Follows the mipmap draws from the recorded calls to the device state they leave behind and the
// lifetime of their temporary views.
TEST_F(GSDevice12UtilityTest, MipmapsDrawEachLevelAndGiveTheirViewsBackAfterTheFence)
{
	// Seven levels are the full chain of a 64 pixel texture: 64, 32, 16, 8, 4, 2, 1.
	TexturePtr texture = MakeSource(7, 64);
	ASSERT_TRUE(texture);
	const GSRectF whole = {0.0f, 0.0f, kEdge, kEdge};
	const GSConvertStretchWord copy = GSConvertStretchWord::Make(GSConvertShader::COPY);
	// Binds the texture's own view and the point sampler first, so that stale cached bindings
	// would show up after the mipmaps have replaced them.
	m_device->ConvertStretch(texture.get(), kUnit, m_target.get(), whole, copy, false);
	m_device->EndRenderPass();

	ClearCalls();
	const uint32_t record = m_device->GetCurrentCommandListIndex();
	// The record may already hold descriptors waiting to be freed; only those added after this
	// count belong to the mipmaps.
	const size_t pendingBefore = m_device->GetCommandListRecord(record).pending_descriptors.size();
	texture->BuildMipmaps();
	std::vector<float> widths;
	// The third viewport value is the width. Level 0 is only read, so six draws cover the widths
	// 32 down to 1.
	for (const Call& call : Only(Calls(), Kind::SetViewport))
		widths.push_back(std::bit_cast<float>(call.values[2]));
	EXPECT_EQ(widths, (std::vector<float>{32, 16, 8, 4, 2, 1}));
	EXPECT_EQ(Only(Calls(), Kind::DrawInstanced).size(), 6u);
	EXPECT_EQ(Only(Calls(), Kind::SetRenderTargets).size(), 6u);
	EXPECT_EQ(m_device->GetCurrentPipeline(), m_device->GetConvertPipelineRow(58));
	// The level draws set their own viewport, scissor and target. These flags must stay set
	// afterwards, or the next draw would keep those of the 1 by 1 level.
	EXPECT_EQ(m_device->GetDirtyFlags() & (GSDevice12::DirtyViewport | GSDevice12::DirtyScissor | GSDevice12::DirtyRenderTargets),
		GSDevice12::DirtyViewport | GSDevice12::DirtyScissor | GSDevice12::DirtyRenderTargets);

	// The next stretch from the texture copies its own view again rather than binding the last
	// level's, and the point sampler again after the levels' linear one.
	ClearCalls();
	m_device->ConvertStretch(texture.get(), kUnit, m_target.get(), whole, copy, false);
	EXPECT_EQ(m_device->GetUtilityTextureSlot(), texture->GetSRVDescriptor());
	std::vector<uint32_t> tables;
	for (const Call& call : Only(Calls(), Kind::SetDescriptorTable))
		tables.push_back(call.parameter);
	EXPECT_EQ(tables, (std::vector<uint32_t>{1, 2}));
	m_device->EndRenderPass();

	// Twelve views wait for the record's fence, then go back to their heaps.
	const std::vector<GSDevice12::PendingDescriptor> pending(
		m_device->GetCommandListRecord(record).pending_descriptors.begin() + static_cast<ptrdiff_t>(pendingBefore),
		m_device->GetCommandListRecord(record).pending_descriptors.end());
	// Two views for each of the six levels drawn.
	ASSERT_EQ(pending.size(), 12u);
	for (const GSDevice12::PendingDescriptor& view : pending)
	{
		// The GPU may still read the views, so their slots must not be handed out again before the
		// record has finished.
		EXPECT_FALSE(view.manager->IsFree(view.index));
	}
	// Waits until the GPU has completed the record, which is what lets the pending views be
	// released.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	m_device->InvalidateCachedState();
	for (const GSDevice12::PendingDescriptor& view : pending)
	{
		EXPECT_TRUE(view.manager->IsFree(view.index));
	}
}

// Builds mipmaps with heaps too small for all six levels, so that submissions fall between the
// level draws.
TEST_F(GSDevice12UtilityTest, MipmapLevelsAfterAFullFrameHeapAreDrawnWithTheirGroups)
{
	m_source.reset();
	m_other_source.reset();
	m_target.reset();
	// Neither count reaches six, so the texture groups of all levels cannot fit in one record.
	m_before_initialise = [](CoreDevice12& device) { device.SetFrameDescriptorCountsForTest(2, 4); };
	ASSERT_TRUE(Create());
	TexturePtr texture = MakeSource(7, 64);
	ASSERT_TRUE(texture);
	// The other records' calls go with their resets.
	ClearCalls();

	texture->BuildMipmaps();
	// Every draw follows the binding of its own texture group, in whichever record it landed.
	uint32_t grouped = 0;
	uint32_t draws = 0;
	for (uint32_t index = 0; index < GSDevice12::NumCommandListsInFlight; index++)
	{
		// Starts as false for every record, because a table bound on one command list does not
		// hold on the next.
		bool tableBound = false;
		for (const Call& call : m_device->GetCommandListRecord(index).context.RecordedCalls())
		{
			if (call.kind == Kind::SetDescriptorTable && call.parameter == 1)
				tableBound = true;
			if (call.kind == Kind::DrawInstanced)
			{
				draws++;
				grouped += tableBound ? 1 : 0;
				// Cleared after each draw, so a level that reused the previous level's group would
				// not be counted.
				tableBound = false;
			}
		}
	}
	// The total relies on no record being used twice during the build, since a reset drops the
	// calls it held.
	EXPECT_EQ(draws, 6u);
	EXPECT_EQ(grouped, 6u);
}
