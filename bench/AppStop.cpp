// How soon the stop button reacts while a simulated run grows a 10,000-line report in the desktop
// application: a click is posted from another thread at a moment of its own (as a user's click
// arrives) and timed until the stop handler runs. The baseline is the same click on the idle
// window, measured in the same run.
#include "app/AppHost.h"
#include "app/ButtonForm.h"
#include "app/MainForm.h"
#include "settings/Settings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int LinesPerLoop = 10;
constexpr int ReportLines = 10000;

struct Bench {
    fs::path dir;
    std::unique_ptr<zep::app::AppHost> host;
    std::unique_ptr<zep::app::MainForm> window;
    std::atomic<size_t> groups{0};
    zep::Subscription counting;
    Clock::time_point clicked{};

    Bench() {
        dir = fs::temp_directory_path() / ("zep_bench_app_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "Grow.ZEP_SET") << "Bench\n>Grow|A growing report\n";
        std::ofstream grow(dir / "Grow.ZEP_CASE");
        grow << "NEED|SMG|Gen\nBLOCK|Grow|Grow the report\n";
        for (int i = 0; i < LinesPerLoop; ++i)
            grow << "Grow|Calculator|V" << i << " = " << i << " * 2|Value " << i << "|IsdB|0.00\n";
        grow.close();
        std::ofstream(dir / "ZEP_INIT.INI") << "";
        qputenv("ZEP_REGISTRY", QByteArray::fromStdString((dir / "cache.ini").string()));
        qputenv("ZEP_REMOTE_SOCKET", QByteArray::fromStdString((dir / "remote.sock").string()));
        qputenv("ZEP_VISA", "builtin");
        host = std::make_unique<zep::app::AppHost>();
        window = std::make_unique<zep::app::MainForm>(*host, dir / "ZEP_INIT.INI", dir);
        window->Load({QString::fromStdString((dir / "Grow.ZEP_SET").string())});
        window->Buttons()->SimulationCheck()->setChecked(true);
        zep::Session& session = window->GetSession();
        zep::Settings settings = session.GetSettings();
        settings.Report.OutputForLoop = true; // every pass writes its lines
        settings.SimMaxTime = 1;
        session.SetSettings(settings);
        session.PrepareRun(nullptr);
        counting = session.Report().OnAppend([this](const zep::ReportGroup& group) {
            if (group.newLine) groups.fetch_add(1, std::memory_order_relaxed);
        });
        QObject::connect(window->Buttons()->StopButton(), &QPushButton::clicked,
                         [this] { clicked = Clock::now(); });
    }
    ~Bench() {
        window.reset();
        host.reset();
        std::error_code error;
        fs::remove_all(dir, error);
    }

    // Posts a click on the stop button from another thread once the report holds `lines` more
    // lines than now; returns the time it was posted.
    std::thread PostStop(size_t lines, Clock::time_point& posted) {
        const size_t target = groups.load() + lines;
        QPushButton* stop = window->Buttons()->StopButton();
        // Positions are taken here: widgets are only to be asked on their own thread.
        const QPointF centre(stop->width() / 2.0, stop->height() / 2.0);
        const QPointF global = stop->mapToGlobal(centre);
        return std::thread([this, target, stop, centre, global, &posted] {
            while (groups.load(std::memory_order_relaxed) < target)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            posted = Clock::now();
            QCoreApplication::postEvent(stop,
                                        new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(stop, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        });
    }

    double RunAndStop() {
        zep::Session& session = window->GetSession();
        const int block = session.Loader().FindBlock("Grow");
        Clock::time_point posted{};
        clicked = {};
        std::thread clicker = PostStop(ReportLines, posted);
        // The loop count box is answered as soon as it shows: far more loops than the stop lets run.
        QTimer answer;
        answer.setInterval(1);
        QObject::connect(&answer, &QTimer::timeout, [&answer] {
            if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                answer.stop();
                dialog->setTextValue(QStringLiteral("30000"));
                dialog->accept();
            }
        });
        answer.start();
        session.ExecuteBlock(block, true);
        clicker.join();
        QCoreApplication::processEvents();
        return std::chrono::duration<double>(clicked - posted).count();
    }

    double IdleClick() {
        window->Buttons()->StopButton()->setEnabled(true); // as during a run, without one
        Clock::time_point posted{};
        clicked = {};
        std::thread clicker = PostStop(0, posted);
        clicker.join();
        while (clicked == Clock::time_point{})
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        window->Buttons()->StopButton()->setEnabled(false);
        return std::chrono::duration<double>(clicked - posted).count();
    }
};

Bench* bench = nullptr;

void BM_StopClickIdle(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(bench->IdleClick());
}

void BM_StopClickWhileReportGrows(benchmark::State& state) {
    double worst = 0;
    for (auto _ : state) {
        const double latency = bench->RunAndStop();
        worst = std::max(worst, latency);
        state.SetIterationTime(latency);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["report_lines"] = static_cast<double>(bench->groups.load());
}

BENCHMARK(BM_StopClickIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StopClickWhileReportGrows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Bench state;
    bench = &state;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
