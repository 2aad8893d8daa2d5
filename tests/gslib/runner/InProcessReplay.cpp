/*
 * Replays a dump through the GS front of the calling process and hands back the pictures it wrote.
 * Resources folder and font are set before the front opens, and the replayer then drives a machine
 * whose vertical sync and state load are wrapped. Frames travel through PNG files: they are read
 * back only after the front is closed, since closing waits for the writers. The resources folder,
 * the font list and the replayer's machine are process-wide, and only the last two are reset at
 * the end.
 */
#include "InProcessReplay.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/State/GSRegisters.h"
#include "core/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>

std::vector<RGBA8Image> kvex::test::ReplayInProcess(const std::string& dump, GSRendererType renderer, std::uint32_t frameCount,
	const std::string& folder, const std::string& library)
{
	EXPECT_TRUE(FileSystem::MakeDirectoryTree(folder, true));
	OlvixConfig::GraphicsOptions options;
	options.upscale_multiplier = 1.0f;
	options.ScreenshotSize = 1;
	options.deinterlace_mode = 1;
	options.DisableShaderCache = true;
	options.Renderer = renderer;
	// The shaders and the display's font that the library finds beside itself.
	DataFolders::Resources = Path::JoinPath(Path::DirectoryOf(library), "resources");
	const std::optional<std::vector<std::uint8_t>> font =
		FileSystem::ReadWholeFileBytes(Path::JoinPath(DataFolders::Resources, "fonts/Roboto-Regular.ttf"));
	if (!font)
	{
		ADD_FAILURE() << "no font under " << DataFolders::Resources;
		return {};
	}
	ImGuiManager::FontInfo fontInfo;
	// This points into font, so the list is emptied again on both later ways out, before font is
	// destroyed.
	fontInfo.data = font->data();
	fontInfo.size = font->size();
	ImGuiManager::SetFonts({fontInfo});
	auto regs = std::make_unique<GSPrivilegedRegisters>();
	std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
	if (!GSOpenFrontEnd(options, renderer, regs.get(), GSVSyncMode::Disabled, false))
	{
		ADD_FAILURE() << "the GS front did not open with " << RendererTypeName(renderer);
		ImGuiManager::SetFonts({});
		return {};
	}
	const auto path = [&folder](std::uint32_t frame) { return fmt::format("{}/frame_{:05}.png", folder, frame); };
	GSDumpReplayer::Machine machine = GSDumpReplayer::DirectMachine(*regs);
	machine.verticalSync = [sync = machine.verticalSync, &path](std::uint8_t field, bool written) {
		// The count already includes the frame being synced: during the first sync it is 1, giving
		// frame_00000.png.
		GSRequestSnapshot(path(GSDumpReplayer::ReplayedFrames() - 1), 0);
		sync(field, written);
	};
	machine.loadState = [load = machine.loadState](std::span<const std::uint8_t> state) {
		const int result = load(state);
		EXPECT_EQ(result, 0) << "the GS took the dump's state";
		return result;
	};
	GSDumpReplayer::SetMachine(machine);
	Error error;
	EXPECT_TRUE(GSDumpReplayer::Load(dump, &error)) << error.GetDescription();
	GSDumpReplayer::SetRepeatCount(1);
	GSDumpReplayer::Reset();
	GSDumpReplayer::Execute();
	GSDumpReplayer::StopReplay();
	// The wrappers refer to path and regs, which die with this call, so the replayer must not keep
	// them.
	GSDumpReplayer::SetMachine({});
	// Close waits for the screenshots being written.
	GSCloseFrontEnd();
	ImGuiManager::SetFonts({});

	std::vector<RGBA8Image> frames(frameCount);
	for (std::uint32_t frame = 0; frame < frameCount; frame++)
		EXPECT_TRUE(frames[frame].ReadFile(path(frame).c_str())) << path(frame);
	return frames;
}
