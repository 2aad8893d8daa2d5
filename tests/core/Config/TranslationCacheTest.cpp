/*
 * Checks the translation lookups mainly through the pointers they return: the same context and
 * message must give one stored, null-terminated text, whichever lookup function asks. The tests
 * expect each message back unchanged, so equal contents prove little about storage and pointer
 * comparisons carry the rest. All lookups in the process share one buffer, so the test of the
 * unallocated state runs in its own process. The later tests fill that buffer until it starts over
 * and look texts up from eight threads at once.
 */
#include "core/Config/TranslationCache.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(TranslationCache, SameTextGivesTheSamePointer)
{
	const std::string_view first = Host::LookupTranslationString("GS", "Saving screenshot to '{}'.");
	const std::string_view second = Host::LookupTranslationString("GS", "Saving screenshot to '{}'.");
	EXPECT_EQ(first, "Saving screenshot to '{}'.");
	EXPECT_EQ(first.data(), second.data());
	// The view's size leaves out the terminator, so the character just past its end shows that the
	// text can be handed on as a C string.
	EXPECT_EQ(first.data()[first.size()], '\0');

	const char* text = Host::TranslatedCText("GS", "Saving screenshot to '{}'.");
	EXPECT_EQ(text, first.data());
	EXPECT_EQ(Host::TranslatedView("GS", "Saving screenshot to '{}'.").data(), first.data());
	EXPECT_EQ(Host::TranslatedCopy("GS", "Saving screenshot to '{}'."), "Saving screenshot to '{}'.");
}

TEST(TranslationCache, EachContextKeepsItsOwnText)
{
	const std::string_view gs = Host::LookupTranslationString("GS", "Off");
	const std::string_view pad = Host::LookupTranslationString("Pad", "Off");
	EXPECT_EQ(gs, "Off");
	EXPECT_EQ(pad, "Off");
	// The contents are equal, so only the differing pointers show that the context is part of the
	// key.
	EXPECT_NE(gs.data(), pad.data());
	EXPECT_EQ(Host::LookupTranslationString("Pad", "Off").data(), pad.data());
}

TEST(TranslationCache, EmptyMessageIsAnEmptyText)
{
	const char* text = Host::TranslatedCText("GS", "");
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text[0], '\0');
	EXPECT_TRUE(Host::LookupTranslationString("Any", "").empty());
	EXPECT_EQ(Host::TranslatedCopy("Any", ""), "");
}

TEST(TranslationCache, EmptyMessageAllocatesNothing)
{
	// Runs in a fresh process, so that no earlier lookup has made the buffer.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The child exits with 0 only if the empty message left the buffer unallocated and the lookup
	// of "x" then allocated it. The second half shows that the probe can report true at all.
	EXPECT_EXIT(
		{
			const char* text = Host::TranslatedCText("GS", "");
			const bool fine = text && text[0] == '\0' && !Host::Internal::TranslationBufferAllocated();
			Host::TranslatedCText("GS", "x");
			std::exit(fine && Host::Internal::TranslationBufferAllocated() ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

TEST(TranslationCache, StartingOverForgetsEveryEarlierText)
{
	// Distinct 64 KiB texts fill the 4 MiB buffer after at most 64 of them.
	auto text_of = [](int i) {
		// The letters repeat every 26 texts, so the number at the end keeps them distinct: texts 0
		// and 26 are both all 'a' but end in "0" and "26".
		std::string text(64 * 1024, static_cast<char>('a' + i % 26));
		text += std::to_string(i);
		return text;
	};

	const std::string first = text_of(0);
	Host::LookupTranslationString("Fill", first);

	kvex::test::LogCapture log;
	// The limit of 200 ends the loop if no warning ever comes, and the check after it then fails
	// on the empty log. Otherwise i stops one past the text whose lookup logged.
	int i = 1;
	for (; i < 200 && log.text().empty(); i++)
		Host::LookupTranslationString("Fill", text_of(i));
	ASSERT_EQ(log.text(), "WARNING: Clearing translation string cache, it might need to be larger.\n");

	// The first text's place now holds later texts; its lookup must not return them.
	EXPECT_EQ(Host::LookupTranslationString("Fill", first), first);
	// Covers every text of the loop, including the one that logged the warning. Contents are
	// compared, not pointers, since a text may have moved.
	for (int j = 1; j < i; j++)
		EXPECT_EQ(Host::LookupTranslationString("Fill", text_of(j)), text_of(j)) << j;
}

TEST(TranslationCache, ManyThreadsTranslateTheSameAndDifferentTexts)
{
	std::vector<std::thread> threads;
	// Sized before any thread starts. Each thread appends only to its own inner vector, so the
	// recording needs no lock.
	std::vector<std::vector<const char*>> pointers(8);
	for (int t = 0; t < 8; t++)
	{
		threads.emplace_back([t, &pointers] {
			for (int i = 0; i < 300; i++)
			{
				// The shared text makes the threads compete for one entry, while the own text
				// mixes other insertions in between.
				const std::string shared = "shared " + std::to_string(i);
				const std::string own = "thread " + std::to_string(t) + " text " + std::to_string(i);
				const std::string_view a = Host::LookupTranslationString("Threads", shared);
				const std::string_view b = Host::LookupTranslationString("Threads", own);
				EXPECT_EQ(a, shared);
				EXPECT_EQ(b, own);
				pointers[t].push_back(a.data());
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();

	// A text stored by one thread is the one every other thread is handed, also when several
	// missed it at the same time.
	for (int i = 0; i < 300; i++)
	{
		const char* settled = Host::LookupTranslationString("Threads", "shared " + std::to_string(i)).data();
		int same = 0;
		for (const auto& list : pointers)
			same += (list[i] == settled);
		// All eight recorded pointers must match. A thread that had been handed a private copy
		// would bring the count down to 7.
		EXPECT_EQ(same, 8) << i;
	}
}
