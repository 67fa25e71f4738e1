# Runs the table generator into OUTPUT_DIR and compares every table it writes
# with the committed one under SOURCE_DIR.
set(tables
  numeric/quadrature/gauss_legendre_quadrature_table_data.cpp
  sparse_grid/node_table_data.cpp
  sparse_grid/weight_table_data.cpp)

file(REMOVE_RECURSE "${OUTPUT_DIR}")
execute_process(COMMAND "${GENERATOR}" "${OUTPUT_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the table generator failed: ${status}")
endif()
foreach(t IN LISTS tables)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SOURCE_DIR}/${t}" "${OUTPUT_DIR}/${t}"
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${t} differs from what the generator writes; regenerate it with "
      "generate_constant_tables <source>/src")
  endif()
endforeach()
