#include "host/d3d9_services.h"

#include <atomic>

namespace qelt::host {

namespace {
std::atomic<u64> g_presents{0};
}  // namespace

u64 d3d9_frame_count() { return g_presents.load(std::memory_order_seq_cst); }

}  // namespace qelt::host
