/*
 * Turns a pipeline key into a map hash that agrees with its bytewise equality, since keys with
 * equal bytes feed equal field hashes through the same fold.
 */
#include "core/GS/Renderers/Vulkan/VKTfxPipelineKey.h"

uint64_t TfxKeyHashing::Fnv1a(const void* bytes, size_t size)
{
	const uint8_t* p = static_cast<const uint8_t*>(bytes);
	uint64_t hash = 0xCBF29CE484222325ull;
	// Unsigned overflow wraps modulo 2^64; a size of 0 returns the starting value.
	for (size_t i = 0; i < size; i++)
		hash = (hash ^ p[i]) * 0x100000001B3ull;
	return hash;
}

size_t TfxPipelineKeyHash::operator()(const TfxPipelineKey& key) const
{
	using TfxKeyHashing::Combine;
	using TfxKeyHashing::Fnv1a;
	uint64_t s = 0;
	// Combine is order-dependent, so reordering these lines changes every hash. The padding is
	// left out: it stays zero and distinguishes no keys.
	s = Combine(s, Fnv1a(&key.vs, sizeof(key.vs)));
	s = Combine(s, Fnv1a(&key.ps_high, sizeof(key.ps_high)));
	s = Combine(s, Fnv1a(&key.ps_low, sizeof(key.ps_low)));
	s = Combine(s, Fnv1a(&key.dss, sizeof(key.dss)));
	s = Combine(s, Fnv1a(&key.colormask, sizeof(key.colormask)));
	s = Combine(s, Fnv1a(&key.blend, sizeof(key.blend)));
	s = Combine(s, Fnv1a(&key.attachments, sizeof(key.attachments)));
	return static_cast<size_t>(s);
}
