# bench_scan starts zep-instsim for the instruments among the silent listeners it opens itself.
zep_bench_with_children(bench_scan ZEP_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
