#pragma once

// What the folder-card fuzzers share: a FolderCardFixture sandbox, fresh per input or one for all
// inputs with its card folder emptied before each, and the promise that whatever the card does
// stays inside the card folder.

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

	// One sandbox for every input, its card folder emptied before each: a fresh sandbox per input
	// (a temporary folder made, filled, walked three times and removed) took a third of an input's
	// time. What lies outside the card folder is walked once at the start and compared with that
	// after every input; an input that changed it ends the run, so the next one starts from it.
	class CardSandbox
	{
	public:
		// The fixture, its card folder empty as a new fixture's.
		const kvex::test::FolderCardFixture& Next() const
		{
			if (!m_fixture.ClearCard())
			{
				std::fprintf(stderr, "folder card fuzzer: the card folder could not be emptied\n");
				std::abort();
			}
			return m_fixture;
		}

		void RequireOutsideUnchanged() const { fuzz::RequireOutsideUnchanged(m_fixture, m_outside); }

	private:
		kvex::test::FolderCardFixture m_fixture;
		kvex::test::FolderCardFixture::Snapshot m_outside = m_fixture.TakeOutsideSnapshot();
	};
} // namespace fuzz
