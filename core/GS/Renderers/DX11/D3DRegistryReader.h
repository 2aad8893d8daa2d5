#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// Read access to the Windows registry under HKEY_LOCAL_MACHINE, as far as the driver-version
// lookup needs it: subkeys by index and 64-bit values. The calls keep the registry's contracts
// (status codes, ERROR_SUCCESS being 0, name lengths without the terminator). This platform has
// no registry: the library installs no reader, and tests install fakes.
class D3DRegistryReader
{
public:
	// Status codes of the registry calls (LSTATUS).
	static constexpr long Success = 0;
	static constexpr long FileNotFound = 2;
	static constexpr long MoreData = 234;
	static constexpr long NoMoreItems = 259;

	// An open key (HKEY), closed when destroyed.
	class Key
	{
	public:
		virtual ~Key() = default;
		// RegQueryInfoKeyW: the number of subkeys and the length of the longest subkey name in
		// characters, without its terminator.
		virtual long QueryInfo(uint32_t* subkeyCount, uint32_t* longestSubkeyName) = 0;
		// RegEnumKeyExW: the name of subkey index into name, terminated; nameLength is the
		// buffer's size on entry and the name's length on return. MoreData when the name and
		// its terminator do not fit.
		virtual long EnumSubkey(uint32_t index, std::span<char16_t> name, uint32_t* nameLength) = 0;
		// RegGetValueW restricted to REG_QWORD (RRF_RT_QWORD) of a value in a subkey.
		virtual long GetQwordValue(std::u16string_view subkey, std::u16string_view value, uint64_t* data) = 0;
	};

	virtual ~D3DRegistryReader() = default;

	// RegOpenKeyExW of HKEY_LOCAL_MACHINE with KEY_READ.
	virtual long OpenLocalMachineKey(std::u16string_view path, std::unique_ptr<Key>* key) = 0;
};
