/*
 * Exercises the small string classes through their public methods: when text stays in the inline
 * buffer, how a heap buffer grows, and what happens when the source of a change lies inside the
 * string itself. The tests watch data(), capacity() and is_on_heap() to see whether storage moved.
 * Two variadic helpers turn ordinary arguments into a va_list for the printf-style methods, and a
 * third checks the final NUL. Capacities are compared exactly, so a new growth policy fails here
 * even when the text is right.
 */
#include "common/SmallString.h"

#include "AssertionCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	// The attribute goes on a separate declaration because GCC rejects it after the parameter list
	// of a definition. Positions 2 and 3 let the compiler check the arguments against the format.
	void AddPrintf(SmallStringBase& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
	void AddPrintf(SmallStringBase& s, const char* format, ...)
	{
		va_list args;
		va_start(args, format);
		s.add_vprintf(format, args);
		va_end(args);
	}

	void SetPrintf(SmallStringBase& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
	void SetPrintf(SmallStringBase& s, const char* format, ...)
	{
		va_list args;
		va_start(args, format);
		s.set_vprintf(format, args);
		va_end(args);
	}

	// Capacity counts the terminator, so length + 1 may equal it but never exceed it.
	void ExpectTerminated(const SmallStringBase& s)
	{
		EXPECT_EQ(s.data()[s.length()], '\0');
		EXPECT_LE(s.length() + 1, s.capacity());
	}
} // namespace

TEST(SmallString, InlineCapacitiesAreNPlusOne)
{
	EXPECT_EQ(InlineSmallString<64>().capacity(), 65u);
	EXPECT_EQ(InlineSmallString<256>().capacity(), 257u);
	EXPECT_EQ(InlineSmallString<512>().capacity(), 513u);
	const SmallString<256> s;
	EXPECT_FALSE(s.is_on_heap());
	EXPECT_EQ(s.length(), 0u);
	EXPECT_STREQ(s.c_str(), "");
}

TEST(SmallString, InlineBufferUsedToTheLastByteThenDoubles)
{
	InlineSmallString<64> s;
	const char* inlineBuffer = s.data();
	for (int i = 0; i < 64; i++)
		s.add_char(static_cast<char>('a' + i % 26));
	EXPECT_FALSE(s.is_on_heap());
	EXPECT_EQ(s.data(), inlineBuffer);
	EXPECT_EQ(s.capacity(), 65u);
	const std::string first64(s.as_view());

	s.add_char('!');
	EXPECT_TRUE(s.is_on_heap());
	EXPECT_NE(s.data(), inlineBuffer);
	// Twice the inline capacity, plus the terminator.
	EXPECT_EQ(s.capacity(), 131u);
	EXPECT_EQ(s.as_view(), first64 + "!");
	ExpectTerminated(s);
}

TEST(SmallString, GrowthTakesTheLargerOfDoubleAndRequired)
{
	struct Case
	{
		std::uint32_t appended;
		std::uint32_t capacity;
	};
	// Starting from 257 bytes, 300 characters need 301, less than the doubled 514, so the result
	// is 514 + 1 = 515. With 514 characters the need is 515, which beats 514 and gives 516.
	const Case cases[] = {
		{256, 257},  // fits inline
		{300, 515},  // twice 257, plus the terminator
		{513, 515},
		{514, 516},  // the required size wins, plus the terminator
		{600, 602},
	};
	for (const Case& c : cases)
	{
		SmallString<256> s;
		s.add_view(std::string(c.appended, 'x'));
		EXPECT_EQ(s.capacity(), c.capacity) << c.appended;
		EXPECT_EQ(s.length(), c.appended);
		ExpectTerminated(s);
	}

	// Repeated appends grow geometrically.
	SmallString<64> s;
	int growths = 0;
	std::uint32_t capacity = s.capacity();
	for (int i = 0; i < 100000; i++)
	{
		s.add_char('y');
		if (s.capacity() != capacity)
		{
			growths++;
			EXPECT_EQ(s.capacity(), capacity * 2 + 1);
			capacity = s.capacity();
		}
	}
	// Each step turns c into 2c + 1: 65, 131, 263 and so on, reaching 67583 after ten steps and
	// 135167 after eleven, the first size with room for 100,000 characters.
	EXPECT_LE(growths, 11);
	EXPECT_EQ(s.tally_char('y'), 100000u);
}

TEST(SmallString, ReserveAndGrowFor)
{
	SmallString<64> s("abc");
	s.reserve(10);
	EXPECT_EQ(s.capacity(), 65u);
	EXPECT_FALSE(s.is_on_heap());
	// An explicit reserve takes exactly the size asked for plus the terminator; doubling would
	// have given 131.
	s.reserve(100);
	EXPECT_EQ(s.capacity(), 101u);
	EXPECT_TRUE(s.is_on_heap());
	EXPECT_EQ(s.as_view(), "abc");
	s.reserve(50); // never shrinks
	EXPECT_EQ(s.capacity(), 101u);
	// The count is added to the current length: 3 + 97 + 1 = 101 just fits, while 98 needs 102 and
	// so doubles 101 to 202, plus one.
	s.grow_for(97);
	EXPECT_EQ(s.capacity(), 101u);
	s.grow_for(98);
	EXPECT_EQ(s.capacity(), 203u);
	EXPECT_EQ(s.as_view(), "abc");
}

TEST(SmallString, SettersReplace)
{
	SmallString<64> s("previous text");
	s.set_cstr("one");
	EXPECT_EQ(s.as_view(), "one");
	s.set_chars("twoXX", 3);
	EXPECT_EQ(s.as_view(), "two");
	s.set_view(std::string_view("three\0four", 10));
	EXPECT_EQ(s.length(), 10u);
	EXPECT_TRUE(s.same_as_view(std::string_view("three\0four", 10)));
	s.set_std_string(std::string("four"));
	EXPECT_EQ(s.as_view(), "four");
	EXPECT_EQ(&s.replace_with_view("five"), &s);
	EXPECT_EQ(s.as_view(), "five");
	SmallString<256> other("six");
	s.set_copy(other);
	EXPECT_EQ(s.as_view(), "six");
	s.set_cstr("");
	EXPECT_TRUE(s.empty());
	ExpectTerminated(s);
}

TEST(SmallString, SelfAssignmentLeavesItUnchanged)
{
	SmallString<64> s("self");
	s.set_copy(s);
	EXPECT_EQ(s.as_view(), "self");
	// Going through a base reference picks the base class's assignment instead of the derived one,
	// and that one must also cope with being given itself.
	SmallStringBase& base = s;
	base = base;
	EXPECT_EQ(s.as_view(), "self");

	SmallString<64> heap(std::string(100, 'h'));
	heap = heap;
	EXPECT_EQ(heap.as_view(), std::string(100, 'h'));
}

TEST(SmallString, SourcesInsideTheOwnBuffer)
{
	// Appending a string to itself grows the buffer while the source points into it.
	SmallString<64> s(std::string(60, 'a') + "bcde");
	const std::string before(s.as_view());
	// The 64 characters fill the inline buffer, so this append must move the text to the heap and
	// still read the source correctly.
	s.add_view(s.as_view());
	EXPECT_EQ(s.as_view(), before + before);
	s.add_small_string(s);
	EXPECT_EQ(s.as_view(), before + before + before + before);

	// Replacing with a piece of itself, at the start and further in.
	SmallString<64> t("hello world");
	t.set_view(t.as_view().substr(0, 5));
	EXPECT_EQ(t.as_view(), "hello");
	// The source lies two bytes above the target and overlaps it, which memcpy does not allow; the
	// copy has to behave like memmove.
	t.set_view(t.as_view().substr(2));
	EXPECT_EQ(t.as_view(), "llo");
	t.set_cstr(t.c_str() + 1);
	EXPECT_EQ(t.as_view(), "lo");
	ExpectTerminated(t);

	SmallString<64> u("text");
	SetPrintf(u, "[%s]", u.c_str());
	EXPECT_EQ(u.as_view(), "[text]");

	SmallString<64> v(std::string(300, 'v'));
	// The view must stay readable, and the printed length stay at 300, although the 304 new
	// characters make the string grow.
	v.AppendFormatted("{}|{}", v.as_view(), v.length());
	EXPECT_EQ(v.as_view(), std::string(300, 'v') + std::string(300, 'v') + "|300");
}

TEST(SmallString, Appends)
{
	SmallString<64> s;
	s.add_char('a');
	s.add_cstr("bc");
	s.add_std_string(std::string("de"));
	s.add_view("fg");
	SmallString<256> other("hi");
	s.add_small_string(other);
	EXPECT_EQ(s.as_view(), "abcdefghi");

	// Appending nothing does not reallocate.
	SmallString<64> full(std::string(64, 'f'));
	const char* buffer = full.data();
	full.add_view("");
	full.add_cstr("");
	EXPECT_EQ(full.data(), buffer);
	EXPECT_FALSE(full.is_on_heap());
}

TEST(SmallString, AddVprintf)
{
	SmallString<256> s("pre:");
	AddPrintf(s, "%d-%s-%05.1f", 42, "x", 3.14159);
	EXPECT_EQ(s.as_view(), "pre:42-x-003.1");

	// Longer than the 1024-byte stack buffer: formatted again into 2048, 4096 and 8192 bytes.
	const std::string big(5000, 'z');
	SmallString<256> t("<");
	// Every new attempt needs a fresh copy of the argument list, since vsnprintf leaves the list
	// it used indeterminate.
	AddPrintf(t, "%s>%d", big.c_str(), 7);
	EXPECT_EQ(t.as_view(), "<" + big + ">7");
	EXPECT_EQ(t.length(), 5003u);
	ExpectTerminated(t);

	// Right at the stack buffer's edge.
	for (const std::size_t n : {1021u, 1022u, 1023u, 1024u, 1025u, 2047u})
	{
		// 1023 is the longest text that fits 1024 bytes with its terminator, and 2047 the longest
		// for 2048; an off-by-one there would lose the last character.
		SmallString<64> u;
		AddPrintf(u, "%s", std::string(n, 'e').c_str());
		EXPECT_EQ(u.length(), n);
		EXPECT_EQ(u.tally_char('e'), n);
	}

	SmallString<64> empty("keep");
	AddPrintf(empty, "%s", "");
	EXPECT_EQ(empty.as_view(), "keep");

	SmallString<64> replaced("old");
	SetPrintf(replaced, "new %u", 5u);
	EXPECT_EQ(replaced.as_view(), "new 5");
}

TEST(SmallString, AddVprintfFormatterErrorAppendsNothing)
{
	// A wide string that cannot be converted makes vsnprintf fail (negative result) in the C
	// locale; doubling the buffer cannot cure that, so nothing is appended and the call returns.
	const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
	SmallString<64> s("before");
	AddPrintf(s, "%ls", bad);
	EXPECT_EQ(s.as_view(), "before");
}

TEST(SmallString, AppendFormatted)
{
	SmallString<64> s("n=");
	s.AppendFormatted("{} {:04X} {}", 12, 0xBEEFu, "end");
	EXPECT_EQ(s.as_view(), "n=12 BEEF end");

	// More than the 256-character staging buffer.
	SmallString<64> t;
	t.AppendFormatted("{:>600}", "r");
	EXPECT_EQ(t.length(), 600u);
	EXPECT_EQ(t.as_view().back(), 'r');
	EXPECT_EQ(t.tally_char(' '), 599u);
	ExpectTerminated(t);
}

TEST(SmallString, ViewsAndComparisons)
{
	SmallString<64> empty;
	// An empty string gives a view with a null pointer, unlike c_str(), which points at an empty
	// text. Callers must look at the view's size before touching its data.
	EXPECT_EQ(empty.as_view().data(), nullptr);
	EXPECT_EQ(empty.as_view().size(), 0u);
	EXPECT_TRUE(empty.same_as_cstr(""));
	EXPECT_FALSE(empty.same_as_cstr("x"));
	EXPECT_TRUE(empty.same_as_view({}));
	EXPECT_TRUE(empty.same_as_std_string(""));

	SmallString<64> a("abc");
	SmallString<256> b("abc");
	SmallString<64> c("abd");
	EXPECT_TRUE(a.same_as(b));
	EXPECT_FALSE(a.same_as(c));
	EXPECT_FALSE(a.same_as(empty));
	EXPECT_TRUE(empty.same_as(SmallString<256>()));
	EXPECT_TRUE(a.same_as_cstr("abc"));
	EXPECT_FALSE(a.same_as_cstr("ab"));
	EXPECT_TRUE(a.same_as_view("abc"));
	EXPECT_FALSE(a.same_as_view("abcd"));
	EXPECT_FALSE(a.same_as_std_string("ab"));

	SmallString<64> mississippi("mississippi");
	EXPECT_EQ(mississippi.tally_char('s'), 4u);
	EXPECT_EQ(mississippi.tally_char('x'), 0u);
}

TEST(SmallString, MakeEmptyKeepsTheHeapBuffer)
{
	SmallString<64> s(std::string(200, 'l'));
	ASSERT_TRUE(s.is_on_heap());
	const char* heap = s.data();
	const std::uint32_t capacity = s.capacity();
	s.make_empty();
	EXPECT_TRUE(s.empty());
	EXPECT_STREQ(s.c_str(), "");
	// The five characters would fit inline, yet the text goes into the heap block that is already
	// there.
	s.set_cstr("short");
	EXPECT_EQ(s.data(), heap);
	EXPECT_EQ(s.capacity(), capacity);
	EXPECT_TRUE(s.is_on_heap());
	EXPECT_EQ(s.as_view(), "short");
}

TEST(SmallString, CopiesAreIndependent)
{
	SmallString<64> a(std::string(100, 'a'));
	SmallString<64> b(a);
	EXPECT_NE(a.data(), b.data());
	b.add_char('b');
	EXPECT_EQ(a.length(), 100u);
	EXPECT_EQ(b.length(), 101u);
	SmallString<256> c;
	c = a;
	EXPECT_TRUE(c.same_as(a));
	EXPECT_FALSE(c.is_on_heap());
}

TEST(SmallString, ImpossibleSizeGoesToTheAssertionHandlerAndKeepsTheText)
{
	// 32-bit lengths: asking for 2^32 bytes or more cannot be met. With the handler returning, the
	// string must stay as it was instead of writing past its buffer.
	struct Case
	{
		const char* what;
		void (*grow)(SmallStringBase&);
	};
	// Each request reaches 2^32 once the length or terminator is added. The last one is the
	// subtlest: in 32 bits 0xFFFFFFFD + 3 wraps to 0 and 0xFFFFFFFD + 100 wraps to 97, which would
	// look as if it already fitted.
	const Case cases[] = {
		{"reserve", [](SmallStringBase& s) { s.reserve(0xFFFFFFFFu); }},
		{"grow_for", [](SmallStringBase& s) { s.grow_for(0xFFFFFFFFu); }},
		{"grow_for past the length", [](SmallStringBase& s) { s.grow_for(0xFFFFFFFFu - 2); }},
	};
	for (const Case& c : cases)
	{
		// Length 3 starts inline and 100 on the heap, so a failed request is checked against both
		// kinds of storage.
		for (const std::uint32_t length : {3u, 100u})
		{
			SmallString<64> s(std::string(length, 'k'));
			const std::uint32_t capacity = s.capacity();
			kvex::test::AssertionCapture capture;
			c.grow(s);
			const auto records = capture.records();
			ASSERT_EQ(records.size(), 1u) << c.what;
			EXPECT_EQ(records[0].function, "SmallStringBase::reserve");
			EXPECT_EQ(records[0].message, "Memory allocation failed.");
			EXPECT_EQ(s.as_view(), std::string(length, 'k')) << c.what;
			EXPECT_EQ(s.capacity(), capacity) << c.what;

			// Still usable afterwards.
			s.add_char('!');
			EXPECT_EQ(s.length(), length + 1);
			ExpectTerminated(s);
		}
	}
}
