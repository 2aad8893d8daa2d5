#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/GSTypes.h"

#include <string>

class SmallStringBase;

// The GS front end: the free functions that open, reopen and close the GS with its one device and
// one renderer. So far only what the renderer asks of it when the GPU device is lost, and the
// statistics the performance overlay shows.

// Recreates the device, and the renderer when asked, for a renderer type, carrying the GS state
// across; false leaves the GS closed. Until the front end opens a GS there is none to reopen.
bool GSreopen(bool recreateDevice, bool recreateRenderer, GSRendererType type);
// The renderer type of the open GS.
GSRendererType GSRunningRendererType();

// True unless the software renderer runs.
bool GSUsingNonSoftwareRenderer();
// The running renderer's internal resolution; (0, 0) without one.
GSSize GSCurrentInternalResolution();
// Replace text with the renderer's statistics line and its video-memory line; empty without a
// renderer (and the memory line without a texture cache).
void GSFormatTitleStats(SmallStringBase& text);
void GSFormatMemoryStats(SmallStringBase& text);

// Tests: replaces the reopen; null restores it.
using GSReopenFn = bool (*)(bool recreateDevice, bool recreateRenderer, GSRendererType type);
void GSSetReopenForTest(GSReopenFn reopen);

// Tests: what GSRunningRendererType and the statistics services answer; null restores the answers
// of a GS without a renderer.
struct GSFrontAnswers
{
	GSRendererType type = GSRendererType::Null;
	GSSize resolution = {0, 0};
	std::string title_stats;
	std::string memory_stats;
};
void GSSetAnswersForTest(const GSFrontAnswers* answers);
