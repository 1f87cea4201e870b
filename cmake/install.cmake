# cmake --install: Tolva.clap into the user's CLAP folder and Tolva.vst3 into
# the user's VST3 folder (~/.clap and ~/.vst3), or into lib/clap and lib/vst3
# under a prefix the user gives (-DCMAKE_INSTALL_PREFIX or --prefix).
# What it installs carries no debug sections (korvane_split_debug).
# The Windows tree lays out the Windows folders under a prefix the user gives,
# CLAP/Tolva.clap and VST3/Tolva.vst3 (as in Common Files), and never installs
# into the folders of the Linux plug-ins.
# CMake says the prefix is its default only on a tree's first configure: remember it.
# (A tree configured before this was remembered still has the Unix default.)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (UNIX AND NOT DEFINED CACHE{KORVANE_DEFAULT_INSTALL_PREFIX} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(KORVANE_DEFAULT_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL "CMake's default install prefix")
endif()
set(korvane_default_prefix "${KORVANE_DEFAULT_INSTALL_PREFIX}")
if(WIN32)
  set(korvane_install_dirs "
    if(CMAKE_INSTALL_PREFIX STREQUAL default_prefix OR
       (NOT CMAKE_HOST_WIN32 AND CMAKE_INSTALL_PREFIX MATCHES \"^[A-Za-z]:\"))
      message(FATAL_ERROR \"The Windows build installs under a folder you give: cmake --install \"
        \"${PROJECT_BINARY_DIR} --prefix DIR puts DIR/CLAP/Tolva.clap and DIR/VST3/Tolva.vst3, as they go in \"
        \"Common Files on Windows. To install on Windows run Tolva-${PROJECT_VERSION}-setup.exe.\")
    endif()
    set(clap_dir \"\${CMAKE_INSTALL_PREFIX}/CLAP\")
    set(vst3_dir \"\${CMAKE_INSTALL_PREFIX}/VST3\")")
else()
  set(korvane_install_dirs "
    if(default_prefix AND CMAKE_INSTALL_PREFIX STREQUAL default_prefix AND NOT \"\$ENV{HOME}\" STREQUAL \"\")
      set(clap_dir \"\$ENV{HOME}/.clap\")
      set(vst3_dir \"\$ENV{HOME}/.vst3\")
    else()
      set(clap_dir \"\${CMAKE_INSTALL_PREFIX}/lib/clap\")
      set(vst3_dir \"\${CMAKE_INSTALL_PREFIX}/lib/vst3\")
    endif()")
endif()
install(CODE "
  set(default_prefix \"${korvane_default_prefix}\")
  ${korvane_install_dirs}
  file(INSTALL \"${KORVANE_SHIPPED_DIR}/Tolva.clap\" DESTINATION \"\${clap_dir}\")
  file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${vst3_dir}/Tolva.vst3\")
  file(INSTALL \"${KORVANE_SHIPPED_DIR}/Tolva.vst3\" DESTINATION \"\${vst3_dir}\" USE_SOURCE_PERMISSIONS)
")

# The rules themselves: into a prefix, and into a home folder without one.
get_target_property(korvane_vst3_library Tolva_vst3 KORVANE_VST3_LIBRARY)
add_test(NAME install_rules
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DDEFAULT_PREFIX=${korvane_default_prefix} -DWINDOWS=${WIN32}
          -DVST3_LIBRARY=${korvane_vst3_library} -DOWN_RUNTIME=${KORVANE_OWN_RUNTIME}
          -DOBJDUMP=${CMAKE_OBJDUMP} -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM}
          -DWORK=${PROJECT_BINARY_DIR}/install-check -P ${CMAKE_CURRENT_LIST_DIR}/install_check.cmake)
