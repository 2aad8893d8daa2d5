// The device core with the scripted test device: the control pipe's stages, packet submission,
// queueing and cancelling, endpoints, configurations and alternate settings, and the "USBDevice"
// save-state block.
#include "core/USB/UsbDevice.h"
#include "core/VMManager/StateWrapper.h"

#include "LogCapture.h"
#include "UsbTestDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

namespace kvex::test
{
	namespace
	{
		// A device in state 3 on a port without operations, with its endpoints as a reset leaves
		// them, and one packet with a buffer of its own.
		class UsbDeviceCore : public testing::Test
		{
		protected:
			// The order matters: UsbConnect picks the speed from the masks of both port and
			// device, so the port's mask is set first, and UsbResetDevice passes over a device
			// that is not attached. Clearing the calls at the end lets tests compare the whole
			// list with only what they caused themselves.
			UsbDeviceCore() : device(UsbTwoAlternateDescriptors())
			{
				port.device = &device;
				port.speedMask = USB_SPEED_MASK_LOW | USB_SPEED_MASK_FULL;
				device.attached = true;
				UsbConnect(&port);
				UsbResetDevice(&device);
				device.calls.clear();
			}

			// Sends one token on the control endpoint with `length` bytes of the buffer.
			std::int32_t Token(std::int32_t pid, std::uint32_t length, std::span<const std::uint8_t> bytes = {})
			{
				// The packet is set up afresh for each token, so nothing carries over from the one
				// before. The buffer is not cleared: with no `bytes`, or fewer than `length`, the
				// older contents remain behind them. The status is returned, and callers read the
				// moved byte count from packet.actualLength.
				UsbInitPacket(&packet, pid, &device.controlEndpoint, 0, 1, false, false);
				std::copy(bytes.begin(), bytes.end(), buffer.begin());
				UsbSetPacketBuffer(&packet, buffer.data(), length);
				UsbSubmitPacket(&device, &packet);
				return packet.status;
			}

			// The eight bytes are request type, request, then value, index and length as 16-bit
			// fields, low byte first. So 80 06 00 01 00 00 12 00 is recorded as "control 8006 0100
			// 0000 18".
			std::int32_t Setup(std::array<std::uint8_t, 8> setup) { return Token(USB_TOKEN_SETUP, 8, setup); }

			UsbTestDevice device;
			UsbPort port;
			USBPacket packet;
			// Twice the 4096-byte control stage, so that requests over the limit are refused for
			// their length and not for want of room here.
			std::array<std::uint8_t, 8192> buffer{};
		};

		// Rising values from 0x40 make a lost, repeated or misplaced packet show up in a
		// comparison. Values would repeat only after 256 bytes.
		std::vector<std::uint8_t> DataStageBytes(std::size_t n)
		{
			std::vector<std::uint8_t> bytes(n);
			std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x40});
			return bytes;
		}
	} // namespace

	TEST_F(UsbDeviceCore, DeviceToHostTransferMovesTheDataStageInPackets)
	{
		const std::vector<std::uint8_t> descriptor = DataStageBytes(18);
		device.controlReplies.push_back({UsbReply::Kind::Data, descriptor});
		// The device is asked for its data at the SETUP token already; the IN tokens that follow
		// only hand out what was stored.
		EXPECT_EQ(Setup({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0}), USB_RET_SUCCESS);
		EXPECT_EQ(device.setupState, SETUP_STATE_DATA);
		EXPECT_EQ(packet.actualLength, 8);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"control 8006 0100 0000 18"}));

		std::vector<std::uint8_t> got;
		// 18 bytes in packets of 8 leave 2 for the last one, and that short packet moves the
		// transfer on to the status stage.
		for (const std::int32_t expected : {8, 8, 2})
		{
			EXPECT_EQ(Token(USB_TOKEN_IN, 8), USB_RET_SUCCESS);
			ASSERT_EQ(packet.actualLength, expected);
			got.insert(got.end(), buffer.begin(), buffer.begin() + expected);
		}
		EXPECT_EQ(got, descriptor);
		EXPECT_EQ(device.setupState, SETUP_STATE_ACK);
		// The status stage runs against the data direction, so an empty OUT closes a
		// device-to-host transfer.
		EXPECT_EQ(Token(USB_TOKEN_OUT, 0), USB_RET_SUCCESS);
		EXPECT_EQ(device.setupState, SETUP_STATE_IDLE);
		// A further IN has no stage to belong to.
		EXPECT_EQ(Token(USB_TOKEN_IN, 8), USB_RET_STALL);
	}

	TEST_F(UsbDeviceCore, ShortAnswerShortensTheDataStage)
	{
		device.controlReplies.push_back({UsbReply::Kind::Data, DataStageBytes(5)});
		// The host asks for 255 bytes and the device has 5. The stage length drops to 5, so a
		// single IN finishes it instead of waiting for 250 bytes that never come.
		EXPECT_EQ(Setup({0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0xFF, 0}), USB_RET_SUCCESS);
		EXPECT_EQ(device.setupLength, 5);
		EXPECT_EQ(Token(USB_TOKEN_IN, 64), USB_RET_SUCCESS);
		EXPECT_EQ(packet.actualLength, 5);
		EXPECT_EQ(device.setupState, SETUP_STATE_ACK);
	}

	TEST_F(UsbDeviceCore, HostToDeviceRequests)
	{
		// No data stage: the IN status token makes the request.
		EXPECT_EQ(Setup({0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0, 0}), USB_RET_SUCCESS);
		EXPECT_EQ(device.setupState, SETUP_STATE_ACK);
		// Nothing has reached the device at this point, unlike a device-to-host request, which is
		// made during SETUP.
		EXPECT_TRUE(device.calls.empty());
		EXPECT_EQ(Token(USB_TOKEN_IN, 0), USB_RET_SUCCESS);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"control 0009 0001 0000 0"}));
		EXPECT_EQ(device.setupState, SETUP_STATE_IDLE);

		// With data: OUT tokens fill the stage, more output in the status stage is ignored.
		device.calls.clear();
		const std::vector<std::uint8_t> data = DataStageBytes(12);
		EXPECT_EQ(Setup({0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 12, 0}), USB_RET_SUCCESS);
		EXPECT_EQ(device.setupState, SETUP_STATE_DATA);
		EXPECT_EQ(Token(USB_TOKEN_OUT, 8, std::span(data).first(8)), USB_RET_SUCCESS);
		// The token offers 8 bytes but only 4 of the 12 are still wanted, so actualLength is 4 and
		// the leftover buffer contents behind them are not taken.
		EXPECT_EQ(Token(USB_TOKEN_OUT, 8, std::span(data).subspan(8)), USB_RET_SUCCESS);
		EXPECT_EQ(packet.actualLength, 4);
		EXPECT_EQ(device.setupState, SETUP_STATE_ACK);
		EXPECT_EQ(Token(USB_TOKEN_OUT, 8), USB_RET_SUCCESS);
		EXPECT_EQ(device.setupState, SETUP_STATE_ACK);
		EXPECT_EQ(Token(USB_TOKEN_IN, 0), USB_RET_SUCCESS);
		EXPECT_EQ(device.received, data);
		// One call for the whole transfer: the device sees the request once, at the status token,
		// with all 12 bytes collected.
		EXPECT_EQ(device.calls, (std::vector<std::string>{"control 2109 0200 0000 12"}));
	}

	TEST_F(UsbDeviceCore, TokensInTheWrongStateOrDirectionStall)
	{
		struct Case
		{
			const char* name;
			std::array<std::uint8_t, 8> setup;
			std::int32_t pid;
			std::int32_t stateAfter;
		};
		const Case cases[] = {
			{"IN during a host-to-device data stage", {0x21, 0x09, 0, 0, 0, 0, 4, 0}, USB_TOKEN_IN, SETUP_STATE_IDLE},
			{"OUT during a device-to-host data stage", {0x80, 0x06, 0, 1, 0, 0, 4, 0}, USB_TOKEN_OUT, SETUP_STATE_IDLE},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Both cases queue the same 4-byte answer. A host-to-device SETUP does not ask for
			// one, so an answer may be left over; the queue is emptied before the stall answer
			// further down.
			device.controlReplies.push_back({UsbReply::Kind::Data, DataStageBytes(4)});
			ASSERT_EQ(Setup(c.setup), USB_RET_SUCCESS);
			// The stall also abandons the transfer, so the next case can start with a new SETUP
			// from the idle stage.
			EXPECT_EQ(Token(c.pid, 8), USB_RET_STALL);
			EXPECT_EQ(device.setupState, c.stateAfter);
		}
		// Idle: data tokens stall; a SETUP that is not 8 bytes stalls; an unknown pid stalls.
		EXPECT_EQ(Token(USB_TOKEN_IN, 8), USB_RET_STALL);
		EXPECT_EQ(Token(USB_TOKEN_OUT, 8), USB_RET_STALL);
		EXPECT_EQ(Token(USB_TOKEN_SETUP, 7), USB_RET_STALL);
		EXPECT_EQ(Token(0x5A, 8), USB_RET_STALL);
		// A stalled device-to-host request.
		device.controlReplies.clear();
		device.controlReplies.push_back({UsbReply::Kind::Stall, {}});
		EXPECT_EQ(Setup({0x80, 0x06, 0, 1, 0, 0, 18, 0}), USB_RET_STALL);
	}

	TEST_F(UsbDeviceCore, DataStageOverTheControlBufferStalls)
	{
		// A data stage in progress...
		device.controlReplies.push_back({UsbReply::Kind::Data, DataStageBytes(18)});
		ASSERT_EQ(Setup({0x80, 0x06, 0, 1, 0, 0, 18, 0}), USB_RET_SUCCESS);
		device.calls.clear();
		LogCapture log;
		// The length bytes 0x01, 0x10 read as 0x1001, or 4097, one more than the stage can hold.
		// The refusal comes before the device is asked.
		EXPECT_EQ(Setup({0x80, 0x06, 0, 1, 0, 0, 0x01, 0x10}), USB_RET_STALL);
		EXPECT_TRUE(device.calls.empty());
		// ...ends with the refused SETUP: nothing is read from past the 4096-byte stage.
		EXPECT_EQ(device.setupState, SETUP_STATE_IDLE);
		EXPECT_EQ(Token(USB_TOKEN_IN, 8192), USB_RET_STALL);
		// The same for a parameter request.
		UsbInitPacket(&packet, USB_TOKEN_IN, &device.controlEndpoint, 0, 1, false, false);
		UsbSetPacketBuffer(&packet, buffer.data(), 8192);
		// The same eight setup bytes packed into one number, first byte lowest: 80 06 00 01 00 00
		// 00 20. The length is 0x2000, or 8192, which matches the packet's buffer, so only the
		// control stage's limit can refuse it.
		packet.parameter = 0x2000'0000'0100'0680ull;
		UsbSubmitPacket(&device, &packet);
		EXPECT_EQ(packet.status, USB_RET_STALL);
		// The refused length must not stay behind, as later tokens would measure the stage by it.
		EXPECT_EQ(device.setupLength, 0);
		// Each refusal adds its message and an empty entry, in the order of submission.
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"usb_generic_handle_packet: ctrl buffer too small (4097 > 4096)", "",
								   "usb_generic_handle_packet: ctrl buffer too small (8192 > 4096)", ""}));
		// The limit itself is allowed: 0x1000 is 4096. Checking buffer[4095] proves that the last
		// byte of the stage was copied too.
		device.controlReplies.push_back({UsbReply::Kind::Data, std::vector<std::uint8_t>(4096, 0xAB)});
		EXPECT_EQ(Setup({0x80, 0x06, 0, 1, 0, 0, 0x00, 0x10}), USB_RET_SUCCESS);
		EXPECT_EQ(Token(USB_TOKEN_IN, 4096), USB_RET_SUCCESS);
		EXPECT_EQ(packet.actualLength, 4096);
		EXPECT_EQ(buffer[4095], 0xAB);
	}

	TEST_F(UsbDeviceCore, AsyncDeviceToHostRequestWaitsInTheSetupStage)
	{
		device.controlReplies.push_back({UsbReply::Kind::Async, {}});
		// With no answer yet, the stage length is not known, so the transfer stays in the setup
		// stage and the packet stays in the endpoint's queue.
		EXPECT_EQ(Setup({0x80, 0x06, 0, 1, 0, 0, 18, 0}), USB_RET_ASYNC);
		EXPECT_EQ(device.setupState, SETUP_STATE_SETUP);
		EXPECT_EQ(packet.state, USB_PACKET_ASYNC);
		ASSERT_EQ(device.controlEndpoint.queue.size(), 1u);
		// Data tokens do not fit the setup stage.
		USBPacket other;
		UsbInitPacket(&other, USB_TOKEN_IN, &device.controlEndpoint, 0, 2, false, false);
		// Without this the second packet would merely be queued behind the waiting one and report
		// USB_RET_ASYNC; a pipelined endpoint processes it at once, which brings out the stall.
		device.controlEndpoint.pipeline = true;
		UsbSubmitPacket(&device, &other);
		EXPECT_EQ(other.status, USB_RET_STALL);
		EXPECT_EQ(other.state, USB_PACKET_COMPLETE);
	}

	TEST_F(UsbDeviceCore, ParameterRequestsInBothDirections)
	{
		// IN: the data stage comes back in the packet's buffer.
		device.controlReplies.push_back({UsbReply::Kind::Data, DataStageBytes(18)});
		UsbInitPacket(&packet, USB_TOKEN_IN, &device.controlEndpoint, 0, 1, false, false);
		UsbSetPacketBuffer(&packet, buffer.data(), 64);
		// Unpacks to 80 06 00 01 00 00 12 00, a device-to-host request for 18 bytes. A single
		// submission carries setup, data and status together.
		packet.parameter = 0x0012'0000'0100'0680ull;
		UsbSubmitPacket(&device, &packet);
		EXPECT_EQ(packet.status, USB_RET_SUCCESS);
		EXPECT_EQ(packet.actualLength, 18);
		EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 18), DataStageBytes(18));
		// A parameter request leaves its own stage behind and does not return to idle, yet the
		// next one is accepted from here.
		EXPECT_EQ(device.setupState, SETUP_STATE_PARAM);

		// OUT: the packet's bytes reach the device as the data stage.
		const std::vector<std::uint8_t> data = DataStageBytes(6);
		std::copy(data.begin(), data.end(), buffer.begin());
		UsbInitPacket(&packet, USB_TOKEN_OUT, &device.controlEndpoint, 0, 1, false, false);
		UsbSetPacketBuffer(&packet, buffer.data(), 6);
		// Unpacks to 21 09 00 02 00 00 06 00: host to device, with 6 bytes taken from the packet's
		// buffer.
		packet.parameter = 0x0006'0000'0200'0921ull;
		UsbSubmitPacket(&device, &packet);
		EXPECT_EQ(packet.status, USB_RET_SUCCESS);
		EXPECT_EQ(packet.actualLength, 6);
		EXPECT_EQ(device.received, data);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"control 8006 0100 0000 18", "control 2109 0200 0000 6"}));

		// A buffer shorter than the data stage stalls before anything is copied.
		device.calls.clear();
		UsbInitPacket(&packet, USB_TOKEN_IN, &device.controlEndpoint, 0, 1, false, false);
		UsbSetPacketBuffer(&packet, buffer.data(), 8);
		// Asks for 18 bytes with room for 8. The empty call list shows that the check comes before
		// the request is made.
		packet.parameter = 0x0012'0000'0100'0680ull;
		UsbSubmitPacket(&device, &packet);
		EXPECT_EQ(packet.status, USB_RET_STALL);
		EXPECT_TRUE(device.calls.empty());
	}

	TEST_F(UsbDeviceCore, SubmissionQueueingAndCancelling)
	{
		UsbSelectConfiguration(&device, 1);
		UsbEndpointSlot* in1 = UsbGetEndpoint(&device, USB_TOKEN_IN, 1);
		ASSERT_NE(in1, nullptr);
		// Set by hand so that the first submission can be seen to clear it.
		in1->halted = true;

		// Async: queued in state 3; the next packet waits behind it in state 2 without reaching
		// the device.
		device.dataReplies.push_back({UsbReply::Kind::Async, {}});
		USBPacket first, second, third;
		UsbInitPacket(&first, USB_TOKEN_IN, in1, 0, 1, false, false);
		UsbSetPacketBuffer(&first, buffer.data(), 64);
		UsbSubmitPacket(&device, &first);
		EXPECT_FALSE(in1->halted);
		EXPECT_EQ(first.status, USB_RET_ASYNC);
		EXPECT_EQ(first.state, USB_PACKET_ASYNC);
		UsbInitPacket(&second, USB_TOKEN_IN, in1, 0, 2, false, false);
		UsbSubmitPacket(&device, &second);
		EXPECT_EQ(second.status, USB_RET_ASYNC);
		EXPECT_EQ(second.state, USB_PACKET_QUEUED);
		// The queue holds pointers to the caller's packets in submission order, so a packet must
		// stay alive until it is completed or cancelled.
		EXPECT_EQ(in1->queue, (std::vector<USBPacket*>{&first, &second}));
		// Still one data call: the second packet was held back without asking the device.
		EXPECT_EQ(device.CallsStartingWith("data"), 1u);

		// A pipelined endpoint hands it over at once; add-to-queue becomes async in state 2.
		in1->pipeline = true;
		device.dataReplies.push_back({UsbReply::Kind::Data, {}});
		UsbInitPacket(&third, USB_TOKEN_IN, in1, 0, 3, false, false);
		// The hook writes the status straight into the packet. Submission has to turn
		// USB_RET_ADD_TO_QUEUE into USB_RET_ASYNC, so that callers meet just one "not finished"
		// answer.
		device.onData = [](USBDevice*, USBPacket* p) { p->status = USB_RET_ADD_TO_QUEUE; };
		UsbSubmitPacket(&device, &third);
		EXPECT_EQ(third.status, USB_RET_ASYNC);
		EXPECT_EQ(third.state, USB_PACKET_QUEUED);

		// Cancelling: only the async packet reaches the device's cancel callback.
		device.calls.clear();
		// The second packet was never handed over, and the third was handed over but is only
		// queued. Neither is in progress in the device, so there is nothing for it to stop.
		UsbCancelPacket(&second);
		UsbCancelPacket(&third);
		EXPECT_TRUE(device.calls.empty());
		UsbCancelPacket(&first);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"cancel"}));
		EXPECT_EQ(first.state, USB_PACKET_CANCELED);
		// All three packets have to be gone, including the two cancelled without a callback; a
		// leftover pointer would make the next submission wait.
		EXPECT_TRUE(in1->queue.empty());

		// NAK leaves the packet set up and out of the queue; no device answers -1.
		device.onData = [](USBDevice*, USBPacket* p) { p->status = USB_RET_NAK; };
		// Back to one packet at a time, so the empty queue below is the result of NAK and not of
		// pipelining.
		in1->pipeline = false;
		UsbInitPacket(&first, USB_TOKEN_IN, in1, 0, 1, false, false);
		UsbSubmitPacket(&device, &first);
		EXPECT_EQ(first.status, USB_RET_NAK);
		EXPECT_EQ(first.state, USB_PACKET_SETUP);
		EXPECT_TRUE(in1->queue.empty());
		// The packet goes in again without a new UsbInitPacket, as NAK left it in the setup state.
		UsbSubmitPacket(nullptr, &first);
		EXPECT_EQ(first.status, USB_RET_NODEV);
	}

	TEST_F(UsbDeviceCore, EndpointValues)
	{
		// These values are planted to tell apart what a reset rewrites and what it keeps: halted
		// flags and the control endpoint's pid survive, while queues are emptied and size, type
		// and interface return to their defaults.
		device.controlEndpoint.halted = true;
		device.controlEndpoint.pid = 0x12;
		device.inEndpoints[4].halted = true;
		USBPacket queued;
		device.outEndpoints[14].queue.push_back(&queued);
		UsbResetEndpoints(&device);
		EXPECT_EQ(device.controlEndpoint.maxPacketSize, 64);
		EXPECT_EQ(device.controlEndpoint.type, 0);
		EXPECT_EQ(device.controlEndpoint.interface, 0);
		EXPECT_EQ(device.controlEndpoint.pid, 0x12);
		EXPECT_TRUE(device.controlEndpoint.halted);
		EXPECT_TRUE(device.inEndpoints[4].halted);
		EXPECT_TRUE(device.outEndpoints[14].queue.empty());
		for (std::size_t i = 0; i < USB_MAX_ENDPOINTS; i++)
		{
			// Endpoint 0 is the control endpoint and has a slot of its own, so the tables start at
			// number 1: endpoint 3 is at index 2, endpoint 15 at index 14.
			EXPECT_EQ(device.inEndpoints[i].number, i + 1);
			EXPECT_EQ(device.inEndpoints[i].pid, USB_TOKEN_IN);
			EXPECT_EQ(device.outEndpoints[i].pid, USB_TOKEN_OUT);
			// 0xFF marks a slot that no interface is using.
			EXPECT_EQ(device.outEndpoints[i].type, 0xFF);
			EXPECT_EQ(device.outEndpoints[i].interface, 0xFF);
			EXPECT_EQ(device.inEndpoints[i].device, &device);
		}

		struct SizeCase
		{
			std::uint16_t raw;
			std::int32_t size;
		};
		// The low 11 bits are the size and bits 11 and 12 a multiplier: 0 gives 1, 1 gives 2, 2
		// gives 3. So 0x0BFF is 1023 * 2 = 2046 and 0x1400 is 1024 * 3 = 3072. The value 3 counts
		// as 1, which makes 0x1808 come out as 8 and 0xFFFF as 2047.
		for (const SizeCase c : {SizeCase{0x0040, 64}, {0x0BFF, 2046}, {0x1400, 3072}, {0x1800 | 8, 8}, {0xFFFF, 2047}})
		{
			UsbSetEndpointMaxPacketSize(&device, USB_TOKEN_OUT, 3, c.raw);
			EXPECT_EQ(device.outEndpoints[2].maxPacketSize, c.size) << c.raw;
		}
		for (const std::uint8_t raw : {0, 1, 4, 0x1F, 0xE0})
		{
			UsbSetEndpointMaxStreams(&device, USB_TOKEN_IN, 15, raw);
			// The low five bits are an exponent: 1 gives 2 streams and 4 gives 16. An exponent of
			// 0 means no streams, not one, and the upper three bits are ignored, so 0xE0 gives 0
			// as well.
			const std::int32_t expected = (raw & 0x1F) ? 1 << (raw & 0x1F) : 0;
			EXPECT_EQ(device.inEndpoints[14].maxStreams, expected) << int(raw);
		}
		EXPECT_EQ(UsbGetEndpoint(&device, USB_TOKEN_SETUP, 0), &device.controlEndpoint);
		// With a number other than 0, SETUP is looked up among the OUT endpoints.
		EXPECT_EQ(UsbGetEndpoint(&device, USB_TOKEN_SETUP, 2), &device.outEndpoints[1]);
		EXPECT_EQ(UsbGetEndpoint(nullptr, USB_TOKEN_IN, 1), nullptr);
	}

	TEST_F(UsbDeviceCore, ConnectChoosesTheSpeedAndLookupFindsTheAddress)
	{
		struct Case
		{
			std::int32_t device;
			std::int32_t port;
			std::int32_t before;
			std::int32_t speed;
		};
		// Bit 0 of a mask is low speed and bit 1 full speed. Masks 3 and 3 share both, and the
		// faster wins; 1 and 3 share only low. Masks 2 and 1 share nothing, so the earlier speed
		// stays, which is why that pair is run from both starting speeds.
		for (const Case c : {Case{3, 3, USB_SPEED_LOW, USB_SPEED_FULL}, {1, 3, USB_SPEED_FULL, USB_SPEED_LOW},
				 {2, 1, USB_SPEED_LOW, USB_SPEED_LOW}, {2, 1, USB_SPEED_FULL, USB_SPEED_FULL}})
		{
			device.speedMask = c.device;
			port.speedMask = c.port;
			device.speed = c.before;
			UsbConnect(&port);
			EXPECT_EQ(device.speed, c.speed);
			EXPECT_EQ(device.state, USB_STATE_ATTACHED);
		}
		device.calls.clear();
		// Connecting only attaches the device. It answers to an address once a reset has put it in
		// the default state, as the lookups after UsbResetPort show.
		EXPECT_EQ(UsbLookupDevice(&port, 0), nullptr);
		UsbResetPort(&port);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"attach", "reset"}));
		EXPECT_EQ(device.state, USB_STATE_DEFAULT);
		EXPECT_EQ(UsbLookupDevice(&port, 0), &device);
		device.address = 5;
		// Address 0 stops matching as soon as the device has an address of its own.
		EXPECT_EQ(UsbLookupDevice(&port, 0), nullptr);
		EXPECT_EQ(UsbLookupDevice(&port, 5), &device);
		// A device behind this one answers through the callback.
		static UsbTestDevice* s_behind;
		UsbTestDevice behind(UsbTwoAlternateDescriptors());
		s_behind = &behind;
		// The lambda captures nothing and reaches the second device through the static pointer
		// instead.
		device.lookupAddress = [](USBDevice*, std::uint8_t address) -> USBDevice* { return address == 9 ? s_behind : nullptr; };
		EXPECT_EQ(UsbLookupDevice(&port, 9), &behind);
		// The address still matches, but a device that is not attached must not be found.
		device.attached = false;
		EXPECT_EQ(UsbLookupDevice(&port, 5), nullptr);
		// A detached device is not reset.
		device.calls.clear();
		UsbResetDevice(&device);
		UsbResetDevice(nullptr);
		EXPECT_TRUE(device.calls.empty());
		port.device = nullptr;
		EXPECT_EQ(UsbLookupDevice(&port, 5), nullptr);
	}

	TEST_F(UsbDeviceCore, ConfigurationsAndAlternateSettings)
	{
		// Two configurations with value 1: the last one wins.
		std::vector<std::uint8_t> bytes = UsbTwoAlternateDescriptors();
		// 18 bytes: a configuration with value 1 and one interface without endpoints. Since the
		// first configuration does use IN endpoint 1, a type of 0xFF in that slot proves that this
		// one was selected.
		const std::vector<std::uint8_t> second = {0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00,
			0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
		bytes.insert(bytes.end(), second.begin(), second.end());
		UsbTestDevice two(bytes);
		UsbSelectConfiguration(&two, 1);
		EXPECT_EQ(two.activeConfig, &two.set.configurations[1]);
		EXPECT_EQ(two.inEndpoints[0].type, 0xFF);

		UsbSelectConfiguration(&device, 1);
		EXPECT_EQ(device.configuration, 1);
		EXPECT_EQ(device.interfaceCount, 1);
		EXPECT_EQ(device.inEndpoints[0].type, 2);
		EXPECT_EQ(device.inEndpoints[0].maxPacketSize, 64);
		EXPECT_EQ(device.outEndpoints[1].type, 2);
		EXPECT_EQ(device.outEndpoints[1].interface, 0);
		// Selecting a configuration starts its interface at alternate 0, where it already was, so
		// the device is not told of a change.
		EXPECT_TRUE(device.calls.empty());

		// Alternate 1 swaps the endpoints; selecting it again calls nothing.
		EXPECT_EQ(UsbSelectAltSetting(&device, 0, 1), 0);
		EXPECT_EQ(device.calls, (std::vector<std::string>{"alt 0 0 1"}));
		// The old setting's endpoints are released before the new ones are filled in; otherwise IN
		// endpoint 1 would keep answering as type 2.
		EXPECT_EQ(device.inEndpoints[0].type, 0xFF);
		EXPECT_EQ(device.inEndpoints[2].type, 3);
		EXPECT_EQ(device.inEndpoints[2].maxPacketSize, 8);
		EXPECT_EQ(UsbSelectAltSetting(&device, 0, 1), 0);
		EXPECT_EQ(device.calls.size(), 1u);
		// No such entry, and interface numbers outside the 16 tables.
		const std::pair<std::int32_t, std::int32_t> missing[] = {{0, 2}, {1, 0}, {16, 0}, {255, 0}, {-1, 0}};
		for (const auto& [interface, value] : missing)
			EXPECT_EQ(UsbSelectAltSetting(&device, interface, value), -1) << interface << " " << value;
		// An unknown value leaves the configuration alone.
		UsbSelectConfiguration(&device, 7);
		EXPECT_EQ(device.configuration, 1);
		// The configuration value stays at 1, but interface 0 has gone from alternate 1 back to 0:
		// the call resets the alternate settings even when the value is unknown.
		EXPECT_EQ(device.altSetting[0], 0);

		// Fills every slot, though only one interface was in use, to show that deselecting clears
		// the whole table.
		device.altSetting.fill(3);
		UsbSelectConfiguration(&device, 0);
		EXPECT_EQ(device.configuration, 0);
		EXPECT_EQ(device.interfaceCount, 0);
		EXPECT_EQ(device.activeConfig, nullptr);
		for (std::size_t i = 0; i < USB_MAX_INTERFACES; i++)
		{
			EXPECT_EQ(device.altSetting[i], 0);
			EXPECT_EQ(device.activeInterface[i], nullptr);
		}
		EXPECT_EQ(UsbSelectAltSetting(&device, 0, 0), -1);
	}

	TEST_F(UsbDeviceCore, SaveStateRoundTripsAndReselects)
	{
		UsbSelectConfiguration(&device, 1);
		UsbSelectAltSetting(&device, 0, 1);
		device.address = 7;
		device.outEndpoints[5].halted = true;
		device.inEndpoints[2].pipeline = true;
		device.controlReplies.push_back({UsbReply::Kind::Data, DataStageBytes(18)});
		// Stops the transfer halfway, with 8 of 18 bytes read, so that the position inside the
		// stage is part of what is saved.
		Setup({0x80, 0x06, 0, 1, 0, 0, 18, 0});
		Token(USB_TOKEN_IN, 8);

		StateWrapper::VectorMemoryStream stream;
		StateWrapper writer(&stream, StateWrapper::Mode::Write);
		ASSERT_TRUE(UsbTransferDeviceState(&device, writer));
		const std::vector<std::uint8_t> saved = stream.GetBuffer();
		// Marker, 5 s32 + u8 + 8 + 4096 bytes + 16 s32 + 31 pairs of flags.
		EXPECT_EQ(saved.size(), 4 + 9 + 4 + 1 + 4 + 8 + 4096 + 4 * 5 + 16 * 4 + 62);

		UsbTestDevice restored(UsbTwoAlternateDescriptors());
		USBPacket stale;
		// Queued packets are not part of the block, so loading has to drop pointers that belong to
		// the time before it.
		restored.inEndpoints[2].queue.push_back(&stale);
		StateWrapper::ReadOnlyMemoryStream input(saved.data(), static_cast<std::uint32_t>(saved.size()));
		StateWrapper reader(&input, StateWrapper::Mode::Read);
		ASSERT_TRUE(UsbTransferDeviceState(&restored, reader));
		EXPECT_EQ(restored.address, 7);
		EXPECT_EQ(restored.setupIndex, 8);
		EXPECT_EQ(restored.setupLength, 18);
		EXPECT_EQ(restored.dataBuffer, device.dataBuffer);
		// The pointer leads into the restored device's own descriptors, found again through the
		// saved configuration value.
		EXPECT_EQ(restored.activeConfig, &restored.set.configurations[0]);
		EXPECT_EQ(restored.altSetting[0], 1);
		// The block holds no endpoint types; this one returns because loading selects the
		// configuration and alternate 1 again.
		EXPECT_EQ(restored.inEndpoints[2].type, 3);
		EXPECT_TRUE(restored.outEndpoints[5].halted);
		EXPECT_TRUE(restored.inEndpoints[2].pipeline);
		EXPECT_TRUE(restored.inEndpoints[2].queue.empty());
		// The alternate setting was already in place: no callback on load.
		EXPECT_TRUE(restored.calls.empty());
		// The transfer goes on where it stopped.
		UsbInitPacket(&packet, USB_TOKEN_IN, &restored.controlEndpoint, 0, 1, false, false);
		UsbSetPacketBuffer(&packet, buffer.data(), 64);
		UsbSubmitPacket(&restored, &packet);
		// 18 bytes less the 8 already read, although the packet has room for 64.
		EXPECT_EQ(packet.actualLength, 10);
	}

	TEST_F(UsbDeviceCore, SaveStateWithAnImpossibleTransferPositionFails)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper writer(&stream, StateWrapper::Mode::Write);
		ASSERT_TRUE(UsbTransferDeviceState(&device, writer));
		const std::vector<std::uint8_t> good = stream.GetBuffer();
		// Offsets of setupState, setupLength and setupIndex.
		constexpr std::size_t setupStateAt = 13 + 4 + 1 + 4 + 8 + 4096 + 4;
		struct Case
		{
			const char* name;
			std::int32_t state, length, index;
		};
		// Each case breaks one bound. With length and index both at 4097 the index is still within
		// the length, so only the buffer limit can refuse it.
		const Case cases[] = {
			{"index past the length", SETUP_STATE_DATA, 8, 9},
			{"negative index", SETUP_STATE_DATA, 8, -1},
			{"length past the buffer", SETUP_STATE_DATA, 4097, 4097},
			{"unknown stage", 5, 0, 0},
			{"negative stage", -1, 0, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<std::uint8_t> bytes = good;
			// setupStateAt comes to 4130, with length at 4134 and index at 4138. A field added to
			// the block ahead of these moves all three.
			std::memcpy(bytes.data() + setupStateAt, &c.state, 4);
			std::memcpy(bytes.data() + setupStateAt + 4, &c.length, 4);
			std::memcpy(bytes.data() + setupStateAt + 8, &c.index, 4);
			StateWrapper::ReadOnlyMemoryStream input(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
			StateWrapper reader(&input, StateWrapper::Mode::Read);
			UsbTestDevice target(UsbTwoAlternateDescriptors());
			EXPECT_FALSE(UsbTransferDeviceState(&target, reader));
			// A refused load must not leave the bad position behind, since later tokens would use
			// it to index the data buffer.
			EXPECT_EQ(target.setupState, SETUP_STATE_IDLE);
			EXPECT_EQ(target.setupIndex, 0);
		}
		// A wrong marker and a cut block fail too.
		std::vector<std::uint8_t> bytes = good;
		// Offset 5 is the second character of the marker, after its 4-byte length. The length
		// stays right, so the text comparison is what fails.
		bytes[5] ^= 1;
		StateWrapper::ReadOnlyMemoryStream wrongMarker(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		StateWrapper markerReader(&wrongMarker, StateWrapper::Mode::Read);
		{
			LogCapture log;
			EXPECT_FALSE(UsbTransferDeviceState(&device, markerReader));
		}
		// Only the last flag is missing, so the failure has to be noticed at the very end of the
		// block.
		StateWrapper::ReadOnlyMemoryStream cut(good.data(), static_cast<std::uint32_t>(good.size() - 1));
		StateWrapper cutReader(&cut, StateWrapper::Mode::Read);
		EXPECT_FALSE(UsbTransferDeviceState(&device, cutReader));
	}
} // namespace kvex::test
