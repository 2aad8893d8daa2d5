/*
 * Wraps the null device so that calls made on it leave a text record and chosen ones can be made
 * to fail. The log and the failure plans sit in one Recorder, shared by the device and the
 * textures it creates, so calls on those objects join the same ordered list. Overrides turn their
 * arguments into text, log them, and in general pass the work on to the null classes. Hardware
 * draws take a longer path: each is copied and checked first, then refused, filled in software as
 * plain quads, or left to the null device.
 */
#include "RecordingDevice.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kvex::test
{
	namespace
	{
		// Counts calls and says whether the current one is to fail.
		struct FailurePlan
		{
			// Counts attempts since the device was made, failed ones included; clearing the log
			// does not reset it.
			uint64_t calls = 0;
			std::vector<std::pair<uint64_t, uint64_t>> failing; // [first, end) call numbers

			void Add(uint32_t nth, uint32_t count)
			{
				// Positions are relative to the calls already made, with 1 meaning the next one.
				// After three calls, Add(1, 2) stores [4, 6), so calls 4 and 5 fail. A count of 0
				// stores an empty range that matches nothing.
				failing.emplace_back(calls + nth, calls + nth + count);
			}

			bool NextFails()
			{
				// Counting comes before the test, which makes the first call number 1. Ranges may
				// overlap, and spent ones stay in the list without matching again, since the
				// counter only rises.
				calls++;
				return std::any_of(failing.begin(), failing.end(),
					[this](const auto& range) { return calls >= range.first && calls < range.second; });
			}
		};

		std::string Bool(bool value)
		{
			return value ? "1" : "0";
		}

		std::string Filter(bool linear)
		{
			return linear ? "linear" : "nearest";
		}

		const char* PresentResultName(GSDevice::PresentResult result)
		{
			switch (result)
			{
				case GSDevice::PresentResult::Ok:
					return "Ok";
				case GSDevice::PresentResult::FrameSkipped:
					return "FrameSkipped";
				case GSDevice::PresentResult::DeviceLost:
					return "DeviceLost";
			}
			// Reached by a value that none of the cases lists.
			return "?";
		}

		std::string Floats(const std::array<float, 4>& values)
		{
			return fmt::format("({},{},{},{})", values[0], values[1], values[2], values[3]);
		}
	} // namespace

	// Held through shared_ptr by the device and by each recording texture, so that a texture
	// outliving the device can still log its own destruction.
	struct RecordingDevice::Recorder
	{
		std::vector<DeviceCall> calls;
		FailurePlan makeSurface;
		FailurePlan makeDownloadTexture;
		FailurePlan textureMap;
		FailurePlan textureUpload;
		FailurePlan downloadMap;

		void Log(std::string name, std::vector<std::string> args, std::string result = {})
		{
			calls.push_back({std::move(name), std::move(args), std::move(result)});
		}
	};

	namespace
	{
		using Recorder = RecordingDevice::Recorder;

		// A texture whose calls go into the log and whose Map fails on demand.
		class RecordingTexture final : public GSTextureNull
		{
		public:
			RecordingTexture(std::shared_ptr<Recorder> recorder, GSDeviceNull* owner, uint32_t serial, uint8_t kind,
				int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
				: GSTextureNull(owner, serial, kind, width, height, levels, format)
				, m_recorder(std::move(recorder))
			{
			}

			// Logged in the destructor body, while the base part is still alive, because
			// TextureName needs its dynamic_cast and Serial to work.
			~RecordingTexture() override { m_recorder->Log("DestroyTexture", {TextureName(this)}); }

			bool Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level) override
			{
				// NextFails comes first, so it counts each attempt, and a planned failure
				// short-circuits past the base upload. The entry is written afterwards because it
				// carries the outcome.
				const bool uploaded = !m_recorder->textureUpload.NextFails() && GSTextureNull::Upload(rect, data, pitch, level);
				m_recorder->Log("Upload", {TextureName(this), RectText(rect), fmt::format("pitch {}", pitch),
					fmt::format("level {}", level)}, Bool(uploaded));
				return uploaded;
			}

			bool Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level) override
			{
				// A planned failure skips the base Map, so the caller's mapping is left as it was
				// passed in. A null rect is logged as "whole".
				const bool mapped = !m_recorder->textureMap.NextFails() && GSTextureNull::Map(mapping, rect, level);
				m_recorder->Log("Map", {TextureName(this), rect ? RectText(*rect) : "whole", fmt::format("level {}", level)},
					Bool(mapped));
				return mapped;
			}

			void Unmap() override
			{
				m_recorder->Log("Unmap", {TextureName(this)});
				GSTextureNull::Unmap();
			}

			void BuildMipmaps() override
			{
				m_recorder->Log("BuildMipmaps", {TextureName(this)});
				GSTextureNull::BuildMipmaps();
			}

		private:
			std::shared_ptr<Recorder> m_recorder;
		};

		// The download counterpart of RecordingTexture: it logs through the shared recorder, and
		// only its Map can be made to fail.
		class RecordingDownloadTexture final : public GSDownloadTextureNull
		{
		public:
			RecordingDownloadTexture(std::shared_ptr<Recorder> recorder, uint32_t serial, uint32_t width, uint32_t height,
				GSTextureFormat format)
				: GSDownloadTextureNull(serial, width, height, format)
				, m_recorder(std::move(recorder))
			{
			}

			~RecordingDownloadTexture() override { m_recorder->Log("DestroyDownloadTexture", {Name()}); }

			void QueueReadback(const GSRect& destRect, GSTexture* source, const GSRect& sourceRect, int32_t level,
				bool tightPitch) override
			{
				m_recorder->Log("QueueReadback", {Name(), RectText(destRect), TextureName(source), RectText(sourceRect),
					fmt::format("level {}", level), tightPitch ? "tight" : "full"});
				GSDownloadTextureNull::QueueReadback(destRect, source, sourceRect, level, tightPitch);
			}

			bool Map() override
			{
				// The plan is asked before the base Map, so a planned failure leaves the download
				// texture unmapped by this call.
				const bool mapped = !m_recorder->downloadMap.NextFails() && GSDownloadTextureNull::Map();
				m_recorder->Log("MapDownload", {Name()}, Bool(mapped));
				return mapped;
			}

			void EndMap() override
			{
				m_recorder->Log("EndMap", {Name()});
				GSDownloadTextureNull::EndMap();
			}

			void WaitForReadback() override
			{
				m_recorder->Log("WaitForReadback", {Name()});
				GSDownloadTextureNull::WaitForReadback();
			}

		private:
			// The prefix keeps these serials apart from texture names in the log: "dl#3" is a
			// download texture, "#3" a texture.
			std::string Name() const { return fmt::format("dl#{}", Serial()); }

			std::shared_ptr<Recorder> m_recorder;
		};
		// Positions per pixel that a GPU's rasteriser tells apart.
		constexpr double SubpixelSteps = 256.0;

		// The pixels whose centres lie in [from, to), within [low, high).
		std::pair<int32_t, int32_t> CoveredPixels(double from, double to, int32_t low, int32_t high)
		{
			// Pixel p has its centre at p + 0.5, so ceil(from - 0.5) is the first pixel whose
			// centre is at or past the edge. For [0.5, 2.5) this gives 0 and 2, so pixels 0 and 1
			// are covered. The centre at 2.5 is left out and belongs to a quad starting there, so
			// quads that share an edge do not both draw it.
			const int32_t first = std::max(static_cast<int32_t>(std::ceil(from - 0.5)), low);
			const int32_t last = std::min(static_cast<int32_t>(std::ceil(to - 0.5)), high);
			// The second value is exclusive. It can be equal to or below the first when the span
			// misses every centre or lies outside the limits; a loop from first to last then runs
			// zero times.
			return {first, last};
		}

		// Fills an untextured, unblended draw of axis-aligned quads (six indices each) the way a
		// GPU would: positions through the vertex constants into the target's pixels, each quad in
		// its last vertex's colour (in the frame's format, alpha corrected when the draw asks), pixel centres inside the quad and the scissor drawn, depth
		// written when asked. False, with nothing drawn, for any other draw.
		bool FillSpriteQuads(const RecordedHwDraw& draw)
		{
			const GSHardwareDrawConfig& c = draw.config;
			// The cast gives null for an absent target and also for one that is not a null-device
			// texture; the fill below then treats that target as not there.
			auto* colour = dynamic_cast<GSTextureNull*>(c.color_target);
			auto* depth = dynamic_cast<GSTextureNull*>(c.depth_target);
			// Lists what the fill does not model; one feature in use is enough to turn the whole
			// draw away. The ztst condition is there because the fill never compares against
			// stored depth. Twelve indices pass as two quads, nine do not, and zero passes as a
			// draw with no quads. A new drawing feature in the configuration needs its own term
			// here, or it would be ignored silently.
			const bool plain = !c.sampled_texture && c.ps.tfx == 4 && !c.blend.enable && c.ps.date == 0 && c.depth.date == 0 &&
							   c.ps.atst == GSPsAlphaTest::NONE && c.ps.fbmask == 0 && c.ps.dither == 0 && c.ps.colclip_hw == 0 &&
							   c.destination_alpha == GSDestAlphaMode::Off &&
							   !c.alpha_second_pass.enable && !c.blend_multi_pass.enable &&
							   c.colclip_mode == GSColorClipMode::NoModify && c.vs.expand == GSVertexExpand::None &&
							   c.topology == GSDrawTopology::Triangle && c.index_count % 6 == 0 && (colour || depth) &&
							   (!depth || c.depth.ztst == 1) && (!colour || !GSTexture::IsCompressedFormat(colour->Format()));
			// The refusal check also protects the lookups below, which index the vertex list
			// without a bounds test. They rely on the contract that no index runs past the
			// vertices, which holds for draws without vertex expansion.
			if (!plain || draw.Refused())
				return false;

			struct Quad
			{
				double left, top, right, bottom;
				// Points into the recorded draw's own vertices, which stay unchanged while the
				// quads are filled.
				const GSGuestVertex* last;
			};
			// The colour target sets the pixel size when there is one, and the depth target only
			// when it stands alone. Positions and scissor limits below both use this size.
			const GSTextureNull* frame = colour ? colour : depth;
			const double width = frame->Width();
			const double height = frame->Height();
			std::vector<Quad> quads;
			for (size_t first = 0; first < draw.indices.size(); first += 6)
			{
				double x[6];
				double y[6];
				for (size_t i = 0; i < 6; i++)
				{
					const GSGuestVertex& v = draw.vertices[draw.indices[first + i]];
					// XY packs x in the low 16 bits and y in the high 16. Scale and offset bring
					// each into clip space, where -1 to 1 spans the target: at a width of 640,
					// clip -1 becomes pixel 0, clip 0 becomes 320 and clip 1 becomes 640.
					const double clipX = (v.XY & 0xFFFF) * static_cast<double>(c.cb_vs.vertex_scale[0]) - c.cb_vs.vertex_offset[0];
					const double clipY = (v.XY >> 16) * static_cast<double>(c.cb_vs.vertex_scale[1]) - c.cb_vs.vertex_offset[1];
					// Snapped to the 1/256 pixel grid a GPU rasterises on, so that a float just past
					// a pixel centre does not cover one more row or column.
					x[i] = std::round((clipX + 1.0) * 0.5 * width * SubpixelSteps) / SubpixelSteps;
					// As a bottom edge, 100.5003 snaps to 25728 / 256 = 100.5 and CoveredPixels
					// stops before row 100; unsnapped, ceil(100.0003) would be 101 and row 100
					// would be drawn as well. Clip -1 is the top row, so y is not flipped.
					// Snapping also lets vertices meant for one corner compare equal below.
					y[i] = std::round((clipY + 1.0) * 0.5 * height * SubpixelSteps) / SubpixelSteps;
				}
				const auto [minX, maxX] = std::minmax_element(x, x + 6);
				const auto [minY, maxY] = std::minmax_element(y, y + 6);
				// Two triangles over one rectangle: every vertex on a corner, all four corners used.
				uint32_t corners = 0;
				for (size_t i = 0; i < 6; i++)
				{
					// Exact comparison works here because the minimum and maximum are elements of
					// the same snapped arrays, not recomputed values.
					const bool onX = x[i] == *minX || x[i] == *maxX;
					const bool onY = y[i] == *minY || y[i] == *maxY;
					if (!onX || !onY)
						return false;
					// One bit per corner: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
					// A full quad gives 0xF. With zero width every x equals the maximum, so only
					// bits 1 and 3 can be set, giving 0xA at most, and the draw is turned away.
					corners |= 1u << ((x[i] == *maxX ? 1 : 0) + (y[i] == *maxY ? 2 : 0));
				}
				if (corners != 0xF)
					return false;
				// Quads are collected before anything is written, so a bad one late in the list
				// can still return false with the targets untouched. The sixth index names the
				// vertex that supplies colour and depth.
				quads.push_back({*minX, *minY, *maxX, *maxY, &draw.vertices[draw.indices[first + 5]]});
			}

			// From here on the draw is accepted, and there is no further way to return false.
			if (colour)
				colour->ResolveState();
			if (depth)
				depth->ResolveState();
			const GSRect& scissor = c.scissor_rect;
			for (const Quad& quad : quads)
			{
				// The scissor is cut to the frame first: a left edge of -8 becomes 0, and a right
				// edge past the width becomes the width. Pixel coordinates in the loops therefore
				// stay inside the frame.
				const auto [x0, x1] = CoveredPixels(quad.left, quad.right, std::max(scissor.left, 0),
					std::min(scissor.right, frame->Width()));
				const auto [y0, y1] = CoveredPixels(quad.top, quad.bottom, std::max(scissor.top, 0),
					std::min(scissor.bottom, frame->Height()));
				const GSGuestVertex& v = *quad.last;
				// A 16-bit frame keeps five bits a colour channel and the top bit of alpha; with
				// alpha correction the target holds alpha 128 as 1.0.
				const uint32_t keep = c.ps.dst_fmt == GSPsColorFormat::Bits16 ? 0xF8u : 0xFFu;
				// A 16-bit alpha ends up as 0 or 128: 0x90 becomes 0x80, which is 1.0 with alpha
				// correction and 128/255 without it. The colour mask drops the low three bits, so
				// 0xFF is stored as 248/255.
				const uint32_t a = c.ps.dst_fmt == GSPsColorFormat::Bits16 ? (v.A & 0x80u) : v.A;
				// The cap matters only with correction, where alpha above 128 would exceed 1.0:
				// 200 / 128 is 1.5625 and is stored as 1.0, while 64 gives 0.5.
				const float alpha = c.ps.rta_correction ? std::min(static_cast<float>(a) / 128.0f, 1.0f) : static_cast<float>(a) / 255.0f;
				const GSTextureNull::Texel texel = {static_cast<float>(v.R & keep) / 255.0f, static_cast<float>(v.G & keep) / 255.0f,
					static_cast<float>(v.B & keep) / 255.0f, alpha};
				// Depth travels in the first channel of the texel. One value, from the last
				// vertex, covers the whole quad, just as the colour does.
				const GSTextureNull::Texel z = {GSNullTexels::ZToDepth(v.Z), 0.0f, 0.0f, 1.0f};
				for (int32_t py = y0; py < y1; py++)
				{
					for (int32_t px = x0; px < x1; px++)
					{
						// The draw's own colour mask decides which channels change; masking with
						// RGBA drops bits that are not channels.
						if (colour && px < colour->Width() && py < colour->Height())
							colour->WriteTexel(px, py, texel, c.colormask & GSWriteMask::RGBA);
						// The loop limits come from the frame, which is the colour target when
						// both are present, so a smaller depth target needs this bounds test of
						// its own.
						if (depth && c.depth.zwe && px < depth->Width() && py < depth->Height())
							depth->WriteTexel(px, py, z, GSWriteMask::RGBA);
					}
				}
			}
			// Also returned when there were no quads or the scissor removed every pixel: the draw
			// counts as handled, and the caller does not pass it on.
			return true;
		}
	} // namespace

	std::string DeviceCall::Text() const
	{
		// Gives for example "MakeSurface(1, 640, 448, 1, RGBA8) -> #3". The arrow is left out when
		// the result is empty, as it is for calls that return nothing.
		std::string text = fmt::format("{}({})", name, fmt::join(args, ", "));
		if (!result.empty())
			text += " -> " + result;
		return text;
	}

	std::string TextureName(const GSTexture* texture)
	{
		if (!texture)
			return "null";
		// Serials are used instead of addresses, so texts can be compared between runs. A texture
		// of another class has no serial and is called "foreign".
		const auto* null = dynamic_cast<const GSTextureNull*>(texture);
		return null ? fmt::format("#{}", null->Serial()) : "foreign";
	}

	const char* FormatName(GSTextureFormat format)
	{
		// The format's numeric value is the index, so the names must stay in enum order. The array
		// takes its length from GSTextureFormatCount: too many names do not compile, but a format
		// added without a name would leave a null pointer that the range check below does not
		// catch.
		static constexpr std::array<const char*, GSTextureFormatCount> kNames = {"Invalid", "RGBA8", "RGB10A2",
			"RGBA16F", "RGBA16", "D32FS8", "R32F", "A8", "R16UI", "R32UI", "PrimIDF32", "BC1", "BC2", "BC3", "BC7"};
		const uint32_t index = static_cast<uint32_t>(format);
		return index < kNames.size() ? kNames[index] : "?";
	}

	std::string RectText(const GSRect& rect)
	{
		return fmt::format("({},{},{},{})", rect.left, rect.top, rect.right, rect.bottom);
	}

	std::string RectText(const GSRectF& rect)
	{
		return fmt::format("({},{},{},{})", rect.left, rect.top, rect.right, rect.bottom);
	}

	std::string WordText(GSConvertStretchWord word)
	{
		const char* name = GSConvertShaderEnumName(word.Shader());
		// Falls back in steps: the enum name, then "Invalid", then the bare number, so an unnamed
		// shader still gives a distinct text.
		std::string text = name ? name : (word.Shader() == GSConvertShader::Invalid ? "Invalid" : fmt::format("{}", static_cast<uint32_t>(word.Shader())));
		const uint8_t mask = word.WriteMask();
		// Each channel keeps its place, with a dash where it is not written: red and green alone
		// give "[RG--]".
		text += fmt::format("[{}{}{}{}]", (mask & GSWriteMask::R) ? 'R' : '-', (mask & GSWriteMask::G) ? 'G' : '-',
			(mask & GSWriteMask::B) ? 'B' : '-', (mask & GSWriteMask::A) ? 'A' : '-');
		if (word.DepthTarget())
			text += "+ds";
		if (word.ShaderLinear())
			text += "+bilinear";
		return text;
	}

	RecordingDevice::RecordingDevice(const GSDeviceFeatures& features)
		: m_recorder(std::make_shared<Recorder>())
	{
		m_name = "Recording";
		m_features = features;
	}

	RecordingDevice::~RecordingDevice()
	{
		// Pooled textures go while the device is still whole.
		ReleaseAllTextures();
	}

	GSDeviceFeatures RecordingDevice::NullFeatures()
	{
		GSDeviceFeatures features{};
		features.max_texture_size = GSDeviceNull::DefaultMaxTextureSize;
		return features;
	}

	// Refers to the live log, not a snapshot. Const queries on the device add entries too, so
	// references to single entries may be invalidated by the next logged call; copy what has to
	// last.
	const std::vector<DeviceCall>& RecordingDevice::Calls() const
	{
		return m_recorder->calls;
	}

	std::vector<std::string> RecordingDevice::CallTexts() const
	{
		std::vector<std::string> texts;
		for (const DeviceCall& call : m_recorder->calls)
			texts.push_back(call.Text());
		return texts;
	}

	std::vector<std::string> RecordingDevice::CallTexts(std::string_view name) const
	{
		std::vector<std::string> texts;
		for (const DeviceCall& call : m_recorder->calls)
		{
			// The whole name must match: "Map" does not find "MapDownload".
			if (call.name == name)
				texts.push_back(call.Text());
		}
		return texts;
	}

	size_t RecordingDevice::CountCalls(std::string_view name) const
	{
		return static_cast<size_t>(std::count_if(m_recorder->calls.begin(), m_recorder->calls.end(),
			[name](const DeviceCall& call) { return call.name == name; }));
	}

	void RecordingDevice::ClearCalls()
	{
		// Only the log is emptied. Failure counters, armed failures, queued present results and
		// recorded hardware draws all stay, so clearing between setup and test does not shift
		// which call will fail.
		m_recorder->calls.clear();
	}

	void RecordingDevice::FailMakeSurface(uint32_t nth, uint32_t count)
	{
		// One counter covers surfaces of every kind, so nth counts all MakeSurface calls from now
		// on, not those of one kind.
		m_recorder->makeSurface.Add(nth, count);
	}

	void RecordingDevice::FailMakeDownloadTexture(uint32_t nth, uint32_t count)
	{
		m_recorder->makeDownloadTexture.Add(nth, count);
	}

	void RecordingDevice::FailTextureMap(uint32_t nth, uint32_t count)
	{
		// The plan is shared by all textures of this device: nth counts Map calls across them, not
		// per texture.
		m_recorder->textureMap.Add(nth, count);
	}

	void RecordingDevice::FailTextureUpload(uint32_t nth, uint32_t count)
	{
		m_recorder->textureUpload.Add(nth, count);
	}

	void RecordingDevice::FailDownloadMap(uint32_t nth, uint32_t count)
	{
		// Shared in the same way by all download textures of the device.
		m_recorder->downloadMap.Add(nth, count);
	}

	void RecordingDevice::QueuePresentResults(std::initializer_list<PresentResult> results)
	{
		// Appended behind results that are still waiting, so several calls queue up in order.
		m_presentResults.insert(m_presentResults.end(), results.begin(), results.end());
	}

	void RecordingDevice::Log(std::string name, std::vector<std::string> args, std::string result) const
	{
		// Can be const because the recorder is reached through a pointer; this is what lets const
		// queries leave entries.
		m_recorder->Log(std::move(name), std::move(args), std::move(result));
	}

	std::unique_ptr<GSTextureNull> RecordingDevice::NewTexture(uint32_t serial, uint8_t kind, int32_t width, int32_t height,
		int32_t levels, GSTextureFormat format)
	{
		// Hands the texture a share of the recorder, so that its calls join this device's log and
		// obey its failure plans.
		return std::make_unique<RecordingTexture>(m_recorder, this, serial, kind, width, height, levels, format);
	}

	std::unique_ptr<GSDownloadTextureNull> RecordingDevice::NewDownloadTexture(uint32_t serial, uint32_t width,
		uint32_t height, GSTextureFormat format)
	{
		return std::make_unique<RecordingDownloadTexture>(m_recorder, serial, width, height, format);
	}

	GSTexture* RecordingDevice::MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
	{
		// The plan is asked exactly once per call, to keep its count in step. A planned failure
		// does not reach the null device and is logged with the result "null".
		const bool fail = m_recorder->makeSurface.NextFails();
		GSTexture* texture = fail ? nullptr : GSDeviceNull::MakeSurface(kind, width, height, levels, format);
		Log("MakeSurface", {fmt::format("{}", kind), fmt::format("{}", width), fmt::format("{}", height),
			fmt::format("{}", levels), FormatName(format)}, TextureName(texture));
		return texture;
	}

	void RecordingDevice::MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear)
	{
		// Passes that return nothing are logged before the base call, so entries written while the
		// base runs follow the one that caused them. Calls with a result have to be logged after
		// it.
		std::vector<std::string> args;
		for (size_t i = 0; i < 3; i++)
			args.push_back(fmt::format("{} {} -> {}", TextureName(sources[i]), RectText(sourceRects[i]), RectText(destinationRects[i])));
		args.push_back(TextureName(destination));
		args.push_back(fmt::format("PMODE {:#x}", PMODE.U64));
		args.push_back(fmt::format("EXTBUF {:#x}", EXTBUF));
		// The width of ten includes the "0x", so all eight digits appear: 0xFF is logged as
		// 0x000000ff.
		args.push_back(fmt::format("bg {:#010x}", backgroundColor));
		args.push_back(Filter(linear));
		Log("MergePass", std::move(args));
		GSDeviceNull::MergePass(sources, sourceRects, destination, destinationRects, PMODE, EXTBUF, backgroundColor, linear);
	}

	void RecordingDevice::InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants)
	{
		Log("InterlacePass", {TextureName(source), RectText(sourceRect), TextureName(destination), RectText(destinationRect),
			fmt::format("shader {}", shader), Filter(linear), Floats(constants)});
		GSDeviceNull::InterlacePass(source, sourceRect, destination, destinationRect, shader, linear, constants);
	}

	void RecordingDevice::FxaaPass(GSTexture* source, GSTexture* destination)
	{
		Log("FxaaPass", {TextureName(source), TextureName(destination)});
		GSDeviceNull::FxaaPass(source, destination);
	}

	void RecordingDevice::ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors)
	{
		Log("ShadeBoostPass", {TextureName(source), TextureName(destination), Floats(factors)});
		GSDeviceNull::ShadeBoostPass(source, destination, factors);
	}

	bool RecordingDevice::CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants)
	{
		const bool ran = GSDeviceNull::CasPass(source, destination, sharpenOnly, constants);
		// The constants are passed to the base but left out of the entry; only the choice between
		// sharpening and upscaling is logged.
		Log("CasPass", {TextureName(source), TextureName(destination), sharpenOnly ? "sharpen" : "upscale"}, Bool(ran));
		return ran;
	}

	void RecordingDevice::DoStretchRect(GSTexture* source, const GSRectF& sourceRect, const GSRectF& destinationRect,
		GSPresentShader shader, bool linear)
	{
		Log("DoStretchRect", {TextureName(source), RectText(sourceRect), RectText(destinationRect),
			GSPresentShaderName(shader), Filter(linear)});
		GSDeviceNull::DoStretchRect(source, sourceRect, destinationRect, shader, linear);
	}

	void RecordingDevice::ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear)
	{
		Log("ConvertStretch", {TextureName(source), RectText(sourceRect), TextureName(destination),
			RectText(destinationRect), WordText(word), Filter(linear)});
		GSDeviceNull::ConvertStretch(source, sourceRect, destination, destinationRect, word, linear);
	}

	void RecordingDevice::CopyDepthAsColor(GSTexture* depth, const GSRect& rect)
	{
		Log("CopyDepthAsColor", {TextureName(depth), RectText(rect)});
		GSDeviceNull::CopyDepthAsColor(depth, rect);
	}

	bool RecordingDevice::Initialise(GSVSyncMode vsyncMode, bool presentThrottle)
	{
		const bool initialised = GSDeviceNull::Initialise(vsyncMode, presentThrottle);
		Log("Initialise", {fmt::format("vsync {}", static_cast<uint32_t>(vsyncMode)), Bool(presentThrottle)}, Bool(initialised));
		return initialised;
	}

	void RecordingDevice::Teardown()
	{
		Log("Teardown", {});
		GSDeviceNull::Teardown();
	}

	GSRenderAPI RecordingDevice::ApiKind() const
	{
		// Queries are logged like any other call, so a comparison of the whole log also sees them.
		const GSRenderAPI api = GSDeviceNull::ApiKind();
		Log("ApiKind", {}, GSRenderAPIName(api));
		return api;
	}

	bool RecordingDevice::OwnsSurface() const
	{
		const bool owns = GSDeviceNull::OwnsSurface();
		Log("OwnsSurface", {}, Bool(owns));
		return owns;
	}

	void RecordingDevice::ReleaseSurface()
	{
		Log("ReleaseSurface", {});
		GSDeviceNull::ReleaseSurface();
	}

	bool RecordingDevice::RebindWindow()
	{
		const bool bound = GSDeviceNull::RebindWindow();
		Log("RebindWindow", {}, Bool(bound));
		return bound;
	}

	void RecordingDevice::ResizeWindow(int32_t width, int32_t height, float scale)
	{
		Log("ResizeWindow", {fmt::format("{}", width), fmt::format("{}", height), fmt::format("{}", scale)});
		GSDeviceNull::ResizeWindow(width, height, scale);
	}

	bool RecordingDevice::OffersExclusiveFullscreen() const
	{
		const bool offers = GSDeviceNull::OffersExclusiveFullscreen();
		Log("OffersExclusiveFullscreen", {}, Bool(offers));
		return offers;
	}

	GSDevice::PresentResult RecordingDevice::BeginPresent(bool frameSkip)
	{
		// The null device runs even when a queued result replaces its answer. With FrameSkipped
		// and Ok queued, the first two calls return those, and the third returns what the null
		// device says.
		PresentResult result = GSDeviceNull::BeginPresent(frameSkip);
		if (!m_presentResults.empty())
		{
			result = m_presentResults.front();
			m_presentResults.pop_front();
		}
		Log("BeginPresent", {Bool(frameSkip)}, PresentResultName(result));
		return result;
	}

	void RecordingDevice::FinishPresent()
	{
		Log("FinishPresent", {});
		GSDeviceNull::FinishPresent();
	}

	void RecordingDevice::SetVSyncMode(GSVSyncMode mode, bool presentThrottle)
	{
		Log("SetVSyncMode", {fmt::format("{}", static_cast<uint32_t>(mode)), Bool(presentThrottle)});
		GSDeviceNull::SetVSyncMode(mode, presentThrottle);
	}

	std::string RecordingDevice::DescribeDriver() const
	{
		std::string text = GSDeviceNull::DescribeDriver();
		Log("DescribeDriver", {}, text);
		return text;
	}

	bool RecordingDevice::EnableGpuTiming(bool enable)
	{
		const bool enabled = GSDeviceNull::EnableGpuTiming(enable);
		Log("EnableGpuTiming", {Bool(enable)}, Bool(enabled));
		return enabled;
	}

	float RecordingDevice::TakeGpuTime()
	{
		const float time = GSDeviceNull::TakeGpuTime();
		Log("TakeGpuTime", {}, fmt::format("{}", time));
		return time;
	}

	bool RecordingDevice::EnableInvocationStats(bool enable)
	{
		const bool enabled = GSDeviceNull::EnableInvocationStats(enable);
		Log("EnableInvocationStats", {Bool(enable)}, Bool(enabled));
		return enabled;
	}

	GSShaderInvocationStats RecordingDevice::TakeInvocationStats()
	{
		const GSShaderInvocationStats stats = GSDeviceNull::TakeInvocationStats();
		Log("TakeInvocationStats", {}, fmt::format("{} {}", stats.vertexShader, stats.pixelShader));
		return stats;
	}

	void RecordingDevice::OpenDebugGroup(std::string_view text)
	{
		// Debug groups and markers end in the log and are not passed to the null device. The text
		// is copied because the view need not outlive the call.
		Log("OpenDebugGroup", {std::string(text)});
	}

	void RecordingDevice::CloseDebugGroup()
	{
		// Nesting is not checked; a close without an open is logged just the same.
		Log("CloseDebugGroup", {});
	}

	void RecordingDevice::EmitDebugMarker(int32_t category, std::string_view text)
	{
		Log("EmitDebugMarker", {fmt::format("{}", category), std::string(text)});
	}

	std::unique_ptr<GSDownloadTexture> RecordingDevice::MakeDownloadTexture(uint32_t width, uint32_t height,
		GSTextureFormat format)
	{
		const bool fail = m_recorder->makeDownloadTexture.NextFails();
		std::unique_ptr<GSDownloadTexture> texture = fail ? nullptr : GSDeviceNull::MakeDownloadTexture(width, height, format);
		// Only borrows the pointer to read the serial; ownership stays with the returned
		// unique_ptr. The cast of a null pointer gives null, so a failed creation is logged as
		// "null".
		const auto* null = dynamic_cast<const GSDownloadTextureNull*>(texture.get());
		Log("MakeDownloadTexture", {fmt::format("{}", width), fmt::format("{}", height), FormatName(format)},
			null ? fmt::format("dl#{}", null->Serial()) : "null");
		return texture;
	}

	void RecordingDevice::CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
		int32_t destY)
	{
		Log("CopyRegion", {TextureName(source), TextureName(destination), RectText(sourceRect), fmt::format("{}", destX),
			fmt::format("{}", destY)});
		GSDeviceNull::CopyRegion(source, destination, sourceRect, destX, destY);
	}

	void RecordingDevice::DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear)
	{
		Log("DrawPresentRect", {TextureName(source), RectText(sourceRect), TextureName(destination),
			RectText(destinationRect), GSPresentShaderName(shader), fmt::format("{}", shaderTime), Filter(linear)});
		GSDeviceNull::DrawPresentRect(source, sourceRect, destination, destinationRect, shader, shaderTime, linear);
	}

	void RecordingDevice::StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination,
		GSConvertStretchWord word)
	{
		// Only the number of entries is logged, not their rectangles.
		Log("StretchRectBatch", {fmt::format("{} entries", entries.size()), TextureName(destination), WordText(word)});
		GSDeviceNull::StretchRectBatch(entries, destination, word);
	}

	void RecordingDevice::RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY,
		GSTexture* clut, uint32_t destOffset, uint32_t count)
	{
		Log("RefreshClutTexture", {TextureName(source), fmt::format("{}", scale), fmt::format("{}", offsetX),
			fmt::format("{}", offsetY), TextureName(clut), fmt::format("{}", destOffset), fmt::format("{}", count)});
		GSDeviceNull::RefreshClutTexture(source, scale, offsetX, offsetY, clut, destOffset, count);
	}

	void RecordingDevice::IndexConvert(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW,
		uint32_t SPSM, GSTexture* destination, uint32_t DBW)
	{
		Log("IndexConvert", {TextureName(source), fmt::format("{}", scale), fmt::format("{}", offsetX),
			fmt::format("{}", offsetY), fmt::format("SBW {}", SBW), fmt::format("SPSM {}", SPSM), TextureName(destination),
			fmt::format("DBW {}", DBW)});
		GSDeviceNull::IndexConvert(source, scale, offsetX, offsetY, SBW, SPSM, destination, DBW);
	}

	void RecordingDevice::DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX,
		int32_t clampY, const GSRectF& destinationRect)
	{
		Log("DownsampleFiltered", {TextureName(source), TextureName(destination), fmt::format("factor {}", factor),
			fmt::format("clamp ({},{})", clampX, clampY), RectText(destinationRect)});
		GSDeviceNull::DownsampleFiltered(source, destination, factor, clampX, clampY, destinationRect);
	}

	void RecordingDevice::SubmitHwDraw(GSHardwareDrawConfig& config)
	{
		// Recorded before anything is drawn, so the copy shows the configuration as submitted. It
		// is built in place because a RecordedHwDraw cannot be copied.
		const RecordedHwDraw& draw = m_hwDraws.emplace_back(config);
		Log("SubmitHwDraw", {TextureName(config.color_target), TextureName(config.depth_target),
			TextureName(config.sampled_texture), TextureName(config.palette_texture),
			fmt::format("{} vertices", config.vertex_count), fmt::format("{} indices", config.index_count),
			IndexRangesText(draw.ranges)}, draw.Refused() ? "refused" : "drawn");
		// A refused draw stays in the record and in the log, where a test can read its violations;
		// only the drawing is skipped.
		if (draw.Refused())
		{
			// The joined text goes through "%s" so that a percent sign in a violation is not taken
			// as a conversion.
			Logging::InfoErrorPrintf("Recording device: refusing a hardware draw: %s", fmt::format("{}", fmt::join(draw.violations, "; ")).c_str());
			return;
		}
		// False means no texel was written, so the null device gets the whole draw. After true it
		// must not see the draw, which has already been carried out.
		if (!FillSpriteQuads(draw))
			GSDeviceNull::SubmitHwDraw(config);
	}

	void RecordingDevice::ResetSamplers()
	{
		Log("ResetSamplers", {});
		GSDeviceNull::ResetSamplers();
	}
} // namespace kvex::test
