# Builds the web front end (ui/dist) with npm whenever its sources change. The packages come from
# ui/node_modules, which scripts/setup fills with `npm ci`; the build itself fetches nothing.

# Run as a script (cmake -DQUORL_UI_CHECK=<ui dir> -P ui.cmake): fail early with a clear message
# when the npm packages are not installed.
if(DEFINED QUORL_UI_CHECK)
  if(NOT EXISTS "${QUORL_UI_CHECK}/node_modules/.bin/vite")
    message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup (it runs `npm ci` in ui/)")
  endif()
  return()
endif()

find_program(QUORL_NPM npm REQUIRED)

set(QUORL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE QUORL_UI_SOURCES CONFIGURE_DEPENDS
  ${QUORL_UI_DIR}/src/*
  ${QUORL_UI_DIR}/public/*)
list(APPEND QUORL_UI_SOURCES
  ${QUORL_UI_DIR}/index.html
  ${QUORL_UI_DIR}/package.json
  ${QUORL_UI_DIR}/package-lock.json
  ${QUORL_UI_DIR}/tsconfig.json
  ${QUORL_UI_DIR}/vite.config.ts)
list(FILTER QUORL_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

set(QUORL_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
add_custom_command(
  OUTPUT ${QUORL_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -E echo "front end: npm run build"
  COMMAND ${CMAKE_COMMAND} -DQUORL_UI_CHECK=${QUORL_UI_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${QUORL_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORL_UI_STAMP}
  WORKING_DIRECTORY ${QUORL_UI_DIR}
  DEPENDS ${QUORL_UI_SOURCES}
  USES_TERMINAL
  VERBATIM)
add_custom_target(quorl_ui ALL DEPENDS ${QUORL_UI_STAMP})
set(QUORL_UI_DIST ${QUORL_UI_DIR}/dist CACHE INTERNAL "Built front-end files")
