// Default bodies for every Direct3D 9 interface the renderer implements: one Stub_ class per
// interface, from which the renderer's objects derive and override what they do. A default is a
// fixed answer of the renderer (D3D_OK, E_NOTIMPL, D3DERR_NOTFOUND, 0, 1, D3DTEXF_LINEAR or
// nothing) or, for a method an object implements itself, E_NOTIMPL (0 where no HRESULT is
// returned). AddRef and Release stay abstract: the object that holds the count answers them.
#pragma once
#include "d3d9metal/d3d9.h"

namespace d3d9metal {

// QueryInterface of every renderer object: the object itself with a reference, whatever the id.
template <class Interface>
class UnknownDefaults : public Interface {
 public:
  // The cast matters because the caller gets a bare void pointer: it must point at the Interface
  // part of the object, whose method table the caller will use.
  HRESULT QueryInterface(REFIID, void** ppvObject) override {
    *ppvObject = static_cast<Interface*>(this);
    // AddRef comes from a base that depends on the template parameter, so it is found only through
    // this->. The call is virtual and reaches the count in the derived object; the caller owes one
    // Release for it.
    this->AddRef();
    return S_OK;
  }
};

// The resource slots 3 to 9 (GetType is the interface's own).
template <class Interface>
class ResourceDefaults : public UnknownDefaults<Interface> {
 public:
  // BufferObject replaces this for vertex and index buffers. Where the default does answer, the
  // caller's pointer is left unwritten.
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  // The data is accepted and dropped. A caller that stores a value and reads it back gets
  // D3DERR_NOTFOUND from GetPrivateData, the same answer as for a key that was never set.
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
  // Neither the data nor the size argument is written.
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
  // Succeeds even for a key that was never set, as nothing is kept that could be missing.
  HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
  // Direct3D returns the previous priority here. As the new one is ignored, that is 0 on every
  // call and agrees with GetPriority.
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
};

// The base-texture slots 11 to 16.
template <class Interface>
class BaseTextureDefaults : public ResourceDefaults<Interface> {
 public:
  // The result stands for the previous level of detail, so 0 fits GetLOD, which stays 0 whatever
  // was set.
  DWORD SetLOD(DWORD) override { return 0; }
  DWORD GetLOD() override { return 0; }
  // A placeholder rather than a usable answer, since a real texture has at least one level. A loop
  // over the levels would not run at all with this value.
  DWORD GetLevelCount() override { return 0; }
  // The chosen filter is not remembered: after setting D3DTEXF_POINT, GetAutoGenFilterType still
  // reports D3DTEXF_LINEAR, which is also Direct3D's initial value.
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_LINEAR; }
  void GenerateMipSubLevels() override {}
};

// Defaults for a two-dimensional texture, addressed by level alone. The type and the
// dirty-rectangle call have lasting answers; the level calls fail until a derived class overrides
// them.
class Stub_IDirect3DTexture9 : public BaseTextureDefaults<IDirect3DTexture9> {
 public:
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return E_NOTIMPL; }
  HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9**) override { return E_NOTIMPL; }
  // The locked-rectangle structure is not filled in, so a caller must test the result before using
  // its pointer or pitch.
  HRESULT LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRect(UINT) override { return E_NOTIMPL; }
  // Reports success without recording the area, for a null rectangle (the whole level in Direct3D)
  // as well as for a partial one.
  HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
};

// The same split as for the flat texture, but the surface, lock and dirty calls also take a face.
// An override needs the face as well as the level to find its storage.
class Stub_IDirect3DCubeTexture9 : public BaseTextureDefaults<IDirect3DCubeTexture9> {
 public:
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return E_NOTIMPL; }
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES, UINT, IDirect3DSurface9**) override { return E_NOTIMPL; }
  HRESULT LockRect(D3DCUBEMAP_FACES, UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRect(D3DCUBEMAP_FACES, UINT) override { return E_NOTIMPL; }
  // The face is ignored along with the rectangle, so marking one face dirty has no effect on any
  // of them.
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
};

// Works in boxes instead of rectangles, and its levels are volumes instead of surfaces, so
// overrides written for the flat texture do not fit these signatures.
class Stub_IDirect3DVolumeTexture9 : public BaseTextureDefaults<IDirect3DVolumeTexture9> {
 public:
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  HRESULT GetLevelDesc(UINT, D3DVOLUME_DESC*) override { return E_NOTIMPL; }
  HRESULT GetVolumeLevel(UINT, IDirect3DVolume9**) override { return E_NOTIMPL; }
  // Leaves the locked-box structure unwritten, including the row and slice pitches a caller would
  // need to step through it.
  HRESULT LockBox(UINT, D3DLOCKED_BOX*, const D3DBOX*, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockBox(UINT) override { return E_NOTIMPL; }
  HRESULT AddDirtyBox(const D3DBOX*) override { return D3D_OK; }
};

// Replaces three of the inherited resource answers and adds the surface's own calls. Priority and
// PreLoad keep the defaults of ResourceDefaults.
class Stub_IDirect3DSurface9 : public ResourceDefaults<IDirect3DSurface9> {
 public:
  // Surfaces keep no private data at all.
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
  // Must stay in step with SetPrivateData above. The inherited D3DERR_NOTFOUND would suggest that
  // only this key is absent, while here storing has already been refused.
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT FreePrivateData(REFGUID) override { return E_NOTIMPL; }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  // The container pointer is not written, so a caller cannot take a failed call as a surface
  // without a parent texture.
  HRESULT GetContainer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetDesc(D3DSURFACE_DESC*) override { return E_NOTIMPL; }
  HRESULT LockRect(D3DLOCKED_RECT*, const RECT*, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRect() override { return E_NOTIMPL; }
  // Without an override no device context is handed out, and so ReleaseDC below has none to take
  // back.
  HRESULT GetDC(HDC*) override { return E_NOTIMPL; }
  HRESULT ReleaseDC(HDC) override { return E_NOTIMPL; }
};

// Buffer locks hand out the storage itself, so an unlock has nothing to do.
class Stub_IDirect3DVertexBuffer9 : public ResourceDefaults<IDirect3DVertexBuffer9> {
 public:
  // BufferObject and VertexBuffer leave this method alone, so this is the answer a caller of a
  // vertex buffer gets.
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  // BufferObject::Lock overrides this. Its parameter types must stay equal to those of the index
  // buffer's Lock, because one template body overrides both.
  HRESULT Lock(UINT, UINT, void**, DWORD) override { return E_NOTIMPL; }
  // This is the method callers reach, as BufferObject does not override it. It succeeds even
  // without a preceding Lock, since no lock count is kept.
  HRESULT Unlock() override { return D3D_OK; }
  // Overridden in VertexBuffer and not in the shared template, because the description structure
  // differs from the index buffer's: it carries the vertex format code.
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC*) override { return E_NOTIMPL; }
};

// The second base that BufferObject is instantiated over. A change to Lock or GetDevice here has
// to be made to the vertex buffer stub too, or the shared template stops compiling for one of
// them.
class Stub_IDirect3DIndexBuffer9 : public ResourceDefaults<IDirect3DIndexBuffer9> {
 public:
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT, UINT, void**, DWORD) override { return E_NOTIMPL; }
  HRESULT Unlock() override { return D3D_OK; }
  // IndexBuffer overrides this with a description that holds the index format and has no vertex
  // format field.
  HRESULT GetDesc(D3DINDEXBUFFER_DESC*) override { return E_NOTIMPL; }
};

// Derives from UnknownDefaults directly, because a declaration is not a resource in Direct3D: it
// has no private data, priority or PreLoad.
class Stub_IDirect3DVertexDeclaration9 : public UnknownDefaults<IDirect3DVertexDeclaration9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  // Neither the elements nor the count is written. Callers often ask for the count first with a
  // null array, so they must check the result before allocating from it.
  HRESULT GetDeclaration(D3DVERTEXELEMENT9*, UINT*) override { return E_NOTIMPL; }
};

// Like declarations, shaders are no resources and take only QueryInterface from the shared
// defaults. This class and the pixel shader's have the same methods but different interfaces, so a
// pointer to one cannot pass for the other.
class Stub_IDirect3DVertexShader9 : public UnknownDefaults<IDirect3DVertexShader9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  // The size stays unwritten, so the usual first call with a null buffer yields no length to
  // allocate.
  HRESULT GetFunction(void*, UINT*) override { return E_NOTIMPL; }
};

class Stub_IDirect3DPixelShader9 : public UnknownDefaults<IDirect3DPixelShader9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  // Behaves as its vertex counterpart: on this failure, the caller's buffer and size keep their
  // former contents.
  HRESULT GetFunction(void*, UINT*) override { return E_NOTIMPL; }
};

// Defaults for a query. Issue and GetData both fail, so a query that overrides only one of them
// cannot complete the usual sequence of issuing and then polling.
class Stub_IDirect3DQuery9 : public UnknownDefaults<IDirect3DQuery9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  // Zero is none of the named query types, so it cannot be mistaken for a real one. The cast is
  // needed because an integer does not convert to the enumeration by itself.
  D3DQUERYTYPE GetType() override { return D3DQUERYTYPE(0); }
  DWORD GetDataSize() override { return 0; }
  HRESULT Issue(DWORD) override { return E_NOTIMPL; }
  // E_NOTIMPL is a failure, unlike S_FALSE, which means that the result is still pending. A loop
  // that polls while it sees S_FALSE therefore ends at once.
  HRESULT GetData(void*, DWORD, DWORD) override { return E_NOTIMPL; }
};

// One adapter, whose type, depth-stencil and conversion checks always pass, on monitor 1.
class Stub_IDirect3D9 : public UnknownDefaults<IDirect3D9> {
 public:
  HRESULT RegisterSoftwareDevice(void*) override { return E_NOTIMPL; }
  // With a count of 1, the only valid adapter index is 0. The methods below ignore the index they
  // are given and do not reject others.
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9*) override { return E_NOTIMPL; }
  // A count of 0 makes a caller's loop over EnumAdapterModes run no times, which agrees with that
  // method's failure below.
  UINT GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
  HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
  // Passes for any pair of display and back-buffer formats, windowed or not, so a refusal has to
  // come from a later call such as CreateDevice.
  HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override { return D3D_OK; }
  // Unlike the checks that always pass, this one fails by default: a class that does not override
  // it reports every format and usage as unavailable.
  HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) override {
    return E_NOTIMPL;
  }
  // The quality-level count is left unwritten, so it must not be read after this failure.
  HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override { return D3D_OK; }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return D3D_OK; }
  HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9*) override { return E_NOTIMPL; }
  // The handle is just a non-null token, so a caller's null check succeeds. It points to no
  // monitor data and must not be dereferenced. Going through uintptr_t gives the integer the width
  // of a pointer before the cast.
  HMONITOR GetAdapterMonitor(UINT) override { return reinterpret_cast<HMONITOR>(uintptr_t{1}); }
  // On this failure no device is made and the output pointer keeps its old value.
  HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override {
    return E_NOTIMPL;
  }
};

// Defaults for the device, in three groups: calls accepted without effect, calls refused, and
// calls left to the derived class. The order here is free, because an override takes the slot its
// interface gives it. A derived method whose signature differs does not replace the default, which
// then goes on answering; marking it override turns that slip into a compile error.
class Stub_IDirect3DDevice9 : public UnknownDefaults<IDirect3DDevice9> {
 public:
  // Fixed answers without effect.
  HRESULT TestCooperativeLevel() override { return D3D_OK; }
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3D_OK; }
  void SetCursorPosition(int, int, DWORD) override {}
  // The result is the previous visibility in Direct3D, so callers are told that the cursor was
  // hidden, even right after a call to show it.
  BOOL ShowCursor(BOOL) override { return 0; }
  HRESULT SetDialogBoxMode(BOOL) override { return D3D_OK; }
  void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {}
  // The ramp is not filled in and a void method cannot report that, so the caller's structure
  // keeps whatever it held before.
  void GetGammaRamp(UINT, D3DGAMMARAMP*) override {}
  // The matrix is dropped. GetTransform below fails, so a caller is not handed a matrix other than
  // the one it set.
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
  HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
  // Accepted and forgotten like the other settings in this group; GetClipPlane below refuses to
  // read a plane back.
  HRESULT SetClipPlane(DWORD, const float*) override { return D3D_OK; }
  // Stays false, in keeping with SetSoftwareVertexProcessing, which refuses to switch the mode.
  BOOL GetSoftwareVertexProcessing() override { return 0; }
  // 0.0 is Direct3D's value for N-patches being off; SetNPatchMode refuses any change.
  float GetNPatchMode() override { return 0.0f; }

  // Not supported.
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override { return E_NOTIMPL; }
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return E_NOTIMPL; }
  HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return E_NOTIMPL; }
  HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return E_NOTIMPL; }
  // Refused although SetTransform succeeds: a product needs the earlier matrix, and none is kept.
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return E_NOTIMPL; }
  HRESULT GetMaterial(D3DMATERIAL9*) override { return E_NOTIMPL; }
  HRESULT GetLight(DWORD, D3DLIGHT9*) override { return E_NOTIMPL; }
  HRESULT GetLightEnable(DWORD, BOOL*) override { return E_NOTIMPL; }
  HRESULT GetClipPlane(DWORD, float*) override { return E_NOTIMPL; }
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return E_NOTIMPL; }
  // Recording is refused at its start, so state calls made afterwards still act at once instead of
  // being captured in a block.
  HRESULT BeginStateBlock() override { return E_NOTIMPL; }
  HRESULT EndStateBlock(IDirect3DStateBlock9**) override { return E_NOTIMPL; }
  HRESULT SetClipStatus(const D3DCLIPSTATUS9*) override { return E_NOTIMPL; }
  HRESULT GetClipStatus(D3DCLIPSTATUS9*) override { return E_NOTIMPL; }
  // Only reading is refused for good here; SetTextureStageState belongs to the group the device
  // answers itself.
  HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return E_NOTIMPL; }
  HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return E_NOTIMPL; }
  HRESULT SetCurrentTexturePalette(UINT) override { return E_NOTIMPL; }
  HRESULT GetCurrentTexturePalette(UINT*) override { return E_NOTIMPL; }
  HRESULT SetSoftwareVertexProcessing(BOOL) override { return E_NOTIMPL; }
  HRESULT SetNPatchMode(float) override { return E_NOTIMPL; }
  HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override {
    return E_NOTIMPL;
  }
  // Integer and boolean constants can be written through the device's own methods further down but
  // not read back. Float constants have both directions in that group.
  HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return E_NOTIMPL; }
  HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return E_NOTIMPL; }
  // The matching setter is in the device's own group, so a caller has to remember the frequency it
  // set.
  HRESULT GetStreamSourceFreq(UINT, UINT*) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return E_NOTIMPL; }
  HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override { return E_NOTIMPL; }
  HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override { return E_NOTIMPL; }
  HRESULT DeletePatch(UINT) override { return E_NOTIMPL; }

  // Answered by the device itself.
  UINT GetAvailableTextureMem() override { return 0; }
  HRESULT GetDirect3D(IDirect3D9**) override { return E_NOTIMPL; }
  HRESULT GetDeviceCaps(D3DCAPS9*) override { return E_NOTIMPL; }
  HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return E_NOTIMPL; }
  UINT GetNumberOfSwapChains() override { return 0; }
  HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return E_NOTIMPL; }
  HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return E_NOTIMPL; }
  HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return E_NOTIMPL; }
  // As in the other creation calls below, the output pointer is left alone on failure. A caller
  // that ignores the result would go on with whatever value the pointer had.
  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9**,
                              HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**,
                             HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**,
                                    HANDLE*) override {
    return E_NOTIMPL;
  }
  // A null rectangle or point is legal in Direct3D and means the whole source and the top-left
  // corner, so an override has to handle both.
  HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override {
    return E_NOTIMPL;
  }
  HRESULT UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return E_NOTIMPL; }
  HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) override {
    return E_NOTIMPL;
  }
  HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return E_NOTIMPL; }
  HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  // Index 0 is the main colour target. An override must also deal with a null surface, which in
  // Direct3D clears a slot other than 0.
  HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return E_NOTIMPL; }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9**) override { return E_NOTIMPL; }
  HRESULT BeginScene() override { return E_NOTIMPL; }
  HRESULT EndScene() override { return E_NOTIMPL; }
  // A rectangle count of 0 with a null array means the whole viewport in Direct3D, so an override
  // must not read it as nothing to clear.
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return E_NOTIMPL; }
  HRESULT SetViewport(const D3DVIEWPORT9*) override { return E_NOTIMPL; }
  HRESULT GetViewport(D3DVIEWPORT9*) override { return E_NOTIMPL; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return E_NOTIMPL; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return E_NOTIMPL; }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return E_NOTIMPL; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return E_NOTIMPL; }
  HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return E_NOTIMPL; }
  HRESULT ValidateDevice(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetScissorRect(const RECT*) override { return E_NOTIMPL; }
  HRESULT GetScissorRect(RECT*) override { return E_NOTIMPL; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return E_NOTIMPL; }
  // The second argument is signed, unlike its neighbours: it is added to each index and may be
  // negative. An override has to keep the sign when it works out vertex addresses.
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return E_NOTIMPL; }
  // The vertices come straight from the caller's memory, which Direct3D lets the caller reuse once
  // the call returns. An override therefore has to copy them before it defers any work.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return E_NOTIMPL; }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*,
                                 UINT) override {
    return E_NOTIMPL;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override {
    return E_NOTIMPL;
  }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return E_NOTIMPL; }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9**) override { return E_NOTIMPL; }
  HRESULT SetFVF(DWORD) override { return E_NOTIMPL; }
  HRESULT GetFVF(DWORD*) override { return E_NOTIMPL; }
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9**) override { return E_NOTIMPL; }
  HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return E_NOTIMPL; }
  HRESULT GetVertexShader(IDirect3DVertexShader9**) override { return E_NOTIMPL; }
  // The last argument counts registers of four floats, so a count of 3 covers 12 floats, or 48
  // bytes.
  HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return E_NOTIMPL; }
  HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return E_NOTIMPL; }
  HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return E_NOTIMPL; }
  // The count is in BOOL values, one per register, and not in groups of four as for the float
  // constants.
  HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return E_NOTIMPL; }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return E_NOTIMPL; }
  HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*) override { return E_NOTIMPL; }
  HRESULT SetStreamSourceFreq(UINT, UINT) override { return E_NOTIMPL; }
  HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return E_NOTIMPL; }
  HRESULT GetIndices(IDirect3DIndexBuffer9**) override { return E_NOTIMPL; }
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9**) override { return E_NOTIMPL; }
  HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return E_NOTIMPL; }
  HRESULT GetPixelShader(IDirect3DPixelShader9**) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return E_NOTIMPL; }
  // In Direct3D a null output pointer only asks whether the query type is supported, so an
  // override has to expect one. This default answers that question with a failure.
  HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override { return E_NOTIMPL; }
};

}  // namespace d3d9metal
