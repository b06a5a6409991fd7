# xcc's headers, in build/bin/include beside the programs (xcc looks in
# <its directory>/include): the hand-written C library headers copied from
# tools/xcc/include, and <u3d.h> and <u3d_server.h> generated from the
# native lists by xcc_gen_headers. Target `xcc_headers` makes both.
set(XCC_HEADER_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/include)
set(XCC_HEADER_DIR ${CMAKE_BINARY_DIR}/bin/include)

add_executable(xcc_gen_headers ${CMAKE_CURRENT_LIST_DIR}/gen_headers.cpp)
target_include_directories(xcc_gen_headers PRIVATE
  ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools/server)
# A build step, not a program of the toolchain: kept out of build/bin.
set_target_properties(xcc_gen_headers PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/xcc_gen_headers)

add_custom_command(
  OUTPUT ${XCC_HEADER_DIR}/u3d.h ${XCC_HEADER_DIR}/u3d_server.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${XCC_HEADER_DIR}
  COMMAND xcc_gen_headers ${XCC_HEADER_DIR}
  DEPENDS xcc_gen_headers
  COMMENT "Generating u3d.h and u3d_server.h from the native lists")

file(GLOB xcc_header_sources CONFIGURE_DEPENDS ${XCC_HEADER_SOURCE_DIR}/*.h)
set(xcc_header_outputs ${XCC_HEADER_DIR}/u3d.h ${XCC_HEADER_DIR}/u3d_server.h)
foreach(source ${xcc_header_sources})
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${XCC_HEADER_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${XCC_HEADER_DIR}/${name}
    DEPENDS ${source})
  list(APPEND xcc_header_outputs ${XCC_HEADER_DIR}/${name})
endforeach()

add_custom_target(xcc_headers ALL DEPENDS ${xcc_header_outputs})
