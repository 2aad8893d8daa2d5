#pragma once

// Pauses a running machine when the library's window loses the input focus (the user switched to
// another application or minimised the window) while "UI"/"PauseOnFocusLoss" is set, and resumes
// it when the focus comes back, unless the machine was paused or resumed in between. The machine
// changes state on its CPU thread; without a machine nothing is asked of it.
namespace FocusPause
{
	// From the window thread.
	void FocusChanged(bool focused);
} // namespace FocusPause
