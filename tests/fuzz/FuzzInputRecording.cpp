// Recording files of any content opened for replay and played for a bounded number of frames
// with state loads, resets, mode toggles and pauses in between, then recorded into. Besides
// running clean under the sanitizers, the recording keeps to its records: the header region and
// byte 569 never change, a file shorter than its header is refused, the frame count never claims
// more frames than the file holds, and no record is written past the frames the run reached.
//
// Input: flags (bit 0: the recording starts from a save state), the file's length (2 bytes,
// little-endian), the file, then five-byte steps (operation, a 32-bit argument).

#include "FuzzDiscImageFile.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/EECounters.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Recording/InputRecording.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadDualshock2.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
	constexpr std::size_t kMaxSteps = 64;
	constexpr std::uint32_t kMaxFrames = 256;
	constexpr std::uint32_t kRecordedFrames = 4;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_input_recording: broken promise: %s\n", what);
			std::abort();
		}
	}

	void SetUpOnce()
	{
		static bool done = false;
		if (done)
			return;
		done = true;
		CurrentConfig.EnableRecordingTools = true;
		CurrentConfig.Pad.ControllerTypes = {};
		CurrentConfig.Pad.ControllerTypes[0] = static_cast<std::uint8_t>(ControllerType::DualShock2);
		CurrentConfig.Pad.ControllerTypes[1] = static_cast<std::uint8_t>(ControllerType::DualShock2);
		MemorySettingsInterface si;
		PadApplySettings(si);
	}

	std::vector<std::uint8_t> ReadAll(const std::string& path)
	{
		std::vector<std::uint8_t> bytes;
		std::FILE* file = std::fopen(path.c_str(), "rb");
		Require(file != nullptr, "the recording is still there");
		std::uint8_t buffer[4096];
		std::size_t got;
		while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
			bytes.insert(bytes.end(), buffer, buffer + got);
		std::fclose(file);
		return bytes;
	}

	std::uint32_t U32(const std::uint8_t* p)
	{
		return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 3)
		return 0;
	SetUpOnce();
	g_InputRecording.ResetForTest();
	VMManager::RunStateForTest().state = VMState::Running;
	EEFrameCount = 0;

	const bool fromSaveState = (data[0] & 1) != 0;
	const std::size_t length = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
	const std::uint8_t* image = data + 3;
	const std::string path = fuzz::DiscScratchPath("run.p2m2");
	fuzz::WriteScratch(path, 0, image, length);

	Error error;
	if (!g_InputRecording.Create(path, fromSaveState, false, &error))
	{
		Require(length < static_cast<std::size_t>(RecordingFile::FirstFrameOffset), "a whole header is accepted");
		ImGuiManager::TakePendingOSDMessages();
		return 0;
	}
	Require(length >= static_cast<std::size_t>(RecordingFile::FirstFrameOffset), "a short file is refused");
	const std::uint32_t total = g_InputRecording.File().TotalFrames();
	Require(total <= (length - RecordingFile::FirstFrameOffset) / RecordingFile::FrameSize,
		"the frame count fits the file");

	std::uint32_t frames = 0;
	const auto frame = [&frames]() {
		VMManager::PollInputCpuSide();
		frames++;
	};
	const std::uint8_t* step = image + length;
	const std::uint8_t* end = data + size;
	for (std::size_t n = 0; n < kMaxSteps && end - step >= 5 && frames < kMaxFrames; n++, step += 5)
	{
		const std::uint32_t arg = U32(step + 1);
		switch (step[0] % 8)
		{
			case 0:
			case 1:
				for (std::uint32_t i = 0; i <= arg % 8 && frames < kMaxFrames; i++)
					frame();
				break;
			case 2:
				EEFrameCount = arg;
				if (InputRecording::IsRunning())
					g_InputRecording.OnStateLoaded();
				break;
			case 3:
				if (InputRecording::IsRunning())
					g_InputRecording.HandleReset();
				break;
			case 4:
				g_InputRecording.Controls().ToggleRecordReplay();
				break;
			case 5:
				VMManager::RunStateForTest().state = (arg & 1) ? VMState::Paused : VMState::Running;
				break;
			case 6:
				PadDispatchInput(arg & 1, (arg >> 1) % PadDualshock2::InputCount, static_cast<float>(arg >> 24) / 255.0f);
				break;
			default:
				// Mostly recorded inputs; now and then a stop.
				if ((arg & 0xFF) == 0)
					g_InputRecording.stop();
				else
					PadAtIndex(0)->SetRawAnalogs({step[1], step[2]}, {step[3], step[4]});
				break;
		}
	}
	// Then recorded into.
	if (InputRecording::IsRunning())
	{
		VMManager::RunStateForTest().state = VMState::Running;
		g_InputRecording.Controls().setRecordMode(false);
		for (std::uint32_t i = 0; i < kRecordedFrames; i++)
			frame();
	}
	g_InputRecording.ResetForTest();
	ImGuiManager::TakePendingOSDMessages();

	const std::vector<std::uint8_t> after = ReadAll(path);
	Require(std::equal(image, image + RecordingFile::HeaderRegionSize, after.begin()), "the header region is kept");
	Require(after[569] == image[569], "byte 569 is kept");
	// The frame counter never passes the count the file began with plus the frames run.
	const std::size_t reach =
		static_cast<std::size_t>(RecordingFile::RecordOffset(total + frames + 1, 0));
	Require(after.size() <= std::max(length, reach), "no record is written past the frames reached");
	return 0;
}
