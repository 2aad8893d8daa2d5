#pragma once

#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/SaveStates/SaveStateSections.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kvex::test
{
	// A machine to take save states from and load them into: the real host memory reservation
	// with every block a state carries, the real internal sections run through recorders, and
	// fakes for the devices that are not built or need the GS thread (SPU2, GS, controllers, USB,
	// achievements, the snapshot). Needs no test framework, so fuzz entries use it too. One at a
	// time.
	class SaveStateMachine
	{
	public:
		SaveStateMachine();
		~SaveStateMachine();
		SaveStateMachine(const SaveStateMachine&) = delete;
		SaveStateMachine& operator=(const SaveStateMachine&) = delete;

		// One machine for a whole test program (a reset of the machine is slow): made at the first
		// call, with the recorders and fakes cleared at every call.
		static SaveStateMachine& Shared();
		void ClearRecordsAndFakes();

		// Whether the host memory could be reserved.
		bool ready() const { return m_ready; }

		// Seeded patterns in every memory block (sparse in the large RAM blocks, so that slow
		// compression levels stay quick), in the EE general registers and in the fake devices.
		void Fill(std::uint32_t seed);
		// The memory blocks and what the fakes hold, by the archive's entry names, plus "cpuRegs.GPR".
		std::map<std::string, std::vector<std::uint8_t>> Blocks() const;
		// The same as 64-bit hashes (Digest), cheaper to keep and compare.
		std::map<std::string, std::uint64_t> Digests() const;
		static std::uint64_t Digest(std::span<const std::uint8_t> bytes);

		// One call of a section of the internal structures.
		struct SectionCall
		{
			std::string name;
			bool saving;
			std::int32_t start;
			std::int32_t end;
			bool result;
		};
		std::vector<SectionCall> sectionCalls;
		// The section of this name returns false without running.
		std::string failSection;

		// The fakes' state. A device's data is frozen as it stands and loaded back into it.
		std::vector<std::uint8_t> spu2;
		std::vector<std::uint8_t> gs;
		std::vector<std::uint8_t> pad;
		std::vector<std::uint8_t> usb;
		std::vector<std::uint8_t> achievements;
		bool achievementsActive = false;
		bool usbPresent = true;
		// What the USB fake was handed at the last load (empty: it reset).
		std::vector<std::uint8_t> usbLoaded;
		std::uint32_t usbResets = 0;
		bool achievementsRestored = false;
		// The snapshot: its size, or a failure.
		bool snapshotFails = false;
		std::uint32_t snapshotWidth = 64;
		std::uint32_t snapshotHeight = 48;
		// Pixels of the snapshot, with alpha bytes not 255.
		std::vector<std::uint32_t> SnapshotPixels() const;

	private:
		bool m_ready = false;
		bool m_reserved = false;
		std::vector<SaveStateSection> m_sections;
	};
} // namespace kvex::test
