#pragma once

// The optional extensions and features the Vulkan device found and enabled; all clear until the
// instance and device are made.
struct VKOptionalExtensions
{
	bool provoking_vertex : 1 = false;
	bool memory_budget : 1 = false;
	bool calibrated_timestamps : 1 = false;
	bool rasterization_order_attachment_access : 1 = false;
	bool full_screen_exclusive : 1 = false;
	bool line_rasterization : 1 = false;
	// A swap-chain maintenance1 extension is wanted (a window exists) or enabled.
	bool swapchain_maintenance1 : 1 = false;
	// The KHR variant of the maintenance1 extensions is the one chosen, not the EXT one.
	bool maintenance1_khr : 1 = false;

	bool driver_properties : 1 = false;
	bool shader_non_semantic_info : 1 = false;
	bool synchronization2 : 1 = false;
	bool attachment_feedback_loop_layout : 1 = false;
	bool fragment_shader_interlock : 1 = false;
};
