// The adapter's display mode list, from the main display's modes and a set of standard sizes.
#include <algorithm>
#include <mutex>

#include "d3d9metal/direct3d9.h"

namespace d3d9metal {

namespace {

struct Size {
  u32 width, height;
};

// Candidate sizes besides the reported ones. Each must fit within both maxima: on a 2560x1440
// display 2560x1440 is kept, but 2560x1600 is too tall.
const Size kStandardSizes[] = {{1280, 720},  {1280, 800},  {1440, 900},  {1600, 900},  {1680, 1050},
                               {1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160}};

// The display's refresh in Hz, 60 when it gives none.
u32 Refresh(int hz) { return hz > 0 ? static_cast<u32>(hz) : 60; }

void AppendOnce(std::vector<Mode>& list, const Mode& mode) {
  if (std::find(list.begin(), list.end(), mode) == list.end()) list.push_back(mode);
}

}  // namespace

// Gathers reported modes first, then standard sizes at the current refresh, and finally puts the
// current size in front. Entries with a width or height of zero or less are skipped.
std::vector<Mode> BuildModes(const plat::DisplayInfo& display) {
  std::vector<Mode> list;
  Mode largest{0, 0, 0};
  for (const plat::DisplayMode& m : display.modes) {
    if (m.width <= 0 || m.height <= 0) continue;
    const Mode mode{static_cast<u32>(m.width), static_cast<u32>(m.height), Refresh(m.refresh_hz)};
    // The areas are multiplied in 64 bits so that large reported sizes cannot wrap.
    if (u64{mode.width} * mode.height > u64{largest.width} * largest.height) largest = mode;
    AppendOnce(list, mode);
  }
  Mode current{0, 0, 60};
  if (display.current && display.current->width > 0 && display.current->height > 0)
    current = {static_cast<u32>(display.current->width), static_cast<u32>(display.current->height),
               Refresh(display.current->refresh_hz)};
  const u32 maxWidth = std::max(largest.width, current.width), maxHeight = std::max(largest.height, current.height);
  for (const Size& s : kStandardSizes)
    if (s.width <= maxWidth && s.height <= maxHeight) AppendOnce(list, {s.width, s.height, current.refresh});
  const auto first = std::find_if(list.begin(), list.end(), [&](const Mode& m) {
    return m.width == current.width && m.height == current.height;
  });
  if (first != list.end()) {
    // The entry is copied before the erase, which invalidates the iterator.
    Mode mode = *first;
    mode.refresh = current.refresh;
    list.erase(first);
    list.insert(list.begin(), mode);
  }
  // Reached when no reported mode was usable and no standard size fit.
  if (list.empty()) list = {{1280, 720, 60}, {1920, 1080, 60}};
  return list;
}

// The list is built once, by the first caller, while concurrent callers wait. Each caller gets its
// own copy, and later display changes do not alter it.
std::vector<Mode> Modes() {
  static std::once_flag once;
  static std::vector<Mode> modes;
  std::call_once(once, [] { modes = BuildModes(plat::display_info()); });
  return modes;
}

}  // namespace d3d9metal
