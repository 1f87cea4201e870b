# The Windows installer, Tolva-<version>-setup.exe in the build tree, made with NSIS (makensis,
# from tools/setup windows) from the very files the Windows install lays out. The list of files
# below is the one truth of what the installer puts where and what its uninstaller takes away.
if(NOT WIN32)
  return()
endif()
find_program(KORVANE_MAKENSIS makensis)
if(NOT KORVANE_MAKENSIS)
  message(STATUS "No makensis: no installer (tools/setup windows installs NSIS)")
  return()
endif()

set(bundle ${PROJECT_BINARY_DIR}/Tolva.vst3)
get_target_property(vst3_library Tolva_vst3 KORVANE_VST3_LIBRARY)
get_filename_component(vst3_library_dir ${vst3_library} DIRECTORY)
get_filename_component(vst3_library_name ${vst3_library} NAME)
string(REPLACE "/" "\\" vst3_library_dir "${vst3_library_dir}")
# destination folder under Common Files | file name | source
set(shipped
  "CLAP|Tolva.clap|$<TARGET_FILE:Tolva>"
  "VST3\\Tolva.vst3\\${vst3_library_dir}|${vst3_library_name}|${bundle}/${vst3_library}")
get_target_property(moduleinfo Tolva_vst3 KORVANE_VST3_MODULEINFO)
if(moduleinfo)
  list(APPEND shipped "VST3\\Tolva.vst3\\Contents\\Resources|moduleinfo.json|${bundle}/Contents/Resources/moduleinfo.json")
endif()

# Every folder the files need, outer ones first, then the uninstaller's own.
set(folders)
set(install_files)
set(take_back_files)
set(keep_files)
set(remove_files)
set(variables)
set(index 0)
foreach(entry IN LISTS shipped)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 dir)
  list(GET parts 1 name)
  list(GET parts 2 source)
  string(REPLACE "\\" ";" pieces "${dir}")
  set(path "$COMMONFILES64")
  foreach(piece IN LISTS pieces)
    string(APPEND path "\\${piece}")
    if(NOT path IN_LIST folders)
      list(APPEND folders "${path}")
    endif()
  endforeach()
  set(file "$COMMONFILES64\\${dir}\\${name}")
  string(APPEND variables "Var Old${index}\nVar Placed${index}\n")
  string(APPEND install_files "  !insertmacro KorvaneInstallFile \"$COMMONFILES64\\${dir}\" \"${name}\" \"${source}\" ${index}\n")
  # Newest first.
  string(PREPEND take_back_files "  !insertmacro KorvaneTakeBackFile \"${file}\" $Old${index} $Placed${index}\n")
  string(APPEND keep_files "  !insertmacro KorvaneKeepFile \"$COMMONFILES64\\${dir}\" \"${name}\" $Old${index} $Placed${index}\n")
  string(APPEND remove_files "  !insertmacro KorvaneRemoveFile \"$COMMONFILES64\\${dir}\" \"${name}\"\n")
  math(EXPR index "${index} + 1")
endforeach()
list(APPEND folders "$PROGRAMFILES64\\Korvane" "$INSTDIR")
set(make_folders)
set(take_back_folders)
set(note_folders)
set(remove_folders)
set(index 0)
foreach(folder IN LISTS folders)
  string(APPEND variables "Var Made${index}\n")
  string(APPEND make_folders "  !insertmacro KorvaneMakeFolder \"${folder}\" ${index}\n")
  string(APPEND note_folders "  !insertmacro KorvaneNoteFolder ${index}\n")
  # Inner ones first: a folder empties only once what is in it has gone.
  string(PREPEND take_back_folders "  !insertmacro KorvaneTakeBackFolder \"${folder}\" ${index}\n")
  string(PREPEND remove_folders "  !insertmacro KorvaneRemoveFolder \"${folder}\" ${index}\n")
  math(EXPR index "${index} + 1")
endforeach()

set(files_nsh ${PROJECT_BINARY_DIR}/installer/files.nsh)
file(GENERATE OUTPUT ${files_nsh} CONTENT "; Made by the build from cmake/installer.cmake.
${variables}!macro KorvaneMakeFolders
${make_folders}!macroend
!macro KorvaneInstallFiles
${install_files}!macroend
!macro KorvaneTakeBackFiles
${take_back_files}!macroend
!macro KorvaneTakeBackFolders
${take_back_folders}!macroend
!macro KorvaneKeepFiles
${keep_files}!macroend
!macro KorvaneNoteFolders
${note_folders}!macroend
!macro KorvaneRemoveFiles
${remove_files}!macroend
!macro KorvaneRemoveFolders
${remove_folders}!macroend
")

set(script ${CMAKE_CURRENT_LIST_DIR}/installer/tolva.nsi)
set(setup ${PROJECT_BINARY_DIR}/Tolva-${PROJECT_VERSION}-setup.exe)
add_custom_command(OUTPUT ${setup}
  COMMAND ${KORVANE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DOUT=${setup} -DFILES=${files_nsh}
          -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE ${script}
  DEPENDS Tolva Tolva_vst3 ${script} ${files_nsh} ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Tolva-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${setup})
