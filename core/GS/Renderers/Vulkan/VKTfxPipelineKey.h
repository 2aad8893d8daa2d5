#pragma once

#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The key of a hardware-draw pipeline: the pixel selector, the topology and attachment word, the
// blend record (its constant byte always 0: the constant is dynamic state), the vertex selector,
// the depth-stencil selector and the colour mask. 27 bytes of data in a 32-byte record whose five
// trailing bytes stay zero, so that equality is one comparison of all 32 bytes.
struct TfxPipelineKey
{
	// The attachment word: bits 0-1 the topology, then what the device attaches and reads back.
	static constexpr uint32_t TopologyMask = 3u;
	static constexpr uint32_t ColourAttachment = 1u << 2;
	static constexpr uint32_t DepthAttachment = 1u << 3;
	static constexpr uint32_t ColourFeedback = 1u << 4;
	static constexpr uint32_t DepthSampled = 1u << 5;
	static constexpr uint32_t DepthFeedback = 1u << 6;
	static constexpr uint32_t FeedbackBits = ColourFeedback | DepthSampled | DepthFeedback;

	uint64_t ps_low = 0; // words 0 and 1 of the pixel selector
	uint64_t ps_high = 0; // words 2 and 3
	uint32_t attachments = 0;
	uint32_t blend = 0;
	uint8_t vs = 0;
	uint8_t dss = 0;
	uint8_t colormask = 0;
	uint8_t padding[5] = {};

	GSPixelShaderKey PixelSelector() const
	{
		GSPixelShaderKey ps;
		std::memcpy(&ps.words[0], &ps_low, sizeof(ps_low));
		std::memcpy(&ps.words[2], &ps_high, sizeof(ps_high));
		return ps;
	}
	void SetPixelSelector(const GSPixelShaderKey& ps)
	{
		std::memcpy(&ps_low, &ps.words[0], sizeof(ps_low));
		std::memcpy(&ps_high, &ps.words[2], sizeof(ps_high));
	}
	GSVertexShaderKey VertexSelector() const
	{
		GSVertexShaderKey key;
		key.key = vs;
		return key;
	}
	GSBlendSetup Blend() const
	{
		GSBlendSetup setup;
		setup.key = blend;
		return setup;
	}
	GSDepthTestSetup Depth() const
	{
		GSDepthTestSetup setup;
		setup.key = dss;
		return setup;
	}
	GSDrawTopology Topology() const { return static_cast<GSDrawTopology>(attachments & TopologyMask); }
	bool Has(uint32_t bit) const { return (attachments & bit) != 0; }
	void Set(uint32_t bit, bool on) { attachments = on ? (attachments | bit) : (attachments & ~bit); }

	friend bool operator==(const TfxPipelineKey& a, const TfxPipelineKey& b)
	{
		return std::memcmp(&a, &b, sizeof(TfxPipelineKey)) == 0;
	}
};
static_assert(sizeof(TfxPipelineKey) == 32);
static_assert(offsetof(TfxPipelineKey, attachments) == 16 && offsetof(TfxPipelineKey, blend) == 20);
static_assert(offsetof(TfxPipelineKey, vs) == 24 && offsetof(TfxPipelineKey, colormask) == 26);

// FNV-1a of each field, folded with the boost-style combine, vertex selector first. The Vulkan
// and Direct3D 12 devices keep their pipeline maps under this hash.
struct TfxPipelineKeyHash
{
	size_t operator()(const TfxPipelineKey& key) const;
};

namespace TfxKeyHashing
{
	// 64-bit FNV-1a over bytes.
	uint64_t Fnv1a(const void* bytes, size_t size);
	// s ^ (v + 0x9E3779B9 + (s << 6) + (s >> 2)).
	constexpr uint64_t Combine(uint64_t seed, uint64_t value)
	{
		return seed ^ (value + 0x9E3779B9ull + (seed << 6) + (seed >> 2));
	}
} // namespace TfxKeyHashing
