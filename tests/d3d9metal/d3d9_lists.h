/* Names of the Direct3D 9 declarations that the tests hold against an independent rendition of the
   interfaces: the renderer's own (d3d9metal/d3d9.h) and, through d3d9_probe.c, the mingw-w64 headers.
   Plain C macros, read by both. Methods stand in slot order, so a method's place in its list is its
   slot. */
#pragma once

/* X(interface, method) for every method, in slot order. */
#define D3D9_UNKNOWN_METHODS(X, I) X(I, QueryInterface) X(I, AddRef) X(I, Release)

#define D3D9_DIRECT3D9_METHODS(X, I)                                                                            \
  D3D9_UNKNOWN_METHODS(X, I)                                                                                    \
  X(I, RegisterSoftwareDevice) X(I, GetAdapterCount) X(I, GetAdapterIdentifier) X(I, GetAdapterModeCount)       \
  X(I, EnumAdapterModes) X(I, GetAdapterDisplayMode) X(I, CheckDeviceType) X(I, CheckDeviceFormat)              \
  X(I, CheckDeviceMultiSampleType) X(I, CheckDepthStencilMatch) X(I, CheckDeviceFormatConversion)               \
  X(I, GetDeviceCaps) X(I, GetAdapterMonitor) X(I, CreateDevice)

/* This table has 119 entries, from QueryInterface at slot 0 to CreateQuery at slot 118. Useful
   marks when counting are Present at 17, CreateTexture at 23, Clear at 43, DrawPrimitive at 81 and
   SetStreamSource at 100. Most pairs put the setter before the getter, but GetTexture (64),
   GetTextureStageState (66) and GetSamplerState (68) each come just before their setter. That is
   the interface's own order, so don't swap them to match the rest. GetDeviceCaps is slot 7 here
   but slot 14 in IDirect3D9, so a slot belongs to the interface and method together. */
#define D3D9_DEVICE_METHODS(X, I)                                                                               \
  D3D9_UNKNOWN_METHODS(X, I)                                                                                    \
  X(I, TestCooperativeLevel) X(I, GetAvailableTextureMem) X(I, EvictManagedResources) X(I, GetDirect3D)         \
  X(I, GetDeviceCaps) X(I, GetDisplayMode) X(I, GetCreationParameters) X(I, SetCursorProperties)                \
  X(I, SetCursorPosition) X(I, ShowCursor) X(I, CreateAdditionalSwapChain) X(I, GetSwapChain)                   \
  X(I, GetNumberOfSwapChains) X(I, Reset) X(I, Present) X(I, GetBackBuffer) X(I, GetRasterStatus)               \
  X(I, SetDialogBoxMode) X(I, SetGammaRamp) X(I, GetGammaRamp) X(I, CreateTexture)                              \
  X(I, CreateVolumeTexture) X(I, CreateCubeTexture) X(I, CreateVertexBuffer) X(I, CreateIndexBuffer)            \
  X(I, CreateRenderTarget) X(I, CreateDepthStencilSurface) X(I, UpdateSurface) X(I, UpdateTexture)              \
  X(I, GetRenderTargetData) X(I, GetFrontBufferData) X(I, StretchRect) X(I, ColorFill)                          \
  X(I, CreateOffscreenPlainSurface) X(I, SetRenderTarget) X(I, GetRenderTarget)                                 \
  X(I, SetDepthStencilSurface) X(I, GetDepthStencilSurface) X(I, BeginScene) X(I, EndScene) X(I, Clear)         \
  X(I, SetTransform) X(I, GetTransform) X(I, MultiplyTransform) X(I, SetViewport) X(I, GetViewport)             \
  X(I, SetMaterial) X(I, GetMaterial) X(I, SetLight) X(I, GetLight) X(I, LightEnable)                           \
  X(I, GetLightEnable) X(I, SetClipPlane) X(I, GetClipPlane) X(I, SetRenderState) X(I, GetRenderState)          \
  X(I, CreateStateBlock) X(I, BeginStateBlock) X(I, EndStateBlock) X(I, SetClipStatus)                          \
  X(I, GetClipStatus) X(I, GetTexture) X(I, SetTexture) X(I, GetTextureStageState)                              \
  X(I, SetTextureStageState) X(I, GetSamplerState) X(I, SetSamplerState) X(I, ValidateDevice)                   \
  X(I, SetPaletteEntries) X(I, GetPaletteEntries) X(I, SetCurrentTexturePalette)                                \
  X(I, GetCurrentTexturePalette) X(I, SetScissorRect) X(I, GetScissorRect)                                      \
  X(I, SetSoftwareVertexProcessing) X(I, GetSoftwareVertexProcessing) X(I, SetNPatchMode)                       \
  X(I, GetNPatchMode) X(I, DrawPrimitive) X(I, DrawIndexedPrimitive) X(I, DrawPrimitiveUP)                      \
  X(I, DrawIndexedPrimitiveUP) X(I, ProcessVertices) X(I, CreateVertexDeclaration)                              \
  X(I, SetVertexDeclaration) X(I, GetVertexDeclaration) X(I, SetFVF) X(I, GetFVF)                               \
  X(I, CreateVertexShader) X(I, SetVertexShader) X(I, GetVertexShader) X(I, SetVertexShaderConstantF)           \
  X(I, GetVertexShaderConstantF) X(I, SetVertexShaderConstantI) X(I, GetVertexShaderConstantI)                  \
  X(I, SetVertexShaderConstantB) X(I, GetVertexShaderConstantB) X(I, SetStreamSource)                           \
  X(I, GetStreamSource) X(I, SetStreamSourceFreq) X(I, GetStreamSourceFreq) X(I, SetIndices)                    \
  X(I, GetIndices) X(I, CreatePixelShader) X(I, SetPixelShader) X(I, GetPixelShader)                            \
  X(I, SetPixelShaderConstantF) X(I, GetPixelShaderConstantF) X(I, SetPixelShaderConstantI)                     \
  X(I, GetPixelShaderConstantI) X(I, SetPixelShaderConstantB) X(I, GetPixelShaderConstantB)                     \
  X(I, DrawRectPatch) X(I, DrawTriPatch) X(I, DeletePatch) X(I, CreateQuery)

#define D3D9_RESOURCE_METHODS(X, I)                                                                             \
  D3D9_UNKNOWN_METHODS(X, I)                                                                                    \
  X(I, GetDevice) X(I, SetPrivateData) X(I, GetPrivateData) X(I, FreePrivateData) X(I, SetPriority)             \
  X(I, GetPriority) X(I, PreLoad) X(I, GetType)

/* SetLOD takes slot 11, straight after the resource methods, and GenerateMipSubLevels takes slot
   16, which gives 17 entries. The three texture lists below build on this one, so the expansion
   runs three lists deep from here up to IUnknown before the first new name appears. Because the
   prefix is expanded in place, the order of the output is the base-first order of the table.
   Moving the nested line below the new names would put SetLOD at slot 0 and break the count for
   this list and the lists built on it. */
#define D3D9_BASETEXTURE_METHODS(X, I)                                                                          \
  D3D9_RESOURCE_METHODS(X, I)                                                                                   \
  X(I, SetLOD) X(I, GetLOD) X(I, GetLevelCount) X(I, SetAutoGenFilterType) X(I, GetAutoGenFilterType)           \
  X(I, GenerateMipSubLevels)

/* Own methods start at slot 17, since the base texture list fills 0 to 16: GetLevelDesc is 17,
   GetSurfaceLevel 18, LockRect 19, UnlockRect 20 and AddDirtyRect 21, for 22 entries. LockRect
   also exists on a surface, where it is slot 13, so a name generated from the method alone would
   collide or point at the wrong table. A consumer's X should use both of its arguments whenever it
   forms an identifier or a message. */
#define D3D9_TEXTURE_METHODS(X, I)                                                                              \
  D3D9_BASETEXTURE_METHODS(X, I)                                                                                \
  X(I, GetLevelDesc) X(I, GetSurfaceLevel) X(I, LockRect) X(I, UnlockRect) X(I, AddDirtyRect)

/* The cube table has the same shape as the 2D texture's and the same 22 entries, but slot 18 is
   GetCubeMapSurface in place of GetSurfaceLevel. The list stays separate because the names are
   checked as well as the positions: reusing the 2D list with this interface would make X look for
   a GetSurfaceLevel that IDirect3DCubeTexture9 does not declare. Matching names such as LockRect
   at slot 19 do not imply matching signatures, as the cube version also takes a face; the list
   itself carries no parameter types. */
#define D3D9_CUBETEXTURE_METHODS(X, I)                                                                          \
  D3D9_BASETEXTURE_METHODS(X, I)                                                                                \
  X(I, GetLevelDesc) X(I, GetCubeMapSurface) X(I, LockRect) X(I, UnlockRect) X(I, AddDirtyRect)

/* Volume textures share the slot numbers of the other two texture kinds but lock boxes instead of
   rectangles: GetVolumeLevel is 18, LockBox 19, UnlockBox 20 and AddDirtyBox 21. Only GetLevelDesc
   at slot 17 keeps its name across the three lists, apart from the inherited methods, GetLevelDesc
   here filling a D3DVOLUME_DESC rather than a D3DSURFACE_DESC. */
#define D3D9_VOLUMETEXTURE_METHODS(X, I)                                                                        \
  D3D9_BASETEXTURE_METHODS(X, I)                                                                                \
  X(I, GetLevelDesc) X(I, GetVolumeLevel) X(I, LockBox) X(I, UnlockBox) X(I, AddDirtyBox)

/* A surface derives from the resource interface directly, not from the base texture, so its own
   methods begin at slot 11 with GetContainer and end at slot 16 with ReleaseDC. The total of 17
   equals that of IDirect3DBaseTexture9, yet the tables differ from slot 11 on: that slot is
   GetContainer here and SetLOD there. An equal count is thus no proof of an equal table, which is
   why names and order have to be compared as well as length. */
#define D3D9_SURFACE_METHODS(X, I)                                                                              \
  D3D9_RESOURCE_METHODS(X, I)                                                                                   \
  X(I, GetContainer) X(I, GetDesc) X(I, LockRect) X(I, UnlockRect) X(I, GetDC) X(I, ReleaseDC)

/* Vertex and index buffers have the same method names in the same slots, so one list serves both
   and the caller chooses the interface through I. Lock is slot 11, Unlock 12 and GetDesc 13,
   giving 14 entries. GetDesc comes after the lock pair, unlike in the surface list, where it is
   slot 12 and stands before LockRect. A method added here is demanded of both buffer interfaces at
   once. */
#define D3D9_BUFFER_METHODS(X, I) D3D9_RESOURCE_METHODS(X, I) X(I, Lock) X(I, Unlock) X(I, GetDesc)

/* A vertex declaration is not a resource: its list extends IUnknown directly, leaving five entries
   with GetDevice at slot 3 and GetDeclaration at slot 4. GetDevice happens to have the same slot
   as in the resource list, but slot 4 there is SetPrivateData. Building this list on
   D3D9_RESOURCE_METHODS would thus add seven methods the interface does not have and push
   GetDeclaration to slot 11. */
#define D3D9_DECLARATION_METHODS(X, I) D3D9_UNKNOWN_METHODS(X, I) X(I, GetDevice) X(I, GetDeclaration)

#define D3D9_SHADER_METHODS(X, I) D3D9_UNKNOWN_METHODS(X, I) X(I, GetDevice) X(I, GetFunction)

/* Queries extend IUnknown without the resource methods, so the table has eight entries: GetDevice
   3, GetType 4, GetDataSize 5, Issue 6 and GetData 7. GetType is the name most easily confused,
   since on a resource it is slot 10 and returns a D3DRESOURCETYPE, while here it returns a
   D3DQUERYTYPE. */
#define D3D9_QUERY_METHODS(X, I)                                                                                \
  D3D9_UNKNOWN_METHODS(X, I) X(I, GetDevice) X(I, GetType) X(I, GetDataSize) X(I, Issue) X(I, GetData)

/* Applies X to the full table of each interface named below, inherited methods included, which
   comes to 301 calls. Base methods recur under different interfaces, QueryInterface fifteen times,
   so anything X declares must be unique by interface and method together. Calls are separated only
   by spaces, so X supplies its own comma, semicolon or operator; if X(I, M) expands to +1, the
   whole list sums to 301. X must not expand to one of these list macros, because the preprocessor
   does not expand a macro again inside its own expansion. A new interface needs its list and a row
   here. */
#define D3D9_ALL_METHODS(X)                                                                                     \
  D3D9_UNKNOWN_METHODS(X, IUnknown)                                                                             \
  D3D9_DIRECT3D9_METHODS(X, IDirect3D9)                                                                         \
  D3D9_DEVICE_METHODS(X, IDirect3DDevice9)                                                                      \
  D3D9_RESOURCE_METHODS(X, IDirect3DResource9)                                                                  \
  D3D9_BASETEXTURE_METHODS(X, IDirect3DBaseTexture9)                                                            \
  D3D9_TEXTURE_METHODS(X, IDirect3DTexture9)                                                                    \
  D3D9_CUBETEXTURE_METHODS(X, IDirect3DCubeTexture9)                                                            \
  D3D9_VOLUMETEXTURE_METHODS(X, IDirect3DVolumeTexture9)                                                        \
  D3D9_SURFACE_METHODS(X, IDirect3DSurface9)                                                                    \
  D3D9_BUFFER_METHODS(X, IDirect3DVertexBuffer9)                                                                \
  D3D9_BUFFER_METHODS(X, IDirect3DIndexBuffer9)                                                                 \
  D3D9_DECLARATION_METHODS(X, IDirect3DVertexDeclaration9)                                                      \
  D3D9_SHADER_METHODS(X, IDirect3DVertexShader9)                                                                \
  D3D9_SHADER_METHODS(X, IDirect3DPixelShader9)                                                                 \
  D3D9_QUERY_METHODS(X, IDirect3DQuery9)

/* F(record, field) for every field of the records that keep the guest's layout on the host. */
#define D3D9_GUEST_LAYOUT_FIELDS(F)                                                                             \
  F(GUID, Data1) F(GUID, Data2) F(GUID, Data3) F(GUID, Data4)                                                   \
  F(RECT, left) F(RECT, top) F(RECT, right) F(RECT, bottom)                                                     \
  F(POINT, x) F(POINT, y)                                                                                       \
  F(D3DMATRIX, m)                                                                                               \
  F(D3DVIEWPORT9, X) F(D3DVIEWPORT9, Y) F(D3DVIEWPORT9, Width) F(D3DVIEWPORT9, Height)                          \
  F(D3DVIEWPORT9, MinZ) F(D3DVIEWPORT9, MaxZ)                                                                   \
  F(D3DRECT, x1) F(D3DRECT, y1) F(D3DRECT, x2) F(D3DRECT, y2)                                                   \
  F(D3DBOX, Left) F(D3DBOX, Top) F(D3DBOX, Right) F(D3DBOX, Bottom) F(D3DBOX, Front) F(D3DBOX, Back)            \
  F(D3DDISPLAYMODE, Width) F(D3DDISPLAYMODE, Height) F(D3DDISPLAYMODE, RefreshRate)                             \
  F(D3DDISPLAYMODE, Format)                                                                                     \
  F(D3DSURFACE_DESC, Format) F(D3DSURFACE_DESC, Type) F(D3DSURFACE_DESC, Usage) F(D3DSURFACE_DESC, Pool)        \
  F(D3DSURFACE_DESC, MultiSampleType) F(D3DSURFACE_DESC, MultiSampleQuality) F(D3DSURFACE_DESC, Width)          \
  F(D3DSURFACE_DESC, Height)                                                                                    \
  F(D3DVOLUME_DESC, Format) F(D3DVOLUME_DESC, Type) F(D3DVOLUME_DESC, Usage) F(D3DVOLUME_DESC, Pool)            \
  F(D3DVOLUME_DESC, Width) F(D3DVOLUME_DESC, Height) F(D3DVOLUME_DESC, Depth)                                   \
  F(D3DVERTEXBUFFER_DESC, Format) F(D3DVERTEXBUFFER_DESC, Type) F(D3DVERTEXBUFFER_DESC, Usage)                  \
  F(D3DVERTEXBUFFER_DESC, Pool) F(D3DVERTEXBUFFER_DESC, Size) F(D3DVERTEXBUFFER_DESC, FVF)                      \
  F(D3DINDEXBUFFER_DESC, Format) F(D3DINDEXBUFFER_DESC, Type) F(D3DINDEXBUFFER_DESC, Usage)                     \
  F(D3DINDEXBUFFER_DESC, Pool) F(D3DINDEXBUFFER_DESC, Size)                                                     \
  F(D3DVERTEXELEMENT9, Stream) F(D3DVERTEXELEMENT9, Offset) F(D3DVERTEXELEMENT9, Type)                          \
  F(D3DVERTEXELEMENT9, Method) F(D3DVERTEXELEMENT9, Usage) F(D3DVERTEXELEMENT9, UsageIndex)                     \
  F(D3DVSHADERCAPS2_0, Caps) F(D3DVSHADERCAPS2_0, DynamicFlowControlDepth) F(D3DVSHADERCAPS2_0, NumTemps)       \
  F(D3DVSHADERCAPS2_0, StaticFlowControlDepth)                                                                  \
  F(D3DPSHADERCAPS2_0, Caps) F(D3DPSHADERCAPS2_0, DynamicFlowControlDepth) F(D3DPSHADERCAPS2_0, NumTemps)       \
  F(D3DPSHADERCAPS2_0, StaticFlowControlDepth) F(D3DPSHADERCAPS2_0, NumInstructionSlots)                        \
  F(D3DADAPTER_IDENTIFIER9, Driver) F(D3DADAPTER_IDENTIFIER9, Description)                                      \
  F(D3DADAPTER_IDENTIFIER9, DeviceName) F(D3DADAPTER_IDENTIFIER9, DriverVersion)                                \
  F(D3DADAPTER_IDENTIFIER9, VendorId) F(D3DADAPTER_IDENTIFIER9, DeviceId) F(D3DADAPTER_IDENTIFIER9, SubSysId)   \
  F(D3DADAPTER_IDENTIFIER9, Revision) F(D3DADAPTER_IDENTIFIER9, DeviceIdentifier)                               \
  F(D3DADAPTER_IDENTIFIER9, WHQLLevel)                                                                          \
  D3D9_CAPS_FIELDS(F)

/* D3D9_GUEST_LAYOUT_FIELDS uses this list before it is defined, which works because a macro body
   is expanded where it is used; both must be defined by then. The 69 fields follow the record's
   declaration order. VS20Caps and PS20Caps are nested records and count as one field each; their
   members are listed under their own record names. With 62 four-byte fields ahead of it, VS20Caps
   lies at offset 248; it takes 16 bytes, so PS20Caps is at 264, and with its 20 bytes the next
   field is at 284. The record ends at 304. Reserved5 occupies space too, so it stays listed. */
#define D3D9_CAPS_FIELDS(F)                                                                                     \
  F(D3DCAPS9, DeviceType) F(D3DCAPS9, AdapterOrdinal) F(D3DCAPS9, Caps) F(D3DCAPS9, Caps2)                      \
  F(D3DCAPS9, Caps3) F(D3DCAPS9, PresentationIntervals) F(D3DCAPS9, CursorCaps) F(D3DCAPS9, DevCaps)            \
  F(D3DCAPS9, PrimitiveMiscCaps) F(D3DCAPS9, RasterCaps) F(D3DCAPS9, ZCmpCaps) F(D3DCAPS9, SrcBlendCaps)        \
  F(D3DCAPS9, DestBlendCaps) F(D3DCAPS9, AlphaCmpCaps) F(D3DCAPS9, ShadeCaps) F(D3DCAPS9, TextureCaps)          \
  F(D3DCAPS9, TextureFilterCaps) F(D3DCAPS9, CubeTextureFilterCaps) F(D3DCAPS9, VolumeTextureFilterCaps)        \
  F(D3DCAPS9, TextureAddressCaps) F(D3DCAPS9, VolumeTextureAddressCaps) F(D3DCAPS9, LineCaps)                   \
  F(D3DCAPS9, MaxTextureWidth) F(D3DCAPS9, MaxTextureHeight) F(D3DCAPS9, MaxVolumeExtent)                       \
  F(D3DCAPS9, MaxTextureRepeat) F(D3DCAPS9, MaxTextureAspectRatio) F(D3DCAPS9, MaxAnisotropy)                   \
  F(D3DCAPS9, MaxVertexW) F(D3DCAPS9, GuardBandLeft) F(D3DCAPS9, GuardBandTop) F(D3DCAPS9, GuardBandRight)      \
  F(D3DCAPS9, GuardBandBottom) F(D3DCAPS9, ExtentsAdjust) F(D3DCAPS9, StencilCaps) F(D3DCAPS9, FVFCaps)         \
  F(D3DCAPS9, TextureOpCaps) F(D3DCAPS9, MaxTextureBlendStages) F(D3DCAPS9, MaxSimultaneousTextures)            \
  F(D3DCAPS9, VertexProcessingCaps) F(D3DCAPS9, MaxActiveLights) F(D3DCAPS9, MaxUserClipPlanes)                 \
  F(D3DCAPS9, MaxVertexBlendMatrices) F(D3DCAPS9, MaxVertexBlendMatrixIndex) F(D3DCAPS9, MaxPointSize)          \
  F(D3DCAPS9, MaxPrimitiveCount) F(D3DCAPS9, MaxVertexIndex) F(D3DCAPS9, MaxStreams)                            \
  F(D3DCAPS9, MaxStreamStride) F(D3DCAPS9, VertexShaderVersion) F(D3DCAPS9, MaxVertexShaderConst)               \
  F(D3DCAPS9, PixelShaderVersion) F(D3DCAPS9, PixelShader1xMaxValue) F(D3DCAPS9, DevCaps2)                      \
  F(D3DCAPS9, MaxNpatchTessellationLevel) F(D3DCAPS9, Reserved5) F(D3DCAPS9, MasterAdapterOrdinal)              \
  F(D3DCAPS9, AdapterOrdinalInGroup) F(D3DCAPS9, NumberOfAdaptersInGroup) F(D3DCAPS9, DeclTypes)                \
  F(D3DCAPS9, NumSimultaneousRTs) F(D3DCAPS9, StretchRectFilterCaps) F(D3DCAPS9, VS20Caps)                      \
  F(D3DCAPS9, PS20Caps) F(D3DCAPS9, VertexTextureFilterCaps) F(D3DCAPS9, MaxVShaderInstructionsExecuted)        \
  F(D3DCAPS9, MaxPShaderInstructionsExecuted) F(D3DCAPS9, MaxVertexShader30InstructionSlots)                    \
  F(D3DCAPS9, MaxPixelShader30InstructionSlots)

/* R(record) for the records above. */
#define D3D9_GUEST_LAYOUT_RECORDS(R)                                                                            \
  R(GUID) R(RECT) R(POINT) R(D3DMATRIX) R(D3DVIEWPORT9) R(D3DRECT) R(D3DBOX) R(D3DDISPLAYMODE)                  \
  R(D3DSURFACE_DESC) R(D3DVOLUME_DESC) R(D3DVERTEXBUFFER_DESC) R(D3DINDEXBUFFER_DESC) R(D3DVERTEXELEMENT9)      \
  R(D3DVSHADERCAPS2_0) R(D3DPSHADERCAPS2_0) R(D3DADAPTER_IDENTIFIER9) R(D3DCAPS9)

/* H(record, constant) for the records in host form, with the constant naming their guest size. */
#define D3D9_HOST_FORM_RECORDS(H)                                                                               \
  H(D3DPRESENT_PARAMETERS, kGuestPresentParametersSize)                                                         \
  H(D3DDEVICE_CREATION_PARAMETERS, kGuestCreationParametersSize)                                                \
  H(D3DLOCKED_RECT, kGuestLockedRectSize) H(D3DLOCKED_BOX, kGuestLockedBoxSize)

/* P(field) for the fields of D3DPRESENT_PARAMETERS, whose guest offsets the binding's guest record keeps. */
#define D3D9_PRESENT_PARAMETERS_FIELDS(P)                                                                      \
  P(BackBufferWidth) P(BackBufferHeight) P(BackBufferFormat) P(BackBufferCount) P(MultiSampleType)              \
  P(MultiSampleQuality) P(SwapEffect) P(hDeviceWindow) P(Windowed) P(EnableAutoDepthStencil)                   \
  P(AutoDepthStencilFormat) P(Flags) P(FullScreen_RefreshRateInHz) P(PresentationInterval)

/* V(name) for every code, enumerator and flag. */
#define D3D9_VALUES(V)                                                                                          \
  V(S_OK) V(S_FALSE) V(D3D_OK) V(E_NOTIMPL) V(E_OUTOFMEMORY) V(D3DERR_OUTOFVIDEOMEMORY) V(D3DERR_NOTFOUND)      \
  V(D3DERR_NOTAVAILABLE) V(D3DERR_INVALIDCALL) V(D3DFMT_UNKNOWN) V(D3DFMT_R8G8B8) V(D3DFMT_A8R8G8B8)            \
  V(D3DFMT_X8R8G8B8) V(D3DFMT_R5G6B5) V(D3DFMT_X1R5G5B5) V(D3DFMT_A1R5G5B5) V(D3DFMT_A4R4G4B4) V(D3DFMT_R3G3B2) \
  V(D3DFMT_A8) V(D3DFMT_A8R3G3B2) V(D3DFMT_X4R4G4B4) V(D3DFMT_A2B10G10R10) V(D3DFMT_A8B8G8R8)                   \
  V(D3DFMT_X8B8G8R8) V(D3DFMT_G16R16) V(D3DFMT_A2R10G10B10) V(D3DFMT_A16B16G16R16) V(D3DFMT_A8P8) V(D3DFMT_P8)  \
  V(D3DFMT_L8) V(D3DFMT_A8L8) V(D3DFMT_A4L4) V(D3DFMT_V8U8) V(D3DFMT_L6V5U5) V(D3DFMT_X8L8V8U8)                 \
  V(D3DFMT_Q8W8V8U8) V(D3DFMT_V16U16) V(D3DFMT_A2W10V10U10) V(D3DFMT_UYVY) V(D3DFMT_R8G8_B8G8) V(D3DFMT_YUY2)   \
  V(D3DFMT_G8R8_G8B8) V(D3DFMT_DXT1) V(D3DFMT_DXT2) V(D3DFMT_DXT3) V(D3DFMT_DXT4) V(D3DFMT_DXT5)                \
  V(D3DFMT_D16_LOCKABLE) V(D3DFMT_D32) V(D3DFMT_D15S1) V(D3DFMT_D24S8) V(D3DFMT_D24X8) V(D3DFMT_D24X4S4)        \
  V(D3DFMT_D16) V(D3DFMT_L16) V(D3DFMT_D32F_LOCKABLE) V(D3DFMT_D24FS8) V(D3DFMT_VERTEXDATA) V(D3DFMT_INDEX16)   \
  V(D3DFMT_INDEX32) V(D3DFMT_Q16W16V16U16) V(D3DFMT_MULTI2_ARGB8) V(D3DFMT_R16F) V(D3DFMT_G16R16F)              \
  V(D3DFMT_A16B16G16R16F) V(D3DFMT_R32F) V(D3DFMT_G32R32F) V(D3DFMT_A32B32G32R32F) V(D3DFMT_CxV8U8)             \
  V(D3DPOOL_DEFAULT) V(D3DPOOL_MANAGED) V(D3DPOOL_SYSTEMMEM) V(D3DPOOL_SCRATCH) V(D3DRTYPE_SURFACE)             \
  V(D3DRTYPE_VOLUME) V(D3DRTYPE_TEXTURE) V(D3DRTYPE_VOLUMETEXTURE) V(D3DRTYPE_CUBETEXTURE)                      \
  V(D3DRTYPE_VERTEXBUFFER) V(D3DRTYPE_INDEXBUFFER) V(D3DUSAGE_RENDERTARGET) V(D3DUSAGE_DEPTHSTENCIL)            \
  V(D3DUSAGE_WRITEONLY) V(D3DUSAGE_SOFTWAREPROCESSING) V(D3DUSAGE_DONOTCLIP) V(D3DUSAGE_POINTS)                 \
  V(D3DUSAGE_RTPATCHES) V(D3DUSAGE_NPATCHES) V(D3DUSAGE_DYNAMIC) V(D3DUSAGE_AUTOGENMIPMAP) V(D3DUSAGE_DMAP)     \
  V(D3DLOCK_READONLY) V(D3DLOCK_NOSYSLOCK) V(D3DLOCK_NOOVERWRITE) V(D3DLOCK_DISCARD) V(D3DLOCK_DONOTWAIT)       \
  V(D3DLOCK_NO_DIRTY_UPDATE) V(D3DCUBEMAP_FACE_POSITIVE_X) V(D3DCUBEMAP_FACE_NEGATIVE_X)                        \
  V(D3DCUBEMAP_FACE_POSITIVE_Y) V(D3DCUBEMAP_FACE_NEGATIVE_Y) V(D3DCUBEMAP_FACE_POSITIVE_Z)                     \
  V(D3DCUBEMAP_FACE_NEGATIVE_Z) V(D3DMULTISAMPLE_NONE) V(D3DMULTISAMPLE_NONMASKABLE)                            \
  V(D3DMULTISAMPLE_2_SAMPLES) V(D3DMULTISAMPLE_3_SAMPLES) V(D3DMULTISAMPLE_4_SAMPLES)                           \
  V(D3DMULTISAMPLE_5_SAMPLES) V(D3DMULTISAMPLE_6_SAMPLES) V(D3DMULTISAMPLE_7_SAMPLES)                           \
  V(D3DMULTISAMPLE_8_SAMPLES) V(D3DMULTISAMPLE_9_SAMPLES) V(D3DMULTISAMPLE_10_SAMPLES)                          \
  V(D3DMULTISAMPLE_11_SAMPLES) V(D3DMULTISAMPLE_12_SAMPLES) V(D3DMULTISAMPLE_13_SAMPLES)                        \
  V(D3DMULTISAMPLE_14_SAMPLES) V(D3DMULTISAMPLE_15_SAMPLES) V(D3DMULTISAMPLE_16_SAMPLES) V(D3DDEVTYPE_HAL)      \
  V(D3DDEVTYPE_REF) V(D3DDEVTYPE_SW) V(D3DDEVTYPE_NULLREF) V(D3DSWAPEFFECT_DISCARD) V(D3DSWAPEFFECT_FLIP)       \
  V(D3DSWAPEFFECT_COPY) V(D3DBACKBUFFER_TYPE_MONO) V(D3DBACKBUFFER_TYPE_LEFT) V(D3DBACKBUFFER_TYPE_RIGHT)       \
  V(D3DPRESENT_INTERVAL_DEFAULT) V(D3DPRESENT_INTERVAL_ONE) V(D3DPRESENT_INTERVAL_TWO)                          \
  V(D3DPRESENT_INTERVAL_THREE) V(D3DPRESENT_INTERVAL_FOUR) V(D3DPRESENT_INTERVAL_IMMEDIATE) V(D3DSBT_ALL)       \
  V(D3DSBT_PIXELSTATE) V(D3DSBT_VERTEXSTATE) V(D3DCLEAR_TARGET) V(D3DCLEAR_ZBUFFER) V(D3DCLEAR_STENCIL)         \
  V(D3DTS_VIEW) V(D3DTS_PROJECTION) V(D3DTS_TEXTURE0) V(D3DTS_TEXTURE1) V(D3DTS_TEXTURE2) V(D3DTS_TEXTURE3)     \
  V(D3DTS_TEXTURE4) V(D3DTS_TEXTURE5) V(D3DTS_TEXTURE6) V(D3DTS_TEXTURE7) V(D3DTS_WORLD) V(D3DRS_ZENABLE)       \
  V(D3DRS_FILLMODE) V(D3DRS_SHADEMODE) V(D3DRS_ZWRITEENABLE) V(D3DRS_ALPHATESTENABLE) V(D3DRS_LASTPIXEL)        \
  V(D3DRS_SRCBLEND) V(D3DRS_DESTBLEND) V(D3DRS_CULLMODE) V(D3DRS_ZFUNC) V(D3DRS_ALPHAREF) V(D3DRS_ALPHAFUNC)    \
  V(D3DRS_DITHERENABLE) V(D3DRS_ALPHABLENDENABLE) V(D3DRS_FOGENABLE) V(D3DRS_SPECULARENABLE) V(D3DRS_FOGCOLOR)  \
  V(D3DRS_FOGTABLEMODE) V(D3DRS_FOGSTART) V(D3DRS_FOGEND) V(D3DRS_FOGDENSITY) V(D3DRS_RANGEFOGENABLE)           \
  V(D3DRS_STENCILENABLE) V(D3DRS_STENCILFAIL) V(D3DRS_STENCILZFAIL) V(D3DRS_STENCILPASS) V(D3DRS_STENCILFUNC)   \
  V(D3DRS_STENCILREF) V(D3DRS_STENCILMASK) V(D3DRS_STENCILWRITEMASK) V(D3DRS_TEXTUREFACTOR) V(D3DRS_WRAP0)      \
  V(D3DRS_WRAP1) V(D3DRS_WRAP2) V(D3DRS_WRAP3) V(D3DRS_WRAP4) V(D3DRS_WRAP5) V(D3DRS_WRAP6) V(D3DRS_WRAP7)      \
  V(D3DRS_CLIPPING) V(D3DRS_LIGHTING) V(D3DRS_AMBIENT) V(D3DRS_FOGVERTEXMODE) V(D3DRS_COLORVERTEX)              \
  V(D3DRS_LOCALVIEWER) V(D3DRS_NORMALIZENORMALS) V(D3DRS_DIFFUSEMATERIALSOURCE) V(D3DRS_SPECULARMATERIALSOURCE) \
  V(D3DRS_AMBIENTMATERIALSOURCE) V(D3DRS_EMISSIVEMATERIALSOURCE) V(D3DRS_VERTEXBLEND) V(D3DRS_CLIPPLANEENABLE)  \
  V(D3DRS_POINTSIZE) V(D3DRS_POINTSIZE_MIN) V(D3DRS_POINTSPRITEENABLE) V(D3DRS_POINTSCALEENABLE)                \
  V(D3DRS_POINTSCALE_A) V(D3DRS_POINTSCALE_B) V(D3DRS_POINTSCALE_C) V(D3DRS_MULTISAMPLEANTIALIAS)               \
  V(D3DRS_MULTISAMPLEMASK) V(D3DRS_PATCHEDGESTYLE) V(D3DRS_DEBUGMONITORTOKEN) V(D3DRS_POINTSIZE_MAX)            \
  V(D3DRS_INDEXEDVERTEXBLENDENABLE) V(D3DRS_COLORWRITEENABLE) V(D3DRS_TWEENFACTOR) V(D3DRS_BLENDOP)             \
  V(D3DRS_POSITIONDEGREE) V(D3DRS_NORMALDEGREE) V(D3DRS_SCISSORTESTENABLE) V(D3DRS_SLOPESCALEDEPTHBIAS)         \
  V(D3DRS_ANTIALIASEDLINEENABLE) V(D3DRS_MINTESSELLATIONLEVEL) V(D3DRS_MAXTESSELLATIONLEVEL)                    \
  V(D3DRS_ADAPTIVETESS_X) V(D3DRS_ADAPTIVETESS_Y) V(D3DRS_ADAPTIVETESS_Z) V(D3DRS_ADAPTIVETESS_W)               \
  V(D3DRS_ENABLEADAPTIVETESSELLATION) V(D3DRS_TWOSIDEDSTENCILMODE) V(D3DRS_CCW_STENCILFAIL)                     \
  V(D3DRS_CCW_STENCILZFAIL) V(D3DRS_CCW_STENCILPASS) V(D3DRS_CCW_STENCILFUNC) V(D3DRS_COLORWRITEENABLE1)        \
  V(D3DRS_COLORWRITEENABLE2) V(D3DRS_COLORWRITEENABLE3) V(D3DRS_BLENDFACTOR) V(D3DRS_SRGBWRITEENABLE)           \
  V(D3DRS_DEPTHBIAS) V(D3DRS_WRAP8) V(D3DRS_WRAP9) V(D3DRS_WRAP10) V(D3DRS_WRAP11) V(D3DRS_WRAP12)              \
  V(D3DRS_WRAP13) V(D3DRS_WRAP14) V(D3DRS_WRAP15) V(D3DRS_SEPARATEALPHABLENDENABLE) V(D3DRS_SRCBLENDALPHA)      \
  V(D3DRS_DESTBLENDALPHA) V(D3DRS_BLENDOPALPHA) V(D3DSAMP_ADDRESSU) V(D3DSAMP_ADDRESSV) V(D3DSAMP_ADDRESSW)     \
  V(D3DSAMP_BORDERCOLOR) V(D3DSAMP_MAGFILTER) V(D3DSAMP_MINFILTER) V(D3DSAMP_MIPFILTER)                         \
  V(D3DSAMP_MIPMAPLODBIAS) V(D3DSAMP_MAXMIPLEVEL) V(D3DSAMP_MAXANISOTROPY) V(D3DSAMP_SRGBTEXTURE)               \
  V(D3DSAMP_ELEMENTINDEX) V(D3DSAMP_DMAPOFFSET) V(D3DDMAPSAMPLER) V(D3DVERTEXTEXTURESAMPLER0)                   \
  V(D3DVERTEXTEXTURESAMPLER1) V(D3DVERTEXTEXTURESAMPLER2) V(D3DVERTEXTEXTURESAMPLER3) V(D3DTSS_COLOROP)         \
  V(D3DTSS_COLORARG1) V(D3DTSS_COLORARG2) V(D3DTSS_ALPHAOP) V(D3DTSS_ALPHAARG1) V(D3DTSS_ALPHAARG2)             \
  V(D3DTSS_BUMPENVMAT00) V(D3DTSS_BUMPENVMAT01) V(D3DTSS_BUMPENVMAT10) V(D3DTSS_BUMPENVMAT11)                   \
  V(D3DTSS_TEXCOORDINDEX) V(D3DTSS_BUMPENVLSCALE) V(D3DTSS_BUMPENVLOFFSET) V(D3DTSS_TEXTURETRANSFORMFLAGS)      \
  V(D3DTSS_COLORARG0) V(D3DTSS_ALPHAARG0) V(D3DTSS_RESULTARG) V(D3DTSS_CONSTANT) V(D3DTEXF_NONE)                \
  V(D3DTEXF_POINT) V(D3DTEXF_LINEAR) V(D3DTEXF_ANISOTROPIC) V(D3DTEXF_PYRAMIDALQUAD) V(D3DTEXF_GAUSSIANQUAD)    \
  V(D3DTEXF_CONVOLUTIONMONO) V(D3DTADDRESS_WRAP) V(D3DTADDRESS_MIRROR) V(D3DTADDRESS_CLAMP)                     \
  V(D3DTADDRESS_BORDER) V(D3DTADDRESS_MIRRORONCE) V(D3DBLEND_ZERO) V(D3DBLEND_ONE) V(D3DBLEND_SRCCOLOR)         \
  V(D3DBLEND_INVSRCCOLOR) V(D3DBLEND_SRCALPHA) V(D3DBLEND_INVSRCALPHA) V(D3DBLEND_DESTALPHA)                    \
  V(D3DBLEND_INVDESTALPHA) V(D3DBLEND_DESTCOLOR) V(D3DBLEND_INVDESTCOLOR) V(D3DBLEND_SRCALPHASAT)               \
  V(D3DBLEND_BOTHSRCALPHA) V(D3DBLEND_BOTHINVSRCALPHA) V(D3DBLEND_BLENDFACTOR) V(D3DBLEND_INVBLENDFACTOR)       \
  V(D3DBLENDOP_ADD) V(D3DBLENDOP_SUBTRACT) V(D3DBLENDOP_REVSUBTRACT) V(D3DBLENDOP_MIN) V(D3DBLENDOP_MAX)        \
  V(D3DCMP_NEVER) V(D3DCMP_LESS) V(D3DCMP_EQUAL) V(D3DCMP_LESSEQUAL) V(D3DCMP_GREATER) V(D3DCMP_NOTEQUAL)       \
  V(D3DCMP_GREATEREQUAL) V(D3DCMP_ALWAYS) V(D3DSTENCILOP_KEEP) V(D3DSTENCILOP_ZERO) V(D3DSTENCILOP_REPLACE)     \
  V(D3DSTENCILOP_INCRSAT) V(D3DSTENCILOP_DECRSAT) V(D3DSTENCILOP_INVERT) V(D3DSTENCILOP_INCR)                   \
  V(D3DSTENCILOP_DECR) V(D3DCULL_NONE) V(D3DCULL_CW) V(D3DCULL_CCW) V(D3DFILL_POINT) V(D3DFILL_WIREFRAME)       \
  V(D3DFILL_SOLID) V(D3DPT_POINTLIST) V(D3DPT_LINELIST) V(D3DPT_LINESTRIP) V(D3DPT_TRIANGLELIST)                \
  V(D3DPT_TRIANGLESTRIP) V(D3DPT_TRIANGLEFAN) V(D3DDECLTYPE_FLOAT1) V(D3DDECLTYPE_FLOAT2) V(D3DDECLTYPE_FLOAT3) \
  V(D3DDECLTYPE_FLOAT4) V(D3DDECLTYPE_D3DCOLOR) V(D3DDECLTYPE_UBYTE4) V(D3DDECLTYPE_SHORT2)                     \
  V(D3DDECLTYPE_SHORT4) V(D3DDECLTYPE_UBYTE4N) V(D3DDECLTYPE_SHORT2N) V(D3DDECLTYPE_SHORT4N)                    \
  V(D3DDECLTYPE_USHORT2N) V(D3DDECLTYPE_USHORT4N) V(D3DDECLTYPE_UDEC3) V(D3DDECLTYPE_DEC3N)                     \
  V(D3DDECLTYPE_FLOAT16_2) V(D3DDECLTYPE_FLOAT16_4) V(D3DDECLTYPE_UNUSED) V(D3DDECLMETHOD_DEFAULT)              \
  V(D3DDECLMETHOD_PARTIALU) V(D3DDECLMETHOD_PARTIALV) V(D3DDECLMETHOD_CROSSUV) V(D3DDECLMETHOD_UV)              \
  V(D3DDECLMETHOD_LOOKUP) V(D3DDECLMETHOD_LOOKUPPRESAMPLED) V(D3DDECLUSAGE_POSITION)                            \
  V(D3DDECLUSAGE_BLENDWEIGHT) V(D3DDECLUSAGE_BLENDINDICES) V(D3DDECLUSAGE_NORMAL) V(D3DDECLUSAGE_PSIZE)         \
  V(D3DDECLUSAGE_TEXCOORD) V(D3DDECLUSAGE_TANGENT) V(D3DDECLUSAGE_BINORMAL) V(D3DDECLUSAGE_TESSFACTOR)          \
  V(D3DDECLUSAGE_POSITIONT) V(D3DDECLUSAGE_COLOR) V(D3DDECLUSAGE_FOG) V(D3DDECLUSAGE_DEPTH)                     \
  V(D3DDECLUSAGE_SAMPLE) V(D3DQUERYTYPE_VCACHE) V(D3DQUERYTYPE_RESOURCEMANAGER) V(D3DQUERYTYPE_VERTEXSTATS)     \
  V(D3DQUERYTYPE_EVENT) V(D3DQUERYTYPE_OCCLUSION) V(D3DQUERYTYPE_TIMESTAMP) V(D3DQUERYTYPE_TIMESTAMPDISJOINT)   \
  V(D3DQUERYTYPE_TIMESTAMPFREQ) V(D3DQUERYTYPE_PIPELINETIMINGS) V(D3DQUERYTYPE_INTERFACETIMINGS)                \
  V(D3DQUERYTYPE_VERTEXTIMINGS) V(D3DQUERYTYPE_PIXELTIMINGS) V(D3DQUERYTYPE_BANDWIDTHTIMINGS)                   \
  V(D3DQUERYTYPE_CACHEUTILIZATION) V(D3DISSUE_END) V(D3DISSUE_BEGIN) V(D3DGETDATA_FLUSH)
