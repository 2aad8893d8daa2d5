/*
 * Builds the GS state machine, puts it back to its power-on values, takes over changed options and
 * works out the video mode. The constructor empties the handler tables, sets up the draw queue,
 * runs the base reset and installs the handlers last. A reset draws what is queued while the old
 * registers still stand, then clears them and rebuilds what is derived from them. The display
 * functions read a register block that is set after construction, so each handles a null one.
 */
#include "core/GS/State/GSState.h"

#include "core/GS/Dump/GSDump.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/ProjectInfo.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>

std::atomic<int64_t> GSState::s_drawCounter = 0;
std::atomic<uint64_t> GSState::s_uploadCounter = 0;
std::atomic<uint64_t> GSState::s_lastTransferDraw = 0;
std::atomic<int32_t> GSState::s_frameNumber = 0;

GSState::GSState(const GSStateOptions& options, Error* error)
	: m_mem(error)
	, m_options(options)
{
	m_transfer = {};
	// Freed with std::free in the destructor. A failed allocation is reported but construction
	// runs on, and the null buffer is what makes IsValid answer false.
	m_transfer.buffer = static_cast<uint8_t*>(std::aligned_alloc(32, TransferBufferSize));
	if (!m_transfer.buffer)
	{
		static constexpr const char* kFailure = "Failed to allocate the GS transfer buffer.";
		Error::StoreText(error, kFailure);
		ReportAssertionFailure(__FILE__, __LINE__, "GSState::GSState", kFailure);
	}
	std::fill(std::begin(m_packedHandlers), std::end(m_packedHandlers), nullptr);
	// The two-dimensional tables are filled as flat runs, so the counts must follow their
	// dimensions: 8 primitive types by 4 forms is 32 here, and 8 by 2 is 16 for the loop table.
	std::fill(&m_packedVertexHandlers[0][0], &m_packedVertexHandlers[0][0] + 32, nullptr);
	std::fill(std::begin(m_adHandlers), std::end(m_adHandlers), nullptr);
	std::fill(&m_adVertexHandlers[0][0], &m_adVertexHandlers[0][0] + 32, nullptr);
	std::fill(std::begin(m_loopHandlers), std::end(m_loopHandlers), nullptr);
	std::fill(&m_loopVertexHandlers[0][0], &m_loopVertexHandlers[0][0] + 16, nullptr);
	m_vertex = {};
	for (GSQueuedDrawState& state : m_slotStates)
		state = {};
	m_pendingQ = 1.0f;

	m_vertexTrace.Init(this);
	std::memset(static_cast<void*>(m_paths), 0, sizeof(m_paths));
	m_prim = nullptr;
	m_regs = nullptr;

	env = {};
	queuedEnv = {};
	m_scratchEnv = {};
	m_drawEnv = &env;
	m_context = nullptr;
	m_xyOffset[0] = m_xyOffset[1] = 0;
	m_scissorEmpty = false;
	m_texFlush = false;
	m_uvFromPacked = false;
	m_clutChanged = false;
	m_scanMaskCounter = 0;
	m_dirtyRegs = 0;
	m_pendingContext = 0;
	m_drawRect = {};
	m_adjacentQuads = {};
	m_drawArea = {};
	m_drawAreaUnscissored = {};
	m_coverageClass = GSCoverageClass::Unknown;
	m_pageLayout = 0;
	m_stripRunCache = {};
	m_coverageAlphaNoted = false;
	m_steppedQuads = {};
	m_displayedFrameDraws = 0;
	m_dumpFailureLogged = false;
	GSLivePerfCounters.Reset();
	m_perfSnapshot.Reset();
	m_flushReason = GSFlushNone;
	m_pcrtc = {};

	// The software renderer always draws at the GS's own resolution.
	m_nativeResolution = m_options.softwareRenderer || m_options.upscale_multiplier == 1.0f;
	m_mipmap = m_options.mipmap;
	// The counters are static, so constructing another state restarts the numbering for the whole
	// process.
	s_drawCounter = 0;
	s_uploadCounter = 0;

	// The local memory starts cleared (GSLocalMemory).
	m_vertex = {};
	m_vertex.Q = 1.0f;
	m_prim = &env.PRIM;
	env.PRMODECONT.AC = 1;
	m_mem.Clut().SetTargetClutMode(m_options.UserHacks_GPUTargetCLUTMode);

	// Must come before the reset, which flushes the queue and writes through m_vertexBuffer and
	// m_indexBuffer.
	SetUpDrawQueue();

	// Only the base version can run here, as the derived renderer is not constructed yet.
	GSState::ResetState(false);
	// The reset zeroes PRMODECONT, but the GS starts with PRIM supplying the attributes.
	env.PRMODECONT.AC = 1;
	// The reset copied env into queuedEnv while AC was still zero, so both need the bit or they
	// would differ with no dirty bit set.
	queuedEnv.PRMODECONT.AC = 1;

	InstallRegisterHandlers();
}

GSState::~GSState()
{
	ReleaseDrawQueue();
	std::free(m_transfer.buffer);
}

void GSState::PurgeTextureCache(bool, bool, bool)
{
}

void GSState::WriteBackTextureCache()
{
}

void GSState::OnVideoMemoryWritten(const GIFRegBITBLTBUF&, const GSRect&)
{
}

void GSState::OnVideoMemoryRead(const GIFRegBITBLTBUF&, const GSRect&, bool)
{
}

void GSState::ResetState(bool hardwareReset)
{
	// The live dirty bits and draw rectangle belong to the current slot; they are stored there
	// first so that its saved state is up to date when the queue is flushed and compacted.
	m_slotStates[m_currentSlot].dirtyRegs = m_dirtyRegs;
	m_slotStates[m_currentSlot].drawRect = m_drawRect;
	FlushPendingWrite();
	FlushQueuedDraws(false, true, GSFlushReset);
	CompactDrawQueue();

	std::memset(static_cast<void*>(m_paths), 0, sizeof(m_paths));
	m_vertex = {};

	env.Reset();
	m_mem.Clut().Reset();
	m_prim = &env.PRIM;

	m_drawEnv = &env;
	SelectDrawingContext();
	UseVertexHandlersOf(static_cast<uint32_t>(env.PRIM.PRIM));

	for (GSContextRegisters& ctx : env.CTXT)
	{
		ctx.RecomputeScissor();
		// A hardware renderer taking over from a soft reset must not clip against a scissor the
		// game has not set yet.
		if (!hardwareReset && !m_options.softwareRenderer)
		{
			// Overwrites what RecomputeScissor has just derived, so it has to follow that call.
			for (int32_t& v : ctx.subpixelScissor)
				v = -1;
		}
		RebuildFrameOffsets(ctx, ctx.FRAME, ctx.ZBUF);
	}

	// Copies values out of the current context, hence after the loop has recomputed both contexts.
	RefreshContextCache();
	m_vertexBuffer->head = 0;
	m_vertexBuffer->tail = 0;
	m_vertexBuffer->next = 0;
	m_indexBuffer->count = 0;
	m_scanMaskCounter = 0;
	m_texFlush = false;
	m_dirtyRegs = 0;
	m_pendingContext = -1;
	// With no dirty bits set, the queued environment must equal the live one, since later writes
	// are compared with it.
	queuedEnv = env;

	// Pointers into the vertex or index arrays must not be kept across a reset.
	ReleaseDrawQueue();
	SetUpDrawQueue();

	GSLivePerfCounters.Reset();
	m_perfSnapshot.Reset();
}

void GSState::ApplyOptions(const GSStateOptions& options)
{
	// A full copy, because m_options is overwritten before the hook compares old with new.
	const GSStateOptions previous = m_options;
	m_options = options;
	// The renderer behind this state does not change with the options.
	m_options.softwareRenderer = previous.softwareRenderer;
	OnOptionsChanged(previous);
}

void GSState::OnOptionsChanged(const GSStateOptions& previous)
{
	m_mipmap = m_options.mipmap;
	m_mem.Clut().SetTargetClutMode(m_options.UserHacks_GPUTargetCLUTMode);
	// These options decide which handlers the tables hold, so a change has no effect on register
	// writes until the tables are reinstalled.
	if (m_options.autoflush_sw != previous.autoflush_sw || m_options.UserHacks_AutoFlushLevel != previous.UserHacks_AutoFlushLevel ||
		m_options.UserHacks_ForceEvenSpritePosition != previous.UserHacks_ForceEvenSpritePosition)
	{
		InstallRegisterHandlers();
	}
}

std::string GSState::DumpDrawText(const char* format, ...) const
{
	va_list args;
	va_start(args, format);
	const std::string name = TextUtil::FormatVPrintf(format, args);
	va_end(args);
	const std::string& dir = m_options.softwareRenderer ? m_options.SWDumpDirectory : m_options.HWDumpDirectory;
	return Path::JoinPath(dir, name);
}

// CMOD decides first, and LC and INT count only when it is 0. LC 22 with INT 1 gives 6, while LC
// 32 with INT 1 matches neither test and ends as 3. A missing register block gives 0, the same as
// unknown.
int32_t GSState::DetectVideoMode() const
{
	if (!m_regs)
		return 0;
	const GSRegSMODE1& SMODE1 = m_regs->SMODE1.value;
	const GSRegSMODE2& SMODE2 = m_regs->SMODE2.value;
	switch (SMODE1.CMOD)
	{
		case 1:
			return 0; // unknown
		case 2:
			return 1; // NTSC
		case 3:
			return 2; // PAL
		default:
			break;
	}
	if (SMODE1.LC == 32 && SMODE2.INT == 0)
		return 4; // 720x480 progressive
	if (SMODE1.LC == 22)
		return SMODE2.INT ? 6 : 5; // 1920x1080 interlaced, 1280x720 progressive
	return 3; // VESA
}

// With CMOD 0 the answer is false whatever VFP0 holds.
bool GSState::TimingIsInterlaced() const
{
	return m_regs && m_regs->SYNCV.value.VFP0 && m_regs->SMODE1.value.CMOD != 0;
}

void GSState::UpdateDisplayState()
{
	if (!m_regs)
	{
		KVEX_FAIL_MSG("No privileged registers to read the display state from.");
		return;
	}
	m_pcrtc.SetVideoMode(DetectVideoMode());
	m_pcrtc.SetDisplayFlags(m_regs->PMODE.value, m_regs->SMODE2.value, TimingIsInterlaced());
	m_pcrtc.SetCircuitRects(0, m_regs->DISPLAY1.value, m_regs->DISPFB1.value, m_options);
	m_pcrtc.SetCircuitRects(1, m_regs->DISPLAY2.value, m_regs->DISPFB2.value, m_options);
}

// Covers fewer modes than DetectVideoMode: one classed there as 3 gets a rate of 0 here. With CMOD
// 0, LC 22 gives 60 Hz whether interlaced or not, but LC 32 needs INT 0.
float GSState::VideoModeRefreshRate() const
{
	if (!m_regs)
	{
		KVEX_FAIL_MSG("No privileged registers to read the video mode from.");
		return 0.0f;
	}
	const GSRegSMODE1& SMODE1 = m_regs->SMODE1.value;
	// 59.94 as the console's clock gives it, which is not the nearest float to 59.94.
	const float ntscRate = std::bit_cast<float>(0x426FC29Eu);
	switch (SMODE1.CMOD)
	{
		case 2:
			return ntscRate;
		case 3:
			return 50.0f;
		case 0:
			if (SMODE1.LC == 22)
				return 60.0f;
			if (SMODE1.LC == 32 && m_regs->SMODE2.value.INT == 0)
				return ntscRate;
			break;
		default:
			break;
	}
	Logging::InfoErrorPrintf("GS: Unknown video mode. Please report: %s", KVEX_REPORT_PROBLEMS_TO);
	return 0.0f;
}
