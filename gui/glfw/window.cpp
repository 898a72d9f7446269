// The window on Linux: GLFW with an OpenGL 3 context.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "gui/frame.hpp"
#include "platform/services.hpp"

namespace corvid::gui {

void run_window(const run::Options& options, const platform::Services& services) {
  if (!glfwInit()) return;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  const std::string app_name(APP_NAME);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
  const std::string title = window_title();
  GLFWwindow* window = glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return;
  }
  glfwSetWindowSizeLimits(window, WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_WIDTH, WINDOW_HEIGHT);
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
      glfwSetWindowPos(window, (mode->width - WINDOW_WIDTH) / 2, (mode->height - WINDOW_HEIGHT) / 2);
  }
  const Image icon_image = make_icon();
  GLFWimage icon{icon_image.width, icon_image.height, const_cast<unsigned char*>(icon_image.rgba.data())};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  // glfwPostEmptyEvent may be called from any thread.
  ScannerApp app = create_app(options, ScanEnvironment{&services, run::server_environment(services)}, [] { glfwPostEmptyEvent(); });

  FrameLoop loop;
  while (!glfwWindowShouldClose(window)) {
    if (loop.redraw_now)
      glfwPollEvents();
    else if (loop.redraw_after_ms)
      glfwWaitEventsTimeout(*loop.redraw_after_ms / 1000.0);
    else
      glfwWaitEventsTimeout(0.5);  // the caret still blinks on an idle screen
    if (glfwWindowShouldClose(window)) break;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    const bool close = loop.run_frame(app, width, height);
    glfwSwapBuffers(window);
    if (close) glfwSetWindowShouldClose(window, GLFW_TRUE);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace corvid::gui
