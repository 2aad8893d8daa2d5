#include "core/Recording/InputRecording.h"

#include "core/VMManager/SaveState.h"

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

bool FreezeInputRecording(SaveStateBase& state)
{
	return state.MatchSectionTag("InputRecording");
}
