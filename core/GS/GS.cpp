#include "core/GS/GS.h"

#include "common/Logging.h"
#include "common/SmallString.h"

namespace
{
	GSReopenFn s_reopenForTest = nullptr;
	const GSFrontAnswers* s_answersForTest = nullptr;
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
	return s_answersForTest ? s_answersForTest->type : GSRendererType::Null;
}

bool GSUsingNonSoftwareRenderer()
{
	return GSRunningRendererType() != GSRendererType::SW;
}

GSSize GSCurrentInternalResolution()
{
	return s_answersForTest ? s_answersForTest->resolution : GSSize{0, 0};
}

void GSFormatTitleStats(SmallStringBase& text)
{
	text.make_empty();
	if (s_answersForTest)
		text.add_std_string(s_answersForTest->title_stats);
}

void GSFormatMemoryStats(SmallStringBase& text)
{
	text.make_empty();
	if (s_answersForTest)
		text.add_std_string(s_answersForTest->memory_stats);
}

void GSSetAnswersForTest(const GSFrontAnswers* answers)
{
	s_answersForTest = answers;
}

void GSSetReopenForTest(GSReopenFn reopen)
{
	s_reopenForTest = reopen;
}
