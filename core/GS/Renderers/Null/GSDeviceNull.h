#pragma once

#include "common/Image.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The project's headless device: every texture lives in CPU memory and nothing reaches a screen.
// The GS opens it when no GPU backend is built or found, and the tests' recording device derives
// from it. It keeps textures' contents exactly (uploads, maps, read-backs, copies, pending clears)
// and runs the convert shaders that copies and conversions need on the CPU: COPY with its write
// mask, TRANSPARENCY_FILTER, DEPTH_COPY, the conversions between depth and colour, the 16- and
// 32-bit read-back forms, the alpha correction pair and the colour-clip resolve, with nearest or
// bilinear sampling; also the index conversions and the box-filtered downsample. The presentation
// passes run on the CPU too (GSDeviceNullPresent.cpp), and a presented frame lands in a surface
// image of the window's size. Hardware draws are dropped; one whose barrier batches would run past
// its indices is refused with a log line.
class GSDeviceNull : public GSDevice
{
public:
	static constexpr uint32_t DefaultMaxTextureSize = 8192;
	// What each presented frame starts from: opaque black.
	static constexpr uint32_t SurfaceClearColor = 0xFF000000u;

	GSDeviceNull();
	~GSDeviceNull() override;

	GSTexture* MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format) override;

	// Presentation passes (GSDeviceNullPresent.cpp).
	void MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear) override;
	void InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants) override;
	void FxaaPass(GSTexture* source, GSTexture* destination) override;
	void ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors) override;
	bool CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants) override;
	void DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear) override;

	// The convert shaders on the CPU (GSDeviceNullConvert.cpp).
	void ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear) override;
	void CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
		int32_t destY) override;

	GSRenderAPI ApiKind() const override { return GSRenderAPI::None; }
	bool OwnsSurface() const override { return false; }
	void ReleaseSurface() override;
	bool RebindWindow() override;
	void ResizeWindow(int32_t width, int32_t height, float scale) override;
	bool OffersExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frameSkip) override;
	void FinishPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool presentThrottle) override;
	std::string DescribeDriver() const override;
	bool EnableGpuTiming(bool enable) override;
	float TakeGpuTime() override;
	bool EnableInvocationStats(bool enable) override;
	GSShaderInvocationStats TakeInvocationStats() override;
	std::unique_ptr<GSDownloadTexture> MakeDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format) override;
	void RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
		uint32_t destOffset, uint32_t count) override;
	// Writes each index into every channel, so that a one-channel and an RGBA destination both
	// hold it (GSDeviceNullConvert.cpp, as the next one).
	void IndexConvert(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW, uint32_t SPSM,
		GSTexture* destination, uint32_t DBW) override;
	void DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX, int32_t clampY,
		const GSRectF& destinationRect) override;
	void SubmitHwDraw(GSHardwareDrawConfig& config) override;
	void ResetSamplers() override;

	// Textures of this device that exist, in the pool or out of it.
	size_t LiveTextureCount() const { return m_liveTextures.size(); }
	// The window surface as the last presented frame left it (window-sized, set up by each
	// BeginPresent that does not skip).
	RGBA8Image SurfaceImage() const;

protected:
	friend class GSTextureNull;

	// The objects of new textures, before their storage is taken. The recording device makes its
	// own kinds of them.
	virtual std::unique_ptr<GSTextureNull> NewTexture(uint32_t serial, uint8_t kind, int32_t width, int32_t height,
		int32_t levels, GSTextureFormat format);
	virtual std::unique_ptr<GSDownloadTextureNull> NewDownloadTexture(uint32_t serial, uint32_t width, uint32_t height,
		GSTextureFormat format);

	// Gives back every texture the device still holds (pool, depth copy, presentation) and detaches
	// the ones callers still hold, so that they can outlive the device. Destructors call it first.
	void ReleaseAllTextures();

	// Logs the message the first time it comes.
	void ReportOnce(std::string_view message);

private:
	// A copy of the whole source into the whole destination, nearest: the passes whose image
	// processing is the GPU's.
	void CopyWhole(GSTexture* source, GSTexture* destination);
	void OnTextureCreated(GSTextureNull* texture);
	void OnTextureDestroyed(GSTextureNull* texture);

	std::unordered_set<GSTextureNull*> m_liveTextures;
	std::unordered_set<std::string> m_reported;
	uint32_t m_nextTextureSerial = 1;
	uint32_t m_nextDownloadSerial = 1;
	uint32_t m_surfaceWidth = 0;
	uint32_t m_surfaceHeight = 0;
	std::vector<uint32_t> m_surfacePixels;
};
