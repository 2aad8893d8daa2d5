#pragma once

#include "common/HostMemory.h"

#include <cstddef>
#include <cstdint>

// The host memory reservation: every guest memory of the console and every block of recompiled
// code at a fixed offset (MemoryLayout.h) inside one contiguous range of host addresses. The data
// region is a view of a shared-memory file, so that the fast-memory area can map the same guest
// pages again; the code region behind it is private executable memory.
//
// The library front reserves when it opens and releases when it closes, both on the thread that
// calls it; nothing here is locked.

// The library's data exports, read by the outside runner to reach guest memory directly: the EE
// memory block (EE RAM at its start), the IOP memory block and the VU memory block. They are set
// by a successful reservation and are null at any other time, also after release: a runner that
// reads them after close finds null rather than unmapped memory.
extern "C" __attribute__((visibility("default"))) std::uint8_t* EEmem;
extern "C" __attribute__((visibility("default"))) std::uint8_t* IOPmem;
extern "C" __attribute__((visibility("default"))) std::uint8_t* VUmem;

// Maps both regions, sets the exports, points the IOP and VU memories into the data region and
// sets up the virtual TLB's fast-memory area with the page-fault hook. A failure is reported
// through Host::ReportErrorAsync and leaves nothing behind: no mapping, no descriptor, exports
// null. Reserving while reserved is a programming error that keeps the reservation.
bool ReserveEmulatorMemory();

// Undoes the reservation; everything that pointed into it becomes null. Does nothing when there
// is no reservation.
void ReleaseEmulatorMemory();

// The data region at an offset, for the memories that live there; null when not reserved.
std::uint8_t* MemDataRegionOffsetToPtr(std::size_t offset);
// The code region at an offset, for the code caches; null when not reserved.
std::uint8_t* MemCodeRegionOffsetToPtr(std::size_t offset);
// The shared-memory file behind the data region (file offsets are data-region offsets), for
// further views of guest memory; NO_SHARED_MEMORY when not reserved.
HostMemory::SharedMemoryHandle MemSharedFileHandle();

// Tests: makes one step of later reservations fail as if the system refused it; None turns it
// off again.
enum class ReservationStep
{
	None,
	SharedMemoryFile,
	Area,
	DataRegion,
	CodeRegion,
};
void FailReservationStepForTest(ReservationStep step);
