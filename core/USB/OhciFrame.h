#pragma once

#include <cstdint>

struct OhciController;

// The OHCI controller's work at the end of each frame: the periodic list of the frame, the
// control and bulk lists, general and isochronous transfer descriptors in IOP memory, the done
// queue and the frame number in the HCCA. Every guest address is checked against IOP RAM; a
// descriptor or buffer outside it stops the bus through ohci_die.

// Called by the frame timer once the frame's clocks have run out (eofCountdown already 0).
void OhciEndFrame(OhciController& ohci);

// Serves one ED list; true when an ED had TDs. `completion` is set when an in-flight packet has
// completed and its TD can be finished.
bool OhciWalkList(OhciController& ohci, std::uint32_t head, bool completion);

// The control and bulk part of the end of frame; also run when the packet in flight completes.
void OhciServeControlAndBulk(OhciController& ohci, bool completion);

// Moves `length` bytes between a TD buffer (first address up to the end of its page, the rest at
// the start of the end address's page) and the transfer buffer. False when a part lies outside
// IOP RAM.
bool OhciCopyBuffer(OhciController& ohci, std::uint32_t first, std::uint32_t end, std::uint32_t length, bool toGuest);
