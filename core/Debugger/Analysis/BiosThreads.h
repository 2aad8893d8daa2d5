#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The guest kernels' threads and the IOP's loaded modules as the debugger shows them, read out of
// guest memory anew on every request (nothing is cached; a running guest may change the tables
// while they are read). The table addresses come from the CPU cores, which find them while the
// guest boots; until then, and without a virtual machine, every list is empty.

// One guest thread. Status 1 is the thread running on the processor: the stack walk takes the
// live registers for it and the saved frame at ContextAddress for any other.
class BiosThread
{
public:
	virtual ~BiosThread() = default;
	virtual std::uint32_t Id() const = 0;
	virtual std::uint32_t Pc() const = 0;
	virtual std::uint32_t Status() const = 0;
	// The guest's status code in one numbering (0 to 7) shared by both processors.
	virtual std::uint32_t CommonCode() const = 0;
	virtual std::uint32_t TcbWord32() const = 0;
	// Where the thread's code begins; the stack walk stops there.
	virtual std::uint32_t EntryPoint() const = 0;
	// Sign-extended on the EE, zero-extended on the IOP.
	virtual std::uint32_t TcbHalf() const = 0;
	virtual std::uint32_t ContextAddress() const = 0;
};

// The status of the thread that runs on the processor.
inline constexpr std::uint32_t BIOS_THREAD_RUNNING = 1;

using BiosThreadList = std::vector<std::unique_ptr<BiosThread>>;

// One EE kernel thread: its index in the kernel's table and a copy of its control block.
class EEThread final : public BiosThread
{
public:
	static constexpr std::size_t TCB_SIZE = 76;
	using ControlBlock = std::array<std::uint8_t, TCB_SIZE>;

	EEThread(std::uint32_t index, const ControlBlock& tcb) : m_index(index), m_tcb(tcb) {}

	std::uint32_t Id() const override { return m_index; }
	std::uint32_t Pc() const override;
	std::uint32_t Status() const override;
	std::uint32_t CommonCode() const override;
	std::uint32_t TcbWord32() const override;
	std::uint32_t EntryPoint() const override;
	std::uint32_t TcbHalf() const override;
	std::uint32_t ContextAddress() const override;

private:
	std::uint32_t Word(std::size_t offset) const;

	std::uint32_t m_index;
	ControlBlock m_tcb;
};

// One IOP kernel thread, its values read from the control block when the list was built.
class IOPThread final : public BiosThread
{
public:
	struct Fields
	{
		std::uint32_t id = 0;
		std::uint32_t pc = 0;
		std::uint32_t context_address = 0;
		std::uint32_t status = 0;
		std::uint32_t entry_point = 0;
		std::uint32_t raw_code = 0;
		std::uint32_t word32 = 0;
		std::uint32_t half14 = 0;
	};

	explicit IOPThread(const Fields& fields) : m_fields(fields) {}

	std::uint32_t Id() const override { return m_fields.id; }
	std::uint32_t Pc() const override { return m_fields.pc; }
	std::uint32_t Status() const override { return m_fields.status; }
	std::uint32_t CommonCode() const override;
	std::uint32_t TcbWord32() const override { return m_fields.word32; }
	std::uint32_t EntryPoint() const override { return m_fields.entry_point; }
	std::uint32_t TcbHalf() const override { return m_fields.half14; }
	std::uint32_t ContextAddress() const override { return m_fields.context_address; }

private:
	Fields m_fields;
};

// One module of the IOP's module list; the words carry their node offsets in their names.
struct IopModuleInfo
{
	std::string name;
	std::uint16_t half8 = 0;
	std::uint32_t word24 = 0;
	std::uint32_t word16 = 0;
	std::uint32_t word20 = 0;
	std::uint32_t word28 = 0;
	std::uint32_t word32 = 0;
	std::uint32_t word36 = 0;
};

// Longer module names are cut.
inline constexpr std::size_t IOP_MODULE_NAME_MAX = 65536;
// The name of a module node without one.
inline constexpr const char* IOP_MODULE_NO_NAME = "(NULL)";
// Longer (or looping) IOP lists are taken for garbage and give an empty list.
inline constexpr std::uint32_t IOP_LIST_MAX_ENTRIES = 1001;
inline constexpr std::uint32_t EE_THREAD_TABLE_ENTRIES = 256;
// The tag of every valid IOP thread control block.
inline constexpr std::uint16_t IOP_THREAD_TAG = 0x7F01;

// Saved register frames of threads that are not running. The EE kernel keeps the 32 general
// registers as 16-byte slots; the IOP kernel its own layout.
inline constexpr std::uint32_t EE_CONTEXT_SIZE = 512;
inline constexpr std::uint32_t EE_CONTEXT_SP = 29 * 16;
inline constexpr std::uint32_t EE_CONTEXT_RA = 31 * 16;
// The kernel hands out kseg addresses of its frames; these bits select the segment.
inline constexpr std::uint32_t EE_CONTEXT_SEGMENT_MASK = 0x1FFFFFFF;
inline constexpr std::uint32_t IOP_CONTEXT_SP = 116;
inline constexpr std::uint32_t IOP_CONTEXT_RA = 124;
inline constexpr std::uint32_t IOP_CONTEXT_PC = 140;

// Copies EE physical memory page by page through the host map; false (with nothing promised of
// the destination) when any byte of the range has no host memory behind it.
bool ReadEEPhysicalBytes(std::uint32_t address, void* destination, std::uint32_t size);

// In table order; entries without host memory or with a zero status word are left out.
BiosThreadList ReadEEThreadList();
// In list order from the head; empty for a bad tag or an over-long list.
BiosThreadList ReadIopThreadList();
std::vector<IopModuleInfo> ReadIopModuleList();
