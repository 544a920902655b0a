/*
 * Counts visible samples across render passes and hands the total to the game. Issue makes a query
 * the device's current one, and spans of counting then arrive as records tagged with a frame
 * serial. Once that frame completes, the records are folded from the visibility buffers into
 * accumulated, which GetData reports. The device's recordQueries list holds a query only while it
 * has records. Issue, GetData and the final Release take gMutex; the helpers rely on their caller
 * for it.
 */
#include "d3d9metal/query.h"

#include <algorithm>
#include <mutex>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"

namespace d3d9metal {

namespace {

u64 Counter(const Device& device, const Query::Record& r) {
  return static_cast<const u64*>(device.visBuffers[r.slot]->contents())[r.index];
}

}  // namespace

ULONG Query::Release() {
  const i32 left = refs.fetch_sub(1) - 1;
  if (left == 0) {
    {
      std::lock_guard lock(gMutex);
      // Both device references to this query must go before the delete, or they would dangle.
      stopCounting();
      dropRecords();
    }
    delete this;
  }
  return static_cast<ULONG>(left);
}

HRESULT Query::GetDevice(IDirect3DDevice9** ppDevice) { return HandOutDevice(device, ppDevice); }

void Query::stopCounting() {
  // Another query may have begun since and taken over; ending this one must not stop that one's
  // counting.
  if (device->occlusionQuery != this) return;
  if (device->visCounting && device->encoder)
    device->encoder->setVisibilityResultMode(plat::gpu::VisibilityResultMode::Disabled, 0);
  device->visCounting = false;
  device->occlusionQuery = nullptr;
}

void Query::dropRecords() {
  records.clear();
  std::erase(device->recordQueries, this);
}

void Query::addRecord(u32 slot, u32 index, u64 serial) {
  if (records.empty()) device->recordQueries.push_back(this);
  records.push_back({slot, index, serial});
}

void Query::foldCompleted(u64 completedSerial) {
  std::erase_if(records, [&](const Record& r) {
    if (r.serial > completedSerial) return false;
    accumulated += Counter(*device, r);
    return true;
  });
  if (records.empty()) std::erase(device->recordQueries, this);
}

HRESULT Query::Issue(DWORD dwIssueFlags) {
  std::lock_guard lock(gMutex);
  if (type == D3DQUERYTYPE_EVENT) {
    ended = true;
    return D3D_OK;
  }
  if (dwIssueFlags & D3DISSUE_BEGIN) {
    dropRecords();
    accumulated = 0;
    active = true;
    ended = false;
    device->occlusionQuery = this;
    device->applyEncoderQueryState();  // an open pass counts from here
  }
  if (dwIssueFlags & D3DISSUE_END) {
    stopCounting();
    active = false;
    ended = true;
  }
  return D3D_OK;
}

HRESULT Query::GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) {
  std::lock_guard lock(gMutex);
  u32 result;
  if (type == D3DQUERYTYPE_EVENT) {
    result = 1;
  } else if (type == D3DQUERYTYPE_OCCLUSION) {
    if (!ended) return S_FALSE;
    const u64 completed = device->completedSerial.load();
    const bool pending =
        std::any_of(records.begin(), records.end(), [&](const Record& r) { return r.serial > completed; });
    if (pending && !(dwGetDataFlags & D3DGETDATA_FLUSH)) return S_FALSE;
    if (pending) device->finishCommittedWork();
    // Every record is final now: its command buffer has completed.
    foldCompleted(UINT64_MAX);
    // Clamped because the result is 32 bits wide: a larger total reads as 0xFFFFFFFF instead of
    // wrapping to a small number.
    result = static_cast<u32>(std::min<u64>(accumulated, 0xFFFFFFFF));
  } else {
    return D3DERR_NOTAVAILABLE;
  }
  if (pData && dwSize >= 4) *static_cast<u32*>(pData) = result;
  return D3D_OK;
}

}  // namespace d3d9metal
