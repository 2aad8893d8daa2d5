// The save-state block "USB": its layout with empty ports, loads that reset (damaged markers,
// short or oversized records, impossible packets), type mismatches, and a device of the scripted
// test type with its own data and an async packet in flight.
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/USB/OhciController.h"
#include "core/USB/USB.h"
#include "core/USB/UsbClocks.h"
#include "core/USB/UsbOhci.h"
#include "core/VMManager/StateWrapper.h"

#include "common/MemorySettingsInterface.h"

#include "LogCapture.h"
#include "OhciTestRegisters.h"
#include "UsbRig.h"
#include "UsbTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kvex::test
{
	namespace
	{
		// A marker is stored as a 32-bit length and then its characters without a terminator, so
		// "USB" takes 4 + 3 = 7 bytes and "USBPacket" takes 13.
		constexpr std::uint32_t MarkerSize(std::string_view text) { return 4 + static_cast<std::uint32_t>(text.size()); }
		// "USBOHCI": the clocks and the frame countdown, twelve registers, the frame interval's
		// four fields, the frame number and its spare, four more registers, fifteen port
		// statuses, the previous HcControl, the transfer buffer, the TD in flight and its flag.
		constexpr std::uint32_t CONTROLLER_BLOCK =
			MarkerSize("USBOHCI") + 5 * 8 + 12 * 4 + 4 * 4 + 2 + 2 + 4 * 4 + 15 * 4 + 4 + 8192 + 4 + 1;
		// With empty or occupied ports alike this offset is fixed: 7 bytes of the "USB" marker
		// plus the controller block of 8396 give 8403. A field added to the controller's saved
		// state moves it and must be added to the sum above.
		constexpr std::uint32_t FIRST_PORT_RECORD = MarkerSize("USB") + CONTROLLER_BLOCK;
		// Three words: device type, subtype, and the size of the device data that follows.
		constexpr std::uint32_t PORT_RECORD_HEADER = 12;

		// Copies the bytes instead of casting the pointer, because the offsets used here, such as
		// 8403, are not aligned to 4.
		std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at)
		{
			std::uint32_t value;
			std::memcpy(&value, bytes.data() + at, 4);
			return value;
		}

		void SetWordAt(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
		{
			std::memcpy(bytes.data() + at, &value, 4);
		}

		// Runs each test on the shared rig with both USB ports empty. The rig and CurrentConfig
		// outlive a test, so what a test changes there has to be undone or reset here.
		class UsbState : public testing::Test
		{
		protected:
			void SetUp() override
			{
				UsbRig().Reset();
				Host::Internal::SetBaseSettingsLayer(&base);
				m_savedPorts = CurrentConfig.USB;
				CurrentConfig.USB = {};
			}

			void TearDown() override
			{
				// Devices go while the test's port configuration is still in place; the saved
				// ports come back after that.
				UsbShutdownDevices();
				CurrentConfig.USB = m_savedPorts;
				// The layer is a member of this fixture, so it has to be detached before the
				// fixture is destroyed.
				Host::Internal::SetBaseSettingsLayer(nullptr);
			}

			// Writes the state to a fresh memory stream and returns its bytes. Without a pointer
			// for the result, a failed save fails the test; a test that expects failure passes one
			// and checks it itself.
			static std::vector<std::uint8_t> Save(bool* ok = nullptr)
			{
				StateWrapper::VectorMemoryStream stream;
				StateWrapper sw(&stream, StateWrapper::Mode::Write);
				const bool saved = UsbSaveLoadState(sw);
				if (ok)
					*ok = saved;
				else
					EXPECT_TRUE(saved);
				return stream.GetBuffer();
			}

			static void Load(const std::vector<std::uint8_t>& bytes)
			{
				StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
				StateWrapper sw(&stream, StateWrapper::Mode::Read);
				// Expects true for damaged data too: an unusable block is answered with a reset
				// and a log message, not with a failed load.
				EXPECT_TRUE(UsbSaveLoadState(sw));
			}

			// The controller as a driver leaves it: HCCA, a running bus, a changed frame number.
			static void Drive()
			{
				UsbWriteRegister32(HC_HCCA, 0x10000);
				UsbWriteRegister32(HC_CONTROL, OHCI_USB_OPERATIONAL | OHCI_CTL_BLE);
				UsbController().frameNumber = 77;
				usbClock = 5000;
			}

			// Checks the same four values that Drive makes non-zero, so it proves a reset only if
			// Drive ran before the load.
			static void ExpectHardReset()
			{
				EXPECT_EQ(UsbReadRegister32(HC_CONTROL), 0u);
				EXPECT_EQ(UsbReadRegister32(HC_HCCA), 0u);
				EXPECT_EQ(UsbController().frameNumber, 0);
				EXPECT_EQ(usbClock, 0u);
			}

			MemorySettingsInterface base;

		private:
			std::array<OlvixConfig::USBPortOptions, 2> m_savedPorts;
		};
	} // namespace

	TEST_F(UsbState, EmptyPortsRoundTripSilently)
	{
		// A subtype without a device type: the port stays empty, yet its record must still carry
		// the 2.
		CurrentConfig.USB[1].DeviceSubtype = 2;
		ASSERT_TRUE(UsbInitializeForVm());
		Drive();
		const std::vector<std::uint8_t> bytes = Save();

		// Two records of type -1, the configured subtype and no data; then a packet of nobody.
		std::size_t at = FIRST_PORT_RECORD;
		for (std::uint32_t subtype : {0u, 2u})
		{
			EXPECT_EQ(WordAt(bytes, at), 0xFFFFFFFFu);
			EXPECT_EQ(WordAt(bytes, at + 4), subtype);
			EXPECT_EQ(WordAt(bytes, at + 8), 0u);
			at += PORT_RECORD_HEADER;
		}
		// The packet block starts right after the second record: length 9 at +0, the name at +4,
		// the port at +13 and the endpoint at +17. Both of the latter are -1 here, as no device
		// owns the packet.
		EXPECT_EQ(WordAt(bytes, at), 9u);
		EXPECT_EQ(std::string(bytes.begin() + at + 4, bytes.begin() + at + 13), "USBPacket");
		EXPECT_EQ(WordAt(bytes, at + 13), 0xFFFFFFFFu);
		EXPECT_EQ(WordAt(bytes, at + 17), 0xFFFFFFFFu);

		// Clears what Drive set, so the values checked after the load can come from the saved
		// bytes alone.
		UsbResetController();
		// HcRhStatus is not saved: it keeps what it has.
		UsbWriteRegister32(HC_RH_STATUS, OHCI_RHS_DRWE);
		LogCapture log;
		Load(bytes);
		EXPECT_EQ(log.text(), "");
		EXPECT_EQ(UsbReadRegister32(HC_HCCA), 0x10000u);
		EXPECT_EQ(UsbReadRegister32(HC_CONTROL), OHCI_USB_OPERATIONAL | OHCI_CTL_BLE);
		EXPECT_EQ(UsbController().frameNumber, 77);
		EXPECT_EQ(usbClock, 5000u);
		EXPECT_EQ(UsbReadRegister32(HC_RH_STATUS), OHCI_RHS_DRWE);
	}

	TEST_F(UsbState, UnusableBlocksReset)
	{
		ASSERT_TRUE(UsbInitializeForVm());
		Drive();
		const std::vector<std::uint8_t> good = Save();
		// Holds only while neither port has device data: 8403 + 2 * 12 = 8427. With a device, the
		// size in its record has to be added.
		const std::size_t packet = FIRST_PORT_RECORD + 2 * PORT_RECORD_HEADER;
		struct Case
		{
			const char* name;
			// A plain function pointer takes only lambdas without captures, so the packet's offset
			// is handed in as an argument.
			void (*damage)(std::vector<std::uint8_t>&, std::size_t packet);
			const char* message;
		};
		// Damaged markers give the first message, all other damage the second. The cut at 4000
		// falls inside the controller block, which ends at 8403, but both markers before it are
		// intact, so it is reported as a packet failure. The length 8193 is one more than the
		// transfer buffer holds, and 0xFFFFFFF0 is -16 when taken as signed.
		const Case cases[] = {
			{"USB marker", [](std::vector<std::uint8_t>& b, std::size_t) { b[5] = 'X'; }, "USB state is invalid, resetting."},
			{"USBOHCI marker", [](std::vector<std::uint8_t>& b, std::size_t) { b[MarkerSize("USB") + 4] = 'u'; },
				"USB state is invalid, resetting."},
			{"cut in the controller block", [](std::vector<std::uint8_t>& b, std::size_t) { b.resize(4000); },
				"Failed to read USB packet, resetting all devices."},
			{"cut in the packet", [](std::vector<std::uint8_t>& b, std::size_t) { b.resize(b.size() - 2); },
				"Failed to read USB packet, resetting all devices."},
			{"packet longer than the buffer",
				[](std::vector<std::uint8_t>& b, std::size_t p) { SetWordAt(b, p + 21, 8193); },
				"Failed to read USB packet, resetting all devices."},
			{"record size past the end",
				[](std::vector<std::uint8_t>& b, std::size_t) { SetWordAt(b, FIRST_PORT_RECORD + 8, 100000); },
				"Failed to read USB packet, resetting all devices."},
			{"record size that would seek backwards",
				[](std::vector<std::uint8_t>& b, std::size_t) { SetWordAt(b, FIRST_PORT_RECORD + 8, 0xFFFFFFF0); },
				"Failed to read USB packet, resetting all devices."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<std::uint8_t> bytes = good;
			c.damage(bytes, packet);
			// The case before left the controller reset; without new non-zero values the check
			// below would pass even if this load did nothing.
			Drive();
			LogCapture log;
			Load(bytes);
			EXPECT_TRUE(log.contains(c.message)) << log.text();
			ExpectHardReset();
		}
		// The good state still loads after all that.
		LogCapture log;
		Load(good);
		EXPECT_EQ(log.text(), "");
		EXPECT_EQ(UsbController().frameNumber, 77);
	}

	TEST_F(UsbState, DeviceStateAndAPacketInFlightComeBack)
	{
		UsbTestDeviceProxy proxy;
		proxy.initialCounter = 42;
		CurrentConfig.USB[0] = {proxy.type, 1};
		ASSERT_TRUE(UsbInitializeForVm());
		UsbTestDevice* device = proxy.DeviceIn(0);
		ASSERT_NE(device, nullptr);
		// Config port 0 is reached through the second root hub port; the last device test shows
		// the reverse, config port 1 at ports[0].
		UsbWriteRegister32(HC_RH_PORT2, OHCI_PORT_PRS);
		UsbSelectConfiguration(device, 1);
		device->address = 5;

		// A bulk OUT transfer the device answers later.
		OhciController& ohci = UsbController();
		// The scripted Async reply makes the submit below leave the packet pending, which is the
		// state this test has to save.
		device->dataReplies.push_back({UsbReply::Kind::Async, {}});
		UsbInitPacket(&ohci.packet, USB_TOKEN_OUT, UsbGetEndpoint(device, USB_TOKEN_OUT, 2), 0, 0x12000, true, false);
		UsbSetPacketBuffer(&ohci.packet, ohci.transferBuffer.data(), 64);
		UsbSubmitPacket(device, &ohci.packet);
		ASSERT_EQ(ohci.packet.state, USB_PACKET_ASYNC);
		// The TD in flight and the packet's id carry the same value, 0x12000; both are checked
		// after the load.
		ohci.inFlightTd = 0x12000;
		const std::vector<std::uint8_t> bytes = Save();
		// Port 0's record holds the device blocks; the packet names port 0 and OUT endpoint 2.
		const std::uint32_t size = WordAt(bytes, FIRST_PORT_RECORD + 8);
		EXPECT_GT(size, 4096u);
		const std::size_t packet = FIRST_PORT_RECORD + 2 * PORT_RECORD_HEADER + size;
		EXPECT_EQ(WordAt(bytes, packet + 13), 0u);
		EXPECT_EQ(WordAt(bytes, packet + 17), 17u);
		EXPECT_EQ(bytes[packet + 25], 1); // queued

		// Everything moves on; the load brings it back.
		UsbCancelPacket(&ohci.packet);
		ohci.packet = {};
		ohci.inFlightTd = 0;
		device->address = 9;
		*proxy.CounterIn(0) = 7;
		LogCapture log;
		Load(bytes);
		EXPECT_EQ(log.text(), "");
		EXPECT_EQ(device->address, 5);
		EXPECT_EQ(*proxy.CounterIn(0), 42u);
		EXPECT_EQ(ohci.inFlightTd, 0x12000u);
		// The block stores port and endpoint numbers, not addresses, so the load has to find the
		// endpoint again. Endpoint numbers start at 1, which puts OUT endpoint 2 at index 1.
		EXPECT_EQ(ohci.packet.endpoint, &device->outEndpoints[1]);
		EXPECT_EQ(device->outEndpoints[1].queue, (std::vector<USBPacket*>{&ohci.packet}));
		EXPECT_EQ(ohci.packet.state, USB_PACKET_ASYNC);
		EXPECT_EQ(ohci.packet.id, 0x12000u);
		EXPECT_EQ(ohci.packet.buffer, ohci.transferBuffer.data());
		EXPECT_EQ(ohci.packet.bufferLength, 64u);

		// Loading again over the requeued packet leaves it in the queue once.
		Load(bytes);
		EXPECT_EQ(device->outEndpoints[1].queue.size(), 1u);
	}

	TEST_F(UsbState, MismatchedTypesReattachAndSkipTheirData)
	{
		UsbTestDeviceProxy proxy;
		UsbTestDeviceProxy other(4, "OtherDevice");
		CurrentConfig.USB[0] = {proxy.type, 0};
		ASSERT_TRUE(UsbInitializeForVm());
		Drive();
		const std::vector<std::uint8_t> bytes = Save();

		// The settings change is worked out against the previous configuration, so the copy is
		// taken before the port gets its new type.
		OlvixConfig old = CurrentConfig;
		CurrentConfig.USB[0] = {other.type, 0};
		UsbApplySettingsChange(old);
		UsbTestDevice* device = other.DeviceIn(0);
		ASSERT_NE(device, nullptr);
		UsbWriteRegister32(HC_RH_PORT2, OHCI_PORT_PRS);
		// Drops the calls made so far, so that the list checked below shows what the load alone
		// did.
		device->calls.clear();
		LogCapture log;
		Load(bytes);
		EXPECT_EQ(log.lines(), (std::vector<std::string>{"Save state has device type 3, but config has 4. Reattaching device."}));
		// A fresh connection for the guest; port 1 and the packet still loaded, nothing reset.
		EXPECT_EQ(device->calls, (std::vector<std::string>{"attach"}));
		EXPECT_EQ(device->state, USB_STATE_ATTACHED);
		// Reaching the packet behind the foreign device data depends on the size in the record; a
		// wrong skip would end in a reset and clear this 77.
		EXPECT_EQ(UsbController().frameNumber, 77);
		EXPECT_EQ(UsbReadRegister32(HC_HCCA), 0x10000u);
	}

	TEST_F(UsbState, DeviceDataThatFailsRemovesTheDeviceAndASaveThatFailsIsFalse)
	{
		UsbTestDeviceProxy proxy;
		CurrentConfig.USB[1] = {proxy.type, 0};
		ASSERT_TRUE(UsbInitializeForVm());
		// Taken while the device still serializes properly, so the later load fails because of the
		// device and not because of the bytes.
		const std::vector<std::uint8_t> bytes = Save();

		proxy.failState = true;
		{
			LogCapture log;
			bool ok = true;
			Save(&ok);
			EXPECT_FALSE(ok);
			EXPECT_TRUE(log.contains("Failed to serialize USB port 1."));
		}
		proxy.log.clear();
		LogCapture log;
		Load(bytes);
		EXPECT_TRUE(log.contains("Failed to deserialize USB port 1, removing device."));
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"destroy 1 state 1"}));
		EXPECT_EQ(proxy.DeviceIn(1), nullptr);
		// The failure costs the device only its own port: it is gone from the controller as well
		// as from the proxy, and its binding reads as 0.
		EXPECT_EQ(UsbController().ports[0].port.device, nullptr);
		EXPECT_EQ(UsbPortBindingValue(1, 0), 0.0f);
	}

	TEST_F(UsbState, PacketOfAnUnknownEndpointSavesAsNobodys)
	{
		ASSERT_TRUE(UsbInitializeForVm());
		UsbTestDevice stray(UsbTwoAlternateDescriptors());
		OhciController& ohci = UsbController();
		// The stray device sits in neither port, so its endpoint cannot be expressed as a port and
		// endpoint number. The save logs this and still succeeds, with -1 for both.
		UsbInitPacket(&ohci.packet, USB_TOKEN_IN, &stray.controlEndpoint, 0, 1, false, false);
		LogCapture log;
		const std::vector<std::uint8_t> bytes = Save();
		EXPECT_TRUE(log.contains("Failed to save USB packet from unknown endpoint"));
		const std::size_t packet = FIRST_PORT_RECORD + 2 * PORT_RECORD_HEADER;
		EXPECT_EQ(WordAt(bytes, packet + 13), 0xFFFFFFFFu);
		EXPECT_EQ(WordAt(bytes, packet + 17), 0xFFFFFFFFu);
		// The controller outlives this test while the stray device does not, so the packet must
		// not keep pointing at its endpoint.
		ohci.packet = {};
	}
} // namespace kvex::test
