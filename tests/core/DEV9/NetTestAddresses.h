#pragma once

#include "GuestFrames.h"

namespace kvex::test::NetTestAddresses
{
	// The guest's and the router's ends of the virtual network the packet and session tests use.
	inline const GuestFrames::Mac GuestMac = {0x00, 0x04, 0x1F, 0x82, 0x30, 0x31};
	inline const GuestFrames::Mac RouterMac = {0x76, 0x6D, 0xF4, 0x63, 0x30, 0x31};
	inline const GuestFrames::Ipv4 Guest = {192, 0, 2, 100};
	inline const GuestFrames::Ipv4 Router = {192, 0, 2, 1};

	// The host adapter's address and the remote end's, both on loopback, of the NAT sessions.
	inline const GuestFrames::Ipv4 HostAdapter = {127, 0, 0, 1};
	inline const GuestFrames::Ipv4 Remote = {127, 0, 0, 1};
} // namespace kvex::test::NetTestAddresses
