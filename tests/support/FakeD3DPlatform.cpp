/*
 * Lets tests run D3DCommon against scripted adapters, registry keys and shader compilers instead
 * of the machine's own. A test creates one of the three top-level fakes, whose constructor
 * registers it with D3DCommon, fills its public fields, runs the code and then reads the counters
 * and recorded requests. The smaller objects handed out on the way, namely factories, registry
 * keys and the DXC compiler, hold a reference to their fake and read its fields at call time. A
 * field changed in mid-test therefore counts from the next call, and the fake must outlive them.
 */
#include "FakeD3DPlatform.h"

#include "core/GS/Renderers/DX11/D3DBlob.h"
#include "core/GS/Renderers/DX11/D3DCommon.h"

#include "common/TextUtil.h"

#include <algorithm>
#include <cstring>

namespace kvex::test
{
	D3DComPtr<ID3DBlob> MakeBlob(std::string_view bytes)
	{
		D3DComPtr<ID3DBlob> blob;
		if (FAILED(D3DCreateBlob(bytes.size(), blob.Put())))
			return nullptr;
		// An empty view may have a null data(), which memcpy must not be given even for zero
		// bytes.
		if (!bytes.empty())
			std::memcpy(blob->GetBufferPointer(), bytes.data(), bytes.size());
		return blob;
	}

	// Copies by size, not up to a NUL, so embedded zeros survive. The message blob of D3DCompile
	// keeps its terminator: messages "ab" come back as 3 bytes. A null blob gives an empty string.
	std::string BlobBytes(ID3DBlob* blob)
	{
		if (!blob)
			return {};
		return std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
	}

	// ----------------------------------------------------------------------------------------------
	// Adapters and outputs

	HRESULT FakeDxgiOutput::GetMonitor(D3DAdapterSource::MonitorHandle* result)
	{
		if (SUCCEEDED(descResult))
			*result = monitor;
		return descResult;
	}

	// Follows DXGI's two-call pattern: a null descs asks for the number of modes, a second call
	// fills the array. Each call has its own result field, so a test can let the count succeed and
	// the fill fail. Format and flags are ignored and modes is not filtered by them.
	HRESULT FakeDxgiOutput::GetDisplayModeList(DXGI_FORMAT, UINT, UINT* count, DXGI_MODE_DESC* descs)
	{
		if (!descs)
		{
			if (SUCCEEDED(countResult))
				*count = static_cast<UINT>(modes.size());
			return countResult;
		}
		if (FAILED(listResult))
			return listResult;
		// On entry *count is the capacity of descs, on return the number written. With 5 modes and
		// *count 3, three are copied, *count stays 3 and the answer is DXGI_ERROR_MORE_DATA, as
		// when the list grows between the two calls.
		const UINT written = std::min<UINT>(*count, static_cast<UINT>(modes.size()));
		std::copy_n(modes.begin(), written, descs);
		*count = written;
		return written < modes.size() ? DXGI_ERROR_MORE_DATA : S_OK;
	}

	HRESULT FakeDxgiOutput::FindClosestMatchingMode(const DXGI_MODE_DESC& request, DXGI_MODE_DESC* closest)
	{
		// Recorded before the result is looked at, so failed calls show up in closestRequests too.
		closestRequests.push_back(request);
		if (SUCCEEDED(closestResult))
			*closest = closestMode.value_or(request);
		return closestResult;
	}

	HRESULT FakeDxgiAdapter::GetDesc1(D3DAdapterSource::AdapterDesc* result)
	{
		descCalls++;
		if (SUCCEEDED(descResult))
			*result = desc;
		return descResult;
	}

	// A failing slot answers its own code for that index only and leaves *output untouched; later
	// indices still work. DXGI_ERROR_NOT_FOUND marks the end of the list.
	HRESULT FakeDxgiAdapter::EnumOutputs(UINT index, std::shared_ptr<D3DAdapterSource::Output>* output)
	{
		if (index >= outputs.size())
			return DXGI_ERROR_NOT_FOUND;
		if (FAILED(outputs[index].result))
			return outputs[index].result;
		*output = outputs[index].object;
		return S_OK;
	}

	std::shared_ptr<FakeDxgiOutput> FakeDxgiAdapter::AddOutput(D3DAdapterSource::MonitorHandle monitor)
	{
		auto output = std::make_shared<FakeDxgiOutput>();
		output->monitor = monitor;
		outputs.push_back({S_OK, output});
		return output;
	}

	namespace
	{
		class FakeFactory final : public D3DAdapterSource::Factory
		{
		public:
			explicit FakeFactory(FakeD3DAdapterSource& source)
				: m_source(source)
			{
			}

			HRESULT EnumAdapters1(UINT index, std::shared_ptr<D3DAdapterSource::Adapter>* adapter) override
			{
				// Counts the call that runs past the end as well: walking 2 adapters to the end
				// gives 3.
				m_source.enumAdapterCalls++;
				if (index >= m_source.adapters.size())
					return DXGI_ERROR_NOT_FOUND;
				const FakeSlot<FakeDxgiAdapter>& slot = m_source.adapters[index];
				if (FAILED(slot.result))
					return slot.result;
				*adapter = slot.object;
				return S_OK;
			}

		private:
			FakeD3DAdapterSource& m_source;
		};
	} // namespace

	FakeD3DAdapterSource::FakeD3DAdapterSource()
	{
		D3DCommon::SetAdapterSource(this);
	}

	FakeD3DAdapterSource::~FakeD3DAdapterSource()
	{
		// Passes null without checking which source is installed, so the lifetimes of two sources
		// must not overlap.
		D3DCommon::SetAdapterSource(nullptr);
	}

	std::shared_ptr<FakeDxgiAdapter> FakeD3DAdapterSource::AddAdapter(const std::u16string& description, uint32_t vendorId)
	{
		auto adapter = std::make_shared<FakeDxgiAdapter>();
		adapter->desc.description = description;
		adapter->desc.vendor_id = vendorId;
		// Both ids derive from the slot index, which keeps adapters distinguishable: the third
		// slot gets device id 0x1002 and LUID low part 0x102. Slots made by AddFailingAdapter take
		// up an index too.
		adapter->desc.device_id = 0x1000 + static_cast<uint32_t>(adapters.size());
		adapter->desc.luid.LowPart = 0x100 + static_cast<DWORD>(adapters.size());
		adapters.push_back({S_OK, adapter});
		return adapter;
	}

	void FakeD3DAdapterSource::AddFailingAdapter(HRESULT result)
	{
		// The result has to be a failure code: EnumAdapters1 then returns it before touching the
		// null object.
		adapters.push_back({result, nullptr});
	}

	HRESULT FakeD3DAdapterSource::CreateFactory(UINT flags, std::shared_ptr<Factory>* factory)
	{
		// The flags are stored even when creation fails, while factoriesCreated rises only on
		// success.
		lastFactoryFlags = flags;
		if (FAILED(createResult))
			return createResult;
		factoriesCreated++;
		*factory = std::make_shared<FakeFactory>(*this);
		return S_OK;
	}

	D3DAdapterSource::MonitorHandle FakeD3DAdapterSource::MonitorFromWindow(HWND window)
	{
		const auto it = windowMonitors.find(window);
		return it != windowMonitors.end() ? it->second : nullptr;
	}

	HRESULT FakeD3DAdapterSource::ProbeFeatureLevel(Adapter& adapter, std::span<const D3D_FEATURE_LEVEL> levels,
		D3D_FEATURE_LEVEL* level)
	{
		probeCalls++;
		// Kept as a bare pointer for comparing identity; it does not keep the adapter alive. The
		// levels are copied, since the span may refer to the caller's temporary array.
		probedAdapter = &adapter;
		probedLevels.assign(levels.begin(), levels.end());
		if (SUCCEEDED(probeResult))
			*level = probeLevel;
		return probeResult;
	}

	// ----------------------------------------------------------------------------------------------
	// Registry

	namespace
	{
		class FakeKey final : public D3DRegistryReader::Key
		{
		public:
			explicit FakeKey(FakeD3DRegistry& registry)
				: m_registry(registry)
			{
				// Paired with the decrement in the destructor, so keysOpen back at 0 proves that
				// the caller released its keys.
				m_registry.keysOpen++;
			}
			~FakeKey() override { m_registry.keysOpen--; }

			// The longest name is given in UTF-16 units without the terminator, so a caller sizing
			// its buffer for EnumSubkey must add 1.
			long QueryInfo(uint32_t* subkeyCount, uint32_t* longestSubkeyName) override
			{
				if (m_registry.queryInfoResult != D3DRegistryReader::Success)
					return m_registry.queryInfoResult;
				*subkeyCount = static_cast<uint32_t>(m_registry.subkeys.size());
				size_t longest = 0;
				for (const FakeD3DRegistry::Subkey& subkey : m_registry.subkeys)
					longest = std::max(longest, subkey.name.size());
				*longestSubkeyName = static_cast<uint32_t>(longest);
				return D3DRegistryReader::Success;
			}

			long EnumSubkey(uint32_t index, std::span<char16_t> name, uint32_t* nameLength) override
			{
				m_registry.enumCalls++;
				if (index >= m_registry.subkeys.size())
					return D3DRegistryReader::NoMoreItems;
				const FakeD3DRegistry::Subkey& subkey = m_registry.subkeys[index];
				if (subkey.enumFails)
					return D3DRegistryReader::FileNotFound;
				// *nameLength includes room for the terminator on entry but excludes it on return.
				// A name of 3 units needs at least 4 and comes back as 3. The first test rejects a
				// length larger than the span really holds.
				if (*nameLength > name.size() || subkey.name.size() + 1 > *nameLength)
					return D3DRegistryReader::MoreData;
				std::copy(subkey.name.begin(), subkey.name.end(), name.begin());
				name[subkey.name.size()] = u'\0';
				*nameLength = static_cast<uint32_t>(subkey.name.size());
				return D3DRegistryReader::Success;
			}

			long GetQwordValue(std::u16string_view subkeyName, std::u16string_view value, uint64_t* data) override
			{
				m_registry.valueReads++;
				// Names must match exactly, and the first of two equal names wins. The enumFails
				// flag plays no part here.
				const auto it = std::find_if(m_registry.subkeys.begin(), m_registry.subkeys.end(),
					[subkeyName](const FakeD3DRegistry::Subkey& subkey) { return subkey.name == subkeyName; });
				if (it == m_registry.subkeys.end())
					return D3DRegistryReader::FileNotFound;
				// The nullopt branch turns the whole expression into a temporary copy, whose life
				// the const reference extends. An unknown value name and an unset optional thus
				// end in the same FileNotFound.
				const std::optional<uint64_t>& stored = (value == u"AdapterLuid") ? it->adapterLuid :
														(value == u"DriverVersion") ? it->driverVersion :
																					  std::nullopt;
				if (!stored)
					return D3DRegistryReader::FileNotFound;
				*data = *stored;
				return D3DRegistryReader::Success;
			}

		private:
			FakeD3DRegistry& m_registry;
		};
	} // namespace

	FakeD3DRegistry::FakeD3DRegistry()
	{
		D3DCommon::SetRegistryReader(this);
	}

	FakeD3DRegistry::~FakeD3DRegistry()
	{
		D3DCommon::SetRegistryReader(nullptr);
	}

	long FakeD3DRegistry::OpenLocalMachineKey(std::u16string_view path, std::unique_ptr<Key>* key)
	{
		// Counted before the path is checked, so failed opens are included.
		openCalls++;
		if (!keyExists || path != u"SOFTWARE\\Microsoft\\DirectX")
			return FileNotFound;
		*key = std::make_unique<FakeKey>(*this);
		return Success;
	}

	// ----------------------------------------------------------------------------------------------
	// Compilers

	namespace
	{
		// The array ends at the first entry with a null Name. A null array gives no pairs, and a
		// null Definition becomes an empty string.
		std::vector<std::pair<std::string, std::string>> MacroPairs(const D3D_SHADER_MACRO* macros)
		{
			std::vector<std::pair<std::string, std::string>> pairs;
			for (const D3D_SHADER_MACRO* macro = macros; macro && macro->Name; macro++)
				pairs.emplace_back(macro->Name, macro->Definition ? macro->Definition : "");
			return pairs;
		}
	} // namespace

	class FakeD3DCompiler::Dxc final : public D3DCompilerBackend::DxcCompiler
	{
	public:
		explicit Dxc(FakeD3DCompiler& owner)
			: m_owner(owner)
		{
		}

		HRESULT Compile(std::string_view source, UINT encoding, std::span<const std::u16string> arguments,
			DxcResult* result) override
		{
			Request request;
			request.path = Path::Dxc;
			request.source = source;
			request.encoding = encoding;
			for (const std::u16string& argument : arguments)
				request.arguments.push_back(TextUtil::FromWide(argument));
			// The profile follows "-T", the entry point "-E".
			for (size_t i = 0; i + 1 < request.arguments.size(); i++)
			{
				if (request.arguments[i] == "-T")
					request.target = request.arguments[i + 1];
				else if (request.arguments[i] == "-E")
					request.entryPoint = request.arguments[i + 1];
			}
			m_owner.requests.push_back(request);

			// Two failures are kept apart: dxcCallResult fails the call itself and leaves *result
			// untouched, while a failing m_owner.result travels in the status of a call that
			// returns S_OK, with messages but no object.
			if (FAILED(m_owner.dxcCallResult))
				return m_owner.dxcCallResult;
			result->status = m_owner.result;
			result->errors = m_owner.messages;
			if (SUCCEEDED(m_owner.result))
				result->object = MakeBlob(BytecodeFor(source, request.target));
			return S_OK;
		}

	private:
		FakeD3DCompiler& m_owner;
	};

	FakeD3DCompiler::FakeD3DCompiler()
	{
		D3DCommon::SetCompilerBackend(this);
	}

	FakeD3DCompiler::~FakeD3DCompiler()
	{
		D3DCommon::SetCompilerBackend(nullptr);
	}

	std::string FakeD3DCompiler::BytecodeFor(std::string_view source, std::string_view target)
	{
		// Source "x" with target "ps_5_0" gives "DXBC:ps_5_0:x", so a test can tell from the bytes
		// which request produced a blob.
		std::string bytes = "DXBC:";
		bytes += target;
		bytes += ":";
		bytes += source;
		return bytes;
	}

	HRESULT FakeD3DCompiler::D3DCompile(std::string_view source, const char* sourceName, const D3D_SHADER_MACRO* macros,
		const char* entryPoint, const char* target, UINT flags1, UINT flags2, D3DComPtr<ID3DBlob>* code,
		D3DComPtr<ID3DBlob>* errors)
	{
		Request request;
		request.path = Path::D3DCompile;
		request.source = source;
		request.sourceName = sourceName ? sourceName : "";
		request.target = target;
		// A null entry point leaves the optional unset, which keeps it distinct from an empty
		// name.
		if (entryPoint)
			request.entryPoint = entryPoint;
		request.macros = MacroPairs(macros);
		request.flags1 = flags1;
		request.flags2 = flags2;
		requests.push_back(request);

		// The compiler's message blobs are C strings.
		if (!messages.empty())
			*errors = MakeBlob(std::string_view(messages.c_str(), messages.size() + 1));
		// The messages above are delivered whatever the result, but code is set only on success.
		if (SUCCEEDED(result))
			*code = MakeBlob(BytecodeFor(source, target));
		return result;
	}

	HRESULT FakeD3DCompiler::CreateDxcCompiler(std::unique_ptr<DxcCompiler>* compiler)
	{
		if (FAILED(dxcCreateResult))
			return dxcCreateResult;
		*compiler = std::make_unique<Dxc>(*this);
		return S_OK;
	}
} // namespace kvex::test
