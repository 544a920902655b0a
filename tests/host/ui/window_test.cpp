// Real SDL windows under the offscreen driver: their life, placement and cover mode, the events that post to
// the game, the presenting layer with the FPS overlay, and many threads at once.
#include <SDL2/SDL.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "host/ui/cocoa_fps.h"
#include "host/ui/cocoa_settings.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/ui/window_fixture.h"

namespace window_test {
namespace {

namespace sdl = plat::ui_window;
namespace gpu = plat::gpu;

constexpr u32 kWsPopup = 0x80000000;
constexpr u32 kWmSize = 0x0005, kWmClose = 0x0010;

// What SDL itself reports of a window, all read in one visit to the UI thread so that the three
// values belong to one moment.
struct SdlState {
  bool shown;
  std::string title;
  sdl::Rect content;
};

// The lambda fills the local s by reference, so this relies on run_on_main returning only after it
// has run. The window must still exist, since destroy_window leaves win->window null.
SdlState sdl_state(const std::shared_ptr<ui::NativeWin>& win) {
  SdlState s;
  ui::run_on_main([&] { s = {sdl::shown(win->window), sdl::title(win->window), sdl::content(win->window)}; });
  return s;
}

// SDL_PushEvent only queues a copy of the event, so its handling may still be pending on return.
// Callers follow with settle() or with a take_messages that waits for the result.
void push_window_event(const std::shared_ptr<ui::NativeWin>& win, Uint8 event, int data1 = 0, int data2 = 0) {
  ui::run_on_main([&] {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.windowID = sdl::id(win->window);
    e.window.data1 = data1;
    e.window.data2 = data2;
    SDL_PushEvent(&e);
  });
}

TEST(NativeWindow, LifeOfATitledWindow) {
  std::shared_ptr<ui::NativeWin> win;
  enter_window(8001, 100, 100, 320, 200, 0, &win, "first");
  ASSERT_TRUE(win);
  EXPECT_EQ(sdl_state(win).shown, false) << "made hidden";
  EXPECT_EQ(sdl_state(win).title, "first");
  EXPECT_EQ(sdl_state(win).content, (sdl::Rect{100, 100, 320, 200}));

  ui::show_window(win, 6);  // SW_MINIMIZE shows like SW_SHOW
  EXPECT_TRUE(sdl_state(win).shown);
  // The byte FF never occurs in UTF-8, so SDL must receive U+FFFD (EF BF BD) in its place.
  ui::set_title(win, "sec\xffond");
  EXPECT_EQ(sdl_state(win).title, "sec\xEF\xBF\xBDond");
  ui::set_frame(win, 50, 60, 400, 300);
  EXPECT_EQ(sdl_state(win).content, (sdl::Rect{50, 60, 400, 300}));
  i32 w = 0, h = 0;
  ui::get_client_size(win, w, h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  // The 1024 by 768 of the offscreen driver's screen is also the rectangle that the cover mode
  // test expects.
  ui::screen_size(w, h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  ui::show_window(win, 0);
  EXPECT_FALSE(sdl_state(win).shown);

  ui::destroy_window(win);
  EXPECT_TRUE(win->destroyed);
  EXPECT_EQ(win->window, nullptr);
  ui::show_window(win, 5);  // nothing on a destroyed window
  ui::set_title(win, "gone");
  ui::set_frame(win, 0, 0, 10, 10);
  // No real size is -1, so finding it unchanged shows that get_client_size leaves its outputs
  // alone once the window is destroyed.
  w = h = -1;
  ui::get_client_size(win, w, h);
  EXPECT_EQ(w, -1);
  ui::destroy_window(win);
}

// The dump is compared whole: the hidden window must be missing from it and from the count. A
// shown window left over from another test in the process would add a line, so tests destroy what
// they make.
TEST(NativeWindow, TheDumpListsShownWindowsAndNothingIsCapturedWithoutX11) {
  std::shared_ptr<ui::NativeWin> shown, hidden;
  enter_window(8008, 10, 20, 200, 100, 0, &shown, "dump \xff");
  enter_window(8009, 10, 20, 200, 100, 0, &hidden, "hidden");
  ui::show_window(shown, 5);
  u32 id = 0;
  ui::run_on_main([&] { id = sdl::id(shown->window); });
  const std::vector<std::string> lines = stderr_lines([] { ui::debug_dump_windows(); });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[ui] on-screen window: id=" + std::to_string(id) +
                           " name='dump \xEF\xBF\xBD' bounds=200x100 at (10,20) layer=0",
                       "[ui] 1 on-screen window(s) owned by pid " + std::to_string(getpid())}));
  TempDir dir;
  // The failed capture must also leave no empty file behind.
  EXPECT_FALSE(ui::capture_window((dir / "shot.xwd").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "shot.xwd"));
  ui::destroy_window(shown);
  ui::destroy_window(hidden);
}

TEST(NativeWindow, CoverModeAndBackToANormalPlacement) {
  std::shared_ptr<ui::NativeWin> win;
  enter_window(8002, 0, 0, 640, 480, kWsPopup, &win);
  ASSERT_TRUE(win);
  // The record pairs the size asked for, 640 by 480, with the screen rectangle that is really
  // covered.
  EXPECT_EQ(ui::g_cover.load(), (ui::Cover{640, 480, {0, 0, 1024, 768}}));
  i32 w = 0, h = 0;
  ui::get_client_size(win, w, h);
  EXPECT_EQ(w, 640) << "the fixed size, not the screen's";
  EXPECT_EQ(h, 480);
  ui::run_on_main([&] { EXPECT_NE(SDL_GetWindowFlags(win->window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u); });

  ui::set_frame(win, 100, 120, 320, 240);
  EXPECT_EQ(ui::g_cover.load(), ui::Cover{}) << "the covering window left cover mode";
  // SDL_WINDOW_FULLSCREEN is one of the bits in SDL_WINDOW_FULLSCREEN_DESKTOP, so finding it clear
  // rules out both kinds of fullscreen.
  ui::run_on_main([&] { EXPECT_EQ(SDL_GetWindowFlags(win->window) & SDL_WINDOW_FULLSCREEN, 0u); });
  EXPECT_EQ(sdl_state(win).content, (sdl::Rect{100, 120, 320, 240}));
  ui::get_client_size(win, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  // The same window enters cover mode again. The record takes the new 800 by 600, while its
  // rectangle starts at the screen's (0, 0) and not at -5.
  ui::set_frame(win, -5, -5, 800, 600);
  EXPECT_EQ(ui::g_cover.load(), (ui::Cover{800, 600, {0, 0, 1024, 768}}));
  ui::destroy_window(win);
}

TEST(NativeWindow, CloseAndSizeEventsPostToTheOwnersQueue) {
  std::shared_ptr<ui::NativeWin> win, cover;
  const u32 hwnd = enter_window(8003, 10, 10, 200, 100, 0, &win);
  const u32 cover_hwnd = enter_window(8004, 0, 0, 640, 480, kWsPopup, &cover);
  ASSERT_TRUE(win && cover);
  ASSERT_EQ(host::ui_native_metal_layer(hwnd), ui::metal_layer(win));
  ASSERT_TRUE(ui::metal_layer(win));
  // Making the windows may have queued messages of its own. settle() lets those arrive, and a take
  // with n = 0 empties each queue without waiting, so the counts below start from nothing.
  settle();
  take_messages(8003, 0);
  take_messages(8004, 0);

  push_window_event(win, SDL_WINDOWEVENT_CLOSE);
  const std::vector<host::Msg> closed = take_messages(8003, 1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].hwnd, hwnd);
  EXPECT_EQ(closed[0].message, kWmClose);
  EXPECT_FALSE(win->destroyed) << "the window stays";

  // Resizing through SDL instead of set_frame tests the path from SDL's event to the message.
  // settle() comes before the take so that a second message from the same resize would be seen and
  // fail the count.
  ui::run_on_main([&] { SDL_SetWindowSize(win->window, 500, 400); });
  settle();
  const std::vector<host::Msg> sized = take_messages(8003, 1);
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].message, kWmSize);
  EXPECT_EQ(sized[0].wParam, 0u);
  // The width is in the low 16 bits and the height in the high ones: 400 << 16 | 500 is
  // 0x019001F4.
  EXPECT_EQ(sized[0].lParam, 500u | 400u << 16);
  double dw = 0, dh = 0;
  ui::metal_layer(win)->drawableSize(&dw, &dh);
  EXPECT_EQ(dw, 500);
  EXPECT_EQ(dh, 400);

  // The event carries 1024 by 768, yet the message must say 640 by 480, which packs to 0x01E00280.
  push_window_event(cover, SDL_WINDOWEVENT_SIZE_CHANGED, 1024, 768);  // the screen's size, whatever it is
  settle();
  const std::vector<host::Msg> fixed = take_messages(8004, 1);
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].hwnd, cover_hwnd);
  EXPECT_EQ(fixed[0].lParam, 640u | 480u << 16) << "the fixed size in cover mode";
  ui::destroy_window(win);
  ui::destroy_window(cover);
}

// Presents a drawable cleared to blue and answers the pixel at (x, y) of the presented image (B, G, R, A).
std::array<uint8_t, 4> present_blue(gpu::MetalLayer& layer, uint32_t x, uint32_t y) {
  auto device = layer.device();
  auto drawable = layer.nextDrawable();
  if (!drawable) return {};
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = drawable->texture();
  pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
  // The clear colour is in R, G, B, A order, so this blue comes back from the BGRA image as 255,
  // 0, 0, 255.
  pass.colorAttachments[0].clearColor = {0, 0, 1, 1};
  auto queue = device->newCommandQueue();
  auto cb = queue->commandBuffer();
  cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
  cb->presentDrawable(drawable);
  cb->commit();
  // The image is read only after the commands have completed; otherwise it could still be an
  // earlier frame.
  cb->waitUntilCompleted();
  const gpu::PresentedImage image = layer.presentedImage();
  if (x >= image.width || y >= image.height) return {};
  // Rows follow each other without padding, four bytes a pixel: (10, 18) in an image 200 wide
  // starts at byte (18 * 200 + 10) * 4 = 14440.
  const uint8_t* p = &image.bgra[(size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(NativeWindow, TheOverlayShowsInTheFocusedWindowOnly) {
  auto device = gpu::CreateSystemDefaultDevice();
  ASSERT_TRUE(device);
  std::shared_ptr<ui::NativeWin> a, b;
  enter_window(8005, 10, 10, 200, 100, 0, &a);
  enter_window(8006, 300, 10, 200, 100, 0, &b);
  // present_blue takes the device from the layer, so both layers need one before the first frame.
  for (const auto& w : {a, b}) ui::metal_layer(w)->setDevice(device);
  ui::show_window(a, 5);
  ui::show_window(b, 5);  // b is focused

  // A made-up clock and frame counter: each reading adds half a second or 30 frames, so time
  // passes without waiting.
  double t = 0;
  u64 frames = 0;
  ui::FpsOverlay fps([&] { return t += 0.5; }, [&] { return frames += 30; });
  const std::array<uint8_t, 4> blue{255, 0, 0, 255};
  const uint32_t x = 8 + 2, y = 8 + 10;  // the overlay's dark background at its left edge
  ui::gfx_set("ShowFPS", 1);
  ui::run_on_main([&] { fps.tick(); });
  EXPECT_NE(present_blue(*ui::metal_layer(b), x, y), blue) << "the focused window shows it";
  EXPECT_EQ(present_blue(*ui::metal_layer(a), x, y), blue);
  // (100, 80) is inside the 200 by 100 window but away from the overlay, so plain blue there shows
  // that the rest of the frame is untouched.
  EXPECT_EQ(present_blue(*ui::metal_layer(b), 100, 80), blue) << "only at (8, 8)";

  // No user moves the focus here, so the loss and the gain are pushed by hand. settle() has both
  // handled before the next tick.
  push_window_event(b, SDL_WINDOWEVENT_FOCUS_LOST);
  push_window_event(a, SDL_WINDOWEVENT_FOCUS_GAINED);
  settle();
  ui::run_on_main([&] { fps.tick(); });
  EXPECT_NE(present_blue(*ui::metal_layer(a), x, y), blue) << "it moved with the focus";
  EXPECT_EQ(present_blue(*ui::metal_layer(b), x, y), blue);

  ui::gfx_set("ShowFPS", 0);
  ui::run_on_main([&] { fps.tick(); });
  EXPECT_EQ(present_blue(*ui::metal_layer(a), x, y), blue) << "ShowFPS off";
  ui::destroy_window(a);
  ui::destroy_window(b);
}

// Each thread makes, changes and destroys ten windows of its own while all eight also use the
// shared one.
TEST(NativeWindow, EightThreadsAtOnce) {
  std::shared_ptr<ui::NativeWin> shared;
  enter_window(8007, 0, 0, 100, 100, 0, &shared);
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        std::shared_ptr<ui::NativeWin> win;
        const std::string title = "thread " + std::to_string(i);
        // Threads with an odd i make popups and the others plain windows, so both kinds are placed
        // at the same time.
        enter_window(8100 + i, 10 * i, 10 * round, 120, 90, i % 2 ? kWsPopup : 0, &win, title.c_str());
        if (win) made++;
        ui::show_window(win, 5);
        ui::set_title(win, (title + " round " + std::to_string(round)).c_str());
        ui::set_frame(win, 20, 20, 150, 100);
        ui::show_window(shared, 5);  // the shared window, destroyed under the others midway
        ui::set_title(shared, title.c_str());
        // One thread destroys the shared window in its sixth round. The shared_ptr keeps the
        // NativeWin object itself alive, so the other threads' later calls find a destroyed window
        // and must do nothing.
        if (i == 3 && round == 5) ui::destroy_window(shared);
        i32 w, h;
        ui::get_client_size(win, w, h);
        ui::get_cursor_pos(w, h);  // reads the cover record the popups write
        ui::destroy_window(win);
      }
    });
  for (std::thread& t : threads) t.join();
  // Eight threads of ten rounds make 80 windows; the joins above make both final values visible
  // here.
  EXPECT_EQ(made.load(), 80);
  EXPECT_TRUE(shared->destroyed);
}

}  // namespace
}  // namespace window_test
