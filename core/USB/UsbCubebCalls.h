#pragma once

#include <cubeb/cubeb.h>

// The cubeb calls the shared audio context makes, replaceable so that tests can make them fail
// or count them; null restores the library's own.
struct UsbCubebCalls
{
	int (*init)(cubeb** context, const char* name, const char* backend);
	int (*enumerateDevices)(cubeb* context, cubeb_device_type type, cubeb_device_collection* collection);
	int (*destroyCollection)(cubeb* context, cubeb_device_collection* collection);
	void (*destroy)(cubeb* context);
};

void UsbSetCubebCallsForTest(const UsbCubebCalls* calls);
