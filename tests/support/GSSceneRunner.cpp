/*
 * Results are gathered in two stages: RunGSScene sets the display registers and plays the stream,
 * then TakeGSSceneResult composes the display, reads it back through the active device and only
 * afterwards collects the buffers from GS memory. The order matters, because those buffers are
 * read from memory that the texture cache and the software renderer must have finished writing.
 * Comparison works on the collected images alone and needs no renderer. A failure in the first
 * half returns false with text in the Error, while a mismatch is returned as report text.
 */
#include "GSSceneRunner.h"

#include "common/Error.h"
#include "core/GS/GSPngWriter.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		// Reads GS memory as it stands, so the caller has to write back the texture cache and
		// finish pending drawing first.
		GSSceneImage BufferImage(const GSState& gs, const GSSceneBuffer& buffer)
		{
			return {buffer.width, buffer.height, ReadGSSceneBuffer(gs, buffer)};
		}

		// The image is written only after every check and the mapping have succeeded, so a failure
		// leaves it as it was.
		bool ReadOutput(GSDevice& device, GSSceneImage& image, Error* error)
		{
			GSTexture* texture = device.PresentationCurrent();
			if (!texture)
				return Error::StoreText(error, "nothing was composed"), false;
			// The copy below takes four bytes per pixel in RGBA order; another format would be
			// misread.
			if (texture->Format() != GSTextureFormat::RGBA8)
				return Error::StoreText(error, "the composed frame is not RGBA8"), false;
			const uint32_t w = static_cast<uint32_t>(texture->Width()), h = static_cast<uint32_t>(texture->Height());
			std::unique_ptr<GSDownloadTexture> download = device.MakeDownloadTexture(w, h, GSTextureFormat::RGBA8);
			if (!download)
				return Error::StoreText(error, "no download texture for the composed frame"), false;
			const GSRect rect{0, 0, static_cast<int>(w), static_cast<int>(h)};
			// The copy is only queued here, so the wait must come before Map for the pixels to be
			// there.
			download->QueueReadback(rect, texture, rect, 0, true);
			download->WaitForReadback();
			if (!download->Map())
				return Error::StoreText(error, "the composed frame could not be mapped"), false;
			image.width = w;
			image.height = h;
			image.pixels.resize(static_cast<size_t>(w) * h);
			// Rows are copied one by one because the mapped pitch may be larger than w * 4 bytes.
			for (uint32_t y = 0; y < h; y++)
				std::memcpy(&image.pixels[static_cast<size_t>(y) * w], download->MappedPointer() + size_t{y} * download->CurrentPitch(), size_t{w} * 4);
			download->EndMap();
			return true;
		}

		// A file name of the scene's name: letters and digits, the rest as '_'.
		std::string FileStem(const std::string& name)
		{
			// Each other character becomes its own '_', so "shuffle: red" gives "shuffle__red".
			// Names that differ only in punctuation share a stem.
			std::string stem = name;
			for (char& c : stem)
				if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
					c = '_';
			return stem;
		}

		// Compares the four bytes separately, so a carry cannot hide or enlarge a difference:
		// 0x00000100 and 0x000000FF are one apart as numbers but 255 apart in the low byte.
		// Tolerance 0 demands equality.
		bool WithinTolerance(uint32_t a, uint32_t b, uint32_t tolerance)
		{
			for (int shift = 0; shift < 32; shift += 8)
			{
				const int da = static_cast<int>((a >> shift) & 0xFF), db = static_cast<int>((b >> shift) & 0xFF);
				if (static_cast<uint32_t>(da > db ? da - db : db - da) > tolerance)
					return false;
			}
			return true;
		}

		// An empty image (one run lacks the buffer) has nothing to save.
		bool SavePng(const std::string& path, const GSSceneImage& image)
		{
			if (image.pixels.empty())
				return true;
			// Depth values go through the same RGBA path, so a depth PNG shows the bytes of each
			// value as colours.
			return GSPngWriter::Save(GSPngWriter::Format::RGBA, path, reinterpret_cast<const uint8_t*>(image.pixels.data()),
				static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), static_cast<int32_t>(image.width * 4), 1, false);
		}

		// One line when the images differ, naming the first differing pixel; both images saved.
		std::string CompareImages(const GSScene& scene, const std::string& what, uint32_t tolerance, const char* firstName,
			const GSSceneImage& first, const char* secondName, const GSSceneImage& second, const std::string& folder)
		{
			std::string line;
			char text[256];
			// Sizes are settled first because the loop below indexes both images by the first
			// one's pixel count.
			if (first.width != second.width || first.height != second.height)
			{
				std::snprintf(text, sizeof(text), "%ux%u against %ux%u", first.width, first.height, second.width, second.height);
				line = text;
			}
			else
			{
				// Pixels are in row order, so in a 64-wide image index 70 is reported as (6, 1). A
				// filled line ends the loop at the first difference.
				for (size_t i = 0; i < first.pixels.size() && line.empty(); i++)
				{
					if (WithinTolerance(first.pixels[i], second.pixels[i], tolerance))
						continue;
					std::snprintf(text, sizeof(text), "first difference at (%u, %u): %s 0x%08x, %s 0x%08x",
						static_cast<uint32_t>(i % first.width), static_cast<uint32_t>(i / first.width), firstName, first.pixels[i],
						secondName, second.pixels[i]);
					line = text;
				}
			}
			if (line.empty())
				return {};
			// The scene and image names are made fit for a file name, but firstName and secondName
			// are appended as given and must already be fit.
			const std::string stem = folder + "/" + FileStem(scene.name) + "-" + FileStem(what) + "-";
			// Both saves run before either result is tested, so a failed first one does not skip
			// the second. A failed save changes only the wording; the difference is still
			// reported.
			const bool firstSaved = SavePng(stem + firstName + ".png", first);
			const bool secondSaved = SavePng(stem + secondName + ".png", second);
			const std::string images = firstSaved && secondSaved ? "images " + stem + "*.png" : "the images could not be written to " + folder;
			return "scene \"" + scene.name + "\", " + what + ": " + line + " (" + images + ")\n";
		}
	} // namespace

	std::unique_ptr<GSRenderer> MakeSceneSoftwareRenderer(Error* error)
	{
		// Checked before anything else because the converters and the renderer below are both
		// requested at the AVX2 level.
		if (!HostCpu::RunsLevel(VectorIsa::AVX2, HostCpu::Query()))
		{
			Error::StoreText(error, "this processor does not run the AVX2 level");
			return nullptr;
		}
		GSFillVertexConverters(VectorIsa::AVX2);
		GSStateOptions options;
		options.softwareRenderer = true;
		return std::unique_ptr<GSRenderer>(GSCreateRendererSW(VectorIsa::AVX2, options, 0, error));
	}

	bool RunGSScene(GSRenderer& renderer, GSPrivilegedRegisters& regs, const GSScene& scene, GSSceneResult& result, Error* error)
	{
		// TakeGSSceneResult sets no registers itself, so a caller that goes to it directly must
		// have given the renderer its privileged registers.
		scene.FillDisplayRegisters(regs);
		renderer.SetPrivilegedRegisters(&regs);
		result.reads = PlayGSScene(renderer, scene);
		return TakeGSSceneResult(renderer, scene, result, error);
	}

	bool TakeGSSceneResult(GSRenderer& renderer, const GSScene& scene, GSSceneResult& result, Error* error)
	{
		renderer.FlushWithReason(GSFlushContextChange);

		renderer.UpdateDisplayState();
		if (!renderer.ComposeDisplay(0))
			return Error::StoreText(error, "circuit 1 had no texture"), false;
		if (!ReadOutput(*GSActiveDevice, result.output, error))
			return false;

		// Drawn pixels may still be held in the texture cache; without this the buffers below
		// could be read out of date.
		renderer.WriteBackTextureCache();
		// Other renderers give a null cast and skip the software renderer's own Sync.
		if (auto* software = dynamic_cast<GSRendererSW*>(&renderer))
			software->Sync();
		// Depth is assigned only when the scene has it. With fresh results both sides then hold
		// empty images, which compare as equal.
		result.frame = BufferImage(renderer, scene.frame);
		if (scene.HasDepth())
			result.depth = BufferImage(renderer, scene.depth);
		result.extra.clear();
		for (const GSSceneBuffer& buffer : scene.extra)
			result.extra.push_back(BufferImage(renderer, buffer));
		return true;
	}

	// The factor must not be zero. Rows and columns beyond a whole multiple are dropped: a width
	// of 130 with factor 4 gives 32, leaving out the last two columns.
	GSSceneImage BoxDownsample(const GSSceneImage& image, uint32_t factor)
	{
		GSSceneImage small;
		small.width = image.width / factor;
		small.height = image.height / factor;
		small.pixels.resize(size_t{small.width} * small.height);
		const uint32_t count = factor * factor;
		for (uint32_t y = 0; y < small.height; y++)
		{
			for (uint32_t x = 0; x < small.width; x++)
			{
				uint32_t sums[4] = {};
				for (uint32_t dy = 0; dy < factor; dy++)
				{
					for (uint32_t dx = 0; dx < factor; dx++)
					{
						const uint32_t pixel = image.pixels[size_t{y * factor + dy} * image.width + x * factor + dx];
						for (uint32_t c = 0; c < 4; c++)
							sums[c] += (pixel >> (c * 8)) & 0xFF;
					}
				}
				uint32_t out = 0;
				// Adding half the count rounds to nearest: for factor 2, values 10, 11, 11, 11 sum
				// to 43, and (43 + 2) / 4 is 11 where plain division gives 10. The mean cannot
				// exceed 255, so no channel spills into the next.
				for (uint32_t c = 0; c < 4; c++)
					out |= ((sums[c] + count / 2) / count) << (c * 8);
				small.pixels[size_t{y} * small.width + x] = out;
			}
		}
		return small;
	}

	std::string CompareGSSceneResults(const GSScene& scene, const char* firstName, const GSSceneResult& first,
		const char* secondName, const GSSceneResult& second, const std::string& folder)
	{
		// Depth gets no tolerance even in blended scenes: it is one number, and a difference of
		// one in its top byte would be a large step.
		std::string report = CompareImages(scene, "frame", scene.tolerance, firstName, first.frame, secondName, second.frame, folder);
		report += CompareImages(scene, "depth", 0, firstName, first.depth, secondName, second.depth, folder);
		// A buffer one run lacks compares as an empty image: a difference of size.
		const GSSceneImage none;
		// Running to the larger count makes a buffer missing from either result show up. Numbering
		// starts at 1, so "buffer 1" is extra[0].
		for (size_t i = 0; i < std::max(first.extra.size(), second.extra.size()); i++)
			report += CompareImages(scene, "buffer " + std::to_string(i + 1), scene.tolerance, firstName,
				i < first.extra.size() ? first.extra[i] : none, secondName, i < second.extra.size() ? second.extra[i] : none, folder);
		// Length and contents both count here, but the line gives no position and saves no files.
		if (first.reads != second.reads)
			report += "scene \"" + scene.name + "\": the local-to-host reads differ\n";
		report += CompareImages(scene, "output", scene.tolerance, firstName, first.output, secondName, second.output, folder);
		return report;
	}
} // namespace kvex::test
