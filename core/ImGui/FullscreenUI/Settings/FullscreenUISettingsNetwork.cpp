// The network and hard-disk page: the emulated network adapter (present or not, the host back end
// and host adapter carrying its traffic, the addresses the internal DHCP server hands out) and the
// internal hard disk with its image, chosen from the data root, browsed for or created new.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUIHddCreate.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/NetCore.h"
#include "core/DEV9/net/SocketAdapter.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		// Icon glyphs are concatenated in front of translated titles by IconTitle, or passed alone
		// to the brief messages; the text constants further down are shown or stored exactly as
		// written.
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kEth = "DEV9/Eth";
		constexpr const char* kHdd = "DEV9/Hdd";
		constexpr const char* kIconType = "\uF1E6";
		constexpr const char* kIconDevice = "\uF796";
		constexpr const char* kIconAddress = "\uF6FF";
		constexpr const char* kIconDns = "\uF233";
		constexpr const char* kIconImage = "\uF0A0";
		constexpr const char* kIconFailure = "\uF071";
		constexpr const char* kIconEdit = "\uF044";
		constexpr const char* kIconConfirm = "\uF00C";
		constexpr const char* kIconCancel = "\uF00D";
		constexpr const char* kNoAdapters = "No adapters found";
		// The address that each address row hands to DrawIPAddressSetting as its default,
		// whichever of the five it draws.
		constexpr const char* kAnyAddress = "0.0.0.0";
		constexpr float kToastSeconds = 10.0f;

		// The stored "EthApi" values by API number, also shown as they are.
		constexpr const char* const* kApiNames = OlvixConfig::NetworkDiskOptions::EthApiNames;
		// These numbers index kApiNames directly, so they must stay in step with the order of
		// EthApiNames. Zero does double duty: it is also the position "Unset" takes in the adapter
		// list, which is why a position of 0 means no back end.
		constexpr int kApiUnset = 0;
		constexpr int kApiPcapBridged = 1;
		constexpr int kApiPcapSwitched = 2;
		constexpr int kApiTap = 3;
		constexpr int kApiSockets = 4;

		// Image sizes in GB: the addressing mode follows the size, and each mode has its range.
		constexpr std::int32_t kLba28MaxGb = 120;
		// The two ranges overlap between 100 and 120 GB, but CreateHddImage picks LBA48 only above
		// 120, so a 110 GB image counts as LBA28 and is checked against 40 to 120.
		constexpr std::int32_t kLba28MinGb = 40;
		constexpr std::int32_t kLba48MinGb = 100;
		constexpr std::int32_t kLba48MaxGb = 2000;
		constexpr std::int32_t kCustomMinGb = 40;
		constexpr std::int32_t kCustomMaxGb = 2000;
		// Widened to 64 bits before the shift, because 120 << 30 is 128849018880 and does not fit
		// in 32 bits. OpenImageChoice compares file sizes in bytes against it.
		constexpr std::int64_t kLba28MaxBytes = std::int64_t{kLba28MaxGb} << 30;
		constexpr unsigned kGigabyteShift = 30;
		// A marker, not a size: OpenSizeChoice tests for it before anything is created, and being
		// negative it cannot collide with a real preset.
		constexpr std::int32_t kCustomSize = -1;

		// One entry of the size dialog. The label is display text only; the file name and
		// addressing mode are worked out from the number.
		struct SizePreset
		{
			const char* label;
			std::int32_t gigabytes;
		};
		// The dialog lists these in order and its callback uses the chosen index straight into
		// this array, so entries may be added or moved here without touching the callback.
		constexpr std::array<SizePreset, 5> kSizePresets = {{
			{"40 GB (Recommended)", 40},
			{"80 GB", 80},
			{"120 GB (Max LBA28)", 120},
			{"200 GB", 200},
			{"Custom...", kCustomSize},
		}};

		// Labels and stored values alike; counted up to the null entry.
		constexpr const char* const* kDnsModes = OlvixConfig::NetworkDiskOptions::DNSModeNames;

		constexpr PageRow kEnableNetwork = {"\uF6FF", "Enable Network Adapter",
			"Enables the network adapter for online functionality and LAN play.", kEth, "EthEnable", PageRowKind::Switch,
			0.0f};
		constexpr PageRow kInterceptDhcp = {"\uF3ED", "Intercept DHCP",
			"When enabled, DHCP packets will be intercepted and replaced with internal responses.", kEth,
			"InterceptDHCP", PageRowKind::Switch, 0.0f};
		// The default of 1 (on) has to agree with the default that DrawNetworkSections passes when
		// it reads "AutoMask"; otherwise the switch could show one state while the mask row below
		// follows the other. The same holds for kAutoGateway.
		constexpr PageRow kAutoMask = {"\uF0D0", "Auto Subnet Mask",
			"Automatically determine the subnet mask based on the IP address class.", kEth, "AutoMask",
			PageRowKind::Switch, 1.0f};
		constexpr PageRow kAutoGateway = {"\uF0D0", "Auto Gateway",
			"Automatically determine the gateway address based on the IP address.", kEth, "AutoGateway",
			PageRowKind::Switch, 1.0f};
		// The "Auto" default repeats the fallback DrawNetworkSections uses to decide whether the
		// matching address row is open, so the two must change together.
		constexpr PageRow kDns1Mode = {.icon = kIconDns, .title = "DNS1 Mode",
			.summary = "Determines how primary DNS requests are handled.", .section = kEth, .key = "ModeDNS1",
			.kind = PageRowKind::StringList, .text = "Auto", .labels = kDnsModes, .values = kDnsModes};
		constexpr PageRow kDns2Mode = {.icon = kIconDns, .title = "DNS2 Mode",
			.summary = "Determines how secondary DNS requests are handled.", .section = kEth, .key = "ModeDNS2",
			.kind = PageRowKind::StringList, .text = "Auto", .labels = kDnsModes, .values = kDnsModes};
		constexpr PageRow kEnableHdd = {"\uF0C7", "Enable HDD",
			"Enables the internal Hard Disk Drive for expanded storage.", kHdd, "HddEnable", PageRowKind::Switch, 0.0f};

		// The address rows, by address kind.
		struct AddressRow
		{
			const char* icon;
			const char* title;
			const char* summary;
			const char* key;
			// Passed on to DrawIPAddressSetting beside the key; the key says where the value is
			// stored, the kind says which address it is.
			IPAddressType kind;
		};
		constexpr AddressRow kAddressRow = {kIconAddress, "Address", "IP address for the PS2 virtual network adapter.",
			"PS2IP", IPAddressType::PS2IP};
		constexpr AddressRow kMaskRow = {kIconAddress, "Subnet Mask", "Subnet mask for the PS2 virtual network adapter.",
			"Mask", IPAddressType::SubnetMask};
		constexpr AddressRow kGatewayRow = {kIconAddress, "Gateway Address",
			"Gateway address for the PS2 virtual network adapter.", "Gateway", IPAddressType::Gateway};
		constexpr AddressRow kDns1Row = {kIconDns, "DNS1 Address",
			"Primary DNS server address for the PS2 virtual network adapter.", "DNS1", IPAddressType::DNS1};
		constexpr AddressRow kDns2Row = {kIconDns, "DNS2 Address",
			"Secondary DNS server address for the PS2 virtual network adapter.", "DNS2", IPAddressType::DNS2};

		// The back ends offered and their adapters, parallel; built once, on the first frame the
		// page is drawn with the network enabled, and kept: listing loads the capture library and
		// queries the host, too slow for every frame.
		struct NetworkAdapterList
		{
			// adapters[i] holds the entries of the API numbered apis[i]. Once built, position 0 is
			// "Unset" with no entries, and the other positions hold only APIs that have at least
			// one adapter.
			std::vector<int> apis;
			std::vector<std::vector<AdapterEntry>> adapters;
			// While this is false both vectors are empty, so code that indexes them on a page with
			// the network off has to check first.
			bool built = false;
		};
		NetworkAdapterList s_adapterList;

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		std::string IconTitle(const char* icon, std::string_view title)
		{
			return fmt::format("{} {}", icon, Tr(title));
		}

		// Reads the given store alone. The fallback stands in only when the lookup reports no
		// value, so a key stored with an empty string comes back empty.
		std::string Lookup(const SettingsInterface* si, const char* section, const char* key, const char* fallback)
		{
			std::string value;
			if (si->LookupStringValue(section, key, &value))
				return value;
			return fallback;
		}

		// The sort is stable, so adapters sharing a name keep the order in which they were listed.
		// The comparison is by character code, which puts upper case before lower case.
		void SortByName(std::vector<AdapterEntry>& entries)
		{
			std::stable_sort(entries.begin(), entries.end(),
				[](const AdapterEntry& a, const AdapterEntry& b) { return a.name < b.name; });
		}

		// Appends to both vectors together; adding to one of them elsewhere would shift every
		// later pairing.
		void AddApi(int api, std::vector<AdapterEntry> entries)
		{
			s_adapterList.apis.push_back(api);
			s_adapterList.adapters.push_back(std::move(entries));
		}

		// The capture entries of one API, one per identifier.
		std::vector<AdapterEntry> CaptureEntries(const std::vector<AdapterEntry>& all, int api)
		{
			std::vector<AdapterEntry> entries;
			for (const AdapterEntry& entry : all)
			{
				// Only entries already kept are searched, and those all belong to the wanted API.
				// An adapter listed under both capture APIs therefore appears once for each, and
				// of repeated identifiers the first wins.
				const bool seen = std::any_of(entries.begin(), entries.end(),
					[&entry](const AdapterEntry& kept) { return kept.identifier == entry.identifier; });
				if (entry.api == api && !seen)
					entries.push_back(entry);
			}
			SortByName(entries);
			return entries;
		}

		// Position and API number differ as soon as a back end is left out. On a host with only
		// socket adapters, apis becomes {0, 4}, so Sockets sits at position 1. Code must go
		// through apis[position] to get the number.
		void BuildAdapterList()
		{
			s_adapterList.apis.clear();
			s_adapterList.adapters.clear();
			AddApi(kApiUnset, {});

			// One query serves both capture APIs, as CaptureEntries filters the same result by
			// number.
			const std::vector<AdapterEntry> capture = ListHostAdapters(HostAdapterLister::Capture);
			for (const int api : {kApiPcapBridged, kApiPcapSwitched})
			{
				std::vector<AdapterEntry> entries = CaptureEntries(capture, api);
				if (!entries.empty())
					AddApi(api, std::move(entries));
			}
			// These two listers each serve a single API, so their entries are neither filtered by
			// number nor stripped of repeats, only sorted.
			for (const auto& [lister, api] : {std::pair{HostAdapterLister::Tap, kApiTap},
					 std::pair{HostAdapterLister::Sockets, kApiSockets}})
			{
				std::vector<AdapterEntry> entries = ListHostAdapters(lister);
				SortByName(entries);
				if (!entries.empty())
					AddApi(api, std::move(entries));
			}
			// Set even when no adapter was found, so that a host without any is not queried again
			// on each frame.
			s_adapterList.built = true;
		}

		// The position of the first offered API named as stored; 0 when none is.
		std::size_t ApiIndex(const std::string& stored)
		{
			// The text is compared, not the number, since the store keeps the name. Before the
			// list is built the loop does not run and the result is 0 although apis[0] does not
			// exist, so callers must check for an empty list.
			for (std::size_t i = 0; i < s_adapterList.apis.size(); i++)
			{
				if (stored == kApiNames[s_adapterList.apis[i]])
					return i;
			}
			return 0;
		}

		// Stores the chosen back end together with a device that belongs to it. The callback owns
		// copies of both vectors, so the index keeps its meaning even if s_adapterList is reset or
		// rebuilt while the dialog is open.
		void OpenTypeChoice(const std::string& title, bool game, std::size_t apiIndex)
		{
			ImGuiFullscreen::ChoiceDialogOptions options;
			for (std::size_t i = 0; i < s_adapterList.apis.size(); i++)
				options.emplace_back(kApiNames[s_adapterList.apis[i]], i == apiIndex);
			ImGuiFullscreen::ShowChoiceDialog(title, false, std::move(options),
				[game, apis = s_adapterList.apis, adapters = s_adapterList.adapters](
					std::int32_t index, const std::string&, bool) {
					if (index < 0 || static_cast<std::size_t>(index) >= apis.size())
						return;
					const std::size_t i = static_cast<std::size_t>(index);
					// Held from resolving the store until it is marked changed, so the API and its
					// device are written under one lock.
					const auto lock = Host::LockSettings();
					// Resolved now: the game file the page edited may have been closed meanwhile.
					SettingsInterface* target = EditedSettings(game);
					const std::string oldDevice = Lookup(target, kEth, "EthDevice", "");
					target->SetStringValue(kEth, "EthApi", kApiNames[apis[i]]);
					// A device is kept if the new back end lists the same identifier, as may
					// happen between bridged and switched capture. Otherwise the first adapter in
					// name order is taken, and "Unset", whose list is empty, clears the device.
					const std::vector<AdapterEntry>& list = adapters[i];
					const bool keep = !oldDevice.empty() && std::any_of(list.begin(), list.end(),
																[&oldDevice](const AdapterEntry& entry) {
																	return entry.identifier == oldDevice;
																});
					const std::string device = keep ? oldDevice : list.empty() ? std::string() : list.front().identifier;
					target->SetStringValue(kEth, "EthDevice", device.c_str());
					MarkSettingsChanged(target);
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		// The adapters of the API at the index; none for "Unset" or a position past the list.
		const std::vector<AdapterEntry>* AdaptersAt(std::size_t apiIndex)
		{
			// The pointer leads into s_adapterList and is good only until that list is rebuilt or
			// reset; OpenDeviceChoice copies the entries before handing them to its callback.
			if (apiIndex == 0 || apiIndex >= s_adapterList.adapters.size() || s_adapterList.adapters[apiIndex].empty())
				return nullptr;
			return &s_adapterList.adapters[apiIndex];
		}

		// With no back end the text is blank. A stored device that the back end does not list,
		// such as an unplugged adapter, is shown by its raw identifier rather than as "Not
		// Selected", so the user can see what is still configured.
		std::string DeviceText(std::size_t apiIndex, const std::string& device)
		{
			if (apiIndex == 0)
				return {};
			if (device.empty())
				return "Not Selected";
			if (const std::vector<AdapterEntry>* list = AdaptersAt(apiIndex))
			{
				const auto it = std::find_if(list->begin(), list->end(),
					[&device](const AdapterEntry& entry) { return entry.identifier == device; });
				// An adapter without a name also falls through to its identifier, so the button is
				// not left blank.
				if (it != list->end() && !it->name.empty())
					return it->name;
			}
			return device;
		}

		// Writes the back end name along with the device. Both keys thus land in the same store
		// and a device is not saved apart from the API it belongs to. The caller opens this only
		// for a position other than 0, so the name is one that the list offers.
		void OpenDeviceChoice(const std::string& title, bool game, std::size_t apiIndex, const std::string& api,
			const std::string& device)
		{
			ImGuiFullscreen::ChoiceDialogOptions options;
			std::vector<AdapterEntry> list;
			// A copy, because the callback runs in a later frame; its order matches the options,
			// so the dialog index selects the entry directly.
			if (const std::vector<AdapterEntry>* adapters = AdaptersAt(apiIndex))
				list = *adapters;
			for (const AdapterEntry& entry : list)
				options.emplace_back(entry.name, entry.identifier == device);
			if (list.empty())
				options.emplace_back(kNoAdapters, false);
			ImGuiFullscreen::ShowChoiceDialog(title, false, std::move(options),
				[game, list = std::move(list), api](std::int32_t index, const std::string&, bool) {
					// Picking "No adapters found" does nothing and leaves the dialog open; the
					// empty list, not the label, says so, since an adapter may bear any name.
					if (index < 0 || list.empty())
						return;
					if (static_cast<std::size_t>(index) < list.size())
					{
						const auto lock = Host::LockSettings();
						SettingsInterface* target = EditedSettings(game);
						target->SetStringValue(kEth, "EthApi", api.c_str());
						target->SetStringValue(kEth, "EthDevice", list[static_cast<std::size_t>(index)].identifier.c_str());
						MarkSettingsChanged(target);
					}
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		void DrawAddressRow(SettingsInterface* bsi, const AddressRow& row, bool enabled)
		{
			const std::string title = IconTitle(row.icon, row.title);
			DrawIPAddressSetting(bsi, title.c_str(), Tr(row.summary), kEth, row.key, kAnyAddress, enabled,
				SettingRowHeight, FontSlot::Large, FontSlot::Medium, row.kind);
		}

		// Draws the rows from top to bottom while narrowing what is usable: the network switch
		// gates all others, the chosen back end may take over some values, and DHCP interception
		// opens the address rows. Rows that do not apply are passed as disabled rather than left
		// out, so the layout does not jump.
		void DrawNetworkSections(SettingsInterface* bsi, bool game)
		{
			ImGuiFullscreen::SectionHeading(Tr("Network Adapter"));
			DrawPageRow(bsi, kEnableNetwork);
			// Read after its row is drawn, so switching the adapter on builds the list and opens
			// the rows below in the same frame.
			const bool networkEnabled = ReadEffectiveBool(bsi, kEth, "EthEnable");
			if (!s_adapterList.built && networkEnabled)
				BuildAdapterList();
			// If the stored API is not offered on this host, the index is 0 and the button reads
			// as unset, but the stored name is left alone until the user picks something.
			const std::string api = Lookup(bsi, kEth, "EthApi", kApiNames[kApiUnset]);
			const std::size_t apiIndex = ApiIndex(api);

			const std::string typeTitle = IconTitle(kIconType, "Ethernet Device Type");
			// With the network off since the start, the list has not been built and indexing it
			// would run past the end, hence the separate case for an empty list.
			const char* typeText = s_adapterList.apis.empty() ?
									   kApiNames[kApiUnset] :
									   kApiNames[s_adapterList.apis[apiIndex]];
			if (ImGuiFullscreen::ValueButton(typeTitle.c_str(), Tr("Determines the simulated Ethernet adapter type."),
					typeText, networkEnabled))
			{
				OpenTypeChoice(typeTitle, game, apiIndex);
			}

			const std::string device = Lookup(bsi, kEth, "EthDevice", "");
			const std::string deviceTitle = IconTitle(kIconDevice, "Ethernet Device");
			if (ImGuiFullscreen::ValueButton(deviceTitle.c_str(), Tr("Network adapter to use for PS2 network emulation."),
					DeviceText(apiIndex, device).c_str(), networkEnabled && apiIndex != 0))
			{
				OpenDeviceChoice(deviceTitle, game, apiIndex, api, device);
			}

			// Only the socket back end reports options here; for the others 0 leaves each value to
			// the user. A forced DHCP bit locks the switch, and further down it counts as on
			// whatever "InterceptDHCP" says.
			const int options = api == kApiNames[kApiSockets] ? SocketAdapter::SupportedOptions() : 0;
			DrawPageRow(bsi, kInterceptDhcp, networkEnabled && !(options & NET_OPTION_DHCP_FORCED));

			ImGuiFullscreen::SectionHeading(Tr("Network Configuration"));
			// Read after the switches above: a change shows in this frame. The auto switches and the
			// DNS modes are read before their rows, so their dependants follow from the next frame.
			const bool dhcp = networkEnabled &&
							  (ReadEffectiveBool(bsi, kEth, "InterceptDHCP") || (options & NET_OPTION_DHCP_FORCED));
			// If the back end reports both forced DHCP and its own address, dhcp is true with the
			// switch off, yet this row stays closed because the address would not come from the
			// setting.
			DrawAddressRow(bsi, kAddressRow, dhcp && !(options & NET_OPTION_SETS_IP));

			const bool autoMask = ReadEffectiveBool(bsi, kEth, "AutoMask", true);
			// The switch and the address row share this condition, and the row also needs the
			// automatic mode off. With DHCP on and "AutoMask" on, the switch can be used and the
			// mask cannot be edited.
			const bool maskSwitch = dhcp && !(options & NET_OPTION_SETS_MASK);
			DrawPageRow(bsi, kAutoMask, maskSwitch);
			DrawAddressRow(bsi, kMaskRow, maskSwitch && !autoMask);

			const bool autoGateway = ReadEffectiveBool(bsi, kEth, "AutoGateway", true);
			const bool gatewaySwitch = dhcp && !(options & NET_OPTION_SETS_GATEWAY);
			DrawPageRow(bsi, kAutoGateway, gatewaySwitch);
			DrawAddressRow(bsi, kGatewayRow, gatewaySwitch && !autoGateway);

			// Lookup asks the edited store alone and the match is exact, so a missing key counts
			// as "Auto" and leaves the address row closed.
			const bool dns1Manual = dhcp && Lookup(bsi, kEth, "ModeDNS1", "Auto") == "Manual";
			const bool dns2Manual = dhcp && Lookup(bsi, kEth, "ModeDNS2", "Auto") == "Manual";
			DrawPageRow(bsi, kDns1Mode, dhcp);
			DrawAddressRow(bsi, kDns1Row, dns1Manual);
			DrawPageRow(bsi, kDns2Mode, dhcp);
			DrawAddressRow(bsi, kDns2Row, dns2Manual);
		}

		// Writes the image path into the edited store.
		void WriteImage(bool game, const std::string& path)
		{
			const auto lock = Host::LockSettings();
			SettingsInterface* target = EditedSettings(game);
			target->SetStringValue(kHdd, "HddFile", path.c_str());
			MarkSettingsChanged(target);
		}

		// The setting names the new image from now on, whether or not the creation succeeds.
		void WriteImageAndCreate(const std::string& path, std::int32_t sizeGb, bool lba48, bool game)
		{
			WriteImage(game, path);
			// The mode decides the range, so a 30 GB request arrives as LBA28 and is refused with
			// the limits 40 and 120, while 121 GB arrives as LBA48 and passes.
			const std::int32_t minimum = lba48 ? kLba48MinGb : kLba28MinGb;
			const std::int32_t maximum = lba48 ? kLba48MaxGb : kLba28MaxGb;
			if (sizeGb < minimum || sizeGb > maximum)
			{
				// The translated text is known only at run time, so fmt::runtime is needed to use
				// it as a format string.
				ImGuiFullscreen::ShowBriefMessage(kIconFailure,
					fmt::format(fmt::runtime(Tr("Invalid HDD size. Size must be between {} and {} GB.")), minimum, maximum),
					kToastSeconds);
				return;
			}
			HddCreateInProgress::StartCreation(path, sizeGb);
		}

		// Both checks come before CreateHddImage, because the steps behind it write the setting
		// first. An entry of 39 or 2001 ends here with a message and leaves the current image
		// selected. Empty text is dropped silently.
		void CreateCustomSize(const std::string& text, bool game)
		{
			if (text.empty())
				return;
			std::int32_t size = 0;
			if (!ParseTypedInt(text, &size))
			{
				ImGuiFullscreen::ShowBriefMessage(kIconFailure,
					Tr("Invalid size. Please enter a number between 40 and 2000."), kToastSeconds);
				return;
			}
			if (size < kCustomMinGb || size > kCustomMaxGb)
			{
				ImGuiFullscreen::ShowBriefMessage(kIconFailure, Tr("HDD size must be between 40 GB and 2000 GB."),
					kToastSeconds);
				return;
			}
			CreateHddImage(size, game);
		}

		void OpenSizeChoice(bool game)
		{
			ImGuiFullscreen::ChoiceDialogOptions options;
			for (const SizePreset& preset : kSizePresets)
				options.emplace_back(preset.label, false);
			ImGuiFullscreen::ShowChoiceDialog(fmt::format("{} {}", "+", Tr("Select HDD Size")), false, std::move(options),
				[game](std::int32_t index, const std::string&, bool) {
					if (index < 0 || static_cast<std::size_t>(index) >= kSizePresets.size())
						return;
					const std::int32_t size = kSizePresets[static_cast<std::size_t>(index)].gigabytes;
					if (size != kCustomSize)
					{
						CreateHddImage(size, game);
						ImGuiFullscreen::CloseChoiceDialog();
						return;
					}
					// The size list is closed before the input dialog opens, and the typed text
					// goes through CreateCustomSize for its own checks.
					ImGuiFullscreen::CloseChoiceDialog();
					ImGuiFullscreen::ShowInputDialog(IconTitle(kIconEdit, "Custom HDD Size"),
						Tr("Enter custom HDD size in gigabytes (40–2000):"), std::string(),
						IconTitle(kIconConfirm, "Create"), [game](std::string text) { CreateCustomSize(text, game); },
						"40", ImGuiFullscreen::InputFilterDigits);
				});
		}

		// Lets the user pick an image outside the data root. The full path is stored, while the
		// message shows only the file name.
		void OpenImageBrowser(bool game)
		{
			ImGuiFullscreen::ShowFileSelector(IconTitle(kIconImage, "Select HDD Image File"), false,
				[game](const std::string& path) {
					if (path.empty())
						return;
					WriteImage(game, path);
					ImGuiFullscreen::ShowBriefMessage(kIconImage,
						fmt::format(fmt::runtime(Tr("Selected HDD image: {}")), Path::FileNameOf(path)), kToastSeconds);
					// Closed after a choice: a selector left open would need a back request to leave.
					ImGuiFullscreen::CloseFileSelector();
				},
				{"*.raw", "*"}, DataFolders::DataRoot);
		}

		// Options and paths run in parallel from "None" at 0, and the two actions lie past the end
		// of paths. With two images found, paths has three entries: 0 to 2 write a path, 3 browses
		// and 4 creates. An image browsed for elsewhere matches no entry, so none is marked.
		void OpenImageChoice(const std::string& image, bool game)
		{
			ImGuiFullscreen::ChoiceDialogOptions options;
			std::vector<std::string> paths;
			options.emplace_back(Tr("None"), image.empty());
			paths.emplace_back();
			std::vector<FoundFileInfo> found;
			FileSystem::FindMatchingFiles(
				DataFolders::DataRoot, "*.raw", FileSystem::FindFiles | FileSystem::FindHiddenFiles, &found);
			for (const FoundFileInfo& file : found)
			{
				const std::int64_t size = FileSystem::FileSizeOfPath(file.FileName);
				// Covers both empty files and a failed size query. The skip must come before
				// either push, or the option and path positions would drift apart.
				if (size <= 0)
					continue;
				// The mode label comes from the size, not the file name. Exactly 120 GB is not
				// above the limit and reads LBA28; one byte more reads LBA48 though the shift
				// still rounds it down to 120 GB.
				options.emplace_back(fmt::format("{} ({} GB, {})", Path::FileNameOf(file.FileName),
										 static_cast<std::int32_t>(size >> kGigabyteShift),
										 size > kLba28MaxBytes ? "LBA48" : "LBA28"),
					file.FileName == image);
				paths.push_back(file.FileName);
			}
			// The two actions follow the images.
			options.emplace_back(Tr("Browse..."), false);
			options.emplace_back(Tr("Create New..."), false);
			ImGuiFullscreen::ShowChoiceDialog(Tr("HDD Image Selection"), false, std::move(options),
				[game, paths = std::move(paths)](std::int32_t index, const std::string&, bool) {
					if (index < 0)
						return;
					const std::size_t i = static_cast<std::size_t>(index);
					if (i < paths.size())
					{
						// "None" writes the empty path: the key stays, so a game file keeps no image.
						WriteImage(game, paths[i]);
						ImGuiFullscreen::CloseChoiceDialog();
					}
					else if (i == paths.size())
					{
						ImGuiFullscreen::CloseChoiceDialog();
						OpenImageBrowser(game);
					}
					else if (i == paths.size() + 1)
					{
						// CloseChoiceDialog does not say which dialog it means, and OpenSizeChoice
						// raises another choice dialog, so closing has to come first.
						ImGuiFullscreen::CloseChoiceDialog();
						OpenSizeChoice(game);
					}
				});
		}

		// The button shows the file name alone, but the full path is passed on, since
		// OpenImageChoice compares complete paths to mark the current image.
		void DrawHddSection(SettingsInterface* bsi, bool game)
		{
			ImGuiFullscreen::SectionHeading(Tr("Internal HDD"));
			DrawPageRow(bsi, kEnableHdd);
			const bool hddEnabled = ReadEffectiveBool(bsi, kHdd, "HddEnable");
			const std::string image = Lookup(bsi, kHdd, "HddFile", "");
			const std::string shown = image.empty() ? std::string(Tr("None")) : std::string(Path::FileNameOf(image));
			const std::string title = IconTitle(kIconImage, "HDD Image Selection");
			if (ImGuiFullscreen::ValueButton(title.c_str(), Tr("Changes the HDD image used for PS2 internal storage."),
					shown.c_str(), hddEnabled))
			{
				OpenImageChoice(image, game);
			}
		}
	} // namespace

	void DrawNetworkHDDSettingsPage()
	{
		// The pointer serves this frame only. The dialogs are given the game flag instead and
		// resolve the store again when the user answers.
		SettingsInterface* bsi = EditedSettings(true);
		const bool game = IsEditingGameSettings(bsi);
		ImGuiFullscreen::BeginButtonList(0);
		DrawNetworkSections(bsi, game);
		DrawHddSection(bsi, game);
		ImGuiFullscreen::EndButtonList();
	}

	// The name depends only on size and mode: 120 gives DEV9hdd_120GB_LBA28.raw and 200 gives
	// DEV9hdd_200GB_LBA48.raw. A second image of the same size therefore meets the first one and
	// needs confirmation; on a refusal neither the file nor the setting is touched.
	void CreateHddImage(std::int32_t sizeGb, bool game)
	{
		const bool lba48 = sizeGb > kLba28MaxGb;
		const std::string name = fmt::format("DEV9hdd_{}GB_{}.raw", sizeGb, lba48 ? "LBA48" : "LBA28");
		const std::string path = Path::JoinPath(DataFolders::DataRoot, name);
		if (!FileSystem::IsFile(path))
		{
			WriteImageAndCreate(path, sizeGb, lba48, game);
			return;
		}
		ImGuiFullscreen::ShowConfirmDialog(IconTitle(kIconFailure, "File Already Exists"),
			fmt::format(fmt::runtime(Tr("HDD image '{}' already exists. Do you want to overwrite it?")), name),
			[path, sizeGb, lba48, game](bool overwrite) {
				if (overwrite)
					WriteImageAndCreate(path, sizeGb, lba48, game);
			},
			true, fmt::format("{} Yes", kIconConfirm), fmt::format("{} No", kIconCancel));
	}

	void ResetNetworkAdapterListForTest()
	{
		// Clears the built flag along with the entries, so the next frame drawn with the network
		// enabled lists the host adapters afresh.
		s_adapterList = {};
	}
} // namespace FullscreenUI
