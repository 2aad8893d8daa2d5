// Guest paths of the host: device, as an IOP program passes them: resolution and the open, dopen,
// dread and getstat calls in a temporary root with links out of it. Besides running clean under
// the sanitizers, every resolved path must be the root's final path or lie below it once its
// links are followed, and every call must leave the handle table as it found it after closing.
//
// Input: byte 0 picks the allow-root flag (bit 0) and the device prefix (bit 1: "host3:"); the
// rest is the guest path, which ends at its first NUL as a guest string does.

#include "FuzzHostRoot.h"

#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/RamSize.h"

#include "common/Path.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
	constexpr std::uint32_t PATH = 0x1000;
	constexpr std::uint32_t RECORD = 0x30000;
	constexpr std::uint32_t STACK = 0x40000;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_host_paths: broken promise: %s\n", what);
			std::abort();
		}
	}

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_host_paths: the host memory could not be reserved\n");
			std::abort();
		}
		SetEERamSize(0);
		IopMemory::Reset();
		return true;
	}

	bool InsideRoot(const std::string& resolved, const std::string& root)
	{
		const std::string final_path = Path::ResolveFinalPath(resolved);
		return final_path == root || (final_path.size() > root.size() && final_path.compare(0, root.size(), root) == 0 &&
										 final_path[root.size()] == '/');
	}

	std::int32_t Call(int (*handler)(), std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0)
	{
		iopRegs.gpr[4] = a0;
		iopRegs.gpr[5] = a1;
		iopRegs.gpr[6] = a2;
		iopRegs.gpr[29] = STACK;
		iopRegs.gpr[31] = 0x1234;
		Require(handler() != 0, "a host path is handled");
		Require(iopRegs.pc == 0x1234, "a handled call returns to ra");
		return static_cast<std::int32_t>(iopRegs.gpr[2]);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool initialised = Initialise();
	(void)initialised;
	const std::string& root = fuzz::MakeHostRoot();
	if (size == 0)
		return 0;

	const bool allow_root = data[0] & 1;
	std::string below(reinterpret_cast<const char*>(data + 1), size - 1);
	below = below.substr(0, below.find('\0'));
	const std::string resolved = ResolveHleHostPath(below, allow_root);
	Require(resolved.empty() || InsideRoot(resolved, root), "a resolved path stays inside the root");

	const std::string guest = ((data[0] & 2) ? "host3:" : "host:") + below;
	for (std::size_t i = 0; i <= guest.size(); i++)
		IopMemory::Write8(PATH + static_cast<std::uint32_t>(i), i < guest.size() ? static_cast<std::uint8_t>(guest[i]) : 0);

	using namespace R3000A::ioman;
	const std::int32_t fd = Call(IomanOpenHle, PATH, 1);
	Require(fd == -5 || fd == -2 || fd == -13 || fd == -21 || fd == 256, "open gives the first descriptor or an error");
	if (fd == 256)
	{
		Require(InsideRoot(ResolveHleHostPath(below, false), root), "an opened file lies inside the root");
		Require(Call(IomanReadHle, 256, RECORD, 16) >= 0, "an opened file reads");
		Require(Call(IomanCloseHle, 256) == 0, "an opened file closes");
	}

	const std::int32_t dir = Call(IomanDopenHle, PATH);
	Require(dir == -2 || dir == 256, "dopen gives the first descriptor or -2");
	if (dir == 256)
	{
		for (int i = 0; i < 64 && Call(IomanxDreadHle, 256, RECORD) == 1; i++)
		{
		}
		Require(Call(IomanDcloseHle, 256) == 0, "an opened folder closes");
	}
	const std::int32_t stat = Call(IomanGetstatHle, PATH, RECORD);
	Require(stat == 0 || stat == -2, "getstat gives 0 or -2");
	CloseAllHleHostHandles();
	return 0;
}
