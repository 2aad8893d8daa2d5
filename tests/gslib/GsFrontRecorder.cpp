/*
 * Implements a recording GS front as a table of static functions that GsWorker calls in place of
 * the real one. The functions have no object argument and reach the recorder through s_active, so
 * only one recorder may live at a time. Calls are copied into a list in the order they finish,
 * apart from the renderer question, which is only answered. One mutex guards the list and the
 * switches set by a test, and one condition variable serves both the waits for calls and the hold
 * inside a vertical sync.
 */
#include "GsFrontRecorder.h"

#include <chrono>
#include <cstring>

namespace kvex::test
{
	GsFrontRecorder* GsFrontRecorder::s_active = nullptr;

	// The entries are matched to GsFrontTable by position. Path2 and Path3 have the same
	// signature, so swapping them would still compile.
	const GsFrontTable GsFrontRecorder::Table = {
		&GsFrontRecorder::Open,
		&GsFrontRecorder::Close,
		&GsFrontRecorder::Path1,
		&GsFrontRecorder::Path2,
		&GsFrontRecorder::Path3,
		&GsFrontRecorder::Snapshot,
		&GsFrontRecorder::UpdateConfig,
		&GsFrontRecorder::SetSoftwareRendering,
		&GsFrontRecorder::UsingNonSoftwareRenderer,
		&GsFrontRecorder::WindowResized,
		&GsFrontRecorder::VerticalSync,
	};

	GsFrontRecorder::GsFrontRecorder()
	{
		// The pointer is set before the table is installed, because the table's functions use it
		// without a check.
		s_active = this;
		GsWorker::SetFrontForTest(&Table);
	}

	GsFrontRecorder::~GsFrontRecorder()
	{
		// A thread held in VerticalSync has to be let go first, and the table is taken out before
		// the pointer is cleared. Nothing here waits for that thread to leave, so the worker must
		// be done with the front by now.
		ReleaseVerticalSyncs();
		GsWorker::SetFrontForTest(nullptr);
		s_active = nullptr;
	}

	void GsFrontRecorder::SetOpenResult(bool opened)
	{
		std::lock_guard lock(m_mutex);
		m_openResult = opened;
	}

	void GsFrontRecorder::SetNonSoftwareRenderer(bool nonSoftware)
	{
		std::lock_guard lock(m_mutex);
		m_nonSoftware = nonSoftware;
	}

	void GsFrontRecorder::FailSwitchBack()
	{
		std::lock_guard lock(m_mutex);
		m_failSwitchBack = true;
	}

	void GsFrontRecorder::FailSwitchToSoftware()
	{
		std::lock_guard lock(m_mutex);
		m_failSwitchToSoftware = true;
	}

	void GsFrontRecorder::HoldVerticalSyncs()
	{
		std::lock_guard lock(m_mutex);
		m_hold = true;
	}

	void GsFrontRecorder::ReleaseVerticalSyncs()
	{
		{
			std::lock_guard lock(m_mutex);
			m_hold = false;
		}
		m_changed.notify_all();
	}

	bool GsFrontRecorder::WaitUntilHeld(int timeoutMs)
	{
		std::unique_lock lock(m_mutex);
		// The condition is checked before waiting, so a hold that began earlier returns true at
		// once.
		return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_holding; });
	}

	std::vector<GsFrontCall> GsFrontRecorder::Calls() const
	{
		std::lock_guard lock(m_mutex);
		return m_calls;
	}

	std::vector<GsFrontCall> GsFrontRecorder::Calls(GsFrontCall::Kind kind) const
	{
		std::lock_guard lock(m_mutex);
		std::vector<GsFrontCall> calls;
		for (const GsFrontCall& call : m_calls)
		{
			if (call.kind == kind)
				calls.push_back(call);
		}
		return calls;
	}

	std::size_t GsFrontRecorder::Count(GsFrontCall::Kind kind) const
	{
		// Calls takes the mutex itself. Locking it here as well would deadlock, as std::mutex is
		// not recursive.
		return Calls(kind).size();
	}

	bool GsFrontRecorder::WaitFor(GsFrontCall::Kind kind, std::size_t count, int timeoutMs) const
	{
		std::unique_lock lock(m_mutex);
		// The whole history is counted again at each wake-up, so calls made before the wait count
		// too.
		return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
			std::size_t seen = 0;
			for (const GsFrontCall& call : m_calls)
				seen += call.kind == kind;
			return seen >= count;
		});
	}

	void GsFrontRecorder::Record(GsFrontCall call)
	{
		{
			std::lock_guard lock(m_mutex);
			m_calls.push_back(std::move(call));
		}
		m_changed.notify_all();
	}

	bool GsFrontRecorder::Open(const OlvixConfig::GraphicsOptions& options, GSRendererType type, const GSPrivilegedRegisters* regs,
		GSVSyncMode vsyncMode, bool)
	{
		GsFrontCall call{GsFrontCall::Kind::Open};
		call.options = options;
		call.renderer = type;
		call.vsyncMode = vsyncMode;
		bool opened;
		{
			// The lock ends with this block because Record takes the same mutex. The register
			// pointer is kept even when the open is told to fail, and is read at later vertical
			// syncs, so the registers must stay alive.
			std::lock_guard lock(s_active->m_mutex);
			s_active->m_registers = regs;
			opened = s_active->m_openResult;
		}
		s_active->Record(std::move(call));
		return opened;
	}

	void GsFrontRecorder::Close()
	{
		s_active->Record(GsFrontCall{GsFrontCall::Kind::Close});
	}

	void GsFrontRecorder::Path1(const std::uint8_t* block, std::uint32_t address)
	{
		GsFrontCall call{GsFrontCall::Kind::Path1};
		call.bytes.assign(block, block + GsWorker::Path1StagingBytes);
		call.value = address;
		s_active->Record(std::move(call));
	}

	void GsFrontRecorder::Path2(const std::uint8_t* data, std::uint32_t qwords)
	{
		GsFrontCall call{GsFrontCall::Kind::Path2};
		// A quadword is 16 bytes, so 3 of them copy 48.
		call.bytes.assign(data, data + qwords * 16);
		call.value = qwords;
		s_active->Record(std::move(call));
	}

	void GsFrontRecorder::Path3(const std::uint8_t* data, std::uint32_t qwords)
	{
		GsFrontCall call{GsFrontCall::Kind::Path3};
		call.bytes.assign(data, data + qwords * 16);
		call.value = qwords;
		s_active->Record(std::move(call));
	}

	void GsFrontRecorder::Snapshot(const std::string& path, std::uint32_t frames)
	{
		GsFrontCall call{GsFrontCall::Kind::Snapshot};
		call.text = path;
		call.value = frames;
		s_active->Record(std::move(call));
	}

	void GsFrontRecorder::UpdateConfig(const OlvixConfig::GraphicsOptions& options)
	{
		GsFrontCall call{GsFrontCall::Kind::UpdateConfig};
		call.options = options;
		s_active->Record(std::move(call));
	}

	bool GsFrontRecorder::SetSoftwareRendering(bool software, std::uint8_t deinterlaceMode)
	{
		GsFrontCall call{GsFrontCall::Kind::SetSoftwareRendering};
		call.flag = software;
		call.value = deinterlaceMode;
		bool switched;
		{
			std::lock_guard lock(s_active->m_mutex);
			// Each direction has its own failure switch. After FailSwitchBack, going to software
			// still works, but the way back returns false and m_nonSoftware stays false.
			switched = software ? !s_active->m_failSwitchToSoftware : !s_active->m_failSwitchBack;
			if (switched)
				s_active->m_nonSoftware = !software;
		}
		s_active->Record(std::move(call));
		return switched;
	}

	bool GsFrontRecorder::UsingNonSoftwareRenderer()
	{
		std::lock_guard lock(s_active->m_mutex);
		return s_active->m_nonSoftware;
	}

	void GsFrontRecorder::WindowResized(std::int32_t width, std::int32_t height, double scale)
	{
		GsFrontCall call{GsFrontCall::Kind::WindowResized};
		call.width = width;
		call.height = height;
		call.scale = scale;
		s_active->Record(std::move(call));
	}

	void GsFrontRecorder::VerticalSync(std::uint32_t field, bool registersWritten)
	{
		GsFrontCall call{GsFrontCall::Kind::VerticalSync};
		call.value = field;
		call.flag = registersWritten;
		{
			std::unique_lock lock(s_active->m_mutex);
			const auto* registers = reinterpret_cast<const std::uint8_t*>(s_active->m_registers);
			// Before an open has supplied registers, the bytes stay empty. The copy is made before
			// the hold, so later register writes do not show in it.
			if (registers)
				call.bytes.assign(registers, registers + 8192);
			// Set only if this sync is about to wait, and announced so that WaitUntilHeld wakes.
			// The wait below gives up the mutex, which lets the test thread look at the calls and
			// release the hold.
			s_active->m_holding = s_active->m_hold;
			s_active->m_changed.notify_all();
			s_active->m_changed.wait(lock, [] { return !s_active->m_hold; });
			s_active->m_holding = false;
		}
		// Recorded only after the release, so a sync that is still held is not yet in the list.
		s_active->Record(std::move(call));
	}
} // namespace kvex::test
