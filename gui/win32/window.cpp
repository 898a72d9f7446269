// The window on Windows: a plain Win32 window with a WGL context of our own and the
// toolkit's Win32 and OpenGL 3 backends.
#include <windows.h>

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_win32.h>
#include <imgui.h>

#include "gui/frame.hpp"
#include "platform/services.hpp"
#include "platform/win32/win.hpp"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace corvid::gui {
namespace {

constexpr wchar_t kClassName[] = L"Corvid Anti-Cheat";  // the application name
// Posted by the worker: it only wakes the message wait.
constexpr UINT kWakeMessage = WM_APP + 1;

LRESULT CALLBACK window_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wparam, lparam)) return 1;
  switch (msg) {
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
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);

  // Fixed size: no sizing border, no maximise button.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, WINDOW_WIDTH, WINDOW_HEIGHT};
  AdjustWindowRect(&frame, style, FALSE);
  const int outer_width = frame.right - frame.left, outer_height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - outer_width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - outer_height) / 2;
  const std::wstring title = platform::win32::widen(window_title());
  HWND hwnd = CreateWindowExW(0, kClassName, title.c_str(), style, x, y, outer_width, outer_height, nullptr, nullptr,
                              instance, nullptr);
  if (!hwnd) return;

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
      create_app(options, ScanEnvironment{&services, run::server_environment(services)}, [hwnd] { PostMessageW(hwnd, kWakeMessage, 0, 0); });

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

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplWin32_NewFrame();
    RECT client{};
    GetClientRect(hwnd, &client);
    const bool close = loop.run_frame(app, client.right - client.left, client.bottom - client.top);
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
