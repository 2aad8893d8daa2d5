#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class SaveStateBase;

// The IOP's host: device. ioman and iomanx calls on a path of the device "host" (host:, host0:,
// host12: ...) or on a descriptor handed out here (256-511) are served from one host folder, the
// host root, set from the booted disc image's folder. Guest paths never leave the root: dot
// segments, absolute paths and links that lead outside are refused. Every handler works on the IOP
// registers: non-zero when it handled the call (v0 and pc = ra set), zero when the module's own
// code runs.

// "host", optional decimal digits, ':' and anything after it; at least 5 bytes.
bool IsHleHostPath(std::string_view path);

// The host path of a path below the device (the text after the first ':'), or empty when access
// is refused: no root, "HostFs" off, or outside the root (logged). allow_root admits the root
// itself (the folder operations). The boot-ELF override path is always reachable.
std::string ResolveHleHostPath(std::string_view path, bool allow_root);

// The root becomes the folder of the image's final path; cleared, no path resolves.
void SetHleHostRootPath(std::string_view image_path);
void ClearHleHostRootPath();

// Closes every open host file and folder and frees every handle (IOP reset, VM shutdown).
void CloseAllHleHostHandles();

// The "hostHandles" save-state section: the open files' paths, flags and positions, reopened on
// loading. False when the stream failed.
bool FreezeHostHandles(SaveStateBase& state);

namespace R3000A::ioman
{
	// Exports 4-8 and 10-16; dread and getstat write the ioman or the iomanx record form.
	int IomanOpenHle();
	int IomanCloseHle();
	int IomanReadHle();
	int IomanWriteHle();
	int IomanLseekHle();
	int remove_HLE();
	int mkdir_HLE();
	int rmdir_HLE();
	int IomanDopenHle();
	int IomanDcloseHle();
	int IomanDreadHle();
	int IomanxDreadHle();
	int IomanGetstatHle();
	int IomanxGetstatHle();
} // namespace R3000A::ioman
