/*
 * Swaps a fixed list of adapter records in for the provider behind HostAdapters and puts the
 * previous provider back on destruction, so nested scopes must end in reverse order.
 */
#pragma once

#include "core/DEV9/net/HostAdapters.h"

#include <memory>
#include <optional>
#include <vector>

namespace kvex::test
{
	// Records handed to HostAdapters in place of the system's, for as long as it lives.
	class InjectedAdapters
	{
	public:
		explicit InjectedAdapters(std::vector<HostAdapter> adapters)
		{
			class Provider final : public HostAdapterProvider
			{
			public:
				explicit Provider(std::vector<HostAdapter> adapters)
					: m_adapters(std::move(adapters))
				{
				}
				std::optional<std::vector<HostAdapter>> Query(bool allInterfaces) override
				{
					std::vector<HostAdapter> result;
					for (const HostAdapter& adapter : m_adapters)
					{
						// Unless all interfaces are asked for, a record without a unicast address
						// is left out; an empty result still counts as a successful query.
						if (allInterfaces || !adapter.unicast.empty())
							result.push_back(adapter);
					}
					return result;
				}

			private:
				std::vector<HostAdapter> m_adapters;
			};
			m_previous = HostAdapters::SetProvider(std::make_unique<Provider>(std::move(adapters)));
		}
		~InjectedAdapters() { HostAdapters::SetProvider(std::move(m_previous)); }

	private:
		std::unique_ptr<HostAdapterProvider> m_previous;
	};
} // namespace kvex::test
