#pragma once

#include <array>
#include <cstdint>

class StateWrapper;
struct USBPacket;

// The parts of the save-state block "USB" (UsbSaveLoadState in USB.h).

// The USB clocks and the controller ("USBOHCI"): false when the marker was not written or does
// not match. HcRhStatus is not part of it.
bool UsbTransferControllerState(StateWrapper& sw);

// The controller's packet ("USBPacket"), tied to the endpoint of a front port's device by the
// port and the endpoint's index (0 control, 1-15 IN, 16-30 OUT). `ports` tells which ports'
// devices were saved or loaded. False when the marker does not match or, when loading, the
// packet cannot be restored.
bool UsbTransferPacketState(USBPacket& packet, StateWrapper& sw, const std::array<bool, 2>& ports);
