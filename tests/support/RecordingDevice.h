#pragma once

#include "RecordedHwDraw.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvex::test
{
	// One call the recording device or one of its textures saw, arguments in text form. Textures
	// are named by creation number ("#1" ...; "null" for none), download textures "dl#1" ..., rects
	// "(left,top,right,bottom)", formats by name, convert words as "SHADER[RGBA]" with "-" for an
	// unwritten channel, "+ds" for a D32FS8 destination and "+bilinear" for bit 17.
	struct DeviceCall
	{
		std::string name;
		std::vector<std::string> args;
		std::string result; // empty for calls that answer nothing

		// "name(arg, arg) -> result".
		std::string Text() const;
	};

	std::string TextureName(const GSTexture* texture);
	const char* FormatName(GSTextureFormat format);
	std::string RectText(const GSRect& rect);
	std::string RectText(const GSRectF& rect);
	std::string WordText(GSConvertStretchWord word);

	// The null device with a log of every virtual call of the device and of its textures, in
	// order, and a deep copy of every submitted hardware draw checked against the renderer's
	// contract, for the tests of everything that talks to a device. Per test it takes a feature
	// profile and a maximum texture size, fails chosen calls on demand, answers BeginPresent as
	// told, and counts the textures that are neither deleted nor pooled, so that a test can show
	// it gave back all it took. Textures keep their contents as the null device keeps them.
	class RecordingDevice : public GSDeviceNull
	{
	public:
		// What the log and the failure plans live in; textures share it, so one that outlives the
		// device still has somewhere to go.
		struct Recorder;

		explicit RecordingDevice(const GSDeviceFeatures& features = NullFeatures());
		~RecordingDevice() override;

		// No optional feature, textures up to 8192.
		static GSDeviceFeatures NullFeatures();

		// The log.
		const std::vector<DeviceCall>& Calls() const;
		std::vector<std::string> CallTexts() const;
		// Only the calls of one name.
		std::vector<std::string> CallTexts(std::string_view name) const;
		size_t CountCalls(std::string_view name) const;
		void ClearCalls();

		// The profile: the features a backend would publish, max_texture_size among them.
		void SetFeatures(const GSDeviceFeatures& features) { m_features = features; }
		GSDeviceFeatures& EditFeatures() { return m_features; }
		void SetMaxTextureSize(uint32_t size) { m_features.max_texture_size = size; }

		// Every hardware draw submitted since the last ClearHwDraws, oldest first. The call log
		// has a SubmitHwDraw entry for each: the colour, depth, sampled and palette textures, the
		// vertex and index counts and the index runs drawn, answered "drawn" or "refused". A draw
		// of untextured, unblended quads (six indices each, depth test ALWAYS or none) is filled
		// into its targets on the CPU, each quad in its last vertex's colour through the colour
		// mask and the scissor, so that what it drew can be read back; others draw nothing.
		const std::deque<RecordedHwDraw>& HwDraws() const { return m_hwDraws; }
		void ClearHwDraws() { m_hwDraws.clear(); }

		// Failure injection: the nth call from now (1 is the next) and the count - 1 after it
		// fail. MakeSurface and MakeDownloadTexture answer null, Map and Upload false.
		void FailMakeSurface(uint32_t nth, uint32_t count = 1);
		void FailMakeDownloadTexture(uint32_t nth, uint32_t count = 1);
		void FailTextureMap(uint32_t nth, uint32_t count = 1);
		void FailTextureUpload(uint32_t nth, uint32_t count = 1);
		void FailDownloadMap(uint32_t nth, uint32_t count = 1);
		// BeginPresent answers these in order, then as the null device does.
		void QueuePresentResults(std::initializer_list<PresentResult> results);

		// Textures made and neither deleted nor in the pool.
		size_t LiveTexturesOutsidePool() const { return LiveTextureCount() - PooledTextureCount(); }
		// Moves the frame counter without ageing the pool.
		using GSDevice::SetFrameCounter;
		// The presentation textures, for tests that set the passes up.
		PresentationTextures& Presentation() { return m_presentation; }
		// The window as the host described it, for tests of sizes and refresh rates.
		GSWindowInfo& EditWindow() { return m_window; }
		// Presentation pacing on a clock of the test's own.
		using GSDevice::SetPresentClock;
		GSTexture*& ColorClipTarget() { return m_colorClipTarget; }

		GSTexture* MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format) override;
		void MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
			GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
			uint32_t backgroundColor, bool linear) override;
		void InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
			const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants) override;
		void FxaaPass(GSTexture* source, GSTexture* destination) override;
		void ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors) override;
		bool CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants) override;
		void DoStretchRect(GSTexture* source, const GSRectF& sourceRect, const GSRectF& destinationRect,
			GSPresentShader shader, bool linear) override;
		void ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
			const GSRectF& destinationRect, GSConvertStretchWord word, bool linear) override;
		void CopyDepthAsColor(GSTexture* depth, const GSRect& rect) override;
		bool Initialise(GSVSyncMode vsyncMode, bool presentThrottle) override;
		void Teardown() override;
		GSRenderAPI ApiKind() const override;
		bool OwnsSurface() const override;
		void ReleaseSurface() override;
		bool RebindWindow() override;
		void ResizeWindow(int32_t width, int32_t height, float scale) override;
		bool OffersExclusiveFullscreen() const override;
		PresentResult BeginPresent(bool frameSkip) override;
		void FinishPresent() override;
		void SetVSyncMode(GSVSyncMode mode, bool presentThrottle) override;
		std::string DescribeDriver() const override;
		bool EnableGpuTiming(bool enable) override;
		float TakeGpuTime() override;
		bool EnableInvocationStats(bool enable) override;
		GSShaderInvocationStats TakeInvocationStats() override;
		void OpenDebugGroup(std::string_view text) override;
		void CloseDebugGroup() override;
		void EmitDebugMarker(int32_t category, std::string_view text) override;
		std::unique_ptr<GSDownloadTexture> MakeDownloadTexture(uint32_t width, uint32_t height,
			GSTextureFormat format) override;
		void CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
			int32_t destY) override;
		void DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
			const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear) override;
		void StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word) override;
		void RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
			uint32_t destOffset, uint32_t count) override;
		void IndexConvert(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW, uint32_t SPSM,
			GSTexture* destination, uint32_t DBW) override;
		void DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX, int32_t clampY,
			const GSRectF& destinationRect) override;
		void SubmitHwDraw(GSHardwareDrawConfig& config) override;
		void ResetSamplers() override;

	protected:
		std::unique_ptr<GSTextureNull> NewTexture(uint32_t serial, uint8_t kind, int32_t width, int32_t height,
			int32_t levels, GSTextureFormat format) override;
		std::unique_ptr<GSDownloadTextureNull> NewDownloadTexture(uint32_t serial, uint32_t width, uint32_t height,
			GSTextureFormat format) override;

	private:
		void Log(std::string name, std::vector<std::string> args, std::string result = {}) const;

		std::shared_ptr<Recorder> m_recorder;
		std::deque<PresentResult> m_presentResults;
		std::deque<RecordedHwDraw> m_hwDraws; // a deque: recorded draws point into themselves
	};

	// Makes a device the active one (GSActiveDevice) for its life; the previous one comes back.
	class ActiveDeviceScope
	{
	public:
		explicit ActiveDeviceScope(GSDevice* device)
			: m_previous(std::exchange(GSActiveDevice, device))
		{
		}
		~ActiveDeviceScope() { GSActiveDevice = m_previous; }
		ActiveDeviceScope(const ActiveDeviceScope&) = delete;
		ActiveDeviceScope& operator=(const ActiveDeviceScope&) = delete;

	private:
		GSDevice* m_previous;
	};
} // namespace kvex::test
