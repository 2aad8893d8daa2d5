#include "core/Recording/InputRecording.h"

namespace
{
	bool s_running = false;
} // namespace

bool InputRecording::IsRunning()
{
	return s_running;
}

void InputRecording::SetRunningForTest(bool running)
{
	s_running = running;
}
