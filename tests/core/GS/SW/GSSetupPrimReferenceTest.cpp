/*
 * Checks what the primitive setup function writes into the scanline local data, from a table of
 * cases run at each runnable level but AVX. A case gets a record filled with a marker byte, sets
 * selector, vertices and gradients, and calls Run, which snapshots the record and calls the
 * level's setup. It then compares lane offsets, steps and flat colours with values worked out from
 * the gradients, or checks that a field still holds the marker. Inputs must be set before Run; a
 * second Run in one case works on the record the first one left.
 */
#include "GSScanlineHarness.h"

#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace kvex::test;

namespace
{
	// Expected values must not consist of this byte, or writing them would look like no write at
	// all.
	constexpr uint8_t kUntouched = 0xCD;

	// The setup step of one primitive on a local record filled with a marker byte.
	struct SetupRun
	{
		const GSScanlineLevel& level;
		int n; // lanes and lead-in records of the level
		GSScanlineGlobals g{};
		std::unique_ptr<GSScanlineLocalData> local = std::make_unique<GSScanlineLocalData>();
		std::unique_ptr<GSScanlineLocalData> before = std::make_unique<GSScanlineLocalData>();
		GSVertexSW vertices[3]{};
		uint16_t index[3] = {0, 1, 2};
		GSVertexSW dscan{};

		explicit SetupRun(const GSScanlineLevel& l)
			: level(l)
			, n(l.stepPixels)
		{
			g.selector.key = 0;
			g.selector.prim = GSPrimClass::Triangle;
			std::memset(static_cast<void*>(local.get()), kUntouched, sizeof(GSScanlineLocalData));
			// Must follow the fill, which would overwrite the pointer. It points into this object,
			// so a SetupRun must stay where it was built.
			local->global = &g;
		}

		void Run()
		{
			// Taken anew on each Run, so Changed compares against the state just before the latest
			// setup, while Untouched looks for the marker from construction.
			std::memcpy(static_cast<void*>(before.get()), local.get(), sizeof(GSScanlineLocalData));
			level.setup(vertices, index, dscan, *local);
		}

		// Bytes of the record that changed, as offsets.
		std::vector<size_t> Changed() const
		{
			std::vector<size_t> changed;
			const uint8_t* a = reinterpret_cast<const uint8_t*>(before.get());
			const uint8_t* b = reinterpret_cast<const uint8_t*>(local.get());
			for (size_t i = 0; i < sizeof(GSScanlineLocalData); i++)
				if (a[i] != b[i])
					changed.push_back(i);
			return changed;
		}

		bool Untouched(const void* field, size_t size) const
		{
			const uint8_t* p = static_cast<const uint8_t*>(field);
			for (size_t i = 0; i < size; i++)
				if (p[i] != kUntouched)
					return false;
			return true;
		}

		// Record k serves a span that starts k pixels into a step: its lane i holds the gradient
		// times (i - k), so lane k is zero and the lanes before it are negative.
		const GSScanlineLocalData::LaneOffsets& L(int k) const { return local->lane_offsets[k]; }
	};

	struct SetupCase
	{
		const char* name;
		std::function<void(SetupRun&)> run;
	};

	const SetupCase kSetupCases[] = {
		{"no frame and no depth access writes nothing",
			[](SetupRun& s) {
				// Gradients that are not zero, so that lanes or steps written by mistake would
				// differ from the marker.
				s.dscan.t[0] = 5.0f;
				s.dscan.c[0] = 1.0f;
				s.Run();
				EXPECT_TRUE(s.Changed().empty());
			}},
		{"a sprite writes its depth and fog, no depth or fog lanes, and texture gradients as a triangle",
			[](SetupRun& s) {
				s.g.selector.prim = GSPrimClass::Sprite;
				s.g.selector.zw = 1;
				s.g.selector.fwrite = 1;
				s.g.selector.fge = 1;
				s.g.selector.tfx = GSTextureFunction::Decal;
				s.g.selector.tcc = 1;
				// A sprite's last vertex is the one index[1] names, so this makes vertex 2 the
				// source of depth and fog.
				s.index[1] = 2;
				// Needs all 32 bits: a float keeps only 24 significant bits and would lose the low
				// ones.
				s.vertices[2].SetSpriteDepth(0xFEDCBA98u);
				// The fraction shows that fog is truncated to 1234, not rounded to 1235.
				s.vertices[2].p[3] = 1234.9f;
				s.dscan.SetDepth(3.0);
				s.dscan.t[0] = 2.0f;
				s.dscan.t[1] = -1.0f;
				s.dscan.t[2] = 0.25f;
				s.dscan.t[3] = 7.0f;
				s.Run();
				EXPECT_EQ(s.local->sprite_z, 0xFEDCBA98u);
				EXPECT_EQ(s.local->sprite_fog, 1234);
				for (int k = 0; k < s.n; k++)
				{
					EXPECT_TRUE(s.Untouched(s.L(k).z, sizeof(s.L(k).z)));
					EXPECT_TRUE(s.Untouched(s.L(k).fog, sizeof(s.L(k).fog)));
					for (int i = 0; i < s.n; i++)
					{
						EXPECT_EQ(s.L(k).s.f[i], 2.0f * static_cast<float>(i - k));
						EXPECT_EQ(s.L(k).t.f[i], -1.0f * static_cast<float>(i - k));
						EXPECT_EQ(s.L(k).q[i], 0.25f * static_cast<float>(i - k));
					}
				}
				EXPECT_EQ(s.local->step.stq.f[0], 2.0f * s.n);
				EXPECT_EQ(s.local->step.stq.f[3], 7.0f * s.n);
				EXPECT_TRUE(s.Untouched(&s.local->step.z, sizeof(double)));
				// Decal with tcc set takes no colour from the vertices, so the flat colour stays
				// unwritten.
				EXPECT_TRUE(s.Untouched(s.local->flat_rb, sizeof(s.local->flat_rb)));
			}},
		{"notest writes lead-in record 0 only",
			[](SetupRun& s) {
				s.g.selector.prim = GSPrimClass::Sprite;
				s.g.selector.notest = 1;
				s.g.selector.fwrite = 1;
				s.g.selector.tfx = GSTextureFunction::Modulate;
				s.g.selector.iip = 1;
				s.dscan.t[0] = 3.0f;
				s.dscan.c[0] = 2.0f;
				s.Run();
				EXPECT_EQ(s.L(0).s.f[1], 3.0f);
				// Red and blue alternate in rb, so element 2 is lane 1's red: 2.0 x 1.
				EXPECT_EQ(s.L(0).rb[2], 2u);
				// Goes through eight records at both widths, so a four-pixel setup must leave the
				// upper four alone as well.
				for (int k = 1; k < 8; k++)
					EXPECT_TRUE(s.Untouched(&s.local->lane_offsets[k], sizeof(GSScanlineLocalData::LaneOffsets))) << k;
			}},
		{"with fst s and t are truncated integers and q keeps its contents",
			[](SetupRun& s) {
				s.g.selector.fwrite = 1;
				s.g.selector.fst = 1;
				s.g.selector.tfx = GSTextureFunction::Decal;
				s.g.selector.tcc = 1;
				// Truncation is toward zero: in record 1, lane 0 gives -1.75 and so -1, where
				// rounding down would give -2.
				s.dscan.t[0] = 1.75f;
				s.dscan.t[1] = -0.6f;
				s.dscan.t[2] = 9.0f;
				s.dscan.t[3] = -2.3f;
				s.Run();
				for (int k = 0; k < s.n; k++)
				{
					EXPECT_TRUE(s.Untouched(s.L(k).q, sizeof(s.L(k).q)));
					for (int i = 0; i < s.n; i++)
					{
						EXPECT_EQ(s.L(k).s.i[i], static_cast<int32_t>(1.75f * static_cast<float>(i - k)));
						EXPECT_EQ(s.L(k).t.i[i], static_cast<int32_t>(-0.6f * static_cast<float>(i - k)));
					}
				}
				EXPECT_EQ(s.local->step.stq.i[0], static_cast<int32_t>(1.75f * s.n));
				EXPECT_EQ(s.local->step.stq.i[1], static_cast<int32_t>(-0.6f * s.n));
				// The step, unlike the lanes, is converted in all four components, q included: 9.0
				// x 4 gives 36.
				EXPECT_EQ(s.local->step.stq.i[2], static_cast<int32_t>(9.0f * s.n));
				EXPECT_EQ(s.local->step.stq.i[3], static_cast<int32_t>(-2.3f * s.n));
			}},
		{"a flat colour is in 8-bit units untextured and in 1/128 units textured",
			[](SetupRun& s) {
				s.g.selector.fwrite = 1;
				s.g.selector.tfx = GSTextureFunction::None;
				// Vertex colours carry 7 fraction bits: 128 x 255 = 32640 comes out as 255
				// untextured and stays 32640 with Modulate.
				for (float& c : s.vertices[2].c)
					c = 128.0f * 255.0f;
				s.vertices[2].c[3] = 128.0f * 128.0f;
				s.Run();
				for (int i = 0; i < s.n; i++)
				{
					EXPECT_EQ(s.local->flat_rb[2 * i], 255u);
					EXPECT_EQ(s.local->flat_rb[2 * i + 1], 255u);
					EXPECT_EQ(s.local->flat_ga[2 * i], 255u);
					EXPECT_EQ(s.local->flat_ga[2 * i + 1], 128u);
				}
				s.g.selector.tfx = GSTextureFunction::Modulate;
				s.Run();
				EXPECT_EQ(s.local->flat_rb[0], 32640u);
				EXPECT_EQ(s.local->flat_ga[1], 16384u);
			}},
		{"decal with texture alpha writes no colour, without it it does",
			[](SetupRun& s) {
				s.g.selector.fwrite = 1;
				s.g.selector.tfx = GSTextureFunction::Decal;
				s.g.selector.tcc = 1;
				s.Run();
				EXPECT_TRUE(s.Untouched(s.local->flat_rb, sizeof(s.local->flat_rb)));
				EXPECT_TRUE(s.Untouched(s.local->flat_ga, sizeof(s.local->flat_ga)));
				// The tcc case has to come first, as this run destroys the marker. The vertices
				// are all zero, so the colour written is 0, which still differs from it.
				s.g.selector.tcc = 0;
				s.Run();
				EXPECT_FALSE(s.Untouched(s.local->flat_rb, sizeof(uint16_t) * 2 * s.n));
			}},
		{"fog gradients: the step rounds, the lanes truncate",
			[](SetupRun& s) {
				s.g.selector.fwrite = 1;
				s.g.selector.fge = 1;
				// With eight lanes, 0.35 gives a step of 2.8, rounded to 3, and a last lane of
				// 2.45, cut to 2. With four lanes they are 1.4 and 1.05, both 1.
				for (float gradient : {0.3f, 0.35f})
				{
					s.dscan.t[3] = gradient;
					s.Run();
					EXPECT_EQ(s.local->step.fog, static_cast<int32_t>(std::nearbyint(gradient * static_cast<float>(s.n))));
					const uint16_t last = static_cast<uint16_t>(static_cast<int32_t>(gradient * static_cast<float>(s.n - 1)));
					// Each lane's fog is stored twice in a row, so lane i fills elements 2i and 2i
					// + 1.
					EXPECT_EQ(s.L(0).fog[2 * (s.n - 1)], last);
					EXPECT_EQ(s.L(0).fog[2 * (s.n - 1) + 1], last);
				}
				// The worked example of the eight-pixel form.
				if (s.n == 8)
				{
					s.dscan.t[3] = 0.3f;
					s.Run();
					EXPECT_EQ(s.local->step.fog, 2);
					EXPECT_EQ(s.L(0).fog[14], 2u);
					s.dscan.t[3] = 0.35f;
					s.Run();
					EXPECT_EQ(s.local->step.fog, 3);
					EXPECT_EQ(s.L(0).fog[14], 2u);
				}
			}},
		{"a negative colour gradient keeps its 16-bit two's complement",
			[](SetupRun& s) {
				s.g.selector.fwrite = 1;
				s.g.selector.iip = 1;
				s.g.selector.tfx = GSTextureFunction::None;
				s.dscan.c[0] = -1.0f;
				s.dscan.c[1] = 2.0f;
				s.dscan.c[2] = 0.0f;
				s.dscan.c[3] = -3.0f;
				s.Run();
				// Red sits in the low half and blue in the high half. Red's sign must not spill
				// over: at four lanes the word is 0x0000FFFC.
				EXPECT_EQ(s.local->step.rb, static_cast<uint32_t>(static_cast<uint16_t>(-s.n)));
				// Green is low and alpha high: at four lanes 8 and -12 make 0xFFF40008.
				EXPECT_EQ(s.local->step.ga, static_cast<uint32_t>(2 * s.n) | (static_cast<uint32_t>(static_cast<uint16_t>(-3 * s.n)) << 16));
				EXPECT_EQ(s.L(0).rb[2], 0xFFFFu); // lane 1 r
				EXPECT_EQ(s.L(0).rb[3], 0u); // lane 1 b
				EXPECT_EQ(s.L(1).rb[0], 1u); // record 1, lane 0: -1 x -1
				EXPECT_EQ(s.L(0).ga[3], 0xFFFDu);
			}},
		{"depth: the step in double precision, the lanes in single",
			[](SetupRun& s) {
				s.g.selector.zw = 1;
				// One third is exact in neither precision, so a step computed from a float
				// gradient would not compare equal.
				s.dscan.SetDepth(1.0 / 3.0);
				s.Run();
				EXPECT_EQ(s.local->step.z, (1.0 / 3.0) * s.n);
				// The gradient is narrowed before the multiplication; multiplying in double and
				// narrowing afterwards can round differently.
				const float dz = static_cast<float>(1.0 / 3.0);
				for (int k = 0; k < s.n; k++)
					for (int i = 0; i < s.n; i++)
						EXPECT_EQ(s.L(k).z[i], dz * static_cast<float>(i - k));
			}},
		{"the last vertex of each primitive class",
			[](SetupRun& s) {
				s.g.selector.fwrite = 1;
				s.g.selector.tfx = GSTextureFunction::None;
				for (int v = 0; v < 3; v++)
					s.vertices[v].c[0] = 128.0f * static_cast<float>(10 + v);
				// Shuffled so that a vertex number cannot pass for an index position. The reds are
				// 10, 11 and 12: a point ends at index[0], vertex 2; a line or sprite at index[1],
				// vertex 0; a triangle at index[2], vertex 1.
				s.index[0] = 2;
				s.index[1] = 0;
				s.index[2] = 1;
				const struct
				{
					uint32_t prim;
					uint16_t red;
				} classes[] = {{GSPrimClass::Point, 12}, {GSPrimClass::Line, 10}, {GSPrimClass::Triangle, 11}, {GSPrimClass::Sprite, 10}};
				for (const auto& c : classes)
				{
					s.g.selector.prim = c.prim;
					s.Run();
					EXPECT_EQ(s.local->flat_rb[0], c.red) << c.prim;
				}
			}},
	};
} // namespace

TEST(GSSetupPrimReferenceTest, EdgeCasesInTheEightAndFourRecordForms)
{
	for (const SetupCase& c : kSetupCases)
	{
		for (const GSScanlineLevel& level : RunnableScanlineLevels())
		{
			if (level.level == VectorIsa::AVX)
				continue; // the same four-record form as SSE4
			SCOPED_TRACE(std::string(c.name) + " at " + level.name);
			// Built anew for each case and level, which restores the marker and the default
			// triangle selector.
			SetupRun s(level);
			c.run(s);
		}
	}
}
