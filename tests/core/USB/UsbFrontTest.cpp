// The USB front: the empty registry as the library ships, then the scripted test type registered
// through the test hook: devices created in the ports and wired to the root hub, the checks at
// creation, shutdown, configuration changes, the lookups routed to the port's type and device,
// the frame timer driven by the IOP counters, and the ports' settings in a store.
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/SettingSpec.h"
#include "core/IOP/R3000A.h"
#include "core/USB/OhciController.h"
#include "core/USB/USB.h"
#include "core/USB/UsbClocks.h"
#include "core/USB/UsbFront.h"
#include "core/USB/UsbOhci.h"

#include "common/MemorySettingsInterface.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "OhciGuestMemory.h"
#include "OhciTestRegisters.h"
#include "UsbRig.h"
#include "UsbTestDevice.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kvex::test
{
	namespace
	{
		// One USB frame, in the clocks that UsbAdvance and the rig's AdvanceIop count. Going
		// operational loads eofCountdown with this value, and 3 * 36864 clocks move the frame
		// number by 3.
		constexpr std::uint32_t FRAME = 36864;

		// The front works on process-wide state: the controller, CurrentConfig and the base
		// settings layer. The fixture swaps in its own ports and store, and TearDown puts the
		// ports back and detaches the store, so tests do not see each other's setup.
		class UsbFront : public testing::Test
		{
		protected:
			void SetUp() override
			{
				s_rig = &UsbRig();
				s_rig->Reset();
				// The layer is a pointer to this fixture's member, so TearDown has to detach it
				// before the fixture is destroyed.
				Host::Internal::SetBaseSettingsLayer(&base);
				m_savedPorts = CurrentConfig.USB;
				// Ports a test does not configure must stay without a device; the exact log
				// comparisons below rely on it.
				CurrentConfig.USB = {};
			}

			void TearDown() override
			{
				// TearDown also runs when an ASSERT has cut the test body short, so the controller
				// is taken down here and not left to the end of each test.
				UsbShutdownDevices();
				CurrentConfig.USB = m_savedPorts;
				Host::Internal::SetBaseSettingsLayer(nullptr);
			}

			// Writes the configuration and nothing more. A device follows when UsbInitializeForVm,
			// USB::CreateDevice or UsbApplySettingsChange reads it.
			static void Configure(std::uint32_t port, std::int32_t type, std::uint32_t subtype = 0)
			{
				CurrentConfig.USB[port] = {type, subtype};
			}

			static inline IopDeviceRig* s_rig = nullptr;
			MemorySettingsInterface base;

		private:
			std::array<OlvixConfig::USBPortOptions, 2> m_savedPorts;
		};

		// Copies the names into strings, so one comparison checks their text, number and order.
		std::vector<std::string> Names(std::span<const InputBindingInfo> bindings)
		{
			std::vector<std::string> names;
			for (const InputBindingInfo& binding : bindings)
				names.emplace_back(binding.name);
			return names;
		}
	} // namespace

	// No UsbTestDeviceProxy is built here, so no type is registered. Lookups by an unknown name
	// fall back to the label of "None", to "Unknown" for a subtype, or to an empty span.
	TEST_F(UsbFront, EmptyRegistryOffersOnlyNone)
	{
		const auto types = UsbListDeviceTypes();
		ASSERT_EQ(types.size(), 1u);
		EXPECT_STREQ(types[0].first, "None");
		EXPECT_STREQ(types[0].second, "Not Connected");
		EXPECT_EQ(UsbDeviceTypeFromName("None"), -1);
		// The reverse lookup is total: a number without a type, whether 5 or -1, gives the key
		// "None".
		EXPECT_STREQ(UsbDeviceTypeKey(5), "None");
		EXPECT_STREQ(UsbDeviceTypeKey(-1), "None");
		EXPECT_STREQ(UsbDeviceTypeLabelByName("TestDevice"), "Not Connected");
		EXPECT_STREQ(UsbDeviceSubtypeLabel("TestDevice", 0), "Unknown");
		EXPECT_TRUE(UsbDeviceSubtypes("TestDevice").empty());
		EXPECT_TRUE(UsbDeviceBindings("TestDevice", 0).empty());
		EXPECT_TRUE(UsbDeviceSettings("TestDevice", 0).empty());
		EXPECT_EQ(UsbPortSectionName(0), "USB1");
		EXPECT_EQ(UsbPortSectionName(1), "USB2");
		EXPECT_EQ(UsbBindingKey("abc", "Start"), "abc_Start");

		// A configured number that no type answers to: no device, no message, no time.
		Configure(0, 5);
		LogCapture log;
		// A configured type that does not exist is no failure of the initialization.
		ASSERT_TRUE(UsbInitializeForVm());
		USB::CreateDevice(0);
		EXPECT_EQ(log.text(), "");
		EXPECT_EQ(UsbPortDeviceIconName(0), nullptr);
		EXPECT_TRUE(UsbPortDeviceBindings(0).empty());
		EXPECT_EQ(UsbPortBindingValue(0, 0), 0.0f);
		UsbSetPortBindingValue(0, 0, 1.0f);
		// The bus is made operational so that the missing device, and not a stopped bus, is what
		// holds the time: two frames' worth of clocks move neither usbClock nor the frame number.
		UsbWriteRegister32(HC_CONTROL, OHCI_USB_OPERATIONAL);
		UsbAdvance(FRAME * 2);
		EXPECT_EQ(usbClock, 0u);
		EXPECT_EQ(UsbController().frameNumber, 0);
	}

	// Front ports and root-hub ports are crossed: front port 0 is ports[1] and HC_RH_PORT2, front
	// port 1 is ports[0] and HC_RH_PORT1. The proxy's log and DeviceIn count by front port.
	TEST_F(UsbFront, DeviceInFrontPort0SitsInRootHubPort1)
	{
		UsbTestDeviceProxy proxy;
		Configure(0, proxy.type, 1);
		LogCapture log;
		ASSERT_TRUE(UsbInitializeForVm());
		// Messages number the front ports from one, so front port 0 reads "port 1".
		EXPECT_TRUE(log.contains("(USB) Creating a Test Device in port 1"));
		// A create entry holds the front port, then the subtype.
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"create 0 1"}));
		UsbTestDevice* device = proxy.DeviceIn(0);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(UsbController().ports[1].port.device, device);
		EXPECT_EQ(UsbController().ports[0].port.device, nullptr);
		EXPECT_TRUE(device->attached);
		EXPECT_EQ(device->state, USB_STATE_ATTACHED);
		EXPECT_EQ(device->CallsStartingWith("attach"), 1u);
		// The second port status register, at 0x1F801658, shows it.
		EXPECT_EQ(UsbReadRegister32(0x1F801658) & OHCI_PORT_CCS, OHCI_PORT_CCS);
		EXPECT_EQ(UsbReadRegister32(HC_RH_PORT1) & OHCI_PORT_CCS, 0u);

		// The registry's lookups answer from the type.
		EXPECT_EQ(UsbDeviceTypeFromName("TestDevice"), proxy.type);
		// The whole name has to match; a prefix finds nothing.
		EXPECT_EQ(UsbDeviceTypeFromName("TestDevic"), -1);
		EXPECT_STREQ(UsbDeviceTypeKey(proxy.type), "TestDevice");
		const auto types = UsbListDeviceTypes();
		ASSERT_EQ(types.size(), 2u);
		EXPECT_STREQ(types[1].first, "TestDevice");
		EXPECT_STREQ(types[1].second, "Test Device");
		EXPECT_STREQ(UsbDeviceTypeLabelByName("TestDevice"), "Test Device");
		EXPECT_STREQ(UsbDeviceSubtypeLabel("TestDevice", 1), "Fancy");
		// An index past the last subtype of a registered type gives an empty label, unlike the
		// "Unknown" of a type that is not registered.
		EXPECT_STREQ(UsbDeviceSubtypeLabel("TestDevice", 2), "");
		EXPECT_EQ(UsbDeviceSubtypes("TestDevice").size(), 2u);
		EXPECT_EQ(UsbDeviceSettings("TestDevice", 0).size(), 2u);
		EXPECT_EQ(Names(UsbDeviceBindings("TestDevice", 0)), (std::vector<std::string>{"Start", "Select"}));
		// The port's glyph and bindings follow its configured type and subtype.
		EXPECT_STREQ(UsbPortDeviceIconName(0), "TestIcon");
		EXPECT_EQ(UsbPortDeviceIconName(1), nullptr);
		// The port is configured with subtype 1, which adds "Wheel" to the two bindings of subtype
		// 0 checked above.
		EXPECT_EQ(Names(UsbPortDeviceBindings(0)), (std::vector<std::string>{"Start", "Select", "Wheel"}));
		EXPECT_TRUE(UsbPortDeviceBindings(1).empty());
	}

	TEST_F(UsbFront, FrontPort1UsesRootHubPort0AndAFailedCreateLeavesThePortEmpty)
	{
		UsbTestDeviceProxy proxy;
		Configure(1, proxy.type);
		ASSERT_TRUE(UsbInitializeForVm());
		ASSERT_NE(proxy.DeviceIn(1), nullptr);
		EXPECT_EQ(UsbController().ports[0].port.device, proxy.DeviceIn(1));
		EXPECT_EQ(UsbReadRegister32(HC_RH_PORT1) & OHCI_PORT_CCS, OHCI_PORT_CCS);
		// Shutdown leaves CurrentConfig alone, so the next initialization tries the same type in
		// front port 1 again.
		UsbShutdownDevices();

		proxy.failCreate = true;
		proxy.log.clear();
		LogCapture log;
		// A device that cannot be created costs its port, not the VM: the initialization still
		// returns true.
		ASSERT_TRUE(UsbInitializeForVm());
		EXPECT_TRUE(log.contains("Failed to create USB device in port 2 (Test Device)"));
		// The log shows that the create callback was reached and that no destroy follows, as there
		// was no device to destroy.
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"create 1 0"}));
		EXPECT_EQ(proxy.DeviceIn(1), nullptr);
		EXPECT_EQ(UsbController().ports[0].port.device, nullptr);
		EXPECT_EQ(UsbReadRegister32(HC_RH_PORT1) & OHCI_PORT_CCS, 0u);
	}

	TEST_F(UsbFront, CreationChecksTheControllerAndTheRootHubPort)
	{
		UsbTestDeviceProxy proxy;
		Configure(0, proxy.type);
		{
			// No controller outside a VM.
			UsbShutdownDevices();
			// Records the failed assertion and lets the call go on, so the cleanup behind it can
			// be checked too.
			AssertionCapture assertions;
			USB::CreateDevice(0);
			ASSERT_EQ(assertions.messages(), (std::vector<std::string>{"Has OHCI"}));
			EXPECT_EQ(assertions.records()[0].function, "USB::CreateDevice");
			// The device is made before the controller is looked for, so the failed check has to
			// destroy it again. State 0 means it was never attached.
			EXPECT_EQ(proxy.log, (std::vector<std::string>{"create 0 0", "destroy 0 state 0"}));
			EXPECT_EQ(proxy.DeviceIn(0), nullptr);
		}
		{
			// The root-hub port already holds a device: the new one goes again, the old stays.
			ASSERT_TRUE(UsbInitializeForVm());
			// Kept to show by identity that the port still holds this device and not a second one
			// of the same type.
			UsbTestDevice* first = proxy.DeviceIn(0);
			proxy.log.clear();
			AssertionCapture assertions;
			USB::CreateDevice(0);
			EXPECT_EQ(assertions.messages(), (std::vector<std::string>{"No device in OHCI when creating"}));
			// The destroyed device is the new one: it is in state 0, while the first was attached
			// during initialization.
			EXPECT_EQ(proxy.log, (std::vector<std::string>{"create 0 0", "destroy 0 state 0"}));
			EXPECT_EQ(UsbController().ports[1].port.device, first);
			EXPECT_EQ(proxy.DeviceIn(0), first);
		}
	}

	TEST_F(UsbFront, ShutdownDestroysWithoutADisconnect)
	{
		UsbTestDeviceProxy proxy;
		Configure(0, proxy.type);
		Configure(1, proxy.type);
		ASSERT_TRUE(UsbInitializeForVm());
		// The guest enables port 2 (front port 0): the device is reset into its default state.
		UsbWriteRegister32(HC_RH_PORT2, OHCI_PORT_PRS);
		// Only front port 0 is reset, so the two devices are in different states when they are
		// destroyed.
		ASSERT_EQ(proxy.DeviceIn(0)->state, USB_STATE_DEFAULT);

		// The destroy callback sees the controller's ports as the guest left them.
		static std::uint32_t s_statusAtDestroy[2];
		// The replacement callback goes into a plain function pointer, so its lambda cannot
		// capture; what it shares with the test has to be static.
		static void (*s_destroy)(USBDevice*);
		// Both devices come from the same proxy, so the callback saved from front port 0 serves
		// for both.
		s_destroy = proxy.DeviceIn(0)->destroy;
		for (std::uint32_t port = 0; port < 2; port++)
		{
			proxy.DeviceIn(port)->destroy = [](USBDevice* device) {
				// This is the root-hub index, so the device of front port 0 fills slot 1 of
				// s_statusAtDestroy.
				const std::uint32_t rootHubPort = static_cast<std::uint32_t>(device->port->index);
				// Read before the original callback runs, because the device must not be used
				// after it.
				s_statusAtDestroy[rootHubPort] = UsbController().ports[rootHubPort].status;
				s_destroy(device);
			};
		}
		// Taken before the shutdown. A disconnect ahead of the destroy callback would change these
		// values and fail the comparisons below.
		const std::uint32_t enabled = UsbController().ports[1].status;
		const std::uint32_t connected = UsbController().ports[0].status;
		UsbController().interruptStatus = 0;
		proxy.log.clear();
		UsbShutdownDevices();
		// Front port 0 goes first, in state 3 (default, after the reset); front port 1 was only
		// attached, state 1.
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"destroy 0 state 3", "destroy 1 state 1"}));
		EXPECT_EQ(s_statusAtDestroy[1], enabled);
		EXPECT_EQ(s_statusAtDestroy[0], connected);
		EXPECT_EQ(UsbControllerIfCreated(), nullptr);
	}

	TEST_F(UsbFront, ConfigurationChangesApplySettingsOrRecreate)
	{
		UsbTestDeviceProxy proxy;
		// A second type under number 4, so that a change of type has somewhere to go.
		UsbTestDeviceProxy other(4, "OtherDevice");
		Configure(0, proxy.type);
		base.SetIntValue("USB1", "TestDevice_Volume", 7);
		ASSERT_TRUE(UsbInitializeForVm());
		EXPECT_EQ(proxy.lastVolume, 7);
		UsbTestDevice* first = proxy.DeviceIn(0);

		// Same type and subtype: the device re-reads its settings and stays.
		OlvixConfig old = CurrentConfig;
		base.SetIntValue("USB1", "TestDevice_Volume", 9);
		proxy.log.clear();
		// Old and current configuration are equal here, as the volume lives in the settings store.
		// The device is told to re-read it all the same.
		UsbApplySettingsChange(old);
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"apply 0"}));
		EXPECT_EQ(proxy.lastVolume, 9);
		EXPECT_EQ(proxy.DeviceIn(0), first);

		// A transfer of the device is in flight when its subtype changes: the controller lets go
		// of it before the device goes.
		OhciController& ohci = UsbController();
		// The port reset and the selected configuration prepare the device, so that its endpoint 1
		// can take the packet below.
		UsbWriteRegister32(HC_RH_PORT2, OHCI_PORT_PRS);
		UsbSelectConfiguration(first, 1);
		// The scripted reply leaves the packet pending, which keeps the transfer in flight across
		// the configuration change.
		first->dataReplies.push_back({UsbReply::Kind::Async, {}});
		// This is the controller's own packet, not a local one, because that is the packet the
		// front has to cancel.
		UsbInitPacket(&ohci.packet, USB_TOKEN_IN, UsbGetEndpoint(first, USB_TOKEN_IN, 1), 0, 0x12000, true, false);
		UsbSetPacketBuffer(&ohci.packet, ohci.transferBuffer.data(), 64);
		UsbSubmitPacket(first, &ohci.packet);
		ASSERT_EQ(ohci.packet.state, USB_PACKET_ASYNC);
		// Set by hand, since the packet was submitted directly and not taken from a guest's
		// transfer list.
		ohci.inFlightTd = 0x12000;

		// The copy has to be taken before Configure: UsbApplySettingsChange finds the change by
		// comparing it with CurrentConfig.
		old = CurrentConfig;
		Configure(0, proxy.type, 1);
		proxy.log.clear();
		UsbApplySettingsChange(old);
		// Destroy comes before create, as the root-hub port must be empty for the new device.
		// State 3 is still the one from the port reset.
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"destroy 0 state 3", "create 0 1"}));
		EXPECT_EQ(ohci.inFlightTd, 0u);
		EXPECT_EQ(ohci.packet.endpoint, nullptr);
		EXPECT_EQ(ohci.packet.state, USB_PACKET_CANCELED);
		ASSERT_NE(proxy.DeviceIn(0), nullptr);
		EXPECT_EQ(ohci.ports[1].port.device, proxy.DeviceIn(0));

		// Another type; then none.
		old = CurrentConfig;
		Configure(0, other.type);
		proxy.log.clear();
		UsbApplySettingsChange(old);
		// State 1, not 3: this device was created by the previous change and its port has not been
		// reset since.
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"destroy 0 state 1"}));
		EXPECT_EQ(other.log, (std::vector<std::string>{"create 0 0"}));
		EXPECT_EQ(ohci.ports[1].port.device, other.DeviceIn(0));
		old = CurrentConfig;
		// -1 is the number of "None", so the old device goes and none takes its place.
		Configure(0, -1);
		UsbApplySettingsChange(old);
		EXPECT_EQ(other.DeviceIn(0), nullptr);
		EXPECT_EQ(ohci.ports[1].port.device, nullptr);
	}

	TEST_F(UsbFront, BindingValuesAndHostDevicesReachThePortsDevices)
	{
		UsbTestDeviceProxy proxy;
		Configure(1, proxy.type);
		ASSERT_TRUE(UsbInitializeForVm());
		UsbSetPortBindingValue(1, 2, 0.5f);
		// Front port 0 has no device yet, so this value is dropped and reads back as 0 below; so
		// does port 5, which does not exist.
		UsbSetPortBindingValue(0, 2, 0.25f);
		EXPECT_EQ(UsbPortBindingValue(1, 2), 0.5f);
		EXPECT_EQ(UsbPortBindingValue(0, 2), 0.0f);
		EXPECT_EQ(UsbPortBindingValue(5, 2), 0.0f);

		Configure(0, proxy.type);
		// Adds a second device while the VM runs, so the notifications below have two receivers.
		// They are reached in order of front port.
		USB::CreateDevice(0);
		proxy.log.clear();
		UsbNotifyInputDeviceConnected("SDL-0");
		UsbNotifyInputDeviceDisconnected("SDL-0");
		EXPECT_EQ(proxy.log, (std::vector<std::string>{"connected 0 SDL-0", "connected 1 SDL-0", "disconnected 0 SDL-0",
								 "disconnected 1 SDL-0"}));

		// The overlay's seam answers before the port's own device.
		UsbPortDeviceForTest seam;
		seam.icon_name = "SeamIcon";
		UsbSetPortDeviceForTest(0, &seam);
		EXPECT_STREQ(UsbPortDeviceIconName(0), "SeamIcon");
		UsbSetPortBindingValue(0, 1, 1.0f);
		// Setting binding 1 leaves two values, with the untouched binding 0 at zero.
		EXPECT_EQ(seam.values, (std::vector<float>{0.0f, 1.0f}));
		// The seam is a local object, so it is taken out before it goes out of scope; the port's
		// own device then answers again.
		UsbSetPortDeviceForTest(0, nullptr);
		EXPECT_STREQ(UsbPortDeviceIconName(0), "TestIcon");
	}

	TEST_F(UsbFront, FramesAreDrivenByTheIopCounters)
	{
		UsbTestDeviceProxy proxy;
		Configure(0, proxy.type);
		ASSERT_TRUE(UsbInitializeForVm());
		OhciGuestMemory mem;
		mem.Fill(0x10000, 0x100, 0);
		// Each frame's number is also written to guest memory at this address, so it is set before
		// the bus starts.
		UsbWriteRegister32(HC_HCCA, 0x10000);
		UsbWriteRegister32(HC_CONTROL, OHCI_USB_OPERATIONAL);
		ASSERT_EQ(UsbController().eofCountdown, FRAME);

		// The odd 100 clocks show that the USB side is run at frame boundaries: usbClock stays at
		// exactly three frames and the countdown at a full one.
		s_rig->AdvanceIop(FRAME * 3 + 100);
		EXPECT_EQ(UsbController().frameNumber, 3);
		EXPECT_EQ(mem.HccaFrameNumber(0x10000), 3);
		EXPECT_EQ(usbClock, 3u * FRAME);
		EXPECT_EQ(usbRemaining, 0u);
		EXPECT_EQ(UsbController().eofCountdown, FRAME);
		// A third of the way into a frame, as the guest reads it.
		s_rig->AdvanceIop(FRAME / 3);
		// 100 + 12288 clocks have passed since the last boundary, less than a frame, so the number
		// does not move.
		EXPECT_EQ(UsbController().frameNumber, 3);
	}

	TEST_F(UsbFront, StoppedBusAccumulatesAndTheClocksWrap)
	{
		UsbTestDeviceProxy proxy;
		Configure(0, proxy.type);
		ASSERT_TRUE(UsbInitializeForVm());
		ASSERT_EQ(UsbController().eofCountdown, 0u);
		// With the bus stopped, nothing uses up usbRemaining, and each call adds the whole sum to
		// usbClock. Remaining goes 100, 150, 160; the clock goes 100, 250, 410.
		const std::uint32_t calls[] = {100, 50, 10};
		std::uint64_t remaining = 0, clock = 0;
		for (std::uint32_t cycles : calls)
		{
			UsbAdvance(cycles);
			remaining += cycles;
			clock += remaining;
			EXPECT_EQ(usbRemaining, remaining);
			EXPECT_EQ(usbClock, clock);
		}

		// Hours of a stopped bus take the clock past 2^63 and round: the interrupt throttle and
		// the frame remaining still work by differences.
		usbClock = std::numeric_limits<std::uint64_t>::max() - 40;
		// 100 clocks behind usbClock, so the last interrupt lies before the wrap and the next one
		// after it.
		usbLastIrqClock = usbClock - 100;
		usbRemaining = 0;
		// usbRemaining was cleared, so the clock moves by exactly 50 and wraps from 2^64 - 41 to
		// 9.
		UsbAdvance(50);
		ASSERT_LT(usbClock, 100u);
		UsbWriteRegister32(HC_INTERRUPT_ENABLE, OHCI_INTR_SF);
		// Enabling the interrupt on a stopped bus schedules nothing, so the event seen below comes
		// from going operational.
		ASSERT_FALSE(s_rig->IopEventDelay(IOP_EVENT_USB).has_value());
		UsbWriteRegister32(HC_CONTROL, OHCI_USB_OPERATIONAL);
		EXPECT_TRUE(s_rig->IopEventDelay(IOP_EVENT_USB).has_value());
		// Modulo 2^64 the distance from the last interrupt is 150 clocks, although 9 is the
		// smaller number; a plain comparison of the two would go wrong here.
		EXPECT_EQ(usbLastIrqClock, usbClock);
		EXPECT_EQ(UsbReadRegister32(HC_FM_REMAINING), 0x2EDFu);
		usbClock += 300;
		// Three clocks count as one bit time, so 300 clocks take 100 off: 11999 becomes 11899.
		EXPECT_EQ(UsbReadRegister32(HC_FM_REMAINING), 0x2EDFu - 100);
	}

	TEST_F(UsbFront, SettingsWithTheEmptyRegistry)
	{
		MemorySettingsInterface si;
		EXPECT_EQ(UsbConfiguredDeviceType(si, 0), "None");
		EXPECT_EQ(UsbConfiguredSubtype(si, 0, "None"), 0u);
		// The store takes any type name; whether a type answers to it matters only when bindings
		// and settings are looked up.
		UsbSetConfiguredDeviceType(si, 1, "Gadget");
		UsbSetConfiguredSubtype(si, 1, "Gadget", 2);
		si.SetStringValue("USB2", "Gadget_Start", "Keyboard/A");
		EXPECT_EQ(UsbConfiguredDeviceType(si, 1), "Gadget");
		EXPECT_EQ(UsbConfiguredSubtype(si, 1, "Gadget"), 2u);

		// No type answers to "Gadget": its keys are not the front's to touch.
		UsbClearPortBindings(si, 1);
		EXPECT_TRUE(si.HasValue("USB2", "Gadget_Start"));
		MemorySettingsInterface dest;
		dest.SetStringValue("USB1", "Type", "Gadget");
		UsbCopyPortSettings(dest, si, true, true);
		// The source has no type for USB1, so the copy deletes the one in the destination.
		EXPECT_FALSE(dest.HasValue("USB1", "Type"));
		// The type name is copied even though nothing answers to it, but its subtype and bindings
		// are left behind.
		EXPECT_EQ(UsbConfiguredDeviceType(dest, 1), "Gadget");
		EXPECT_FALSE(dest.HasValue("USB2", "Gadget_subtype"));
		EXPECT_FALSE(dest.HasValue("USB2", "Gadget_Start"));

		UsbWriteDefaultSettings(si);
		for (const char* section : {"USB1", "USB2"})
		{
			SCOPED_TRACE(section);
			const auto values = si.LookupKeyValueList(section);
			// One value per section means that the defaults also removed the "Gadget" keys written
			// to USB2 above.
			ASSERT_EQ(values.size(), 1u);
			EXPECT_EQ(values[0].first, "Type");
			EXPECT_EQ(values[0].second, "None");
		}
	}

	TEST_F(UsbFront, SettingsOfARegisteredType)
	{
		UsbTestDeviceProxy proxy;
		MemorySettingsInterface src;
		src.SetStringValue("USB1", "Type", "TestDevice");
		// Subtype 1 is the one with a "Wheel" binding, which the bindings copy and the clearing
		// below depend on.
		src.SetUIntValue("USB1", "TestDevice_subtype", 1);
		src.SetStringValue("USB1", "TestDevice_Start", "Pad/A");
		src.SetStringValue("USB1", "TestDevice_Wheel", "Pad/LeftX");
		src.SetIntValue("USB1", "TestDevice_Volume", 7);
		src.SetStringValue("USB1", "TestDevice_Name", "kept");

		MemorySettingsInterface dest;
		// The destination starts with a binding and a port type the source lacks, and a setting it
		// has with another value, to tell deleting, keeping and overwriting apart.
		dest.SetStringValue("USB1", "TestDevice_Select", "Pad/Old");
		dest.SetStringValue("USB1", "TestDevice_Name", "old");
		dest.SetStringValue("USB2", "Type", "TestDevice");

		// Configuration alone: type, subtype and settings; the bindings stay as they were.
		UsbCopyPortSettings(dest, src, true, false);
		EXPECT_EQ(UsbConfiguredDeviceType(dest, 0), "TestDevice");
		EXPECT_EQ(UsbConfiguredSubtype(dest, 0, "TestDevice"), 1u);
		std::int32_t volume = 0;
		EXPECT_TRUE(dest.LookupIntValue("USB1", "TestDevice_Volume", &volume));
		EXPECT_EQ(volume, 7);
		std::string text;
		EXPECT_TRUE(dest.LookupStringValue("USB1", "TestDevice_Name", &text));
		EXPECT_EQ(text, "kept");
		EXPECT_FALSE(dest.HasValue("USB1", "TestDevice_Start"));
		EXPECT_TRUE(dest.HasValue("USB1", "TestDevice_Select"));
		EXPECT_FALSE(dest.HasValue("USB2", "Type"));

		// Bindings alone, for the source's subtype: what the source lacks is deleted.
		UsbCopyPortSettings(dest, src, false, true);
		EXPECT_TRUE(dest.LookupStringValue("USB1", "TestDevice_Start", &text));
		EXPECT_EQ(text, "Pad/A");
		EXPECT_TRUE(dest.LookupStringValue("USB1", "TestDevice_Wheel", &text));
		EXPECT_EQ(text, "Pad/LeftX");
		EXPECT_FALSE(dest.HasValue("USB1", "TestDevice_Select"));

		// Clearing takes the bindings of the configured subtype and nothing else.
		UsbClearPortBindings(dest, 0);
		EXPECT_FALSE(dest.HasValue("USB1", "TestDevice_Start"));
		// "Wheel" is found because the first copy brought subtype 1 along; subtype 0 does not list
		// it.
		EXPECT_FALSE(dest.HasValue("USB1", "TestDevice_Wheel"));
		EXPECT_TRUE(dest.HasValue("USB1", "TestDevice_Volume"));
		EXPECT_EQ(UsbConfiguredDeviceType(dest, 0), "TestDevice");
	}
} // namespace kvex::test
