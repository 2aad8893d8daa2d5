// Descriptor sets read from raw configuration descriptors: the printer model's, hand-made sets
// with interface associations and SuperSpeed companions, and damaged descriptors refused.
#include "core/USB/UsbDescriptors.h"
#include "core/USB/UsbHostHelpers.h"

#include "common/Error.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	namespace
	{
		using Bytes = std::vector<std::uint8_t>;

		// Prepends a 9-byte configuration header whose total length, low byte first, is worked out
		// from the body: 16 bytes of body give 25. A case that needs a wrong total patches byte 2
		// afterwards. `interfaces` is written as given and not compared with the body, so a test
		// can declare a count the body does not match.
		Bytes Config(std::uint8_t value, std::uint8_t interfaces, const Bytes& body)
		{
			const std::size_t total = 9 + body.size();
			Bytes bytes = {0x09, USB_DT_CONFIG, static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8),
				interfaces, value, 0x00, 0x80, 0x32};
			bytes.insert(bytes.end(), body.begin(), body.end());
			return bytes;
		}

		// `endpoints` is only the declared count; the endpoint descriptors have to be joined on
		// separately, which lets the damaged cases declare too many or too few.
		Bytes Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints, std::uint8_t cls = 0xFF)
		{
			return {0x09, USB_DT_INTERFACE, number, alternate, endpoints, cls, 0x00, 0x00, 0x00};
		}

		// `size` is the raw 16-bit field, stored low byte first, so 0x0400 becomes 0x00, 0x04.
		Bytes Endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t size)
		{
			return {0x07, USB_DT_ENDPOINT, address, attributes, static_cast<std::uint8_t>(size),
				static_cast<std::uint8_t>(size >> 8), 0x01};
		}

		Bytes Join(std::initializer_list<Bytes> parts)
		{
			Bytes all;
			for (const Bytes& part : parts)
				all.insert(all.end(), part.begin(), part.end());
			return all;
		}
	} // namespace

	TEST(UsbDescriptors, PrinterModelDescriptors)
	{
		const auto& bytes = UsbPrinterModels()[0].configurationDescriptor;
		UsbDescriptorSet set;
		Error error;
		ASSERT_TRUE(UsbDescriptorSet::FromBytes(bytes, &set, &error)) << error.GetDescription();
		ASSERT_EQ(set.configurations.size(), 1u);
		const UsbConfigurationEntry& config = set.configurations[0];
		EXPECT_EQ(config.bConfigurationValue, 1);
		EXPECT_EQ(config.bNumInterfaces, 1);
		EXPECT_TRUE(config.groups.empty());
		ASSERT_EQ(config.interfaces.size(), 1u);
		const UsbInterfaceEntry& printer = config.interfaces[0];
		EXPECT_EQ(printer.bInterfaceClass, 7);
		ASSERT_EQ(printer.endpoints.size(), 2u);
		EXPECT_EQ(printer.endpoints[0].bEndpointAddress, 0x01);
		EXPECT_EQ(printer.endpoints[0].bmAttributes, 2);
		EXPECT_EQ(printer.endpoints[0].wMaxPacketSize, 64);
		EXPECT_EQ(printer.endpoints[1].bEndpointAddress, 0x82);
		EXPECT_EQ(printer.endpoints[1].bmAttributes, 2);
		EXPECT_EQ(printer.endpoints[1].wMaxPacketSize, 64);
	}

	TEST(UsbDescriptors, GroupsCompanionsAndSeveralConfigurations)
	{
		// Covers two interface numbers starting at 1. Interface 2 appears with two alternate
		// settings, so the group ends up with three entries, while interface 0 stays in the
		// configuration's own list.
		const Bytes association = {0x08, USB_DT_INTERFACE_ASSOCIATION, 1, 2, 0x01, 0x00, 0x00, 0x00};
		// The fourth byte, 0x04, is the attribute value expected back from the endpoint that this
		// descriptor follows.
		const Bytes companion = {0x06, USB_DT_SS_ENDPOINT_COMPANION, 0x00, 0x04, 0x00, 0x00};
		// A descriptor type the set has no entry for; it must be stepped over by its length
		// without disturbing the interfaces around it.
		const Bytes classSpecific = {0x05, 0x24, 0x00, 0x10, 0x01};
		// Declares 3 interfaces although four interface descriptors follow: the count is of
		// interface numbers, and an alternate setting adds none.
		const Bytes first = Config(1, 3,
			Join({Interface(0, 0, 1), Endpoint(0x81, 3, 8), association, Interface(1, 0, 0, 1), classSpecific,
				Interface(2, 0, 0), Interface(2, 1, 1), Endpoint(0x82, 2, 0x0400), companion}));
		const Bytes second = Config(2, 1, Join({Interface(0, 0, 0)}));
		UsbDescriptorSet set;
		Error error;
		// The two configurations lie back to back, so the first one's total length is what tells
		// where the second begins.
		ASSERT_TRUE(UsbDescriptorSet::FromBytes(Join({first, second}), &set, &error)) << error.GetDescription();
		ASSERT_EQ(set.configurations.size(), 2u);
		const UsbConfigurationEntry& config = set.configurations[0];
		ASSERT_EQ(config.groups.size(), 1u);
		ASSERT_EQ(config.groups[0].interfaces.size(), 3u);
		EXPECT_EQ(config.groups[0].interfaces[0].bInterfaceNumber, 1);
		EXPECT_EQ(config.groups[0].interfaces[2].bAlternateSetting, 1);
		EXPECT_EQ(config.groups[0].interfaces[2].endpoints[0].bmCompanionAttributes, 0x04);
		ASSERT_EQ(config.interfaces.size(), 1u);
		EXPECT_EQ(config.interfaces[0].bInterfaceNumber, 0);
		EXPECT_EQ(set.configurations[1].bConfigurationValue, 2);
	}

	TEST(UsbDescriptors, DamagedDescriptorsAreRefused)
	{
		// 25 bytes: configuration header at 0, interface at 9, endpoint at 18. The damaged copies
		// below patch single bytes at these offsets.
		const Bytes good = Config(1, 1, Join({Interface(0, 0, 1), Endpoint(0x81, 2, 64)}));
		struct Case
		{
			const char* name;
			Bytes bytes;
			// A fragment searched for in the error's description, so the rest of the wording may
			// change without failing the case.
			const char* message;
		};
		Bytes overlong = good;
		overlong[9 + 9] = 8; // the endpoint claims a byte past the configuration
		Bytes zeroLength = good;
		// A walk that advances by each descriptor's length would stay at offset 9 forever if a
		// length of 0 were accepted.
		zeroLength[9] = 0;
		Bytes totalTooLong = good;
		totalTooLong[2] = static_cast<std::uint8_t>(good.size() + 1);
		Bytes totalShort = good;
		// 5 is less than the 9 bytes of the configuration header itself.
		totalShort[2] = 5;
		// Entries 0 to 15 are interfaces 0 to 15 at alternate 0, and entry 16 wraps round to
		// interface 0, alternate 1.
		Bytes seventeen;
		for (std::uint8_t i = 0; i < 17; i++)
		{
			const Bytes one = Interface(static_cast<std::uint8_t>(i % 16), i / 16, 0);
			seventeen.insert(seventeen.end(), one.begin(), one.end());
		}
		const Case cases[] = {
			{"empty", {}, "no configuration descriptor"},
			{"truncated header", Bytes(good.begin(), good.begin() + 5), "truncated configuration descriptor"},
			{"truncated body", Bytes(good.begin(), good.end() - 1), "claims 25 bytes, 24 given"},
			{"total past the bytes", totalTooLong, "claims 26 bytes, 25 given"},
			{"total under the header", totalShort, "under its own length"},
			{"overlong descriptor", overlong, "runs 1 bytes past its configuration"},
			{"zero-length descriptor", zeroLength, "descriptor of length 0"},
			{"not a configuration", Interface(0, 0, 0), "where a configuration belongs"},
			{"short interface", Config(1, 1, Bytes{0x05, USB_DT_INTERFACE, 0, 0, 0}), "under 9"},
			{"short endpoint", Config(1, 1, Join({Interface(0, 0, 1), Bytes{0x04, USB_DT_ENDPOINT, 0x81, 2}})), "under 7"},
			{"endpoint outside an interface", Config(1, 1, Endpoint(0x81, 2, 64)), "endpoint outside an interface"},
			{"too many endpoints", Config(1, 1, Join({Interface(0, 0, 0), Endpoint(0x81, 2, 64)})), "more than its 0 endpoints"},
			{"too few endpoints", Config(1, 1, Interface(0, 0, 2)), "declares 2 endpoints but has 0"},
			{"interface number 16", Config(1, 1, Interface(16, 0, 0)), "interface number 16"},
			{"17 interfaces declared", Config(1, 17, Bytes{}), "17 interfaces"},
			{"companion first", Config(1, 1, Join({Interface(0, 0, 0), Bytes{0x06, USB_DT_SS_ENDPOINT_COMPANION, 0, 0, 0, 0}})),
				"companion without an endpoint"},
			{"nested configuration", Config(1, 1, Config(2, 0, {})), "inside another"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			UsbDescriptorSet set;
			// Three placeholder entries make it visible if a failed parse clears or partly fills
			// the output.
			set.configurations.resize(3);
			Error error;
			EXPECT_FALSE(UsbDescriptorSet::FromBytes(c.bytes, &set, &error));
			EXPECT_NE(error.GetDescription().find(c.message), std::string::npos) << error.GetDescription();
			// A refused set leaves the output as it was.
			EXPECT_EQ(set.configurations.size(), 3u);
		}
		// Sixteen alternate entries of sixteen different interfaces are fine.
		UsbDescriptorSet set;
		// Cutting the last 9 bytes drops the wrapped entry, leaving interfaces 0 to 15, the
		// highest number accepted. The null error pointer shows that a caller may do without the
		// message.
		EXPECT_TRUE(UsbDescriptorSet::FromBytes(Config(1, 16, Bytes(seventeen.begin(), seventeen.end() - 9)), &set, nullptr));
	}
} // namespace kvex::test
