#pragma once

// The graphics settings page as data: eleven sections of rows, each row one configuration key with
// its kind, default, options and the conditions that show and enable it. The page walks these
// tables; the reads between rows and the lists built at run time (adapters, capture codecs and
// pixel formats) are code beside them. Open here for the page's tests.

#include "core/GS/Capture/GSCapture.h"
#include "core/GS/GSAdapterDescription.h"
#include "core/Config/OlvixConfig.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace FullscreenUI
{
	enum class GraphicsRowKind : std::uint8_t
	{
		Switch,
		IntList,
		IntSlider,
		IntStepper,
		IntQuad,
		StringList,
		StringPairs,
		FloatSlider,
		Folder,
	};

	// When a row of a drawn section is drawn.
	enum class GraphicsRowShown : std::uint8_t
	{
		Always,
		GlobalOnly,
		GameOnly,
		Hardware,
		// A hardware renderer that does not resolve to OpenGL.
		HardwareNotOpenGL,
		NotHardware,
		ManualFixes,
	};

	// When a drawn row is enabled, by the effective values the page reads.
	enum class GraphicsRowEnabled : std::uint8_t
	{
		Always,
		LoadTextures,
		DumpTextures,
		CASMode,
		ShadeBoost,
		VideoCapture,
		// Video capture on and the automatic resolution off.
		VideoManualSize,
		AudioCapture,
		Direct3D11,
		// Automatic or Vulkan.
		ExclusiveFullscreen,
		ExtendedMultipliers,
	};

	// Where a list row's options come from.
	enum class GraphicsRowList : std::uint8_t
	{
		Fixed,
		InternalResolution,
		Containers,
		VideoCodecs,
		AudioCodecs,
		VideoFormats,
	};

	struct GraphicsRow
	{
		// Null: the title stands alone.
		const char* icon = nullptr;
		const char* title = nullptr;
		// Null: no summary.
		const char* summary = nullptr;
		const char* section = "EmuCore/GS";
		// The quad's first (left) key.
		const char* key = nullptr;
		GraphicsRowKind kind = GraphicsRowKind::Switch;
		// As text ("true", "2", "-1", "59.94"); null for the folder row.
		const char* defaultValue = nullptr;
		const char* const* labels = nullptr;
		// Stored values of a fixed string list.
		const char* const* values = nullptr;
		std::size_t optionCount = 0;
		bool translateLabels = true;
		int offset = 0;
		int minimum = 0;
		int maximum = 0;
		int step = 1;
		const char* format = nullptr;
		bool translateFormat = false;
		GraphicsRowList list = GraphicsRowList::Fixed;
		std::span<const char* const> dependents = {};
		// Top, right and bottom keys of the quad.
		const char* const* quadKeys = nullptr;
		GraphicsRowShown shown = GraphicsRowShown::Always;
		GraphicsRowEnabled enabled = GraphicsRowEnabled::Always;
	};

	struct GraphicsSection
	{
		const char* heading;
		std::span<const GraphicsRow> rows;
	};

	// The eleven sections in page order.
	std::span<const GraphicsSection> GraphicsPageSections();

	// The Internal Resolution labels of multipliers 1 to 25.
	std::span<const char* const> InternalResolutionLabels();

	// Tests: what lists adapters for a renderer kind and what answers the capture queries in place
	// of the GS core's (null: the real ones), and the page's kept lists forgotten.
	using GraphicsAdapterLister = std::function<std::vector<GSAdapterDescription>(GSRendererType)>;
	void SetGraphicsAdapterListerForTest(GraphicsAdapterLister lister);
	struct GraphicsCaptureQueries
	{
		std::function<GSCapture::CodecList(const char* container)> videoCodecs;
		std::function<GSCapture::CodecList(const char* container)> audioCodecs;
		std::function<GSCapture::FormatList(const char* codec)> videoFormats;
	};
	void SetGraphicsCaptureQueriesForTest(const GraphicsCaptureQueries* queries);
	void ResetGraphicsPageCachesForTest();
} // namespace FullscreenUI
