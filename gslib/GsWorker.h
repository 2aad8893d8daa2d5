#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "gslib/OpenReport.h"

#include <cstdint>
#include <string>

struct GSPrivilegedRegisters;

// The GS front as the GS worker calls it. The worker reaches it only through this table, so that
// tests can put a recorder in its place.
struct GsFrontTable
{
	bool (*open)(const OlvixConfig::GraphicsOptions& options, GSRendererType type, const GSPrivilegedRegisters* regs,
		GSVSyncMode vsyncMode, bool presentThrottle);
	void (*close)();
	void (*transferPath1Block)(const std::uint8_t* vu1Memory, std::uint32_t address);
	void (*transferPath2)(const std::uint8_t* data, std::uint32_t qwords);
	void (*transferPath3)(const std::uint8_t* data, std::uint32_t qwords);
	void (*requestSnapshot)(const std::string& path, std::uint32_t frames);
	void (*updateConfig)(const OlvixConfig::GraphicsOptions& options);
	bool (*setSoftwareRendering)(bool software, std::uint8_t deinterlaceMode);
	bool (*usingNonSoftwareRenderer)();
	void (*onWindowResized)(std::int32_t width, std::int32_t height, double scale);
	void (*verticalSync)(std::uint32_t field, bool registersWritten);
};

namespace GsWorker
{
	// The size of VU1 data memory: path 1 data up to this size is staged in a block of it.
	inline constexpr std::uint32_t Path1StagingBytes = 16384;

	// Starts the thread that owns the GS while the library is open. It opens the GS with the GS
	// options of CurrentConfig and the requested renderer, reports the result through the frame
	// queue's open result, then runs frame packets until a quit packet. False when the thread
	// cannot be started.
	bool Start(GSRendererType renderer, bool vsync);
	// Waits for the thread to end (after a failed open or a quit packet).
	void Join();
	// What the last open of the GS runs, taken on the thread before it reported the open result.
	OpenedGs Opened();

	// The GS front the worker calls; a table given for tests replaces it until null restores it.
	const GsFrontTable& Front();
	void SetFrontForTest(const GsFrontTable* table);
	// Tests: the next Start fails as if the system had no thread to give.
	void FailNextStartForTest();
} // namespace GsWorker
