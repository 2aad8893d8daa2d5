/*
 * Answers questions about display adapters through two installed platform objects kept in
 * file-wide pointers: one for adapters, outputs and feature levels, one for the registry. A
 * failing call becomes a fallback value (null, an empty string, Unknown, DX11) instead of an
 * HRESULT for the caller. The adapter list and the lookup by name share one walk, so both number
 * duplicate names alike. The automatic renderer choice chains the other helpers: factory, named or
 * first adapter, vendor, then feature level.
 */
#include "core/GS/Renderers/DX11/D3DCommon.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/DX11/D3DRegistryReader.h"

#include "common/Logging.h"
#include "common/TextUtil.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
	constexpr UINT kCreateFactoryDebug = 0x01; // DXGI_CREATE_FACTORY_DEBUG
	// What the factory call answers where no adapter source is installed.
	constexpr HRESULT kNoDxgi = E_NOTIMPL;

	// The texture edge Direct3D 11 (feature level 11_0) and Direct3D 12 guarantee; every listed
	// adapter offers it.
	constexpr uint32_t kMaxTextureSize = 16384;

	constexpr std::u16string_view kDirectXKey = u"SOFTWARE\\Microsoft\\DirectX";

	const char* const kUnknownAdapterName = "(Unknown)";

	// Null until installed, and not owned here; MakeDxgiFactory then takes the same path as for a
	// failed call.
	D3DAdapterSource* s_adapterSource = nullptr;
	D3DRegistryReader* s_registryReader = nullptr;

	// Failure codes are negative as signed numbers; unsigned bits make {:08X} print E_NOTIMPL as
	// 80004001 instead of a negative value.
	uint32_t HResultBits(HRESULT hr)
	{
		return static_cast<uint32_t>(hr);
	}

	// name itself when no earlier adapter took it, else "name (n)" with the first n from 2 on that
	// is still free.
	std::string MakeUniqueName(const std::string& name, const std::vector<std::string>& taken)
	{
		const auto isTaken = [&taken](const std::string& candidate) {
			return std::find(taken.begin(), taken.end(), candidate) != taken.end();
		};
		if (!isTaken(name))
			return name;
		std::string unique;
		// Ends because taken is finite: with "GPU" and "GPU (2)" taken, another "GPU" tries 2,
		// then returns "GPU (3)".
		for (uint32_t number = 2;; number++)
		{
			unique = fmt::format("{} ({})", name, number);
			if (!isTaken(unique))
				return unique;
		}
	}

	// Hands each adapter with its name, made unique against the names before it, to visit, in
	// enumeration order, until visit returns false. Indices that fail are logged and skipped.
	template <typename Visit>
	void VisitNamedAdapters(D3DCommon::Factory& factory, Visit&& visit)
	{
		std::vector<std::string> names;
		// Only DXGI_ERROR_NOT_FOUND or a false from visit ends the walk, so the factory has to
		// report the end of its list even when earlier indices failed.
		for (UINT index = 0;; index++)
		{
			std::shared_ptr<D3DCommon::Adapter> adapter;
			const HRESULT hr = factory.EnumAdapters1(index, &adapter);
			if (hr == DXGI_ERROR_NOT_FOUND)
				return;
			if (FAILED(hr) || !adapter)
			{
				Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "IDXGIFactory2::EnumAdapters() returned {:08X}",
					HResultBits(hr));
				continue;
			}

			// Unreadable adapters are numbered too: two of them become "(Unknown)" and "(Unknown)
			// (2)".
			std::string name = MakeUniqueName(D3DCommon::GetAdapterName(*adapter), names);
			if (!visit(adapter, name))
				return;
			// Moved only after visit has returned, since visit reads the same string by reference.
			names.push_back(std::move(name));
		}
	}

	// The modes of the adapter's first output; empty (and logged unless there is no output)
	// when they cannot be read.
	std::vector<std::string> ListFullscreenModes(D3DCommon::Adapter& adapter)
	{
		std::vector<std::string> modes;
		std::shared_ptr<D3DCommon::Output> output;
		HRESULT hr = adapter.EnumOutputs(0, &output);
		// An adapter without an output is an ordinary case, hence no log line.
		if (hr == DXGI_ERROR_NOT_FOUND)
			return modes;
		if (FAILED(hr) || !output)
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "EnumOutputs() failed: {:08X}", HResultBits(hr));
			return modes;
		}

		UINT count = 0;
		// With null modes this only asks for the count, which sizes the array for the second call.
		hr = output->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, 0, &count, nullptr);
		if (FAILED(hr))
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "GetDisplayModeList() failed: {:08X}",
				HResultBits(hr));
			return modes;
		}

		std::vector<DXGI_MODE_DESC> descs(count);
		hr = output->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, 0, &count, descs.data());
		if (FAILED(hr))
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "GetDisplayModeList() (2) failed: {:08X}",
				HResultBits(hr));
			return modes;
		}

		// The second call overwrites count with the number written, which may differ from the
		// first answer: 40 announced and 38 written keeps 38. The minimum stops a larger count
		// from adding blank modes, and keeps the list empty when the first count was 0.
		descs.resize(std::min<size_t>(count, descs.size()));
		modes.reserve(descs.size());
		for (const DXGI_MODE_DESC& desc : descs)
		{
			const float refresh = static_cast<float>(desc.RefreshRate.Numerator) / static_cast<float>(desc.RefreshRate.Denominator);
			modes.push_back(GSDevice::FormatFullscreenMode(desc.Width, desc.Height, refresh));
		}
		return modes;
	}
} // namespace

void D3DCommon::SetAdapterSource(D3DAdapterSource* source)
{
	s_adapterSource = source;
}

void D3DCommon::SetRegistryReader(D3DRegistryReader* reader)
{
	s_registryReader = reader;
}

std::shared_ptr<D3DCommon::Factory> D3DCommon::MakeDxgiFactory(bool debug)
{
	std::shared_ptr<Factory> factory;
	const HRESULT hr = s_adapterSource ? s_adapterSource->CreateFactory(debug ? kCreateFactoryDebug : 0, &factory) : kNoDxgi;
	if (FAILED(hr) || !factory)
	{
		Logging::InfoErrorPrintf("D3D: Failed to create DXGI factory: %08X", HResultBits(hr));
		return nullptr;
	}
	return factory;
}

std::vector<GSAdapterDescription> D3DCommon::ListAdapters(Factory& factory)
{
	std::vector<GSAdapterDescription> adapters;
	// Returning true every time makes the walk cover the whole list; an adapter whose modes cannot
	// be read is still listed, with no modes.
	VisitNamedAdapters(factory, [&adapters](const std::shared_ptr<Adapter>& adapter, const std::string& name) {
		GSAdapterDescription description;
		description.name = name;
		description.max_texture_size = kMaxTextureSize;
		description.max_upscale_multiplier = GSMaxUpscaleForTextureSize(kMaxTextureSize);
		description.fullscreen_modes = ListFullscreenModes(*adapter);
		adapters.push_back(std::move(description));
		return true;
	});
	return adapters;
}

std::shared_ptr<D3DCommon::Adapter> D3DCommon::GetAdapterByName(Factory& factory, std::string_view name)
{
	// These names ask for no particular adapter, so they return before the walk and without a "not
	// found" message.
	if (name.empty() || name == GSMakeDefaultAdapterName())
		return nullptr;

	// The same walk as the list, so that a numbered name finds the adapter the list showed.
	std::shared_ptr<Adapter> found;
	VisitNamedAdapters(factory, [&found, name](const std::shared_ptr<Adapter>& adapter, const std::string& uniqueName) {
		if (uniqueName != name)
			return true;
		// The shared pointer keeps the adapter alive after the walk drops its own; false stops at
		// the match, as unique names allow no second one.
		found = adapter;
		return false;
	});
	if (found)
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White, "D3D: Found adapter '{}'", name);
	else
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongOrange, "Adapter '{}' not found.", name);
	return found;
}

std::shared_ptr<D3DCommon::Adapter> D3DCommon::GetFirstAdapter(Factory& factory)
{
	std::shared_ptr<Adapter> adapter;
	const HRESULT hr = factory.EnumAdapters1(0, &adapter);
	if (FAILED(hr) || !adapter)
	{
		Logging::InfoErrorPrintf("IDXGIFactory2::EnumAdapters() for first adapter returned %08X", HResultBits(hr));
		return nullptr;
	}
	return adapter;
}

std::string D3DCommon::GetAdapterName(Adapter& adapter)
{
	D3DAdapterSource::AdapterDesc desc;
	const HRESULT hr = adapter.GetDesc1(&desc);
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("IDXGIAdapter1::GetDesc() returned %08X", HResultBits(hr));
		return kUnknownAdapterName;
	}
	std::string name = TextUtil::FromWide(desc.description);
	return name.empty() ? kUnknownAdapterName : name;
}

// Several ids share one class. An id not listed gives Unknown, for which PickDefaultRenderer
// settles on DX11 without probing the feature level.
D3DCommon::VendorID D3DCommon::VendorFromPciId(uint32_t vendorId)
{
	switch (vendorId)
	{
		case 0x10DE:
			return VendorID::NVIDIA;
		case 0x1002:
		case 0x1022:
			return VendorID::AMD;
		case 0x8086:
		case 0x8087:
		case 0x163C:
			return VendorID::Intel;
		default:
			return VendorID::Unknown;
	}
}

D3DCommon::VendorID D3DCommon::GetVendorID(Adapter& adapter)
{
	D3DAdapterSource::AdapterDesc desc;
	const HRESULT hr = adapter.GetDesc1(&desc);
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("IDXGIAdapter1::GetDesc() returned %08X", HResultBits(hr));
		return VendorID::Unknown;
	}
	return VendorFromPciId(desc.vendor_id);
}

bool D3DCommon::GetRequestedExclusiveFullscreenMode(Factory& factory, HWND window, uint32_t width, uint32_t height,
	float refreshRate, DXGI_FORMAT format, DXGI_MODE_DESC* mode, std::shared_ptr<Output>* output)
{
	const D3DAdapterSource::MonitorHandle monitor = s_adapterSource ? s_adapterSource->MonitorFromWindow(window) : nullptr;

	std::shared_ptr<Output> match;
	std::shared_ptr<Output> first;
	// Searches the outputs of all adapters for the window's monitor and stops at the first match.
	// Meanwhile first keeps the earliest output with a readable monitor, from whichever adapter,
	// as the fallback.
	for (UINT adapterIndex = 0; !match; adapterIndex++)
	{
		std::shared_ptr<Adapter> adapter;
		const HRESULT hr = factory.EnumAdapters1(adapterIndex, &adapter);
		if (hr == DXGI_ERROR_NOT_FOUND)
			break;
		if (FAILED(hr) || !adapter)
			continue;

		for (UINT outputIndex = 0;; outputIndex++)
		{
			std::shared_ptr<Output> candidate;
			const HRESULT outputHr = adapter->EnumOutputs(outputIndex, &candidate);
			// Leaves only this adapter's outputs; the outer loop goes on with the next adapter.
			if (outputHr == DXGI_ERROR_NOT_FOUND)
				break;
			D3DAdapterSource::MonitorHandle candidateMonitor = nullptr;
			// An output whose monitor cannot be read is neither a match nor a fallback.
			if (FAILED(outputHr) || !candidate || FAILED(candidate->GetMonitor(&candidateMonitor)))
				continue;
			if (candidateMonitor == monitor)
			{
				match = std::move(candidate);
				break;
			}
			if (!first)
				first = std::move(candidate);
		}
	}

	if (!match)
	{
		if (!first)
		{
			Logging::InfoErrorPrintf("No DXGI output found. Can't use exclusive fullscreen.");
			return false;
		}
		Logging::InfoWarningPrintf("No DXGI output found for window, using first.");
		match = std::move(first);
	}

	// The product is taken in single precision, as the request is: 59.94 Hz asks for 59940/1000.
	const float millihertz = refreshRate * 1000.0f;
	DXGI_MODE_DESC request = {};
	request.Width = width;
	request.Height = height;
	// In single precision 59.94f * 1000 rounds to 59940; in double it would stay near 59939.9986
	// and floor would give 59939.
	request.RefreshRate.Numerator = static_cast<UINT>(std::floor(millihertz));
	request.RefreshRate.Denominator = 1000;
	request.Format = format;
	request.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
	request.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;

	// The caller's output is assigned only after this succeeds, so a failure leaves it as it was.
	const HRESULT hr = match->FindClosestMatchingMode(request, mode);
	if (FAILED(hr))
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to find closest matching mode, hr={:08X}",
			HResultBits(hr));
		return false;
	}

	*output = std::move(match);
	return true;
}

// Looks through the subkeys of the DirectX key for those whose AdapterLuid equals luid and formats
// their DriverVersion. A subkey that cannot be read is skipped, and without a match the result
// stays empty.
std::string D3DCommon::GetDriverVersionFromLUID(const LUID& luid)
{
	std::string version;
	std::unique_ptr<D3DRegistryReader::Key> key;
	if (!s_registryReader || s_registryReader->OpenLocalMachineKey(kDirectXKey, &key) != D3DRegistryReader::Success || !key)
		return version;

	uint32_t subkeyCount = 0;
	uint32_t longestName = 0;
	if (key->QueryInfo(&subkeyCount, &longestName) != D3DRegistryReader::Success)
		return version;

	// One character more than the longest name, as the Windows registry reports that length
	// without the terminator.
	std::vector<char16_t> name(static_cast<size_t>(longestName) + 1);
	for (uint32_t index = 0; index < subkeyCount; index++)
	{
		// Set anew for each subkey: it carries the buffer's capacity into the call and the name's
		// length out of it.
		uint32_t nameLength = static_cast<uint32_t>(name.size());
		if (key->EnumSubkey(index, name, &nameLength) != D3DRegistryReader::Success)
			continue;
		const std::u16string_view subkey(name.data(), std::min<size_t>(nameLength, name.size()));

		uint64_t adapterLuid = 0;
		if (key->GetQwordValue(subkey, u"AdapterLuid", &adapterLuid) != D3DRegistryReader::Success)
			continue;
		// The value packs HighPart into the upper 32 bits and LowPart into the lower. Both sides
		// are compared as unsigned, so a negative HighPart still matches its bits.
		if (static_cast<uint32_t>(adapterLuid >> 32) != static_cast<uint32_t>(luid.HighPart) ||
			static_cast<uint32_t>(adapterLuid) != static_cast<uint32_t>(luid.LowPart))
			continue;

		// Four 16-bit fields, highest first: 0x001F000F00110BB8 reads as "31.15.17.3000".
		uint64_t driverVersion = 0;
		if (key->GetQwordValue(subkey, u"DriverVersion", &driverVersion) != D3DRegistryReader::Success)
			continue;

		// The scan goes on: the last entry of the adapter is the one that counts.
		version = fmt::format("{}.{}.{}.{}", driverVersion >> 48, (driverVersion >> 32) & 0xFFFF,
			(driverVersion >> 16) & 0xFFFF, driverVersion & 0xFFFF);
	}
	return version;
}

std::string_view D3DCommon::ShaderModelName(uint32_t shaderModel)
{
	switch (shaderModel)
	{
		case ShaderModel4_0:
			return "sm40";
		case ShaderModel4_1:
			return "sm41";
		case ShaderModel5_0:
			return "sm50";
		case ShaderModel5_1:
			return "sm51";
		case ShaderModel6_5:
			return "sm65";
		// The range test sends 0x62 to "sm51", while a value outside it, such as 0x66, gives
		// "unk".
		default:
			// 6.0 to 6.4 compile with the 5.1 profiles, so they share its caches.
			return (shaderModel >= ShaderModel6_0 && shaderModel <= ShaderModel6_4) ? "sm51" : "unk";
	}
}

GSRendererType D3DCommon::PickDefaultRenderer(std::string_view configuredAdapter)
{
	// Without a factory no adapter can be found: the same answer as for a machine without one.
	const std::shared_ptr<Factory> factory = MakeDxgiFactory(false);
	if (!factory)
		return GSRendererType::DX11;

	// A configured name that matches nothing falls back to the first adapter, just as an empty one
	// does.
	std::shared_ptr<Adapter> adapter = GetAdapterByName(*factory, configuredAdapter);
	if (!adapter)
		adapter = GetFirstAdapter(*factory);
	if (!adapter)
		return GSRendererType::DX11;

	const VendorID vendor = GetVendorID(*adapter);
	if (vendor == VendorID::Unknown)
		return GSRendererType::DX11;

	// Highest first, because the probe reports the first level in this order that the adapter
	// supports.
	static constexpr std::array<D3D_FEATURE_LEVEL, 3> levels = {
		D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
	D3D_FEATURE_LEVEL level = {};
	// The source needs no null check here: a factory can only have come from an installed one.
	const HRESULT hr = s_adapterSource->ProbeFeatureLevel(*adapter, levels, &level);
	if (FAILED(hr))
	{
		Logging::InfoErrorPrintf("D3D11CreateDevice() for automatic renderer failed: %08X", HResultBits(hr));
		return GSRendererType::DX11;
	}
	Logging::InfoPrintf("D3D11 feature level for autodetection: %x", static_cast<unsigned>(level));

	// Feature-level values grow with the level, so this test covers each vendor that got past the
	// Unknown check. Below it, NVIDIA at 11_0 gets OpenGL, AMD or Intel at 11_0 gets DX11, and
	// NVIDIA at 10_0 gets DX11 as well.
	if (level >= D3D_FEATURE_LEVEL_12_0)
		return GSRendererType::DX12;
	if (vendor == VendorID::NVIDIA && level >= D3D_FEATURE_LEVEL_11_0)
		return GSRendererType::OpenGL;
	return GSRendererType::DX11;
}
