// The modes of the first display and its current (desktop) mode, as the UI thread found them once after the
// video system started; empty when there is no video system. Readable from any thread.
#pragma once
#include <optional>
#include <vector>

namespace plat {

struct DisplayMode {
  int width = 0;
  int height = 0;
  int refresh_hz = 0;  // 0 when the system gives none
  bool operator==(const DisplayMode&) const = default;
};

struct DisplayInfo {
  std::vector<DisplayMode> modes;
  std::optional<DisplayMode> current;
};

DisplayInfo display_info();
void set_display_info(DisplayInfo info);
// Reads display 0 from the running video system into display_info (on the UI thread, right after the start).
void fill_display_info();

}  // namespace plat
