// The renderer base's debugging and recording services: screenshots written on threads of their
// own, GS dumps started by a snapshot request and fed one vsync at a time, the rendering of the
// displayed frame into a pixel buffer, performance-metrics logging, video-capture start and
// frames, and the text dumps of the privileged registers and the frame statistics.

#include "core/GS/Renderers/Common/GSRenderer.h"

#include "common/FileSystem.h"
#include "common/Image.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Dump/GSDump.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <thread>

namespace
{
	// U+F030, the camera of the icon font.
	constexpr const char* CameraIcon = "\xef\x80\xb0";

	// File titles are cut to this many bytes, whole code points only.
	constexpr size_t MaxTitleBytes = 219;

	// Indexed by the "ScreenshotFormat" setting. TakeSnapshot checks the setting against this
	// array's size and falls back to entry 0, so PNG has to stay first.
	constexpr const char* ScreenshotExtensions[] = {"png", "jpg", "webp"};

	// Values of "ScreenshotSize".
	constexpr uint8_t ScreenshotDisplayResolution = 0;
	// The value between these two needs no name: whatever is not 0 renders at the frame's natural
	// size, and only 2 turns the aspect correction off.
	constexpr uint8_t ScreenshotInternalUncorrected = 2;

	// Values of "GSDumpCompression": anything else is Zstandard.
	constexpr uint8_t DumpUncompressed = 0;
	constexpr uint8_t DumpXz = 1;

	constexpr uint8_t PresentBilinearSharp = 2;
	constexpr int32_t VideoModeProgressive480 = 4;
	constexpr uint32_t DumpUntilCleared = 0xFFFFFFFFu;
	constexpr uint32_t MetricsUntilStopped = 0xFFFFFFFFu;
	// The least size of a GS dump's preview buffer. The picture is fitted inside it and centred,
	// so the preview can have empty borders.
	constexpr uint32_t DumpPreviewWidth = 640;
	constexpr uint32_t DumpPreviewHeight = 480;

	// One screenshot being written: its own thread owns it.
	struct ScreenshotJob
	{
		// The "Saving" message and the later result message are both queued under this key.
		std::string osdKey;
		std::string path;
		RGBA8Image image;
		uint8_t quality;
	};

	// The screenshot threads not yet joined. A thread marks itself finished once its file is
	// written; the next screenshot joins the finished ones, and closing the GS and the process
	// join them all. No thread is ever detached: one that is still leaving must not outlive the
	// close (a host may unload the library right after). Never destroyed, so a thread ending
	// during the process's exit still finds it.
	struct ScreenshotThread
	{
		std::thread thread;
		// Written and read under the list's mutex; once it is set the thread does nothing more
		// than release that mutex and return.
		bool finished = false;
	};

	struct ScreenshotThreadList
	{
		// Guards the list, the finished flags in it and the hook. Screenshot threads take it too,
		// so nobody may join an unfinished thread while holding it.
		std::mutex mutex;
		std::list<ScreenshotThread> threads;
		std::function<void()> writtenHook;
	};

	ScreenshotThreadList& Screenshots()
	{
		static ScreenshotThreadList* list = new ScreenshotThreadList;
		return *list;
	}

	// Joins the threads that marked themselves finished; they no longer need the lock.
	void JoinFinishedScreenshots(ScreenshotThreadList& list)
	{
		// The caller holds the list's mutex.
		for (auto it = list.threads.begin(); it != list.threads.end();)
		{
			if (!it->finished)
			{
				++it;
				continue;
			}
			// This join cannot deadlock although the lock is held: the flag is set under the same
			// lock as the thread's last act, so seeing it means the thread has already let go of
			// the mutex.
			it->thread.join();
			it = list.threads.erase(it);
		}
	}

	std::time_t SystemTime()
	{
		return std::time(nullptr);
	}

	GSRenderer::TimeSourceFn s_timeSource = &SystemTime;
	// The time of the last TimestampText and the suffix of the next name within that second.
	std::time_t s_lastTimestamp = 0;
	uint32_t s_timestampRepeat = 2;
	std::atomic<bool> s_badFormatLogged{false};

	// Cuts UTF-8 text to at most max bytes without splitting a code point.
	void CutUtf8(std::string& text, size_t max)
	{
		// text[max] is the first byte that would be lost. With max 219 and a two-byte character at
		// bytes 218 and 219, text[219] is a continuation byte, so end steps back to 218 and the
		// whole character is dropped, leaving 218 bytes.
		if (text.size() <= max)
			return;
		size_t end = max;
		// Back over continuation bytes (10xxxxxx) to the start of the code point that would be cut.
		while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
			end--;
		text.resize(end);
	}

	std::string FileSafe(std::string text)
	{
		Path::ReplaceInvalidFileNameChars(text, true);
		return text;
	}

	// The body of a screenshot thread. It takes ownership of the job, writes the file, reports the
	// outcome, runs the test hook and marks its list entry finished, in that order, since a
	// finished entry may be joined at any moment.
	void RunScreenshotJob(ScreenshotJob* raw)
	{
		{
			// The inner scope frees the job and its pixels before the hook runs and before the
			// thread counts as finished.
			std::unique_ptr<ScreenshotJob> job(raw);
			const std::string name(Path::FileNameOf(job->path));
			if (job->image.WriteFile(job->path.c_str(), job->quality))
			{
				Host::QueueIconOSDMessage(job->osdKey, CameraIcon,
					fmt::format(fmt::runtime(Host::TranslatedView("GS", "Saved screenshot to '{}'.")), name), 5.0f);
			}
			else
			{
				Host::QueueIconOSDMessage(job->osdKey, CameraIcon,
					fmt::format(fmt::runtime(Host::TranslatedView("GS", "Failed to save screenshot to '{}'.")), name), 2.0f);
			}
		}

		ScreenshotThreadList& list = Screenshots();
		std::function<void()> hook;
		{
			// The hook is copied under the lock and called without it, so a slow hook does not
			// hold up the GS thread, and one that uses the list does not deadlock.
			std::lock_guard lock(list.mutex);
			hook = list.writtenHook;
		}
		if (hook)
			hook();

		// Still listed: whoever joins next waits for this thread to be gone.
		std::lock_guard lock(list.mutex);
		const std::thread::id self = std::this_thread::get_id();
		// The entry may be gone: JoinScreenshotThreads moves the entries to a list of its own
		// before joining them. There is then nothing to mark, because that caller waits for the
		// thread anyway.
		const auto it = std::find_if(list.threads.begin(), list.threads.end(),
			[self](const ScreenshotThread& t) { return t.thread.get_id() == self; });
		if (it != list.threads.end())
			it->finished = true;
	}

	// Bit fields of the privileged registers as the register dump prints them.
	uint32_t Bits(uint64_t value, uint32_t first, uint32_t last)
	{
		// Both bit numbers are inclusive: Bits(v, 9, 14) shifts right by 9 and keeps 6 bits (mask
		// 0x3F). A range must be narrower than 64 bits, or the shift that builds the mask is
		// undefined; the result is cut to 32 bits.
		return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << (last - first + 1)) - 1));
	}
} // namespace

void GSRenderer::SetTimeSourceForTest(TimeSourceFn source)
{
	s_timeSource = source ? source : &SystemTime;
}

void GSRenderer::ResetSnapshotStateForTest()
{
	// Leaves the time source, the written hook and running screenshot threads alone.
	s_lastTimestamp = 0;
	s_timestampRepeat = 2;
	s_badFormatLogged = false;
}

void GSRenderer::JoinScreenshotThreads()
{
	ScreenshotThreadList& list = Screenshots();
	std::list<ScreenshotThread> running;
	{
		// The entries are taken out under the lock but joined after it is released: each thread
		// needs the lock to end, so joining with it held would wait forever.
		std::lock_guard lock(list.mutex);
		running.swap(list.threads);
	}
	for (ScreenshotThread& entry : running)
		entry.thread.join();
}

void GSRenderer::SetScreenshotWrittenHookForTest(std::function<void()> hook)
{
	ScreenshotThreadList& list = Screenshots();
	std::lock_guard lock(list.mutex);
	list.writtenHook = std::move(hook);
}

void GSRenderer::ScheduleSnapshot(const std::string& path, uint32_t frames)
{
	if (!m_snapshotBase.empty())
		return;
	// The extension is stripped because TakeSnapshot appends the one of the configured format:
	// "shots/a.PNG" becomes "shots/a". A bare ".png" is refused, as its base would be empty, and
	// an empty base means that no request is pending.
	if (path.size() > 4 && TextUtil::EqualsIgnoringCase(std::string_view(path).substr(path.size() - 4), ".png"))
		m_snapshotBase = path.substr(0, path.size() - 4);
	else
		m_snapshotBase = SnapshotBaseName();
	m_dumpFrames = frames;
}

void GSRenderer::ClearQueuedSnapshot()
{
	m_snapshotBase.clear();
	// Also ends a running dump: with the count at 0, the next AdvanceGSDump marks its vsync as the
	// last one.
	m_dumpFrames = 0;
}

std::string GSRenderer::TimestampText()
{
	std::string text;
	std::string title = VMManager::CopyGameTitle(true);
	if (!title.empty())
	{
		title = FileSafe(std::move(title));
		// The title is cut after its characters are replaced, so the limit holds for the text that
		// really goes into the name. The serial and the time stamp come on top of it.
		CutUtf8(title, MaxTitleBytes);
		text += title;
	}
	const std::string serial = VMManager::CopyDiscSerial();
	if (!serial.empty())
	{
		text += '_';
		text += FileSafe(serial);
	}

	const std::time_t now = s_timeSource();
	std::tm local = {};
	// Fourteen digits and the terminator fit. If the local time cannot be had, the name goes
	// without a stamp and the repeat state below stays as it was.
	char stamp[16];
	if (!localtime_r(&now, &local) || std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local) == 0)
		return text;

	text += '_';
	// The first name within a second is the plain stamp; the second and third get _(2) and _(3),
	// and a call in another second starts over. Only the time is compared, not the title, and each
	// call uses up a suffix.
	if (now == s_lastTimestamp)
	{
		text += fmt::format("{0}_({1})", stamp, s_timestampRepeat);
		s_timestampRepeat++;
	}
	else
	{
		s_timestampRepeat = 2;
		text += stamp;
	}
	s_lastTimestamp = now;
	return text;
}

namespace
{
	// Joins a folder with a fresh time-stamped name. Without a game title, or when the game's
	// folder can be neither found nor made, it falls back to the plain folder. Each path calls
	// TimestampText exactly once, because a call made just to look would advance the suffix.
	std::string BaseNameIn(const std::string& folder, bool organizeByGame)
	{
		if (organizeByGame)
		{
			// The folder's title follows the user's language preference, whereas TimestampText
			// passes true for its title regardless, so the folder and the file name can differ.
			const bool english = Host::ReadBaseBool("UI", "PreferEnglishGameList", false);
			const std::string title = VMManager::CopyGameTitle(english);
			if (!title.empty())
			{
				const std::string gameFolder = Path::JoinPath(folder, FileSafe(title));
				if (FileSystem::IsDirectory(gameFolder) || FileSystem::MakeDirectoryTree(gameFolder, true))
					return Path::JoinPath(gameFolder, GSRenderer::TimestampText());
			}
		}
		return Path::JoinPath(folder, GSRenderer::TimestampText());
	}
} // namespace

std::string GSRenderer::SnapshotBaseName() const
{
	return BaseNameIn(DataFolders::Snapshots, m_gsOptions.OrganizeScreenshotsByGame);
}

std::string GSRenderer::CaptureBaseName() const
{
	return BaseNameIn(DataFolders::Videos, m_gsOptions.OrganizeVideoCaptureByGame);
}

float GSRenderer::SnapshotAspectRatio() const
{
	// A fixed ratio chosen in the settings wins; otherwise a positive patch ratio applies, and
	// last comes the video mode: 3:2 for progressive 480, 4:3 for the others.
	switch (m_gsOptions.AspectRatio)
	{
		case 2:
			return 4.0f / 3.0f;
		case 3:
			return 16.0f / 9.0f;
		case 4:
			return 10.0f / 7.0f;
		default:
			if (CurrentConfig.PatchAspectRatio > 0.0f)
				return CurrentConfig.PatchAspectRatio;
			return DetectVideoMode() == VideoModeProgressive480 ? 1.5f : 4.0f / 3.0f;
	}
}

bool GSRenderer::RenderSnapshotToBuffer(uint32_t width, uint32_t height, bool applyAspect, bool exactSize, uint32_t& outWidth,
	uint32_t& outHeight, std::vector<uint32_t>& pixels)
{
	SnapshotReadback readback;
	// The result can be ignored: after a failure the readback holds no download, and
	// FinishSnapshotReadback turns that into false with a 0 x 0 size.
	QueueSnapshotReadback(width, height, applyAspect, exactSize, readback);
	return FinishSnapshotReadback(readback, outWidth, outHeight, pixels);
}

bool GSRenderer::QueueSnapshotReadback(uint32_t width, uint32_t height, bool applyAspect, bool exactSize, SnapshotReadback& readback)
{
	// Every early return below leaves the readback empty, which the finishing half relies on. An
	// earlier readback has to be finished or dropped before this, since its target would not go
	// back to the pool.
	readback = SnapshotReadback{};
	GSDevice* device = GSActiveDevice;
	GSTexture* frame = device ? device->PresentationCurrent() : nullptr;
	if (!frame)
		return false;

	const PresentRects rects = ComputePresentRects(*device, *frame);
	const int32_t tw = frame->Width();
	const int32_t th = frame->Height();

	int32_t imageWidth;
	int32_t imageHeight;
	// A requested size comes before applyAspect, which is then not looked at. Only the size of the
	// fitted rectangle is used, so its alignment does not matter.
	if (width != 0 && height != 0)
	{
		const GSRectF fitted = FitDisplayRect(static_cast<int32_t>(width), static_cast<int32_t>(height), rects.source, tw, th, 1, false,
			DetectVideoMode() == VideoModeProgressive480);
		imageWidth = static_cast<int32_t>(fitted.right - fitted.left);
		imageHeight = static_cast<int32_t>(fitted.bottom - fitted.top);
	}
	else if (applyAspect)
	{
		const float ratio = SnapshotAspectRatio();
		const float fw = static_cast<float>(tw);
		const float fh = static_cast<float>(th);
		// One side keeps the frame's size and the other is stretched, so no lines or columns are
		// lost to shrinking. At 4:3, a 640x448 frame (1.43) becomes 640x480, and a 640x512 frame
		// (1.25) becomes 682x512, the fraction being cut off.
		if (fw / fh >= ratio)
		{
			imageWidth = tw;
			imageHeight = static_cast<int32_t>(fw / ratio);
		}
		else
		{
			imageWidth = static_cast<int32_t>(ratio * fh);
			imageHeight = th;
		}
	}
	else
	{
		imageWidth = tw;
		imageHeight = th;
	}
	// A fit into a window without area ends here, as does any side that was cut down to 0.
	if (imageWidth <= 0 || imageHeight <= 0)
		return false;

	GSTexture* target = device->FetchRenderTarget(imageWidth, imageHeight, GSTextureFormat::RGBA8, false, true);
	std::unique_ptr<GSDownloadTexture> download =
		target ? device->MakeDownloadTexture(static_cast<uint32_t>(imageWidth), static_cast<uint32_t>(imageHeight), GSTextureFormat::RGBA8)
			   : nullptr;
	if (!target || !download)
	{
		// The target may exist although the download texture could not be made; it must not be
		// left out of the pool.
		device->ReturnTextureToPool(target);
		return false;
	}

	const GSRect whole = {0, 0, imageWidth, imageHeight};
	device->StretchRectWithShader(frame, rects.sourceNormalized, target,
		{0.0f, 0.0f, static_cast<float>(imageWidth), static_cast<float>(imageHeight)},
		GSConvertStretchWord::Make(GSConvertShader::TRANSPARENCY_FILTER, GSWriteMask::RGBA), true);
	// This only queues the copy. The target must stay out of the pool until the copy has been
	// waited for, which is why the readback keeps both textures.
	download->QueueReadback(whole, target, whole, 0, false);

	readback.device = device;
	readback.target = target;
	readback.download = std::move(download);
	readback.imageWidth = imageWidth;
	readback.imageHeight = imageHeight;
	// Without exactSize the buffer has at least the requested size; a request of 0 gives the
	// image's own. A 640x360 image asked for at 640x480 gets a 640x480 buffer.
	readback.bufferWidth = exactSize ? static_cast<uint32_t>(imageWidth) : std::max(width, static_cast<uint32_t>(imageWidth));
	readback.bufferHeight = exactSize ? static_cast<uint32_t>(imageHeight) : std::max(height, static_cast<uint32_t>(imageHeight));
	return true;
}

bool GSRenderer::FinishSnapshotReadback(SnapshotReadback& readback, uint32_t& outWidth, uint32_t& outHeight, std::vector<uint32_t>& pixels)
{
	// The outputs are cleared first, so every failure reports 0 x 0 and no pixels.
	outWidth = 0;
	outHeight = 0;
	pixels.clear();
	if (!readback.download)
		return false;

	GSDownloadTexture* download = readback.download.get();
	// The GPU must have finished the copy before the memory is mapped and read.
	download->WaitForReadback();
	const bool mapped = download->Map();
	if (mapped)
	{
		const uint32_t bufferWidth = readback.bufferWidth;
		const uint32_t bufferHeight = readback.bufferHeight;
		const int32_t imageWidth = readback.imageWidth;
		const int32_t imageHeight = readback.imageHeight;
		// Zero filling makes the borders around a smaller image transparent black.
		pixels.assign(static_cast<size_t>(bufferWidth) * bufferHeight, 0);
		outWidth = bufferWidth;
		outHeight = bufferHeight;
		const size_t rowBytes = static_cast<size_t>(imageWidth) * sizeof(uint32_t);
		// Centres the image: 640x360 in a 640x480 buffer gives top 60 and left 0, so the first row
		// lands at pixel 60 * 640 = 38400. The buffer is never smaller than the image, so these
		// subtractions cannot wrap.
		const size_t top = (bufferHeight - static_cast<uint32_t>(imageHeight)) / 2;
		const size_t left = (bufferWidth - static_cast<uint32_t>(imageWidth)) / 2;
		const uint8_t* source = download->MappedPointer();
		const size_t pitch = download->CurrentPitch();
		uint32_t* destination = pixels.data() + top * bufferWidth + left;
		// One copy will do only when rows follow each other without gaps on both sides; a padded
		// pitch or a wider buffer needs the copy row by row.
		if (pitch == rowBytes && bufferWidth == static_cast<uint32_t>(imageWidth))
		{
			std::memcpy(destination, source, rowBytes * static_cast<size_t>(imageHeight));
		}
		else
		{
			for (int32_t y = 0; y < imageHeight; y++)
				std::memcpy(destination + static_cast<size_t>(y) * bufferWidth, source + static_cast<size_t>(y) * pitch, rowBytes);
		}
		download->EndMap();
	}
	// Runs whether or not the mapping worked, so the target goes back to the pool either way.
	DropSnapshotReadback(readback);
	return mapped;
}

void GSRenderer::DropSnapshotReadback(SnapshotReadback& readback)
{
	// An empty readback has no device, so dropping one twice is harmless. The reset afterwards
	// also destroys the download texture.
	if (readback.device)
		readback.device->ReturnTextureToPool(readback.target);
	readback = SnapshotReadback{};
}

void GSRenderer::StartGSDump()
{
	// Has to come before the freeze, which records the state as it stands at that moment.
	if (m_gsOptions.UserHacks_ReadTCOnClose)
		WriteBackTextureCache();

	GSFreezeData freeze = {0, nullptr};
	// FreezeTo runs twice: the first call yields the size, the second fills a buffer of that size.
	if (FreezeTo(freeze, true) != 0 || freeze.size <= 0)
	{
		Logging::InfoErrorPrintf("GS: cannot start a GS dump: the GS state could not be frozen.");
		return;
	}
	std::vector<uint8_t> state(static_cast<size_t>(freeze.size));
	freeze.data = state.data();
	if (FreezeTo(freeze, false) != 0)
	{
		Logging::InfoErrorPrintf("GS: cannot start a GS dump: the GS state could not be frozen.");
		return;
	}

	uint32_t previewWidth = 0;
	uint32_t previewHeight = 0;
	std::vector<uint32_t> preview;
	// A missing preview does not stop the dump: it then opens with a 0 x 0 size and a null
	// pointer.
	RenderSnapshotToBuffer(DumpPreviewWidth, DumpPreviewHeight, true, false, previewWidth, previewHeight, preview);

	const std::string serial = VMManager::CopyDiscSerial();
	const uint32_t crc = VMManager::DiscCrc();
	const uint32_t* previewPixels = preview.empty() ? nullptr : preview.data();
	const uint8_t compression = m_gsOptions.GSDumpCompression;
	const char* kind;
	if (compression == DumpXz)
	{
		m_dump = GSDumpBase::OpenXz(m_snapshotBase, serial, crc, previewWidth, previewHeight, previewPixels, state, m_regs);
		kind = "with LZMA compression";
	}
	else if (compression == DumpUncompressed)
	{
		m_dump = GSDumpBase::OpenUncompressed(m_snapshotBase, serial, crc, previewWidth, previewHeight, previewPixels, state, m_regs);
		kind = "with no compression";
	}
	else
	{
		m_dump = GSDumpBase::OpenZst(m_snapshotBase, serial, crc, previewWidth, previewHeight, previewPixels, state, m_regs);
		kind = "with Zstandard compression";
	}
	if (!m_dump)
		return;

	Host::QueueKeyedOSDMessage("GSDump",
		fmt::format(fmt::runtime(Host::TranslatedView("GS", "Saving {0} GS dump {1} to '{2}'")),
			Host::TranslatedView("GS", m_dumpFrames == 1 ? "single frame" : "multi-frame"), Host::TranslatedView("GS", kind),
			Path::FileNameOf(m_dump->GetFileName())),
		5.0f);
}

void GSRenderer::AdvanceGSDump(uint32_t field)
{
	// Needs an open dump. A request for 2 frames reaches this with counts 2, 1 and 0, and the
	// vsync at 0 is the one passed as the last. While AppendVSync returns false the count goes
	// down, stopping at 0; when it returns true the dump is released, after its file name has been
	// read for the message.
	if (m_dump->AppendVSync(static_cast<uint8_t>(field), m_dumpFrames == 0, m_regs))
	{
		Host::QueueKeyedOSDMessage("GSDump",
			fmt::format(fmt::runtime(Host::TranslatedView("GS", "Saved GS dump to '{}'.")), Path::FileNameOf(m_dump->GetFileName())), 5.0f);
		m_dump.reset();
	}
	else if (m_dumpFrames > 0)
	{
		m_dumpFrames--;
	}
}

// True in the sharp bilinear mode when the frame exceeds the composed size in either direction,
// such as a 1280x896 frame composed at 640x448.
bool GSRenderer::SnapshotPrescales(GSDevice& device) const
{
	const GSTexture* frame = device.PresentationCurrent();
	return m_gsOptions.linear_present_mode == PresentBilinearSharp && frame &&
		   (frame->Width() > m_internalResolution.width || frame->Height() > m_internalResolution.height);
}

void GSRenderer::QueueSnapshot(GSDevice& device)
{
	if (SnapshotPrescales(device))
		device.SharpBilinearPrescale(m_internalResolution.width, m_internalResolution.height);

	// Read after the prescale, which works on the device's current texture. The flag says only
	// that a frame was there: if queueing then fails, TakeSnapshot still reports the failure,
	// whereas without a frame it takes no screenshot and shows no message.
	m_snapshotQueued = device.PresentationCurrent() != nullptr;
	if (m_snapshotQueued)
	{
		const uint8_t size = m_gsOptions.ScreenshotSize;
		const GSWindowInfo& window = device.Window();
		// Zeros ask QueueSnapshotReadback for the frame's natural size.
		const uint32_t width = size == ScreenshotDisplayResolution ? window.surfaceWidth : 0;
		const uint32_t height = size == ScreenshotDisplayResolution ? window.surfaceHeight : 0;
		QueueSnapshotReadback(width, height, size != ScreenshotInternalUncorrected, true, m_snapshotReadback);
	}
}

void GSRenderer::TakeSnapshot()
{
	// The dump takes its file name from the pending request, so it must start before the base is
	// cleared at the end. A dump already running is not restarted.
	if (!m_dump && m_dumpFrames > 0)
		StartGSDump();

	if (std::exchange(m_snapshotQueued, false))
	{
		uint32_t outWidth = 0;
		uint32_t outHeight = 0;
		std::vector<uint32_t> pixels;
		if (FinishSnapshotReadback(m_snapshotReadback, outWidth, outHeight, pixels))
		{
			uint8_t format = m_gsOptions.ScreenshotFormat;
			if (format >= std::size(ScreenshotExtensions))
			{
				// The settings come from outside: an unknown format saves a PNG.
				if (!s_badFormatLogged.exchange(true))
					Logging::InfoWarningPrintf("GS: unknown ScreenshotFormat %u; saving screenshots as PNG.", format);
				format = 0;
			}
			auto job = std::make_unique<ScreenshotJob>();
			job->path = fmt::format("{}.{}", m_snapshotBase, ScreenshotExtensions[format]);
			// The path makes the key distinct, so screenshots written at the same time keep
			// separate messages.
			job->osdKey = fmt::format("GSScreenshot_{}", job->path);
			job->image = RGBA8Image(outWidth, outHeight, std::move(pixels));
			job->quality = static_cast<uint8_t>(std::clamp(m_gsOptions.ScreenshotQuality, 0, 100));
			Host::QueueIconOSDMessage(job->osdKey, CameraIcon,
				fmt::format(fmt::runtime(Host::TranslatedView("GS", "Saving screenshot to '{}'.")), Path::FileNameOf(job->path)), 60.0f);

			ScreenshotThreadList& list = Screenshots();
			std::lock_guard lock(list.mutex);
			JoinFinishedScreenshots(list);
			try
			{
				ScreenshotJob* raw = job.get();
				// Listed before the thread can look for itself (it waits for this lock).
				ScreenshotThread& entry = list.threads.emplace_back();
				try
				{
					entry.thread = std::thread(&RunScreenshotJob, raw);
				}
				catch (...)
				{
					// An entry without a running thread must not stay in the list, as joining it
					// would throw.
					list.threads.pop_back();
					throw;
				}
				// From here the thread owns the job and may already have deleted it, so it must
				// not be touched. Had the start thrown, the unique_ptr would still have freed it.
				job.release();
			}
			catch (const std::system_error& e)
			{
				Logging::InfoErrorPrintf("GS: could not start the screenshot thread: %s", e.what());
			}
		}
		else
		{
			Host::QueueIconOSDMessage("GSScreenshot", CameraIcon, Host::TranslatedView("GS", "Failed to render/download screenshot."), 15.0f);
		}
	}

	// Ends the request whatever came of it, so that ScheduleSnapshot accepts the next one.
	m_snapshotBase.clear();
}

void GSRenderer::StartMetricsLogging(uint32_t seconds)
{
	m_metricsLogging = true;
	PerfMetrics::BeginStatsCapture(seconds);
	std::string limit;
	// The limit is shown only for a timed capture; 0 and 0xFFFFFFFF both run until stopped.
	if (seconds != 0 && seconds != MetricsUntilStopped)
		limit = fmt::format(fmt::runtime(Host::TranslatedView("GS", " ({} seconds)")), seconds);
	Host::QueueKeyedOSDMessage("GSMetrics",
		fmt::format(fmt::runtime(Host::TranslatedView("GS", "Started saving performance metrics{}")), limit), 5.0f);
}

void GSRenderer::StopMetricsLogging()
{
	m_metricsLogging = false;
	PerfMetrics::PrintStatsSummary();
	Host::QueueKeyedOSDMessage("GSMetrics", std::string(Host::TranslatedView("GS", "Logging saved performance metrics")), 5.0f);
}

bool GSRenderer::StartCapture(std::string fileName, int32_t width, int32_t height)
{
	// One zero side is enough to have both replaced.
	if (width == 0 || height == 0)
	{
		if (m_gsOptions.VideoCaptureAutoResolution)
		{
			width = m_internalResolution.width;
			height = m_internalResolution.height;
		}
		else
		{
			width = m_gsOptions.VideoCaptureWidth;
			height = m_gsOptions.VideoCaptureHeight;
		}
	}
	return GSCapture::BeginRecording(VideoModeRefreshRate(), width, height, SnapshotAspectRatio(), std::move(fileName));
}

void GSRenderer::SubmitCaptureFrame(GSDevice& device)
{
	// A frame that already has the capture's size is submitted directly, without a copy.
	const GSSize size = GSCapture::FrameSize();
	GSTexture* frame = device.PresentationCurrent();
	if (frame && frame->Width() == size.width && frame->Height() == size.height)
	{
		GSCapture::SubmitVideoFrame(frame);
		return;
	}
	// Another size is stretched to the capture's; no frame at all gives a black one.
	GSTexture* target = device.FetchRenderTarget(size.width, size.height, GSTextureFormat::RGBA8, frame == nullptr, true);
	if (!target)
		return;
	if (frame)
	{
		device.StretchRectWithShader(frame, {0.0f, 0.0f, 1.0f, 1.0f}, target,
			{0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height)},
			GSConvertStretchWord::Make(GSConvertShader::COPY, GSWriteMask::RGBA), true);
	}
	GSCapture::SubmitVideoFrame(target);
	device.ReturnTextureToPool(target);
}

void GSRenderer::DumpVSyncText()
{
	const long long draw = static_cast<long long>(s_drawCounter);
	const long long frame = static_cast<long long>(s_frameNumber);
	// Guards both dumps below, so frame statistics too are written only for draws and frames
	// within the dump range.
	if (!m_options.InDumpRange(draw, frame))
		return;

	if (m_options.SaveInfo && m_regs)
	{
		const std::string path = DumpDrawText("%05lld_f%05lld_vsync_gs_reg.txt", draw, frame);
		if (FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "w"))
		{
			std::FILE* f = file.get();
			const GSPrivilegedRegisters& r = *m_regs;
			const uint64_t PMODE = r.PMODE.value.U64;
			const auto circuit = [f](int index, uint64_t DISPFB, uint64_t DISPLAY) {
				// BP is printed as the field times 32: a field of 0x46 shows as 0x008c0. The other
				// fields are printed as they are.
				std::fprintf(f, "DISPFB%d: { BP: 0x%05x, BW: %u, PSM: %u, DBX: %u, DBY: %u }\n", index, Bits(DISPFB, 0, 8) * 32,
					Bits(DISPFB, 9, 14), Bits(DISPFB, 15, 19), Bits(DISPFB, 32, 42), Bits(DISPFB, 43, 53));
				std::fprintf(f, "DISPLAY%d: { DX: %u, DY: %u, DW: %u, DH: %u, MAGH: %u, MAGV: %u }\n", index, Bits(DISPLAY, 0, 11),
					Bits(DISPLAY, 12, 22), Bits(DISPLAY, 32, 43), Bits(DISPLAY, 44, 54), Bits(DISPLAY, 23, 26), Bits(DISPLAY, 27, 28));
			};
			// Only enabled circuits are printed. They are numbered from 0, so DISPFB0 in the text
			// is the register DISPFB1.
			if (Bits(PMODE, 0, 0))
				circuit(0, r.DISPFB1.value.U64, r.DISPLAY1.value.U64);
			if (Bits(PMODE, 1, 1))
				circuit(1, r.DISPFB2.value.U64, r.DISPLAY2.value.U64);
			std::fprintf(f, "PMODE: { EN1: %u, EN2: %u, CRTMD: %u, MMOD: %u, AMOD: %u, SLBG: %u, ALP: %u }\n", Bits(PMODE, 0, 0),
				Bits(PMODE, 1, 1), Bits(PMODE, 2, 4), Bits(PMODE, 5, 5), Bits(PMODE, 6, 6), Bits(PMODE, 7, 7), Bits(PMODE, 8, 15));
			const uint64_t S1 = r.SMODE1.value.U64;
			// The names are in the order of the text, not of the bits, so each Bits call must keep
			// the same place in the list as its name.
			std::fprintf(f,
				"SMODE1: { CLKSEL: %u, CMOD: %u, EX: %u, GCONT: %u, LC: %u, NVCK: %u, PCK2: %u, PEHS: %u, PEVS: %u, PHS: %u, PRST: %u, "
				"PVS: %u, RC: %u, SINT: %u, SLCK: %u, SLCK2: %u, SPML: %u, T1248: %u, VCKSEL: %u, VHP: %u, XPCK: %u }\n",
				Bits(S1, 30, 31), Bits(S1, 13, 14), Bits(S1, 15, 15), Bits(S1, 25, 25), Bits(S1, 3, 9), Bits(S1, 32, 32), Bits(S1, 19, 20),
				Bits(S1, 28, 28), Bits(S1, 29, 29), Bits(S1, 26, 26), Bits(S1, 16, 16), Bits(S1, 27, 27), Bits(S1, 0, 2), Bits(S1, 17, 17),
				Bits(S1, 12, 12), Bits(S1, 33, 33), Bits(S1, 21, 24), Bits(S1, 10, 11), Bits(S1, 34, 35), Bits(S1, 36, 36), Bits(S1, 18, 18));
			const uint64_t S2 = r.SMODE2.value.U64;
			std::fprintf(f, "SMODE2: { INT: %u, FFMD: %u, DPMS: %u }\n", Bits(S2, 0, 0), Bits(S2, 1, 1), Bits(S2, 2, 3));
			const auto words = [f](const char* name, uint64_t value) {
				std::fprintf(f, "%s: { U32_0: 0x%08x, U32_1: 0x%08x }\n", name, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
			};
			words("SRFSH", r.SRFSH.value);
			words("SYNCH1", r.SYNCH1.value);
			words("SYNCH2", r.SYNCH2.value);
			const uint64_t SV = r.SYNCV.value.U64;
			std::fprintf(f, "SYNCV: { VBP: %u, VBPE: %u, VDP: %u, VFP: %u, VFPE: %u, VS: %u }\n", Bits(SV, 20, 31), Bits(SV, 32, 41),
				Bits(SV, 42, 52), Bits(SV, 0, 9), Bits(SV, 10, 19), Bits(SV, 53, 63));
			words("CSR", r.CSR.value);
			const uint64_t BG = r.BGCOLOR.value.U64;
			std::fprintf(f, "BGCOLOR: { B: %u, G: %u, R: %u }\n", Bits(BG, 16, 23), Bits(BG, 8, 15), Bits(BG, 0, 7));
			const uint64_t EB = r.EXTBUF.value.U64;
			std::fprintf(f, "EXTBUF: { BP: 0x%05x, BW: %u, FBIN: %u, WFFMD: %u, EMODA: %u, EMODC: %u, WDX: %u, WDY: %u }\n",
				Bits(EB, 0, 13), Bits(EB, 14, 19), Bits(EB, 20, 21), Bits(EB, 22, 22), Bits(EB, 23, 24), Bits(EB, 25, 26), Bits(EB, 32, 42),
				Bits(EB, 43, 53));
			const uint64_t ED = r.EXTDATA.value.U64;
			std::fprintf(f, "EXTDATA: { SX: %u, SY: %u, SMPH: %u, SMPV: %u, WW: %u, WH: %u }\n", Bits(ED, 0, 11), Bits(ED, 12, 22),
				Bits(ED, 23, 26), Bits(ED, 27, 28), Bits(ED, 32, 43), Bits(ED, 44, 54));
			std::fprintf(f, "EXTWRITE: { EN: %u }\n", Bits(r.EXTWRITE.value.U64, 0, 0));
			// Closes the register file before the next dump runs.
			file.reset();
			DumpDrawInfo(true, false, false);
		}
	}

	if (m_gsOptions.SaveFrameStats)
	{
		// Counts since the last statistics dump, not since the last vsync: 500 draws then and 620
		// now give 120. The base moves only when a file is written, so frames skipped in between
		// are included in the next one.
		const GSPerfCounters frameStats = GSLivePerfCounters.Difference(m_frameStatsBase);
		frameStats.DumpToFile(DumpDrawText("%05lld_f%05lld_frame_stats.txt", draw, frame).c_str(), !m_options.softwareRenderer);
		m_frameStatsBase = GSLivePerfCounters;
	}
}
