#pragma once

#include "core/DEV9/net/packets/NetBytes.h"

#include <functional>
#include <memory>
#include <string>

// Asynchronous IPv4 name lookups through the host's resolver, for the internal DNS server.
class HostResolver
{
public:
	// The result: 0 with the first IPv4 address found (null when there was none), or a getaddrinfo
	// error code (EAI_NONAME, EAI_AGAIN, ..., EAI_CANCELED for a lookup that was called off).
	using Completion = std::function<void(int code, const PacketReader::IP_Address* address)>;

	virtual ~HostResolver() = default;

	// Looks name up; completion runs exactly once, on any thread, possibly before Start returns.
	virtual void Start(const std::string& name, Completion completion) = 0;

	// Takes no further lookups: those still waiting complete at once with EAI_CANCELED, those
	// running are waited for, and later Starts complete at once with EAI_CANCELED. No completion
	// runs after it returns.
	virtual void Shutdown() = 0;
};

// The system's resolver (getaddrinfo, which reads /etc/hosts and asks the name servers) on worker
// threads of its own.
std::unique_ptr<HostResolver> CreateSystemResolver();
