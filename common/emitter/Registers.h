#pragma once

#include <cstdint>

namespace x86Emitter
{
	// A host register: its size in bytes (1, 2, 4, 8; 16 for xmm, 32 for ymm) and its hardware
	// number. For size 1, ids 0-3 are al-bl, 4-7 ah-bh, 8-15 r8b-r15b and 20-23 spl, bpl, sil and
	// dil, which only exist with a REX prefix. Id -1 is no register.
	struct RegisterOperand
	{
		std::uint32_t size;
		std::int32_t id;

		constexpr bool IsEmpty() const { return id < 0; }
		// r8-r15 at any size: the fourth bit of the number goes into a REX prefix.
		constexpr bool IsExtended() const { return id >= 0 && (id & 8) != 0; }
		// The three bits that go into ModRM, SIB or the opcode.
		constexpr std::uint8_t LowBits() const { return static_cast<std::uint8_t>(id & 7); }
		// spl, bpl, sil, dil: a REX prefix (even an empty one) is what selects them.
		constexpr bool NeedsRexForByte() const { return size == 1 && id >= 20 && id <= 23; }
		// ah, ch, dh, bh: no instruction with a REX prefix can name them.
		constexpr bool IsHighByte() const { return size == 1 && id >= 4 && id <= 7; }
		constexpr bool Is(const RegisterOperand& other) const { return id == other.id; }
		constexpr bool operator==(const RegisterOperand&) const = default;
	};

	inline constexpr RegisterOperand noReg{8, -1};

	inline constexpr RegisterOperand xmm0{16, 0};
	inline constexpr RegisterOperand xmm1{16, 1};
	inline constexpr RegisterOperand xmm2{16, 2};
	inline constexpr RegisterOperand xmm3{16, 3};
	inline constexpr RegisterOperand xmm4{16, 4};
	inline constexpr RegisterOperand xmm5{16, 5};
	inline constexpr RegisterOperand xmm6{16, 6};
	inline constexpr RegisterOperand xmm7{16, 7};
	inline constexpr RegisterOperand xmm8{16, 8};
	inline constexpr RegisterOperand xmm9{16, 9};
	inline constexpr RegisterOperand xmm10{16, 10};
	inline constexpr RegisterOperand xmm11{16, 11};
	inline constexpr RegisterOperand xmm12{16, 12};
	inline constexpr RegisterOperand xmm13{16, 13};
	inline constexpr RegisterOperand xmm14{16, 14};
	inline constexpr RegisterOperand xmm15{16, 15};

	inline constexpr RegisterOperand ymm0{32, 0};
	inline constexpr RegisterOperand ymm1{32, 1};
	inline constexpr RegisterOperand ymm2{32, 2};
	inline constexpr RegisterOperand ymm3{32, 3};
	inline constexpr RegisterOperand ymm4{32, 4};
	inline constexpr RegisterOperand ymm5{32, 5};
	inline constexpr RegisterOperand ymm6{32, 6};
	inline constexpr RegisterOperand ymm7{32, 7};
	inline constexpr RegisterOperand ymm8{32, 8};
	inline constexpr RegisterOperand ymm9{32, 9};
	inline constexpr RegisterOperand ymm10{32, 10};
	inline constexpr RegisterOperand ymm11{32, 11};
	inline constexpr RegisterOperand ymm12{32, 12};
	inline constexpr RegisterOperand ymm13{32, 13};
	inline constexpr RegisterOperand ymm14{32, 14};
	inline constexpr RegisterOperand ymm15{32, 15};

	inline constexpr RegisterOperand rax{8, 0};
	inline constexpr RegisterOperand rcx{8, 1};
	inline constexpr RegisterOperand rdx{8, 2};
	inline constexpr RegisterOperand rbx{8, 3};
	inline constexpr RegisterOperand rsp{8, 4};
	inline constexpr RegisterOperand rbp{8, 5};
	inline constexpr RegisterOperand rsi{8, 6};
	inline constexpr RegisterOperand rdi{8, 7};
	inline constexpr RegisterOperand r8{8, 8};
	inline constexpr RegisterOperand r9{8, 9};
	inline constexpr RegisterOperand r10{8, 10};
	inline constexpr RegisterOperand r11{8, 11};
	inline constexpr RegisterOperand r12{8, 12};
	inline constexpr RegisterOperand r13{8, 13};
	inline constexpr RegisterOperand r14{8, 14};
	inline constexpr RegisterOperand r15{8, 15};

	inline constexpr RegisterOperand eax{4, 0};
	inline constexpr RegisterOperand ecx{4, 1};
	inline constexpr RegisterOperand edx{4, 2};
	inline constexpr RegisterOperand ebx{4, 3};
	inline constexpr RegisterOperand esp{4, 4};
	inline constexpr RegisterOperand ebp{4, 5};
	inline constexpr RegisterOperand esi{4, 6};
	inline constexpr RegisterOperand edi{4, 7};
	inline constexpr RegisterOperand r8d{4, 8};
	inline constexpr RegisterOperand r9d{4, 9};
	inline constexpr RegisterOperand r10d{4, 10};
	inline constexpr RegisterOperand r11d{4, 11};
	inline constexpr RegisterOperand r12d{4, 12};
	inline constexpr RegisterOperand r13d{4, 13};
	inline constexpr RegisterOperand r14d{4, 14};
	inline constexpr RegisterOperand r15d{4, 15};

	// There are no 16-bit objects for r8-r15.
	inline constexpr RegisterOperand ax{2, 0};
	inline constexpr RegisterOperand cx{2, 1};
	inline constexpr RegisterOperand dx{2, 2};
	inline constexpr RegisterOperand bx{2, 3};
	inline constexpr RegisterOperand sp{2, 4};
	inline constexpr RegisterOperand bp{2, 5};
	inline constexpr RegisterOperand si{2, 6};
	inline constexpr RegisterOperand di{2, 7};

	inline constexpr RegisterOperand al{1, 0};
	inline constexpr RegisterOperand cl{1, 1};
	inline constexpr RegisterOperand dl{1, 2};
	inline constexpr RegisterOperand bl{1, 3};
	inline constexpr RegisterOperand ah{1, 4};
	inline constexpr RegisterOperand ch{1, 5};
	inline constexpr RegisterOperand dh{1, 6};
	inline constexpr RegisterOperand bh{1, 7};
	inline constexpr RegisterOperand spl{1, 20};
	inline constexpr RegisterOperand bpl{1, 21};
	inline constexpr RegisterOperand sil{1, 22};
	inline constexpr RegisterOperand dil{1, 23};
	inline constexpr RegisterOperand r8b{1, 8};
	inline constexpr RegisterOperand r9b{1, 9};
	inline constexpr RegisterOperand r10b{1, 10};
	inline constexpr RegisterOperand r11b{1, 11};
	inline constexpr RegisterOperand r12b{1, 12};
	inline constexpr RegisterOperand r13b{1, 13};
	inline constexpr RegisterOperand r14b{1, 14};
	inline constexpr RegisterOperand r15b{1, 15};

	// Roles under the calling convention of generated code (Windows x64).
	inline constexpr RegisterOperand argReg1 = rcx;
	inline constexpr RegisterOperand argReg2 = rdx;
	inline constexpr RegisterOperand argReg3 = r8;
	inline constexpr RegisterOperand argReg4 = r9;
	inline constexpr RegisterOperand calleeSavedReg1 = rdi;
	inline constexpr RegisterOperand calleeSavedReg2 = rsi;
	inline constexpr RegisterOperand argReg1d = ecx;
	inline constexpr RegisterOperand argReg2d = edx;
	inline constexpr RegisterOperand calleeSavedReg1d = edi;
	inline constexpr RegisterOperand calleeSavedReg2d = esi;
} // namespace x86Emitter
