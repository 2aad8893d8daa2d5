#pragma once

#include <cstddef>
#include <cstdint>

// Names generated functions for the perf profiler: with the environment variable GS_SW_PERF_MAP
// set to 1, each registered function is appended to perf's per-process map file
// (/tmp/perf-<pid>.map) as "<address> <size> <prefix><key>", addresses and sizes in hexadecimal,
// the key in 16 upper-case hexadecimal digits. Off by default; a file that cannot be written is
// reported once and registration stops. Safe to call from any thread.
namespace GSPerfMap
{
	void Register(const void* code, size_t size, const char* prefix, uint64_t key);

	// Tests: append to path (null: off) as if the variable were set and that were the map file.
	void SetPathForTest(const char* path);
} // namespace GSPerfMap
