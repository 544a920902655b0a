// IDirect3DQuery9: event queries (signalled at issue) and occlusion queries, whose samples the GPU counts in
// the device's per-frame visibility buffers.
#pragma once
#include <atomic>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "recomp/types.h"

namespace d3d9metal {

class Device;

class Query final : public Stub_IDirect3DQuery9 {
 public:
  // One span of counting in a render pass: visibility buffer slot, counter index, frame serial.
  struct Record {
    u32 slot;
    u32 index;
    u64 serial;
  };

  Query(Device* device, D3DQUERYTYPE type) : device(device), type(type) {}
  ULONG AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  // The device forgets a released query: its counting stops and its records are dropped.
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  D3DQUERYTYPE GetType() override { return type; }
  DWORD GetDataSize() override { return 4; }
  HRESULT Issue(DWORD dwIssueFlags) override;
  HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;

  // Appends a span of counting; the device then lists the query among those holding records.
  void addRecord(u32 slot, u32 index, u64 serial);
  // Adds the counts of records whose frame has completed to accumulated and drops them.
  void foldCompleted(u64 completedSerial);

  Device* device;
  std::atomic<i32> refs{1};
  D3DQUERYTYPE type;
  std::vector<Record> records;
  bool active = false;
  bool ended = false;
  u64 accumulated = 0;

 private:
  ~Query() = default;
  // Stops the open encoder counting for this query and makes it no longer the device's occlusion query.
  void stopCounting();
  void dropRecords();
};

}  // namespace d3d9metal
