# bench_visasocket starts zep-instsim as a child process with the tests' process helper.
if(TARGET bench_visasocket AND TARGET zep-instsim)
    target_sources(bench_visasocket PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio/InstsimProcess.cpp)
    target_include_directories(bench_visasocket PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio)
    if(NOT TARGET zep_test_support) # a build without the tests
        add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
    endif()
    target_link_libraries(bench_visasocket PRIVATE zep_test_support zep_terminal)
    target_compile_definitions(bench_visasocket PRIVATE ZEP_INSTSIM_PATH="$<TARGET_FILE:zep-instsim>")
    add_dependencies(bench_visasocket zep-instsim)
elseif(TARGET bench_visasocket)
    # Without the simulator in the build there is nothing to measure against.
    set_target_properties(bench_visasocket PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# bench_parallelblock starts zep-instsim with a bench of four slow instruments.
if(TARGET bench_parallelblock AND TARGET zep-instsim)
    target_sources(bench_parallelblock PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio/InstsimProcess.cpp)
    target_include_directories(bench_parallelblock PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio)
    if(NOT TARGET zep_test_support) # a build without the tests
        add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
    endif()
    target_link_libraries(bench_parallelblock PRIVATE zep_test_support zep_terminal)
    target_compile_definitions(bench_parallelblock PRIVATE
        ZEP_INSTSIM_PATH="$<TARGET_FILE:zep-instsim>"
        ZEP_BENCH_FOUR_SLOW="${CMAKE_SOURCE_DIR}/tests/fixtures/bench/FourSlow.ZEP_BENCH")
    add_dependencies(bench_parallelblock zep-instsim)
elseif(TARGET bench_parallelblock)
    set_target_properties(bench_parallelblock PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# bench_visatransports starts zep-instsim with HiSLIP and a pseudo-terminal for an instrument whose
# operation takes 20 ms.
if(TARGET bench_visatransports AND TARGET zep-instsim)
    target_sources(bench_visatransports PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio/InstsimProcess.cpp)
    target_include_directories(bench_visatransports PRIVATE ${CMAKE_SOURCE_DIR}/tests/instio)
    if(NOT TARGET zep_test_support) # a build without the tests
        add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
    endif()
    target_link_libraries(bench_visatransports PRIVATE zep_test_support zep_terminal)
    target_compile_definitions(bench_visatransports PRIVATE
        ZEP_INSTSIM_PATH="$<TARGET_FILE:zep-instsim>"
        ZEP_BENCH_OP20MS="${CMAKE_SOURCE_DIR}/tests/fixtures/bench/Op20ms.ZEP_INST")
    add_dependencies(bench_visatransports zep-instsim)
elseif(TARGET bench_visatransports)
    set_target_properties(bench_visatransports PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
