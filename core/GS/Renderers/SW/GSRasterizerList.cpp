// The rasterizer lists of one vector ISA level: the single rasterizer, and the worker list over
// the worker threads of GSRasterizerWorkers (compiled once), which it reaches only through their
// out-of-line functions. Compiled once per level (see kvex_add_isa_sources).
#include "common/Logging.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRasterizerWorkers.h"

#include <new>

namespace KVEX_ISA_NAMESPACE
{
	// The rasterizer keeps a pointer to the drawer, so m_drawer has to stay declared before
	// m_rasterizer. It is rasterizer 0 of 1 and shares the rows with no other.
	GSSingleRasterizer::GSSingleRasterizer()
		: m_rasterizer(&m_drawer, 0, 1)
	{
	}

	GSSingleRasterizer::~GSSingleRasterizer() = default;

	// The draw is finished on return, so no reference to the shared record is kept.
	void GSSingleRasterizer::Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data)
	{
		Draw(*data);
	}

	void GSSingleRasterizer::Draw(GSRasterizerData& data)
	{
		// Nothing runs generated code but this thread, so nothing to wait for before a reset.
		if (GSRasterizerList::PrepareOrReset(m_drawer, data, [](void*) {}, nullptr))
			m_rasterizer.Draw(data);
	}

	void GSSingleRasterizer::Sync()
	{
	}

	bool GSSingleRasterizer::IsSynced() const
	{
		return true;
	}

	int GSSingleRasterizer::GetPixels(bool reset)
	{
		return m_rasterizer.GetPixels(reset);
	}

	void GSSingleRasterizer::PrintStats()
	{
		m_drawer.PrintStats();
	}

	IRasterizer* GSRasterizerList::Create(int threads, Error* error)
	{
		if (threads <= 0)
		{
			GSSingleRasterizer* single = new (std::nothrow) GSSingleRasterizer();
			// The object can exist and still be unusable, hence both tests; deleting null does
			// nothing.
			if (!single || !single->IsValid())
			{
				delete single;
				StoreOutOfMemory(error, "rasterizer");
				return nullptr;
			}
			return single;
		}

		if (threads > GSRasterizerWorkers::MaxWorkers)
		{
			Logging::InfoWarningPrintf("GS: %d software renderer threads asked for; using %d.", threads, GSRasterizerWorkers::MaxWorkers);
			threads = GSRasterizerWorkers::MaxWorkers;
		}

		GSRasterizerList* list = new (std::nothrow) GSRasterizerList(threads);
		if (!list)
		{
			StoreOutOfMemory(error, "rasterizer list");
			return nullptr;
		}
		// A list whose Start failed halfway can be deleted, because the constructor nulls the
		// worker pointer and every rasterizer slot.
		if (!list->Start(error))
		{
			delete list;
			return nullptr;
		}
		return list;
	}

	GSRasterizerList::GSRasterizerList(int threads)
		: m_count(threads)
		, m_rasterizers{}
		, m_workers(nullptr)
	{
	}

	// Builds all rasterizers before the workers, since each worker gets its rasterizer as context.
	// Create passes at least one thread, so m_rasterizers[0] exists below.
	bool GSRasterizerList::Start(Error* error)
	{
		for (int j = 0; j < m_count; j++)
		{
			m_rasterizers[j] = new (std::nothrow) GSRasterizer(&m_drawer, j, m_count);
			if (!m_rasterizers[j] || !m_rasterizers[j]->IsValid())
			{
				// Nothing is freed here: the rasterizers made so far, including an invalid one,
				// stay in their slots for the destructor.
				StoreOutOfMemory(error, "rasterizers");
				return false;
			}
		}

		void* contexts[GSRasterizerWorkers::MaxWorkers];
		for (int j = 0; j < m_count; j++)
			contexts[j] = m_rasterizers[j];
		// The workers get the band shift of the rasterizers themselves, so that draws are handed
		// out by the same bands of rows the rasterizers own.
		m_workers = GSRasterizerWorkers::Create(m_count, m_rasterizers[0]->BandShift(), &DrawOnWorker, contexts, error);
		return m_workers != nullptr;
	}

	GSRasterizerList::~GSRasterizerList()
	{
		// The workers go first: they use the rasterizers and the drawer's code until they stop.
		delete m_workers;
		for (int j = 0; j < m_count; j++)
			delete m_rasterizers[j];
	}

	// The workers are compiled once for all ISA levels and carry the rasterizer as a plain
	// pointer; this restores the type of this level.
	void GSRasterizerList::DrawOnWorker(void* rasterizer, GSRasterizerData& data)
	{
		static_cast<GSRasterizer*>(rasterizer)->Draw(data);
	}

	bool GSRasterizerList::PrepareOrReset(GSDrawScanline& drawer, GSRasterizerData& data, void (*wait)(void*), void* context)
	{
		if (drawer.PrepareDrawFunctions(data))
			return true;
		// The order matters: the reset discards code that a queued draw may still be running, so
		// the wait has to come first. On the single rasterizer it does nothing.
		wait(context);
		drawer.ResetJitCache();
		if (drawer.PrepareDrawFunctions(data))
			return true;
		Logging::InfoErrorPrintf("GS Software JIT: no room for the functions of a draw even after a reset; the draw is dropped.");
		return false;
	}

	// The functions are prepared on the calling thread before the workers see the draw. When
	// preparation fails even after a reset, the draw never reaches them.
	void GSRasterizerList::Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data)
	{
		// The lambda captures nothing, so it converts to the plain function pointer PrepareOrReset
		// takes; the workers come in as its context.
		const auto syncWorkers = [](void* workers) { static_cast<GSRasterizerWorkers*>(workers)->Sync(); };
		if (PrepareOrReset(m_drawer, *data, syncWorkers, m_workers))
			m_workers->Queue(data);
	}

	void GSRasterizerList::Sync()
	{
		m_workers->Sync();
	}

	bool GSRasterizerList::IsSynced() const
	{
		return m_workers->IsSynced();
	}

	int GSRasterizerList::GetPixels(bool reset)
	{
		int pixels = 0;
		// Adds as unsigned so that a sum past INT32_MAX wraps instead of being undefined. Each
		// rasterizer gets the same reset flag.
		for (int j = 0; j < m_count; j++)
			pixels = static_cast<int>(static_cast<uint32_t>(pixels) + static_cast<uint32_t>(m_rasterizers[j]->GetPixels(reset)));
		return pixels;
	}

	void GSRasterizerList::PrintStats()
	{
	}
} // namespace KVEX_ISA_NAMESPACE
