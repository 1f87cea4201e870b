# Builds a freestanding C module for wasm32 and translates it to C:
#   tolva_wasm_module(<name> SOURCES ...)
# The sources choose their exports with export_name attributes.
# sets <name>_WASM_C (the translated sources: the guard-region form and the
# bounds-checked form) and <name>_WASM_DIR (their folder, which also holds
# <name>_wasm.h and <name>.wasm).
find_program(TOLVA_CLANG NAMES clang-14 REQUIRED)
find_program(TOLVA_WASM_LD NAMES wasm-ld-14 REQUIRED)
find_program(TOLVA_PYTHON NAMES python3 REQUIRED)
set(TOLVA_WASM_TO_C ${CMAKE_CURRENT_LIST_DIR}/translate/wasm_to_c.py)
set(TOLVA_WASM_TO_C_SOURCES ${TOLVA_WASM_TO_C} ${CMAKE_CURRENT_LIST_DIR}/translate/wasm_binary.py)
# The translator validates every module itself; wabt's validator, where there is one, checks it again.
find_program(TOLVA_WASM_VALIDATE NAMES wasm-validate)
if(TOLVA_WASM_VALIDATE)
  set(TOLVA_WASM_TO_C_OPTIONS --wasm-validate ${TOLVA_WASM_VALIDATE})
else()
  message(STATUS "wasm-validate not found: translated modules are checked by the translator alone")
  set(TOLVA_WASM_TO_C_OPTIONS)
endif()

set(TOLVA_WASM_CFLAGS --target=wasm32 -O2 -ffreestanding -nostdlib -ffp-contract=off -mbulk-memory -msimd128 -fno-vectorize -fno-slp-vectorize
    -std=c11 -Wall -Wextra -I${PROJECT_SOURCE_DIR})
if(KORVANE_WERROR)
  list(APPEND TOLVA_WASM_CFLAGS -Werror)
endif()

function(tolva_wasm_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wasm/${name})
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(base ${src} NAME_WE)
    set(obj ${dir}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${TOLVA_CLANG} ${TOLVA_WASM_CFLAGS} -MD -MF ${obj}.d -c ${CMAKE_CURRENT_SOURCE_DIR}/${src} -o ${obj}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${src}
      DEPFILE ${obj}.d
      COMMENT "wasm32 ${src}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  math(EXPR initial "17 * 65536")
  math(EXPR maximum "4096 * 65536")
  add_custom_command(OUTPUT ${dir}/${name}.wasm
    COMMAND ${TOLVA_WASM_LD} --no-entry --stack-first -z stack-size=1048576
            --initial-memory=${initial} --max-memory=${maximum}
            ${objects} -o ${dir}/${name}.wasm
    DEPENDS ${objects}
    COMMENT "wasm-ld ${name}.wasm"
    VERBATIM)
  set(translated ${dir}/${name}_wasm.c ${dir}/${name}_checked_wasm.c)
  add_custom_command(OUTPUT ${translated} ${dir}/${name}_wasm.h
    COMMAND ${TOLVA_PYTHON} ${TOLVA_WASM_TO_C} ${TOLVA_WASM_TO_C_OPTIONS} ${dir}/${name}.wasm ${name} ${dir}
    DEPENDS ${dir}/${name}.wasm ${TOLVA_WASM_TO_C_SOURCES}
    COMMENT "wasm_to_c ${name}"
    VERBATIM)
  set_source_files_properties(${translated} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w;-ffp-contract=off")
  set(${name}_WASM_C ${translated} PARENT_SCOPE)
  set(${name}_WASM_DIR ${dir} PARENT_SCOPE)
endfunction()

# A static library of plain C sources with the project's warnings for C.
function(tolva_c_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic -Wshadow $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
endfunction()
