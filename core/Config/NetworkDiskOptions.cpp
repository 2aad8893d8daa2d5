/*
 * Moves the DEV9 network and hard disk options between their members and a settings store, with
 * one walk serving loading, saving and erasing. Addresses travel as dotted text: SyncAddress hands
 * the text to the wrapper and, on a load only, parses the result back into bytes. The host list is
 * stored as a count followed by one numbered section per host, so the count has to be settled
 * before the loop runs. EthLogDNS is walked before the hosts because the loop consults it.
 */
#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"
#include "common/SettingsWrapper.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
	using IPAddress = OlvixConfig::NetworkDiskOptions::IPAddress;

	constexpr const char* EmptyAddressText = "0.0.0.0";

	std::string FormatAddress(const IPAddress& address)
	{
		return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
	}

	bool IsDigit(char c)
	{
		return c >= '0' && c <= '9';
	}

	bool IsBlank(char c)
	{
		return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
	}

	// Four decimal numbers of 0 to 255 joined by points; blanks may precede a number and
	// whatever follows the fourth is ignored. A number above 255 is refused rather than wrapped
	// into a byte.
	std::optional<IPAddress> ParseAddress(std::string_view text)
	{
		IPAddress address{};
		std::size_t pos = 0;
		for (std::size_t part = 0; part < address.size(); part++)
		{
			if (part > 0)
			{
				// The point must follow the digits directly, since blanks are skipped only after
				// it: "10. 0.0.1" parses, "10 .0.0.1" does not.
				if (pos >= text.size() || text[pos] != '.')
					return std::nullopt;
				pos++;
			}
			while (pos < text.size() && IsBlank(text[pos]))
				pos++;
			const std::size_t start = pos;
			std::uint32_t value = 0;
			while (pos < text.size() && IsDigit(text[pos]))
			{
				value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
				// Checking after each digit keeps value at 2559 or less, so a long run of digits
				// cannot overflow it; "2560" is refused at its third digit.
				if (value > 255)
					return std::nullopt;
				pos++;
			}
			// No digit was read, as in "1..2.3" or a text that ends early.
			if (pos == start)
				return std::nullopt;
			address[part] = static_cast<std::uint8_t>(value);
		}
		return address;
	}

	// The text of an address entry: the address when saving, else the empty address, which a
	// load replaces by what it finds.
	void SyncAddress(SettingsWrapper& wrap, const char* section, const char* key, IPAddress& address)
	{
		// A load starts from zeros rather than from the member, so an absent key resets the
		// address instead of keeping the old one.
		std::string text = wrap.SavesValues() ? FormatAddress(address) : std::string(EmptyAddressText);
		wrap.SyncString(section, key, text, text);
		// Saving and erasing stop here and leave the member untouched.
		if (!wrap.LoadsValues())
			return;

		if (const std::optional<IPAddress> parsed = ParseAddress(text))
		{
			address = *parsed;
		}
		else
		{
			Logging::InfoErrorPrintf("Invalid IP address in settings file");
			address = IPAddress{};
		}
	}
} // namespace

// EthApi is an index into this list while the file stores the name, so the order must match the
// numbers in use, and a renamed entry no longer matches older files.
const char* const OlvixConfig::NetworkDiskOptions::EthApiNames[] = {
	"Unset", "PCAP Bridged", "PCAP Switched", "TAP", "Sockets", nullptr};

const char* const OlvixConfig::NetworkDiskOptions::DNSModeNames[] = {"Manual", "Auto", "Internal", nullptr};

void OlvixConfig::NetworkDiskOptions::SyncWithSettings(SettingsWrapper& wrap)
{
	constexpr const char* EthSection = "DEV9/Eth";
	wrap.SyncBool(EthSection, "EthEnable", EthEnable, EthEnable);
	wrap.SyncEnumByName(EthSection, "EthApi", EthApi, EthApiNames, EthApi);
	wrap.SyncString(EthSection, "EthDevice", EthDevice, EthDevice);
	wrap.SyncBool(EthSection, "EthLogDHCP", EthLogDHCP, EthLogDHCP);
	wrap.SyncBool(EthSection, "EthLogDNS", EthLogDNS, EthLogDNS);
	wrap.SyncBool(EthSection, "InterceptDHCP", InterceptDHCP, InterceptDHCP);

	SyncAddress(wrap, EthSection, "PS2IP", PS2IP);
	SyncAddress(wrap, EthSection, "Mask", Mask);
	SyncAddress(wrap, EthSection, "Gateway", Gateway);
	SyncAddress(wrap, EthSection, "DNS1", DNS1);
	SyncAddress(wrap, EthSection, "DNS2", DNS2);

	wrap.SyncBool(EthSection, "AutoMask", AutoMask, AutoMask);
	wrap.SyncBool(EthSection, "AutoGateway", AutoGateway, AutoGateway);
	wrap.SyncEnumByName(EthSection, "ModeDNS1", ModeDNS1, DNSModeNames, ModeDNS1);
	wrap.SyncEnumByName(EthSection, "ModeDNS2", ModeDNS2, DNSModeNames, ModeDNS2);

	// Must come before the count is taken: the loop appends, and an absent "Count" then means no
	// hosts.
	if (wrap.LoadsValues())
		EthHosts.clear();

	std::int32_t count = static_cast<std::int32_t>(EthHosts.size());
	wrap.SyncInt("DEV9/Eth/Hosts", "Count", count, count);
	// Only the upper end needs a limit, because a negative count simply runs the loop zero times.
	if (wrap.LoadsValues() && count > MaxHostEntries)
	{
		Logging::InfoWarningPrintf("DEV9: %d host entries in settings file, reading the first %d.", count, MaxHostEntries);
		count = MaxHostEntries;
	}

	for (std::int32_t i = 0; i < count; i++)
	{
		const std::string section = fmt::format("DEV9/Eth/Hosts/Host{}", i);
		// A load begins with a blank entry, so keys missing from the section leave empty texts and
		// a disabled host.
		HostEntry entry = wrap.SavesValues() ? EthHosts[static_cast<std::size_t>(i)] : HostEntry();
		wrap.SyncString(section.c_str(), "Url", entry.Url, entry.Url);
		wrap.SyncString(section.c_str(), "Desc", entry.Desc, entry.Desc);
		SyncAddress(wrap, section.c_str(), "Address", entry.Address);
		wrap.SyncBool(section.c_str(), "Enabled", entry.Enabled, entry.Enabled);

		if (wrap.LoadsValues())
		{
			// Logged before the entry is moved into the list, which would leave its strings
			// unspecified.
			if (EthLogDNS && entry.Enabled)
				Logging::InfoPrintf("DEV9: Host entry %i: url %s mapped to %s", i, entry.Url.c_str(), FormatAddress(entry.Address).c_str());
			EthHosts.push_back(std::move(entry));
		}
	}

	constexpr const char* HddSection = "DEV9/Hdd";
	wrap.SyncBool(HddSection, "HddEnable", HddEnable, HddEnable);
	wrap.SyncString(HddSection, "HddFile", HddFile, HddFile);
}
