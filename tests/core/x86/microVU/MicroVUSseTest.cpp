/*
 * Checks the SSE routines that masked stores, merges, clamps, MIN/MAX and additions are built
 * from. A test fills s_in, emits a series of loads, calls to the routine and stores into one
 * snippet, runs it once and compares s_out with a plain C++ model or with the VU interpreter.
 * Options and allocator slots must be set before the routines are called, as they decide what is
 * emitted, whereas the input slots are read when the snippet runs. Results are compared as bit
 * patterns, because NaNs and signed zeros would defeat a float comparison. Additions that depend
 * on rounding run under their own SSE control word.
 */
#include "MicroVUTestFixture.h"

#include "Disasm.h"
#include "VuAssembler.h"
#include "MicroVUSnippet.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Output.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Sse.h"

#include <array>
#include <random>
#include <bit>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

using namespace x86Emitter;

namespace kvex::test::mvu
{
	namespace
	{
		using Lanes = std::array<std::uint32_t, 4>;

		// The largest finite floats, which a clamp puts in place of infinities and NaNs.
		// 0x7f7fffff is the pattern just below positive infinity, 0x7f800000.
		constexpr std::uint32_t POS_MAX = 0x7f7fffff;
		constexpr std::uint32_t NEG_MAX = 0xff7fffff;
		constexpr std::uint32_t POS_INF = 0x7f800000;
		constexpr std::uint32_t NEG_INF = 0xff800000;
		constexpr std::uint32_t POS_NAN = 0x7fc00000;
		constexpr std::uint32_t NEG_NAN = 0xffc00000;
		constexpr std::uint32_t ONE = 0x3f800000;
		constexpr std::uint32_t TWO = 0x40000000;
		// An SSE control word: 0x6000 selects rounding toward zero and 0x1f80 masks the
		// exceptions. The bits that flush denormals are clear.
		constexpr std::uint32_t ROUND_TOWARD_ZERO = 0x7f80;

		// The lane of each field bit: x = 8 is lane 0.
		int LaneOf(int fieldBit)
		{
			// Expects exactly one field bit; anything other than 8, 4 or 2 gives lane 3.
			return fieldBit == 8 ? 0 : fieldBit == 4 ? 1 : fieldBit == 2 ? 2 : 3;
		}

		// A mask with one field is special to these routines, as its value may sit in lane 0 and
		// not in the field's own lane. An empty mask does not count as a single field.
		bool SingleField(int mask)
		{
			return mask == 1 || mask == 2 || mask == 4 || mask == 8;
		}

		// A pool of vectors the snippets load from and store to.
		struct alignas(16) Slots
		{
			// The size limits how much one snippet can test. The larger tests either assert that
			// their inputs fit or work in batches of this many.
			Lanes v[160];
		};
		Slots s_in;
		Slots s_out;

		void Load(RegisterOperand reg, int slot)
		{
			// The slot's address goes into the code and its content is read at run time, so a slot
			// may be filled after this call but must be filled before the run.
			EmitMovXmmLoad(MOVAPS, reg, Mem(s_in.v[slot].data(), 16));
		}

		void Store(int slot, RegisterOperand reg)
		{
			EmitMovXmmStore(MOVAPS, Mem(s_out.v[slot].data(), 16), reg);
		}

		// The VU's order of float patterns as a signed integer order.
		std::int32_t OrderKey(std::uint32_t bits)
		{
			// Flipping the lower 31 bits of a negative pattern makes larger magnitudes sort lower.
			// 0x80000000 becomes -1, just below +0, and 0xffffffff becomes the smallest integer,
			// so a negative NaN sorts below negative infinity.
			const auto value = static_cast<std::int32_t>(bits);
			return value < 0 ? (value ^ 0x7fffffff) : value;
		}

		std::uint32_t ReferenceMinMax(std::uint32_t a, std::uint32_t b, bool min)
		{
			// Different patterns have different keys, so a tie means equal operands and it does
			// not matter which one is returned.
			const bool aWins = min ? OrderKey(a) < OrderKey(b) : OrderKey(a) > OrderKey(b);
			return aWins ? a : b;
		}

		bool IsNanOrInf(std::uint32_t bits)
		{
			// All exponent bits set means infinity or NaN; the mantissa then tells them apart.
			return (bits & 0x7f800000) == 0x7f800000;
		}

		// keepSign: the integer clamp. The float one (MINPS/MAXPS) also reads denormals as zero
		// under a control word that says so.
		std::uint32_t ReferenceClamp(std::uint32_t bits, bool keepSign)
		{
			const bool denormal = (bits & 0x7f800000) == 0 && (bits & 0x007fffff) != 0;
			// 0x40 is the denormals-are-zero bit of the control word. When it is set, 0x80000001
			// comes out as 0x80000000: the sign stays and the magnitude is lost. The word is read
			// when the reference is computed, so it has to be the same as during the run.
			if (!keepSign && denormal && (_mm_getcsr() & 0x40))
				return bits & 0x80000000;
			if (!IsNanOrInf(bits))
				return bits;
			const bool negative = (bits & 0x80000000) != 0;
			const bool nan = (bits & 0x007fffff) != 0;
			if (keepSign)
				return negative ? NEG_MAX : POS_MAX;
			// MINPS returns its second operand when either one is a NaN. A NaN of either sign
			// therefore turns into the positive limit, and just negative infinity reaches the
			// negative one.
			return (negative && !nan) ? NEG_MAX : POS_MAX;
		}

		float F(std::uint32_t bits)
		{
			return std::bit_cast<float>(bits);
		}

		std::uint32_t B(float value)
		{
			return std::bit_cast<std::uint32_t>(value);
		}
	} // namespace

	class MicroVUSseTest : public MicroVUTest
	{
	protected:
		MicroVUSseTest()
		{
			// A common starting point: ordinary overflow clamping on, the stricter kinds and both
			// fixes off. A test that needs something else changes the option before it emits code.
			auto& r = CurrentConfig.Cpu.Recompiler;
			r.vu0Overflow = true;
			r.vu0ExtraOverflow = false;
			r.vu0SignOverflow = false;
			CurrentConfig.Gamefixes.IbitHack = false;
			CurrentConfig.Gamefixes.VuAddSubHack = false;
		}

		MicroRegAllocator& alloc = *microVU0.regAlloc;
	};

	TEST_F(MicroVUSseTest, AMaskedStoreWritesExactlyItsFieldsAndLeavesTheRegisterAsDocumented)
	{
		constexpr Lanes source = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
		// The store goes to the middle 16 bytes. The 16 on either side keep their 0xcc filling, so
		// a write outside the vector is caught too.
		alignas(16) static std::uint8_t memory[48];
		for (const bool mod : {false, true})
		{
			for (int mask = 0; mask < 16; mask++)
			{
				SCOPED_TRACE(::testing::Message() << "mask " << mask << (mod ? " modXYZW" : ""));
				std::memset(memory, 0xcc, sizeof(memory));
				s_in.v[0] = source;
				{
					MicroVUSnippet snippet;
					Load(xmm3, 0);
					mVUemitStoreMasked(xmm3, Mem(memory + 16, 16), mask, mod);
					Store(0, xmm3);
					ASSERT_TRUE(snippet.Run().intact());
				}
				std::uint8_t expected[48];
				std::memset(expected, 0xcc, sizeof(expected));
				// An empty mask stores the whole vector here, unlike the merge below, where it
				// does nothing.
				const int fields = mask == 0 ? 15 : mask;
				for (const int bit : {8, 4, 2, 1})
				{
					if (!(fields & bit))
						continue;
					const int lane = LaneOf(bit);
					// With mod set, a single field is taken from lane 0. For mask 4, lane 1 in
					// memory then receives 0x11111111 and not 0x22222222.
					const std::uint32_t value = (mod && SingleField(mask)) ? source[0] : source[static_cast<std::size_t>(lane)];
					std::memcpy(expected + 16 + 4 * lane, &value, 4);
				}
				EXPECT_EQ(std::vector<std::uint8_t>(memory, memory + 48), std::vector<std::uint8_t>(expected, expected + 48));

				// The store may rearrange its register, and a caller that goes on using the value
				// has to know how. Without mod, storing y, z or w alone leaves that field in all
				// four lanes.
				Lanes reg = source;
				if (!mod && (mask == 1 || mask == 2 || mask == 4))
					reg.fill(source[static_cast<std::size_t>(LaneOf(mask))]);
				// Mask 6 is y and z. Both are moved to the low half of the register for the store,
				// with x and w behind them, whatever mod says.
				if (mask == 6)
					reg = {source[1], source[2], source[0], source[3]};
				EXPECT_EQ(s_out.v[0], reg);
			}
		}
	}

	TEST_F(MicroVUSseTest, MergesAndLoadsMoveExactlyTheirFields)
	{
		constexpr Lanes destination = {0xd0, 0xd1, 0xd2, 0xd3};
		constexpr Lanes source = {0x50, 0x51, 0x52, 0x53};
		s_in.v[0] = destination;
		s_in.v[1] = source;
		{
			MicroVUSnippet snippet;
			for (int mod = 0; mod < 2; mod++)
			{
				for (int mask = 0; mask < 16; mask++)
				{
					// Both registers are loaded again for each mask, so that one merge does not
					// feed the next.
					Load(xmm4, 0);
					Load(xmm9, 1);
					mVUemitMergeMasked(xmm4, xmm9, mask, mod != 0);
					// Slots 0 to 31 take the merged results and 32 to 63 the source registers,
					// which are checked for being unchanged.
					Store(mod * 16 + mask, xmm4);
					Store(32 + mod * 16 + mask, xmm9);
				}
			}
			ASSERT_TRUE(snippet.Run().intact());
		}
		for (int mod = 0; mod < 2; mod++)
		{
			for (int mask = 0; mask < 16; mask++)
			{
				SCOPED_TRACE(::testing::Message() << "mask " << mask << (mod ? " modXYZW" : ""));
				// Lanes outside the mask keep the destination's value. With mod and mask 2, lane 2
				// receives lane 0 of the source: {0xd0, 0xd1, 0x50, 0xd3}.
				Lanes expected = destination;
				for (const int bit : {8, 4, 2, 1})
				{
					if (mask & bit)
						expected[static_cast<std::size_t>(LaneOf(bit))] =
							(mod && SingleField(mask)) ? source[0] : source[static_cast<std::size_t>(LaneOf(bit))];
				}
				EXPECT_EQ(s_out.v[mod * 16 + mask], expected);
				EXPECT_EQ(s_out.v[32 + mod * 16 + mask], source) << "the source is not changed";
			}
		}

		// Nothing at all for an empty mask or the same register.
		{
			MicroVUSnippet snippet;
			mVUemitMergeMasked(xmm4, xmm9, 0, false);
			// 16 contains none of the four field bits and so counts as empty.
			mVUemitMergeMasked(xmm4, xmm9, 16, true);
			mVUemitMergeMasked(xmm4, xmm4, 15, false);
			EXPECT_EQ(snippet.End(), snippet.BodyBegin());
		}

		s_in.v[2] = {0x71, 0x72, 0x73, 0x74};
		{
			MicroVUSnippet snippet;
			for (int mask = 0; mask < 16; mask++)
			{
				Load(xmm6, 0);
				mVUemitLoadFields(xmm6, Mem(s_in.v[2].data(), 16), mask);
				Store(mask, xmm6);
			}
			ASSERT_TRUE(snippet.Run().intact());
		}
		for (int mask = 0; mask < 16; mask++)
		{
			// A single field arrives in lane 0 with the other lanes cleared. Any other mask loads
			// the whole vector, so mask 8 gives {0x71, 0, 0, 0} while mask 12 gives all four
			// values.
			const Lanes expected = SingleField(mask) ? Lanes{s_in.v[2][static_cast<std::size_t>(LaneOf(mask))], 0, 0, 0} : s_in.v[2];
			EXPECT_EQ(s_out.v[mask], expected) << "load of mask " << mask;
		}
	}

	TEST_F(MicroVUSseTest, ClampsFollowTheirOptionsAndThePermission)
	{
		// Infinities and quiet NaNs, then NaNs at both ends of the mantissa range, then values a
		// clamp must leave alone: the limits themselves, 1.0 and a denormal, which the float clamp
		// may still read as zero.
		const Lanes patterns[] = {
			{POS_INF, NEG_INF, POS_NAN, NEG_NAN},
			{0x7f800001, 0xff800001, 0x7fffffff, 0xffffffff},
			{POS_MAX, NEG_MAX, ONE, 0x80000001},
		};
		struct Case
		{
			const char* name;
			bool overflow;
			bool extra;
			bool sign;
			bool extraClamp;
			bool signPreserving;
			// Expected: whether a clamp happens and whether it keeps the sign.
			bool clamps;
			bool keepsSign;
		};
		// With extra overflow on, a clamp happens just for calls marked as extra clamps, so the
		// ordinary call is skipped even though overflow is on. The sign-preserving routine uses
		// the integer clamp when sign overflow is on and otherwise acts like the ordinary one.
		const Case cases[] = {
			{"overflow off", false, false, false, false, false, false, false},
			{"overflow on", true, false, false, false, false, true, false},
			{"extra on, not an extra clamp", true, true, false, false, false, false, false},
			{"extra on, extra clamp", false, true, false, true, false, true, false},
			{"sign: off falls back to overflow", true, false, false, false, true, true, false},
			{"sign on", false, false, true, false, true, true, true},
			{"sign on, extra on, not an extra clamp", true, true, true, false, true, false, false},
			{"sign on, extra on, extra clamp", false, true, true, true, true, true, true},
		};
		for (const Case& c : cases)
		{
			// Mask 15 takes the packed form and mask 8 the scalar one, which may change lane 0 and
			// no other.
			for (const int mask : {15, 8})
			{
				SCOPED_TRACE(::testing::Message() << c.name << ", mask " << mask);
				auto& r = CurrentConfig.Cpu.Recompiler;
				r.vu0Overflow = c.overflow;
				r.vu0ExtraOverflow = c.extra;
				r.vu0SignOverflow = c.sign;
				{
					MicroVUSnippet snippet;
					// After the reset xmm2 belongs to no VF register, and such a temporary may be
					// clamped.
					alloc.Reset();
					for (std::size_t p = 0; p < std::size(patterns); p++)
					{
						s_in.v[p] = patterns[p];
						Load(xmm2, static_cast<int>(p));
						if (c.signPreserving)
							mVUemitClampSignPreserving(microVU0, xmm2, noReg, mask, c.extraClamp);
						else
							mVUemitClampOverflow(microVU0, xmm2, noReg, mask, c.extraClamp);
						Store(static_cast<int>(p), xmm2);
					}
					ASSERT_TRUE(snippet.Run().intact());
				}
				for (std::size_t p = 0; p < std::size(patterns); p++)
				{
					// For the first pattern the float clamp gives POS_MAX, NEG_MAX, POS_MAX,
					// POS_MAX. The integer clamp differs in the last lane, where the negative NaN
					// becomes NEG_MAX.
					Lanes expected = patterns[p];
					for (std::size_t lane = 0; lane < 4; lane++)
						if (c.clamps && (mask == 15 || lane == 0))
							expected[lane] = ReferenceClamp(patterns[p][lane], c.keepsSign);
					EXPECT_EQ(s_out.v[p], expected) << "pattern " << p;
				}
			}
		}
	}

	TEST_F(MicroVUSseTest, OnlyPermittedRegistersAreClamped)
	{
		s_in.v[0] = {POS_INF, NEG_NAN, POS_INF, POS_INF};
		struct Case
		{
			const char* name;
			int slotVf;
			bool fromVf0;
			bool ibitHack;
			RegisterOperand reg;
			bool clamped;
		};
		const Case cases[] = {
			{"a temporary", -1, false, false, xmm2, true},
			{"loaded from VF0", 5, true, false, xmm2, false},
			{"the I register", 33, false, false, xmm2, false},
			{"the I register with the I-bit fix", 33, false, true, xmm2, true},
			{"xmm15", -1, false, false, xmm15, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			CurrentConfig.Gamefixes.IbitHack = c.ibitHack;
			{
				MicroVUSnippet snippet;
				alloc.Reset();
				// The slot is filled in by hand, as no allocation is made here; the permission
				// depends on what the slot says about the register.
				alloc.xmmSlots[2].vfReg = c.slotVf;
				alloc.xmmSlots[2].fromVf0 = c.fromVf0;
				EXPECT_EQ(mVUmayClamp(microVU0, c.reg), c.clamped);
				// One case overwrites xmm15, which a function has to preserve under the Windows
				// x64 convention. Its value waits in xmm0 and is put back before the snippet ends.
				EmitMovXmmXmm(MOVAPS, xmm0, xmm15);
				Load(c.reg, 0);
				mVUemitClampOverflow(microVU0, c.reg, noReg, 15, false);
				// Sign overflow is off, so this call falls back to the float clamp, which is why
				// the negative NaN is expected as POS_MAX. For a register without permission, both
				// calls must leave the value as it is.
				mVUemitClampSignPreserving(microVU0, c.reg, noReg, 15, false);
				Store(0, c.reg);
				EmitMovXmmXmm(MOVAPS, xmm15, xmm0);
				ASSERT_TRUE(snippet.Run().intact());
			}
			EXPECT_EQ(s_out.v[0], c.clamped ? (Lanes{POS_MAX, POS_MAX, POS_MAX, POS_MAX}) : s_in.v[0]);
		}
	}

	TEST_F(MicroVUSseTest, MinAndMaxOrderRawPatternsLikeSignedIntegers)
	{
		// Sixteen values give 256 ordered pairs. Packed four to a vector they make 64 groups, each
		// with two input slots, so 128 of the 160 slots are used.
		const std::vector<std::uint32_t> values = {0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007fffff, 0x807fffff, ONE, 0xbf800000,
			POS_MAX, NEG_MAX, POS_INF, NEG_INF, POS_NAN, NEG_NAN, 0x7f800001, 0xffffffff};
		std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
		for (const std::uint32_t a : values)
			for (const std::uint32_t b : values)
				pairs.emplace_back(a, b);
		ASSERT_EQ(pairs.size() % 4, 0u);
		const std::size_t groups = pairs.size() / 4;
		ASSERT_LE(groups * 2, std::size(s_in.v));

		for (const bool min : {true, false})
		{
			for (const bool ownTemporaries : {false, true})
			{
				SCOPED_TRACE(::testing::Message() << (min ? "MIN" : "MAX") << (ownTemporaries ? ", allocated temporaries" : ""));
				for (std::size_t g = 0; g < groups; g++)
					for (std::size_t lane = 0; lane < 4; lane++)
					{
						s_in.v[2 * g][lane] = pairs[4 * g + lane].first;
						s_in.v[2 * g + 1][lane] = pairs[4 * g + lane].second;
					}
				{
					MicroVUSnippet snippet;
					alloc.Reset();
					// With noReg the routine allocates its temporaries itself and must release
					// them. Otherwise the 64 rounds would use up the host registers while
					// generating.
					const RegisterOperand t1 = ownTemporaries ? noReg : xmm6;
					const RegisterOperand t2 = ownTemporaries ? noReg : xmm7;
					for (std::size_t g = 0; g < groups; g++)
					{
						Load(xmm12, static_cast<int>(2 * g));
						Load(xmm13, static_cast<int>(2 * g + 1));
						mVUemitMinMaxPacked(microVU0, xmm12, xmm13, t1, t2, min);
						Store(static_cast<int>(g), xmm12);
					}
					EXPECT_TRUE(std::none_of(std::begin(alloc.xmmSlots), std::end(alloc.xmmSlots), [](const MicroXmmSlot& s) { return s.needed; }))
						<< "temporaries are released";
					ASSERT_TRUE(snippet.Run().intact());
				}
				// Pair i lies in vector i / 4 at lane i % 4, so pair 6 is lane 2 of vector 1.
				// Among the pairs are the two zeros, where MIN must give 0x80000000 in either
				// order.
				for (std::size_t i = 0; i < pairs.size(); i++)
					EXPECT_EQ(s_out.v[i / 4][i % 4], ReferenceMinMax(pairs[i].first, pairs[i].second, min))
						<< std::hex << pairs[i].first << " " << pairs[i].second;

				// Scalar: lane 0 of each pair, one pair per run of the routine.
				for (std::size_t base = 0; base < pairs.size(); base += std::size(s_out.v))
				{
					// The 256 pairs exceed the 160 slots, so they run in two batches of 160 and
					// 96.
					const std::size_t count = std::min(std::size(s_out.v), pairs.size() - base);
					for (std::size_t i = 0; i < count; i++)
					{
						s_in.v[i] = {pairs[base + i].first, 0x12345678, 0x9abcdef0, 0x0badf00d};
					}
					{
						MicroVUSnippet snippet;
						alloc.Reset();
						for (std::size_t i = 0; i < count; i++)
						{
							std::array<std::uint32_t, 4> from = {pairs[base + i].second, 0x1, 0x2, 0x3};
							Load(xmm10, static_cast<int>(i));
							// The input slots are all taken by the first operands, so the second
							// one is built into the code as a constant and moved through eax.
							EmitMovRegImm(eax, static_cast<std::int64_t>(from[0]));
							EmitMovdToXmm(xmm11, eax);
							mVUemitMinMaxScalar(microVU0, xmm10, xmm11, ownTemporaries ? noReg : xmm5, min);
							Store(static_cast<int>(i), xmm10);
						}
						ASSERT_TRUE(snippet.Run().intact());
					}
					for (std::size_t i = 0; i < count; i++)
						EXPECT_EQ(s_out.v[i][0], ReferenceMinMax(pairs[base + i].first, pairs[base + i].second, min))
							<< "scalar " << std::hex << pairs[base + i].first << " " << pairs[base + i].second;
				}
			}
		}
	}

	// The interpreter's MAX and MINI are the other path to the same answers.
	TEST_F(MicroVUSseTest, MinAndMaxAgreeWithTheInterpreter)
	{
		const std::uint32_t seed = std::random_device{}();
		// The seed is printed with any failure, so that a failing run can be repeated by fixing it
		// to that value.
		SCOPED_TRACE(::testing::Message() << "seed " << seed);
		std::mt19937 random(seed);
		const std::uint32_t specials[] = {0x00000000, 0x80000000, 0x00000001, 0x80000001, ONE, 0xbf800000, POS_MAX, NEG_MAX, POS_INF,
			NEG_INF, POS_NAN, NEG_NAN};
		// About one value in three is a special one, because random patterns would hardly ever hit
		// a zero or an infinity.
		const auto pick = [&]() -> std::uint32_t {
			if (random() % 3 == 0)
				return specials[random() % std::size(specials)];
			return static_cast<std::uint32_t>(random());
		};
		constexpr int VECTORS = 48;
		for (int i = 0; i < VECTORS; i++)
		{
			s_in.v[2 * i] = {pick(), pick(), pick(), pick()};
			// About a quarter of the pairs have equal operands, which random values would
			// practically not produce.
			s_in.v[2 * i + 1] = random() % 4 == 0 ? s_in.v[2 * i] : Lanes{pick(), pick(), pick(), pick()};
		}

		using namespace vu;
		for (const bool min : {true, false})
		{
			SCOPED_TRACE(min ? "MINI" : "MAX");
			{
				MicroVUSnippet snippet;
				alloc.Reset();
				for (int i = 0; i < VECTORS; i++)
				{
					Load(xmm3, 2 * i);
					Load(xmm4, 2 * i + 1);
					mVUemitMinMaxPacked(microVU0, xmm3, xmm4, noReg, noReg, min);
					Store(i, xmm3);
				}
				ASSERT_TRUE(snippet.Run().intact());
			}
			VuAssembler a;
			a.Pair(min ? MINI(XYZW, vf(3), vf(1), vf(2)) : MAX(XYZW, vf(3), vf(1), vf(2)));
			// The E bit ends a VU program after the pair that follows it, so one more NOP is
			// needed behind this one.
			a.Pair(NOP().E());
			a.Pair(NOP());
			const VuProgram program = a.Finish();
			rig.Load(0, program);
			for (int i = 0; i < VECTORS; i++)
			{
				// The interpreter gets its operands through VF1 and VF2, one vector per run, while
				// the recompiled code handles all 48 in one go.
				std::memcpy(vu0Regs.VF[1].UL, s_in.v[2 * i].data(), 16);
				std::memcpy(vu0Regs.VF[2].UL, s_in.v[2 * i + 1].data(), 16);
				rig.Start(0, 0);
				ASSERT_TRUE(rig.RunToEnd(0));
				const Lanes interpreted = {vu0Regs.VF[3].UL[0], vu0Regs.VF[3].UL[1], vu0Regs.VF[3].UL[2], vu0Regs.VF[3].UL[3]};
				EXPECT_EQ(s_out.v[i], interpreted) << "vector " << i;
			}
		}
	}

	TEST_F(MicroVUSseTest, TheAddExponentRuleDropsOperandsFarBelowTheOther)
	{
		struct Case
		{
			const char* name;
			float to;
			float from;
			float withRule;
			float plain;
		};
		// The next float below 1.0. Under rounding toward zero, taking even a tiny amount from 1.0
		// gives this value, so it shows whether the small operand took part in the addition.
		const float oneMinus = F(B(1.0f) - 1); // 1 - 2^-24
		// The limit shows in the last two cases: at a distance of 25 the smaller operand is
		// dropped and the sum stays 1.0, while at 24 it counts and gives 1 - 2^-24. The rule
		// applies whichever operand is the smaller one.
		const Case cases[] = {
			{"difference -26", 1.0f, -0x1p-26f, 1.0f, oneMinus},
			{"difference -25", 1.0f, -0x1p-25f, 1.0f, oneMinus},
			{"difference -20", 1.0f, 0x1p-20f, 1.0f + 0x1p-20f, 1.0f + 0x1p-20f},
			{"difference 25", -0x1p-25f, 1.0f, 1.0f, oneMinus},
			{"difference 24", -0x1p-24f, 1.0f, oneMinus, oneMinus},
		};
		for (std::size_t i = 0; i < std::size(cases); i++)
		{
			s_in.v[2 * i] = {B(cases[i].to), 0, 0, 0};
			s_in.v[2 * i + 1] = {B(cases[i].from), 0, 0, 0};
		}
		{
			MicroVUSnippet snippet;
			for (std::size_t i = 0; i < std::size(cases); i++)
			{
				Load(xmm2, static_cast<int>(2 * i));
				Load(xmm3, static_cast<int>(2 * i + 1));
				mVUemitAddExponentHack(xmm2, xmm3);
				Store(static_cast<int>(i), xmm2);
				// The operands are loaded again because the first addition has replaced xmm2. The
				// plain sums go to slots 16 and up.
				Load(xmm2, static_cast<int>(2 * i));
				Load(xmm3, static_cast<int>(2 * i + 1));
				ADDSS.EmitRegReg(xmm2, xmm3);
				Store(static_cast<int>(16 + i), xmm2);
			}
			// The code is finished before the control word changes, so that the special rounding
			// covers the run alone.
			snippet.End();
			_mm_setcsr(ROUND_TOWARD_ZERO);
			const CanaryCallResult call = snippet.Run();
			// Restored before the assertion, since a failing ASSERT leaves the test at once and
			// would carry the rounding mode on.
			_mm_setcsr(CurrentConfig.Cpu.FpuControlWord);
			ASSERT_TRUE(call.intact());
		}
		for (std::size_t i = 0; i < std::size(cases); i++)
		{
			SCOPED_TRACE(cases[i].name);
			EXPECT_EQ(s_out.v[i][0], B(cases[i].withRule));
			EXPECT_EQ(s_out.v[16 + i][0], B(cases[i].plain));
		}
	}

	TEST_F(MicroVUSseTest, ArithmeticClampsByTheThreeOptionCombinations)
	{
		s_in.v[0] = {POS_INF, NEG_NAN, POS_MAX, ONE};
		s_in.v[1] = {ONE, ONE, POS_MAX, ONE};
		struct Case
		{
			const char* name;
			bool extra;
			bool sign;
			Lanes packed;
		};
		// Lane 2 adds POS_MAX to itself and overflows to infinity, so it shows whether the result
		// is clamped; that happens in the second case but not in the third. Lane 1 shows how the
		// operand was clamped: the negative NaN becomes POS_MAX in the second case and NEG_MAX in
		// the third, and adding 1.0 changes neither.
		const Case cases[] = {
			{"extra overflow off: nothing clamped", false, false, {POS_INF, NEG_NAN, POS_INF, TWO}},
			{"extra overflow: operands and result", true, false, {POS_MAX, POS_MAX, POS_MAX, TWO}},
			{"extra and sign overflow: operands keep their sign", true, true, {POS_MAX, NEG_MAX, POS_INF, TWO}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			auto& r = CurrentConfig.Cpu.Recompiler;
			r.vu0ExtraOverflow = c.extra;
			r.vu0SignOverflow = c.sign;
			{
				MicroVUSnippet snippet;
				alloc.Reset();
				Load(xmm1, 0);
				Load(xmm2, 1);
				// The first index of the table chooses the form: 1 is packed and 0 is scalar.
				mVUsseOpTable[1][MICRO_SSE_ADD](microVU0, xmm1, xmm2, noReg, noReg);
				Store(0, xmm1);
				Load(xmm1, 0);
				Load(xmm2, 1);
				mVUsseOpTable[0][MICRO_SSE_ADD](microVU0, xmm1, xmm2, noReg, noReg);
				Store(1, xmm1);
				snippet.End();
				// Rounding toward zero would stop the sum of two POS_MAX at POS_MAX, and the clamp
				// of the result could not be told from no clamp.
				_mm_setcsr(ROUND_NEAREST);
				const CanaryCallResult call = snippet.Run();
				_mm_setcsr(CurrentConfig.Cpu.FpuControlWord);
				ASSERT_TRUE(call.intact());
			}
			EXPECT_EQ(s_out.v[0], c.packed);
			EXPECT_EQ(s_out.v[1][0], c.packed[0]) << "scalar lane 0";
			// The NaN survives even with extra overflow on, so the clamps around a scalar
			// operation must also keep to lane 0.
			EXPECT_EQ(s_out.v[1][1], NEG_NAN) << "scalar: the other lanes are the destination's";
		}
	}

	TEST_F(MicroVUSseTest, TheOperationTableNamesItsRoutines)
	{
		EXPECT_EQ(mVUsseOpTable[0][MICRO_SSE_ADD], &mVUemitAddScalar);
		EXPECT_EQ(mVUsseOpTable[0][MICRO_SSE_SUB], &mVUemitSubScalar);
		EXPECT_EQ(mVUsseOpTable[0][MICRO_SSE_MUL], &mVUemitMulScalar);
		EXPECT_EQ(mVUsseOpTable[0][MICRO_SSE_MAX], &mVUemitMaxScalar);
		EXPECT_EQ(mVUsseOpTable[0][MICRO_SSE_MIN], &mVUemitMinScalar);
		EXPECT_EQ(mVUsseOpTable[0][MICRO_SSE_ADD2], &mVUemitAdd2Scalar);
		EXPECT_EQ(mVUsseOpTable[1][MICRO_SSE_ADD], &mVUemitAddPacked);
		EXPECT_EQ(mVUsseOpTable[1][MICRO_SSE_SUB], &mVUemitSubPacked);
		EXPECT_EQ(mVUsseOpTable[1][MICRO_SSE_MUL], &mVUemitMulPacked);
		EXPECT_EQ(mVUsseOpTable[1][MICRO_SSE_MAX], &mVUemitMaxPacked);
		EXPECT_EQ(mVUsseOpTable[1][MICRO_SSE_MIN], &mVUemitMinPacked);
		// The packed form of ADD2 shares the routine of the packed ADD, while the scalar form has
		// one of its own.
		EXPECT_EQ(mVUsseOpTable[1][MICRO_SSE_ADD2], &mVUemitAddPacked);
	}
} // namespace kvex::test::mvu
