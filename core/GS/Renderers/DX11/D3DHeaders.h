#pragma once

// The Direct3D declarations of the Direct3D backends, from vkd3d's Windows-compatible headers.
// Every Direct3D source includes this header instead of vkd3d's, and no header outside the
// Direct3D folders includes it: vkd3d_windows.h defines min and max unless NOMINMAX is set
// (they break <limits> and <algorithm>), and defines interface as struct, which is undone below.
// WIDL_EXPLICIT_AGGREGATE_RETURNS declares the methods that return structures the way the
// Windows ABI passes them (through a hidden pointer), so that calls into a real driver agree.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif

#include <vkd3d_windows.h>

#include <vkd3d_d3dcommon.h>
#include <vkd3d_d3d12.h>
#include <vkd3d_dxgiformat.h>
// The runtime's entry points (device creation, the debug interface, root-signature
// serialisation) and its Win32 events; only the Direct3D 12 device library links them.
#include <vkd3d_utils.h>

#undef interface

// Declarations vkd3d 1.2 does not carry, as the Windows SDK declares them.

// One preprocessor definition handed to the HLSL compiler; an array of them ends with a pair of
// null pointers.
typedef struct _D3D_SHADER_MACRO
{
	const char* Name;
	const char* Definition;
} D3D_SHADER_MACRO;

typedef struct DXGI_RATIONAL
{
	UINT Numerator;
	UINT Denominator;
} DXGI_RATIONAL;

typedef enum DXGI_MODE_SCANLINE_ORDER
{
	DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
	DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE = 1,
	DXGI_MODE_SCANLINE_ORDER_UPPER_FIELD_FIRST = 2,
	DXGI_MODE_SCANLINE_ORDER_LOWER_FIELD_FIRST = 3,
} DXGI_MODE_SCANLINE_ORDER;

typedef enum DXGI_MODE_SCALING
{
	DXGI_MODE_SCALING_UNSPECIFIED = 0,
	DXGI_MODE_SCALING_CENTERED = 1,
	DXGI_MODE_SCALING_STRETCHED = 2,
} DXGI_MODE_SCALING;

// A display mode of an output.
typedef struct DXGI_MODE_DESC
{
	UINT Width;
	UINT Height;
	DXGI_RATIONAL RefreshRate;
	DXGI_FORMAT Format;
	DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
	DXGI_MODE_SCALING Scaling;
} DXGI_MODE_DESC;

// The interface identifier of a COM interface declared by vkd3d's headers (their __uuidof needs
// a GNU extension).
template <typename T>
inline const IID& D3DInterfaceId()
{
	return __vkd3d_uuidof<T>();
}
