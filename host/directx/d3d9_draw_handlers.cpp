// The state, shader, draw and query handlers of the device, and the methods of vertex declarations, shaders and
// queries. Pointers whose extent the arguments give (or an end marker closes) must end inside the guest window:
// the renderer reads and writes through them in place.
#include "host/directx/d3d9_handlers.h"

namespace qelt::host {

using namespace d3d9metal;

namespace {

// The end and comment markers are compared with the low 16 bits of a token; the limit is 1,048,575
// tokens.
constexpr u32 kEndToken = 0xFFFF, kCommentToken = 0xFFFE, kMaxTokens = 0xFFFFF;
// The stream number that marks the closing element of a vertex declaration.
constexpr u16 kEndStream = 0xFF;
constexpr u32 kVector = 16;  // bytes of one float or int constant register

IDirect3DDevice9* dev(const D3d9Call& c) { return c.me<IDirect3DDevice9>(); }

// Takes a 64-bit address so that callers can add offsets without wrapping, and copies bytes so
// that alignment does not matter. It checks no range itself; tokens_fit proves the range before
// each read.
u32 word(u64 at) {
  u32 v;
  std::memcpy(&v, guest(u32(at)), 4);
  return v;
}

// Whether bytes from the guest address fit below the window's end (a null pointer passes).
bool fits(u32 at, u64 bytes) { return at == 0 || in_guest_window(at, bytes); }

// Whether a shader token stream, walked as the renderer walks it (version, then instructions and comments by
// their lengths), reaches its end token, or the renderer's token limit, inside the window.
bool tokens_fit(u32 at) {
  // A null pointer is left for the renderer to judge.
  if (at == 0) return true;
  // Token 0 is the version, so the walk starts at 1. Each pass advances by at least one token, so
  // the loop ends.
  for (u64 i = 1; i <= kMaxTokens;) {
    // Covers tokens 0 to i, so that token i may be read: for i = 1 that is 8 bytes from the start.
    if (!in_guest_window(at, 4 * (i + 1))) return false;
    const u32 t = word(at + 4 * i);
    if ((t & 0xFFFF) == kEndToken) return true;
    // Both lengths leave out the token itself, hence the + 1. A comment keeps its length in bits
    // 16 to 30: 0x0002FFFE gives n = 3. An instruction keeps it in bits 24 to 27: 0x02000001 also
    // gives n = 3, so the walk goes from token 1 to token 4.
    const u64 n = (t & 0xFFFF) == kCommentToken ? ((t >> 16) & 0x7FFF) + 1 : ((t >> 24) & 0xF) + 1;
    // The operands or comment body must lie inside as well, since the renderer reads them and the
    // next pass looks only at the token after them.
    if (!in_guest_window(at, 4 * (i + n))) return false;
    i += n;
  }
  return true;
}

// Whether a vertex-element array reaches its end element inside the window.
bool elements_fit(u32 at) {
  if (at == 0) return true;
  constexpr u64 kElement = sizeof(D3DVERTEXELEMENT9);
  // n counts the elements up to and including the one about to be read, so the check covers that
  // read. With 8-byte elements, two elements and an end marker return true at n = 3, after 24
  // bytes; an array without a marker runs until the window ends and fails.
  for (u64 n = 1; in_guest_window(at, n * kElement); ++n) {
    // The stream number is the first field of an element, so two bytes are enough to recognise the
    // end.
    u16 stream;
    std::memcpy(&stream, guest(u32(at + (n - 1) * kElement)), 2);
    if (stream == kEndStream) return true;
  }
  return false;
}

// How many vertices, or indices, a draw reads for a number of primitives. Lists share none, while
// strips and fans reuse earlier ones: 4 triangles need 12 vertices as a list but 6 as a strip or
// fan. The 64-bit count keeps 3 * primitives from wrapping. An unknown type yields 0, so the range
// check passes and the renderer decides about the type.
u64 vertices_of(u32 type, u64 primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return 2 * primitives;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return 3 * primitives;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

// The u32 form lets lambdas without a declared return type return it beside the u32 of put.
constexpr u32 kInvalid = u32(D3DERR_INVALIDCALL);

u32 clear(const D3d9Call& c) {
  // Widened before the multiplication: 0x10000000 rectangles of 16 bytes would come to 0 in 32
  // bits and pass the check.
  if (!fits(c.arg(2), u64{c.arg(1)} * sizeof(D3DRECT))) return kInvalid;
  return u32(dev(c)->Clear(c.arg(1), c.ptr<const D3DRECT>(2), c.arg(3), c.arg(4), c.real(5), c.arg(6)));
}

u32 draw_primitive_up(const D3d9Call& c) {
  const u32 type = c.arg(1), count = c.arg(2), stride = c.arg(4);
  // The vertices come straight from the game's memory, not from a bound buffer, so the extent
  // follows from the arguments: 10 listed triangles with a stride of 24 read 30 * 24 = 720 bytes.
  if (!fits(c.arg(3), vertices_of(type, count) * stride)) return kInvalid;
  return u32(dev(c)->DrawPrimitiveUP(D3DPRIMITIVETYPE(type), count, c.ptr<const void>(3), stride));
}

u32 draw_indexed_primitive_up(const D3d9Call& c) {
  const u32 type = c.arg(1), min_index = c.arg(2), vertices = c.arg(3), count = c.arg(4), format = c.arg(6),
            stride = c.arg(8);
  // Any format other than the 32-bit one counts as 2 bytes per index: 10 listed triangles take 60
  // bytes, or 120 with 32-bit indices.
  const u64 index_bytes = vertices_of(type, count) * (format == D3DFMT_INDEX32 ? 4 : 2);
  // The vertex pointer addresses vertex 0, not vertex min_index, so the range includes the skipped
  // ones: min_index 4, 20 vertices and a stride of 32 give 24 * 32 = 768 bytes.
  if (!fits(c.arg(5), index_bytes) || !fits(c.arg(7), (u64{min_index} + vertices) * stride)) return kInvalid;
  return u32(dev(c)->DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE(type), min_index, vertices, count, c.ptr<const void>(5),
                                            D3DFORMAT(format), c.ptr<const void>(7), stride));
}

// The shader constants: start register, the game's array (count units of unit bytes) and count.
template <class T, HRESULT (IDirect3DDevice9::*Method)(UINT, T*, UINT), u32 Unit>
u32 constants(const D3d9Call& c) {
  // The count is in registers, not in components: 4 float registers make 4 * 16 = 64 bytes.
  if (!fits(c.arg(2), u64{c.arg(3)} * Unit)) return kInvalid;
  return u32((dev(c)->*Method)(c.arg(1), c.ptr<T>(2), c.arg(3)));
}

// The device returns the base type, but the guest object needs the vtable of the real interface,
// so the name is chosen from the texture's own type. A plain texture, an empty stage and a failed
// call keep the default name.
u32 get_texture(const D3d9Call& c) {
  IDirect3DBaseTexture9* texture = nullptr;
  const HRESULT hr = dev(c)->GetTexture(c.arg(1), &texture);
  const char* iface = "IDirect3DTexture9";
  if (hr >= 0 && texture != nullptr) {
    const D3DRESOURCETYPE type = texture->GetType();
    if (type == D3DRTYPE_CUBETEXTURE)
      iface = "IDirect3DCubeTexture9";
    else if (type == D3DRTYPE_VOLUMETEXTURE)
      iface = "IDirect3DVolumeTexture9";
  }
  return c.put(2, hr, texture, iface);
}

u32 get_stream_source(const D3d9Call& c) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  // Both are written back whatever the result, so they start at 0 in case a failing call leaves
  // them alone.
  UINT offset = 0, stride = 0;
  const HRESULT hr = dev(c)->GetStreamSource(c.arg(1), &buffer, &offset, &stride);
  put_out_word(c.t, c.arg(3), offset);
  put_out_word(c.t, c.arg(4), stride);
  return c.put(2, hr, buffer, "IDirect3DVertexBuffer9");
}

u32 create_query(const D3d9Call& c) {
  // In Direct3D 9 a null out pointer asks only whether the query type is supported. The null is
  // passed on and no guest object is made.
  if (c.arg(2) == 0) return u32(dev(c)->CreateQuery(D3DQUERYTYPE(c.arg(1)), nullptr));
  IDirect3DQuery9* query = nullptr;
  const HRESULT hr = dev(c)->CreateQuery(D3DQUERYTYPE(c.arg(1)), &query);
  return c.put(2, hr, query, "IDirect3DQuery9");
}

// A DWORD out-parameter: written whatever the result.
template <class Call>
u32 dword_out(const D3d9Call& c, u32 out_arg, Call call) {
  // The renderer writes into this local, which starts at 0 in case a failing call sets nothing.
  DWORD value = 0;
  const HRESULT hr = call(&value);
  put_out_word(c.t, c.arg(out_arg), value);
  return u32(hr);
}

// The in-out count of GetDeclaration and GetFunction, in units of Unit bytes: the game's value read (0 for a null
// pointer), the renderer called with the host UINT, written back to a non-null pointer whatever the result.
template <u32 Unit, class Call>
u32 in_out_count(const D3d9Call& c, Call call) {
  // On the way in the count is the room in the game's buffer, on the way out what the renderer
  // reports.
  const u32 count_at = c.arg(2);
  UINT count = count_at == 0 ? 0 : word(count_at);
  // With a null buffer the check passes whatever the count, so a call that only asks for the size
  // gets through. A refusal here leaves the game's count as it was. With 8-byte elements, a count
  // of 5 needs 40 bytes.
  if (!fits(c.arg(1), u64{count} * Unit)) return kInvalid;
  const HRESULT hr = call(c.ptr<void>(1), &count);
  put_out_word(c.t, count_at, count);
  return u32(hr);
}

// Three ways of passing data meet here: objects are translated with c.object and handed back with
// c.put, single words go through dword_out, and fixed-size records are used in place. The last
// works only where the host record has the guest's layout.
void register_targets_and_state() {
  add_d3d9_handler("IDirect3DDevice9::SetRenderTarget", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetRenderTarget(c.arg(1), c.object<IDirect3DSurface9>(2));
  });
  add_d3d9_handler("IDirect3DDevice9::GetRenderTarget", [](const D3d9Call& c) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = dev(c)->GetRenderTarget(c.arg(1), &surface);
    return c.put(2, hr, surface, "IDirect3DSurface9");
  });
  add_d3d9_handler("IDirect3DDevice9::SetDepthStencilSurface", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetDepthStencilSurface(c.object<IDirect3DSurface9>(1));
  });
  add_d3d9_handler("IDirect3DDevice9::GetDepthStencilSurface", [](const D3d9Call& c) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = dev(c)->GetDepthStencilSurface(&surface);
    return c.put(1, hr, surface, "IDirect3DSurface9");
  });
  add_d3d9_handler("IDirect3DDevice9::BeginScene", [](const D3d9Call& c) -> u32 { return dev(c)->BeginScene(); });
  add_d3d9_handler("IDirect3DDevice9::EndScene", [](const D3d9Call& c) -> u32 { return dev(c)->EndScene(); });
  add_d3d9_handler("IDirect3DDevice9::Clear", clear);
  add_d3d9_handler("IDirect3DDevice9::SetTransform", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetTransform(D3DTRANSFORMSTATETYPE(c.arg(1)), c.ptr<const D3DMATRIX>(2));
  });
  add_d3d9_handler("IDirect3DDevice9::GetTransform", [](const D3d9Call& c) -> u32 {
    return dev(c)->GetTransform(D3DTRANSFORMSTATETYPE(c.arg(1)), c.ptr<D3DMATRIX>(2));
  });
  add_d3d9_handler("IDirect3DDevice9::SetViewport",
                   [](const D3d9Call& c) -> u32 { return dev(c)->SetViewport(c.ptr<const D3DVIEWPORT9>(1)); });
  add_d3d9_handler("IDirect3DDevice9::GetViewport",
                   [](const D3d9Call& c) -> u32 { return dev(c)->GetViewport(c.ptr<D3DVIEWPORT9>(1)); });
  add_d3d9_handler("IDirect3DDevice9::SetRenderState", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetRenderState(D3DRENDERSTATETYPE(c.arg(1)), c.arg(2));
  });
  add_d3d9_handler("IDirect3DDevice9::GetRenderState", [](const D3d9Call& c) {
    return dword_out(c, 2, [&](DWORD* v) { return dev(c)->GetRenderState(D3DRENDERSTATETYPE(c.arg(1)), v); });
  });
  add_d3d9_handler("IDirect3DDevice9::SetTexture", [](const D3d9Call& c) -> u32 {
    // Taken as the base type because the game may bind a plain, cube or volume texture, the three
    // that get_texture tells apart.
    return dev(c)->SetTexture(c.arg(1), c.object<IDirect3DBaseTexture9>(2));
  });
  add_d3d9_handler("IDirect3DDevice9::GetTexture", get_texture);
  add_d3d9_handler("IDirect3DDevice9::SetTextureStageState", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetTextureStageState(c.arg(1), D3DTEXTURESTAGESTATETYPE(c.arg(2)), c.arg(3));
  });
  add_d3d9_handler("IDirect3DDevice9::GetTextureStageState", [](const D3d9Call& c) {
    return dword_out(c, 3, [&](DWORD* v) {
      return dev(c)->GetTextureStageState(c.arg(1), D3DTEXTURESTAGESTATETYPE(c.arg(2)), v);
    });
  });
  add_d3d9_handler("IDirect3DDevice9::SetSamplerState", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetSamplerState(c.arg(1), D3DSAMPLERSTATETYPE(c.arg(2)), c.arg(3));
  });
  add_d3d9_handler("IDirect3DDevice9::GetSamplerState", [](const D3d9Call& c) {
    return dword_out(
        c, 3, [&](DWORD* v) { return dev(c)->GetSamplerState(c.arg(1), D3DSAMPLERSTATETYPE(c.arg(2)), v); });
  });
  add_d3d9_handler("IDirect3DDevice9::SetScissorRect",
                   [](const D3d9Call& c) -> u32 { return dev(c)->SetScissorRect(c.ptr<const RECT>(1)); });
  add_d3d9_handler("IDirect3DDevice9::GetScissorRect",
                   [](const D3d9Call& c) -> u32 { return dev(c)->GetScissorRect(c.ptr<RECT>(1)); });
}

// Draws from bound buffers carry no guest pointers and go to the renderer without a range check;
// the two UP draws and the declaration's element array do carry them and are checked.
void register_draws_and_streams() {
  add_d3d9_handler("IDirect3DDevice9::DrawPrimitive", [](const D3d9Call& c) -> u32 {
    return dev(c)->DrawPrimitive(D3DPRIMITIVETYPE(c.arg(1)), c.arg(2), c.arg(3));
  });
  add_d3d9_handler("IDirect3DDevice9::DrawIndexedPrimitive", [](const D3d9Call& c) -> u32 {
    // The base vertex is signed, so 0xFFFFFFFC from the guest stack means -4.
    return dev(c)->DrawIndexedPrimitive(D3DPRIMITIVETYPE(c.arg(1)), INT(c.arg(2)), c.arg(3), c.arg(4), c.arg(5),
                                        c.arg(6));
  });
  add_d3d9_handler("IDirect3DDevice9::DrawPrimitiveUP", draw_primitive_up);
  add_d3d9_handler("IDirect3DDevice9::DrawIndexedPrimitiveUP", draw_indexed_primitive_up);
  add_d3d9_handler("IDirect3DDevice9::CreateVertexDeclaration", [](const D3d9Call& c) {
    // Checked before the renderer sees the pointer, because it looks for the end element itself
    // and has no length to stop at.
    if (!elements_fit(c.arg(1))) return kInvalid;
    IDirect3DVertexDeclaration9* decl = nullptr;
    const HRESULT hr = dev(c)->CreateVertexDeclaration(c.ptr<const D3DVERTEXELEMENT9>(1), &decl);
    return c.put(2, hr, decl, "IDirect3DVertexDeclaration9");
  });
  add_d3d9_handler("IDirect3DDevice9::SetVertexDeclaration", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetVertexDeclaration(c.object<IDirect3DVertexDeclaration9>(1));
  });
  add_d3d9_handler("IDirect3DDevice9::GetVertexDeclaration", [](const D3d9Call& c) {
    IDirect3DVertexDeclaration9* decl = nullptr;
    const HRESULT hr = dev(c)->GetVertexDeclaration(&decl);
    return c.put(1, hr, decl, "IDirect3DVertexDeclaration9");
  });
  add_d3d9_handler("IDirect3DDevice9::SetFVF", [](const D3d9Call& c) -> u32 { return dev(c)->SetFVF(c.arg(1)); });
  add_d3d9_handler("IDirect3DDevice9::GetFVF", [](const D3d9Call& c) {
    return dword_out(c, 1, [&](DWORD* v) { return dev(c)->GetFVF(v); });
  });
  add_d3d9_handler("IDirect3DDevice9::SetStreamSource", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetStreamSource(c.arg(1), c.object<IDirect3DVertexBuffer9>(2), c.arg(3), c.arg(4));
  });
  add_d3d9_handler("IDirect3DDevice9::GetStreamSource", get_stream_source);
  add_d3d9_handler("IDirect3DDevice9::SetStreamSourceFreq",
                   [](const D3d9Call& c) -> u32 { return dev(c)->SetStreamSourceFreq(c.arg(1), c.arg(2)); });
  add_d3d9_handler("IDirect3DDevice9::GetStreamSourceFreq", [](const D3d9Call& c) {
    return dword_out(c, 2, [&](DWORD* v) { return dev(c)->GetStreamSourceFreq(c.arg(1), v); });
  });
  add_d3d9_handler("IDirect3DDevice9::SetIndices", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetIndices(c.object<IDirect3DIndexBuffer9>(1));
  });
  add_d3d9_handler("IDirect3DDevice9::GetIndices", [](const D3d9Call& c) {
    IDirect3DIndexBuffer9* buffer = nullptr;
    const HRESULT hr = dev(c)->GetIndices(&buffer);
    return c.put(1, hr, buffer, "IDirect3DIndexBuffer9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreateQuery", create_query);
}

// Shader code arrives without a length, so both create handlers walk the tokens first and refuse a
// stream that leaves the window.
void register_shaders() {
  add_d3d9_handler("IDirect3DDevice9::CreateVertexShader", [](const D3d9Call& c) {
    if (!tokens_fit(c.arg(1))) return kInvalid;
    IDirect3DVertexShader9* shader = nullptr;
    const HRESULT hr = dev(c)->CreateVertexShader(c.ptr<const DWORD>(1), &shader);
    return c.put(2, hr, shader, "IDirect3DVertexShader9");
  });
  add_d3d9_handler("IDirect3DDevice9::SetVertexShader", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetVertexShader(c.object<IDirect3DVertexShader9>(1));
  });
  add_d3d9_handler("IDirect3DDevice9::GetVertexShader", [](const D3d9Call& c) {
    IDirect3DVertexShader9* shader = nullptr;
    const HRESULT hr = dev(c)->GetVertexShader(&shader);
    return c.put(1, hr, shader, "IDirect3DVertexShader9");
  });
  add_d3d9_handler("IDirect3DDevice9::CreatePixelShader", [](const D3d9Call& c) {
    if (!tokens_fit(c.arg(1))) return kInvalid;
    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT hr = dev(c)->CreatePixelShader(c.ptr<const DWORD>(1), &shader);
    return c.put(2, hr, shader, "IDirect3DPixelShader9");
  });
  add_d3d9_handler("IDirect3DDevice9::SetPixelShader", [](const D3d9Call& c) -> u32 {
    return dev(c)->SetPixelShader(c.object<IDirect3DPixelShader9>(1));
  });
  add_d3d9_handler("IDirect3DDevice9::GetPixelShader", [](const D3d9Call& c) {
    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT hr = dev(c)->GetPixelShader(&shader);
    return c.put(1, hr, shader, "IDirect3DPixelShader9");
  });
  using D = IDirect3DDevice9;
  // Float and int registers hold four 4-byte components, hence kVector; a boolean register is a
  // single 4-byte BOOL, hence the 4 in those rows. A wrong unit would make the range check too
  // short or too strict.
  add_d3d9_handler("IDirect3DDevice9::SetVertexShaderConstantF", constants<const float, &D::SetVertexShaderConstantF, kVector>);
  add_d3d9_handler("IDirect3DDevice9::GetVertexShaderConstantF", constants<float, &D::GetVertexShaderConstantF, kVector>);
  add_d3d9_handler("IDirect3DDevice9::SetVertexShaderConstantI", constants<const int, &D::SetVertexShaderConstantI, kVector>);
  add_d3d9_handler("IDirect3DDevice9::GetVertexShaderConstantI", constants<int, &D::GetVertexShaderConstantI, kVector>);
  add_d3d9_handler("IDirect3DDevice9::SetVertexShaderConstantB", constants<const BOOL, &D::SetVertexShaderConstantB, 4>);
  add_d3d9_handler("IDirect3DDevice9::GetVertexShaderConstantB", constants<BOOL, &D::GetVertexShaderConstantB, 4>);
  add_d3d9_handler("IDirect3DDevice9::SetPixelShaderConstantF", constants<const float, &D::SetPixelShaderConstantF, kVector>);
  add_d3d9_handler("IDirect3DDevice9::GetPixelShaderConstantF", constants<float, &D::GetPixelShaderConstantF, kVector>);
  add_d3d9_handler("IDirect3DDevice9::SetPixelShaderConstantI", constants<const int, &D::SetPixelShaderConstantI, kVector>);
  add_d3d9_handler("IDirect3DDevice9::GetPixelShaderConstantI", constants<int, &D::GetPixelShaderConstantI, kVector>);
  add_d3d9_handler("IDirect3DDevice9::SetPixelShaderConstantB", constants<const BOOL, &D::SetPixelShaderConstantB, 4>);
  add_d3d9_handler("IDirect3DDevice9::GetPixelShaderConstantB", constants<BOOL, &D::GetPixelShaderConstantB, 4>);
}

void register_declaration_shader_and_query_methods() {
  // One handler serves GetDevice on all four interfaces; the key is joined at run time, for
  // example "IDirect3DQuery9::GetDevice".
  for (const char* iface : {"IDirect3DVertexDeclaration9", "IDirect3DVertexShader9", "IDirect3DPixelShader9",
                            "IDirect3DQuery9"})
    add_d3d9_handler(std::string(iface) + "::GetDevice", guest_device_of);
  add_d3d9_handler("IDirect3DVertexDeclaration9::GetDeclaration", [](const D3d9Call& c) {
    // The count here is in elements, so the unit is the element size; GetFunction below counts
    // bytes and uses 1.
    return in_out_count<sizeof(D3DVERTEXELEMENT9)>(c, [&](void* elements, UINT* count) {
      return c.me<IDirect3DVertexDeclaration9>()->GetDeclaration(static_cast<D3DVERTEXELEMENT9*>(elements), count);
    });
  });
  add_d3d9_handler("IDirect3DVertexShader9::GetFunction", [](const D3d9Call& c) {
    return in_out_count<1>(
        c, [&](void* data, UINT* size) { return c.me<IDirect3DVertexShader9>()->GetFunction(data, size); });
  });
  add_d3d9_handler("IDirect3DPixelShader9::GetFunction", [](const D3d9Call& c) {
    return in_out_count<1>(
        c, [&](void* data, UINT* size) { return c.me<IDirect3DPixelShader9>()->GetFunction(data, size); });
  });
  add_d3d9_handler("IDirect3DQuery9::GetType", [](const D3d9Call& c) -> u32 { return c.me<IDirect3DQuery9>()->GetType(); });
  add_d3d9_handler("IDirect3DQuery9::GetDataSize",
                   [](const D3d9Call& c) -> u32 { return c.me<IDirect3DQuery9>()->GetDataSize(); });
  add_d3d9_handler("IDirect3DQuery9::Issue",
                   [](const D3d9Call& c) -> u32 { return c.me<IDirect3DQuery9>()->Issue(c.arg(1)); });
  add_d3d9_handler("IDirect3DQuery9::GetData", [](const D3d9Call& c) -> u32 {
    // A null pointer passes with any size, so a game can poll for completion without taking the
    // data.
    if (!fits(c.arg(1), c.arg(2))) return kInvalid;
    return c.me<IDirect3DQuery9>()->GetData(c.ptr<void>(1), c.arg(2), c.arg(3));
  });
}

}  // namespace

// The four groups register different names, so none replaces a handler of another.
void register_draw_handlers() {
  register_targets_and_state();
  register_draws_and_streams();
  register_shaders();
  register_declaration_shader_and_query_methods();
}

}  // namespace qelt::host
