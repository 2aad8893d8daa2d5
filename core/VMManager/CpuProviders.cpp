/*
 * Chooses the engines that run the EE, the IOP and the two VUs, and holds two helpers that tell
 * the user about an unbound first pad or a failed disc precache. A GS dump replay uses a provider
 * registered beforehand and ignores the recompiler settings; otherwise four settings choose
 * separately between recompiler and interpreter.
 */
#include "core/VMManager/CpuProviders.h"
#include "core/VMManager/VMManager.h"

#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/EE/R5900.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/IOP/R3000A.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/Input/InputTypes.h"
#include "core/SIO/Pad/PadTypes.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"
#include "core/x86/iR3000A.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/microVU/microVU.h"

#include <fmt/format.h>

namespace
{
	constexpr std::string_view IconController = "\xef\x84\x9b"; // U+F11B
	constexpr std::string_view IconDisc = "\xef\x94\x9f"; // U+F51F
	constexpr std::string_view IconWarning = "\xef\x81\xb1"; // U+F071

	// Borrowed, not owned, and null until a provider is set. It must be registered before
	// SelectCpuProviders runs for a replay, since that call copies whatever is here.
	const CpuProvider* s_dumpReplayerProvider = nullptr;

	// Ignores progress and remembers whether the user cancelled; it shows nothing.
	class SilentProgress final : public ProgressCallback
	{
	public:
		bool WasCancelled() override { return m_cancelled; }
		bool CanBeCancelled() override { return true; }
		void SetCancelAllowed(bool) override {}
		void SetStatus(const char*) override {}
		void SetRange(std::uint32_t) override {}
		void SetPosition(std::uint32_t) override {}
		void Advance() override {}
		void ShowError(const char*) override {}
		void ShowWarning(const char*) override {}
		void ShowInfo(const char*) override {}
		void ShowDebugInfo(const char*) override {}
		void ShowModalError(const char*) override {}
		// There is nobody to ask, so a question counts as declined.
		bool AskConfirmation(const char*) override { return false; }
		void ShowModalInfo(const char*) override {}

	private:
		bool m_cancelled = false;
	};
} // namespace

void VMManager::SetDumpReplayerCpuProvider(const CpuProvider* provider)
{
	s_dumpReplayerProvider = provider;
}

void VMManager::SelectCpuProviders()
{
	const OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
	if (GSDumpReplayer::IsActive())
	{
		// A replay runs no guest code: the replayer stands in for the EE, the rest idles.
		ActiveEECpuProvider = s_dumpReplayerProvider;
		ActiveIopCpu = &IopInterpreterProvider;
		CpuVU0 = &CpuIntVU0;
		CpuVU1 = &CpuIntVU1;
		return;
	}
	ActiveEECpuProvider = recompiler.EnableEE ? &recCpu : &EEInterpreterProvider;
	ActiveIopCpu = recompiler.EnableIOP ? &IopRecompilerProvider : &IopInterpreterProvider;
	// The two arms point to different classes, so one is cast to the shared base to give the
	// conditional a common type.
	CpuVU0 = recompiler.EnableVU0 ? static_cast<BaseVUmicroCPU*>(&CpuMicroVU0) : &CpuIntVU0;
	CpuVU1 = recompiler.EnableVU1 ? static_cast<BaseVUmicroCPU*>(&CpuMicroVU1) : &CpuIntVU1;
}

void VMManager::WarnIfPadUnbound()
{
	bool bound = false;
	{
		// The settings are read under this lock, and the inner block releases it before the
		// message is queued.
		std::unique_lock lock = Host::LockSettings();
		const SettingsInterface& si = Host::LayeredSettings();
		// Without a type for the pad, bound stays false and the warning is shown as well.
		if (const ControllerTypeInfo* type = PadConfiguredTypeInfo(si, "Pad1", 0))
		{
			for (std::uint64_t i = 0; i < type->num_bindings && !bound; i++)
			{
				const char* name = type->bindings[i].name;
				// One non-empty binding is enough; unnamed entries are passed over.
				if (name && !si.LookupStringList("Pad1", name).empty())
					bound = true;
			}
		}
	}
	if (!bound)
	{
		Host::QueueIconOSDMessage("ControllerNotConfigured", IconController,
			Host::TranslatedView("VMManager", "Controller 1 has no input bindings configured."), 10.0f);
	}
}

void VMManager::PrecacheDisc()
{
	SilentProgress progress;
	Error error;
	// Success is silent.
	if (CdvdPrecacheSource(&progress, &error))
		return;
	if (progress.WasCancelled())
	{
		Host::QueueIconOSDMessage(
			"PrecacheCDVDFile", IconDisc, Host::TranslatedView("VMManager", "CDVD precaching was cancelled."), 10.0f);
	}
	else
	{
		// The translated text is a format string known only at run time, so its placeholders are
		// checked when the message is built.
		Host::QueueIconOSDMessage("PrecacheCDVDFile", IconWarning,
			fmt::format(fmt::runtime(Host::TranslatedView("VMManager", "CDVD precaching failed: {}")),
				error.GetDescription()),
			15.0f);
	}
}
