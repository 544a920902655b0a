// Vertex and index buffers over hook memory with their discarding locks, declarations, shader objects and
// queries.
#include "d3d9metal/buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "d3d9metal/common.h"
#include "d3d9metal/query.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/vertex_decl.h"
#include "renderer_kit.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

// Exercises vertex and index buffers, vertex declarations, shader objects, token scanning and
// queries, mostly by calling the D3D9 interface and then looking at fields of the concrete class
// behind it. Buffer storage is expected to come from the fixture's hook allocator, whose
// allocation and free counts must match once the buffers are released. Storage reuse and query
// results both hang on two device counters, frameSerial and completedSerial, so several tests move
// completedSerial by hand instead of running frames. The ScanTokens test stands apart and needs no
// device.
class BuffersTest : public OpenDeviceTest {
 protected:
  // A failed creation is recorded without ending the test, so callers check the pointer before
  // using it. The cast to the concrete class gives the tests access to buffer and retired.
  VertexBuffer* Vertices(UINT length, DWORD usage) {
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(length, usage, 0x142, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    return static_cast<VertexBuffer*>(vb);
  }
  // Leaves the buffer locked: the tests take several locks in a row through this without an Unlock
  // between them.
  void* Lock(IDirect3DVertexBuffer9* vb, UINT offset, DWORD flags) {
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(offset, 0, &p, flags), D3D_OK);
    return p;
  }

  HookAllocator hook;
};

TEST_F(BuffersTest, ContentsInHookMemory) {
  VertexBuffer* vb = Vertices(100, 0);
  ASSERT_TRUE(vb);
  // Storage is larger than the length asked for: 100 bytes give 16384 here, and 20000 give 32768
  // for the index buffer below, both whole multiples of 16384.
  EXPECT_EQ(vb->buffer->length(), 16384u);
  EXPECT_TRUE(hook.owns(vb->buffer->contents(), 16384));
  // The pointer handed out is the buffer's own contents plus the offset, so there is no copy to
  // write back on Unlock.
  EXPECT_EQ(Lock(vb, 64, 0), static_cast<u8*>(vb->buffer->contents()) + 64);
  void* p = nullptr;
  EXPECT_EQ(vb->Lock(64, 100000, &p, 0), D3D_OK);  // the size is not checked
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  // An offset past the end is refused.
  EXPECT_EQ(vb->Lock(101, 0, &p, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);
  D3DVERTEXBUFFER_DESC desc{};
  ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Format, D3DFMT_VERTEXDATA);
  EXPECT_EQ(desc.Type, D3DRTYPE_VERTEXBUFFER);
  // The description keeps the length asked for, not the 16384 bytes of storage. Offset 101 was
  // refused above by this same length, although the storage reaches further.
  EXPECT_EQ(desc.Size, 100u);
  EXPECT_EQ(desc.FVF, 0x142u);
  vb->Release();

  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(20000, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
            D3D_OK);
  EXPECT_EQ(static_cast<IndexBuffer*>(ib)->buffer->length(), 32768u);
  D3DINDEXBUFFER_DESC idesc{};
  ASSERT_EQ(ib->GetDesc(&idesc), D3D_OK);
  EXPECT_EQ(idesc.Format, D3DFMT_INDEX16);
  EXPECT_EQ(idesc.Type, D3DRTYPE_INDEXBUFFER);
  EXPECT_EQ(idesc.Usage, D3DUSAGE_WRITEONLY);
  EXPECT_EQ(idesc.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(idesc.Size, 20000u);
  ib->Release();
  // Both buffers are released by now, so each allocation must have its free.
  EXPECT_EQ(hook.allocations().size(), hook.frees().size());
}

TEST_F(BuffersTest, DiscardingLocksRotateStorage) {
  VertexBuffer* vb = Vertices(256, D3DUSAGE_DYNAMIC);
  ASSERT_TRUE(vb);
  void* created = Lock(vb, 0, 0);
  // A discarding lock on a dynamic buffer swaps in other storage and retires the old one. As the
  // frame that used it has not completed, the next discard may not return it either, hence three
  // different pointers.
  void* a = Lock(vb, 0, D3DLOCK_DISCARD);
  void* b = Lock(vb, 0, D3DLOCK_DISCARD);
  EXPECT_NE(a, created);
  EXPECT_NE(b, a);
  EXPECT_NE(b, created);
  EXPECT_TRUE(hook.owns(b, 256));
  // The frame that gave up the first storage has completed.
  device->completedSerial = device->frameSerial;
  // With the frame complete, retired storage may be used again. Both created and a are waiting at
  // this point, and the one retired first comes back.
  EXPECT_EQ(Lock(vb, 0, D3DLOCK_DISCARD), created);
  vb->Release();

  // Without D3DUSAGE_DYNAMIC the discard flag changes nothing: same pointer, nothing retired.
  VertexBuffer* plain = Vertices(256, 0);
  void* p = Lock(plain, 0, 0);
  EXPECT_EQ(Lock(plain, 0, D3DLOCK_DISCARD), p);
  EXPECT_TRUE(plain->retired.empty());
  plain->Release();

  VertexBuffer* dynamic = Vertices(256, D3DUSAGE_DYNAMIC);
  // Set back to 0 so that storage retired in the loop counts as still in use and cannot come round
  // again.
  device->completedSerial = 0;
  std::set<void*> pointers;
  // The set leaves out the storage from creation. After 32 discards 32 buffers are retired; the
  // 33rd leaves the list at 32 and still returns a pointer that no earlier discard gave.
  for (int i = 0; i < 33; i++) pointers.insert(Lock(dynamic, 0, D3DLOCK_DISCARD));
  EXPECT_EQ(dynamic->retired.size(), 32u);
  EXPECT_EQ(pointers.size(), 33u);
  dynamic->Release();
  // Releasing a buffer must also free the storage on its retired list, or the 32 entries above
  // would leave the counts unequal.
  EXPECT_EQ(hook.allocations().size(), hook.frees().size());
}

TEST_F(BuffersTest, TheGpuReadsTheGuestsBytes) {
  VertexBuffer* vb = Vertices(64, D3DUSAGE_DYNAMIC);
  ASSERT_TRUE(vb);
  auto out = device->metalDevice->newBufferWithLength(64, 0);
  // One row of 16 texels carries the 64 bytes, 4 to a texel, which is why both copies below give
  // 64 bytes per row.
  plat::gpu::TextureDescriptor d;
  d.width = 16;
  d.height = 1;
  auto staging = device->metalDevice->newTextureWithDescriptor(d);
  std::memset(Lock(vb, 0, 0), 0x31, 64);
  // The GPU copies the buffer through a texture into out, held until the new bytes are written.
  plat::gpu::test_hooks::hold_gpu_thread(true);
  // Committed while the GPU thread is held, so the copy has not read the buffer when the
  // discarding lock below is taken.
  auto cb = device->queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->copyFromBuffer(vb->buffer, 0, 64, 0, {16, 1, 1}, staging, 0, 0, {0, 0, 0});
  blit->copyFromTexture(staging, 0, 0, {0, 0, 0}, {16, 1, 1}, out, 0, 64, 0);
  blit->endEncoding();
  cb->commit();
  // Must be other storage than the pending copy reads. If the same memory came back, the 0x32
  // bytes would end up in out.
  void* fresh = Lock(vb, 0, D3DLOCK_DISCARD);
  std::memset(fresh, 0x32, 64);
  // Has to come before the wait, which could not end while the GPU thread is held.
  plat::gpu::test_hooks::hold_gpu_thread(false);
  cb->waitUntilCompleted();
  const auto* bytes = static_cast<const u8*>(out->contents());
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 64), std::vector<u8>(64, 0x31));
  // The object already points to the new storage, while the command buffer went on with the one it
  // was encoded with.
  EXPECT_EQ(static_cast<u8*>(vb->buffer->contents())[0], 0x32);
  vb->Release();
}

TEST_F(BuffersTest, NoHookMemoryNoBuffer) {
  hook.refuse(true);
  // Starts as a non-null value so that the null check below proves the failed call wrote to it.
  IDirect3DVertexBuffer9* vb = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t{1});
  EXPECT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(vb, nullptr);
  IDirect3DIndexBuffer9* ib = reinterpret_cast<IDirect3DIndexBuffer9*>(uintptr_t{1});
  EXPECT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(ib, nullptr);
  hook.refuse(false);
  // A discarding lock without new storage keeps the buffer it has.
  VertexBuffer* dynamic = Vertices(64, D3DUSAGE_DYNAMIC);
  void* p = Lock(dynamic, 0, 0);
  hook.refuse(true);
  // Old storage is retired only once its replacement is there; with memory refused, the lock falls
  // back to the current pointer and retired stays empty.
  EXPECT_EQ(Lock(dynamic, 0, D3DLOCK_DISCARD), p);
  EXPECT_TRUE(dynamic->retired.empty());
  hook.refuse(false);
  dynamic->Release();
}

TEST_F(BuffersTest, DeclarationCounts) {
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, 0, 0},
                                        {0, 12, D3DDECLTYPE_D3DCOLOR, 0, 10, 0},
                                        {1, 0, D3DDECLTYPE_FLOAT2, 0, 5, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  auto* d = static_cast<VertexDecl*>(decl);
  EXPECT_EQ(d->elements.size(), 3u);
  // The hash covers 24 bytes, three elements of 8 bytes each; the end marker is neither stored nor
  // hashed.
  EXPECT_EQ(d->hash, Fnv(kFnvSeed, elements, 24));
  // A pattern that matches no element and not the marker, so slots that GetDeclaration left alone
  // can be told from written ones.
  const D3DVERTEXELEMENT9 poison{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
  const auto same = [](const D3DVERTEXELEMENT9& a, const D3DVERTEXELEMENT9& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  UINT count = 0;
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 4u);
  // The count passed in limits the copy, the count passed out is 4 each time. Room for 4 gets
  // three elements and the marker; room for 2 gets one element and no marker, leaving the second
  // slot untouched; room for 9 writes no more than room for 4.
  const struct {
    UINT given, copied;
    bool marker;
  } cases[] = {{4, 3, true}, {2, 1, false}, {0, 0, false}, {9, 3, true}};
  for (const auto& c : cases) {
    std::vector<D3DVERTEXELEMENT9> out(10, poison);
    count = c.given;
    ASSERT_EQ(decl->GetDeclaration(out.data(), &count), D3D_OK);
    EXPECT_EQ(count, 4u);
    for (UINT i = 0; i < c.copied; i++) EXPECT_TRUE(same(out[i], elements[i])) << c.given << " " << i;
    EXPECT_EQ(same(out[c.copied], elements[3]), c.marker) << c.given;
    // The slot after the last one written must still hold the pattern: out[4] when 4 were given,
    // out[1] when 2 were given.
    EXPECT_TRUE(same(out[c.copied + (c.marker ? 1 : 0)], poison)) << c.given;
  }
  EXPECT_EQ(decl->GetDeclaration(nullptr, nullptr), D3DERR_INVALIDCALL);
  decl->Release();

  // Starts at the end marker, which makes a declaration without elements; its count is still 1,
  // for the marker.
  ASSERT_EQ(device->CreateVertexDeclaration(&elements[3], &decl), D3D_OK);
  EXPECT_TRUE(static_cast<VertexDecl*>(decl)->elements.empty());
  count = 0;
  decl->GetDeclaration(nullptr, &count);
  EXPECT_EQ(count, 1u);
  decl->Release();
}

// vs_2_0: dcl_position v0; mov oPos, v0; end.
const u32 kVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                             0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};

TEST_F(BuffersTest, ShaderObjects) {
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(kVertexShader, &vs), D3D_OK);
  auto* v = static_cast<VertexShader*>(vs);
  EXPECT_TRUE(v->ok);
  EXPECT_EQ(v->tokens, std::vector<u32>(std::begin(kVertexShader), std::end(kVertexShader)));
  EXPECT_EQ(v->hash, v->info.hash);
  UINT size = 0;
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  // Sizes are in bytes: 8 tokens of 4 bytes, end token included.
  EXPECT_EQ(size, 32u);
  std::vector<u32> copy(8);
  ASSERT_EQ(vs->GetFunction(copy.data(), &size), D3D_OK);
  EXPECT_EQ(copy, v->tokens);
  // One byte short: the call is refused, yet size is set to the 32 bytes needed.
  size = 31;
  EXPECT_EQ(vs->GetFunction(copy.data(), &size), D3DERR_INVALIDCALL);
  EXPECT_EQ(size, 32u);
  vs->Release();

  // Two streams that do not parse: both made, one line.
  const u32 broken[] = {0xFFFE0101, 0x0000FFFF};  // shader model 1
  std::vector<IDirect3DVertexShader9*> made(2);
  // The same stream is created twice, and the second failure must not print again.
  const auto lines = stderr_lines([&] {
    for (auto& shader : made) EXPECT_EQ(device->CreateVertexShader(broken, &shader), D3D_OK);
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[d3d9metal] vertex shader parse failed: ", 0), 0u) << lines[0];
  for (auto* shader : made) {
    ASSERT_TRUE(shader);
    EXPECT_FALSE(static_cast<VertexShader*>(shader)->ok);
    // Without a successful parse the hash still comes from the tokens, here both of them, end
    // token included.
    EXPECT_EQ(static_cast<VertexShader*>(shader)->hash, HashTokens(broken, 2));
    shader->Release();
  }
  EXPECT_EQ(device->CreateVertexShader(nullptr, &vs), D3DERR_INVALIDCALL);
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(device->CreatePixelShader(kVertexShader, nullptr), D3DERR_INVALIDCALL);
  // Creation succeeds although the stream carries a vertex shader version token.
  ASSERT_EQ(device->CreatePixelShader(kVertexShader, &ps), D3D_OK);
  ps->Release();
}

TEST(ScanTokens, CommentsInstructionsAndTheLimit) {
  // 0x0003FFFE is a comment of 3 words, so 1, 2 and 3 are stepped over; 0x02000001 is an
  // instruction with 2 operand words, 10 and 11. The scan then meets the end token at index 8 and
  // copies 9 words, leaving out 99.
  const u32 stream[] = {0xFFFE0300, 0x0003FFFE, 1, 2, 3, 0x02000001, 10, 11, 0x0000FFFF, 99};
  std::vector<u32> out;
  ScanTokens(stream, out);
  EXPECT_EQ(out, std::vector<u32>(stream, stream + 9));
  // Without an end token the copy stops after token index 0xFFFFF.
  std::vector<u32> endless(0x100000 + 16, 0);  // instructions of length 1 (opcode 0)
  // The vector is 16 words longer than the limit, so a scan that went slightly too far would show
  // in the size without reading outside the vector.
  endless[0] = 0xFFFE0300;
  out.clear();
  ScanTokens(endless.data(), out);
  EXPECT_EQ(out.size(), 0x100000u);
}

TEST_F(BuffersTest, QueryCreationAndEvents) {
  IDirect3DQuery9* query = nullptr;
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_TIMESTAMP, nullptr), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_TIMESTAMP, &query), D3DERR_NOTAVAILABLE);
  // A null output pointer asks only whether the type is supported.
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  EXPECT_EQ(query->GetType(), D3DQUERYTYPE_EVENT);
  EXPECT_EQ(query->GetDataSize(), 4u);
  u32 value = 7;
  // An event reports itself as signalled even before it was issued.
  EXPECT_EQ(query->GetData(&value, 4, 0), D3D_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  query->Release();
}

TEST_F(BuffersTest, OcclusionQueries) {
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  auto* q = static_cast<Query*>(query);
  u32 value = 7;
  EXPECT_EQ(query->GetData(&value, 4, 0), S_FALSE);
  ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
  // The device keeps a plain pointer to the query that is counting, set by BEGIN and cleared by
  // END.
  EXPECT_EQ(device->occlusionQuery, q);
  EXPECT_EQ(query->GetData(&value, 4, 0), S_FALSE);
  ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  EXPECT_EQ(device->occlusionQuery, nullptr);
  // No draw was recorded between BEGIN and END, so the result is ready at once and is 0.
  EXPECT_EQ(query->GetData(&value, 4, 0), D3D_OK);
  EXPECT_EQ(value, 0u);

  // Counts of a frame not yet completed: pending without a flush, final after one.
  query->Issue(D3DISSUE_BEGIN);
  auto* counters = static_cast<u64*>(device->visBuffers[1]->contents());
  counters[5] = 40;
  counters[6] = 2;
  // A record names a visibility buffer, a counter index in it and the frame that writes it. These
  // two carry the current frame, so the sum 40 + 2 has to wait for its completion.
  q->addRecord(1, 5, device->frameSerial);
  q->addRecord(1, 6, device->frameSerial);
  // Two records, but the query is listed once.
  EXPECT_EQ(device->recordQueries, std::vector<Query*>{q});
  query->Issue(D3DISSUE_END);
  EXPECT_EQ(query->GetData(&value, 4, 0), S_FALSE);
  value = 0;
  EXPECT_EQ(query->GetData(&value, 4, D3DGETDATA_FLUSH), D3D_OK);
  EXPECT_EQ(value, 42u);
  EXPECT_TRUE(q->records.empty());
  EXPECT_TRUE(device->recordQueries.empty());
  EXPECT_EQ(query->GetData(&value, 4, 0), D3D_OK);
  EXPECT_EQ(value, 42u);

  // Above 2^32 - 1 the count saturates.
  query->Issue(D3DISSUE_BEGIN);
  // 2^32 + 5: a plain cut to 32 bits would turn this counter into 5. Serial 0 in the record counts
  // as completed, so no flush is needed.
  counters[7] = 0x100000005ull;
  q->addRecord(1, 7, 0);
  query->Issue(D3DISSUE_END);
  EXPECT_EQ(query->GetData(&value, 4, 0), D3D_OK);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  query->Release();
}

TEST_F(BuffersTest, CompletedFramesFoldBeforeTheirBuffersComeRound) {
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  auto* q = static_cast<Query*>(query);
  auto* counters = static_cast<u64*>(device->visBuffers[3]->contents());
  query->Issue(D3DISSUE_BEGIN);
  counters[0] = 9;
  // Two records in the same buffer but of different frames, 3 and 4, so that the first fold may
  // take only counter 0.
  q->addRecord(3, 0, 3);
  q->addRecord(3, 1, 4);
  device->completedSerial = 3;
  device->foldQueryRecords();
  EXPECT_EQ(q->accumulated, 9u);
  ASSERT_EQ(q->records.size(), 1u);
  // The buffer is rewritten by a later frame; the folded count stays.
  counters[0] = 1000;
  counters[1] = 1;
  device->completedSerial = 4;
  device->foldQueryRecords();
  // 9 + 1: the second fold adds counter 1 alone. Reading counter 0 again would have brought in the
  // 1000 written since.
  EXPECT_EQ(q->accumulated, 10u);
  EXPECT_TRUE(device->recordQueries.empty());
  query->Issue(D3DISSUE_END);
  u32 value = 0;
  EXPECT_EQ(query->GetData(&value, 4, 0), D3D_OK);
  EXPECT_EQ(value, 10u);
  query->Release();
}

TEST_F(BuffersTest, ReleasingTheCountingQueryClearsIt) {
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  query->Issue(D3DISSUE_BEGIN);
  static_cast<Query*>(query)->addRecord(0, 0, 1);
  device->visCounting = true;
  // The last reference goes while the query is counting and has a record pending. The device
  // points to it from occlusionQuery and recordQueries, and both would dangle if the release did
  // not clear them.
  EXPECT_EQ(query->Release(), 0u);
  EXPECT_EQ(device->occlusionQuery, nullptr);
  EXPECT_FALSE(device->visCounting);
  EXPECT_TRUE(device->recordQueries.empty());
}

}  // namespace
}  // namespace renderer_test
