# bench_results starts zep-instsim and a PostgreSQL server of its own with the tests' helpers.
if(TARGET bench_results AND TARGET zep-instsim AND NOT WIN32)
    target_sources(bench_results PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio/InstsimProcess.cpp
                                         ${CMAKE_SOURCE_DIR}/tests/results/PgServer.cpp)
    target_include_directories(bench_results PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio ${CMAKE_SOURCE_DIR}/tests/results
                                                     ${CMAKE_SOURCE_DIR}/tests/cli)
    if(NOT TARGET zep_test_support) # a build without the tests
        add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
    endif()
    target_link_libraries(bench_results PRIVATE zep_test_support zep_terminal)
    target_compile_definitions(bench_results PRIVATE ZEP_INSTSIM_PATH="$<TARGET_FILE:zep-instsim>"
                                                     ZEP_CLI_PATH="$<TARGET_FILE:zep-cli>")
    add_dependencies(bench_results zep-instsim zep-cli)
elseif(TARGET bench_results)
    set_target_properties(bench_results PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
