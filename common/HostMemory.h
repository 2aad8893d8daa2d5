#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Error;

namespace HostMemory
{
	struct PageProtection
	{
		std::uint8_t read;
		std::uint8_t write;
		std::uint8_t execute;
	};

	// A shared-memory section: the descriptor of an anonymous memory file.
	using SharedMemoryHandle = int;
	constexpr SharedMemoryHandle NO_SHARED_MEMORY = -1;

	// Without read access a page is inaccessible, whatever the other two say. Failures are not
	// reported.
	void SetProtection(void* address, std::size_t size, const PageProtection& protection);

	// "<prefix>_<process id>", so that several processes never share a section name.
	std::string MappingNameFor(std::string_view prefix);

	// A zero-filled section of `size` bytes; NO_SHARED_MEMORY on failure.
	SharedMemoryHandle CreateSharedMemoryFile(const char* name, std::size_t size);
	void DestroySharedMemoryFile(SharedMemoryHandle handle);
} // namespace HostMemory

// A reserved range of address space into which views of a section, or private memory, are
// mapped at chosen page-aligned offsets. Unmapping returns a range to the reservation, so
// nothing else in the process can take its addresses. The free ranges are kept merged.
// Not thread-safe: the owner serialises all calls.
class SharedMemoryMappingArea
{
public:
	struct FreeRange
	{
		std::size_t start;
		std::size_t end;
	};

	static constexpr std::size_t PAGE_SIZE = 4096;

	// Reserves `size` bytes (a multiple of the page size); null when the system refuses.
	static std::unique_ptr<SharedMemoryMappingArea> Create(std::size_t size);
	// The same, placed so that the whole area lies within 2 GB of `near` (for code generated
	// into it that reaches `near`'s neighbourhood with 32-bit displacements) where the address
	// space allows; anywhere else otherwise.
	static std::unique_ptr<SharedMemoryMappingArea> CreateNear(std::size_t size, const void* near);
	~SharedMemoryMappingArea();

	SharedMemoryMappingArea(const SharedMemoryMappingArea&) = delete;
	SharedMemoryMappingArea& operator=(const SharedMemoryMappingArea&) = delete;

	std::uint8_t* BasePointer() const { return m_base; }
	std::size_t GetSize() const { return m_size; }
	std::size_t GetMappingCount() const { return m_num_mappings; }

	// The free range containing `offset`, if any.
	std::optional<FreeRange> FindPlaceholder(std::size_t offset) const;

	// Maps `size` bytes of the section from `section_offset` (or private zeroed memory for
	// NO_SHARED_MEMORY) at `address`. The range must be page aligned and lie inside one free
	// range. Returns the address, or null (logged) with the free ranges unchanged.
	std::uint8_t* Map(HostMemory::SharedMemoryHandle section, std::size_t section_offset, void* address,
		std::size_t size, const HostMemory::PageProtection& protection);

	// Returns a mapped range to the reservation and merges it with free neighbours. Views and
	// private memory are released the same way here; `is_view` says which the caller mapped.
	bool UnmapView(void* address, std::size_t size, bool is_view);

private:
	SharedMemoryMappingArea(std::uint8_t* base, std::size_t size);

	// Whether [offset, offset + size) is a page-aligned, non-empty range inside the area.
	bool IsValidRange(std::size_t offset, std::size_t size) const;

	std::uint8_t* m_base;
	std::size_t m_size;
	std::size_t m_num_mappings = 0;
	std::map<std::size_t, std::size_t> m_placeholders; // free ranges: start -> end
};

namespace PageFaultHandler
{
	// Called for every memory access fault with the faulting instruction's address, the accessed
	// address and whether it was a write. Returning 0 means the fault was dealt with and the
	// instruction runs again; anything else passes the fault on (a crash unless an earlier
	// handler takes it). It runs inside a signal handler: it may not allocate or take locks.
	using Hook = int (*)(void* exception_pc, void* fault_address, bool is_write);

	// Sets the hook; until one is set every fault is passed on.
	void SetHook(Hook hook);

	// Installs the handler for the rest of the process. Faults on one thread are handled one at
	// a time; a fault inside the hook itself is passed on.
	bool Install(Error* error = nullptr);
} // namespace PageFaultHandler
