/*
 * Turns the raw configuration descriptors of a device into a UsbDescriptorSet. FromBytes cuts the
 * input into one slice per configuration by its total length, and ReadConfiguration walks each
 * slice descriptor by descriptor. Interfaces are first collected in one flat list, each with the
 * index of the association that claims it, and are sorted into groups or the plain list once the
 * slice has been read. Any error goes through Fail and ends the parse; the caller's set is written
 * only after the last configuration succeeded, so a failure leaves it as it was.
 */
#include "core/USB/UsbDescriptors.h"

#include "core/USB/UsbDevice.h"

#include "common/Error.h"

#include <fmt/format.h>

namespace
{
	constexpr std::size_t CONFIG_LENGTH = 9;
	constexpr std::size_t INTERFACE_LENGTH = 9;
	constexpr std::size_t ENDPOINT_LENGTH = 7;
	constexpr std::size_t ASSOCIATION_LENGTH = 8;
	constexpr std::size_t COMPANION_LENGTH = 6;

	// Low byte first: the bytes 0x19 0x00 give 25.
	std::uint16_t ReadLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

	// Returns false so that a check can store its message and leave in one statement.
	bool Fail(Error* error, std::string text)
	{
		Error::StoreTextMoved(error, std::move(text));
		return false;
	}

	// Interface entries of one configuration as they are read, with the association that claims
	// each (or -1).
	struct PendingInterface
	{
		UsbInterfaceEntry entry;
		// Index into the associations of the same configuration, which is also the index of the
		// group the entry ends up in.
		std::int32_t group;
	};

	struct Association
	{
		// Claims the interface numbers from first up to first + count - 1.
		std::uint8_t first;
		std::uint8_t count;
	};

	// Looks at the last interface only, whose endpoint list is complete once another interface
	// starts or the configuration ends; it is called at both points. The offset serves the message
	// alone.
	bool CheckEndpointCount(const std::vector<PendingInterface>& interfaces, std::size_t offset, Error* error)
	{
		if (interfaces.empty())
			return true;
		const UsbInterfaceEntry& last = interfaces.back().entry;
		if (last.endpoints.size() == last.bNumEndpoints)
			return true;
		return Fail(error, fmt::format("USB descriptors: interface {} alternate {} declares {} endpoints but has {} (offset {})",
							   last.bInterfaceNumber, last.bAlternateSetting, last.bNumEndpoints, last.endpoints.size(), offset));
	}

	bool ReadConfiguration(std::span<const std::uint8_t> bytes, UsbConfigurationEntry* config, Error* error)
	{
		// The fixed fields can be read unchecked because FromBytes has made sure that the slice
		// holds at least the nine bytes of a configuration descriptor.
		config->bNumInterfaces = bytes[4];
		config->bConfigurationValue = bytes[5];
		if (config->bNumInterfaces > USB_MAX_INTERFACES)
			return Fail(error, fmt::format("USB descriptors: configuration {} has {} interfaces, more than {}",
								   config->bConfigurationValue, config->bNumInterfaces, USB_MAX_INTERFACES));

		std::vector<PendingInterface> interfaces;
		std::vector<Association> associations;
		std::uint32_t interfaceMask = 0;
		// Starts behind the configuration descriptor by its own stated length, which may be more
		// than nine.
		std::size_t offset = bytes[0];
		while (offset < bytes.size())
		{
			const std::size_t left = bytes.size() - offset;
			if (left < 2)
				return Fail(error, fmt::format("USB descriptors: truncated descriptor at offset {}", offset));
			const std::uint8_t length = bytes[offset];
			const std::uint8_t type = bytes[offset + 1];
			// A length of 0 would keep the offset in place and the loop would not end; a length of
			// 1 would not even cover the type byte.
			if (length < 2)
				return Fail(error, fmt::format("USB descriptors: descriptor of length {} at offset {}", length, offset));
			if (length > left)
				return Fail(error, fmt::format("USB descriptors: descriptor at offset {} runs {} bytes past its configuration",
									   offset, length - left));
			const std::uint8_t* d = bytes.data() + offset;
			// Only a minimum is enforced. An endpoint descriptor of 9 bytes is read like one of 7,
			// and its last two bytes are skipped with the rest of its length.
			auto tooShort = [&](std::size_t minimum) {
				return Fail(error, fmt::format("USB descriptors: descriptor of type {:#04x} at offset {} is {} bytes, under {}",
									   type, offset, length, minimum));
			};
			switch (type)
			{
				case USB_DT_CONFIG:
					return Fail(error, fmt::format("USB descriptors: configuration descriptor inside another at offset {}", offset));
				case USB_DT_INTERFACE_ASSOCIATION:
					if (length < ASSOCIATION_LENGTH)
						return tooShort(ASSOCIATION_LENGTH);
					associations.push_back({d[2], d[3]});
					break;
				case USB_DT_INTERFACE:
				{
					if (length < INTERFACE_LENGTH)
						return tooShort(INTERFACE_LENGTH);
					if (!CheckEndpointCount(interfaces, offset, error))
						return false;
					// Keeps the shift below inside the mask and the number inside the device's
					// per-interface tables.
					if (d[2] >= USB_MAX_INTERFACES)
						return Fail(error, fmt::format("USB descriptors: interface number {} at offset {} is {} or more",
											   d[2], offset, USB_MAX_INTERFACES));
					// One bit per interface number, so several alternate settings of an interface
					// count once.
					interfaceMask |= 1u << d[2];
					PendingInterface pending;
					pending.entry.bInterfaceNumber = d[2];
					pending.entry.bAlternateSetting = d[3];
					pending.entry.bNumEndpoints = d[4];
					pending.entry.bInterfaceClass = d[5];
					pending.group = -1;
					// Only associations read so far are searched and the first match wins, so an
					// association has to precede its interfaces. With first 2 and count 2,
					// interface 3 matches (3 - 2 = 1) and interface 4 does not (4 - 2 = 2).
					for (std::size_t i = 0; i < associations.size(); i++)
					{
						if (d[2] >= associations[i].first && d[2] - associations[i].first < associations[i].count)
						{
							pending.group = static_cast<std::int32_t>(i);
							break;
						}
					}
					interfaces.push_back(std::move(pending));
					break;
				}
				case USB_DT_ENDPOINT:
				{
					if (length < ENDPOINT_LENGTH)
						return tooShort(ENDPOINT_LENGTH);
					if (interfaces.empty())
						return Fail(error, fmt::format("USB descriptors: endpoint outside an interface at offset {}", offset));
					UsbInterfaceEntry& owner = interfaces.back().entry;
					// Catches a surplus endpoint before it is stored; CheckEndpointCount later
					// catches missing ones.
					if (owner.endpoints.size() >= owner.bNumEndpoints)
						return Fail(error, fmt::format("USB descriptors: interface {} has more than its {} endpoints (offset {})",
											   owner.bInterfaceNumber, owner.bNumEndpoints, offset));
					// Number 0 is the control endpoint, which has a slot of its own. The low four
					// bits are the number: 0x81 is endpoint 1.
					if ((d[2] & 0xF) == 0)
						return Fail(error, fmt::format("USB descriptors: endpoint number 0 at offset {}", offset));
					owner.endpoints.push_back({d[2], d[3], ReadLE16(d + 4), 0});
					break;
				}
				case USB_DT_SS_ENDPOINT_COMPANION:
				{
					if (length < COMPANION_LENGTH)
						return tooShort(COMPANION_LENGTH);
					if (interfaces.empty() || interfaces.back().entry.endpoints.empty())
						return Fail(error, fmt::format("USB descriptors: endpoint companion without an endpoint at offset {}", offset));
					// A companion describes the endpoint read just before it.
					interfaces.back().entry.endpoints.back().bmCompanionAttributes = d[3];
					break;
				}
				default:
					// Class and vendor descriptors are the device type's business.
					break;
			}
			offset += length;
		}
		if (!CheckEndpointCount(interfaces, offset, error))
			return false;
		if (static_cast<std::uint32_t>(__builtin_popcount(interfaceMask)) > USB_MAX_INTERFACES)
			return Fail(error, "USB descriptors: more than 16 interfaces");

		// Sized by the associations, so one that claimed no interface still yields an empty group
		// and the indexes stay valid.
		config->groups.resize(associations.size());
		for (PendingInterface& pending : interfaces)
		{
			if (pending.group >= 0)
				config->groups[static_cast<std::size_t>(pending.group)].interfaces.push_back(std::move(pending.entry));
			else
				config->interfaces.push_back(std::move(pending.entry));
		}
		return true;
	}
} // namespace

bool UsbDescriptorSet::FromBytes(std::span<const std::uint8_t> bytes, UsbDescriptorSet* set, Error* error)
{
	UsbDescriptorSet result;
	std::size_t offset = 0;
	if (bytes.empty())
		return Fail(error, "USB descriptors: no configuration descriptor");
	while (offset < bytes.size())
	{
		const std::size_t left = bytes.size() - offset;
		const std::uint8_t* d = bytes.data() + offset;
		// The fields read below lie within these nine bytes.
		if (left < CONFIG_LENGTH)
			return Fail(error, fmt::format("USB descriptors: truncated configuration descriptor at offset {}", offset));
		if (d[1] != USB_DT_CONFIG)
			return Fail(error, fmt::format("USB descriptors: descriptor type {:#04x} at offset {} where a configuration belongs", d[1], offset));
		if (d[0] < CONFIG_LENGTH)
			return Fail(error, fmt::format("USB descriptors: configuration descriptor of length {} at offset {}", d[0], offset));
		// Counts the configuration descriptor and all that follows it: 9 bytes plus an interface
		// of 9 and an endpoint of 7 make 25, and the next configuration starts 25 bytes on.
		const std::size_t total = ReadLE16(d + 2);
		// Together with the length check above, this makes each round move the offset forward.
		if (total < d[0])
			return Fail(error, fmt::format("USB descriptors: configuration total length {} under its own length {} at offset {}",
								   total, d[0], offset));
		if (total > left)
			return Fail(error, fmt::format("USB descriptors: configuration at offset {} claims {} bytes, {} given", offset, total, left));
		UsbConfigurationEntry config;
		if (!ReadConfiguration(bytes.subspan(offset, total), &config, error))
			return false;
		result.configurations.push_back(std::move(config));
		offset += total;
	}
	*set = std::move(result);
	return true;
}
