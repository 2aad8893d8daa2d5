#pragma once

#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

// Where the software renderer hands its draws: drawn at once on the calling thread
// (GSSingleRasterizer) or spread over worker threads by bands of rows (GSRasterizerList). Every
// operation runs on the thread that queues draws.
class Error;

class IRasterizer
{
public:
	virtual ~IRasterizer();

	// Prepares the draw's functions and draws it, now or on the workers whose bands its clipped
	// box touches. A draw whose functions cannot be made is dropped with a logged error.
	virtual void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) = 0;
	// Returns when everything queued so far has been drawn.
	virtual void Sync() = 0;
	virtual bool IsSynced() const = 0;
	// Pixels drawn since the last call with reset; read after Sync.
	virtual int GetPixels(bool reset) = 0;
	virtual void PrintStats() = 0;

protected:
	IRasterizer();

	// Sets error to "Out of memory for the software renderer's <what>.".
	static void StoreOutOfMemory(Error* error, const char* what);
};
