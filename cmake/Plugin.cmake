# qv_add_plugin(<name> WINDOWS_SUFFIX <.ext> SOURCES ... [LIBRARIES ...] EXPORTS <symbol>...
#               [WINDOWS_HOSTS_ONLY])
#
# A deliverable: a shared library without the "lib" prefix that exports only
# the host's entry points. Natively it ends in .so; the Windows build gives it
# the extension its host loads. The target keeps both lists as the properties
# QV_WINDOWS_SUFFIX and QV_EXPORTS, for the tests that load the Windows file.
# WINDOWS_HOSTS_ONLY: no host on Linux loads it, so cmake --install leaves
# the native library out (the tests still build and load it).
function(qv_add_plugin name)
  cmake_parse_arguments(P "WINDOWS_HOSTS_ONLY" "WINDOWS_SUFFIX" "SOURCES;LIBRARIES;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBRARIES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins
                                           RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins
                                           QV_WINDOWS_SUFFIX ${P_WINDOWS_SUFFIX} QV_EXPORTS "${P_EXPORTS}")
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ${P_WINDOWS_SUFFIX})
    # The export table is exactly EXPORTS, by their plain names: the .def
    # file names them and --kill-at drops the @N of a __stdcall name (the
    # stdcall fixup matches the two quietly). The runtime is linked in, so
    # the file needs nothing but the Windows system libraries. No link time
    # in the header: two builds of one commit give the same file.
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    list(JOIN P_EXPORTS "\n  " symbols)
    file(WRITE ${def} "EXPORTS\n  ${symbols}\n")
    target_sources(${name} PRIVATE ${def})
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at -Wl,--enable-stdcall-fixup
                                        -Wl,--no-insert-timestamp)
  else()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    list(JOIN P_EXPORTS "; " symbols)
    file(WRITE ${script} "{\n  global: ${symbols};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    # Sanitized builds take the sanitizer runtime from the program that loads the plug-in.
    if(NOT QV_SANITIZE AND NOT QV_FUZZ AND NOT QV_TSAN)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
    # cmake --install puts the native plug-ins under <prefix>/lib/quorvane.
    if(P_WINDOWS_HOSTS_ONLY)
      set_property(GLOBAL APPEND PROPERTY QV_WINDOWS_HOSTS_ONLY_PLUGINS ${name})
    else()
      include(GNUInstallDirs)
      install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvane)
    endif()
  endif()
endfunction()
