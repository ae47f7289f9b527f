# bench_remote starts zep-cli serve as a child process with the tests' process helper.
if(TARGET bench_remote)
    target_link_libraries(bench_remote PRIVATE zep_test_support)
    target_compile_definitions(bench_remote PRIVATE ZEP_CLI_PATH="$<TARGET_FILE:zep-cli>")
    add_dependencies(bench_remote zep-cli)
endif()
