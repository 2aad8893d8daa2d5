// The versioned freeze stream: its two byte streams with their bounded seeks and the vector's
// growth, values and strings written and read back, the sticky error flag of short reads and
// writes, markers, and strings whose stored length lies.

#include "core/VMManager/StateWrapper.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<std::uint8_t>;

	// Everything a writing wrapper produced.
	template <typename Fill>
	Bytes Written(Fill fill)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write);
		fill(sw);
		EXPECT_FALSE(sw.HasError());
		return stream.GetBuffer();
	}

	TEST(StateWrapper, FixedWidthValuesAreLittleEndianAndReadBack)
	{
		std::uint8_t u8 = 0x12;
		std::uint16_t u16 = 0x3456;
		std::uint32_t u32 = 0x789abcde;
		std::int32_t s32 = -2;
		std::uint64_t u64 = 0x0102030405060708;
		std::int64_t s64 = -0x1122334455667788;
		bool flag = true;
		const Bytes bytes = Written([&](StateWrapper& sw) {
			sw.Transfer(u8);
			sw.Transfer(u16);
			sw.Transfer(u32);
			sw.Transfer(s32);
			sw.Transfer(u64);
			sw.Transfer(s64);
			sw.TransferByte(flag);
		});
		const Bytes expected = {0x12, 0x56, 0x34, 0xde, 0xbc, 0x9a, 0x78, 0xfe, 0xff, 0xff, 0xff, 0x08, 0x07, 0x06, 0x05,
			0x04, 0x03, 0x02, 0x01, 0x78, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01};
		EXPECT_EQ(bytes, expected);

		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		std::uint8_t r8 = 0;
		std::uint16_t r16 = 0;
		std::uint32_t r32 = 0;
		std::int32_t rs32 = 0;
		std::uint64_t r64 = 0;
		std::int64_t rs64 = 0;
		bool rflag = false;
		sw.Transfer(r8);
		sw.Transfer(r16);
		sw.Transfer(r32);
		sw.Transfer(rs32);
		sw.Transfer(r64);
		sw.Transfer(rs64);
		sw.TransferByte(rflag);
		EXPECT_FALSE(sw.HasError());
		EXPECT_EQ(r8, u8);
		EXPECT_EQ(r16, u16);
		EXPECT_EQ(r32, u32);
		EXPECT_EQ(rs32, s32);
		EXPECT_EQ(r64, u64);
		EXPECT_EQ(rs64, s64);
		EXPECT_TRUE(rflag);
		EXPECT_EQ(stream.GetPosition(), bytes.size());
	}

	TEST(StateWrapper, AnyNonZeroByteReadsAsTrue)
	{
		const Bytes bytes = {0x00, 0x01, 0x02, 0xff};
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), 4);
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		std::vector<bool> read;
		for (int i = 0; i < 4; i++)
		{
			bool value = i == 0;
			sw.TransferByte(value);
			read.push_back(value);
		}
		EXPECT_EQ(read, (std::vector<bool>{false, true, true, true}));
		// A failed read yields false.
		bool value = true;
		sw.TransferByte(value);
		EXPECT_FALSE(value);
		EXPECT_TRUE(sw.HasError());
	}

	TEST(StateWrapper, StringsAreALengthAndTheirBytesAndStopAtANul)
	{
		std::string abc = "abc";
		EXPECT_EQ(Written([&](StateWrapper& sw) { sw.TransferString(abc); }), (Bytes{3, 0, 0, 0, 'a', 'b', 'c'}));

		struct Case
		{
			Bytes stored;
			std::string expected;
			bool error;
		};
		const Case cases[] = {
			{{3, 0, 0, 0, 'a', 'b', 'c'}, "abc", false},
			{{0, 0, 0, 0}, "", false},
			// An embedded NUL cuts the string; the bytes after it are still consumed.
			{{5, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 0x2a}, "ab", false},
			// Fewer bytes than the length: zeros, so nothing.
			{{5, 0, 0, 0, 'a', 'b'}, "", true},
			// A length cut short.
			{{5, 0}, "", true},
		};
		for (const Case& c : cases)
		{
			StateWrapper::ReadOnlyMemoryStream stream(c.stored.data(), static_cast<std::uint32_t>(c.stored.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read);
			std::string value = "previous";
			sw.TransferString(value);
			EXPECT_EQ(value, c.expected) << c.stored.size();
			EXPECT_EQ(sw.HasError(), c.error) << c.stored.size();
		}

		// The writer cuts its own string at the NUL too, after writing all of it.
		std::string embedded("ab\0cd", 5);
		EXPECT_EQ(Written([&](StateWrapper& sw) { sw.TransferString(embedded); }), (Bytes{5, 0, 0, 0, 'a', 'b', 0, 'c', 'd'}));
		EXPECT_EQ(embedded, "ab");
	}

	TEST(StateWrapper, AStoredLengthBeyondTheStreamAllocatesNoMoreThanTheStreamHolds)
	{
		// 0xFFFFFFFF would ask for 4 GiB; the stream holds 20 bytes.
		Bytes stored = {0xff, 0xff, 0xff, 0xff};
		stored.resize(24, 'x');
		StateWrapper::ReadOnlyMemoryStream stream(stored.data(), static_cast<std::uint32_t>(stored.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		std::string value;
		sw.TransferString(value);
		EXPECT_TRUE(sw.HasError());
		EXPECT_EQ(value, "");
		EXPECT_LT(value.capacity(), 64u * 1024u);
		EXPECT_EQ(stream.GetPosition(), stored.size());

		// A long string that is really there comes back whole.
		std::string text(10000, '\0');
		for (std::size_t i = 0; i < text.size(); i++)
			text[i] = static_cast<char>('a' + i % 26);
		std::string copy = text;
		const Bytes bytes = Written([&](StateWrapper& w) { w.TransferString(copy); });
		StateWrapper::ReadOnlyMemoryStream back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		StateWrapper reader(&back, StateWrapper::Mode::Read);
		std::string read;
		reader.TransferString(read);
		EXPECT_FALSE(reader.HasError());
		EXPECT_EQ(read, text);
	}

	TEST(StateWrapper, AShortReadZeroesTheValueAndEveryLaterRead)
	{
		const Bytes bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		std::uint32_t first = 0;
		sw.Transfer(first);
		EXPECT_EQ(first, 0x44332211u);
		std::uint32_t cut = 0xdeadbeef;
		sw.Transfer(cut);
		EXPECT_EQ(cut, 0u);
		EXPECT_TRUE(sw.HasError());

		// Bytes are there again after a seek, but the wrapper has failed: zeros from now on.
		ASSERT_TRUE(stream.SeekAbsolute(0));
		std::uint16_t later = 0xffff;
		sw.Transfer(later);
		EXPECT_EQ(later, 0u);
		std::uint8_t block[3] = {1, 2, 3};
		sw.TransferBytes(block, sizeof(block));
		EXPECT_EQ(block[0] | block[1] | block[2], 0);
		EXPECT_EQ(stream.GetPosition(), 0u);
		EXPECT_TRUE(sw.HasError());
	}

	TEST(StateWrapper, AWriterOverAReadOnlyStreamFailsAtOnceAndWritesNothingMore)
	{
		const Bytes bytes(8, 0);
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		EXPECT_EQ(stream.Write(bytes.data(), 4), 0u);
		StateWrapper sw(&stream, StateWrapper::Mode::Write);
		std::uint32_t value = 7;
		sw.Transfer(value);
		EXPECT_TRUE(sw.HasError());
		EXPECT_EQ(value, 7u) << "a writer never changes what it writes";
		EXPECT_FALSE(sw.CheckMarker("Sio0"));
		EXPECT_EQ(stream.GetPosition(), 0u);
	}

	TEST(StateWrapper, MarkersMatchOrLogTheMismatchWithoutFailing)
	{
		const Bytes bytes = Written([](StateWrapper& sw) {
			EXPECT_TRUE(sw.CheckMarker("Sio0"));
			std::uint32_t after = 0x2a;
			sw.Transfer(after);
		});
		EXPECT_EQ(bytes, (Bytes{4, 0, 0, 0, 'S', 'i', 'o', '0', 0x2a, 0, 0, 0}));

		{
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read);
			kvex::test::LogCapture log;
			EXPECT_TRUE(sw.CheckMarker("Sio0"));
			EXPECT_EQ(log.text(), "");
		}

		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read);
		kvex::test::LogCapture log(LogLevel::Info);
		EXPECT_FALSE(sw.CheckMarker("Sio2"));
		EXPECT_EQ(log.text(), "Marker mismatch at offset 8: found 'Sio0' expected 'Sio2'\n");
		EXPECT_FALSE(sw.HasError());
		// The stream goes on after the marker.
		std::uint32_t after = 0;
		sw.Transfer(after);
		EXPECT_EQ(after, 0x2au);

		// A failed wrapper fails every marker, silently.
		std::uint32_t past_end = 0;
		sw.Transfer(past_end);
		ASSERT_TRUE(sw.HasError());
		ASSERT_TRUE(stream.SeekAbsolute(0));
		EXPECT_FALSE(sw.CheckMarker("Sio0"));
		EXPECT_EQ(log.lines().size(), 1u);
	}

	TEST(StateWrapper, SeeksStayWithinTheStream)
	{
		const Bytes ten(10, 0);
		auto read_only = [&] { return std::make_unique<StateWrapper::ReadOnlyMemoryStream>(ten.data(), 10); };
		auto vector = [&] {
			auto stream = std::make_unique<StateWrapper::VectorMemoryStream>();
			stream->Write(ten.data(), 10);
			return stream;
		};
		const std::vector<std::unique_ptr<StateWrapper::IStream>> streams = [&] {
			std::vector<std::unique_ptr<StateWrapper::IStream>> list;
			list.push_back(read_only());
			list.push_back(vector());
			return list;
		}();
		for (const auto& stream : streams)
		{
			ASSERT_TRUE(stream->SeekAbsolute(3));
			EXPECT_FALSE(stream->SeekRelative(-5));
			EXPECT_EQ(stream->GetPosition(), 3u);
			EXPECT_TRUE(stream->SeekRelative(-3));
			EXPECT_EQ(stream->GetPosition(), 0u);
			EXPECT_TRUE(stream->SeekAbsolute(10)) << "to exactly the size";
			EXPECT_FALSE(stream->SeekAbsolute(11));
			EXPECT_FALSE(stream->SeekRelative(1));
			EXPECT_EQ(stream->GetPosition(), 10u);
			EXPECT_FALSE(stream->SeekRelative(INT32_MIN));
			EXPECT_TRUE(stream->SeekRelative(-10));
			EXPECT_TRUE(stream->SeekRelative(7));
			EXPECT_FALSE(stream->SeekRelative(INT32_MAX));
			EXPECT_EQ(stream->GetPosition(), 7u);
			// A read near the end copies what is left.
			std::uint8_t buffer[8];
			EXPECT_EQ(stream->Read(buffer, sizeof(buffer)), 3u);
			EXPECT_EQ(stream->GetPosition(), 10u);
		}
	}

	TEST(StateWrapper, TheVectorStreamGrowsByItsSizeUpTo4KiBAndOverwritesInPlace)
	{
		struct Step
		{
			std::uint32_t write;
			std::size_t size;
			std::size_t capacity;
		};
		struct Case
		{
			std::uint32_t reserve;
			std::vector<Step> steps;
		};
		const Case cases[] = {
			// Doubling while small: every write past the end raises the capacity to twice the size
			// it found.
			{0, {{10, 10, 10}, {1, 11, 20}, {9, 20, 22}, {1, 21, 40}}},
			// A write larger than the growth sizes the vector to its end.
			{0, {{10, 10, 10}, {100, 110, 110}}},
			// Past 4 KiB the step is 4 KiB.
			{0, {{5000, 5000, 5000}, {1, 5001, 9096}}},
			// The controller and USB entries reserve 16 KiB: small states stay in it.
			{16384, {{100, 100, 16384}, {100, 200, 16384}, {5000, 5200, 16384}, {12000, 17200, 17200}}},
		};
		const Bytes source(12000, 0x5a);
		for (const Case& c : cases)
		{
			StateWrapper::VectorMemoryStream stream(c.reserve);
			for (const Step& step : c.steps)
			{
				EXPECT_EQ(stream.Write(source.data(), step.write), step.write);
				EXPECT_EQ(stream.GetBuffer().size(), step.size);
				EXPECT_EQ(stream.GetBuffer().capacity(), step.capacity) << "after writing to " << step.size;
				EXPECT_EQ(stream.GetPosition(), step.size);
			}
		}

		// Overwriting in place, then past the end from inside.
		StateWrapper::VectorMemoryStream stream;
		const Bytes first = {1, 2, 3, 4};
		const Bytes second = {9, 8, 7};
		stream.Write(first.data(), 4);
		ASSERT_TRUE(stream.SeekAbsolute(1));
		stream.Write(second.data(), 2);
		EXPECT_EQ(stream.GetBuffer(), (Bytes{1, 9, 8, 4}));
		ASSERT_TRUE(stream.SeekAbsolute(3));
		stream.Write(second.data(), 3);
		EXPECT_EQ(stream.GetBuffer(), (Bytes{1, 9, 8, 9, 8, 7}));
		EXPECT_EQ(stream.GetPosition(), 6u);
		ASSERT_TRUE(stream.SeekAbsolute(0));
		std::uint8_t back[6];
		EXPECT_EQ(stream.Read(back, 6), 6u);
		EXPECT_EQ(Bytes(back, back + 6), stream.GetBuffer());
	}
} // namespace
