#pragma once

#include "IopDeviceRig.h"

namespace kvex::test
{
	// The one IOP device rig of the USB test program (a program may hold only one): made by the
	// first suite that needs it, kept until the process ends; each test resets it.
	inline IopDeviceRig& UsbRig()
	{
		static IopDeviceRig* rig = new IopDeviceRig;
		return *rig;
	}
} // namespace kvex::test
