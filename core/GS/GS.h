#pragma once

#include "core/Config/OlvixConfig.h"

// The GS front end: the free functions that open, reopen and close the GS with its one device and
// one renderer. So far only what the renderer asks of it when the GPU device is lost.

// Recreates the device, and the renderer when asked, for a renderer type, carrying the GS state
// across; false leaves the GS closed. Until the front end opens a GS there is none to reopen.
bool GSreopen(bool recreateDevice, bool recreateRenderer, GSRendererType type);
// The renderer type of the open GS.
GSRendererType GSRunningRendererType();

// Tests: replaces the reopen; null restores it.
using GSReopenFn = bool (*)(bool recreateDevice, bool recreateRenderer, GSRendererType type);
void GSSetReopenForTest(GSReopenFn reopen);
