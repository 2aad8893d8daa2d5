#include "core/VMManager/VMManager.h"

namespace
{
	std::vector<std::uint32_t> s_softwareRendererProcessors;
} // namespace

const std::vector<std::uint32_t>& VMManager::BuildProcessorList()
{
	return ProcessorList();
}

const std::vector<std::uint32_t>& VMManager::SoftwareRendererProcessors()
{
	BuildProcessorList();
	return s_softwareRendererProcessors;
}

void VMManager::SetHostTopologyForTest(HostTopology)
{
}
