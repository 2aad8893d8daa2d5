#pragma once

#include <cstdint>

// The EE's COP0 services that both engines use: the recompiler calls these four from its
// generated code, the interpreter through MTC0 and the event test.

// The Status bits that exist: MFC0 reads the others as 0.
inline constexpr std::uint32_t COP0_STATUS_READ_MASK = 0xf0c79c1f;

// Advances the performance counters under the old Status, stores the new one, and asks for an
// event test within 4 cycles so that a newly enabled interrupt is seen.
void WriteCP0Status(std::uint32_t value);
// Config keeps bits 6-11 at 0x440 whatever is written.
void WriteCP0Config(std::uint32_t value);
// Counts the EE cycles since the last update into PCR0 and PCR1, as PCCR selects.
void AdvanceEEPerfCounters();
// Logs each counter whose event (7-10) this system does not count.
void ReportUnsupportedPerfEvent();
