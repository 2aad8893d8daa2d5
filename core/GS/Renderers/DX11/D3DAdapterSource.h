#pragma once

#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The display adapters and outputs as DXGI reports them, and the Direct3D 11 feature-level probe:
// what D3DCommon asks of the system to list adapters, find the user's adapter, choose the default
// renderer and search exclusive-fullscreen modes. The calls keep DXGI's contracts (HRESULTs,
// DXGI_ERROR_NOT_FOUND past the last index, counts in and out), so that the helpers above them
// behave as they do on Windows. This platform has no DXGI: the library installs no source, and
// tests install fakes.
class D3DAdapterSource
{
public:
	// A monitor as MonitorFromWindow and DXGI_OUTPUT_DESC name it.
	using MonitorHandle = const void*;

	// The fields of DXGI_ADAPTER_DESC1 the helpers read. The description is UTF-16, as Windows
	// hands it out.
	struct AdapterDesc
	{
		std::u16string description;
		uint32_t vendor_id = 0;
		uint32_t device_id = 0;
		LUID luid = {};
	};

	// IDXGIOutput.
	class Output
	{
	public:
		virtual ~Output() = default;
		// GetDesc, of which only the monitor is read.
		virtual HRESULT GetMonitor(MonitorHandle* monitor) = 0;
		// GetDisplayModeList: with null modes, the number of modes into count; otherwise count
		// holds the capacity of modes on entry and the number written on return.
		virtual HRESULT GetDisplayModeList(DXGI_FORMAT format, UINT flags, UINT* count, DXGI_MODE_DESC* modes) = 0;
		// FindClosestMatchingMode, without a device.
		virtual HRESULT FindClosestMatchingMode(const DXGI_MODE_DESC& request, DXGI_MODE_DESC* closest) = 0;
	};

	// IDXGIAdapter1.
	class Adapter
	{
	public:
		virtual ~Adapter() = default;
		virtual HRESULT GetDesc1(AdapterDesc* desc) = 0;
		// DXGI_ERROR_NOT_FOUND past the last output.
		virtual HRESULT EnumOutputs(UINT index, std::shared_ptr<Output>* output) = 0;
	};

	// IDXGIFactory5.
	class Factory
	{
	public:
		virtual ~Factory() = default;
		// DXGI_ERROR_NOT_FOUND past the last adapter.
		virtual HRESULT EnumAdapters1(UINT index, std::shared_ptr<Adapter>* adapter) = 0;
	};

	virtual ~D3DAdapterSource() = default;

	// CreateDXGIFactory2 with its flags (DXGI_CREATE_FACTORY_DEBUG).
	virtual HRESULT CreateFactory(UINT flags, std::shared_ptr<Factory>* factory) = 0;
	// MonitorFromWindow with MONITOR_DEFAULTTONEAREST.
	virtual MonitorHandle MonitorFromWindow(HWND window) = 0;
	// D3D11CreateDevice on the adapter (driver type unknown, no software module, no flags, SDK
	// version 7) that creates no device and only reports the first of the levels it supports.
	virtual HRESULT ProbeFeatureLevel(Adapter& adapter, std::span<const D3D_FEATURE_LEVEL> levels,
		D3D_FEATURE_LEVEL* level) = 0;
};
