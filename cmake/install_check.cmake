# Runs cmake --install of BUILD into WORK/prefix and, when the tree has the
# default prefix, into WORK/home as HOME; checks where the deliverables land.
file(REMOVE_RECURSE ${WORK})
function(expect_file path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "cmake --install left no ${path}")
  endif()
endfunction()
function(expect_deliverables clap_dir vst3_dir)
  expect_file(${clap_dir}/Tolva.clap)
  expect_file(${vst3_dir}/Tolva.vst3/Contents/x86_64-linux/Tolva.so)
  expect_file(${vst3_dir}/Tolva.vst3/Contents/Resources/moduleinfo.json)
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install --prefix failed")
endif()
expect_deliverables(${WORK}/prefix/lib/clap ${WORK}/prefix/lib/vst3)
# Again over the first: the bundle is replaced, not nested.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix RESULT_VARIABLE status OUTPUT_QUIET)
if(EXISTS ${WORK}/prefix/lib/vst3/Tolva.vst3/Tolva.vst3)
  message(FATAL_ERROR "a second install nested the bundle")
endif()

if(DEFAULT_PREFIX)
  file(MAKE_DIRECTORY ${WORK}/home)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/home ${CMAKE_COMMAND} --install ${BUILD}
    RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install into the home folder failed")
  endif()
  expect_deliverables(${WORK}/home/.clap ${WORK}/home/.vst3)
endif()
file(REMOVE_RECURSE ${WORK})
