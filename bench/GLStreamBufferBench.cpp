// The GL stream buffer and state cache on llvmpipe through EGL (a surfaceless context).
//
// BM_StreamBufferMapCopyUnmap maps 64 B to 64 KiB of a 32 MiB persistently mapped ring, copies the
// bytes in and unmaps them, wrapping, fencing and waiting as the device would. "memcpy_ratio" is
// its byte rate over that of a plain memcpy of the same bytes, measured in the same run: near 1
// means the ring costs nothing beyond the copy.
//
// BM_StateCacheBinds binds the state of one draw through GLStateCache (vertex array, framebuffer,
// eight texture units, sampler, blend, depth-stencil, colour mask); argument 0 repeats the same
// state every time, as consecutive draws mostly do, argument 1 alternates between two states.
// "raw_ratio" is its rate over that of the same GL calls made directly, measured in the same run.
#include "common/Error.h"
#include "core/GS/Renderers/OpenGL/GLContext.h"
#include "core/GS/Renderers/OpenGL/GLStateCache.h"
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;
	constexpr std::chrono::milliseconds kBaselineTime(300);

	GLContext* Context()
	{
		static const std::unique_ptr<GLContext> context = [] {
			Error error;
			return GLContext::Create(GSWindowInfo{}, &error);
		}();
		return context.get();
	}

	// Runs the body until kBaselineTime passed; the rate in runs per second. The clock is read once
	// per batch, so that reading it costs the short bodies nothing.
	template <typename Body>
	double RunsPerSecond(Body&& body)
	{
		constexpr uint32_t kBatch = 256;
		uint64_t runs = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < kBaselineTime)
		{
			for (uint32_t i = 0; i < kBatch; i++)
				body();
			runs += kBatch;
			elapsed = Clock::now() - start;
		}
		return static_cast<double>(runs) / std::chrono::duration<double>(elapsed).count();
	}

	double RateSince(benchmark::State& state, Clock::time_point start)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0.0;
	}

	double MemcpyPerSecond(size_t size)
	{
		static std::map<size_t, double> rates;
		if (const auto found = rates.find(size); found != rates.end())
			return found->second;
		std::vector<uint8_t> source(size, 0x5A);
		// As large as the ring, so that the copies leave the cache as the ring's do.
		std::vector<uint8_t> destination(32u << 20);
		size_t offset = 0;
		const double rate = RunsPerSecond([&] {
			if (offset + size > destination.size())
				offset = 0;
			std::memcpy(destination.data() + offset, source.data(), size);
			benchmark::DoNotOptimize(destination.data());
			offset += size;
		});
		rates[size] = rate;
		return rate;
	}
} // namespace

static void BM_StreamBufferMapCopyUnmap(benchmark::State& state)
{
	if (!Context())
	{
		state.SkipWithError("no OpenGL context through EGL");
		return;
	}
	const size_t size = static_cast<size_t>(state.range(0));
	std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, 32u << 20);
	if (!buffer)
	{
		state.SkipWithError("no stream buffer");
		return;
	}
	std::vector<uint8_t> source(size, 0xA5);
	const double baseline = MemcpyPerSecond(size);

	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		const GLStreamBuffer::MappingResult mapping = buffer->Map(32, static_cast<uint32_t>(size));
		std::memcpy(mapping.pointer, source.data(), size);
		buffer->Unmap(static_cast<uint32_t>(size));
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
	state.counters["memcpy_ratio"] = RateSince(state, start) / baseline;
}
BENCHMARK(BM_StreamBufferMapCopyUnmap)->RangeMultiplier(4)->Range(64, 64 << 10);

namespace
{
	struct DrawState
	{
		GLuint vertexArray;
		GLuint framebuffer;
		std::array<GLuint, GLStateCache::TextureUnitCount> textures;
		GLuint sampler;
		GLenum blendSource;
		uint8_t colorMask;
		GLDepthStencilState depthStencil;
	};

	// Two states that differ in every part.
	std::array<DrawState, 2> MakeStates()
	{
		std::array<DrawState, 2> states = {};
		for (uint32_t i = 0; i < states.size(); i++)
		{
			DrawState& state = states[i];
			glGenVertexArrays(1, &state.vertexArray);
			glGenFramebuffers(1, &state.framebuffer);
			glCreateTextures(GL_TEXTURE_2D, static_cast<GLsizei>(state.textures.size()), state.textures.data());
			for (GLuint texture : state.textures)
				glTextureStorage2D(texture, 1, GL_RGBA8, 4, 4);
			glGenSamplers(1, &state.sampler);
			state.blendSource = i == 0 ? GL_SRC_ALPHA : GL_ONE;
			state.colorMask = i == 0 ? 0xF : 0x7;
			state.depthStencil = GLDepthStencilState::ForDepthSelector(i == 0 ? 0x06 : 0x0B);
		}
		return states;
	}

	void BindCached(const DrawState& state)
	{
		GLStateCache::BindVertexArray(state.vertexArray);
		GLStateCache::BindDrawFramebuffer(state.framebuffer);
		for (uint32_t unit = 0; unit < state.textures.size(); unit++)
			GLStateCache::BindTextureUnit(unit, state.textures[unit]);
		GLStateCache::BindSampler(state.sampler);
		GLStateCache::SetBlendEnabled(true);
		GLStateCache::SetBlendFactors(state.blendSource, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
		GLStateCache::SetColorMask(state.colorMask);
		GLStateCache::ApplyDepthStencil(state.depthStencil);
	}

	void BindRaw(const DrawState& state)
	{
		glBindVertexArray(state.vertexArray);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, state.framebuffer);
		for (uint32_t unit = 0; unit < state.textures.size(); unit++)
			glBindTextureUnit(unit, state.textures[unit]);
		glBindSampler(0, state.sampler);
		glEnable(GL_BLEND);
		glBlendFuncSeparate(state.blendSource, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
		const uint8_t mask = state.colorMask;
		glColorMaski(0, mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
		const GLDepthStencilState& ds = state.depthStencil;
		ds.depthEnable ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
		glDepthFunc(ds.depthFunc);
		glDepthMask(ds.depthWrite ? GL_TRUE : GL_FALSE);
		ds.stencilEnable ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
		glStencilFunc(ds.stencilFunc, 1, 1);
		glStencilOp(GL_KEEP, GL_KEEP, ds.stencilPassOp);
	}

	double RawBindsPerSecond(const std::array<DrawState, 2>& states, bool alternate)
	{
		static std::map<bool, double> rates;
		if (const auto found = rates.find(alternate); found != rates.end())
			return found->second;
		uint32_t next = 0;
		const double rate = RunsPerSecond([&] {
			BindRaw(states[next]);
			next = alternate ? next ^ 1 : next;
		});
		rates[alternate] = rate;
		return rate;
	}
} // namespace

static void BM_StateCacheBinds(benchmark::State& state)
{
	if (!Context())
	{
		state.SkipWithError("no OpenGL context through EGL");
		return;
	}
	static const std::array<DrawState, 2> states = MakeStates();
	const bool alternate = state.range(0) != 0;
	const double baseline = RawBindsPerSecond(states, alternate);

	GLStateCache::Reset();
	uint32_t next = 0;
	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		BindCached(states[next]);
		next = alternate ? next ^ 1 : next;
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	state.counters["raw_ratio"] = RateSince(state, start) / baseline;
}
BENCHMARK(BM_StateCacheBinds)->Arg(0)->Arg(1);
