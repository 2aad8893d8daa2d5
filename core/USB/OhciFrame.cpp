/*
 * Carries out the work of a USB frame on descriptors held in IOP RAM. OhciEndFrame walks the
 * periodic list, then the control and bulk lists, publishes the frame number and the done queue,
 * and starts the next frame. OhciWalkList goes from ED to ED and hands the TD at the head of a
 * queue to OhciRunGeneralTd or OhciRunIsoTd, which move data through the controller's single
 * transferBuffer. One general transfer at a time may wait at a device; its completion comes back
 * through OhciServeControlAndBulk. A descriptor or data address outside RAM ends in ohci_die,
 * which stops the bus.
 */
#include "core/USB/OhciFrame.h"

#include "core/IOP/IopMemory.h"
#include "core/Memory/RamSize.h"
#include "core/USB/OhciController.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Ends just after the done head word, 0x84 + 4, the last field used here.
	constexpr std::uint32_t HCCA_SIZE = 0x88;
	constexpr std::uint32_t HCCA_FRAME_NUMBER = 0x80;
	constexpr std::uint32_t HCCA_DONE_HEAD = 0x84;
	constexpr std::uint32_t HCCA_INTERRUPT_ENTRIES = 32;
	// Must equal the constant of the same name in OhciController.cpp. It is also the largest value
	// of the 3-bit DI field, so a TD with DI 7 never lowers the countdown.
	constexpr std::int32_t DONE_NOTHING_PENDING = 7;
	// EDs visited per walk: a list that loops back on itself still ends.
	constexpr int MAX_EDS_PER_WALK = 32;
	// TDs served per ED and walk: a chain that never reaches TailP cannot hold the IOP thread.
	constexpr int MAX_TDS_PER_ED = 256;
	constexpr std::uint32_t PAGE_MASK = 0xFFFFF000;
	constexpr std::uint32_t PAGE_OFFSET = 0xFFF;

	// ED word 0.
	constexpr std::uint32_t ED_FA_MASK = 0x7F;
	constexpr std::uint32_t ED_EN_SHIFT = 7;
	constexpr std::uint32_t ED_D_SHIFT = 11;
	constexpr std::uint32_t ED_K = 1u << 14;
	constexpr std::uint32_t ED_F = 1u << 15;
	constexpr std::uint32_t ED_MPS_SHIFT = 16;
	// ED word 2.
	constexpr std::uint32_t ED_H = 0x1;
	constexpr std::uint32_t ED_C = 0x2;
	constexpr std::uint32_t ED_PTR_MASK = 0xFFFFFFF0;

	// General TD word 0.
	constexpr std::uint32_t TD_R = 1u << 18;
	constexpr std::uint32_t TD_DP_SHIFT = 19;
	constexpr std::uint32_t TD_DI_SHIFT = 21;
	constexpr std::uint32_t TD_EC_SHIFT = 26;
	constexpr std::uint32_t TD_CC_SHIFT = 28;
	// What a successful TD keeps of its flags: CC, EC and T bit 24 cleared.
	constexpr std::uint32_t TD_SUCCESS_KEEP = 0x02FFFFFF;

	// Isochronous TD word 0.
	constexpr std::uint32_t ITD_SF_MASK = 0xFFFF;
	constexpr std::uint32_t ITD_FC_SHIFT = 24;

	// Condition codes.
	constexpr std::uint32_t CC_NOERROR = 0;
	constexpr std::uint32_t CC_STALL = 4;
	constexpr std::uint32_t CC_DEVICENOTRESPONDING = 5;
	constexpr std::uint32_t CC_UNDEXPETEDPID = 7;
	constexpr std::uint32_t CC_DATAOVERRUN = 8;
	constexpr std::uint32_t CC_DATAUNDERRUN = 9;

	// Direction codes of ED D and TD DP.
	constexpr std::uint32_t DIR_SETUP = 0;
	constexpr std::uint32_t DIR_OUT = 1;
	constexpr std::uint32_t DIR_IN = 2;

	// Callers turn away direction 3 beforehand, so the last branch stands for DIR_IN alone.
	std::int32_t PidOf(std::uint32_t direction)
	{
		return direction == DIR_SETUP ? USB_TOKEN_SETUP : direction == DIR_OUT ? USB_TOKEN_OUT : USB_TOKEN_IN;
	}

	// Flags 0x0880, for example, give endpoint 1 at shift 7 with width 4, and DIR_OUT at shift 11
	// with width 2.
	std::uint32_t Bits(std::uint32_t value, std::uint32_t shift, std::uint32_t width)
	{
		return (value >> shift) & ((1u << width) - 1);
	}

	// Whether [address, address + length) lies in IOP RAM; computed in 64 bits so that no
	// address near 2^32 wraps into it.
	bool InRam(std::uint32_t address, std::uint64_t length)
	{
		return IopMemory::Block() != nullptr && static_cast<std::uint64_t>(address) + length <= IopRamSize();
	}

	// On failure the output is left untouched, which OhciEndFrame relies on when it presets the
	// list head to 0.
	bool ReadGuest(std::uint32_t address, void* out, std::uint32_t length)
	{
		if (!InRam(address, length))
			return false;
		std::memcpy(out, IopMemory::Block() + address, length);
		return true;
	}

	bool WriteGuest(std::uint32_t address, const void* in, std::uint32_t length)
	{
		if (!InRam(address, length))
			return false;
		std::memcpy(IopMemory::Block() + address, in, length);
		return true;
	}

	// These structs are copied to and from guest memory as raw bytes, so member order and size are
	// the guest's layout.
	struct Ed
	{
		std::uint32_t flags, tailP, headP, nextEd;
	};

	struct Td
	{
		std::uint32_t flags, cbp, nextTd, be;
	};

	struct IsoTd
	{
		std::uint32_t flags, bp0, nextTd, be;
		// Holds a packet's start offset until its frame is served, then that packet's status word.
		std::uint16_t offset[8];
	};
	static_assert(sizeof(Ed) == 16 && sizeof(Td) == 16 && sizeof(IsoTd) == 32);

	// Continue goes on with whatever TD is now at the head of the same ED; Stop leaves that ED for
	// this walk.
	enum class Next
	{
		Continue,
		Stop,
	};

	// Bytes between a first and an end address that may lie in two pages.
	bool BufferLength(OhciController& ohci, std::uint32_t first, std::uint32_t end, std::uint32_t* length)
	{
		*length = 0;
		// A zero pointer means an empty buffer, which is a valid transfer of length 0.
		if (first == 0 || end == 0)
			return true;
		// Counts the tail of the first page plus the head of the second. From 0x1FF0 to 0x500F
		// that is 0x00F + 0x1001 - 0xFF0 = 32 bytes, 16 in either page.
		if ((first & PAGE_MASK) != (end & PAGE_MASK))
			*length = (end & PAGE_OFFSET) + 0x1001 - (first & PAGE_OFFSET);
		else if (first > end)
		{
			ohci_die(ohci);
			return false;
		}
		else
			*length = end - first + 1;
		*length = std::min(*length, OHCI_TRANSFER_BUFFER_SIZE);
		return true;
	}

	// Moves the TD from the front of its ED's queue to the front of the done queue, so the latest
	// one retired comes first. nextTd is reused as the done link, so the caller must write the TD
	// back afterwards.
	void Retire(OhciController& ohci, Ed& ed, std::uint32_t address, std::uint32_t& nextTd, std::uint32_t di)
	{
		ed.headP = (nextTd & ED_PTR_MASK) | (ed.headP & (ED_H | ED_C));
		nextTd = ohci.doneHead;
		ohci.doneHead = address;
		// The shortest delay wins: with 3 frames to go, retiring a TD with DI 1 brings the
		// countdown down to 1.
		if (static_cast<std::int32_t>(di) < ohci.doneCountdown)
			ohci.doneCountdown = static_cast<std::int32_t>(di);
	}

	USBDevice* DeviceAndEndpoint(OhciController& ohci, const Ed& ed, std::int32_t pid, UsbEndpointSlot** endpoint)
	{
		USBDevice* device = OhciLocateDevice(ohci, static_cast<std::uint8_t>(ed.flags & ED_FA_MASK));
		if (!device)
			return nullptr;
		*endpoint = UsbGetEndpoint(device, pid, static_cast<std::int32_t>(Bits(ed.flags, ED_EN_SHIFT, 4)));
		return *endpoint ? device : nullptr;
	}

	void FlushQueue(USBDevice* device, UsbEndpointSlot* endpoint)
	{
		if (device->flushQueue)
			device->flushQueue(device, endpoint);
	}

	// Folds status and byte count into one number; the callers treat negative values as errors.
	std::int32_t PacketResult(const USBPacket& packet)
	{
		return packet.status != USB_RET_SUCCESS ? packet.status : packet.actualLength;
	}

	// Runs the TD at the head of the ED, or finishes it if it is the one in flight, which is
	// decided by comparing its address with inFlightTd. A TD that cannot run yet is left in place
	// for a later walk.
	Next OhciRunGeneralTd(OhciController& ohci, Ed& ed, bool completion)
	{
		const std::uint32_t address = ed.headP & ED_PTR_MASK;
		// inFlightTd 0 means none in flight, also for a TD at address 0.
		completion = ohci.inFlightTd != 0 && address == ohci.inFlightTd;
		if (completion && !ohci.inFlightCompleted)
			return Next::Stop;
		Td td;
		if (!ReadGuest(address, &td, sizeof(td)))
		{
			ohci_die(ohci);
			return Next::Stop;
		}
		const std::uint32_t edDirection = Bits(ed.flags, ED_D_SHIFT, 2);
		// The ED's direction wins if it is IN or OUT; otherwise the TD names its own, as control
		// transfers need.
		const std::uint32_t direction =
			(edDirection == DIR_OUT || edDirection == DIR_IN) ? edDirection : Bits(td.flags, TD_DP_SHIFT, 2);
		if (direction > DIR_IN)
			return Next::Stop;
		const std::int32_t pid = PidOf(direction);

		std::uint32_t length = 0;
		if (!BufferLength(ohci, td.cbp, td.be, &length))
			return Next::Stop;
		std::uint32_t packetLength = length;
		if (direction != DIR_IN)
		{
			// Outgoing data is sent one maximum-size packet per pass, while IN asks for the whole
			// buffer at once. On completion the data is not fetched again, since the device
			// already had it.
			packetLength = std::min(length, Bits(ed.flags, ED_MPS_SHIFT, 11));
			if (!completion && !OhciCopyBuffer(ohci, td.cbp, td.be, packetLength, false))
			{
				ohci_die(ohci);
				return Next::Stop;
			}
		}

		if (completion)
		{
			ohci.inFlightTd = 0;
			ohci.inFlightCompleted = false;
		}
		else
		{
			// There is one packet record and one buffer, so another TD has to wait until the
			// pending one is finished.
			if (ohci.inFlightTd != 0)
				return Next::Stop;
			UsbEndpointSlot* endpoint = nullptr;
			USBDevice* device = DeviceAndEndpoint(ohci, ed, pid, &endpoint);
			if (!device)
				return Next::Stop;
			const std::uint32_t di = Bits(td.flags, TD_DI_SHIFT, 3);
			UsbInitPacket(&ohci.packet, pid, endpoint, 0, address, (td.flags & TD_R) == 0, di == 0);
			UsbSetPacketBuffer(&ohci.packet, ohci.transferBuffer.data(), packetLength);
			UsbSubmitPacket(device, &ohci.packet);
			if (ohci.packet.status == USB_RET_ASYNC)
			{
				// 0 marks no transfer in flight, so a TD at address 0 cannot wait as one: left with
				// the device, its packet would complete for no transfer (and its completion be taken
				// for the next one's) and be set up again while still queued. It is taken back and
				// the TD offered again at the next frame, as after a NAK.
				if (address == 0)
					UsbCancelPacket(&ohci.packet);
				FlushQueue(device, endpoint);
				// headP has not moved, so the walk made on completion finds this TD at the head
				// again.
				ohci.inFlightTd = address;
				return Next::Stop;
			}
		}

		std::int32_t ret = PacketResult(ohci.packet);
		if (ret >= 0)
		{
			if (direction == DIR_IN)
			{
				// A device never hands back more than the packet held.
				ret = std::min<std::int32_t>(ret, static_cast<std::int32_t>(packetLength));
				if (!OhciCopyBuffer(ohci, td.cbp, td.be, static_cast<std::uint32_t>(ret), true))
				{
					ohci_die(ohci);
					return Next::Stop;
				}
			}
			else
			{
				// A successful outgoing packet counts as fully sent, whatever count the device
				// gave.
				ret = static_cast<std::int32_t>(packetLength);
			}
		}

		const std::uint32_t di = Bits(td.flags, TD_DI_SHIFT, 3);
		if (ret == static_cast<std::int32_t>(packetLength) || (direction == DIR_IN && ret >= 0 && (td.flags & TD_R)))
		{
			const std::uint32_t moved = static_cast<std::uint32_t>(ret);
			// A cbp of 0 tells the guest that the buffer was used up. Otherwise cbp moves on,
			// hopping to be's page when it crosses the first one: cbp 0x1FF0 and be 0x500F with
			// 0x18 bytes moved give 0x5008.
			if (moved == length)
				td.cbp = 0;
			else if (((td.cbp & PAGE_OFFSET) + moved) > PAGE_OFFSET)
				td.cbp = (td.be & PAGE_MASK) + ((td.cbp + moved) & PAGE_OFFSET);
			else
				td.cbp += moved;
			td.flags &= TD_SUCCESS_KEEP;
			// With a maximum packet of 64, a 100-byte TD stays at the head after the first 64
			// bytes, and the next pass sends the other 36.
			if (direction != DIR_IN && moved != length)
			{
				// The rest of the buffer goes in the next packet of this TD.
				if (!WriteGuest(address, &td, sizeof(td)))
				{
					ohci_die(ohci);
					return Next::Stop;
				}
				return Next::Continue;
			}
			ed.headP &= ~ED_C;
			Retire(ohci, ed, address, td.nextTd, di);
		}
		else
		{
			// Stands for a short IN packet when the TD's R bit does not allow one.
			std::uint32_t cc = CC_DATAUNDERRUN;
			if (ret < 0)
			{
				switch (ret)
				{
					case USB_RET_IOERROR:
					case USB_RET_NODEV: cc = CC_DEVICENOTRESPONDING; break;
					case USB_RET_BABBLE: cc = CC_DATAOVERRUN; break;
					case USB_RET_STALL: cc = CC_STALL; break;
					// Nothing has been written back at this point, so the TD is simply tried again
					// on a later walk.
					case USB_RET_NAK: return Next::Stop;
					default:
						cc = CC_UNDEXPETEDPID;
						td.flags = (td.flags & ~(3u << TD_EC_SHIFT)) | (3u << TD_EC_SHIFT);
						break;
				}
				// Errors from the device go out with the next write-back instead of waiting for
				// DI; Retire cannot raise a countdown of 0. A short packet keeps its DI delay.
				ohci.doneCountdown = 0;
			}
			td.flags = (td.flags & ~(0xFu << TD_CC_SHIFT)) | (cc << TD_CC_SHIFT);
			// Set before Retire, which carries H over to the new head. Later walks skip the ED
			// until the guest clears the bit.
			ed.headP |= ED_H;
			Retire(ohci, ed, address, td.nextTd, di);
		}
		// Has to follow Retire, which changed nextTd to the done queue link.
		if (!WriteGuest(address, &td, sizeof(td)))
		{
			ohci_die(ohci);
			return Next::Stop;
		}
		return Bits(td.flags, TD_CC_SHIFT, 4) != CC_NOERROR ? Next::Stop : Next::Continue;
	}

	// An offset word as an address: bit 12 selects BE's page instead of BP0's.
	std::uint32_t IsoAddress(const IsoTd& itd, std::uint32_t offset)
	{
		// With bp0 in page 0x4000 and be in page 0x7000, offset 0xE010 becomes 0x4010 and 0xF010
		// becomes 0x7010.
		const std::uint32_t page = (offset & 0x1000) ? (itd.be & PAGE_MASK) : (itd.bp0 & PAGE_MASK);
		return page | (offset & PAGE_OFFSET);
	}

	Next OhciRunIsoTd(OhciController& ohci, Ed& ed)
	{
		const std::uint32_t address = ed.headP & ED_PTR_MASK;
		IsoTd itd;
		if (!ReadGuest(address, &itd, sizeof(itd)))
		{
			ohci_die(ohci);
			return Next::Stop;
		}
		// The signed 16-bit difference survives the wrap of the frame number: frame 2 with a
		// starting frame of 0xFFFE gives 4. A negative result means the TD is not due yet.
		const std::int16_t rel = static_cast<std::int16_t>(ohci.frameNumber - (itd.flags & ITD_SF_MASK));
		if (rel < 0)
			return Next::Stop;
		const std::uint32_t fc = Bits(itd.flags, ITD_FC_SHIFT, 3);
		const std::uint32_t di = Bits(itd.flags, TD_DI_SHIFT, 3);
		const std::uint32_t r = static_cast<std::uint32_t>(rel);
		// The frames of this TD have all gone by, so it is retired as overrun and the next TD gets
		// its chance in the same walk.
		if (r > fc)
		{
			if (Bits(itd.flags, TD_CC_SHIFT, 4) == CC_DATAOVERRUN)
				return Next::Stop;
			itd.flags = (itd.flags & ~(0xFu << TD_CC_SHIFT)) | (CC_DATAOVERRUN << TD_CC_SHIFT);
			Retire(ohci, ed, address, itd.nextTd, di);
			if (!WriteGuest(address, &itd, sizeof(itd)))
			{
				ohci_die(ohci);
				return Next::Stop;
			}
			return Next::Continue;
		}

		const std::uint32_t direction = Bits(ed.flags, ED_D_SHIFT, 2);
		if (direction > DIR_IN)
			return Next::Stop;
		const std::int32_t pid = PidOf(direction);
		if (itd.bp0 == 0 || itd.be == 0)
			return Next::Stop;
		const std::uint32_t start = itd.offset[r];
		const std::uint32_t next = r < fc ? itd.offset[r + 1] : 0;
		// An offset not yet served has at least one of its top three bits set, and offsets may not
		// run backwards. The last packet has no next offset and ends at be.
		if (start < 0x2000 || (r < fc && ((next & 0xE000) == 0 || next < start)))
			return Next::Stop;
		const std::uint32_t first = IsoAddress(itd, start);
		const std::uint32_t end = r < fc ? IsoAddress(itd, next - 1) : itd.be;
		// BufferLength rejects a reversed range only within one page, so the order across pages is
		// checked here.
		if (end < first)
			return Next::Stop;
		std::uint32_t length = 0;
		if (!BufferLength(ohci, first, end, &length))
			return Next::Stop;
		if (direction != DIR_IN && !OhciCopyBuffer(ohci, first, end, length, false))
		{
			ohci_die(ohci);
			return Next::Stop;
		}

		UsbEndpointSlot* endpoint = nullptr;
		USBDevice* device = DeviceAndEndpoint(ohci, ed, pid, &endpoint);
		if (!device)
			return Next::Stop;
		// Isochronous packets never wait in flight: the controller's packet is reused here.
		USBPacket packet;
		UsbInitPacket(&packet, pid, endpoint, 0, address, false, r == fc && di == 0);
		UsbSetPacketBuffer(&packet, ohci.transferBuffer.data(), length);
		UsbSubmitPacket(device, &packet);
		if (packet.status == USB_RET_ASYNC)
		{
			// The packet lives on this stack frame: it must not stay queued.
			UsbCancelPacket(&packet);
			FlushQueue(device, endpoint);
			return Next::Stop;
		}

		const std::int32_t ret = PacketResult(packet);
		const std::int32_t len = static_cast<std::int32_t>(length);
		// The status word has a condition code in its top four bits. A good IN packet of 64 bytes
		// gives 0x0040; the error values carry the same codes as the CC_ constants, such as 0x5000
		// for a device that does not respond. NAK is reported like a stall.
		std::uint16_t psw;
		if (direction == DIR_IN && ret >= 0 && ret <= len)
		{
			if (!OhciCopyBuffer(ohci, first, end, static_cast<std::uint32_t>(ret), true))
			{
				ohci_die(ohci);
				return Next::Stop;
			}
			psw = static_cast<std::uint16_t>(ret & 0xFFF);
		}
		else if (direction != DIR_IN && ret == len)
			psw = 0;
		else if (ret > len)
			psw = static_cast<std::uint16_t>(0x8000 | (length & 0xFFF));
		else if (ret >= 0)
			psw = static_cast<std::uint16_t>(0x9000 | (start & 0xFFF));
		else if (ret == USB_RET_IOERROR || ret == USB_RET_NODEV)
			psw = 0x5000;
		else if (ret == USB_RET_STALL || ret == USB_RET_NAK)
			psw = 0x4000;
		else
			psw = static_cast<std::uint16_t>(0x7000 | (start & 0xFFF));
		itd.offset[r] = psw;

		// Until its last packet is served, the TD stays at the head and waits for the next frame.
		if (r == fc)
		{
			itd.flags &= ~(0xFu << TD_CC_SHIFT);
			Retire(ohci, ed, address, itd.nextTd, di);
		}
		if (!WriteGuest(address, &itd, sizeof(itd)))
			ohci_die(ohci);
		// Stopping even after success keeps an ED to one isochronous packet per walk.
		return Next::Stop;
	}

} // namespace

// Returns true if an ED that was not skipped had a TD queued, even one that made no progress.
// False means the list was idle or ohci_die was called.
bool OhciWalkList(OhciController& ohci, std::uint32_t head, bool completion)
{
	bool active = false;
	std::uint32_t current = head;
	for (int visited = 0; current != 0 && visited < MAX_EDS_PER_WALK; visited++)
	{
		Ed ed;
		if (!ReadGuest(current, &ed, sizeof(ed)))
		{
			ohci_die(ohci);
			return false;
		}
		if ((ed.flags & ED_K) || (ed.headP & ED_H))
		{
			// The guest has skipped or halted the queue whose head is in flight, so the transfer
			// is withdrawn and the device told.
			if (ohci.inFlightTd != 0 && ohci.inFlightTd == (ed.headP & ED_PTR_MASK))
			{
				UsbEndpointSlot* endpoint = ohci.packet.endpoint;
				OhciCancelInFlight(ohci);
				if (endpoint && endpoint->device && endpoint->device->endpointStopped)
					endpoint->device->endpointStopped(endpoint->device, endpoint);
			}
			current = ed.nextEd & ED_PTR_MASK;
			continue;
		}
		for (int served = 0; (ed.headP & ED_PTR_MASK) != ed.tailP && served < MAX_TDS_PER_ED; served++)
		{
			active = true;
			const Next next = (ed.flags & ED_F) ? OhciRunIsoTd(ohci, ed) : OhciRunGeneralTd(ohci, ed, completion);
			if (next == Next::Stop)
				break;
		}
		// Writes back headP alone, at byte 8 of the ED, so the other words stay as the guest has
		// them.
		if (!WriteGuest(current + 8, &ed.headP, sizeof(ed.headP)))
		{
			ohci_die(ohci);
			return false;
		}
		current = ed.nextEd & ED_PTR_MASK;
	}
	return active;
}

// A list is served only while it is enabled in control and flagged as filled in commandStatus. A
// walk that finds it idle clears the flag, and the guest has to set it again after queuing more
// TDs.
void OhciServeControlAndBulk(OhciController& ohci, bool completion)
{
	if ((ohci.control & OHCI_CTL_CLE) && (ohci.commandStatus & OHCI_STATUS_CLF))
	{
		if (!OhciWalkList(ohci, ohci.controlHead, completion))
		{
			ohci.controlCurrent = 0;
			ohci.commandStatus &= ~OHCI_STATUS_CLF;
		}
	}
	if ((ohci.control & OHCI_CTL_BLE) && (ohci.commandStatus & OHCI_STATUS_BLF))
	{
		if (!OhciWalkList(ohci, ohci.bulkHead, completion))
		{
			ohci.bulkCurrent = 0;
			ohci.commandStatus &= ~OHCI_STATUS_BLF;
		}
	}
}

bool OhciCopyBuffer(OhciController& ohci, std::uint32_t first, std::uint32_t end, std::uint32_t length, bool toGuest)
{
	length = std::min(length, OHCI_TRANSFER_BUFFER_SIZE);
	// For first 0x1FF0 and 24 bytes, 16 go to the first page and 8 to the start of end's page.
	const std::uint32_t firstPart = std::min(length, 0x1000 - (first & PAGE_OFFSET));
	std::uint8_t* buffer = ohci.transferBuffer.data();
	auto move = [&](std::uint32_t address, std::uint8_t* data, std::uint32_t n) {
		// An empty part succeeds without a RAM check, so the address of an unused second page
		// cannot fail the copy.
		if (n == 0)
			return true;
		return toGuest ? WriteGuest(address, data, n) : ReadGuest(address, data, n);
	};
	if (!move(first, buffer, firstPart))
		return false;
	return move(end & PAGE_MASK, buffer + firstPart, length - firstPart);
}

// The order matters: the lists are served under the old frame number, and the done queue goes out
// after them, so a TD retired with DI 0 can be reported in the same frame.
void OhciEndFrame(OhciController& ohci)
{
	if (!InRam(ohci.hcca, HCCA_SIZE))
	{
		Logging::InfoErrorPrintf("ohci->hcca pointer is out of range.");
		return;
	}
	if (ohci.control & OHCI_CTL_PLE)
	{
		std::uint32_t head = 0;
		// The 32 entries take turns: frame 37 uses entry 5, at byte 20 of the HCCA.
		ReadGuest(ohci.hcca + 4 * (ohci.frameNumber % HCCA_INTERRUPT_ENTRIES), &head, sizeof(head));
		OhciWalkList(ohci, head, false);
	}
	const std::uint32_t listEnables = OHCI_CTL_CLE | OHCI_CTL_BLE;
	// True when a list enabled at the last frame has since been switched off, as from 0x30 to
	// 0x10; switching one on does not count.
	if ((ohci.previousControl & listEnables) != (ohci.previousControl & ohci.control & listEnables))
	{
		OhciCancelInFlight(ohci);
		OhciStopAllEndpoints(ohci);
	}
	ohci.previousControl = ohci.control;
	OhciServeControlAndBulk(ohci, false);
	// After an unrecoverable error the frame number stays put, nothing is reported and no new
	// frame starts.
	if (ohci.interruptStatus & OHCI_INTR_UE)
		return;

	ohci.frameInterval.frt = ohci.frameInterval.fit;
	ohci.frameNumber = static_cast<std::uint16_t>(ohci.frameNumber + 1);
	const std::uint32_t frameNumber = ohci.frameNumber;
	// Two bytes only, so the halfword after the frame number is left as it is.
	WriteGuest(ohci.hcca + HCCA_FRAME_NUMBER, &frameNumber, sizeof(std::uint16_t));

	// The done head word belongs to the guest until it clears WDH; TDs retired meanwhile gather in
	// doneHead.
	if (ohci.doneCountdown == 0 && (ohci.interruptStatus & OHCI_INTR_WDH) == 0 && ohci.doneHead != 0)
	{
		// An empty done queue has nothing to report: the countdown stays until a TD retires.
		std::uint32_t done = ohci.doneHead;
		// TD addresses are multiples of 16, so bit 0 is free to tell the guest that other enabled
		// interrupts are waiting too.
		if (ohci.interruptStatus & ohci.interruptEnable)
			done |= 1;
		WriteGuest(ohci.hcca + HCCA_DONE_HEAD, &done, sizeof(done));
		ohci.doneHead = 0;
		ohci.doneCountdown = DONE_NOTHING_PENDING;
		// Signalled last, so that the guest finds the done head already in memory.
		OhciSignal(ohci, OHCI_INTR_WDH);
	}
	// A TD retired with DI 2 counts to 1 here, to 0 one frame later, and is written back at the
	// end of the frame after that.
	if (ohci.doneCountdown != 0 && ohci.doneCountdown != DONE_NOTHING_PENDING)
		ohci.doneCountdown--;
	// The frame timer runs frames only while the bus runs; a frame ended in another state (a
	// loaded state, a direct call) must not restart the timer behind the guest's back.
	if ((ohci.control & OHCI_CTL_HCFS) == OHCI_USB_OPERATIONAL)
		OhciStartFrame(ohci);
}
