// Selecting a test case of 100,000 command lines in the desktop application: the instruments panel,
// the parameter grid and the command list follow the selection. The baseline is the same selection
// in the session alone (loading the test case, no windows), measured in the same run.
#include "RatioReporter.h"
#include "app/AppHost.h"
#include "app/IEEEForm.h"
#include "app/MainForm.h"
#include "app/TestForm.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int Lines = 100000;

struct Bench {
    fs::path dir;
    std::unique_ptr<zep::app::AppHost> host;
    std::unique_ptr<zep::app::MainForm> window;

    Bench() {
        dir = fs::temp_directory_path() / ("zep_bench_list_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "Big.ZEP_SET") << "Bench\n>Big|A long test case\n";
        std::ofstream big(dir / "Big.ZEP_CASE");
        big << "NEED|SMG|Gen\nNEED|PWS|Sensor\nVARIABLE|Level|level|IsdBm|0.0|-10\nBLOCK|Main|Main\n";
        for (int i = 0; i < Lines; ++i)
            big << "Main|" << (i % 2 ? "Gen|:FREQ " : "Sensor|:READ? ") << i << "|Line " << i
                << "|IsdBm|0.00\n";
        big.close();
        std::ofstream(dir / "ZEP_INIT.INI") << "";
        qputenv("ZEP_REGISTRY", QByteArray::fromStdString((dir / "cache.ini").string()));
        qputenv("ZEP_REMOTE_SOCKET", QByteArray::fromStdString((dir / "remote.sock").string()));
        qputenv("ZEP_STATE_DIR", QByteArray::fromStdString((dir / "state").string()));
        qputenv("ZEP_VISA", "builtin");
        host = std::make_unique<zep::app::AppHost>();
        window = std::make_unique<zep::app::MainForm>(*host, dir / "ZEP_INIT.INI", dir);
        window->Load({QString::fromStdString((dir / "Big.ZEP_SET").string())});
        window->resize(1280, 800);
    }
    ~Bench() {
        window.reset();
        host.reset();
        std::error_code error;
        fs::remove_all(dir, error);
    }
};

Bench* bench = nullptr;

void BM_SelectInSession(benchmark::State& state) {
    zep::Session& session = bench->window->GetSession();
    const zep::TestEntry entry = session.Loader().TestListAt(0)[0];
    for (auto _ : state) {
        session.SelectTest(entry);
        QCoreApplication::processEvents();
    }
}

void BM_SelectInWindow(benchmark::State& state) {
    for (auto _ : state) {
        bench->window->Tests()->SelectTest(0);
        QCoreApplication::processEvents(); // the command list paints its visible rows
    }
    state.counters["rows"] =
        static_cast<double>(bench->window->Commands()->CommandList()->model()->rowCount());
}

BENCHMARK(BM_SelectInSession)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectInWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Bench state;
    bench = &state;
    benchmark::Initialize(&argc, argv);
    zep::bench::RatioReporter reporter(
        {{"BM_SelectInWindow/iterations:5", "BM_SelectInSession/iterations:5", ""}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
