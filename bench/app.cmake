# bench_appstop drives the desktop application's windows under the offscreen platform.
if(TARGET zep_app)
    add_executable(bench_appstop AppStop.cpp)
    target_link_libraries(bench_appstop PRIVATE zep_app zep_options benchmark::benchmark)
endif()

# bench_appcommandlist times selecting a test case of 100,000 lines with the panels following it.
if(TARGET zep_app)
    add_executable(bench_appcommandlist AppCommandList.cpp)
    target_link_libraries(bench_appcommandlist PRIVATE zep_app zep_options benchmark::benchmark)
endif()
