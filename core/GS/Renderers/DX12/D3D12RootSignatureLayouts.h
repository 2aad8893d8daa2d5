#pragma once

#include <cstdint>

class D3D12RootSignatureBuilder;

// The Direct3D 12 device's two root signatures, as descriptions in a builder (cleared first), and
// the root-parameter indices the draws bind them by. Both allow the input assembler and carry no
// static samplers.
namespace D3D12RootSignatureLayouts
{
	// The utility passes: stretches, conversions, presentation and the on-screen display.
	namespace Utility
	{
		inline constexpr uint32_t PushConstants = 0; // 24 32-bit values at b0, all stages
		inline constexpr uint32_t Texture = 1; // 1 SRV at t0, pixel stage
		inline constexpr uint32_t Sampler = 2; // 1 sampler at s0, pixel stage

		inline constexpr uint32_t PushConstantCount = 24;
	} // namespace Utility

	// The hardware (TFX) draws.
	namespace Tfx
	{
		inline constexpr uint32_t VertexConstants = 0; // root CBV b0, all stages
		inline constexpr uint32_t PixelConstants = 1; // root CBV b1, pixel stage
		inline constexpr uint32_t VertexStream = 2; // root SRV t0, vertex stage (expansion input)
		inline constexpr uint32_t ExpandIndexStream = 3; // root SRV t5, vertex stage
		inline constexpr uint32_t Textures = 4; // table: 2 SRVs at t0 (texture, palette), pixel stage
		inline constexpr uint32_t Sampler = 5; // table: 1 sampler at s0, pixel stage
		inline constexpr uint32_t ReadbackTargets = 6; // table: 3 SRVs at t2, then 2 UAVs at u0, pixel stage
		inline constexpr uint32_t ExpandConstants = 7; // 4 32-bit values at b2, vertex stage

		inline constexpr uint32_t ExpandConstantCount = 4;
	} // namespace Tfx

	// False when a parameter does not fit the builder (reported by the builder).
	bool BuildUtility(D3D12RootSignatureBuilder& builder);
	bool BuildTfx(D3D12RootSignatureBuilder& builder);
} // namespace D3D12RootSignatureLayouts
