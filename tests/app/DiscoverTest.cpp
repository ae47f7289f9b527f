// The resource editor's discovery, only inside a network namespace this program makes: the outer
// case runs the inner ones again under `unshare --net`, where zep-instsim answers discovery on a
// small LAN; Discover keeps the window's events going while it runs, lists what it found with
// tick boxes, and Add puts the ticked ones into the list once; Stop and closing the editor end it.
#include "AppTestSupport.h"
#include "LanNamespace.h"

#include "app/DiscoverPanel.h"
#include "app/VISARscEditorForm.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace zep;
using app::ToQt;
namespace fs = std::filesystem;

class DiscoverTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        dir_ = fs::temp_directory_path() / ("zep_app_discover_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void cleanupTestCase() {
        editor_.reset();
        fs::remove_all(dir_);
    }

    void discoversInAPrivateNetworkNamespace() {
        if (std::string why; test::InPrivateNetworkNamespace(why)) QSKIP("the inner run starts no other");
        const test::NamespaceRun run = test::RunInNewNetworkNamespace(
            {"findsTicksAndAddsOnce", "stopAndClosingEndTheDiscovery"}, 240000);
        if (!run.skipped.empty()) QSKIP(run.skipped.c_str());
        QVERIFY2(run.result.exitCode == 0, (run.result.out + run.result.err).c_str());
        for (const char* name : {"findsTicksAndAddsOnce", "stopAndClosingEndTheDiscovery"})
            QVERIFY2(run.result.out.find(std::string("PASS   : DiscoverTest::") + name) != std::string::npos,
                     run.result.out.c_str());
        QVERIFY2(run.result.out.find("SKIP") == std::string::npos, run.result.out.c_str());
    }

    void findsTicksAndAddsOnce() {
        // Checked here, not in a helper: a skip in a helper would return from the helper alone.
        if (std::string why; !test::InPrivateNetworkNamespace(why)) QSKIP(why.c_str());
        if (!StartLan()) return;
        // A gap at 2 and the analyser held under its raw-socket resource.
        auto& editor = Editor("DEVICE1=GPIB0::?*::INSTR\nDEVICE3=" + lan_.AnalyserSocket() + "\n");
        app::DiscoverPanel& panel = *editor.Discovery();
        QVERIFY(panel.FoundList()->rowCount() == 0 && !panel.Running());

        QTest::mouseClick(panel.DiscoverButton(), Qt::LeftButton);
        QVERIFY(panel.Running() && panel.StopButton()->isEnabled() && !panel.DiscoverButton()->isEnabled());
        // The bar moves while the discovery runs: the window takes its events meanwhile.
        QVERIFY(test::WaitUntil([&] { return panel.Bar()->value() > 0 && panel.Running(); }, 20000));
        QVERIFY(test::WaitUntil([&] { return !panel.Running(); }, 60000));
        QCOMPARE(panel.Status()->text(), QStringLiteral("3 instruments found"));
        QCOMPARE(panel.Bar()->value(), 100);

        QTableWidget* list = panel.FoundList();
        QCOMPARE(list->rowCount(), 3);
        const QString generator = QStringLiteral("TCPIP0::10.77.0.2::hislip0::INSTR");
        const QString analyser = QStringLiteral("TCPIP0::10.77.0.2::hislip1::INSTR");
        const QString multimeter = QStringLiteral("TCPIP0::10.77.0.3::hislip0::INSTR");
        QCOMPARE(list->item(0, 0)->text(), generator);
        QCOMPARE(list->item(0, 0)->checkState(), Qt::Checked);
        QCOMPARE(list->item(0, 1)->text(), QStringLiteral("Veltmark,SMG,100245/003,2.10.4"));
        QVERIFY(list->item(0, 2)->text().contains(QStringLiteral("VXI-11 broadcast")));
        QVERIFY(list->item(0, 2)->text().contains(QStringLiteral("mDNS _hislip._tcp")));
        QCOMPARE(list->item(1, 0)->text(), analyser + QStringLiteral("  (in the list)"));
        QVERIFY(!(list->item(1, 0)->flags() & Qt::ItemIsEnabled));
        QCOMPARE(list->item(2, 0)->text(), multimeter);

        // The multimeter unticked: only the generator goes in, into the gap.
        list->item(2, 0)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(panel.AddButton(), Qt::LeftButton);
        QCOMPARE(Entries(editor), QStringList({"GPIB0::?*::INSTR", generator, ToQt(lan_.AnalyserSocket())}));
        QCOMPARE(list->item(0, 0)->text(), generator + QStringLiteral("  (in the list)"));
        QVERIFY(!panel.AddButton()->isEnabled());

        list->item(2, 0)->setCheckState(Qt::Checked);
        QVERIFY(panel.AddButton()->isEnabled());
        QTest::mouseClick(panel.AddButton(), Qt::LeftButton);
        QTest::mouseClick(panel.AddButton(), Qt::LeftButton); // disabled by now: nothing is ticked
        QCOMPARE(Entries(editor),
                 QStringList({"GPIB0::?*::INSTR", generator, ToQt(lan_.AnalyserSocket()), multimeter}));

        QTest::mouseClick(editor.Button(QStringLiteral("OK")), Qt::LeftButton);
        const auto stored = OpenFileDeviceCache(dir_ / "cache.ini");
        QCOMPARE(ToQt(stored->ReadValue(Key, "DEVICE2")), generator);
        QCOMPARE(ToQt(stored->ReadValue(Key, "DEVICE4")), multimeter);
        QCOMPARE(stored->ReadValue(Key, "DEVICE5"), std::string());
    }

    void stopAndClosingEndTheDiscovery() {
        if (std::string why; !test::InPrivateNetworkNamespace(why)) QSKIP(why.c_str());
        if (!StartLan()) return;
        auto& editor = Editor("DEVICE1=GPIB0::?*::INSTR\n");
        app::DiscoverPanel& panel = *editor.Discovery();
        panel.SetTimeout(20000); // a discovery that would run long without the stop
        QTest::mouseClick(panel.DiscoverButton(), Qt::LeftButton);
        QVERIFY(test::WaitUntil([&] { return panel.Bar()->value() > 0; }, 20000));
        QTest::mouseClick(panel.StopButton(), Qt::LeftButton);
        QVERIFY(!panel.StopButton()->isEnabled());
        QVERIFY(test::WaitUntil([&] { return !panel.Running(); }, 15000));
        QVERIFY2(panel.Status()->text().startsWith(QStringLiteral("Stopped: ")),
                 qPrintable(panel.Status()->text()));
        QVERIFY(panel.DiscoverButton()->isEnabled());
        QCOMPARE(Entries(editor), QStringList({"GPIB0::?*::INSTR"}));

        // Cancel hides the editor, which ends a discovery under way as well.
        QTest::mouseClick(panel.DiscoverButton(), Qt::LeftButton);
        QVERIFY(panel.Running());
        editor.reject();
        QVERIFY(test::WaitUntil([&] { return !panel.Running(); }, 15000));
        QVERIFY(panel.Status()->text().startsWith(QStringLiteral("Stopped: ")));
    }

  private:
    static constexpr std::string_view Key = "SOFTWARE\\Veltmark\\VISADeviceCache";

    // Inside the namespace (the caller has checked): the LAN with the simulators, once.
    bool StartLan() {
        std::string why;
        if (!lanStarted_ && !lan_.Start(dir_, why)) {
            QTest::qFail(why.c_str(), __FILE__, __LINE__);
            return false;
        }
        lanStarted_ = true;
        qputenv("ZEP_VISA", "builtin");
        return true;
    }

    app::VISARscEditorForm& Editor(const std::string& lines) {
        std::ofstream(dir_ / "cache.ini") << "[" << Key << "]\n" << lines << "SERVER1=localhost\n";
        cache_ = OpenFileDeviceCache(dir_ / "cache.ini");
        editor_ = std::make_unique<app::VISARscEditorForm>(host_, *cache_);
        editor_->UpdateList(std::string(Key));
        editor_->Discovery()->SetTimeout(1500);
        editor_->show();
        return *editor_;
    }

    static QStringList Entries(app::VISARscEditorForm& editor) {
        QStringList entries;
        for (int row = 0; row < editor.DevList()->count(); ++row)
            entries << editor.DevList()->item(row)->text();
        return entries;
    }

    fs::path dir_;
    test::DiscoverableLan lan_;
    bool lanStarted_ = false;
    app::AppHost host_;
    std::unique_ptr<DeviceCache> cache_;
    std::unique_ptr<app::VISARscEditorForm> editor_;
};

QTEST_MAIN(DiscoverTest)
#include "DiscoverTest.moc"
