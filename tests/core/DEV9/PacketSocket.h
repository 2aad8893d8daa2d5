#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvex::test
{
	// An AF_PACKET socket on one interface of the test's namespace: whole frames in and out, as
	// the peer of a back end under test.
	class PacketSocket
	{
	public:
		explicit PacketSocket(const std::string& interfaceName)
		{
			m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
			if (m_fd < 0)
				return;
			sockaddr_ll address{};
			address.sll_family = AF_PACKET;
			address.sll_protocol = htons(ETH_P_ALL);
			address.sll_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
			if (address.sll_ifindex == 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
			{
				close(m_fd);
				m_fd = -1;
			}
		}
		~PacketSocket()
		{
			if (m_fd >= 0)
				close(m_fd);
		}
		PacketSocket(const PacketSocket&) = delete;
		PacketSocket& operator=(const PacketSocket&) = delete;

		bool IsOpen() const { return m_fd >= 0; }

		bool Send(const std::vector<std::uint8_t>& frame)
		{
			return send(m_fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
		}

		// The first frame arriving on the interface that matches, within the time limit.
		std::optional<std::vector<std::uint8_t>> ReceiveMatching(const std::function<bool(const std::vector<std::uint8_t>&)>& match,
			int timeoutMs = 5000)
		{
			std::vector<std::uint8_t> buffer(4096);
			for (int frames = 0; frames < 256; frames++)
			{
				pollfd wait = {m_fd, POLLIN, 0};
				if (poll(&wait, 1, timeoutMs) <= 0)
					return std::nullopt;
				sockaddr_ll from{};
				socklen_t fromLength = sizeof(from);
				const ssize_t got = recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
				if (got <= 0)
					return std::nullopt;
				std::vector<std::uint8_t> frame(buffer.begin(), buffer.begin() + got);
				if (match(frame))
					return frame;
			}
			return std::nullopt;
		}

	private:
		int m_fd = -1;
	};

	// An interface's MAC address as sysfs shows it.
	inline std::optional<std::array<std::uint8_t, 6>> InterfaceMac(const std::string& name)
	{
		std::ifstream file("/sys/class/net/" + name + "/address");
		std::string text;
		if (!(file >> text))
			return std::nullopt;
		std::array<std::uint8_t, 6> mac{};
		unsigned int bytes[6];
		if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5]) != 6)
			return std::nullopt;
		for (int i = 0; i < 6; i++)
			mac[i] = static_cast<std::uint8_t>(bytes[i]);
		return mac;
	}

	// One line of an interface's sysfs folder, or nothing when it cannot be read.
	inline std::optional<std::string> InterfaceAttribute(const std::string& name, const std::string& attribute)
	{
		std::ifstream file("/sys/class/net/" + name + "/" + attribute);
		std::string text;
		if (!std::getline(file, text))
			return std::nullopt;
		return text;
	}
} // namespace kvex::test
