// Recompiled memory accesses as code: the dispatcher stubs, the fast-memory forms and their
// padding, the slow path of a pc that faulted, accesses at constant addresses and the
// backpatch thunk; and faults of compiled code taken for real against the interpreter.

#include "CpuDifferential.h"
#include "Disasm.h"
#include "EeTestRig.h"
#include "MipsAssembler.h"

#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/vtlb.h"
#include "core/Memory/vtlbFastmem.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/recVTLB.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kvex::test
{
	namespace
	{
		using namespace mips;
		using namespace x86Emitter;

		// The guest instruction being compiled in the RecVtlb tests; Build sets eeRecPc one
		// instruction further on, as it stands while an instruction is compiled.
		constexpr std::uint32_t PC = EeTestRig::CODE_ADDRESS + 0x40;

		// An instruction without operands, such as ret, is given without a trailing space so that
		// it compares equal to the bare mnemonic.
		std::string Text(const DecodedInstruction& i)
		{
			return i.operands.empty() ? i.mnemonic : i.mnemonic + " " + i.operands;
		}

		std::vector<std::string> Texts(const std::vector<DecodedInstruction>& code)
		{
			std::vector<std::string> out;
			for (const DecodedInstruction& i : code)
				out.push_back(Text(i));
			return out;
		}

		// The recompiler's code area built with the fast-memory choice, and the compile state of one
		// instruction at PC, emitting at the free end of the code area.
		class RecVtlb : public ::testing::Test
		{
		protected:
			// Chooses the settings first and then resets the recompiler, so that the code area is
			// built under them. Tests that loop over cases call it for each case, which also drops
			// registers allocated by the case before.
			void Build(bool fastmem)
			{
				CurrentConfig.Cpu.Recompiler.EnableEE = true;
				CurrentConfig.Cpu.Recompiler.EnableFastmem = fastmem;
				CurrentConfig.Speedhacks.IntcStat = false;
				recCpu.Reset();
				_resetX86regSlots();
				_resetXMMregSlots();
				// An access is charged to eeRecPc - 4, so this value makes it belong to PC.
				eeRecPc = PC + 4;
				recInDelaySlot = false;
				Restart();
			}

			// Emits afresh at the free end of the code area, where calls reach the stubs.
			void Restart() { m_start = recBeginThunk(); }

			void TearDown() override
			{
				// The recompiler settings are global, so they are switched off for whatever test
				// follows. The fast-memory records are cleared for the same reason: PC marked as
				// faulting in one test must not carry over.
				CurrentConfig.Cpu.Recompiler.EnableEE = false;
				CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
				CurrentConfig.Speedhacks.IntcStat = false;
				vtlb_ClearFastmemRecords();
			}

			std::vector<DecodedInstruction> Emitted() const
			{
				DisasmOptions options;
				// The value rbx holds in recompiled code, which lets the disassembler work out
				// operands relative to it.
				options.rbx = reinterpret_cast<std::uint64_t>(&cpuRegs) + 144;
				return m_disasm.decode(m_start, static_cast<std::size_t>(GetOutputPointer() - m_start), options);
			}

			EeTestRig m_rig;
			std::uint8_t* m_start = nullptr;
			Disassembler m_disasm;
		};

		// Checks each stub's whole instruction sequence and then that the rest of the area is
		// filler. Slots are 32 bytes apart, so the signed 32-bit load, the eighth stub, sits at 7
		// * 32 = 224; the extension after the call is what tells the load stubs apart.
		TEST_F(RecVtlb, ThirteenStubsInTheirSlotsOfAnAreaOfInt3)
		{
			Build(false);
			ASSERT_NE(vtlbDispatcherArea, nullptr);
			EXPECT_EQ(recCodePtr, vtlbDispatcherArea + VTLB_DISPATCHER_AREA_SIZE);

			struct Stub
			{
				std::uint32_t offset;
				std::vector<std::string> extension;
				bool quadWrite;
			};
			const std::vector<Stub> stubs = {
				{0, {"movzx eax, al"}, false},
				{32, {"movzx eax, ax"}, false},
				{64, {"mov eax, eax"}, false},
				{96, {}, false},
				{128, {}, false},
				{160, {"movsx rax, al"}, false},
				{192, {"movsx rax, ax"}, false},
				{224, {"cdqe"}, false},
				{256, {}, false},
				{288, {}, false},
				{320, {}, false},
				{352, {}, false},
				{384, {}, true},
			};
			std::set<std::uint32_t> covered;
			for (const Stub& stub : stubs)
			{
				SCOPED_TRACE(stub.offset);
				const std::uint8_t* const start = vtlbDispatcherArea + stub.offset;
				// Decoding runs to the end of the area, through later stubs and filler, so the
				// list is cut after the first ret.
				std::vector<DecodedInstruction> code = m_disasm.decode(start, VTLB_DISPATCHER_AREA_SIZE - stub.offset);
				const auto ret = std::find_if(code.begin(), code.end(), [](const DecodedInstruction& i) { return i.mnemonic == "ret"; });
				ASSERT_NE(ret, code.end());
				code.erase(ret + 1, code.end());
				// The call into the stub leaves rsp 8 off a 16-byte boundary. 0x28 restores
				// alignment and gives the callee its 32 bytes of shadow space; 0x38 adds 16 bytes
				// for the quad at rsp + 0x20, which movaps needs aligned.
				const std::string frame = stub.quadWrite ? "0x38" : "0x28";
				std::vector<std::string> expected = {"sub rsp, " + frame, "movzx eax, al", "sub ecx, eax"};
				if (stub.quadWrite)
				{
					expected.push_back("movaps xmmword ptr [rsp + 0x20], xmm1");
					// The quad is handed to the handler by pointer, so rdx gets the address of the
					// copy just stored in the frame.
					expected.push_back("lea rdx, [rsp + 0x20]");
				}
				const std::size_t call = expected.size();
				expected.push_back("call");
				expected.insert(expected.end(), stub.extension.begin(), stub.extension.end());
				expected.push_back("add rsp, " + frame);
				expected.push_back("ret");
				std::vector<std::string> texts = Texts(code);
				ASSERT_GT(texts.size(), call);
				// The handler row is reached through rax*8 from the table, however its address is formed.
				EXPECT_NE(code[call].operands.find("rax*8"), std::string::npos) << code[call].operands;
				// Only the mnemonic is compared from here on, since the operand checked above
				// depends on where the table was placed.
				texts[call] = code[call].mnemonic;
				EXPECT_EQ(texts, expected) << Listing(code);
				// Offset just past the ret, so the bytes marked as covered are exactly those of
				// the stub's instructions.
				const std::uint32_t end = static_cast<std::uint32_t>(code.back().address + code.back().bytes.size() -
																	 reinterpret_cast<std::uintptr_t>(vtlbDispatcherArea));
				for (std::uint32_t i = stub.offset; i < end; i++)
					covered.insert(i);
			}
			for (std::uint32_t i = 0; i < VTLB_DISPATCHER_AREA_SIZE; i++)
			{
				if (!covered.count(i))
				{
					ASSERT_EQ(vtlbDispatcherArea[i], 0xCC) << "byte " << i;
				}
			}
		}

		// Generated code uses signed 32-bit displacements, so its data must lie within about 2 GB.
		// Testing both ends of the region is enough, because the distance to a fixed address from
		// any point between them lies between the two.
		TEST_F(RecVtlb, CodeRegionReachesTheLibraryAndEntryArraysArePageAligned)
		{
			Build(false);
			// Displacements from anywhere in the code region reach the register file and tables.
			const auto reaches = [](const void* from, const void* to) {
				return FitsInt32(reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(from));
			};
			const std::uint8_t* const first = vtlbDispatcherArea;
			const std::uint8_t* const last = recCodeEnd + EE_CODE_HEADROOM;
			for (const void* data : {static_cast<const void*>(&cpuRegs), static_cast<const void*>(&vtlbdata),
					 static_cast<const void*>(recLUT), reinterpret_cast<const void*>(&recRunLoop)})
			{
				EXPECT_TRUE(reaches(first, data)) << static_cast<const void*>(first) << " " << data;
				EXPECT_TRUE(reaches(last, data)) << static_cast<const void*>(last) << " " << data;
			}
			// The first entry of EE RAM and of the bad-jump array (every unmapped page's addresses
			// lead into it from its start).
			EXPECT_EQ(reinterpret_cast<std::uintptr_t>(recEntryOf(0x00000000)) % 4096, 0u);
			EXPECT_EQ(reinterpret_cast<std::uintptr_t>(recEntryOf(0x12340000)) % 4096, 0u);
		}

		// Destination callbacks for the load emitters, which take a function that returns the host
		// register's id. With nullptr the result stays in rax, as the expected texts below show.
		int IntoR9() { return r9.id; }
		int IntoXmm2() { return xmm2.id; }

		// Five bytes is the length of a jmp with a 32-bit displacement, which a backpatch writes
		// over the access. The 32-bit load into eax takes 4 bytes and needs one nop; the signed
		// byte load takes 6 and needs none.
		TEST_F(RecVtlb, FastMemoryAccessesArePaddedToAJump)
		{
			struct Case
			{
				const char* name;
				std::function<void()> emit;
				std::string instruction;
			};
			const std::vector<Case> cases = {
				{"32-bit load in 4 bytes", [] { vtlbEmitLoad(32, false, false, ecx, nullptr); }, "mov eax, dword ptr [rbp + rcx]"},
				{"64-bit load", [] { vtlbEmitLoad(64, false, false, ecx, &IntoR9); }, "mov r9, qword ptr [rbp + rcx]"},
				{"signed byte load", [] { vtlbEmitLoad(8, true, false, ecx, nullptr); }, "movsx rax, byte ptr [rbp + rcx]"},
				{"unsigned halfword load", [] { vtlbEmitLoad(16, false, false, ecx, &IntoR9); }, "movzx r9d, word ptr [rbp + rcx]"},
				{"float load", [] { vtlbEmitLoad(32, false, true, ecx, &IntoXmm2); }, "movss xmm2, dword ptr [rbp + rcx]"},
				{"quad load", [] { vtlbEmitLoadQuad(&IntoXmm2); }, "movaps xmm2, xmmword ptr [rbp + rcx]"},
				{"word store", [] { vtlbEmitStore(32, false, ecx, r9.id); }, "mov dword ptr [rbp + rcx], r9d"},
				{"byte store from sil", [] { vtlbEmitStore(8, false, ecx, rsi.id); }, "mov byte ptr [rbp + rcx], sil"},
				{"quad store", [] { vtlbEmitStore(128, true, ecx, xmm2.id); }, "movaps xmmword ptr [rbp + rcx], xmm2"},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				Build(true);
				c.emit();
				const std::vector<DecodedInstruction> code = Emitted();
				ASSERT_FALSE(code.empty());
				const std::vector<std::string> texts = Texts(code);
				const auto access = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t == c.instruction; });
				ASSERT_NE(access, texts.end()) << Listing(code);
				// Only NOPs follow, up to exactly five bytes from the access's start.
				const std::size_t first = static_cast<std::size_t>(access - texts.begin());
				std::size_t bytes = 0;
				for (std::size_t i = first; i < code.size(); i++)
				{
					if (i > first)
					{
						EXPECT_EQ(code[i].mnemonic, "nop");
					}
					bytes += code[i].bytes.size();
				}
				EXPECT_EQ(bytes, std::max<std::size_t>(5, code[first].bytes.size())) << Listing(code);
			}
		}

		// The mark is kept per guest pc, not per address or block, so the same load compiled one
		// instruction later must still use fast memory.
		TEST_F(RecVtlb, APcThatFaultedGetsTheSlowPathAndOthersKeepFastMemory)
		{
			Build(true);
			// A fault of a recorded access at code the recompiler does not own marks its pc.
			const std::uint32_t before = RecBackpatchCalls.count;
			// 0x1000 stands for host code outside the recompiler's area, with a size of 5 bytes
			// and PC as its guest address. The fault is then reported at a made-up address inside
			// the fast-memory range.
			vtlb_AddBackpatchRecord(0x1000, 5, PC, 0, 0, 1, 0, 32, false, true, false);
			ASSERT_TRUE(vtlb_BackpatchFastmemAccess(0x1000, vtlbdata.fastmem_base + 0x40000000));
			EXPECT_EQ(RecBackpatchCalls.count, before + 1);
			ASSERT_TRUE(vtlb_IsFaultingPc(PC));

			vtlbEmitLoad(32, true, false, ecx, nullptr);
			const std::vector<std::string> slow = Texts(Emitted());
			// Fast accesses go through rbp, so no operand of the slow path may mention it.
			EXPECT_EQ(std::count_if(slow.begin(), slow.end(), [](const std::string& t) { return t.find("rbp") != std::string::npos; }), 0)
				<< Listing(Emitted());
			// Slot 224 is the stub that sign-extends a 32-bit result with cdqe, matching the
			// signed load above.
			const std::string dispatcher = fmt::format("call 0x{:x}", reinterpret_cast<std::uintptr_t>(vtlbDispatcherArea + 224));
			EXPECT_NE(std::find(slow.begin(), slow.end(), dispatcher), slow.end()) << Listing(Emitted());

			Restart();
			// The access now belongs to PC + 4, which has not faulted.
			eeRecPc = PC + 8;
			vtlbEmitLoad(32, true, false, ecx, nullptr);
			EXPECT_EQ(Texts(Emitted()).front(), "movsxd rax, dword ptr [rbp + rcx]");
		}

		// With the address known, the emitter can pick the page's handler or its host memory
		// itself, leaving no lookup for run time. A handler gets the physical address: 0xb000f000
		// without its top three bits is 0x1000f000.
		TEST_F(RecVtlb, ConstantAddressesResolveWhileCompiling)
		{
			const std::string intcStat = fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(&EEHardwareRegisters[INTC_STAT & 0xffff]));
			struct Case
			{
				const char* name;
				std::uint32_t address;
				bool intcStatHack;
				// A text the code contains, and whether a handler is called.
				std::string contains;
				bool calls;
			};
			const std::vector<Case> cases = {
				{"INTC_STAT read in place", 0xb000f000, false, "movsxd rax, dword ptr [" + intcStat + "]", false},
				{"INTC_STAT through its handler with IntcStat", 0xb000f000, true, "mov ecx, 0x1000f000", true},
				{"a hardware alias calls with the physical address", 0xb0000010, false, "mov ecx, 0x10000010", true},
				{"a RAM page is read in place", CpuDifferential::RAM_WINDOW, false, "movsxd rax, dword ptr [0x", false},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				Build(false);
				// Set after Build, which clears it, and before the emitter reads it.
				CurrentConfig.Speedhacks.IntcStat = c.intcStatHack;
				vtlbEmitLoadConst(32, true, false, c.address, nullptr);
				const std::vector<DecodedInstruction> code = Emitted();
				std::vector<std::string> texts;
				for (const DecodedInstruction& i : code)
					texts.push_back(i.mnemonic + " " + i.canonical);
				// The expected text has to match from the start of a line but may stop short,
				// which lets the RAM case end at "[0x" without knowing the host address.
				EXPECT_NE(std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(c.contains) == 0; }), texts.end())
					<< Listing(code);
				const bool calls = std::any_of(code.begin(), code.end(), [](const DecodedInstruction& i) { return i.mnemonic == "call"; });
				EXPECT_EQ(calls, c.calls) << Listing(code);
			}
		}

		// A backpatched access becomes a call, so the thunk must save live registers that the
		// Windows x64 convention lets a callee destroy. rsi and xmm7 survive the call by
		// themselves. A load's destination is left out because restoring it would overwrite the
		// loaded value, while a store's data register may still be needed afterwards.
		TEST_F(RecVtlb, BackpatchThunkKeepsTheLiveCallerSavedRegisters)
		{
			struct Case
			{
				const char* name;
				bool load;
				std::uint32_t bits;
				bool floating;
				int data;
				std::uint32_t gprs;
				std::uint32_t xmms;
				std::set<std::string> saved;
			};
			const auto bit = [](const RegisterOperand& r) { return 1u << r.id; };
			const std::vector<Case> cases = {
				{"load into rdx keeps r9 only", true, 32, false, rdx.id, bit(rdx) | bit(r9) | bit(rsi), bit(xmm2) | bit(xmm7),
					{"r9", "xmm2"}},
				{"store from rdx keeps it", false, 32, false, rdx.id, bit(rdx) | bit(r9), 0, {"rdx", "r9"}},
				{"quad load into xmm3 keeps xmm4", true, 128, true, xmm3.id, bit(r10), bit(xmm3) | bit(xmm4), {"r10", "xmm4"}},
				{"float store from xmm5", false, 32, true, xmm5.id, 0, bit(xmm5), {"xmm5"}},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				Build(true);
				// A stand-in for the fast-memory access, in the code area.
				std::uint8_t* const site = recBeginThunk();
				for (int i = 0; i < 5; i++)
					EmitNop();
				// Closes the site before the backpatch, which emits its thunk into the same code
				// area.
				recEndThunk();
				vtlb_DynBackpatchLoadStore(reinterpret_cast<std::uintptr_t>(site), 5, PC, 0xb0000000, c.gprs, c.xmms, rcx.id,
					static_cast<std::uint8_t>(c.data), static_cast<std::uint8_t>(c.bits), false, c.load, c.floating);

				// The whole site must now be one five-byte jmp, with no remains of the old
				// instruction behind it.
				const std::vector<DecodedInstruction> jump = m_disasm.decode(site, 5);
				ASSERT_EQ(jump.size(), 1u);
				ASSERT_EQ(jump[0].mnemonic, "jmp");
				const std::uintptr_t thunk = std::stoull(jump[0].operands, nullptr, 16);
				// recCodePtr now stands at the end of the thunk, so the decoded range holds the
				// thunk alone and its last instruction can be checked.
				std::vector<DecodedInstruction> code = m_disasm.decode(reinterpret_cast<const void*>(thunk), recCodePtr - reinterpret_cast<std::uint8_t*>(thunk));
				ASSERT_FALSE(code.empty());
				EXPECT_EQ(Text(code.front()).substr(0, 9), "sub rsp, ");
				// Skips the five characters of "rsp, " to read the frame size.
				const std::uint32_t frame = static_cast<std::uint32_t>(std::stoul(code.front().operands.substr(5), nullptr, 16));
				// The thunk is entered by a jump, which pushes nothing, so its frame must be a
				// multiple of 16 to keep the block's stack alignment; the called stubs need 0x28
				// instead.
				EXPECT_EQ(frame % 16, 0u);
				// Execution resumes right behind the five patched bytes.
				EXPECT_EQ(Text(code.back()), fmt::format("jmp 0x{:x}", reinterpret_cast<std::uintptr_t>(site) + 5)) << Listing(code);
				std::set<std::string> saved;
				for (const DecodedInstruction& i : code)
				{
					// A save has its stack operand before the comma, a reload has it after. "qword
					// ptr [rsp + 0x20], r9" therefore yields r9, while "r9, qword ptr [rsp +
					// 0x20]" is passed over. Comparing whole sets also catches a register saved
					// without need.
					if ((i.mnemonic == "mov" || i.mnemonic == "movaps") && i.operands.find("ptr [rsp + ") != std::string::npos &&
						i.operands.find("ptr") < i.operands.find(','))
						saved.insert(i.operands.substr(i.operands.find(", ") + 2));
				}
				EXPECT_EQ(saved, c.saved) << Listing(code);
			}
		}

		// A fault taken for real: eight values live in host registers across a fast-memory load of
		// the hardware page, then summed; the access is rewritten once, its pc compiles slow, a
		// RAM access of the same block keeps fast memory.
		TEST(RecVtlbFault, BackpatchKeepsLiveRegistersAndRecompilesThatPcSlow)
		{
			EeTestRig rig;
			CpuDifferential diff(rig);
			const Gpr values[] = {t0, t1, t2, t3, t4, t5, t6, t7};
			MipsAssembler a(EeTestRig::CODE_ADDRESS);
			// Each register gets a different addend, 0x111 up to 0x888, so that its value is
			// computed in this block and is live when the load faults.
			for (std::size_t i = 0; i < 8; i++)
				a.daddiu(values[i], values[i], static_cast<std::int32_t>(0x111 * (i + 1)));
			const std::uint32_t hardwarePc = a.Here();
			// s6 holds the address of the hardware window and s7 that of the RAM window, so of the
			// two loads only this one should fault.
			a.lw(v0, 0x20, s6);
			const std::uint32_t ramPc = a.Here();
			a.lw(v1, 0x20, s7);
			// Summing after both loads makes a register lost in the thunk show up as a wrong v0 in
			// the comparison.
			for (std::size_t i = 0; i < 8; i++)
				a.daddu(v0, v0, values[i]);
			EmitBlockEndingExit(a, zero);
			const MipsProgram program = a.Finish();

			// The counter runs on across tests, so only its increase is checked.
			const std::uint32_t before = RecBackpatchCalls.count;
			ASSERT_TRUE(diff.Compare(program, recCpu, 11, true));
			EXPECT_EQ(RecBackpatchCalls.count, before + 1);
			EXPECT_EQ(RecBackpatchCalls.guest_pc, hardwarePc);
			// Some of the eight live in caller-saved registers, which the thunk had to keep.
			EXPECT_NE(RecBackpatchCalls.gpr_bitmask & ((1u << r8.id) | (1u << r9.id) | (1u << r10.id) | (1u << r11.id)), 0u);
			EXPECT_TRUE(vtlb_IsFaultingPc(hardwarePc));
			EXPECT_FALSE(vtlb_IsFaultingPc(ramPc));

			// Compiled again (the comparison dropped its blocks): no new fault, and the RAM load is
			// still one instruction on fast memory.
			CurrentConfig.Cpu.Recompiler.EnableEE = true;
			CurrentConfig.Cpu.Recompiler.EnableFastmem = true;
			// Guest addresses are held sign-extended to 64 bits: 0xb0000000, for example, becomes
			// 0xffffffffb0000000. The cast through a signed 32-bit type does this.
			cpuRegs.GPR.n.s6.UD[0] = static_cast<std::uint64_t>(static_cast<std::int32_t>(CpuDifferential::HW_WINDOW));
			cpuRegs.GPR.n.s7.UD[0] = static_cast<std::uint64_t>(static_cast<std::int32_t>(CpuDifferential::RAM_WINDOW));
			const EeRunResult again = rig.Run(program, recCpu);
			// No fixture cleans up after this test, so the settings go off before an ASSERT below
			// can return early.
			CurrentConfig.Cpu.Recompiler.EnableEE = false;
			CurrentConfig.Cpu.Recompiler.EnableFastmem = false;
			EXPECT_TRUE(again.exited);
			EXPECT_EQ(RecBackpatchCalls.count, before + 1);
			const BlockList& blocks = recBlockList();
			ASSERT_GT(blocks.blocks.Count(), 0);
			const BlockRecord& block = blocks.blocks[0];
			Disassembler disasm;
			const std::vector<std::string> texts = Texts(disasm.decode(reinterpret_cast<const void*>(block.fnptr), block.x86size));
			// Exactly one match is the RAM load. Two would mean the hardware load was compiled
			// fast again, none that the RAM load had lost fast memory as well.
			EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("[rbp + rcx]") != std::string::npos; }), 1);
		}
	} // namespace
} // namespace kvex::test
