/*
 * Runs real save-state code against fake devices and records what it does. The constructor
 * reserves or reuses the emulator memory, resets the machine, then swaps in a section table whose
 * entries wrap the real ones and a set of device hooks that answer from vectors in the machine.
 * Those wrappers and hooks are plain functions, so they find their machine through the file-wide
 * pointer s_machine, which is why just one may exist at a time. A test typically seeds the
 * contents with Fill, saves or loads, then compares Blocks or Digests and reads the records.
 */
#include "SaveStateMachine.h"

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/StateWrapper.h"
#include "core/VMManager/VMManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <xxhash.h>

namespace kvex::test
{
	namespace
	{
		SaveStateMachine* s_machine = nullptr;
		std::span<const SaveStateSection> s_real;

		// Runs the real section at the same index of the default table, recording it.
		template <std::size_t Index>
		bool Recorded(SaveStateBase& state, Error* error)
		{
			// The index is a template argument because the wrapper has nowhere else to carry it:
			// each table slot gets its own function. The real table is looked up at call time, so
			// s_real has to stay set while the wrappers are installed.
			const SaveStateSection& real = s_real[Index];
			SaveStateMachine::SectionCall call{real.name, state.IsSaving(), state.GetCurrentPos(), 0, false};
			// A section named in failSection is skipped, so its record shows result false and an
			// end equal to its start, and error is left untouched.
			if (s_machine->failSection != real.name)
				call.result = real.freeze(state, error);
			call.end = state.GetCurrentPos();
			s_machine->sectionCalls.push_back(call);
			return call.result;
		}

		template <std::size_t... I>
		std::vector<SaveStateSection> RecordedTable(std::index_sequence<I...>)
		{
			return {SaveStateSection{s_real[I].name, Recorded<I>}...};
		}

		// Mode 2 reports the size, mode 1 copies the bytes out and any other mode loads them.
		// Saving trusts data.data to have room for the size reported by mode 2. Loading demands
		// exactly the current size: with a 4096-byte fake, a state holding 4095 bytes returns -1
		// and leaves the fake as it was.
		int FreezeBytes(int mode, FreezeData& data, std::vector<std::uint8_t>& bytes)
		{
			if (mode == 2)
			{
				data.size = static_cast<std::int32_t>(bytes.size());
				return 0;
			}
			if (mode == 1)
			{
				std::memcpy(data.data, bytes.data(), bytes.size());
				return 0;
			}
			if (data.size != static_cast<std::int32_t>(bytes.size()))
				return -1;
			if (!bytes.empty())
				std::memcpy(bytes.data(), data.data, bytes.size());
			return 0;
		}

		// A wrapper device: a marker and a length-prefixed blob.
		bool WrapBytes(StateWrapper& sw, std::vector<std::uint8_t>& bytes)
		{
			if (!sw.CheckMarker("FakeDevice"))
				return false;
			std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
			sw.Transfer(size);
			if (sw.IsReading())
			{
				// The size comes from the state being loaded, so it is checked before the resize:
				// a failed read or a length above 1 MiB (1048576 bytes) is refused without
				// allocating for it.
				if (sw.HasError() || size > 1u << 20)
					return false;
				bytes.resize(size);
			}
			sw.TransferBytes(bytes.data(), size);
			return !sw.HasError();
		}

		// The entries are matched to the hook members by position, so their order matters. The
		// lambdas capture nothing and reach the fakes through s_machine.
		const SaveStateDeviceHooks kHooks = {
			[](int mode, FreezeData& data) { return FreezeBytes(mode, data, s_machine->spu2); },
			[](int mode, FreezeData& data) { return FreezeBytes(mode, data, s_machine->gs); },
			[](StateWrapper& sw) { return WrapBytes(sw, s_machine->pad); },
			[](StateWrapper& sw) {
				SaveStateMachine& m = *s_machine;
				// With usbPresent false, saving writes nothing at all, not even the marker, and
				// still succeeds.
				if (sw.IsWriting())
					return m.usbPresent ? WrapBytes(sw, m.usb) : true;
				// Loads into a temporary, so a bad state leaves usb with its old bytes and shows
				// up in usbResets and an empty usbLoaded.
				std::vector<std::uint8_t> loaded;
				if (!WrapBytes(sw, loaded))
				{
					// An empty or invalid state resets the devices and is no failure.
					m.usbResets++;
					m.usbLoaded.clear();
					return true;
				}
				m.usbLoaded = loaded;
				m.usb = loaded;
				return true;
			},
			[]() { return s_machine->achievementsActive; },
			[](SaveStateBase& state) {
				state.FreezeMem(s_machine->achievements.data(), static_cast<std::int32_t>(s_machine->achievements.size()));
			},
			[](std::span<const std::uint8_t> blob) {
				s_machine->achievements.assign(blob.begin(), blob.end());
				s_machine->achievementsRestored = true;
			},
			[](std::uint32_t, std::uint32_t, std::uint32_t* width, std::uint32_t* height, std::vector<std::uint32_t>* pixels) {
				// A failure returns before any output is written.
				if (s_machine->snapshotFails)
					return false;
				*width = s_machine->snapshotWidth;
				*height = s_machine->snapshotHeight;
				*pixels = s_machine->SnapshotPixels();
				return true;
			},
		};

		struct Block
		{
			const char* name;
			std::uint8_t* data;
			std::size_t size;
		};

		// Built afresh at each call, since the base pointers and RAM sizes are run-time values;
		// call it only once the memory is reserved. Fill, Blocks and Digests all walk this list,
		// so a block added here is seeded, copied and hashed too.
		std::vector<Block> MemoryBlocks()
		{
			return {
				{"eeMemory.bin", EEmem, EERamSize()},
				{"iopMemory.bin", IopMemory::Block(), IopRamSize()},
				{"eeHwRegs.bin", EEHardwareRegisters, EE_HW_SIZE},
				{"iopHwRegs.bin", IopHardwareRegisters, IOP_HW_SIZE},
				{"Scratchpad.bin", EEmem + MemoryLayout::EE_SCRATCHPAD.offset, MemoryLayout::EE_SCRATCHPAD.size},
				{"vu0Memory.bin", VUmem + MemoryLayout::VU0_DATA_MEMORY.offset, MemoryLayout::VU0_DATA_MEMORY.size},
				{"vu1Memory.bin", VUmem + MemoryLayout::VU1_DATA_MEMORY.offset, MemoryLayout::VU1_DATA_MEMORY.size},
				{"vu0MicroMem.bin", VUmem + MemoryLayout::VU0_MICRO_MEMORY.offset, MemoryLayout::VU0_MICRO_MEMORY.size},
				{"vu1MicroMem.bin", VUmem + MemoryLayout::VU1_MICRO_MEMORY.offset, MemoryLayout::VU1_MICRO_MEMORY.size},
			};
		}

		// Runs of seeded bytes every stride bytes; zeros between.
		void FillSparse(std::mt19937& random, std::uint8_t* data, std::size_t size, std::size_t stride, std::size_t run)
		{
			std::memset(data, 0, size);
			for (std::size_t at = 0; at < size; at += stride)
			{
				for (std::size_t i = at; i < std::min(size, at + run); i++)
					data[i] = static_cast<std::uint8_t>(random());
			}
		}
	} // namespace

	SaveStateMachine::SaveStateMachine()
	{
		if (s_machine)
		{
			std::fprintf(stderr, "SaveStateMachine: one at a time\n");
			std::abort();
		}
		// Set before the table and hooks go in, as both dereference it without a check.
		s_machine = this;
		// Memory that already exists is borrowed; m_reserved stays false then, and the destructor
		// leaves it in place.
		if (!EEmem)
			m_reserved = m_ready = ReserveEmulatorMemory();
		else
			m_ready = true;
		// Without memory the machine stays alive but has no table or hooks installed, so callers
		// check ready() first.
		if (!m_ready)
			return;

		// Cleared before the reset, so that the reset already runs without recompilers, speedhacks
		// or gamefixes.
		CurrentConfig.Cpu.Recompiler.Bits = 0;
		CurrentConfig.Speedhacks.Bits = 0;
		CurrentConfig.Gamefixes.Bits = 0;
		VMManager::RunStateForTest() = {};
		VMManager::PerformReset();
		IopMemory::Reset();

		s_real = SaveStateDefaultSections();
		// The count has to be a compile-time constant to generate the wrappers. When the default
		// table grows past 26 sections, the check below aborts until this number follows.
		m_sections = RecordedTable(std::make_index_sequence<26>());
		if (s_real.size() != m_sections.size())
		{
			std::fprintf(stderr, "SaveStateMachine: the section table has %zu sections\n", s_real.size());
			std::abort();
		}
		SaveStateSetSectionsForTest(m_sections);
		SaveStateSetDeviceHooksForTest(&kHooks);
	}

	SaveStateMachine::~SaveStateMachine()
	{
		// The overrides come out before s_machine is cleared at the end, because they use it.
		SaveStateSetSectionsForTest({});
		SaveStateSetDeviceHooksForTest(nullptr);
		VMManager::RunStateForTest() = {};
		if (m_reserved)
			ReleaseEmulatorMemory();
		s_machine = nullptr;
	}

	SaveStateMachine& SaveStateMachine::Shared()
	{
		// Being static, this machine lives until the program exits, so constructing another one
		// after the first call aborts.
		static SaveStateMachine machine;
		machine.ClearRecordsAndFakes();
		return machine;
	}

	// Memory blocks, registers and the device byte vectors keep their contents; a test that needs
	// known data calls Fill afterwards.
	void SaveStateMachine::ClearRecordsAndFakes()
	{
		sectionCalls.clear();
		failSection.clear();
		achievementsActive = false;
		usbPresent = true;
		usbLoaded.clear();
		usbResets = 0;
		achievementsRestored = false;
		snapshotFails = false;
		snapshotWidth = 64;
		snapshotHeight = 48;
		VMManager::RunStateForTest() = {};
	}

	void SaveStateMachine::Fill(std::uint32_t seed)
	{
		// One generator feeds everything in sequence, so a seed repeats its pattern only while the
		// order and sizes of the blocks stay the same. Reordering the steps below changes the
		// bytes after that point.
		std::mt19937 random(seed);
		for (const Block& block : MemoryBlocks())
		{
			// Blocks of up to 0x10000 bytes are filled completely: stride 1 with run 1 draws a
			// value for each byte.
			if (block.size > 0x10000)
				FillSparse(random, block.data, block.size, 0x10000, 64);
			else
				FillSparse(random, block.data, block.size, 1, 1);
		}
		for (auto& gpr : cpuRegs.GPR.r)
			for (auto& word : gpr.UL)
				word = static_cast<std::uint32_t>(random());
		auto bytes = [&random](std::size_t size) {
			std::vector<std::uint8_t> out(size);
			for (auto& b : out)
				b = static_cast<std::uint8_t>(random());
			return out;
		};
		spu2 = bytes(4096);
		gs = bytes(8192);
		pad = bytes(100);
		usb = bytes(60);
		achievements = bytes(32);
	}

	// USB and achievement bytes are not included, so a comparison of two results says nothing
	// about them.
	std::map<std::string, std::vector<std::uint8_t>> SaveStateMachine::Blocks() const
	{
		std::map<std::string, std::vector<std::uint8_t>> blocks;
		for (const Block& block : MemoryBlocks())
			blocks[block.name].assign(block.data, block.data + block.size);
		const auto* gpr = reinterpret_cast<const std::uint8_t*>(&cpuRegs.GPR);
		blocks["cpuRegs.GPR"].assign(gpr, gpr + sizeof(cpuRegs.GPR));
		blocks["SPU2.bin"] = spu2;
		blocks["GS.bin"] = gs;
		blocks["pad"] = pad;
		return blocks;
	}

	std::uint64_t SaveStateMachine::Digest(std::span<const std::uint8_t> bytes)
	{
		// XXH3 runs many times faster than a CRC over the tens of megabytes of the blocks, which
		// fuzzing hashes before and after a load.
		return XXH3_64bits(bytes.data(), bytes.size());
	}

	// Uses the same keys as Blocks; an entry added to one belongs in the other as well.
	std::map<std::string, std::uint64_t> SaveStateMachine::Digests() const
	{
		std::map<std::string, std::uint64_t> digests;
		auto digest = [](const std::uint8_t* data, std::size_t size) { return Digest({data, size}); };
		for (const Block& block : MemoryBlocks())
			digests[block.name] = digest(block.data, block.size);
		digests["cpuRegs.GPR"] = digest(reinterpret_cast<const std::uint8_t*>(&cpuRegs.GPR), sizeof(cpuRegs.GPR));
		digests["SPU2.bin"] = digest(spu2.data(), spu2.size());
		digests["GS.bin"] = digest(gs.data(), gs.size());
		digests["pad"] = digest(pad.data(), pad.size());
		return digests;
	}

	std::vector<std::uint32_t> SaveStateMachine::SnapshotPixels() const
	{
		std::vector<std::uint32_t> pixels(static_cast<std::size_t>(snapshotWidth) * snapshotHeight);
		// The multiplier spreads neighbouring indices over the whole word and the mask clears bit
		// 31, which keeps the top byte at 127 or less. Pixel 1 is 0x9E3779B1 before the mask and
		// 0x1E3779B1 after it.
		for (std::size_t i = 0; i < pixels.size(); i++)
			pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0x7FFFFFFFu;
		return pixels;
	}
} // namespace kvex::test
