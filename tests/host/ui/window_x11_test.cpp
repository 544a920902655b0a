// A native window under SDL's x11 driver on the test's own Xvfb server: its layer presents into the X window,
// and capture_window writes it as an XWD file.
// clang-format off
#include "tests/host/ui/window_fixture.h"  // before Xlib, whose macros clash with the test framework's names
// clang-format on
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "tests/fixtures/temp_dir.h"

namespace window_test {
namespace {

namespace gpu = plat::gpu;

// The X window's pixel (0xRRGGBB) through a connection of the test's own, once it shows rgb or after five
// seconds.
unsigned long pixel_when(unsigned long window, int x, int y, unsigned long rgb) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return ~0ul;
  unsigned long p = ~0ul;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
      p = XGetPixel(image, 0, 0) & 0xFFFFFF;
      XDestroyImage(image);
    }
    if (p == rgb) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  XCloseDisplay(display);
  return p;
}

void present_clear(gpu::MetalLayer& layer, gpu::ClearColor colour) {
  auto drawable = layer.nextDrawable();
  ASSERT_TRUE(drawable);
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = drawable->texture();
  pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
  pass.colorAttachments[0].clearColor = colour;
  auto cb = layer.device()->newCommandQueue()->commandBuffer();
  cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
  cb->presentDrawable(drawable);
  cb->commit();
  cb->waitUntilCompleted();
}

TEST(NativeWindowX11, TheLayerPresentsIntoTheWindowAndACaptureWritesIt) {
  TempDir dir;
  const std::string shot = dir / "window.xwd";
  EXPECT_FALSE(ui::capture_window(shot.c_str())) << "no shown window yet";

  std::shared_ptr<ui::NativeWin> win;
  const u32 hwnd = enter_window(9001, 20, 20, 64, 48, 0, &win);
  ASSERT_TRUE(win);
  ui::show_window(win, 5);
  auto layer = host::ui_native_metal_layer(hwnd);
  ASSERT_TRUE(layer);
  ASSERT_TRUE(layer->device()) << "attached to its X window";
  unsigned long xid = 0;
  ui::run_on_main([&] { xid = plat::ui_window::x11_window(win->window); });
  ASSERT_NE(xid, 0u);

  present_clear(*layer, {1, 0, 0, 1});
  EXPECT_EQ(pixel_when(xid, 32, 24, 0xFF0000), 0xFF0000u);

  ASSERT_TRUE(ui::capture_window(shot.c_str()));
  const std::string xwd = read_file(shot);
  ASSERT_GE(xwd.size(), 100u);
  EXPECT_EQ(xwd.substr(4, 4), std::string("\0\0\0\7", 4)) << "XWD file version 7";

  ui::destroy_window(win);
  present_clear(*layer, {0, 1, 0, 1});  // a device that outlives the window presents nowhere
  EXPECT_FALSE(ui::capture_window(shot.c_str()));
}

}  // namespace
}  // namespace window_test
