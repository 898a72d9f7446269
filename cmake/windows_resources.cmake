# What Windows shows about the two exes before they run: the shield icon, the version
# and company in Properties, and the application manifest (rights, supported Windows,
# DPI awareness, long paths, UTF-8 code page). Included from the root after the targets
# exist; only the Windows build has resources.
#
# The version comes from project(); the scanner also writes it into reports and the
# User-Agent, so the configuration stops when those copies disagree with it.
file(GLOB corvid_version_headers ${CMAKE_SOURCE_DIR}/[a-z]*/*.hpp ${CMAKE_SOURCE_DIR}/[a-z]*/*/*.hpp)
list(FILTER corvid_version_headers EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/(build|third_party)/")
set(corvid_version_copies 0)
foreach(header ${corvid_version_headers})
  file(STRINGS ${header} lines REGEX "(SCANNER_VERSION = \"|USER_AGENT = \"CorvidAC/)")
  foreach(line ${lines})
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" found "${line}")
    if(NOT found STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "${header} says version ${found}, CMakeLists.txt says ${PROJECT_VERSION}")
    endif()
    math(EXPR corvid_version_copies "${corvid_version_copies} + 1")
  endforeach()
endforeach()
if(corvid_version_copies EQUAL 0)
  message(FATAL_ERROR "SCANNER_VERSION not found: the version check in ${CMAKE_CURRENT_LIST_FILE} needs updating")
endif()
# Read by scripts/release for the archive's name.
file(WRITE ${CMAKE_BINARY_DIR}/corvid-version.txt "${PROJECT_VERSION}\n")

if(NOT WIN32)
  return()
endif()
enable_language(RC)

set(corvid_resource_dir ${CMAKE_BINARY_DIR}/generated/resources)
file(MAKE_DIRECTORY ${corvid_resource_dir})

# The icon file is written by a small native program that compiles the window's own
# drawing (gui/icon.cpp), so it is built with the host's compiler even in this
# cross-build.
find_program(CORVID_HOST_CXX NAMES g++ c++ REQUIRED)
set(corvid_make_ico ${corvid_resource_dir}/make_ico)
set(corvid_ico ${corvid_resource_dir}/corvidac.ico)
add_custom_command(
  OUTPUT ${corvid_make_ico}
  COMMAND ${CORVID_HOST_CXX} -std=c++20 -O2 -I${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/packaging/make_ico.cpp
          ${CMAKE_SOURCE_DIR}/gui/icon.cpp -lz -o ${corvid_make_ico}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/make_ico.cpp ${CMAKE_SOURCE_DIR}/gui/icon.cpp ${CMAKE_SOURCE_DIR}/gui/icon.hpp
  COMMENT "Building the icon file generator (native)")
add_custom_command(
  OUTPUT ${corvid_ico}
  COMMAND ${corvid_make_ico} ${corvid_ico}
  DEPENDS ${corvid_make_ico}
  COMMENT "Drawing the exe icon")
add_custom_target(corvid_icon DEPENDS ${corvid_ico})

# corvid_windows_resources(TARGET FILE_NAME DESCRIPTION): the shield as the exe's first
# icon, the version resource and the manifest.
function(corvid_windows_resources target file_name description)
  set(CORVID_RC_FILE_NAME ${file_name})
  set(CORVID_RC_DESCRIPTION ${description})
  set(CORVID_RC_ICON ${corvid_ico})
  set(CORVID_RC_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/corvidac.manifest)
  set(depends ${CORVID_RC_ICON} ${CORVID_RC_MANIFEST})
  add_dependencies(${target} corvid_icon)
  set(rc ${corvid_resource_dir}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
  target_sources(${target} PRIVATE ${rc})
  # The link time stamp would make every build of the same source differ.
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
endfunction()

corvid_windows_resources(corvidac CorvidAC.exe "Skaner PC dla graczy serwera CorvidSMP")
corvid_windows_resources(corvidac-dump corvidac-dump.exe "Podgląd artefaktów skanera Corvid dla ekipy CorvidSMP")
