#pragma once

#include "gslib/GsWorker.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvex::test
{
	// One call of the GS worker into the GS front.
	struct GsFrontCall
	{
		enum class Kind
		{
			Open,
			Close,
			Path1,
			Path2,
			Path3,
			Snapshot,
			UpdateConfig,
			SetSoftwareRendering,
			WindowResized,
			VerticalSync,
		};

		explicit GsFrontCall(Kind k) : kind(k) {}

		Kind kind;
		// Path data as handed over (path 1: the whole staging block), or the registers at a vsync.
		std::vector<std::uint8_t> bytes;
		std::uint32_t value = 0; // quadwords, path 1 address, snapshot frames, vsync field
		std::string text;        // snapshot path
		bool flag = false;       // software switch, registers-written flag
		std::int32_t width = 0;
		std::int32_t height = 0;
		double scale = 0.0;
		GSRendererType renderer = GSRendererType::Auto;
		GSVSyncMode vsyncMode = GSVSyncMode::Disabled;
		OlvixConfig::GraphicsOptions options; // open and configuration updates
	};

	// Stands in for the GS front while it lives: keeps every call the worker makes, answers open
	// and the software-renderer question as told, and can hold the worker inside a vertical sync.
	class GsFrontRecorder
	{
	public:
		GsFrontRecorder();
		~GsFrontRecorder();
		GsFrontRecorder(const GsFrontRecorder&) = delete;
		GsFrontRecorder& operator=(const GsFrontRecorder&) = delete;

		void SetOpenResult(bool opened);
		// Whether a non-software renderer runs; the software switch changes it as the GS front would.
		void SetNonSoftwareRenderer(bool nonSoftware);
		// A switch back from the software renderer fails: the software renderer stays.
		void FailSwitchBack();
		// A switch to the software renderer fails: the renderer that ran stays.
		void FailSwitchToSoftware();

		// While held, a vertical sync waits inside the GS front until released.
		void HoldVerticalSyncs();
		void ReleaseVerticalSyncs();
		// Waits until a vertical sync is being held; false after the timeout.
		bool WaitUntilHeld(int timeoutMs = 10000);

		std::vector<GsFrontCall> Calls() const;
		std::vector<GsFrontCall> Calls(GsFrontCall::Kind kind) const;
		std::size_t Count(GsFrontCall::Kind kind) const;
		// Waits until at least count calls of the kind were made; false after the timeout.
		bool WaitFor(GsFrontCall::Kind kind, std::size_t count, int timeoutMs = 10000) const;

	private:
		static GsFrontRecorder* s_active;
		static const GsFrontTable Table;

		void Record(GsFrontCall call);

		static bool Open(const OlvixConfig::GraphicsOptions& options, GSRendererType type, const GSPrivilegedRegisters* regs,
			GSVSyncMode vsyncMode, bool presentThrottle);
		static void Close();
		static void Path1(const std::uint8_t* block, std::uint32_t address);
		static void Path2(const std::uint8_t* data, std::uint32_t qwords);
		static void Path3(const std::uint8_t* data, std::uint32_t qwords);
		static void Snapshot(const std::string& path, std::uint32_t frames);
		static void UpdateConfig(const OlvixConfig::GraphicsOptions& options);
		static bool SetSoftwareRendering(bool software, std::uint8_t deinterlaceMode);
		static bool UsingNonSoftwareRenderer();
		static void WindowResized(std::int32_t width, std::int32_t height, double scale);
		static void VerticalSync(std::uint32_t field, bool registersWritten);

		mutable std::mutex m_mutex;
		mutable std::condition_variable m_changed;
		std::vector<GsFrontCall> m_calls;
		bool m_openResult = true;
		bool m_nonSoftware = true;
		bool m_failSwitchBack = false;
		bool m_failSwitchToSoftware = false;
		bool m_hold = false;
		bool m_holding = false;
		const GSPrivilegedRegisters* m_registers = nullptr;
	};
} // namespace kvex::test
