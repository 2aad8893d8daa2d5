#pragma once

// What the folder-card fuzzers share: a fresh FolderCardFixture sandbox per input, and the promise
// that whatever the card does stays inside the card folder.

#include "FolderCardFixture.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz
{
	inline void RequireOutsideUnchanged(const kvex::test::FolderCardFixture& fixture,
		const kvex::test::FolderCardFixture::Snapshot& before)
	{
		if (fixture.TakeOutsideSnapshot() != before)
		{
			std::fprintf(stderr, "folder card fuzzer: something outside the card folder changed\n");
			std::abort();
		}
	}
} // namespace fuzz
