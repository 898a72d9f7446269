// The window on Windows: a plain Win32 window with a WGL context of our own and the
// toolkit's Win32 and OpenGL 3 backends.
#include <windows.h>

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_win32.h>
#include <imgui.h>

#include "gui/fonts.hpp"
#include "gui/frame.hpp"
#include "gui/window_scale.hpp"
#include "platform/services.hpp"
#include "platform/win32/win.hpp"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace corvid::gui {
namespace {

constexpr wchar_t CLASS_NAME[] = L"Corvid Anti-Cheat";  // the application name
// Posted by the worker: it only wakes the message wait.
constexpr UINT WAKE_MESSAGE = WM_APP + 1;
// Fixed size: no sizing border, no maximise button.
constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr PixelSize CLIENT_POINTS{WINDOW_WIDTH, WINDOW_HEIGHT};

// The per-monitor DPI calls came with Windows 10 1607; before it the process has one
// DPI, which the screen's device context tells.
FARPROC user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
}

int window_dpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window =
      reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(user32_function("GetDpiForWindow")));
  if (get_dpi_for_window != nullptr) {
    if (const UINT dpi = get_dpi_for_window(hwnd)) return static_cast<int>(dpi);
  }
  HDC dc = GetDC(hwnd);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc != nullptr) ReleaseDC(hwnd, dc);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The caption and borders around the client area at this DPI.
PixelSize frame_at(int dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi =
      reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(user32_function("AdjustWindowRectExForDpi")));
  RECT frame{0, 0, 0, 0};
  if (adjust_for_dpi != nullptr)
    adjust_for_dpi(&frame, STYLE, FALSE, 0, static_cast<UINT>(dpi));
  else
    AdjustWindowRectEx(&frame, STYLE, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

PixelSize outer_size(int scale, int dpi) {
  const PixelSize frame = frame_at(dpi);
  return {CLIENT_POINTS.width * scale + frame.width, CLIENT_POINTS.height * scale + frame.height};
}

PixelSize work_area(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info))
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
}

// The whole multiple the window is drawn at, kept where the window procedure finds it.
struct WindowScale {
  int scale = 1;
};

WindowScale* scale_of(HWND hwnd) { return reinterpret_cast<WindowScale*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

LRESULT CALLBACK window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wparam, lparam)) return 1;
  switch (msg) {
    case WM_GETDPISCALEDSIZE: {
      // Asked before a move to a monitor of another DPI, so that Windows places the
      // window by the size it will really have there, not a fractional stretch.
      const PixelSize outer = outer_size(scale_for_dpi(static_cast<int>(wparam)), static_cast<int>(wparam));
      auto* size = reinterpret_cast<SIZE*>(lparam);
      size->cx = outer.width;
      size->cy = outer.height;
      return TRUE;
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI (or its setting changed): the next frame
      // draws at the new multiple, and the window takes its size where Windows put it.
      const int dpi = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      const int scale = window_scale(dpi, CLIENT_POINTS, work_area(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST)),
                                     frame_at(dpi));
      if (WindowScale* state = scale_of(hwnd)) state->scale = scale;
      const PixelSize outer = outer_size(scale, dpi);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, outer.width, outer.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;  // Alt would freeze the frame loop
      break;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The generated icon as a Windows icon: a top-down BGRA colour bitmap and an all-zero
// mask (the alpha channel decides what shows).
HICON make_window_icon() {
  const Image image = make_icon();
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

// Fonts and strokes for a new multiple. The atlas's CPU copy is dropped once the
// texture holds it: at 2 and more it runs to tens of megabytes.
void use_scale(int scale) {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  install_fonts(scale);
  ImGui_ImplOpenGL3_CreateFontsTexture();
  ImGui::GetIO().Fonts->ClearTexData();
  // Smoothed edges are one point wide, which would blur at a larger multiple.
  ImGuiStyle& style = ImGui::GetStyle();
  style.AntiAliasedLines = style.AntiAliasedFill = scale == 1;
}

}  // namespace

void run_window(const run::Options& options, const platform::Services& services) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = make_window_icon();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_OWNDC;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = CLASS_NAME;
  RegisterClassExW(&window_class);

  // Made on the primary monitor at 96 DPI's size, then sized for that monitor's DPI
  // (known once the window exists) and centred, before it is shown.
  const PixelSize first = outer_size(1, USER_DEFAULT_SCREEN_DPI);
  const std::wstring title = platform::win32::widen(window_title());
  HWND hwnd = CreateWindowExW(0, CLASS_NAME, title.c_str(), STYLE, (GetSystemMetrics(SM_CXSCREEN) - first.width) / 2,
                              (GetSystemMetrics(SM_CYSCREEN) - first.height) / 2, first.width, first.height, nullptr,
                              nullptr, instance, nullptr);
  if (!hwnd) return;
  WindowScale window_scale_state;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&window_scale_state));
  {
    const int dpi = window_dpi(hwnd);
    window_scale_state.scale =
        window_scale(dpi, CLIENT_POINTS, work_area(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY)), frame_at(dpi));
    const PixelSize outer = outer_size(window_scale_state.scale, dpi);
    SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - outer.width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - outer.height) / 2, outer.width, outer.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  HDC dc = GetDC(hwnd);
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  SetPixelFormat(dc, ChoosePixelFormat(dc, &format), &format);
  HGLRC context = wglCreateContext(dc);
  if (!context || !wglMakeCurrent(dc, context)) {
    DestroyWindow(hwnd);
    return;
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui_ImplWin32_Init(hwnd);
  ImGui_ImplOpenGL3_Init("#version 130");

  // PostMessageW may be called from any thread.
  ScannerApp app =
      create_app(options, ScanEnvironment{&services, run::server_environment(services)}, [hwnd] { PostMessageW(hwnd, WAKE_MESSAGE, 0, 0); });
  // The renderer's objects exist before the fonts are rebuilt for a scale, so that it
  // never builds the atlas again on its own.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  int font_scale = 1;

  FrameLoop loop;
  bool running = true;
  while (running) {
    if (!loop.redraw_now) {
      // 500 ms on an idle screen keeps the caret blinking.
      const DWORD wait_ms = loop.redraw_after_ms ? static_cast<DWORD>(*loop.redraw_after_ms) : 500;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait_ms, QS_ALLINPUT);
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) running = false;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!running) break;

    if (font_scale != window_scale_state.scale) {
      font_scale = window_scale_state.scale;
      use_scale(font_scale);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplWin32_NewFrame();
    RECT client{};
    GetClientRect(hwnd, &client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    // The screens are laid out in points; the renderer draws each point as a
    // scale x scale block of pixels, and the mouse arrives in pixels.
    ImGuiIO& io = ImGui::GetIO();
    const auto factor = static_cast<float>(font_scale);
    io.DisplaySize = ImVec2(static_cast<float>(width) / factor, static_cast<float>(height) / factor);
    io.DisplayFramebufferScale = ImVec2(factor, factor);
    if (io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / factor, io.MousePos.y / factor);
    const bool close = loop.run_frame(app, width, height);
    SwapBuffers(dc);
    if (close) DestroyWindow(hwnd);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplWin32_Shutdown();
  ImGui::DestroyContext();
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(context);
  if (IsWindow(hwnd)) {
    ReleaseDC(hwnd, dc);
    DestroyWindow(hwnd);
  }
  if (icon) DestroyIcon(icon);
}

}  // namespace corvid::gui
