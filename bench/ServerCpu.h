// ZEP_BENCH_SERVER_CPU: the CPU for the server a benchmark starts (-1: wherever it runs).
#pragma once

#include <cstdlib>

namespace zep::bench {

inline int ServerCpu() {
    const char* cpu = std::getenv("ZEP_BENCH_SERVER_CPU");
    return cpu != nullptr && *cpu != '\0' ? std::atoi(cpu) : -1;
}

} // namespace zep::bench
