# cmake --install: Tolva.clap into the user's CLAP folder and Tolva.vst3 into
# the user's VST3 folder (~/.clap and ~/.vst3), or into lib/clap and lib/vst3
# under a prefix the user gives (-DCMAKE_INSTALL_PREFIX or --prefix).
# CMake says the prefix is its default only on a tree's first configure: remember it.
# (A tree configured before this was remembered still has the Unix default.)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (UNIX AND NOT DEFINED CACHE{KORVANE_DEFAULT_INSTALL_PREFIX} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(KORVANE_DEFAULT_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL "CMake's default install prefix")
endif()
set(korvane_default_prefix "${KORVANE_DEFAULT_INSTALL_PREFIX}")
install(CODE "
  set(default_prefix \"${korvane_default_prefix}\")
  if(default_prefix AND CMAKE_INSTALL_PREFIX STREQUAL default_prefix AND NOT \"\$ENV{HOME}\" STREQUAL \"\")
    set(clap_dir \"\$ENV{HOME}/.clap\")
    set(vst3_dir \"\$ENV{HOME}/.vst3\")
  else()
    set(clap_dir \"\${CMAKE_INSTALL_PREFIX}/lib/clap\")
    set(vst3_dir \"\${CMAKE_INSTALL_PREFIX}/lib/vst3\")
  endif()
  file(INSTALL \"$<TARGET_FILE:Tolva>\" DESTINATION \"\${clap_dir}\")
  file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${vst3_dir}/Tolva.vst3\")
  file(INSTALL \"${PROJECT_BINARY_DIR}/Tolva.vst3\" DESTINATION \"\${vst3_dir}\" USE_SOURCE_PERMISSIONS)
")

# The rules themselves: into a prefix, and into a home folder without one.
if(WIN32)
  return()
endif()
add_test(NAME install_rules
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DDEFAULT_PREFIX=${korvane_default_prefix}
          -DWORK=${PROJECT_BINARY_DIR}/install-check -P ${CMAKE_CURRENT_LIST_DIR}/install_check.cmake)
