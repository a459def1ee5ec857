# `docs`: the API reference of the public headers, as HTML in
# BUILD/docs/html (open index.html there). Doxygen warnings are errors, so
# that every public name keeps its comment. Without doxygen the target is
# left out with one line saying so.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  kts_io_optional_skipped("docs, the API reference (doxygen not found)" PACKAGE doxygen)
  return()
endif()
set(KTS_IO_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
set(_kts_io_doc_headers
  ${PROJECT_SOURCE_DIR}/include/kts_io/Writer.h
  ${PROJECT_SOURCE_DIR}/include/kts_io/Reader.h
  ${PROJECT_SOURCE_DIR}/include/kts_io/export.h
  ${PROJECT_SOURCE_DIR}/include/kts_io/kts_io.h
)
list(JOIN _kts_io_doc_headers " " KTS_IO_DOCS_HEADERS)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${KTS_IO_DOCS_DIR}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND ${DOXYGEN_EXECUTABLE} ${KTS_IO_DOCS_DIR}/Doxyfile
  COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${KTS_IO_DOCS_DIR}/html/index.html"
  DEPENDS ${_kts_io_doc_headers} ${PROJECT_SOURCE_DIR}/docs/api.md
          ${PROJECT_SOURCE_DIR}/docs/Doxyfile.in
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "API reference (doxygen)"
  VERBATIM)
