#pragma once

// Host preferences the front end consults. Kept apart from Host.h, which nearly every file of the
// core includes.
namespace Host
{
	// Whether the host's users expect the east face button to accept and the south one to cancel.
	// The library knows no such preference: never.
	bool PrefersSwappedGamepadButtons();
} // namespace Host
