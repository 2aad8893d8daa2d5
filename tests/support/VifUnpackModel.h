#pragma once

#include <cstdint>
#include <vector>

// What an UNPACK writes, vector by vector, from the format, MASK, MODE and CYCLE rules alone:
// the expected VU data memory and ROW of the interpreted loops, or of the compiled routines,
// which differ from them only in the w field of V2-32, V3-32, V3-16 and V3-8 (the shared loads
// decide there, by where the data starts in its quadword).
namespace kvex::test
{
	enum class VifUnpackRoute
	{
		Interpreted,
		Compiled,
	};

	struct VifUnpackShape
	{
		std::uint32_t format = 0;
		bool usn = false;
		bool masked = false;
		// 1-256.
		std::uint32_t num = 1;
		std::uint32_t cl = 4;
		// As stored: 0 counts as 256.
		std::uint32_t wl = 4;
		std::uint32_t mode = 0;
		std::uint32_t mask = 0;
		// Where the data starts in its quadword: 1-3, or 4 at its start.
		std::uint32_t startWord = 4;
	};

	struct VifUnpackModelResult
	{
		std::vector<std::uint32_t> memory;
		std::uint32_t row[4] = {};
	};

	// Filling: CL < WL, with a WL of 0 counting as 256.
	bool VifUnpackFills(const VifUnpackShape& shape);
	// The data words the UNPACK consumes (its vector bytes rounded up to words).
	std::uint32_t VifUnpackDataWords(const VifUnpackShape& shape);
	// The bytes of VU data memory a compiled routine covers from its destination, at most 0xffff:
	// the vectors and the quadwords skipped between them.
	std::uint32_t VifUnpackSpan(const VifUnpackShape& shape);

	// Elements are read from the words as fed, so that a vector that reads past its data sees
	// what follows it (zero past the words). The memory wraps at its size; `quad` is the first
	// destination quadword.
	VifUnpackModelResult ModelVifUnpack(const VifUnpackShape& shape, VifUnpackRoute route, std::uint32_t quad,
		const std::vector<std::uint32_t>& words, std::vector<std::uint32_t> memory, const std::uint32_t (&row)[4],
		const std::uint32_t (&col)[4]);
} // namespace kvex::test
