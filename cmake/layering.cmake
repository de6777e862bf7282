# Every build checks the layering of the tree's includes (scripts/check-layering):
# a library never reaches up into app/, zn.h is the only door into native/, app/
# reaches the platform only through the face and the shell's desktop facilities,
# and only app/shell/ touches GTK and WebKit. The check runs again whenever a
# source changes, and a crossing fails the build.
set(layered)
foreach(dir app libs native tests bench fuzz)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  list(APPEND layered ${found})
endforeach()
file(GLOB found CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/*.h ${CMAKE_SOURCE_DIR}/web/*.cpp
  ${CMAKE_SOURCE_DIR}/web/tools/*.cpp ${CMAKE_SOURCE_DIR}/web/tests/*.cpp)
list(APPEND layered ${found})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/layering.checked
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layering ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layering.checked
  DEPENDS ${layered} ${CMAKE_SOURCE_DIR}/scripts/check-layering
  COMMENT "Checking the layering of includes"
  VERBATIM)
add_custom_target(vantrel_layering ALL DEPENDS ${CMAKE_BINARY_DIR}/layering.checked)
