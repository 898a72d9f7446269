# The window's toolkit and fonts.
# Linux takes Debian's Dear ImGui (with its GLFW and OpenGL 3 backends) and GLFW. The
# Windows product compiles Dear ImGui from Debian's source (fetched into third_party/ by
# scripts/setup) with the Win32 and OpenGL 3 backends.
if(WIN32)
  file(GLOB CORVID_IMGUI_SOURCE LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/third_party/imgui/imgui-*)
  list(FILTER CORVID_IMGUI_SOURCE INCLUDE REGEX "imgui-[0-9.]+[^/]*$")
  if(NOT CORVID_IMGUI_SOURCE)
    message(FATAL_ERROR "imgui source missing in third_party/imgui: run scripts/setup")
  endif()
  add_library(corvid_imgui STATIC
    ${CORVID_IMGUI_SOURCE}/imgui.cpp ${CORVID_IMGUI_SOURCE}/imgui_draw.cpp
    ${CORVID_IMGUI_SOURCE}/imgui_tables.cpp ${CORVID_IMGUI_SOURCE}/imgui_widgets.cpp
    ${CORVID_IMGUI_SOURCE}/backends/imgui_impl_win32.cpp ${CORVID_IMGUI_SOURCE}/backends/imgui_impl_opengl3.cpp)
  target_include_directories(corvid_imgui SYSTEM PUBLIC ${CORVID_IMGUI_SOURCE})
  target_compile_options(corvid_imgui PRIVATE -w)
  target_link_libraries(corvid_imgui PUBLIC opengl32 gdi32 dwmapi imm32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  find_package(OpenGL REQUIRED)
  add_library(corvid_imgui INTERFACE)
  target_link_libraries(corvid_imgui INTERFACE PkgConfig::IMGUI PkgConfig::GLFW OpenGL::GL ${CMAKE_DL_LIBS})
endif()

# The two pixel fonts: the latin and latin-ext subsets of each npm package (fetched by
# scripts/setup) merged into one TTF, then embedded.
set(CORVID_FONT_DIR ${CMAKE_SOURCE_DIR}/third_party/fonts)
set(CORVID_FONT_SOURCES)
foreach(pair "mc;vt323" "pixel;pixelify-sans")
  list(GET pair 0 key)
  list(GET pair 1 family)
  set(files ${CORVID_FONT_DIR}/${family}/package/files)
  set(subsets ${files}/${family}-latin-400-normal.woff ${files}/${family}-latin-ext-400-normal.woff)
  foreach(subset ${subsets})
    if(NOT EXISTS ${subset})
      message(FATAL_ERROR "${subset} missing: run scripts/setup")
    endif()
  endforeach()
  set(ttf ${CORVID_GENERATED_DIR}/fonts/${family}.ttf)
  add_custom_command(
    OUTPUT ${ttf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVID_GENERATED_DIR}/fonts
    COMMAND ${CORVID_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/merge_fonts.py ${ttf} ${subsets}
    DEPENDS ${subsets} ${CMAKE_SOURCE_DIR}/cmake/merge_fonts.py
    COMMENT "Merging the ${family} font subsets")
  add_custom_command(
    OUTPUT ${CORVID_GENERATED_DIR}/font_${key}.cpp
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ttf} -DOUTPUT=${CORVID_GENERATED_DIR}/font_${key}.cpp
            -DSYMBOL=font_${key} -DNAMESPACE=corvid::gui -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${ttf} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding the ${family} font")
  list(APPEND CORVID_FONT_SOURCES ${CORVID_GENERATED_DIR}/font_${key}.cpp)
endforeach()
