#include "core/GS/GS.h"

#include "common/Logging.h"

namespace
{
	GSReopenFn s_reopenForTest = nullptr;
} // namespace

bool GSreopen(bool recreateDevice, bool recreateRenderer, GSRendererType type)
{
	if (s_reopenForTest)
		return s_reopenForTest(recreateDevice, recreateRenderer, type);
	Logging::InfoErrorPrintf("GS: no GS is open, so none can be reopened.");
	return false;
}

GSRendererType GSRunningRendererType()
{
	// Nothing opens a GS with a chosen renderer yet; the null renderer is what runs without one.
	return GSRendererType::Null;
}

void GSSetReopenForTest(GSReopenFn reopen)
{
	s_reopenForTest = reopen;
}
