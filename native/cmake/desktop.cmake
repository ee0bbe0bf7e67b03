# The desktop program: the embedded front end, the texts compiled into the
# shell (capability files, the page-side shim) and the executable.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
target_link_libraries(qv_lib PUBLIC PkgConfig::BROTLI)

set(QV_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/..)
set(QV_GENERATED ${CMAKE_BINARY_DIR}/generated)

# Settings of the build: the web service's origins and the update key.
set(QV_API_ORIGIN "https://api.quorvane.com" CACHE STRING "The web service's API origin")
set(QV_SITE_ORIGIN "https://quorvane.com" CACHE STRING "The web service's site origin")
set(QV_WEB_APP_ORIGIN "https://app.quorvane.com" CACHE STRING "The web service's web-app origin")
set_property(SOURCE ${QV_SRC}/lib/app_context.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  QV_API_ORIGIN="${QV_API_ORIGIN}" QV_SITE_ORIGIN="${QV_SITE_ORIGIN}"
  QV_WEB_APP_ORIGIN="${QV_WEB_APP_ORIGIN}")
if(QV_UPDATER_PUBKEY)
  set_property(SOURCE ${QV_SRC}/lib/app_context.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    QV_UPDATER_PUBKEY="${QV_UPDATER_PUBKEY}")
endif()

# qv_raw_string(<var> <file>): the file as a C++ raw string literal; CMake
# re-runs when the file changes.
# qv_write_generated(<file> <text>): writes the file only when it changes.
function(qv_write_generated path text)
  file(WRITE ${path}.tmp "${text}")
  configure_file(${path}.tmp ${path} COPYONLY)
endfunction()

function(qv_raw_string out_var path)
  file(READ ${path} text)
  string(FIND "${text}" ")qvtext\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} cannot be embedded as a raw string")
  endif()
  set(${out_var} "R\"qvtext(${text})qvtext\"" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
endfunction()

file(GLOB_RECURSE qv_capability_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/*.json)
list(SORT qv_capability_files)
set(caps "struct EmbeddedCapability {\n  const char* name;\n  const char* json;\n};\n")
string(APPEND caps "const EmbeddedCapability kCapabilityFiles[] = {\n")
foreach(path ${qv_capability_files})
  file(RELATIVE_PATH name ${CMAKE_CURRENT_SOURCE_DIR}/capabilities ${path})
  string(REGEX REPLACE "\\.json$" "" name ${name})
  qv_raw_string(raw ${path})
  string(APPEND caps "    {\"${name}\", ${raw}},\n")
endforeach()
string(APPEND caps "};\n")
qv_write_generated(${QV_GENERATED}/lib/embedded_capabilities.inc "${caps}")

qv_raw_string(shim ${QV_SRC}/lib/bridge/page_shim.js)
qv_write_generated(${QV_GENERATED}/lib/embedded_shim.inc "const char kShimSource[] = ${shim};\n")
target_include_directories(qv_lib PRIVATE ${QV_GENERATED})

# The front end, built with Vite into dist/ whenever its sources change.
find_program(QV_NPX npx REQUIRED)
file(GLOB_RECURSE qv_frontend_sources CONFIGURE_DEPENDS ${QV_ROOT}/src/*)
list(FILTER qv_frontend_sources EXCLUDE REGEX "\\.test\\.[jt]sx?$")
set(qv_vite_stamp ${CMAKE_BINARY_DIR}/frontend/vite.stamp)
add_custom_command(
  OUTPUT ${qv_vite_stamp}
  COMMAND ${QV_NPX} vite build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/frontend
  COMMAND ${CMAKE_COMMAND} -E touch ${qv_vite_stamp}
  WORKING_DIRECTORY ${QV_ROOT}
  DEPENDS ${qv_frontend_sources} ${QV_ROOT}/vite.config.ts ${QV_ROOT}/package-lock.json
  COMMENT "Building the front end"
  VERBATIM)

# The built front end, brotli-compressed into the executable.
add_executable(qv_assetgen ${CMAKE_CURRENT_SOURCE_DIR}/tools/assetgen.cpp)
target_link_libraries(qv_assetgen PRIVATE PkgConfig::BROTLI)
set_target_properties(qv_assetgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(qv_asset_blob ${QV_GENERATED}/assets.bin)
set(qv_asset_cpp ${QV_GENERATED}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${qv_asset_blob} ${qv_asset_cpp}
  COMMAND qv_assetgen ${QV_ROOT}/dist ${qv_asset_blob} ${qv_asset_cpp}
  DEPENDS qv_assetgen ${qv_vite_stamp}
  COMMENT "Embedding the front end"
  VERBATIM)
set_source_files_properties(${qv_asset_cpp} PROPERTIES OBJECT_DEPENDS ${qv_asset_blob})
add_library(qv_assets STATIC ${qv_asset_cpp})
target_link_libraries(qv_assets PUBLIC qv_lib)

# The program.
add_executable(quorvane-pdf-editor ${QV_SRC}/main.cpp)
target_link_libraries(quorvane-pdf-editor PRIVATE qv_lib qv_assets qv_engine_commands qv_security_commands qv_properties_commands qv_export_commands qv_signing_commands qv_ocr_commands
  qv_menu qv_updater qv_create_commands qv_recents_commands qv_online_commands)

include(GNUInstallDirs)
install(TARGETS quorvane-pdf-editor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QV_ROOT}/packaging/com.quorvane.pdfeditor.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 128 256)
  install(FILES ${QV_ROOT}/packaging/icons/${size}x${size}/com.quorvane.pdfeditor.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
