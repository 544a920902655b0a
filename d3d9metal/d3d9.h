// The Direct3D 9 interfaces the renderer implements: abstract classes without data whose virtual
// functions stand in the slot order of the Direct3D 9 interfaces, so a caller may reach a method
// by its slot in the object's table. The tables hold only these slots: there is no virtual
// destructor, and the protected one keeps objects from being deleted through an interface.
#pragma once
#include "d3d9metal/d3d9_types.h"

namespace d3d9metal {

// Callers drive the renderer through these virtual tables. An IDirect3D9 answers questions about
// the adapter and hands out an IDirect3DDevice9, which makes the textures, surfaces, buffers,
// shaders, declarations and queries and takes the state and draw calls that use them. Tables grow
// by single inheritance: three IUnknown slots come first, resources add eight and base textures
// six more, so a method keeps its slot number in derived interfaces. No state or reference count
// lives here; implementing classes such as VertexBuffer bring those. Inserting, removing or
// reordering a virtual function would redirect calls made by slot.
class IDirect3D9;
// IDirect3D9 creates devices and a device names IDirect3D9 in GetDirect3D, so no order of
// definitions would do without forward declarations. Pointers to incomplete types are enough for
// the signatures.
class IDirect3DDevice9;
class IDirect3DBaseTexture9;
class IDirect3DTexture9;
class IDirect3DCubeTexture9;
class IDirect3DVolumeTexture9;
class IDirect3DSurface9;
class IDirect3DVertexBuffer9;
class IDirect3DIndexBuffer9;
class IDirect3DVertexDeclaration9;
class IDirect3DVertexShader9;
class IDirect3DPixelShader9;
class IDirect3DQuery9;
// Named by device methods, never made by the renderer.
class IDirect3DSwapChain9;
class IDirect3DStateBlock9;
// Named by GetVolumeLevel of the volume texture, not by the device.
class IDirect3DVolume9;

// Lifetime goes by reference count. BufferObject shows the pattern: refs starts at 1 for the
// creator, AddRef makes it 2 and returns 2, and two Releases return 1 and then 0, the last one
// deleting the object.
class IUnknown {
 public:
  // By the COM rule a pointer handed out on success carries its own reference, so the caller owes
  // one Release for it.
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;  // 0
  virtual ULONG AddRef() = 0;                                         // 1
  virtual ULONG Release() = 0;                                        // 2

 protected:
  // Under the Itanium C++ ABI a virtual destructor takes two table entries; one here would move
  // the first method of a derived interface from slot 3 to slot 5. Destruction therefore happens
  // in the concrete class, as in BufferObject::Release, which casts to Self before deleting.
  ~IUnknown() = default;
};

class IDirect3D9 : public IUnknown {
 public:
  virtual HRESULT RegisterSoftwareDevice(void* pInitializeFunction) = 0;  // 3
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) = 0;
  // The count bounds the Mode argument of EnumAdapterModes for the same Format: a count of 5 means
  // modes 0 to 4.
  virtual UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) = 0;
  virtual HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                                  BOOL bWindowed) = 0;
  // Usage and RType are part of the question: the same CheckFormat can be usable as a plain
  // texture and yet be refused as a render target.
  virtual HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;  // 10
  // In Direct3D 9 pQualityLevels is optional and receives a count, so a result of 3 allows the
  // quality values 0, 1 and 2 when a surface is created.
  virtual HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                             BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                             DWORD* pQualityLevels) = 0;
  virtual HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) = 0;
  virtual HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                              D3DFORMAT TargetFormat) = 0;
  // Takes the same D3DCAPS9 as the device's GetDeviceCaps, but needs an adapter and device type
  // because no device exists yet.
  virtual HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT Adapter) = 0;  // 15
  // The presentation parameters go both ways: Direct3D 9 lets the caller leave fields such as the
  // back buffer size at 0 in windowed mode and read the chosen values afterwards, hence the
  // pointer to non-const.
  virtual HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice9** ppReturnedDeviceInterface) = 0;  // 16

 protected:
  ~IDirect3D9() = default;
};

// Slots 3 to 118 follow the three of IUnknown, 119 entries in all. The numbers at the line ends
// are checkpoints for counting: CreateTexture is 23, so CreateCubeTexture, two declarations on, is
// 25.
class IDirect3DDevice9 : public IUnknown {
 public:
  virtual HRESULT TestCooperativeLevel() = 0;  // 3
  // Returns a byte count, not an HRESULT; as a 32-bit value it cannot express 4 GB or more.
  virtual UINT GetAvailableTextureMem() = 0;
  virtual HRESULT EvictManagedResources() = 0;
  virtual HRESULT GetDirect3D(IDirect3D9** ppD3D9) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9* pCaps) = 0;
  virtual HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) = 0;
  virtual HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) = 0;  // 10
  virtual void SetCursorPosition(int X, int Y, DWORD Flags) = 0;
  virtual BOOL ShowCursor(BOOL bShow) = 0;
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                            IDirect3DSwapChain9** pSwapChain) = 0;
  virtual HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) = 0;
  virtual UINT GetNumberOfSwapChains() = 0;
  // Like CreateDevice, takes parameters that may be written back. The Direct3D 9 contract has the
  // caller release its default-pool resources first.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;  // 16
  // Null rectangles stand for the whole source and the whole destination, and a null window for
  // the one the device was set up with.
  virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                          const RGNDATA* pDirtyRegion) = 0;
  virtual HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                IDirect3DSurface9** ppBackBuffer) = 0;
  virtual HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) = 0;
  virtual HRESULT SetDialogBoxMode(BOOL bEnableDialogs) = 0;  // 20
  virtual void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) = 0;
  virtual void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) = 0;
  // Levels of 0 asks for the full mip chain down to 1x1: a 256x64 texture then has 9 levels, since
  // the larger side halves eight times and the smaller one stays at 1 once it gets there.
  virtual HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) = 0;  // 23
  virtual HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                      D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                      HANDLE* pSharedHandle) = 0;
  // Faces are square, so one EdgeLength replaces width and height; Levels counts the mips of one
  // face.
  virtual HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                    IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) = 0;
  virtual HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                     IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) = 0;
  // Length is in bytes and Format sets the index width: 300 bytes hold 150 indices of 16 bits or
  // 75 of 32 bits.
  virtual HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                    IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) = 0;
  // The sixth argument is Lockable here but Discard in CreateDepthStencilSurface. Both are BOOL,
  // so the compiler accepts one meant for the other.
  virtual HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                     DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                     HANDLE* pSharedHandle) = 0;
  virtual HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                            DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                            HANDLE* pSharedHandle) = 0;
  // Copies from system memory towards the GPU without scaling. A null source rectangle means the
  // whole surface and a null point the top left corner.
  virtual HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) = 0;  // 30
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) = 0;
  // The opposite direction to UpdateSurface: the target's pixels come back into a system-memory
  // surface, which makes the call depend on GPU work already issued.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) = 0;
  virtual HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                              IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) = 0;
  virtual HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                              IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) = 0;
  // FillCaps reports four simultaneous targets, so indices run from 0 to 3. In Direct3D 9 a null
  // target switches off indices 1 to 3 but is invalid for index 0, and setting target 0 also
  // resets the viewport to its full size.
  virtual HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) = 0;
  virtual HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) = 0;
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) = 0;
  virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) = 0;  // 40
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // A Count of 0 with null pRects clears the whole viewport. Flags selects colour, depth and
  // stencil separately, and the value of an unselected one is ignored.
  virtual HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                        DWORD Stencil) = 0;  // 43
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) = 0;
  virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* pViewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* pViewport) = 0;
  virtual HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) = 0;
  virtual HRESULT GetMaterial(D3DMATERIAL9* pMaterial) = 0;  // 50
  virtual HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) = 0;
  virtual HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) = 0;
  virtual HRESULT LightEnable(DWORD Index, BOOL Enable) = 0;
  virtual HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) = 0;
  // pPlane points at four floats A, B, C, D, and points with Ax + By + Cz + D >= 0 are kept. With
  // (1, 0, 0, -2) a point at x = 3 gives 1 and stays, while x = 1 gives -1 and is cut.
  virtual HRESULT SetClipPlane(DWORD Index, const float* pPlane) = 0;
  virtual HRESULT GetClipPlane(DWORD Index, float* pPlane) = 0;
  // Value is a raw DWORD for states of whatever type. Float states such as the depth bias carry
  // their bit pattern, so 1.0f is passed as 0x3F800000, not as 1.
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;  // 57
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) = 0;
  virtual HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) = 0;
  // Between this call and EndStateBlock, state-setting calls are recorded into the block instead
  // of taking effect on the device.
  virtual HRESULT BeginStateBlock() = 0;  // 60
  virtual HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) = 0;
  virtual HRESULT SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) = 0;
  virtual HRESULT GetClipStatus(D3DCLIPSTATUS9* pClipStatus) = 0;
  // For textures, stage states and sampler states the getter stands before the setter, unlike the
  // transforms and render states above. Swapping a pair to match the others would turn reads into
  // writes for callers that go by slot.
  virtual HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) = 0;
  virtual HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) = 0;
  virtual HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) = 0;
  virtual HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) = 0;
  virtual HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) = 0;
  virtual HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) = 0;
  virtual HRESULT ValidateDevice(DWORD* pNumPasses) = 0;  // 70
  virtual HRESULT SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) = 0;
  virtual HRESULT GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) = 0;
  virtual HRESULT SetCurrentTexturePalette(UINT PaletteNumber) = 0;
  virtual HRESULT GetCurrentTexturePalette(UINT* PaletteNumber) = 0;
  virtual HRESULT SetScissorRect(const RECT* pRect) = 0;
  virtual HRESULT GetScissorRect(RECT* pRect) = 0;
  virtual HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) = 0;
  virtual BOOL GetSoftwareVertexProcessing() = 0;
  virtual HRESULT SetNPatchMode(float nSegments) = 0;
  // Returns a float, which common calling conventions do not pass back in the integer register
  // used for the HRESULTs around it. A caller going by slot has to treat this one separately.
  virtual float GetNPatchMode() = 0;  // 80
  // Sizes are given in primitives, and the vertex count follows from the type: 10 primitives read
  // 30 vertices as a triangle list but 12 as a strip or fan.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) = 0;
  // BaseVertexIndex is added to an index after it is read and may be negative: index 7 with base
  // 100 fetches vertex 107. MinVertexIndex and NumVertices describe the range before that
  // addition. startIndex counts indices, not bytes.
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                       UINT NumVertices, UINT startIndex, UINT primCount) = 0;  // 82
  // The vertices come from caller memory that need only stay valid during the call. Direct3D 9
  // leaves stream 0 unset afterwards, so a caller must bind it again before an ordinary draw.
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                  const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;
  virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                         UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                         const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;
  virtual HRESULT ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                  IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl,
                                  DWORD Flags) = 0;
  // No count is passed: the array runs up to its D3DDECL_END element, without which the reader
  // would run past the end.
  virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                          IDirect3DVertexDeclaration9** ppDecl) = 0;
  virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) = 0;
  virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) = 0;
  // Sets the vertex layout from a flag word, as an alternative to SetVertexDeclaration; the later
  // of the two calls decides the layout.
  virtual HRESULT SetFVF(DWORD FVF) = 0;
  virtual HRESULT GetFVF(DWORD* pFVF) = 0;  // 90
  // No length is passed; the shader's extent is known from its end token.
  virtual HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) = 0;
  virtual HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) = 0;
  // The count is in registers of four floats: StartRegister 250 with a count of 6 reads 24 floats
  // and fills registers 250 to 255, the last ones under the 256 constants that FillCaps reports.
  virtual HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) = 0;
  virtual HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) = 0;
  virtual HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) = 0;
  virtual HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) = 0;
  // Boolean registers hold one BOOL, so BoolCount is the array length, whereas the float and
  // integer variants read four values per register.
  virtual HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) = 0;
  virtual HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) = 0;
  virtual HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                  UINT Stride) = 0;  // 100
  virtual HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                  UINT* pStride) = 0;
  // Used for instancing: 0x40000000 | 100 on the indexed stream asks for 100 instances, and
  // 0x80000000 | 1 on another stream advances it once per instance. The plain setting is 1.
  virtual HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) = 0;
  virtual HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) = 0;
  virtual HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) = 0;
  virtual HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) = 0;
  virtual HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) = 0;
  virtual HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) = 0;
  virtual HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) = 0;  // 110
  virtual HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) = 0;
  virtual HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) = 0;
  virtual HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) = 0;
  virtual HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) = 0;
  virtual HRESULT DrawRectPatch(UINT Handle, const float* pNumSegs, const D3DRECTPATCH_INFO* pRectPatchInfo) = 0;
  virtual HRESULT DrawTriPatch(UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo) = 0;
  virtual HRESULT DeletePatch(UINT Handle) = 0;
  // A null ppQuery is valid in Direct3D 9 and just asks whether the query type is supported.
  virtual HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) = 0;  // 118

 protected:
  ~IDirect3DDevice9() = default;
};

// Adds slots 3 to 10 for textures, surfaces and buffers. A method added here would shift their own
// methods too, for instance the Lock of a vertex buffer from 11 to 12.
class IDirect3DResource9 : public IUnknown {
 public:
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;  // 3
  virtual HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) = 0;
  virtual HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) = 0;
  virtual HRESULT FreePrivateData(REFGUID refguid) = 0;
  virtual DWORD SetPriority(DWORD PriorityNew) = 0;
  virtual DWORD GetPriority() = 0;
  virtual void PreLoad() = 0;
  // Tells a holder of a base pointer, such as one from GetTexture, which derived interface the
  // object has, and so what its slots from 17 on mean.
  virtual D3DRESOURCETYPE GetType() = 0;  // 10

 protected:
  ~IDirect3DResource9() = default;
};

// The common type of SetTexture and UpdateTexture, which therefore accept 2D, cube and volume
// textures alike.
class IDirect3DBaseTexture9 : public IDirect3DResource9 {
 public:
  // Returns the previous value, not a status; LODNew is the most detailed level to use, 0 being
  // the largest.
  virtual DWORD SetLOD(DWORD LODNew) = 0;  // 11
  virtual DWORD GetLOD() = 0;
  virtual DWORD GetLevelCount() = 0;
  virtual HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) = 0;
  virtual D3DTEXTUREFILTERTYPE GetAutoGenFilterType() = 0;
  virtual void GenerateMipSubLevels() = 0;  // 16

 protected:
  ~IDirect3DBaseTexture9() = default;
};

// Slots 17 to 21 have matching roles in the three texture interfaces but different arguments: slot
// 19 takes four here and five for a cube texture. The kind of texture must be known before calling
// by slot.
class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;  // 17
  virtual HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
  virtual HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
  virtual HRESULT UnlockRect(UINT Level) = 0;
  virtual HRESULT AddDirtyRect(const RECT* pDirtyRect) = 0;  // 21

 protected:
  ~IDirect3DTexture9() = default;
};

class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;  // 17
  // The face comes before the level, as in the cube's lock and unlock, so a subresource is named
  // by the pair.
  virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) = 0;
  virtual HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                           DWORD Flags) = 0;
  virtual HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) = 0;
  virtual HRESULT AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) = 0;  // 21

 protected:
  ~IDirect3DCubeTexture9() = default;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) = 0;  // 17
  virtual HRESULT GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) = 0;
  // Works on a box rather than a rectangle; the locked result carries a slice pitch besides the
  // row pitch, and both must be used to step through the texels.
  virtual HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) = 0;
  virtual HRESULT UnlockBox(UINT Level) = 0;
  virtual HRESULT AddDirtyBox(const D3DBOX* pDirtyBox) = 0;  // 21

 protected:
  ~IDirect3DVolumeTexture9() = default;
};

// Stands for one image, be it a texture level, a cube face or a standalone target, so its lock
// methods need no level argument.
class IDirect3DSurface9 : public IDirect3DResource9 {
 public:
  virtual HRESULT GetContainer(REFIID riid, void** ppContainer) = 0;  // 11
  virtual HRESULT GetDesc(D3DSURFACE_DESC* pDesc) = 0;
  // Rows must be stepped by the returned pitch, which may exceed the width times the pixel size.
  virtual HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
  virtual HRESULT UnlockRect() = 0;
  virtual HRESULT GetDC(HDC* phdc) = 0;
  virtual HRESULT ReleaseDC(HDC hdc) = 0;  // 16

 protected:
  ~IDirect3DSurface9() = default;
};

class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
 public:
  // BufferObject implements this for both buffer kinds and returns the storage OffsetToLock bytes
  // in, without checking SizeToLock. A discarding lock may swap the storage, so a pointer from an
  // earlier lock must not be kept.
  virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;  // 11
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;  // 13

 protected:
  ~IDirect3DVertexBuffer9() = default;
};

// Lock and Unlock match the vertex buffer slot for slot, which lets BufferObject serve both;
// GetDesc differs in the structure it fills.
class IDirect3DIndexBuffer9 : public IDirect3DResource9 {
 public:
  virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;  // 11
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) = 0;  // 13

 protected:
  ~IDirect3DIndexBuffer9() = default;
};

// Derives from IUnknown directly, so although GetDevice is at slot 3 as in resources, slot 4 is
// GetDeclaration and not SetPrivateData. The shaders and the query below are built the same way.
class IDirect3DVertexDeclaration9 : public IUnknown {
 public:
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;  // 3
  // With a null pElement just the count is returned, the end element included, so that the caller
  // can size its array for a second call.
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) = 0;

 protected:
  ~IDirect3DVertexDeclaration9() = default;
};

class IDirect3DVertexShader9 : public IUnknown {
 public:
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;  // 3
  // Follows the same two-call pattern, with the size in bytes: null pData asks for the size, then
  // a buffer of that size receives the shader code.
  virtual HRESULT GetFunction(void* pData, UINT* pSizeOfData) = 0;

 protected:
  ~IDirect3DVertexShader9() = default;
};

class IDirect3DPixelShader9 : public IUnknown {
 public:
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;  // 3
  virtual HRESULT GetFunction(void* pData, UINT* pSizeOfData) = 0;

 protected:
  ~IDirect3DPixelShader9() = default;
};

class IDirect3DQuery9 : public IUnknown {
 public:
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;  // 3
  virtual D3DQUERYTYPE GetType() = 0;
  virtual DWORD GetDataSize() = 0;
  virtual HRESULT Issue(DWORD dwIssueFlags) = 0;
  // Results arrive later than Issue: S_FALSE means not ready yet and is not a failure code, so
  // callers must compare with S_OK instead of testing for success.
  virtual HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) = 0;  // 7

 protected:
  ~IDirect3DQuery9() = default;
};

}  // namespace d3d9metal
