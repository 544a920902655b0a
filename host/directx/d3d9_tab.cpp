// The fifteen Direct3D 9 interfaces the binding wraps: every method in vtable order with its argument count
// besides `this`, and each interface's identifier.
#include "host/directx/d3d9_guest.h"

namespace qelt::host {

namespace {

// A row's position is its vtable slot: QueryInterface is slot 0 and CreateDevice, the seventeenth
// row, is slot 16. Adding, dropping or moving a row shifts the slots after it, which pairs those
// slots with the wrong name and argument count. On the 32-bit stdcall stack the 6 arguments of
// CreateDevice take 24 bytes, and the uncounted object pointer takes 4 more.
constexpr MethodDesc kDirect3D9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"RegisterSoftwareDevice", 1}, {"GetAdapterCount", 0},
    {"GetAdapterIdentifier", 3}, {"GetAdapterModeCount", 2}, {"EnumAdapterModes", 4}, {"GetAdapterDisplayMode", 2},
    {"CheckDeviceType", 5}, {"CheckDeviceFormat", 6}, {"CheckDeviceMultiSampleType", 6},
    {"CheckDepthStencilMatch", 5}, {"CheckDeviceFormatConversion", 4}, {"GetDeviceCaps", 3},
    {"GetAdapterMonitor", 1}, {"CreateDevice", 6},
};
// The slots run from 0 to 118. Present is slot 17, DrawIndexedPrimitive slot 82 and CreateQuery
// slot 118, which are handy check points after an edit. An argument counts as one whether it is a
// pointer, a float or a colour, since it fills one 4-byte stack word: width, height, levels,
// usage, format, pool, result pointer and shared handle make the 8 of CreateTexture. Getters that
// return their value directly, such as GetNPatchMode, count 0.
constexpr MethodDesc kDirect3DDevice9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"TestCooperativeLevel", 0},
    {"GetAvailableTextureMem", 0}, {"EvictManagedResources", 0}, {"GetDirect3D", 1}, {"GetDeviceCaps", 1},
    {"GetDisplayMode", 2}, {"GetCreationParameters", 1}, {"SetCursorProperties", 3}, {"SetCursorPosition", 3},
    {"ShowCursor", 1}, {"CreateAdditionalSwapChain", 2}, {"GetSwapChain", 2}, {"GetNumberOfSwapChains", 0},
    {"Reset", 1}, {"Present", 4}, {"GetBackBuffer", 4}, {"GetRasterStatus", 2}, {"SetDialogBoxMode", 1},
    {"SetGammaRamp", 3}, {"GetGammaRamp", 2}, {"CreateTexture", 8}, {"CreateVolumeTexture", 9},
    {"CreateCubeTexture", 7}, {"CreateVertexBuffer", 6}, {"CreateIndexBuffer", 6}, {"CreateRenderTarget", 8},
    {"CreateDepthStencilSurface", 8}, {"UpdateSurface", 4}, {"UpdateTexture", 2}, {"GetRenderTargetData", 2},
    {"GetFrontBufferData", 2}, {"StretchRect", 5}, {"ColorFill", 3}, {"CreateOffscreenPlainSurface", 6},
    {"SetRenderTarget", 2}, {"GetRenderTarget", 2}, {"SetDepthStencilSurface", 1}, {"GetDepthStencilSurface", 1},
    {"BeginScene", 0}, {"EndScene", 0}, {"Clear", 6}, {"SetTransform", 2}, {"GetTransform", 2},
    {"MultiplyTransform", 2}, {"SetViewport", 1}, {"GetViewport", 1}, {"SetMaterial", 1}, {"GetMaterial", 1},
    {"SetLight", 2}, {"GetLight", 2}, {"LightEnable", 2}, {"GetLightEnable", 2}, {"SetClipPlane", 2},
    {"GetClipPlane", 2}, {"SetRenderState", 2}, {"GetRenderState", 2}, {"CreateStateBlock", 2},
    {"BeginStateBlock", 0}, {"EndStateBlock", 1}, {"SetClipStatus", 1}, {"GetClipStatus", 1}, {"GetTexture", 2},
    {"SetTexture", 2}, {"GetTextureStageState", 3}, {"SetTextureStageState", 3}, {"GetSamplerState", 3},
    {"SetSamplerState", 3}, {"ValidateDevice", 1}, {"SetPaletteEntries", 2}, {"GetPaletteEntries", 2},
    {"SetCurrentTexturePalette", 1}, {"GetCurrentTexturePalette", 1}, {"SetScissorRect", 1}, {"GetScissorRect", 1},
    {"SetSoftwareVertexProcessing", 1}, {"GetSoftwareVertexProcessing", 0}, {"SetNPatchMode", 1},
    {"GetNPatchMode", 0}, {"DrawPrimitive", 3}, {"DrawIndexedPrimitive", 6}, {"DrawPrimitiveUP", 4},
    {"DrawIndexedPrimitiveUP", 8}, {"ProcessVertices", 6}, {"CreateVertexDeclaration", 2},
    {"SetVertexDeclaration", 1}, {"GetVertexDeclaration", 1}, {"SetFVF", 1}, {"GetFVF", 1},
    {"CreateVertexShader", 2}, {"SetVertexShader", 1}, {"GetVertexShader", 1}, {"SetVertexShaderConstantF", 3},
    {"GetVertexShaderConstantF", 3}, {"SetVertexShaderConstantI", 3}, {"GetVertexShaderConstantI", 3},
    {"SetVertexShaderConstantB", 3}, {"GetVertexShaderConstantB", 3}, {"SetStreamSource", 4},
    {"GetStreamSource", 4}, {"SetStreamSourceFreq", 2}, {"GetStreamSourceFreq", 2}, {"SetIndices", 1},
    {"GetIndices", 1}, {"CreatePixelShader", 2}, {"SetPixelShader", 1}, {"GetPixelShader", 1},
    {"SetPixelShaderConstantF", 3}, {"GetPixelShaderConstantF", 3}, {"SetPixelShaderConstantI", 3},
    {"GetPixelShaderConstantI", 3}, {"SetPixelShaderConstantB", 3}, {"GetPixelShaderConstantB", 3},
    {"DrawRectPatch", 3}, {"DrawTriPatch", 3}, {"DeletePatch", 1}, {"CreateQuery", 2},
};
// Methods that share a name with the device have other counts here, so rows cannot be copied
// between the two tables. GetBackBuffer takes 3 against the device's 4, because the object itself
// is the swap chain and no chain index is passed. Present takes 5 against 4, because it has a
// flags argument at the end.
constexpr MethodDesc kDirect3DSwapChain9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"Present", 5}, {"GetFrontBufferData", 1},
    {"GetBackBuffer", 3}, {"GetRasterStatus", 1}, {"GetDisplayMode", 1}, {"GetDevice", 1},
    {"GetPresentParameters", 1},
};
// Slots 0 to 10, up to GetType, are the IUnknown and resource methods with which the texture and
// buffer tables also begin, so these rows have to agree in all of them. The surface's own methods
// start at slot 11 with GetContainer. LockRect takes 3 arguments and no level, since a surface is
// one level.
constexpr MethodDesc kDirect3DSurface9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"SetPrivateData", 4},
    {"GetPrivateData", 3}, {"FreePrivateData", 1}, {"SetPriority", 1}, {"GetPriority", 0}, {"PreLoad", 0},
    {"GetType", 0}, {"GetContainer", 2}, {"GetDesc", 1}, {"LockRect", 3}, {"UnlockRect", 0}, {"GetDC", 1},
    {"ReleaseDC", 1},
};
// Slots 11 to 16, from SetLOD to GenerateMipSubLevels, are common to the three texture kinds, and
// the methods of this kind start at slot 17. LockRect takes 4, one more than on a surface, because
// the mip level comes first.
constexpr MethodDesc kDirect3DTexture9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"SetPrivateData", 4},
    {"GetPrivateData", 3}, {"FreePrivateData", 1}, {"SetPriority", 1}, {"GetPriority", 0}, {"PreLoad", 0},
    {"GetType", 0}, {"SetLOD", 1}, {"GetLOD", 0}, {"GetLevelCount", 0}, {"SetAutoGenFilterType", 1},
    {"GetAutoGenFilterType", 0}, {"GenerateMipSubLevels", 0}, {"GetLevelDesc", 2}, {"GetSurfaceLevel", 2},
    {"LockRect", 4}, {"UnlockRect", 1}, {"AddDirtyRect", 1},
};
// The slots line up with the 2D texture's, but methods that touch a single face take the face as
// an extra argument: LockRect goes from 4 to 5, and UnlockRect and AddDirtyRect go from 1 to 2.
// GetLevelDesc stays at 2, as the faces of a level share one description.
constexpr MethodDesc kDirect3DCubeTexture9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"SetPrivateData", 4},
    {"GetPrivateData", 3}, {"FreePrivateData", 1}, {"SetPriority", 1}, {"GetPriority", 0}, {"PreLoad", 0},
    {"GetType", 0}, {"SetLOD", 1}, {"GetLOD", 0}, {"GetLevelCount", 0}, {"SetAutoGenFilterType", 1},
    {"GetAutoGenFilterType", 0}, {"GenerateMipSubLevels", 0}, {"GetLevelDesc", 2}, {"GetCubeMapSurface", 3},
    {"LockRect", 5}, {"UnlockRect", 2}, {"AddDirtyRect", 2},
};
// The counts equal the 2D texture's slot by slot, and only the names from slot 18 on differ. Depth
// travels inside the box and description structures, so it adds no argument.
constexpr MethodDesc kDirect3DVolumeTexture9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"SetPrivateData", 4},
    {"GetPrivateData", 3}, {"FreePrivateData", 1}, {"SetPriority", 1}, {"GetPriority", 0}, {"PreLoad", 0},
    {"GetType", 0}, {"SetLOD", 1}, {"GetLOD", 0}, {"GetLevelCount", 0}, {"SetAutoGenFilterType", 1},
    {"GetAutoGenFilterType", 0}, {"GenerateMipSubLevels", 0}, {"GetLevelDesc", 2}, {"GetVolumeLevel", 2},
    {"LockBox", 4}, {"UnlockBox", 1}, {"AddDirtyBox", 1},
};
// A volume is not a resource in Direct3D 9, so the rows from SetPriority to GetType are absent.
// GetContainer is therefore slot 7 here but slot 11 on a surface; starting from the surface's
// opening rows would move the last four methods by four slots.
constexpr MethodDesc kDirect3DVolume9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"SetPrivateData", 4},
    {"GetPrivateData", 3}, {"FreePrivateData", 1}, {"GetContainer", 2}, {"GetDesc", 1}, {"LockBox", 3},
    {"UnlockBox", 0},
};
// Lock, Unlock and GetDesc follow the eleven resource rows as slots 11 to 13. Lock takes an
// offset, a size, a result pointer and flags; a buffer has no levels, so Unlock needs no argument.
constexpr MethodDesc kDirect3DVertexBuffer9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"SetPrivateData", 4},
    {"GetPrivateData", 3}, {"FreePrivateData", 1}, {"SetPriority", 1}, {"GetPriority", 0}, {"PreLoad", 0},
    {"GetType", 0}, {"Lock", 4}, {"Unlock", 0}, {"GetDesc", 1},
};
// This list equals the vertex buffer's slot for slot. The two interfaces differ in their
// identifier and in the structure that GetDesc fills, and neither shows in the counts.
constexpr MethodDesc kDirect3DIndexBuffer9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"SetPrivateData", 4},
    {"GetPrivateData", 3}, {"FreePrivateData", 1}, {"SetPriority", 1}, {"GetPriority", 0}, {"PreLoad", 0},
    {"GetType", 0}, {"Lock", 4}, {"Unlock", 0}, {"GetDesc", 1},
};
// There are no resource rows here, so slot 4, right after GetDevice, is already the interface's
// own method. Its 2 arguments are the element array and the pointer to the element count.
constexpr MethodDesc kDirect3DVertexDeclaration9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"GetDeclaration", 2},
};
// GetFunction takes a data pointer and a size pointer, hence 2.
constexpr MethodDesc kDirect3DVertexShader9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"GetFunction", 2},
};
constexpr MethodDesc kDirect3DPixelShader9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"GetFunction", 2},
};
// GetType is slot 4 here but slot 10 in the resource tables, so a slot cannot be inferred from a
// method's name. GetType and GetDataSize return their values directly and count 0; GetData takes a
// buffer, its size and flags.
constexpr MethodDesc kDirect3DQuery9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"GetType", 0}, {"GetDataSize", 0},
    {"Issue", 1}, {"GetData", 3},
};
// Capture and Apply work on the state the block already holds and on its device, so they take no
// arguments.
constexpr MethodDesc kDirect3DStateBlock9[] = {
    {"QueryInterface", 2}, {"AddRef", 0}, {"Release", 0}, {"GetDevice", 1}, {"Capture", 0}, {"Apply", 0},
};

// The arguments follow the usual written form of a GUID: one 32-bit value, two 16-bit values, then
// eight single bytes. In guest memory the first three are little-endian and the last eight keep
// their order, so this identifier begins there with the bytes CA CB BD 81. One wrong digit makes a
// lookup by identifier miss the interface.
constexpr Iid kIidDirect3D9 = make_iid(0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C});
constexpr Iid kIidDirect3DDevice9 = make_iid(0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB});
constexpr Iid kIidDirect3DSwapChain9 = make_iid(0x794950F2, 0xADFC, 0x458A, {0x90, 0x5E, 0x10, 0xA1, 0x0B, 0x0B, 0x50, 0x3B});
constexpr Iid kIidDirect3DSurface9 = make_iid(0x0CFBAF3A, 0x9FF6, 0x429A, {0x99, 0xB3, 0xA2, 0x79, 0x6A, 0xF8, 0xB8, 0x9B});
constexpr Iid kIidDirect3DTexture9 = make_iid(0x85C31227, 0x3DE5, 0x4F00, {0x9B, 0x3A, 0xF1, 0x1A, 0xC3, 0x8C, 0x18, 0xB5});
constexpr Iid kIidDirect3DCubeTexture9 = make_iid(0xFFF32F81, 0xD953, 0x473A, {0x92, 0x23, 0x93, 0xD6, 0x52, 0xAB, 0xA9, 0x3F});
constexpr Iid kIidDirect3DVolumeTexture9 = make_iid(0x2518526C, 0xE789, 0x4111, {0xA7, 0xB9, 0x47, 0xEF, 0x32, 0x8D, 0x13, 0xE6});
constexpr Iid kIidDirect3DVolume9 = make_iid(0x24F416E6, 0x1F67, 0x4AA7, {0xB8, 0x8E, 0xD3, 0x3F, 0x6F, 0x31, 0x28, 0xA1});
constexpr Iid kIidDirect3DVertexBuffer9 = make_iid(0xB64BB1B5, 0xFD70, 0x4DF6, {0xBF, 0x91, 0x19, 0xD0, 0xA1, 0x24, 0x55, 0xE3});
constexpr Iid kIidDirect3DIndexBuffer9 = make_iid(0x7C9DD65E, 0xD3F7, 0x4529, {0xAC, 0xEE, 0x78, 0x58, 0x30, 0xAC, 0xDE, 0x35});
constexpr Iid kIidDirect3DVertexDeclaration9 = make_iid(0xDD13C59C, 0x36FA, 0x4098, {0xA8, 0xFB, 0xC7, 0xED, 0x39, 0xDC, 0x85, 0x46});
constexpr Iid kIidDirect3DVertexShader9 = make_iid(0xEFC5557E, 0x6265, 0x4613, {0x8A, 0x94, 0x43, 0x85, 0x78, 0x89, 0xEB, 0x36});
constexpr Iid kIidDirect3DPixelShader9 = make_iid(0x6D3BDBDC, 0x5B02, 0x4415, {0xB8, 0x52, 0xCE, 0x5E, 0x8B, 0xCC, 0xB2, 0x89});
constexpr Iid kIidDirect3DQuery9 = make_iid(0xD9771460, 0xA695, 0x4F26, {0xBB, 0xD3, 0x27, 0xB8, 0x40, 0xB5, 0x41, 0xCC});
constexpr Iid kIidDirect3DStateBlock9 = make_iid(0xB07C4FE5, 0x310D, 0x4BA8, {0xA2, 0x3C, 0x4F, 0x0F, 0x20, 0x6F, 0x21, 0x8B});

}  // namespace

// Each row joins an interface's name, method list, method count and identifier. The count comes
// from std::size and so follows its list when rows are added: 17 for IDirect3D9, 119 for the
// device, 6 for a state block. The pointers stay valid for the whole run, because lists and
// identifiers are objects at namespace scope. The length is part of the type: a sixteenth row does
// not compile, while a missing one leaves an empty row at the end without an error.
const std::array<IfaceDesc, 15> tab = {{
    {"IDirect3D9", kDirect3D9, std::size(kDirect3D9), &kIidDirect3D9},
    {"IDirect3DDevice9", kDirect3DDevice9, std::size(kDirect3DDevice9), &kIidDirect3DDevice9},
    {"IDirect3DSwapChain9", kDirect3DSwapChain9, std::size(kDirect3DSwapChain9), &kIidDirect3DSwapChain9},
    {"IDirect3DSurface9", kDirect3DSurface9, std::size(kDirect3DSurface9), &kIidDirect3DSurface9},
    {"IDirect3DTexture9", kDirect3DTexture9, std::size(kDirect3DTexture9), &kIidDirect3DTexture9},
    {"IDirect3DCubeTexture9", kDirect3DCubeTexture9, std::size(kDirect3DCubeTexture9), &kIidDirect3DCubeTexture9},
    {"IDirect3DVolumeTexture9", kDirect3DVolumeTexture9, std::size(kDirect3DVolumeTexture9), &kIidDirect3DVolumeTexture9},
    {"IDirect3DVolume9", kDirect3DVolume9, std::size(kDirect3DVolume9), &kIidDirect3DVolume9},
    {"IDirect3DVertexBuffer9", kDirect3DVertexBuffer9, std::size(kDirect3DVertexBuffer9), &kIidDirect3DVertexBuffer9},
    {"IDirect3DIndexBuffer9", kDirect3DIndexBuffer9, std::size(kDirect3DIndexBuffer9), &kIidDirect3DIndexBuffer9},
    {"IDirect3DVertexDeclaration9", kDirect3DVertexDeclaration9, std::size(kDirect3DVertexDeclaration9), &kIidDirect3DVertexDeclaration9},
    {"IDirect3DVertexShader9", kDirect3DVertexShader9, std::size(kDirect3DVertexShader9), &kIidDirect3DVertexShader9},
    {"IDirect3DPixelShader9", kDirect3DPixelShader9, std::size(kDirect3DPixelShader9), &kIidDirect3DPixelShader9},
    {"IDirect3DQuery9", kDirect3DQuery9, std::size(kDirect3DQuery9), &kIidDirect3DQuery9},
    {"IDirect3DStateBlock9", kDirect3DStateBlock9, std::size(kDirect3DStateBlock9), &kIidDirect3DStateBlock9},
}};

}  // namespace qelt::host
