# FFmpeg, and on Linux libcurl: static builds of Debian's sources that tools/deps keeps in a cache
# outside the tree, linked into the modules (their version scripts keep every symbol of them
# inside). KORVANE_DEPS lists the prefixes tools/deps printed; a tree configured without it asks
# tools/deps for what the cache holds.
if(NOT DEFINED KORVANE_DEPS)
  if(WIN32)
    set(korvane_deps_target windows)
  elseif(KORVANE_FUZZ)
    set(korvane_deps_target fuzz)
  else()
    set(korvane_deps_target linux)
  endif()
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/deps ${korvane_deps_target} --cached
    OUTPUT_VARIABLE KORVANE_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE korvane_deps_status)
  if(NOT korvane_deps_status EQUAL 0)
    message(FATAL_ERROR "The third-party libraries are not built yet: run tools/setup")
  endif()
endif()

if(WIN32)
  # Found through their pkg-config files, in the prefixes the toolchain file names.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
  add_library(korvane_ffmpeg INTERFACE)
  target_link_libraries(korvane_ffmpeg INTERFACE PkgConfig::LIBAV)
  return()
endif()

# korvane_third_party(name LIBRARIES lib... LIBS dependency...): the prefix of KORVANE_DEPS that
# holds every one of the static libraries, with its headers.
function(korvane_third_party name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;LIBS" ${ARGN})
  foreach(prefix IN LISTS KORVANE_DEPS)
    set(files)
    foreach(library IN LISTS ARG_LIBRARIES)
      if(EXISTS ${prefix}/lib/lib${library}.a)
        list(APPEND files ${prefix}/lib/lib${library}.a)
      endif()
    endforeach()
    list(LENGTH files found)
    list(LENGTH ARG_LIBRARIES wanted)
    if(found EQUAL wanted)
      add_library(${name} INTERFACE)
      target_include_directories(${name} SYSTEM INTERFACE ${prefix}/include)
      target_link_libraries(${name} INTERFACE ${files} ${ARG_LIBS})
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No prefix of KORVANE_DEPS (${KORVANE_DEPS}) holds ${ARG_LIBRARIES}: run tools/setup")
endfunction()

find_package(OpenSSL 3 REQUIRED)
# In the order they depend on each other.
korvane_third_party(korvane_ffmpeg LIBRARIES avformat avcodec avutil LIBS m Threads::Threads)
korvane_third_party(korvane_curl LIBRARIES curl LIBS OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
