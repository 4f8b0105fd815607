# quarn_add_module(<name> [DEPS <targets>...] [EXCLUDE <subdirectories>...])
# Builds src/<name>/**/*.cpp, less the EXCLUDE subdirectories, into the static
# library quarn_<name>. Headers are included as "<name>/<file>.hpp" from the
# src/ directory.
function(quarn_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  add_library(quarn_${name} STATIC ${sources})
  target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarn_${name} PUBLIC ${ARG_DEPS})
endfunction()
