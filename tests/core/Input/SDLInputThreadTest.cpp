// The SDL source's readers off the polling thread (device and motor lists, layout, mapping,
// display texts and icons, motors) run while the polling thread opens and closes controllers.

#include "SDLTestFixture.h"

#include <atomic>
#include <thread>

using namespace kvex::test;

TEST_F(SDLSourceTest, ReadersOnAnotherThreadMeetOpeningAndClosing)
{
	ASSERT_TRUE(Start());
	std::atomic<bool> done{false};
	std::atomic<int> reads{0};
	std::thread reader([this, &done, &reads] {
		const InputBindingKey button = SdlKey(0, InputSubclass::Button, 9);
		const InputBindingKey motor = SdlKey(0, InputSubclass::Motor, 0);
		while (!done.load())
		{
			m_source->EnumerateDevices();
			m_source->EnumerateMotors();
			m_source->GetControllerLayout(0);
			InputSource::GenericMapping mapping;
			m_source->GetGenericMapping("SDL-0", mapping);
			m_source->KeyToString(button, true, false);
			m_source->KeyToIcon(button);
			m_source->SetMotor(motor, 0.5f);
			reads.fetch_add(1);
		}
	});

	// Open and close a pad until the reader has been through its loop a few times as well.
	for (int round = 0; round < 20 || reads.load() < 20; round++)
	{
		SDL_Joystick* pad = Attach(VirtualPadSpec());
		Poll();
		Detach(pad);
		Poll();
		if (round > 2000)
			break;
	}
	done.store(true);
	reader.join();
	EXPECT_TRUE(m_source->EnumerateDevices().empty());
	EXPECT_GE(reads.load(), 20);
}

// SDL2 itself leaks a rumble request's buffers when a virtual pad is closed while another thread
// drives its motors; the leak is inside the library, not in the source under test.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libSDL2-2.0.so\n";
}
