#pragma once

#include <array>
#include <cstdint>

class StateWrapper;

// The multitap of one console port: which of its four slots the port's next controller transfer
// and next memory-card transfer address. SIO2 transfers with device byte 0x21 select them. The
// selections survive a VM boot; only the select commands and restored states change them.
class MultitapProtocol
{
public:
	// The command of the transfer in the SIO2 input FIFO (after its device byte), answered into the
	// output FIFO; `enabled` is whether the port has a multitap.
	void SendToMultitap(bool enabled);
	std::uint8_t GetPadSlot() const { return m_padSlot; }
	std::uint8_t GetMemcardSlot() const { return m_memcardSlot; }
	// The "Multitap" block; restored slots above 3 fail it and change nothing.
	bool SaveLoadState(class StateWrapper& sw);

private:
	void Probe(bool enabled);
	void SelectSlot(bool enabled, std::uint8_t& target);

	std::uint8_t m_padSlot = 0;
	std::uint8_t m_memcardSlot = 0;
};

// Index: console port.
extern std::array<MultitapProtocol, 2> g_MultitapPorts;

// Whether the configuration plugs a multitap into the port.
bool MultitapEnabled(std::uint32_t port);
