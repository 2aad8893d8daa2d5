#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class Error;

// The static descriptors of a USB device type, as far as the device core uses them to select a
// configuration and alternate settings. Field names are those of the USB descriptors.

struct UsbEndpointEntry
{
	std::uint8_t bEndpointAddress = 0;
	std::uint8_t bmAttributes = 0;
	std::uint16_t wMaxPacketSize = 0;
	// bmAttributes of the SuperSpeed endpoint companion; 0 without one.
	std::uint8_t bmCompanionAttributes = 0;
};

struct UsbInterfaceEntry
{
	std::uint8_t bInterfaceNumber = 0;
	std::uint8_t bAlternateSetting = 0;
	std::uint8_t bNumEndpoints = 0;
	std::uint8_t bInterfaceClass = 0;
	std::vector<UsbEndpointEntry> endpoints;
};

// The interfaces an interface association descriptor binds into one function.
struct UsbInterfaceGroup
{
	std::vector<UsbInterfaceEntry> interfaces;
};

struct UsbConfigurationEntry
{
	std::uint8_t bNumInterfaces = 0;
	std::uint8_t bConfigurationValue = 0;
	std::vector<UsbInterfaceGroup> groups;
	std::vector<UsbInterfaceEntry> interfaces;
};

struct UsbDescriptorSet
{
	std::vector<UsbConfigurationEntry> configurations;

	// Reads one or more configuration descriptors, each followed by its interface association,
	// interface, endpoint and SuperSpeed endpoint companion descriptors (others are skipped), as
	// a device sends them. Every length is checked against the bytes given: truncated, overlong
	// or zero-length descriptors, endpoints outside an interface, endpoint counts that differ
	// from bNumEndpoints and more than 16 interfaces are refused.
	static bool FromBytes(std::span<const std::uint8_t> bytes, UsbDescriptorSet* set, Error* error);
};

// Descriptor types.
inline constexpr std::uint8_t USB_DT_DEVICE = 1;
inline constexpr std::uint8_t USB_DT_CONFIG = 2;
inline constexpr std::uint8_t USB_DT_INTERFACE = 4;
inline constexpr std::uint8_t USB_DT_ENDPOINT = 5;
inline constexpr std::uint8_t USB_DT_INTERFACE_ASSOCIATION = 0x0B;
inline constexpr std::uint8_t USB_DT_SS_ENDPOINT_COMPANION = 0x30;
