#pragma once

struct CpuProvider;

namespace VMManager
{
	// The EE engine a GS dump replay runs instead of the EE: the replayer's own, which the machine
	// that replays a dump installs. SelectCpuProviders takes it while a dump is replayed.
	void SetDumpReplayerCpuProvider(const CpuProvider* provider);
} // namespace VMManager
