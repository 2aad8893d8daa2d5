#pragma once

#include "core/GS/Renderers/DX11/D3DHeaders.h"

// A buffer of bytes as Direct3D hands them around: shader bytecode, compiler messages, cached
// pipeline data. The library that offers D3DCreateBlob on Windows is the HLSL compiler's, which
// this platform does not have, so the blob is the project's own. Its contents start zeroed.
// E_OUTOFMEMORY when the size cannot be allocated, E_POINTER without an out pointer.
HRESULT D3DCreateBlob(SIZE_T size, ID3DBlob** blob);
