#pragma once

#include <cstdint>

// The IOP's host: file device, through which IOP programs reach host files. Not built yet: no
// handle is ever open; closing them all is counted.

// Closes every open host file and folder and frees every handle (IOP reset, VM shutdown).
void CloseAllHleHostHandles();
extern std::uint32_t HleHostHandleCloseAllCount;
