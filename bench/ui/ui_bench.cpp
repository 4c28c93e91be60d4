// The UI layer beside plain cairo and pango in the same run: painting and presenting a
// 1280 x 720 headless window with 20 children (each erases its background and draws a frame and
// a line of text) beside cairo filling the same 21 rectangles into an image surface; and
// DrawText of a 40-character GBK line beside a pango layout of the same text drawn with cairo.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <string>

#include "bench/common/side_by_side.h"
#include "platform/os/text.h"
#include "platform/ui/ui.h"

namespace {

using namespace qv::win;

// Every message except WM_PAINT goes to DefWindowProcA, so background erasing is left to the
// default handling and the class brush. The paint step only draws a black frame around the client
// rectangle and the word "Button" centred in it.
LRESULT ChildProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_PAINT) return DefWindowProcA(hwnd, msg, w, l);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // Transparent mode draws only the glyphs, so the text leaves no filled box over the erased
  // background.
  SetBkMode(dc, TRANSPARENT);
  DrawTextA(dc, "Button", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EndPaint(hwnd, &ps);
  return 0;
}

// A 40-character line: 20 Chinese characters and 20 ASCII ones, GBK.
std::string GbkLine() {
  std::string utf8;
  // Each pass appends four Chinese characters (three UTF-8 bytes each) and four ASCII ones, which
  // is 16 bytes. Ten passes give 160 bytes.
  for (int i = 0; i < 10; ++i) utf8 += "中文会议abcd";
  // The first 80 bytes are exactly five whole repetitions (5 × 16), which is 20 Chinese and 20
  // ASCII characters. The cut therefore never splits a UTF-8 sequence before the GBK conversion.
  return qv::os::Utf8ToGbk(utf8.substr(0, 80));
}

void BM_PaintWindowWithChildren(benchmark::State& state) {
  SetHeadlessWindows(true);
  WNDCLASSA wc{};
  wc.lpfnWndProc = ChildProc;
  wc.hInstance = QV_THIS_MODULE;
  // The cairo side paints a fixed grey in place of this class background.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1));
  wc.lpszClassName = "BenchChild";
  RegisterClassA(&wc);
  // The top-level class copies everything from the child class, including the background brush,
  // and changes only the procedure and the name. The parent therefore erases but draws nothing of
  // its own.
  WNDCLASSA top = wc;
  top.lpfnWndProc = DefWindowProcA;
  top.lpszClassName = "BenchTop";
  RegisterClassA(&top);
  // WS_CLIPCHILDREN keeps the parent's erase out of the child rectangles.
  HWND main = CreateWindowExA(0, "BenchTop", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 1280, 720, 0,
                              nullptr, QV_THIS_MODULE, nullptr);
  // The children form a grid of five columns and four rows, 250 px apart across and 170 px down.
  // For example, i = 7 is placed at (520, 190). The last child, i = 19, ends at (1250, 680),
  // inside the 1280 × 720 window.
  for (int i = 0; i < 20; ++i)
    CreateWindowExA(0, "BenchChild", "", WS_CHILD | WS_VISIBLE, 20 + (i % 5) * 250, 20 + (i / 5) * 170, 230, 150,
                    main, reinterpret_cast<HMENU>(uintptr_t(i + 1)), QV_THIS_MODULE, nullptr);
  // Delivers the messages that window creation queued, so the first timed iteration does not
  // include them.
  PumpPendingMessages();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 720);
  qv::bench::SideBySide(
      state,
      [&] {
        // RDW_ALLCHILDREN extends the invalidation to the children. The pump that follows delivers
        // the erase and paint messages, so each timed step covers a whole repaint.
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        PumpPendingMessages();
      },
      [&] {
        // Creating and destroying the cairo context is inside the timed step.
        cairo_t* cr = cairo_create(surface);
        // The full-surface paint stands for the parent's erase. The 20 rectangles that follow
        // reuse the same grey source.
        cairo_set_source_rgb(cr, 0.83, 0.82, 0.78);
        cairo_paint(cr);
        for (int i = 0; i < 20; ++i) {
          cairo_rectangle(cr, 20 + (i % 5) * 250, 20 + (i / 5) * 170, 230, 150);
          cairo_fill(cr);
        }
        cairo_destroy(cr);
        // Flushing makes cairo finish its drawing on the image surface within the timed step.
        cairo_surface_flush(surface);
      });
  cairo_surface_destroy(surface);
  DestroyWindow(main);
}
BENCHMARK(BM_PaintWindowWithChildren)->Unit(benchmark::kMicrosecond);

void BM_DrawTextGbkLine(benchmark::State& state) {
  const std::string gbk = GbkLine();
  const std::string utf8 = qv::os::GbkToUtf8(gbk);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 600, 30);
  SelectObject(dc, bmp);
  LOGFONTA lf{};
  // A negative height asks for a character height of 12 pixels, matching the 12px size in the
  // pango description.
  lf.lfHeight = -12;
  std::strcpy(lf.lfFaceName, "\xCB\xCE\xCC\xE5");
  HFONT font = CreateFontIndirectA(&lf);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 600, 30);
  PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Micro Hei 12px");
  qv::bench::SideBySide(
      state,
      [&] {
        RECT r{0, 0, 600, 30};
        // A length of -1 makes DrawTextA measure the NUL-terminated GBK string. DT_VCENTER has an
        // effect only together with DT_SINGLELINE.
        DrawTextA(dc, gbk.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
      },
      [&] {
        cairo_t* cr = cairo_create(surface);
        // The layout is built and freed on every iteration, so text layout work is measured each
        // time on the pango side too.
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
        cairo_set_source_rgb(cr, 0, 0, 0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_destroy(cr);
      });
  pango_font_description_free(desc);
  cairo_surface_destroy(surface);
  DeleteDC(dc);
  DeleteObject(bmp);
  DeleteObject(font);
}
BENCHMARK(BM_DrawTextGbkLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
