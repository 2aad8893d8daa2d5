// GS dumps from outside replayed into the GS: whatever the dump reader accepts goes through the
// replayer and the Direct machine into the GS front, open on the null device with the null
// renderer, for a bounded number of packets. The input is laid out as for the dump reader's
// entry: the first byte picks the reader (uncompressed, XZ, Zstandard) or, for the fourth choice,
// feeds the rest as the packet area of an otherwise sound uncompressed dump.

#include "common/Error.h"
#include "common/FileSystem.h"
#include "core/Config/DataFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/GS/GSPreferredRenderer.h"
#include "core/GS/State/GSRegisters.h"
#include "core/ImGui/ImGuiManager.h"
#include "FuzzScratch.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// Enough for every packet of a small dump a few times over, and for the frame-range and loop
	// logic to wrap, while each input stays quick.
	constexpr std::uint32_t kMaxSteps = 512;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gs_replay: %s\n", what);
			std::abort();
		}
	}

	// The GS, open for the whole run.
	class OpenGS
	{
	public:
		OpenGS()
			: m_regs(std::make_unique<GSPrivilegedRegisters>())
			, m_folder(kvex::fuzz::ScratchName("fuzz-gs-replay-") + std::to_string(getpid()))
		{
			// The fonts the build stages.
			DataFolders::Resources = KVEX_BUILD_RESOURCES_DIR;
			DataFolders::UserResources = KVEX_BUILD_RESOURCES_DIR;
			std::optional<std::vector<std::uint8_t>> font =
				FileSystem::ReadWholeFileBytes(KVEX_BUILD_RESOURCES_DIR "/fonts/Roboto-Regular.ttf");
			Require(font.has_value(), "the staged font is readable");
			m_font = std::move(*font);
			ImGuiManager::FontInfo info;
			info.data = m_font.data();
			info.size = m_font.size();
			ImGuiManager::SetFonts({info});
			// The null device, whatever the machine has.
			GSSetBackendProbeForTest([]() { return GSBackendAvailability{}; });
			Require(GSOpenFrontEnd(OlvixConfig::GraphicsOptions(), GSRendererType::Null, m_regs.get(), GSVSyncMode::Disabled, false),
				"the GS opens");
			GSDumpReplayer::SetMachine(GSDumpReplayer::DirectMachine(*m_regs));
			Require(FileSystem::EnsureDirectory(m_folder, false), "a folder for the inputs");
		}

		~OpenGS()
		{
			GSCloseFrontEnd();
			FileSystem::DeleteTreeRecursive(m_folder);
		}

		const std::string& Folder() const { return m_folder; }

	private:
		std::unique_ptr<GSPrivilegedRegisters> m_regs;
		std::vector<std::uint8_t> m_font;
		std::string m_folder;
	};

	std::string SoundPrefix()
	{
		std::string prefix(8 + GSDumpFormat::kRegistersSize, '\0');
		prefix[0] = 0x0D; // old form: CRC, empty state, registers
		return prefix;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 2)
		return 0;
	static OpenGS gs;
	static const char* const kNames[] = {"/input.gs", "/input.gs.xz", "/input.gs.zst", "/input.gs"};
	const unsigned choice = data[0] % 4;
	std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
	if (choice == 3)
		bytes.insert(0, SoundPrefix());
	const std::string path = gs.Folder() + kNames[choice];
	Require(FileSystem::WriteWholeFile(path, bytes.data(), bytes.size()), "the input is written");

	Error error;
	if (!GSDumpReplayer::Load(path, &error))
	{
		Require(!error.GetDescription().empty() && !GSDumpReplayer::IsActive(), "a failed load says why and keeps nothing");
		return 0;
	}
	// The input's own bytes pick the repeat count and the frame range, so that their logic is
	// fuzzed too.
	const std::uint8_t knobs = data[size - 1];
	GSDumpReplayer::SetRepeatCount(knobs & 3);
	GSDumpReplayer::LimitFrames((knobs & 4) != 0, (knobs >> 3) & 3, (knobs >> 5) & 7);
	GSDumpReplayer::Reset();
	const std::uint32_t packets = GSDumpReplayer::PacketCount();
	const std::uint32_t steps = packets * 3 < kMaxSteps ? packets * 3 : kMaxSteps;
	for (std::uint32_t i = 0; i < steps; i++)
	{
		GSDumpReplayer::ReplayPacket();
		Require(GSDumpReplayer::CurrentPacket() < packets, "the position stays inside the dump");
	}
	GSDumpReplayer::StopReplay();
	return 0;
}
