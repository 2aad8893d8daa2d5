#pragma once

#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OverlayDrawing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// The display's clock, held still until a test moves it (ImGuiClock). It starts far from 0,
	// so that "never" (0) and "now" differ, and never goes back unless Set tells it to. Any thread
	// may read it.
	class FakeImGuiClock
	{
	public:
		static constexpr std::uint64_t Start = 1'000'000'000'000;

		FakeImGuiClock();
		~FakeImGuiClock();
		FakeImGuiClock(const FakeImGuiClock&) = delete;
		FakeImGuiClock& operator=(const FakeImGuiClock&) = delete;

		std::uint64_t Now() const;
		void Set(std::uint64_t ticks);
		void Advance(double seconds);
	};

	// Every primitive the overlays draw while it lives (OverlayDrawing).
	class OverlayRecorder
	{
	public:
		OverlayRecorder();
		~OverlayRecorder();
		OverlayRecorder(const OverlayRecorder&) = delete;
		OverlayRecorder& operator=(const OverlayRecorder&) = delete;

		const std::vector<OverlayDrawing::Record>& Records() const { return m_records; }
		// The text records only.
		std::vector<OverlayDrawing::Record> Texts() const;
		void Clear() { m_records.clear(); }

	private:
		std::vector<OverlayDrawing::Record> m_records;
	};

	// Points the resources folders at the build tree's (where the fonts and shaders are staged) while
	// it lives.
	class StagedResources
	{
	public:
		StagedResources();
		~StagedResources();
		StagedResources(const StagedResources&) = delete;
		StagedResources& operator=(const StagedResources&) = delete;

		static std::string Folder();
		// The bytes of a staged resource ("fonts/Roboto-Regular.ttf"); fails the test when missing.
		static const std::vector<std::uint8_t>& Bytes(const std::string& name);
		// The font list the library hands the display: the staged Roboto.
		static ImGuiManager::FontList StandardFontList();

	private:
		std::string m_resources;
		std::string m_userResources;
	};
} // namespace kvex::test
