# bench_scan starts zep-instsim for the instruments among the silent listeners it opens itself.
if(TARGET bench_scan AND TARGET zep-instsim)
    target_sources(bench_scan PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio/InstsimProcess.cpp)
    target_include_directories(bench_scan PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio)
    if(NOT TARGET zep_test_support) # a build without the tests
        add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
    endif()
    target_link_libraries(bench_scan PRIVATE zep_test_support zep_terminal)
    target_compile_definitions(bench_scan PRIVATE ZEP_INSTSIM_PATH="$<TARGET_FILE:zep-instsim>"
                                                  ZEP_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
    add_dependencies(bench_scan zep-instsim)
elseif(TARGET bench_scan)
    # Without the simulator in the build there is nothing to measure against.
    set_target_properties(bench_scan PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
