// CHD files through the container: open, header, metadata and every hunk. An input is either a
// file as it stands (first byte even) or a recipe for the test writer (first byte odd): geometry,
// codecs, map options and a plan per hunk, then byte flips applied to the written file. Recipe
// files come out of the writer whole, so damage reaches past the map CRC; and a recipe with no
// flips must open whenever its references are sound and read back exactly its data.

#include "ChdMemoryStream.h"
#include "ChdWriter.h"

#include "core/CDVD/images/chd/ChdFile.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include "common/Error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

using namespace kvex::test;

namespace
{
	// Bounds that keep one input quick: hunks read per file and bytes decoded in all.
	constexpr std::uint32_t kMaxHunksRead = 64;
	constexpr std::uint64_t kMaxBytesRead = 8 * 1024 * 1024;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_chd_container: broken promise: %s\n", what);
			std::abort();
		}
	}

	// Reads the recipe's bytes, giving a default once they run out.
	class Recipe
	{
	public:
		explicit Recipe(std::span<const std::uint8_t> bytes)
			: m_bytes(bytes)
		{
		}
		std::uint8_t Next(std::uint8_t otherwise = 0) { return m_at < m_bytes.size() ? m_bytes[m_at++] : otherwise; }
		std::span<const std::uint8_t> Rest() const { return m_bytes.subspan(m_at); }

	private:
		std::span<const std::uint8_t> m_bytes;
		std::size_t m_at = 0;
	};

	struct Geometry
	{
		std::uint32_t hunkBytes;
		std::uint32_t unitBytes;
	};
	constexpr Geometry kGeometries[] = {{512, 512}, {2048, 512}, {4096, 2048}, {19584, 2448}, {4896, 2448}, {1024, 256}};
	constexpr std::uint32_t kCodecs[] = {0, ChdTag("zlib"), ChdTag("lzma"), ChdTag("zstd")};

	std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed)
	{
		std::vector<std::uint8_t> data(size);
		std::uint32_t state = seed * 2654435761u + 1;
		for (std::size_t i = 0; i < size; i++)
		{
			state = state * 1103515245u + 12345u;
			// Stretches of a repeated byte between noise, so codecs have something to find.
			data[i] = (i / 64) % 3 == 0 ? static_cast<std::uint8_t>(state >> 24) : static_cast<std::uint8_t>(i / 64);
		}
		return data;
	}

	// Everything a reader of the container asks of it.
	void Exercise(ChdFile& file, const std::vector<std::uint8_t>* expected)
	{
		const ChdHeader& header = file.GetHeader();
		Require(header.hunkBytes != 0 && header.unitBytes != 0, "sizes checked");
		Require(header.hunkBytes % header.unitBytes == 0, "units divide hunks");

		ChdMetadata metadata;
		for (const std::uint32_t tag : {ChdFormat::MetaCdTrack2, ChdFormat::MetaCdTrack, ChdTag("TEST")})
		{
			for (std::uint32_t index = 0; index < 4; index++)
			{
				if (!file.FindMetadata(tag, index, &metadata, nullptr))
					break;
				Require(metadata.tag == tag && metadata.data.size() < (1u << 24), "metadata as asked");
			}
		}

		std::vector<std::uint8_t> buffer(header.hunkBytes);
		std::uint64_t decoded = 0;
		for (std::uint32_t hunk = 0; hunk < header.hunkCount && hunk < kMaxHunksRead && decoded < kMaxBytesRead; hunk++)
		{
			Error error;
			const bool read = file.ReadHunk(hunk, buffer, &error);
			decoded += header.hunkBytes;
			if (!expected)
			{
				Require(read || error.IsValid(), "a failed read says why");
				continue;
			}
			Require(read, "an undamaged hunk reads");
			std::vector<std::uint8_t> want(header.hunkBytes, 0);
			const std::size_t start = std::size_t{hunk} * header.hunkBytes;
			if (start < expected->size())
				std::memcpy(want.data(), expected->data() + start, std::min<std::size_t>(header.hunkBytes, expected->size() - start));
			Require(buffer == want, "an undamaged hunk reads its data");
		}
		Require(!file.ReadHunk(header.hunkCount, buffer, nullptr), "hunks past the count fail");
	}

	void RunFile(std::span<const std::uint8_t> bytes)
	{
		Error error;
		ChdError code = ChdError::None;
		std::unique_ptr<ChdFile> file = ChdFile::Open(std::make_unique<ChdMemoryStream>(bytes), nullptr, &error, &code);
		if (!file)
		{
			Require(code != ChdError::None && error.IsValid(), "a failed open says why");
			return;
		}
		Exercise(*file, nullptr);
	}

	void RunRecipe(Recipe recipe)
	{
		const Geometry geometry = kGeometries[recipe.Next() % std::size(kGeometries)];
		const std::uint32_t maxHunks = geometry.hunkBytes > 8192 ? 4 : 16;
		const std::uint32_t hunks = 1 + recipe.Next() % maxHunks;
		const std::uint8_t shape = recipe.Next();
		std::array<std::uint32_t, 4> codecs = {};
		for (std::uint32_t& tag : codecs)
			tag = kCodecs[recipe.Next() % std::size(kCodecs)];
		const std::uint32_t unitsPerHunk = geometry.hunkBytes / geometry.unitBytes;
		// Up to three quarters of a unit short of whole hunks.
		const std::uint64_t logical = std::uint64_t{hunks} * geometry.hunkBytes - (shape >> 6) * geometry.unitBytes / 4;
		// References copy whole hunks, which a short last hunk is not in the logical data.
		const bool shortLast = logical % geometry.hunkBytes != 0;

		// A parent of the same geometry, for parent references; written only when one is made.
		const std::uint32_t parentHunks = 1 + recipe.Next() % 4;
		const std::vector<std::uint8_t> parentData = Pattern(std::size_t{parentHunks} * geometry.hunkBytes, 99);

		std::vector<std::uint8_t> data = Pattern(static_cast<std::size_t>(logical), recipe.Next());
		data.resize(std::size_t{hunks} * geometry.hunkBytes, 0);
		ChdWriter writer(geometry.hunkBytes, geometry.unitBytes);
		writer.Codecs(codecs).Runs(shape & 1).ShortReferences(shape & 2).MapBeforeHunks(shape & 4);
		bool sound = true;
		bool usesParent = false;
		for (std::uint32_t hunk = 0; hunk < hunks; hunk++)
		{
			const std::uint8_t plan = recipe.Next(0);
			const std::uint8_t ref = recipe.Next(0);
			std::uint8_t* at = &data[std::size_t{hunk} * geometry.hunkBytes];
			switch (plan % 8)
			{
				case 0:
				case 1:
				case 2:
					writer.Hunk(hunk, codecs[plan % 4] != 0 ? ChdHunkPlan::Codec(plan % 4) : ChdHunkPlan::Stored());
					break;
				case 3:
					writer.Hunk(hunk, ChdHunkPlan::Stored());
					break;
				case 4:
				case 5:
				{
					const std::uint32_t target = ref % (hunk + 1);
					writer.Hunk(hunk, ChdHunkPlan::Self(target));
					if (hunk + 1 == hunks && shortLast)
						sound = false;
					if (target < hunk)
						std::memcpy(at, &data[std::size_t{target} * geometry.hunkBytes], geometry.hunkBytes);
					else
						sound = false;
					break;
				}
				default:
				{
					const std::uint64_t unit = ref % (std::uint64_t{parentHunks} * unitsPerHunk + 2);
					writer.Hunk(hunk, ChdHunkPlan::Parent(unit));
					usesParent = true;
					if (hunk + 1 == hunks && shortLast)
						sound = false;
					if ((unit + unitsPerHunk) * geometry.unitBytes <= parentData.size())
						std::memcpy(at, &parentData[unit * geometry.unitBytes], geometry.hunkBytes);
					else
						sound = false;
					break;
				}
			}
		}
		// A plain map has no slot for most of these plans: it stores them, and copies take the
		// entry of their source.
		const bool plain = codecs[0] == 0;
		data.resize(static_cast<std::size_t>(logical));
		writer.Data(data);
		ChdImage parent;
		if (usesParent)
		{
			parent = ChdWriter(geometry.hunkBytes, geometry.unitBytes).Data(parentData).Build();
			writer.ParentSha1(parent.sha1);
		}
		const std::uint8_t metadataCount = recipe.Next() % 4;
		for (std::uint8_t i = 0; i < metadataCount; i++)
			writer.MetadataText(i % 2 ? ChdFormat::MetaCdTrack : ChdFormat::MetaCdTrack2, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:1");
		ChdImage image = writer.Build();

		// The rest: flips of (offset, xor), three bytes each.
		const std::span<const std::uint8_t> flips = recipe.Rest();
		for (std::size_t i = 0; i + 2 < flips.size(); i += 3)
		{
			const std::size_t offset = (std::size_t{flips[i]} << 8 | flips[i + 1]) % image.bytes.size();
			image.bytes[offset] ^= flips[i + 2];
		}
		const bool untouched = flips.size() < 3;

		Error error;
		ChdError code = ChdError::None;
		std::unique_ptr<ChdFile> parentFile;
		if (usesParent)
			parentFile = ChdFile::Open(std::make_unique<ChdMemoryStream>(parent.bytes), nullptr, &error);
		std::unique_ptr<ChdFile> file =
			ChdFile::Open(std::make_unique<ChdMemoryStream>(image.bytes), std::move(parentFile), &error, &code);
		if (!file)
		{
			Require(code != ChdError::None && error.IsValid(), "a failed open says why");
			Require(!(untouched && sound && !plain), "a sound writer file opens");
			return;
		}
		Exercise(*file, untouched && sound && !plain ? &data : nullptr);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size == 0)
		return 0;
	const std::span<const std::uint8_t> input(data, size);
	if ((input[0] & 1) == 0)
		RunFile(input.subspan(1));
	else
		RunRecipe(Recipe(input.subspan(1)));
	return 0;
}
