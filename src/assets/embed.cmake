# Packs the web interface (ui/, its page scripts bundled from ui/src) and the built-in icons into
# generated C++ sources of the core. Files that do not exist yet are left out; adding one to ui/ re-runs
# the configuration.

add_executable(pack_assets ${CMAKE_SOURCE_DIR}/src/assets/tool/pack_assets.cpp)
target_link_libraries(pack_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# dalvo_pack_assets(OUTPUT out.cpp FUNCTION ns::fn FILES /key=/abs/file ...)
function(dalvo_pack_assets)
  cmake_parse_arguments(P "" "OUTPUT;FUNCTION" "FILES;DEPENDS" ${ARGN})
  set(_present)
  set(_deps)
  foreach(pair IN LISTS P_FILES)
    string(FIND "${pair}" "=" _eq)
    math(EXPR _from "${_eq} + 1")
    string(SUBSTRING "${pair}" ${_from} -1 _file)
    if(EXISTS "${_file}" OR _file IN_LIST P_DEPENDS)
      list(APPEND _present "${pair}")
      list(APPEND _deps "${_file}")
    endif()
  endforeach()
  add_custom_command(OUTPUT ${P_OUTPUT}
    COMMAND pack_assets ${P_OUTPUT} ${P_FUNCTION} ${_present}
    DEPENDS pack_assets ${_deps}
    COMMENT "Packing ${P_FUNCTION}"
    VERBATIM)
endfunction()

# The interface set.
file(GLOB_RECURSE _dalvo_ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
file(GLOB _dalvo_vendor_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/node_modules/skinview3d/bundles/*.js)
set(_ui ${CMAKE_SOURCE_DIR}/ui)
set(_ui_build ${CMAKE_BINARY_DIR}/ui)

# The two page scripts are bundles of the ES modules under ui/src (esbuild from node_modules, pinned in
# package-lock.json): plain IIFEs, not minified, so the served code stays readable in the web inspector.
find_program(DALVO_ESBUILD esbuild PATHS ${CMAKE_SOURCE_DIR}/node_modules/.bin NO_DEFAULT_PATH NO_CACHE)
if(NOT DALVO_ESBUILD)
  message(FATAL_ERROR "esbuild not found in ${CMAKE_SOURCE_DIR}/node_modules/.bin: the page scripts (ui/src) "
    "cannot be bundled. Run scripts/setup (or npm install in the source tree) first.")
endif()
file(GLOB_RECURSE _dalvo_ui_sources CONFIGURE_DEPENDS ${_ui}/src/*.js)
# The maker's values the page shares with the core (ui/src/frame/deploy.js): from the same build settings.
set(_dalvo_deploy "{\"site\":\"https://${DALVO_DOMAIN}\",\"domain\":\"${DALVO_DOMAIN}\",\"owner\":\"${DALVO_OWNER}\",\"game\":\"${DALVO_GAME_HOST}\",\"backend\":\"${DALVO_BACKEND_HOST}\"}")
set(_ui_bundles)
foreach(entry app wardrobe boot)
  add_custom_command(OUTPUT ${_ui_build}/${entry}.js
    COMMAND ${DALVO_ESBUILD} ui/src/${entry}.js --bundle --format=iife --charset=utf8 --log-level=warning
      "--banner:js=/* Built from ui/src by esbuild: edit the modules there. */ 'use strict';"
      "--define:__DALVO_DEPLOY__=${_dalvo_deploy}"
      --outfile=${_ui_build}/${entry}.js
    DEPENDS ${_dalvo_ui_sources} ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Bundling ui/src/${entry}.js"
    VERBATIM)
  list(APPEND _ui_bundles ${_ui_build}/${entry}.js)
endforeach()

set(_ui_entries
  /i18n-en.js=${_ui}/i18n-en.js
  /wardrobe.css=${_ui}/wardrobe.css
  /fonts.css=${_ui}/fonts.css
  /i18n.js=${_ui}/i18n.js
  /assets/steve.png=${_ui}/assets/steve.png
  /assets/dlogo.webp=${_ui}/assets/dlogo.webp
  /index.html=${_ui}/index.html
  /wardrobe.js=${_ui_build}/wardrobe.js
  /app.js=${_ui_build}/app.js
  /boot.js=${_ui_build}/boot.js
  /styles.css=${_ui}/styles.css
  /fonts/dejavu-sans-symbols-400.ttf=${_ui}/fonts/dejavu-sans-symbols-400.ttf
  /fonts/dejavu-sans-symbols-700.ttf=${_ui}/fonts/dejavu-sans-symbols-700.ttf
  /fonts/dejavu-LICENSE.txt=${_ui}/fonts/dejavu-LICENSE.txt)
set(_vendor_outputs ${_ui_bundles})
set(_skinview ${CMAKE_SOURCE_DIR}/node_modules/skinview3d)
# The wardrobe's 3D figures need the skin viewer: an interface without it would be a broken page, so the
# configuration stops here instead of leaving it out.
if(NOT EXISTS ${_skinview}/bundles/skinview3d.bundle.js OR NOT EXISTS ${_skinview}/LICENSE)
  message(FATAL_ERROR "${_skinview}/bundles/skinview3d.bundle.js or its LICENSE not found: the wardrobe's 3D "
    "skin viewer is missing. Run scripts/setup (or npm install in the source tree) first.")
endif()
add_custom_command(OUTPUT ${_ui_build}/vendor/skinview3d.bundle.js
  COMMAND ${CMAKE_COMMAND} -E copy ${_skinview}/bundles/skinview3d.bundle.js ${_ui_build}/vendor/skinview3d.bundle.js
  DEPENDS ${_skinview}/bundles/skinview3d.bundle.js VERBATIM)
list(APPEND _vendor_outputs ${_ui_build}/vendor/skinview3d.bundle.js)
list(APPEND _ui_entries /vendor/skinview3d.bundle.js=${_ui_build}/vendor/skinview3d.bundle.js)
# The interface fonts: Latin and Cyrillic parts of Onest (variable) and JetBrains Mono 500 and 600.
set(_fonts)
foreach(f IN ITEMS
    @fontsource-variable/onest/files/onest-latin-wght-normal.woff2
    @fontsource-variable/onest/files/onest-cyrillic-wght-normal.woff2
    @fontsource/jetbrains-mono/files/jetbrains-mono-latin-500-normal.woff2
    @fontsource/jetbrains-mono/files/jetbrains-mono-cyrillic-500-normal.woff2
    @fontsource/jetbrains-mono/files/jetbrains-mono-latin-600-normal.woff2
    @fontsource/jetbrains-mono/files/jetbrains-mono-cyrillic-600-normal.woff2)
  get_filename_component(_name ${f} NAME)
  set(_src ${CMAKE_SOURCE_DIR}/node_modules/${f})
  if(NOT EXISTS ${_src})
    message(FATAL_ERROR "${_src} not found: the interface fonts are missing. Run scripts/setup (or npm install in the "
      "source tree) first.")
  endif()
  add_custom_command(OUTPUT ${_ui_build}/fonts/${_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${_src} ${_ui_build}/fonts/${_name}
    DEPENDS ${_src} VERBATIM)
  list(APPEND _vendor_outputs ${_ui_build}/fonts/${_name})
  list(APPEND _ui_entries /fonts/${_name}=${_ui_build}/fonts/${_name})
endforeach()
foreach(pkg IN ITEMS onest jetbrains-mono)
  if(pkg STREQUAL "onest")
    set(_src ${CMAKE_SOURCE_DIR}/node_modules/@fontsource-variable/onest/LICENSE)
  else()
    set(_src ${CMAKE_SOURCE_DIR}/node_modules/@fontsource/jetbrains-mono/LICENSE)
  endif()
  if(EXISTS ${_src})
    add_custom_command(OUTPUT ${_ui_build}/fonts/${pkg}-LICENSE.txt
      COMMAND ${CMAKE_COMMAND} -E copy ${_src} ${_ui_build}/fonts/${pkg}-LICENSE.txt
      DEPENDS ${_src} VERBATIM)
    list(APPEND _vendor_outputs ${_ui_build}/fonts/${pkg}-LICENSE.txt)
    list(APPEND _ui_entries /fonts/${pkg}-LICENSE.txt=${_ui_build}/fonts/${pkg}-LICENSE.txt)
  endif()
endforeach()
add_custom_command(OUTPUT ${_ui_build}/vendor/skinview3d-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_skinview}/LICENSE ${_ui_build}/vendor/skinview3d-LICENSE.txt
  DEPENDS ${_skinview}/LICENSE VERBATIM)
list(APPEND _vendor_outputs ${_ui_build}/vendor/skinview3d-LICENSE.txt)
list(APPEND _ui_entries /vendor/skinview3d-LICENSE.txt=${_ui_build}/vendor/skinview3d-LICENSE.txt)
dalvo_pack_assets(OUTPUT ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp FUNCTION dalvo::assets::embedded
  FILES ${_ui_entries} DEPENDS ${_vendor_outputs})
# The served files in build/ui without building the program (for the page tests' static mode).
add_custom_target(ui_bundle DEPENDS ${_vendor_outputs})

set(_icons ${CMAKE_SOURCE_DIR}/config/icons)
dalvo_pack_assets(OUTPUT ${CMAKE_BINARY_DIR}/generated/icon_assets.cpp FUNCTION dalvo::config::icons
  FILES /32x32.png=${_icons}/32x32.png /128x128.png=${_icons}/128x128.png /icon.png=${_icons}/icon.png)

target_sources(dalvo_core PRIVATE
  ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp
  ${CMAKE_BINARY_DIR}/generated/icon_assets.cpp
  ${CMAKE_SOURCE_DIR}/config/app_config.cpp)
target_include_directories(dalvo_core PUBLIC ${CMAKE_SOURCE_DIR}/config)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/ui_assets.cpp ${CMAKE_BINARY_DIR}/generated/icon_assets.cpp
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
