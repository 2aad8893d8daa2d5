// Save-state blocks read through the versioned freeze stream, as the serial ports, controllers
// and USB read them from a loaded state. Besides running clean under the sanitizers, a read must
// keep its promises: once the wrapper fails every later value is zero or empty, no string is
// longer than the block, and the values read write back and read again to the same.
//
// Input: up to SCRIPT_LENGTH leading bytes choose the transfers (one byte each, ended early by a
// 0xff byte); the rest is the block.

#include "core/VMManager/StateWrapper.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace
{
	constexpr std::size_t SCRIPT_LENGTH = 24;
	constexpr std::uint8_t SCRIPT_END = 0xff;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_state_wrapper: broken promise: %s\n", what);
			std::abort();
		}
	}

	using Value = std::variant<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, bool, std::vector<std::uint8_t>,
		std::string>;

	bool IsZero(const Value& value)
	{
		return std::visit(
			[](const auto& v) {
				using T = std::decay_t<decltype(v)>;
				if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
				{
					for (const std::uint8_t byte : v)
					{
						if (byte != 0)
							return false;
					}
					return true;
				}
				else if constexpr (std::is_same_v<T, std::string>)
				{
					return v.empty();
				}
				else
				{
					return v == T{};
				}
			},
			value);
	}

	// A value read goes in over a preset that is not zero, so that a zero comes from the wrapper.
	template <typename T>
	void TransferValue(StateWrapper& sw, Value& value, T preset)
	{
		if (sw.IsReading())
			value = preset;
		T& v = std::get<T>(value);
		if constexpr (std::is_same_v<T, bool>)
			sw.TransferByte(v);
		else
			sw.Transfer(v);
	}

	// Runs the script through a wrapper: when writing, the values given; when reading, the values
	// read. A marker gives whether it matched.
	std::vector<Value> Run(StateWrapper& sw, const std::vector<std::uint8_t>& script, std::vector<Value> values)
	{
		std::vector<Value> result;
		for (std::size_t i = 0; i < script.size(); i++)
		{
			const std::uint8_t op = script[i];
			Value value = sw.IsWriting() ? values[i] : Value{};
			switch (op & 7)
			{
				case 0: TransferValue<std::uint8_t>(sw, value, 0xa5); break;
				case 1: TransferValue<std::uint16_t>(sw, value, 0xa5a5); break;
				case 2: TransferValue<std::uint32_t>(sw, value, 0xa5a5a5a5); break;
				case 3: TransferValue<std::uint64_t>(sw, value, ~std::uint64_t{0}); break;
				case 4: TransferValue<bool>(sw, value, true); break;
				case 5:
				{
					if (sw.IsReading())
						value = std::vector<std::uint8_t>(op >> 3, 0xa5);
					auto& bytes = std::get<std::vector<std::uint8_t>>(value);
					sw.TransferBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
					break;
				}
				case 6:
				{
					if (sw.IsReading())
						value = std::string("previous");
					sw.TransferString(std::get<std::string>(value));
					break;
				}
				default:
				{
					const bool matched = sw.CheckMarker("Sio0");
					if (sw.IsReading())
						value = matched;
					break;
				}
			}
			result.push_back(std::move(value));
		}
		return result;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	std::vector<std::uint8_t> script;
	std::size_t at = 0;
	while (at < size && script.size() < SCRIPT_LENGTH)
	{
		const std::uint8_t op = data[at++];
		if (op == SCRIPT_END)
			break;
		script.push_back(op);
	}
	const std::uint8_t* block = data + at;
	const std::uint32_t block_size = static_cast<std::uint32_t>(size - at);

	StateWrapper::ReadOnlyMemoryStream stream(block, block_size);
	StateWrapper reader(&stream, StateWrapper::Mode::Read);
	std::vector<Value> read;
	bool failed = false;
	for (std::size_t i = 0; i < script.size(); i++)
	{
		std::vector<Value> one = Run(reader, {script[i]}, {});
		if (failed)
			Require(IsZero(one[0]), "a failed wrapper reads only zeros");
		if (const std::string* text = std::get_if<std::string>(&one[0]))
			Require(text->size() <= block_size, "no string is longer than the block");
		Require(stream.GetPosition() <= block_size, "the stream stays within the block");
		failed = reader.HasError();
		read.push_back(std::move(one[0]));
	}
	if (reader.HasError())
		return 0;

	// What was read writes back and reads again to the same values. A marker is written as the
	// marker, so one that did not match reads back as matching.
	StateWrapper::VectorMemoryStream rewritten;
	StateWrapper writer(&rewritten, StateWrapper::Mode::Write);
	Run(writer, script, read);
	Require(!writer.HasError(), "values read write back");
	StateWrapper::ReadOnlyMemoryStream back(rewritten.GetBuffer().data(), static_cast<std::uint32_t>(rewritten.GetBuffer().size()));
	StateWrapper again(&back, StateWrapper::Mode::Read);
	std::vector<Value> reread = Run(again, script, {});
	Require(!again.HasError(), "values written back read again");
	for (std::size_t i = 0; i < script.size(); i++)
	{
		if ((script[i] & 7) == 7)
			Require(std::get<bool>(reread[i]), "a written marker matches");
		else
			Require(reread[i] == read[i], "values read again are the same");
	}
	Require(back.GetPosition() == rewritten.GetBuffer().size(), "everything written is read again");
	return 0;
}
