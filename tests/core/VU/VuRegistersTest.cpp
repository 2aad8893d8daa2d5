// The VU register records: where the memories live, the register reset, and the save-state
// section "vuMicroRegs" byte for byte, with the loads that must change nothing.

#include "core/Memory/EmulatorMemory.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VUMemory.h"

#include "VuTestRig.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;

	// One item of a unit's part of the section: the record field it carries.
	struct StreamField
	{
		const char* name;
		std::size_t offset;
		std::size_t size;
		bool vu1_only;
	};

#define VU_FIELD(field) #field, offsetof(VURegisters, field), sizeof(VURegisters::field)
	// The stream order, which save states written by every version of the program share.
	const StreamField STREAM[] = {
		{VU_FIELD(ACC), false},
		{VU_FIELD(VF), false},
		{VU_FIELD(VI), false},
		{VU_FIELD(pendingQ), false},
		{VU_FIELD(pendingP), true},
		{VU_FIELD(cycle), false},
		{VU_FIELD(runFlags), false},
		{VU_FIELD(code), false},
		{VU_FIELD(startPc), false},
		{VU_FIELD(branchCountdown), false},
		{VU_FIELD(branchTarget), false},
		{VU_FIELD(delayedBranchTarget), false},
		{VU_FIELD(takeDelayedBranch), false},
		{VU_FIELD(endCountdown), false},
		{VU_FIELD(blockSyncCycles), false},
		{VU_FIELD(microMacCopies), false},
		{VU_FIELD(microClipCopies), false},
		{VU_FIELD(microStatusCopies), false},
		{VU_FIELD(macFlag), false},
		{VU_FIELD(statusFlag), false},
		{VU_FIELD(clipFlag), false},
		{VU_FIELD(cyclesAhead), false},
		{VU_FIELD(xgkickAddr), true},
		{VU_FIELD(xgkickBytesToEnd), true},
		{VU_FIELD(xgkickSizeLeft), true},
		{VU_FIELD(xgkickLastCycle), true},
		{VU_FIELD(xgkickCycles), true},
		{VU_FIELD(xgkickActive), true},
		{VU_FIELD(xgkickLastPacket), true},
		{VU_FIELD(viBackupCycles), false},
		{VU_FIELD(viBackupValue), false},
		{VU_FIELD(viBackupReg), false},
		{VU_FIELD(fmacRing), false},
		{VU_FIELD(fmacRead), false},
		{VU_FIELD(fmacWrite), false},
		{VU_FIELD(fmacCount), false},
		{VU_FIELD(fdivPending), false},
		{VU_FIELD(efuPending), false},
		{VU_FIELD(ialuRing), false},
		{VU_FIELD(ialuRead), false},
		{VU_FIELD(ialuWrite), false},
		{VU_FIELD(ialuCount), false},
	};
#undef VU_FIELD

	constexpr std::size_t TAG_SIZE = 32;
	constexpr std::size_t VU0_PART = 1570;
	constexpr std::size_t VU1_PART = 1618;

	// Offset of a field in the stream, from the section's start.
	std::size_t StreamOffset(int unit, const char* name)
	{
		std::size_t offset = TAG_SIZE + (unit == 1 ? VU0_PART : 0);
		for (const StreamField& f : STREAM)
		{
			if (f.vu1_only && unit == 0)
				continue;
			if (std::string(f.name) == name)
				return offset;
			offset += f.size;
		}
		ADD_FAILURE() << "no stream field " << name;
		return 0;
	}

	const std::uint8_t* Bytes(const VURegisters& vu, std::size_t offset)
	{
		return reinterpret_cast<const std::uint8_t*>(&vu) + offset;
	}

	// Every byte of a record, padding included (a copy of the struct need not copy padding).
	struct Snapshot
	{
		explicit Snapshot(const VURegisters& vu) { std::memcpy(bytes, &vu, sizeof(bytes)); }
		bool Matches(const VURegisters& vu) const { return std::memcmp(bytes, &vu, sizeof(bytes)) == 0; }
		const std::uint8_t* At(std::size_t offset) const { return bytes + offset; }

		alignas(16) std::uint8_t bytes[sizeof(VURegisters)];
	};

	// Every byte of the record but the memory pointers, random; the ring indexes, the backup
	// register and a kick in progress in range, as a running unit keeps them.
	void Scramble(VURegisters& vu, std::mt19937& random)
	{
		std::uint8_t* const micro = vu.microMem;
		std::uint8_t* const data = vu.dataMem;
		auto* bytes = reinterpret_cast<std::uint8_t*>(&vu);
		for (std::size_t i = 0; i < sizeof(vu); i++)
			bytes[i] = static_cast<std::uint8_t>(random());
		vu.microMem = micro;
		vu.dataMem = data;
		vu.takeDelayedBranch = (random() & 1) != 0;
		vu.branchCountdown = static_cast<std::int32_t>(random() % 3);
		vu.endCountdown = static_cast<std::int32_t>(random() % 3);
		vu.fmacRead = static_cast<std::int32_t>(random() % 4);
		vu.fmacWrite = static_cast<std::int32_t>(random() % 4);
		vu.fmacCount = static_cast<std::int32_t>(random() % 5);
		vu.ialuRead = static_cast<std::int32_t>(random() % 4);
		vu.ialuWrite = static_cast<std::int32_t>(random() % 4);
		vu.ialuCount = static_cast<std::int32_t>(random() % 5);
		vu.viBackupReg = random() % 16;
		vu.xgkickAddr = (random() % 0x400) * 16;
		vu.xgkickBytesToEnd = VU1_MEMORY_SIZE - vu.xgkickAddr;
		vu.xgkickSizeLeft = (random() % 0x401) * 16;
	}

	std::vector<std::uint8_t> Save()
	{
		std::vector<std::uint8_t> buffer;
		memSavingState saver(buffer);
		EXPECT_TRUE(FreezeVuMicroRegs(saver));
		return buffer;
	}

	bool Load(const std::vector<std::uint8_t>& buffer)
	{
		memLoadingState loader(buffer);
		return FreezeVuMicroRegs(loader);
	}

	class VuRegisters : public testing::Test
	{
	protected:
		VuTestRig rig;
	};

	TEST_F(VuRegisters, MemoriesLieAtTheirBlockOffsets)
	{
		ASSERT_NE(VUmem, nullptr);
		EXPECT_EQ(vu0Regs.microMem, VUmem + 0x0000);
		EXPECT_EQ(vu0Regs.dataMem, VUmem + 0x1000);
		EXPECT_EQ(vu1Regs.microMem, VUmem + 0x2000);
		EXPECT_EQ(vu1Regs.dataMem, VUmem + 0x6000);
		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&vu0Regs) % 16, 0u);
		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&vu1Regs) % 16, 0u);

		// Releasing touches the pointers only.
		vu1Regs.cycle = 77;
		ReleaseVUMemory();
		EXPECT_EQ(vu0Regs.microMem, nullptr);
		EXPECT_EQ(vu1Regs.dataMem, nullptr);
		EXPECT_EQ(vu1Regs.cycle, 77u);
		AssignVUMemory();
		EXPECT_EQ(vu1Regs.dataMem, VUmem + 0x6000);
	}

	TEST_F(VuRegisters, ResetClearsTheRegisterFilesOnly)
	{
		std::mt19937 random(1);
		Scramble(vu0Regs, random);
		Scramble(vu1Regs, random);
		const Snapshot vu0_before(vu0Regs);
		const Snapshot vu1_before(vu1Regs);

		ResetVURegisters();

		for (const auto& [vu, before] : {std::pair{&vu0Regs, &vu0_before}, std::pair{&vu1Regs, &vu1_before}})
		{
			EXPECT_EQ(vu->VF[0].F[0], 0.0f);
			EXPECT_EQ(vu->VF[0].F[3], 1.0f);
			VuVector vf0 = {};
			vf0.F[3] = 1.0f;
			EXPECT_EQ(std::memcmp(&vu->VF[0], &vf0, sizeof(vf0)), 0);
			for (std::uint32_t r = 1; r < 32; r++)
				EXPECT_EQ(vu->VF[r].UD[0] | vu->VF[r].UD[1], 0u) << "VF" << r;
			for (std::uint32_t r = 0; r < 32; r++)
				EXPECT_EQ(vu->VI[r].words[0] | vu->VI[r].words[1] | vu->VI[r].words[2] | vu->VI[r].words[3], 0u) << "VI" << r;
			EXPECT_EQ(vu->ACC.UD[0] | vu->ACC.UD[1], 0u);
			// Everything after ACC stays.
			const std::size_t after = offsetof(VURegisters, pendingQ);
			EXPECT_EQ(std::memcmp(Bytes(*vu, after), before->At(after), sizeof(VURegisters) - after), 0);
		}
	}

	TEST_F(VuRegisters, SaveStateRoundTripsEveryFieldByteForByte)
	{
		std::mt19937 random(2);
		Scramble(vu0Regs, random);
		Scramble(vu1Regs, random);
		const VURegisters vu0_saved = vu0Regs;
		const VURegisters vu1_saved = vu1Regs;
		const std::vector<std::uint8_t> stream = Save();

		// The stream: the tag, then each unit's fields in order, no padding.
		ASSERT_EQ(stream.size(), TAG_SIZE + VU0_PART + VU1_PART);
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.data())), "vuMicroRegs");
		for (int unit = 0; unit < 2; unit++)
		{
			const VURegisters& saved = unit == 0 ? vu0_saved : vu1_saved;
			std::size_t total = 0;
			for (const StreamField& f : STREAM)
			{
				if (f.vu1_only && unit == 0)
					continue;
				total += f.size;
				EXPECT_EQ(std::memcmp(stream.data() + StreamOffset(unit, f.name), Bytes(saved, f.offset), f.size), 0)
					<< "VU" << unit << " " << f.name;
			}
			EXPECT_EQ(total, unit == 0 ? VU0_PART : VU1_PART);
		}

		// Loaded over other values: every saved field comes back; VU0's pendingP and XGKICK group
		// and both units' memory pointers keep what they held.
		Scramble(vu0Regs, random);
		Scramble(vu1Regs, random);
		const VURegisters vu0_current = vu0Regs;
		ASSERT_TRUE(Load(stream));
		for (int unit = 0; unit < 2; unit++)
		{
			const VURegisters& vu = unit == 0 ? vu0Regs : vu1Regs;
			const VURegisters& saved = unit == 0 ? vu0_saved : vu1_saved;
			for (const StreamField& f : STREAM)
			{
				const VURegisters& expected = (f.vu1_only && unit == 0) ? vu0_current : saved;
				EXPECT_EQ(std::memcmp(Bytes(vu, f.offset), Bytes(expected, f.offset), f.size), 0)
					<< "VU" << unit << " " << f.name;
			}
			EXPECT_EQ(vu.microMem, saved.microMem);
			EXPECT_EQ(vu.dataMem, saved.dataMem);
		}
	}

	// A wrong tag, a short stream, and a stream whose ring indexes, counts, backup register,
	// countdowns or delayed-branch byte no running unit can hold (the pipeline indexes fixed arrays
	// with them, the step counts down from them) fail the load and leave both records exactly as
	// they were.
	TEST_F(VuRegisters, LoadsThatFailChangeNeitherRecord)
	{
		std::mt19937 random(3);
		Scramble(vu0Regs, random);
		Scramble(vu1Regs, random);
		vu1Regs.xgkickActive = 1;
		vu1Regs.xgkickSizeLeft = 0x30;
		const std::vector<std::uint8_t> good = Save();

		struct Case
		{
			std::string what;
			std::vector<std::uint8_t> stream;
		};
		std::vector<Case> cases;
		{
			std::vector<std::uint8_t> s = good;
			s[0] = 'W';
			cases.push_back({"wrong tag", s});
		}
		cases.push_back({"short stream", std::vector<std::uint8_t>(good.begin(), good.end() - 1)});
		const struct
		{
			const char* field;
			std::int32_t value;
		} doctored[] = {
			{"fmacRead", 4}, {"fmacWrite", -1}, {"fmacCount", 5}, {"fmacCount", -1}, {"ialuRead", 4},
			{"ialuWrite", 0x40000000}, {"ialuCount", 5}, {"viBackupReg", 16}, {"viBackupReg", -1},
			{"branchCountdown", 3}, {"branchCountdown", -1}, {"endCountdown", 0x7fffffff},
			{"endCountdown", static_cast<std::int32_t>(0x80000000)},
		};
		for (int unit = 0; unit < 2; unit++)
		{
			for (const auto& d : doctored)
			{
				std::vector<std::uint8_t> s = good;
				std::memcpy(s.data() + StreamOffset(unit, d.field), &d.value, sizeof(d.value));
				cases.push_back({"VU" + std::to_string(unit) + " " + d.field + " = " + std::to_string(d.value), s});
			}
			// A bool can only be 0 or 1.
			std::vector<std::uint8_t> s = good;
			s[StreamOffset(unit, "takeDelayedBranch")] = 2;
			cases.push_back({"VU" + std::to_string(unit) + " takeDelayedBranch = 2", s});
		}
		// VU1's kick in progress: outside data memory, not on a quadword, a part quadword or more
		// than the memory left to send, a distance to the end that does not match.
		const struct
		{
			const char* field;
			std::uint32_t value;
		} kicks[] = {{"xgkickAddr", 0x4000}, {"xgkickAddr", 0x108}, {"xgkickSizeLeft", 8}, {"xgkickSizeLeft", 0x4010},
			{"xgkickBytesToEnd", 0x4001}};
		for (const auto& k : kicks)
		{
			std::vector<std::uint8_t> s = good;
			std::memcpy(s.data() + StreamOffset(1, k.field), &k.value, sizeof(k.value));
			cases.push_back({std::string("VU1 ") + k.field + " = " + std::to_string(k.value), s});
		}

		for (const Case& c : cases)
		{
			Scramble(vu0Regs, random);
			Scramble(vu1Regs, random);
			const Snapshot vu0_before(vu0Regs);
			const Snapshot vu1_before(vu1Regs);
			EXPECT_FALSE(Load(c.stream)) << c.what;
			EXPECT_TRUE(vu0_before.Matches(vu0Regs)) << c.what;
			EXPECT_TRUE(vu1_before.Matches(vu1Regs)) << c.what;
		}

		// The untouched stream still loads; so does any kick that is not in progress.
		EXPECT_TRUE(Load(good));
		std::vector<std::uint8_t> idle = good;
		const std::uint32_t idle_fields[][2] = {{0, 0}, {0x4001, 8}};
		for (const auto& f : idle_fields)
		{
			std::memset(idle.data() + StreamOffset(1, "xgkickActive"), 0, 4);
			std::memcpy(idle.data() + StreamOffset(1, "xgkickAddr"), &f[0], 4);
			std::memcpy(idle.data() + StreamOffset(1, "xgkickSizeLeft"), &f[1], 4);
			EXPECT_TRUE(Load(idle));
		}
	}
} // namespace
