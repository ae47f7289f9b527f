// Takes the README's screenshots of the main window: the example test set loaded, then after runs
// against zep-instsim. Usage: zep_app_screenshots OUTPUT_FOLDER (under QT_QPA_PLATFORM=offscreen).
#include "AppTestSupport.h"

#include "app/BlockExeForm.h"
#include "app/TestForm.h"

#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>

using namespace zep;

namespace {

bool Grab(app::MainForm& window, const QString& path) {
    QTest::qWait(100);
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zep_app_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    // Absolute: opening a test set changes the current folder.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    test::AppHome home;
    if (!home.StartInstsim(ZEP_EXAMPLES_DIR "/instsim/RFBench.ZEP_BENCH")) {
        std::fprintf(stderr, "zep-instsim did not start\n");
        return 1;
    }
    app::MainForm& window = home.Start({QStringLiteral(ZEP_EXAMPLES_DIR "/rfbench/RFBench.ZEP_SET")});
    window.resize(1280, 800);
    const auto items = window.Tests()->Tests()->findItems(
        QStringLiteral("Generator level against the power sensor"), Qt::MatchExactly | Qt::MatchRecursive);
    if (items.isEmpty()) return 1;
    window.Tests()->Tests()->setCurrentItem(items.first());
    window.Tests()->SelectTest(items.first()->data(0, Qt::UserRole).toInt());
    bool ok = Grab(window, out + QStringLiteral("/main-window.png"));
    const auto& blocks = window.GetSession().Model().Blocks;
    for (size_t b = 0; b < blocks.size(); ++b) {
        QPushButton* button = window.Blocks()->Button(static_cast<int>(b));
        if (!button) continue;
        const bool loops = blocks[b].Caption == "Loop measurement";
        if (loops) test::AnswerInputDialog(QStringLiteral("5"));
        QTest::mouseClick(button, Qt::LeftButton, loops ? Qt::ShiftModifier : Qt::KeyboardModifiers());
    }
    ok = Grab(window, out + QStringLiteral("/main-window-run.png")) && ok;
    home.Close();
    return ok ? 0 : 1;
}
