# qv_add_areas(<folder> <area>...)
#
# add_subdirectory(<folder>/<area>) for each area, in the order given. A
# folder in <folder> with a CMakeLists.txt of its own that is not listed stops
# the configuration: a new area is never left out of the build unnoticed.
function(qv_add_areas folder)
  get_filename_component(base ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ABSOLUTE)
  file(GLOB present RELATIVE ${base} ${base}/*/CMakeLists.txt)
  foreach(file ${present})
    get_filename_component(area ${file} DIRECTORY)
    if(NOT area IN_LIST ARGN)
      message(FATAL_ERROR "${base}/${area} has a CMakeLists.txt: list it in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
  foreach(area ${ARGN})
    add_subdirectory(${base}/${area})
  endforeach()
endfunction()
