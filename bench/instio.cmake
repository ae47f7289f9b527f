# bench_visasocket, bench_parallelblock (a bench of four slow instruments) and bench_visatransports
# (HiSLIP and a pseudo-terminal for an instrument whose operation takes 20 ms) start zep-instsim.
zep_bench_with_children(bench_visasocket)
zep_bench_with_children(bench_parallelblock
                        ZEP_BENCH_FOUR_SLOW="${PROJECT_SOURCE_DIR}/tests/fixtures/bench/FourSlow.ZEP_BENCH")
zep_bench_with_children(bench_visatransports
                        ZEP_BENCH_OP20MS="${PROJECT_SOURCE_DIR}/tests/fixtures/bench/Op20ms.ZEP_INST")
