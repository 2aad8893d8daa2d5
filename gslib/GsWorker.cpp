#include "gslib/GsWorker.h"

#include "common/Threading.h"
#include "core/Config/HostSettings.h"
#include "core/GS/GS.h"
#include "core/GS/State/GSRegisters.h"
#include "core/ImGui/ImGuiManager.h"
#include "gslib/FrameQueue.h"
#include "gslib/LibraryDefaults.h"
#include "gslib/RenderWindow.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace
{
	// Aspect-ratio indexes of the GS options (AspectRatioNames).
	constexpr std::uint8_t AspectRatio4By3 = 2;
	constexpr std::uint8_t AspectRatio16By9 = 3;

	constexpr GsFrontTable RealFront = {
		&GSOpenFrontEnd,
		&GSCloseFrontEnd,
		&GSTransferPath1Block,
		&GSTransferPath2Data,
		&GSTransferPath3Data,
		&GSRequestSnapshot,
		&GSUpdateConfig,
		&GSSetSoftwareRendering,
		&GSUsingNonSoftwareRenderer,
		&GSOnWindowResized,
		&GSVerticalSync,
	};
	const GsFrontTable* s_front = &RealFront;
	bool s_failNextStart = false;

	// Owned by the worker and kept from one open of the library to the next.
	GSPrivilegedRegisters s_gsRegisters;
	alignas(16) std::uint8_t s_path1Staging[GsWorker::Path1StagingBytes];
	// The worker itself switched to the software renderer for a movie.
	bool s_softwareSwitch = false;
	// The output window's size last handed to the GS.
	RenderWindow::Size s_lastWindowSize = {0, 0};
	OpenedGs s_opened;

	// Never destroyed, like the window thread's: no joinable thread meets a destructor at exit.
	std::thread* s_thread = nullptr;

	std::uint32_t ReadValue(const FrameCommandView& record)
	{
		std::uint32_t value = 0;
		std::memcpy(&value, record.payload, sizeof(value));
		return value;
	}

	void Execute(const GsFrontTable& gs, const FrameCommandView& record)
	{
		const bool hasValue = record.bytes >= sizeof(std::uint32_t);
		switch (static_cast<FrameCommandKind>(record.kind))
		{
			case FrameCommandKind::Path1:
				if (record.bytes <= GsWorker::Path1StagingBytes)
				{
					std::memcpy(s_path1Staging, record.payload, record.bytes);
					std::memset(s_path1Staging + record.bytes, 0, GsWorker::Path1StagingBytes - record.bytes);
					gs.transferPath1Block(s_path1Staging, 0);
				}
				else
				{
					// More than VU1 memory holds cannot have come from an XGKICK: plain GIF data.
					gs.transferPath3(record.payload, record.bytes / 16);
				}
				break;
			case FrameCommandKind::Path2:
				gs.transferPath2(record.payload, record.bytes / 16);
				break;
			case FrameCommandKind::Path3:
				gs.transferPath3(record.payload, record.bytes / 16);
				break;
			case FrameCommandKind::Snapshot:
			{
				const char* text = reinterpret_cast<const char*>(record.payload);
				gs.requestSnapshot(std::string(text, strnlen(text, record.bytes)), 0);
				break;
			}
			case FrameCommandKind::Upscale:
			{
				if (!hasValue)
					break;
				float multiplier;
				std::memcpy(&multiplier, record.payload, sizeof(multiplier));
				OlvixConfig::GraphicsOptions options = CurrentConfig.GS;
				options.upscale_multiplier = multiplier;
				gs.updateConfig(options);
				CurrentConfig.GS = options;
				std::fprintf(stderr, "[kvex-gs] internal resolution %gx\n", static_cast<double>(multiplier));
				break;
			}
			case FrameCommandKind::SoftwareRendering:
				if (!hasValue)
					break;
				if (ReadValue(record))
				{
					// A switch that fails leaves the renderer that ran, with nothing to switch back.
					if (gs.usingNonSoftwareRenderer() && gs.setSoftwareRendering(true, CurrentConfig.GS.deinterlace_mode))
					{
						s_softwareSwitch = true;
						std::fputs("[kvex-gs] software renderer for a movie\n", stderr);
					}
				}
				else if (s_softwareSwitch)
				{
					gs.setSoftwareRendering(false, CurrentConfig.GS.deinterlace_mode);
					s_softwareSwitch = false;
					std::fprintf(stderr, "[kvex-gs] back to the %s renderer\n", gs.usingNonSoftwareRenderer() ? "GPU" : "software");
				}
				break;
			case FrameCommandKind::MoviePlaying:
				// Movies are 4:3: a game shown at 16:9 shows them without stretching.
				if (hasValue && CurrentConfig.GS.AspectRatio == AspectRatio16By9)
					CurrentConfig.ActiveAspectRatio = ReadValue(record) ? AspectRatio4By3 : AspectRatio16By9;
				break;
			case FrameCommandKind::Osd:
			{
				if (!hasValue)
					break;
				OlvixConfig::GraphicsOptions options = CurrentConfig.GS;
				SetOsdStatistics(options, ReadValue(record) != 0);
				gs.updateConfig(options);
				CurrentConfig.GS = options;
				break;
			}
			default:
				break;
		}
	}

	// The child follows its parent's size; the GS hears of every new size of the output window.
	void FollowWindowSize(const GsFrontTable& gs, RenderWindow::Connection& connection)
	{
		const std::uint64_t window = RenderWindow::Window();
		if (const std::uint64_t parent = RenderWindow::Parent())
		{
			const std::optional<RenderWindow::Size> parentSize = connection.WindowSize(parent);
			if (parentSize && *parentSize != s_lastWindowSize)
				connection.MoveResize(window, 0, 0, parentSize->width, parentSize->height);
		}
		const std::optional<RenderWindow::Size> size = connection.WindowSize(window);
		if (!size || size->width <= 0 || size->height <= 0 || *size == s_lastWindowSize)
			return;
		s_lastWindowSize = *size;
		gs.onWindowResized(size->width, size->height, 1.0);
	}

	void RunPacket(const GsFrontTable& gs, FramePacket& packet, RenderWindow::Connection& connection)
	{
		WalkFrameCommands(packet.commands.data(), packet.commands.size(),
			[&gs](const FrameCommandView& record) { Execute(gs, record); });

		if (!packet.vsync)
			return;
		std::memcpy(&s_gsRegisters, packet.registers, sizeof(s_gsRegisters));
		FollowWindowSize(gs, connection);
		gs.verticalSync(packet.field, true);
	}

	void GsThreadMain(GSRendererType renderer, bool vsync)
	{
		Threading::NameCurrentThread("GS");
		const GsFrontTable& gs = *s_front;
		FrameQueue& queue = LibraryFrameQueue();

		std::memset(&s_gsRegisters, 0, sizeof(s_gsRegisters));
		RenderWindow::Connection connection;
		connection.Open(RenderWindow::DisplayName());

		const bool opened = gs.open(CurrentConfig.GS, renderer, &s_gsRegisters, vsync ? GSVSyncMode::FIFO : GSVSyncMode::Disabled, false);
		// The interface page's "Start In Big Picture Mode": the library's launch shows the
		// full-screen front end from the first frame; open answers once it is up.
		if (opened && Host::ReadBaseBool("UI", "StartBigPictureMode", false))
			ImGuiManager::BringUpFullscreenUI();
		// Read by open once the result is out: the result's hand-over orders the two.
		s_opened = opened ? OpenReport::Describe() : OpenedGs{};
		queue.SetOpenResult(opened ? FrameQueue::OpenResult::Opened : FrameQueue::OpenResult::Failed);
		if (!opened)
			return;

		for (;;)
		{
			std::unique_ptr<FramePacket> packet = queue.Pop();
			if (packet->quit)
			{
				packet.reset();
				gs.close();
				return;
			}
			RunPacket(gs, *packet, connection);
			queue.ReturnBuffer(std::move(packet->commands));
		}
	}
} // namespace

bool GsWorker::Start(GSRendererType renderer, bool vsync)
{
	if (s_thread || std::exchange(s_failNextStart, false))
		return false;
	try
	{
		s_thread = new std::thread([renderer, vsync] { GsThreadMain(renderer, vsync); });
	}
	catch (const std::system_error&)
	{
		return false;
	}
	return true;
}

void GsWorker::Join()
{
	if (!s_thread)
		return;
	s_thread->join();
	delete s_thread;
	s_thread = nullptr;
}

OpenedGs GsWorker::Opened()
{
	return s_opened;
}

const GsFrontTable& GsWorker::Front()
{
	return *s_front;
}

void GsWorker::SetFrontForTest(const GsFrontTable* table)
{
	s_front = table ? table : &RealFront;
}

void GsWorker::FailNextStartForTest()
{
	s_failNextStart = true;
}
