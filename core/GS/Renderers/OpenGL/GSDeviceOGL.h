#pragma once

#include "core/GS/GSAdapterDescription.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSShaderText.h"
#include "core/GS/Renderers/OpenGL/GLContext.h"
#include "core/GS/Renderers/OpenGL/GLProgram.h"
#include "core/GS/Renderers/OpenGL/GLProgramCache.h"
#include "core/GS/Renderers/OpenGL/GLQueryRing.h"
#include "core/GS/Renderers/OpenGL/GLStateCache.h"
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The OpenGL device (renderer type 12). Creation makes the context for the host's window (a
// hidden p-buffer when there is none), probes what the driver offers and installs fallbacks for
// what it lacks, then builds the objects every frame uses: the three framebuffers, the vertex
// arrays, the stream buffers, the 256 samplers, the convert, present, merge, interlace, post-
// processing and ImGui programs. Every GL call goes through the loader's table and every state
// change through GLStateCache. GS thread only, with the context current.
class GSDeviceOGL final : public GSDevice
{
public:
	// Sizes of the stream buffers.
	static constexpr uint32_t VertexStreamSize = 32 * 1024 * 1024;
	static constexpr uint32_t IndexStreamSize = 16 * 1024 * 1024;
	static constexpr uint32_t AA1IndexStreamSize = 16 * 1024 * 1024;
	static constexpr uint32_t VertexUniformStreamSize = 8 * 1024 * 1024;
	static constexpr uint32_t PixelUniformStreamSize = 8 * 1024 * 1024;
	static constexpr uint32_t MiscUniformStreamSize = 1024 * 1024;
	static constexpr uint32_t TextureUploadStreamSize = 128 * 1024 * 1024;
	// A CPU driver zero-fills every byte of a new buffer with the CPU, at each creation of the
	// device, so its streams are smaller: those of small blocks and the upload stream, which has a
	// direct path for what its chunks do not take, outright; the vertex and index streams by
	// fewer fenced blocks of the same chunk size, so that the largest draw one mapping takes stays
	// the same on every driver.
	static constexpr uint32_t CpuDriverUniformStreamSize = 1024 * 1024;
	static constexpr uint32_t CpuDriverTextureUploadStreamSize = 2 * 1024 * 1024;
	static constexpr uint32_t CpuDriverStreamBlocks = 4;
	// Uniform-buffer bindings of the shaders.
	static constexpr GLuint PixelUniformBinding = 0;
	static constexpr GLuint VertexUniformBinding = 1;
	static constexpr GLuint DrawOffsetsBinding = 4;
	// Shader-storage bindings of vertex expansion and AA1 triangle expansion.
	static constexpr GLuint ExpandVertexStorageBinding = 2;
	static constexpr GLuint AA1IndexStorageBinding = 3;
	static constexpr uint32_t SamplerCount = 256;
	// The vertex of every draw: 32 bytes.
	static constexpr GLsizei VertexStride = 32;
	// Bytes of the last constant buffers uploaded, filled with 0xFF at creation so that the first
	// draw uploads both.
	static constexpr size_t VertexConstantBytes = 48;
	static constexpr size_t PixelConstantBytes = 272;

	// Sampler selector bits.
	struct SamplerSelector
	{
		static constexpr uint8_t WrapS = 1u << 0;
		static constexpr uint8_t WrapT = 1u << 1;
		static constexpr uint8_t Bilinear = 1u << 2;
		static constexpr uint8_t MipmapShift = 3; // 3 bits
		static constexpr uint8_t LodClamp = 1u << 6;
	};

	GSDeviceOGL();
	~GSDeviceOGL() override;

	// The adapter list of the settings: the open device's values, or those of a temporary
	// context made once per process. Any thread; calls are serialised.
	static std::vector<GSAdapterDescription> QueryAdapterInfo();

	GSTexture* MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format) override;

	void MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear) override;
	void InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants) override;
	void FxaaPass(GSTexture* source, GSTexture* destination) override;
	void ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors) override;
	bool CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants) override;
	// Draws with the convert program of the word, its write mask and no blending.
	void ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear) override;

	bool Initialise(GSVSyncMode vsyncMode, bool presentThrottle) override;
	void Teardown() override;

	GSRenderAPI ApiKind() const override { return GSRenderAPI::OpenGL; }
	bool OwnsSurface() const override { return m_window.kind != GSWindowInfo::Kind::Surfaceless; }
	void ReleaseSurface() override;
	bool RebindWindow() override;
	void ResizeWindow(int32_t width, int32_t height, float scale) override;
	bool OffersExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frameSkip) override;
	void FinishPresent() override;
	// Stores the throttle flag; a changed mode is stored and applied to the swap interval.
	void SetVSyncMode(GSVSyncMode mode, bool presentThrottle) override;
	std::string DescribeDriver() const override;
	bool EnableGpuTiming(bool enable) override;
	float TakeGpuTime() override;
	bool EnableInvocationStats(bool enable) override;
	GSShaderInvocationStats TakeInvocationStats() override;

	std::unique_ptr<GSDownloadTexture> MakeDownloadTexture(uint32_t width, uint32_t height,
		GSTextureFormat format) override;
	// A pending clear of the source is handed on, or found already done, where it can be; otherwise
	// the texels are copied by the best route the context has.
	void CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
		int32_t destY) override;
	// Draws into the framebuffer bound now (the default one while presenting), upright on screen.
	void DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear) override;
	// One draw per run of entries with the same texture, filter and write mask.
	void StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word) override;
	void RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
		uint32_t destOffset, uint32_t count) override;
	void IndexConvert(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW, uint32_t SPSM,
		GSTexture* destination, uint32_t DBW) override;
	void DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX, int32_t clampY,
		const GSRectF& destinationRect) override;
	void SubmitHwDraw(GSHardwareDrawConfig& config) override;
	// Deletes the 256 samplers and makes them again from their selectors.
	void ResetSamplers() override;

	// ------------------------------------------------------------------------------------------
	// Drawing support, also for the hardware draw.

	// Attaches the targets to the draw framebuffer (each committing its pending clear), counts a
	// render pass when an attachment changes, and sets viewport, scissor and draw buffers.
	void BindRenderTargets(GSTexture* colour, GSTexture* colour1, GSTexture* depth, const GSRect* scissor = nullptr);
	// One draw of the current hardware draw's vertices and indices.
	void DrawPrimitives(uint32_t indexOffset, uint32_t count, bool expand, uint32_t expansionFactor);
	// Sets stencil 1 where the destination alpha passes the mode's test (DATM 0/1, with or without
	// alpha correction), over a rectangle of the depth target.
	void SetupDestinationAlphaStencil(GSTexture* colour, GSTexture* depth, uint32_t mode, const GSRect& rect);
	// A quad from a normalised source rectangle to a pixel rectangle of a target of the size.
	void DrawStretchQuad(const GSRectF& sourceRect, const GSRectF& destinationRect, GSSize targetSize);
	// The full-target draw of every pass: the target bound as colour or depth, the program bound
	// by the caller beforehand or given here.
	void StretchWithProgram(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, const GLProgram& program, bool alphaBlend, uint8_t colorMask, bool linear);
	// Writes the pair to uniform binding 4 when it changed, or always when forced.
	void UploadDrawOffsets(uint32_t a, uint32_t b, bool force);
	void SetDrawTopology(GLenum topology) { m_drawTopology = topology; }

	// "#version ..." and the capability macros, the stage and entry macros, then the macros.
	std::string BuildShaderHeader(std::string_view entry, GSShaderStage stage, std::string_view macros) const;
	std::string BuildShaderSource(std::string_view entry, GSShaderStage stage, std::string_view body,
		std::string_view macros = {}) const;
	// What the header depends on, from the context and the features.
	GSOpenGLShaderCaps ShaderCaps() const;

	// ------------------------------------------------------------------------------------------
	// Hardware-draw programs, one per selector pair.

	// The key of the program map: the pixel selector's four words, the vertex selector, zeros.
	struct ProgramSelector
	{
		std::array<uint8_t, 32> bytes{};

		static ProgramSelector Make(const GSPixelShaderKey& ps, GSVertexShaderKey vs);
		friend bool operator==(const ProgramSelector&, const ProgramSelector&) = default;
	};
	struct ProgramSelectorHash
	{
		size_t operator()(const ProgramSelector& selector) const;
	};

	std::string BuildVertexProgramSource(GSVertexShaderKey vs) const;
	std::string BuildPixelProgramSource(const GSPixelShaderKey& ps) const;
	// Makes the selector's program current, building it on first use. A selector whose program
	// failed keeps its empty program and is not built again; false for it.
	bool BindProgramForSelector(const ProgramSelector& selector);
	size_t ProgramCount() const { return m_programs.size(); }
	// Draw passes skipped because their program failed to build.
	uint64_t SkippedProgramDraws() const { return m_skippedProgramDraws; }
	// Draws refused because their vertices did not fit one chunk of the vertex stream (more than
	// 16-bit indices reach).
	uint64_t RefusedOversizedDraws() const { return m_refusedOversizedDraws; }
	// The most indices one draw can upload: the quad list for points and sprites, else a chunk of
	// the index stream the draw uses.
	uint32_t MaxIndicesPerDraw(const GSHardwareDrawConfig& config) const;

	// A sampler object for an 8-bit sampler selector.
	// anisotropy above 1: that many samples of anisotropic filtering.
	static GLuint CreateSampler(uint8_t selector, uint32_t anisotropy = 1);
	// The anisotropy the hardware draws' samplers of selector filter with on this context.
	uint32_t SamplerAnisotropyFor(uint8_t selector) const;

	// ------------------------------------------------------------------------------------------
	// What creation decided and made.

	GLContext* Context() const { return m_context.get(); }
	// GL_RENDERER names a driver that draws with the CPU (llvmpipe, softpipe).
	static bool IsCpuRenderer(std::string_view renderer);
	bool CpuDriver() const { return m_cpuDriver; }
	// Bytes of each stream buffer made; 0 for one not made.
	struct StreamSizes
	{
		uint32_t vertex = 0;
		uint32_t index = 0;
		uint32_t aa1Index = 0;
		uint32_t vsUniform = 0;
		uint32_t psUniform = 0;
		uint32_t miscUniform = 0;
		uint32_t textureUpload = 0;
	};
	StreamSizes StreamBufferSizes() const;
	bool NoPboUploads() const { return m_noPboUploads; }
	bool VendorNvidia() const { return m_vendorNvidia; }
	bool DownloadPboDisabled() const { return m_disableDownloadPbo; }
	bool Rgba16UnormBlend() const { return m_rgba16UnormBlend; }
	bool HasPipelineStatistics() const { return m_hasPipelineStatistics; }
	// The glTextureBarrier stand-in in use: none, NV, nothing, or the memory barrier.
	enum class BarrierFallback : uint8_t
	{
		None,
		NVTextureBarrier,
		Nothing,
		MemoryBarrier,
	};
	BarrierFallback TextureBarrierFallback() const { return m_barrierFallback; }
	// The capability table's rows as logged: label, status and method.
	struct CapabilityRow
	{
		std::string label;
		std::string status;
		std::string method;
	};
	const std::vector<CapabilityRow>& CapabilityTable() const { return m_capabilityTable; }

	const GLTextureSupport& TextureSupport() const { return m_textureSupport; }
	GLProgramCache& ProgramCache() { return m_programCache; }
	// Made on first use where creation left it to then (ConvertProgramsOnFirstUse).
	const GLProgram& ConvertProgram(uint32_t index) { return ConvertProgramAt(static_cast<size_t>(index)); }
	// A CPU driver loads a program binary about as slowly as it links, so there creation leaves
	// the convert programs the cache holds to their first use; the rest it builds, which fills the
	// cache. True when this device does so.
	bool ConvertProgramsOnFirstUse() const { return m_convertOnFirstUse; }
	bool ConvertProgramMade(uint32_t index) const { return m_convertPrograms[index].IsValid(); }
	const GLProgram& PresentProgram(uint32_t index) const { return m_presentPrograms[index]; }
	const GLProgram& MergeProgram(uint32_t index) const { return m_mergePrograms[index]; }
	const GLProgram& InterlaceProgram(uint32_t index) const { return m_interlacePrograms[index]; }
	const GLProgram& PrimIDInitProgram(uint32_t index) const { return m_primIDInitPrograms[index]; }
	const GLProgram& ShadeBoostProgram() const { return m_shadeBoostProgram; }
	const GLProgram& FxaaProgram() const { return m_fxaaProgram; }
	const GLProgram& CasProgram(bool sharpenOnly) const { return m_casPrograms[sharpenOnly ? 1 : 0]; }
	const GLProgram& ImGuiProgram() const { return m_imguiProgram; }
	GLuint Sampler(uint8_t selector) const { return m_samplers[selector]; }
	const GLDepthStencilState& DepthStencilState(uint8_t depthSelector) const { return m_depthStencilStates[depthSelector]; }
	GLuint ImGuiVertexArray() const { return m_imguiVao; }

	// The GPU-time queries (one per slot) and the invocation-count pairs (vertex, fragment); their
	// names exist only while the measurement is on.
	using TimerQueryRing = GLQueryRing<1>;
	using InvocationQueryRing = GLQueryRing<2>;
	const TimerQueryRing& TimerQueries() const { return m_timerQueries; }
	const InvocationQueryRing& InvocationQueries() const { return m_invocationQueries; }

	// Every GL object name creation made, by kind, for the check that teardown leaves none.
	struct ObjectNames
	{
		std::vector<GLuint> framebuffers;
		std::vector<GLuint> vertexArrays;
		std::vector<GLuint> buffers;
		std::vector<GLuint> samplers;
		std::vector<GLuint> programs;
	};
	ObjectNames LiveObjectNames() const;

	// The convert program of a word: COPY and RTA_CORRECTION without bits 16-17 take their all-
	// channels member (the write mask is GL state here); -1 for a word no program serves.
	static int32_t ConvertProgramIndex(GSConvertStretchWord word);
	// The convert program of a list index, made now when it was left to its first use.
	GLProgram& ConvertProgramAt(size_t index);
	// The same for a word the list has an entry for.
	GLProgram& ConvertProgramOf(GSConvertStretchWord word)
	{
		return ConvertProgramAt(static_cast<size_t>(ConvertProgramIndex(word)));
	}
	// Builds (or loads) the program of a list index with its uniforms; false when it cannot be had.
	bool BuildConvertProgram(size_t index);
	std::string ConvertFragmentSource(size_t index) const;

private:
	// The pieces of SubmitHwDraw.
	struct HwDrawTargets
	{
		GSTexture* colour;
		GSTexture* depth;
		GSTexture* depthAsColour;
		GSTexture* colourCopy;
		GSTexture* depthCopy;
	};
	void SubmitSplitHwDraw(GSHardwareDrawConfig& config, uint32_t maxIndices);
	bool UploadHwDrawGeometry(const GSHardwareDrawConfig& config, uint32_t firstIndex, uint32_t indexCount);
	void UploadPixelConstants(const GSPixelConstants& constants, bool updateCache);
	void ApplyHwBlend(const GSBlendSetup& blend, uint8_t colorMask);
	// One draw of indexCount indices from indexOffset of the uploaded range.
	void DrawHwIndices(uint32_t indexOffset, uint32_t indexCount);
	void DrawWithFeedback(const GSHardwareDrawConfig& config, const HwDrawTargets& targets, bool oneBarrier,
		bool fullBarrier);
	void CopyTargetsForFeedback(const GSHardwareDrawConfig& config, const HwDrawTargets& targets, const GSRect& rect);
	void CopyTargetsOnce(const GSHardwareDrawConfig& config, const HwDrawTargets& targets);
	bool BindHwProgram(const GSPixelShaderKey& ps, GSVertexShaderKey vs);

	// Reads the finished invocation pairs and ends the one that measures.
	void PollInvocationStats();
	// Draws ImGui's frame into the framebuffer bound now (the window's).
	void RenderImGui();
	// Back to the hidden p-buffer; false (logged) when even that fails.
	bool MoveToPBuffer();

	bool ProbeCapabilities();
	void LogCapabilityTable();
	void ApplySwapInterval();
	bool CreateStreamBuffers();
	void SetupVertexArrays();
	bool CreateConvertPrograms();
	bool CreatePresentPrograms();
	bool CreateMergeAndInterlacePrograms();
	void CreatePrimIDInitPrograms();
	bool CreateTfxResources();
	bool CreateShadeBoostProgram();
	bool CreateFxaaProgram();
	bool CreateCasPrograms();
	bool CreateImGuiProgram();
	// Every object creation made, in the order of release; safe on a partly made device.
	void ReleaseResources();
	bool GetProgram(GLProgram* program, std::string_view vertexSource, std::string_view fragmentSource);

	// The colour or depth attachment a target goes to.
	void BindTarget(GSTexture* target);
	void BindSourceTexture(GSTexture* source, bool linear);
	static GSTextureOGL* GL(GSTexture* texture) { return static_cast<GSTextureOGL*>(texture); }

	static void KHRONOS_APIENTRY DebugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity,
		GLsizei length, const GLchar* message, const void* userParam);

	std::unique_ptr<GLContext> m_context;
	bool m_cpuDriver = false;
	bool m_noPboUploads = false;
	bool m_vendorNvidia = false;
	bool m_disableDownloadPbo = false;
	bool m_rgba16UnormBlend = false;
	bool m_hasPipelineStatistics = false;
	BarrierFallback m_barrierFallback = BarrierFallback::None;
	std::vector<CapabilityRow> m_capabilityTable;

	GLuint m_drawFbo = 0;
	GLuint m_readFbo = 0;
	GLuint m_writeFbo = 0;

	std::unique_ptr<GLStreamBuffer> m_textureUploadStream;
	std::unique_ptr<GLStreamBuffer> m_vertexStream;
	std::unique_ptr<GLStreamBuffer> m_indexStream;
	std::unique_ptr<GLStreamBuffer> m_aa1IndexStream;
	std::unique_ptr<GLStreamBuffer> m_vsUniformStream;
	std::unique_ptr<GLStreamBuffer> m_psUniformStream;
	std::unique_ptr<GLStreamBuffer> m_miscUniformStream;
	uint32_t m_uniformAlignment = 0;
	GLuint m_quadIndexBuffer = 0;
	GLuint m_vao = 0;
	GLuint m_expandVao = 0;
	GLuint m_aa1Vao = 0;
	GLuint m_imguiVao = 0;
	GLenum m_drawTopology = GL_TRIANGLES;

	std::string m_convertVsSource;
	// The text of convert.glsl, for programs made on first use.
	std::string m_convertSource;
	bool m_convertOnFirstUse = false;
	// Programs that failed on first use; not tried again.
	std::array<bool, GSConvertVariantCount> m_convertFailed{};
	std::array<GLProgram, GSConvertVariantCount> m_convertPrograms;
	GLuint m_convertLinearSampler = 0;
	GLuint m_convertPointSampler = 0;
	GLDepthStencilState m_convertDss;
	GLDepthStencilState m_convertDssWrite;
	std::array<GLProgram, GSPresentShaderCount> m_presentPrograms;
	std::array<GLProgram, 2> m_mergePrograms;
	std::array<GLProgram, 5> m_interlacePrograms;
	GLDepthStencilState m_dateDss;
	std::array<GLProgram, 4> m_primIDInitPrograms;
	GLProgram m_shadeBoostProgram;
	GLProgram m_fxaaProgram;
	std::array<GLProgram, 2> m_casPrograms; // upscale, sharpen only
	GLProgram m_imguiProgram;

	std::array<GLuint, SamplerCount> m_samplers{};
	// GL_MAX_TEXTURE_MAX_ANISOTROPY of the context; 1 without anisotropic filtering.
	float m_maxAnisotropy = 1.0f;
	std::array<GLDepthStencilState, GLDepthStencilState::DepthSelectorCount> m_depthStencilStates{};
	GLProgramCache m_programCache;
	GLuint m_paletteSampler = 0;
	std::array<uint8_t, VertexConstantBytes> m_vsConstantCache{};
	std::array<uint8_t, PixelConstantBytes> m_psConstantCache{};
	std::array<uint32_t, 2> m_drawOffsets{};
	std::unordered_map<ProgramSelector, GLProgram, ProgramSelectorHash> m_programs;
	uint64_t m_skippedProgramDraws = 0;
	uint64_t m_refusedOversizedDraws = 0;
	// The current hardware draw: vertex expansion factor and whether its indices are expanded in
	// the shader (TriangleAA1).
	uint32_t m_hwExpand = 0;
	std::string m_tfxVgsSource;
	std::string m_tfxFsSource;

	GLTextureSupport m_textureSupport;

	bool m_gpuTimingEnabled = false;
	TimerQueryRing m_timerQueries{{GL_TIME_ELAPSED}};
	float m_accumulatedGpuTime = 0.0f; // milliseconds
	bool m_invocationStatsEnabled = false;
	InvocationQueryRing m_invocationQueries{{GL_VERTEX_SHADER_INVOCATIONS, GL_FRAGMENT_SHADER_INVOCATIONS}};
	uint64_t m_vertexInvocations = 0;
	uint64_t m_fragmentInvocations = 0;
};
