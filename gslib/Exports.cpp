// The library's exported interface (kvexgs.h): open and close, the per-frame calls and the
// switches. Every export but kvexgs_regs and kvexgs_set_overlay runs under the API mutex; open
// holds it for its whole run.

#include "gslib/kvexgs.h"

#include "common/CrashReport.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "common/SettingsWrapper.h"
#include "core/Config/DataFolders.h"
#include "core/Config/GameDatabase.h"
#include "core/Config/HostSettings.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"
#include "core/Input/SDLInputSource.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VMManager/GameFixReporter.h"
#include "core/VMManager/PINEServer.h"
#include "core/VMManager/VMManager.h"
#include "gslib/EnvironmentOverrides.h"
#include "gslib/FrameQueue.h"
#include "gslib/GsWorker.h"
#include "gslib/LibraryDefaults.h"
#include "gslib/LibraryFront.h"
#include "gslib/RenderWindow.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace
{
	constexpr std::uint32_t MinimumBlockSize = 64;
	constexpr std::size_t PendingCapacity = 4 * 1024 * 1024;
	// A recycled buffer smaller than this is grown to PendingCapacity before it takes a frame.
	constexpr std::size_t SmallestRecycledCapacity = 1024 * 1024;
	constexpr const char* GSSection = "EmuCore/GS";

	std::mutex s_apiMutex;
	bool s_open = false;
	bool s_hostMemory = false;
	alignas(16) std::uint8_t s_registers[GSRegisterBlockBytes];
	FrameCommandBuffer s_pending;
	// A snapshot was asked for in the frame being built: the frame must not be dropped.
	bool s_pendingSnapshot = false;
	MemorySettingsInterface s_store;

	// The OSD font stays mapped for the life of the process: the display keeps pointing into it.
	struct FontMapping
	{
		std::string path;
		FileSystem::MappedFileView view;
	};
	FontMapping* s_font = nullptr;

	bool HasText(const char* text)
	{
		return text && *text;
	}

	void HandOverOsdFont()
	{
		const std::string path = DataFolders::ResolveResource("fonts/Roboto-Regular.ttf");
		FontMapping* previous = nullptr;
		if (!s_font || s_font->path != path)
		{
			FileSystem::MappedFileView view = FileSystem::MapFileReadOnly(path);
			if (view.GetSize() == 0)
				return;
			previous = std::exchange(s_font, new FontMapping{path, std::move(view)});
		}
		ImGuiManager::FontInfo font;
		font.data = static_cast<const std::uint8_t*>(s_font->view.GetData());
		font.size = s_font->view.GetSize();
		ImGuiManager::SetFonts({font});
		// Only now does the display no longer point into an earlier mapping.
		delete previous;
	}

	void WriteOpenKeys(const KvexGsParams& params)
	{
		for (const char* key : {"OsdShowFPS", "OsdShowResolution", "OsdShowGSStats", "OsdShowFrameTimes", "OsdShowGPU"})
			s_store.SetBoolValue(GSSection, key, false);
		s_store.SetIntValue(GSSection, "OsdMessagesPos", 0);
		s_store.SetIntValue(GSSection, "ScreenshotSize", 1);
		s_store.SetFloatValue(GSSection, "upscale_multiplier", params.upscale < 1.0f ? 1.0f : params.upscale);
		s_store.SetIntValue(GSSection, "deinterlace_mode", 1);
		if (params.quality == 1 || params.quality == 2)
		{
			s_store.SetIntValue(GSSection, "MaxAnisotropy", params.quality == 1 ? 8 : 16);
			s_store.SetIntValue(GSSection, "CASMode", 1);
			s_store.SetIntValue(GSSection, "CASSharpness", params.quality == 1 ? 40 : 80);
		}
		if (params.widescreen)
		{
			s_store.SetStringValue(GSSection, "AspectRatio", "16:9");
			s_store.SetStringValue(GSSection, "FMVAspectRatioSwitch", "Off");
		}
	}

	// Open's reason for failing, on standard error and in the log (when one is kept) before open
	// returns: the host sees why without a log, and a log has it too.
	void ReportOpenFailure(const std::string& reason)
	{
		std::fprintf(stderr, "[kvex-gs] %s\n", reason.c_str());
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "kvex-gs: {}", reason);
	}

	const GameDatabase::GameRecord* ApplyGameFixes(const char* serial)
	{
		if (!HasText(serial))
			return nullptr;
		GameDatabase::LoadOnce();
		const GameDatabase::GameRecord* record = GameDatabase::LookupSerial(serial);
		if (!record)
			return nullptr;
		CoreGameFixReporter reporter;
		record->ApplyHardwareRendererFixes(CurrentConfig.GS, reporter);
		std::fprintf(stderr, "[kvex-gs] applied OLVIX's fixes for %s (%s)\n", serial, record->Name.c_str());
		return record;
	}

	bool Open(const KvexGsParams& params)
	{
		DataFolders::InitProgramRoot();

		if (HasText(params.resources_folder))
		{
			DataFolders::Resources = params.resources_folder;
		}
		else if (!DataFolders::InitResourceFolder())
		{
			// A library copied away from its build or install: nothing else would say so.
			std::fprintf(stderr, "[kvex-gs] the resources folder is missing: it was looked for at %s\n", DataFolders::Resources.c_str());
			return false;
		}

		DataFolders::DataRoot = HasText(params.data_folder) ? std::string(params.data_folder) : Path::JoinPath(DataFolders::AppRoot, "gs-data");
		// The library reads no settings file: the settings folder (the debugger folders' root) is
		// the data root.
		DataFolders::Settings = DataFolders::DataRoot;
		FileSystem::MakeDirectoryTree(DataFolders::DataRoot, false);
		CrashReport::SetReportFolder(DataFolders::DataRoot);

		std::string cpuMessage;
		if (!VMManager::CheckHostCpuFeatures(&cpuMessage))
		{
			std::fprintf(stderr, "[kvex-gs] %s\n", cpuMessage.c_str());
			return false;
		}

		HandOverOsdFont();

		if (Host::Internal::BaseSettingsLayer() != &s_store)
			Host::Internal::SetBaseSettingsLayer(&s_store);
		VMManager::PrepareDefaultSettings(s_store, true, true, true, true, true);
		VMManager::ApplyStartupLogSettings();

		if (!s_hostMemory)
		{
			if (!ReserveEmulatorMemory())
			{
				std::fputs("[kvex-gs] could not reserve OLVIX's host memory\n", stderr);
				return false;
			}
			s_hostMemory = true;
		}

		// The SDL source is made when its key turns it on; the library's defaults keep it off.
		InputManager::Internal::SetSourceFactory(InputSourceType::SDL, &SDLInputSource::Create);
		ApplyLibraryDefaults(s_store);
		s_store.SetBoolValue("Logging", "EnableSystemConsole", false);
		s_store.SetBoolValue("Logging", "EnableVerbose", false);

		if (const char* log = std::getenv("KVEX_OLVIX_LOG"); log && log[0] == '1')
		{
			// The folder is made here: the data root may be new, and without it there is no log.
			const std::string logs = Path::JoinPath(DataFolders::DataRoot, "logs");
			FileSystem::MakeDirectoryTree(logs, false);
			Logging::SetFileSinkLevel(LogLevel::Debug, Path::JoinPath(logs, "kvex-gs.log"));
		}

		WriteOpenKeys(params);

		SettingsLoadWrapper load(s_store);
		CurrentConfig.SyncAllWithSettings(load);

		const GameDatabase::GameRecord* record = ApplyGameFixes(params.serial);

		EnvironmentOverrides::Apply(CurrentConfig.GS, record, [](const char* name) -> const char* { return std::getenv(name); });
		std::fputs(EnvironmentOverrides::SummaryLine(CurrentConfig.GS).c_str(), stderr);

		SetOsdStatistics(CurrentConfig.GS, params.osd != 0);
		CurrentConfig.ActiveAspectRatio = CurrentConfig.GS.AspectRatio;

		std::string windowFailure;
		// The interface page's "Start Fullscreen": the library's window is what a game is shown in.
		bool startFullscreen = false;
		s_store.LookupBoolValue("UI", "StartFullscreen", &startFullscreen);
		if (!RenderWindow::Open(params.parent_window, &windowFailure, startFullscreen))
		{
			RenderWindow::Close();
			ReportOpenFailure("cannot open the output window: " + windowFailure);
			return false;
		}

		// The renderer asked for is the configured one: the GS names it when it cannot open, and a
		// movie's software renderer switches back to it.
		const GSRendererType renderer = LibraryFront::RendererFromBlock(params.renderer);
		CurrentConfig.GS.Renderer = renderer;
		FrameQueue& queue = LibraryFrameQueue();
		queue.SetOpenResult(FrameQueue::OpenResult::Pending);
		if (!GsWorker::Start(renderer, params.vsync != 0))
		{
			RenderWindow::Close();
			ReportOpenFailure("cannot start the GS thread");
			return false;
		}
		if (queue.WaitForOpenResult() != FrameQueue::OpenResult::Opened)
		{
			GsWorker::Join();
			RenderWindow::Close();
			const std::string error = LibraryFront::LastReportedError();
			ReportOpenFailure(fmt::format("the GS did not open with the {} renderer{}{}", RendererTypeName(renderer),
				error.empty() ? "" : ": ", error));
			return false;
		}

		std::memset(s_registers, 0, sizeof(s_registers));
		// Commands left from before the last close were meant for a GS that is gone.
		s_pending.clear();
		s_pendingSnapshot = false;
		s_pending.reserve(PendingCapacity);
		s_open = true;
		std::fprintf(stderr, "[kvex-gs] open: %s, %gx\n", RendererTypeName(renderer), static_cast<double>(CurrentConfig.GS.upscale_multiplier));
		std::fputs(OpenReport::RunningLine(renderer, CurrentConfig.GS.upscale_multiplier, GsWorker::Opened()).c_str(), stderr);
		return true;
	}

	// Appends a record to the frame being built, when the library is open.
	void AppendSwitch(FrameCommandKind kind, std::uint32_t value)
	{
		std::lock_guard lock(s_apiMutex);
		if (s_open)
			s_pending.AppendValue(kind, value);
	}
} // namespace

GSRendererType LibraryFront::RendererFromBlock(std::uint32_t renderer)
{
	switch (renderer)
	{
		case KVEXGS_RENDERER_D3D11: return GSRendererType::DX11;
		case KVEXGS_RENDERER_D3D12: return GSRendererType::DX12;
		case KVEXGS_RENDERER_VULKAN: return GSRendererType::VK;
		case KVEXGS_RENDERER_OPENGL: return GSRendererType::OpenGL;
		case KVEXGS_RENDERER_SOFTWARE: return GSRendererType::SW;
		default: return GSRendererType::Auto;
	}
}

MemorySettingsInterface& LibraryFront::SettingsStore()
{
	return s_store;
}

bool LibraryFront::IsOpen()
{
	std::lock_guard lock(s_apiMutex);
	return s_open;
}

std::vector<std::uint8_t> LibraryFront::PendingCommandsForTest()
{
	std::lock_guard lock(s_apiMutex);
	return std::vector<std::uint8_t>(s_pending.data(), s_pending.data() + s_pending.size());
}

std::size_t LibraryFront::PendingCapacityForTest()
{
	std::lock_guard lock(s_apiMutex);
	return s_pending.capacity();
}

extern "C" {

KVEXGS_API int32_t kvexgs_open(const KvexGsParams* params)
{
	std::lock_guard lock(s_apiMutex);
	if (s_open)
		return 1;
	if (!params || params->size < MinimumBlockSize)
		return 0;
	return Open(*params) ? 1 : 0;
}

KVEXGS_API void kvexgs_close(void)
{
	{
		std::lock_guard lock(s_apiMutex);
		if (!s_open)
			return;
		s_open = false;
	}
	// Calls racing with close find the library closed from here on and do nothing.

	// The PINE server's thread runs code of this library and peeks the memory released below.
	PINEServer::CloseListener();

	auto quit = std::make_unique<FramePacket>();
	quit->quit = 1;
	// The worker ends only with this packet, and close joins it: it waits for room however long.
	LibraryFrameQueue().Push(std::move(quit), true);
	GsWorker::Join();
	RenderWindow::Close();
	if (s_hostMemory)
	{
		ReleaseEmulatorMemory();
		s_hostMemory = false;
	}
}

KVEXGS_API void kvexgs_gif(uint32_t path, const void* data, uint32_t bytes)
{
	if (path < 1 || path > 3 || bytes < 16 || !data)
		return;
	std::lock_guard lock(s_apiMutex);
	if (s_open)
		s_pending.Append(static_cast<FrameCommandKind>(path), data, bytes & ~15u);
}

KVEXGS_API void* kvexgs_regs(void)
{
	return s_registers;
}

KVEXGS_API void kvexgs_vsync(uint32_t field)
{
	auto packet = std::make_unique<FramePacket>();
	FrameQueue& queue = LibraryFrameQueue();
	FrameCommandBuffer next = queue.TakeFreeBuffer();
	if (next.capacity() < SmallestRecycledCapacity)
		next.reserve(PendingCapacity);
	bool snapshot;
	{
		std::lock_guard lock(s_apiMutex);
		if (!s_open)
			return;
		packet->commands = std::move(s_pending);
		s_pending = std::move(next);
		snapshot = std::exchange(s_pendingSnapshot, false);
		std::memcpy(packet->registers, s_registers, sizeof(s_registers));
	}
	packet->field = field;
	packet->vsync = 1;
	// The host asked for this frame's picture: it waits for room rather than lose it.
	queue.Push(std::move(packet), snapshot);
}

KVEXGS_API void kvexgs_set_upscale(float multiplier)
{
	std::lock_guard lock(s_apiMutex);
	if (s_open)
		s_pending.Append(FrameCommandKind::Upscale, &multiplier, sizeof(multiplier));
}

KVEXGS_API void kvexgs_set_software_rendering(int32_t on)
{
	AppendSwitch(FrameCommandKind::SoftwareRendering, on ? 1 : 0);
}

KVEXGS_API void kvexgs_set_movie_playing(int32_t playing)
{
	AppendSwitch(FrameCommandKind::MoviePlaying, playing ? 1 : 0);
}

KVEXGS_API void kvexgs_set_osd(int32_t on)
{
	AppendSwitch(FrameCommandKind::Osd, on ? 1 : 0);
}

KVEXGS_API void kvexgs_snapshot(const char* path)
{
	if (!path)
		return;
	const std::size_t length = std::strlen(path);
	if (length >= UINT32_MAX)
		return;
	std::lock_guard lock(s_apiMutex);
	if (!s_open)
		return;
	s_pending.Append(FrameCommandKind::Snapshot, path, static_cast<std::uint32_t>(length + 1));
	s_pendingSnapshot = true;
}

} // extern "C"
