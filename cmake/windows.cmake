# The Windows build: the thumbnail module as a real in-process COM server
# (MorvaneWS.dll) and a small COM client to drive it, cross-compiled with
# MinGW-w64 (cmake/mingw-w64-x86_64.cmake). The libraries come from the
# prefix built by cmake/windows-deps (pass it in CMAKE_PREFIX_PATH); zlib is
# Debian's libz-mingw-w64-dev. On Windows the platform layer is the system
# itself: only the portable platform sources and the *_win32.cpp ones are
# built, the stand-ins for system services are not. Tests and benchmarks are
# Linux programs and are not built here. See scripts/windows.sh.

# Static zlib: its import library would pull in zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
find_package(Threads REQUIRED)
find_path(AGG_INCLUDE_DIR agg_basics.h PATH_SUFFIXES agg2 REQUIRED)
find_library(AGG_LIBRARY NAMES agg REQUIRED)
add_library(agg INTERFACE)
target_include_directories(agg SYSTEM INTERFACE ${AGG_INCLUDE_DIR})
target_link_libraries(agg INTERFACE ${AGG_LIBRARY})
# Expat is linked statically; its header otherwise declares DLL imports.
set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

# The IDL compiler writes the type library; it finds the standard OLE
# automation library (stdole2.tlb) that the library imports in Wine's tree.
find_program(MORVANE_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
find_path(MORVANE_STDOLE2_DIR stdole2.tlb NO_CMAKE_FIND_ROOT_PATH
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows /usr/lib64/wine/x86_64-windows
  REQUIRED)

set(MORVANE_WARNINGS -Wall -Wextra)
set(MORVANE_WIN32_LIBS ole32 oleaut32 uuid advapi32 gdi32 user32 shlwapi)

set(PLATFORM_SOURCES platform/bitmap.cpp platform/com.cpp platform/files.cpp platform/locale.cpp
  platform/registrar.cpp platform/registry.cpp)
file(GLOB PLATFORM_WIN32_SOURCES CONFIGURE_DEPENDS platform/*_win32.cpp)
add_library(morvane_platform STATIC ${PLATFORM_SOURCES} ${PLATFORM_WIN32_SOURCES})
target_include_directories(morvane_platform PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(morvane_platform PUBLIC UNICODE _UNICODE)
target_compile_options(morvane_platform PRIVATE ${MORVANE_WARNINGS})
target_link_libraries(morvane_platform PUBLIC Threads::Threads ${MORVANE_WIN32_LIBS})

file(GLOB ENGINE_SOURCES CONFIGURE_DEPENDS src/*/*.cpp)
# System fonts come from GDI here (font_system_win32.cpp), not FreeType.
list(FILTER ENGINE_SOURCES EXCLUDE REGEX "src/fonts/font_(system|library)_ft\\.cpp$")
add_library(morvane_engine STATIC ${ENGINE_SOURCES})
target_include_directories(morvane_engine PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_compile_options(morvane_engine PRIVATE ${MORVANE_WARNINGS})
target_link_libraries(morvane_engine PUBLIC morvane_platform agg EXPAT::EXPAT PNG::PNG JPEG::JPEG GIF::GIF
  ZLIB::ZLIB Threads::Threads)

# The type library, compiled from its IDL into the resource script's folder.
set(MORVANE_RC_DIR ${CMAKE_BINARY_DIR}/shell)
add_custom_command(OUTPUT ${MORVANE_RC_DIR}/winshell.tlb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVANE_RC_DIR}
  COMMAND ${MORVANE_WIDL} -L${MORVANE_STDOLE2_DIR} -t -o ${MORVANE_RC_DIR}/winshell.tlb
          ${CMAKE_SOURCE_DIR}/shell/winshell.idl
  DEPENDS ${CMAKE_SOURCE_DIR}/shell/winshell.idl
  COMMENT "Type library WinShellLib")
add_custom_target(morvane_typelib DEPENDS ${MORVANE_RC_DIR}/winshell.tlb)

# MorvaneWS.dll: the Dll* entry points named by the .def file, the registry
# scripts, type library and version block as resources.
file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS shell/*.cpp)
add_library(morvane_shell SHARED ${SHELL_SOURCES} shell/morvane_shell.rc shell/morvane_shell.def)
set_target_properties(morvane_shell PROPERTIES PREFIX "" OUTPUT_NAME "MorvaneWS" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
target_include_directories(morvane_shell PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src ${MORVANE_RC_DIR}
  ${CMAKE_SOURCE_DIR}/shell)
target_compile_options(morvane_shell PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${MORVANE_WARNINGS}>)
target_link_libraries(morvane_shell PRIVATE morvane_engine)
# Release builds ship without symbols (the static C++ runtime would triple the size).
target_link_options(morvane_shell PRIVATE $<$<CONFIG:Release>:-s>)
add_dependencies(morvane_shell morvane_typelib)
set_source_files_properties(shell/morvane_shell.rc PROPERTIES OBJECT_DEPENDS
  "${MORVANE_RC_DIR}/winshell.tlb;${CMAKE_SOURCE_DIR}/shell/winshell_appid.rgs;${CMAKE_SOURCE_DIR}/shell/ext_thumbnail.rgs;${CMAKE_SOURCE_DIR}/shell/morvane_shell.manifest")

# The COM client that proves the module: registration checks and thumbnails
# through CoCreateInstance, written as PNG files.
add_executable(morvane-win-client tools/win_client/win_client.cpp)
target_compile_options(morvane-win-client PRIVATE ${MORVANE_WARNINGS})
target_compile_definitions(morvane-win-client PRIVATE UNICODE _UNICODE)
target_link_libraries(morvane-win-client PRIVATE PNG::PNG ZLIB::ZLIB ${MORVANE_WIN32_LIBS})
target_link_options(morvane-win-client PRIVATE -municode $<$<CONFIG:Release>:-s>)
