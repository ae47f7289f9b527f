# bench_results starts zep-instsim, zep-cli and a PostgreSQL server of its own.
if(WIN32)
    if(TARGET bench_results)
        set_target_properties(bench_results PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
else()
    zep_bench_with_children(bench_results ZEP_CLI_PATH="$<TARGET_FILE:zep-cli>")
    if(TARGET bench_results)
        target_sources(bench_results PRIVATE ${PROJECT_SOURCE_DIR}/tests/results/PgServer.cpp)
        target_include_directories(bench_results PRIVATE ${PROJECT_SOURCE_DIR}/tests/results
                                                         ${PROJECT_SOURCE_DIR}/tests/cli)
    endif()
endif()
