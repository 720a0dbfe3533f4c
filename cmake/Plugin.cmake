# qv_add_plugin(<name> WINDOWS_SUFFIX <.ext> SOURCES ... [LIBRARIES ...] EXPORTS <symbol>...)
#
# A deliverable: a shared library without the "lib" prefix that exports only
# the host's entry points. Natively it ends in .so; the Windows build gives it
# the extension its host loads.
function(qv_add_plugin name)
  cmake_parse_arguments(P "" "WINDOWS_SUFFIX" "SOURCES;LIBRARIES;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBRARIES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins
                                           RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ${P_WINDOWS_SUFFIX})
    # Undecorated names (no @N) and a runtime linked in, so that the file
    # needs nothing but the Windows system libraries.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
  else()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    list(JOIN P_EXPORTS "; " symbols)
    file(WRITE ${script} "{\n  global: ${symbols};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
endfunction()
