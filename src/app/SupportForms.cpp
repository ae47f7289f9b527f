#include "app/SupportForms.h"

#include "app/AppHost.h"
#include "session/Session.h"
#include "session/SupportInfo.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplashScreen>
#include <QSysInfo>
#include <QVBoxLayout>

#ifndef ZEP_VERSION_TEXT
#define ZEP_VERSION_TEXT "0.0.0"
#endif
#ifndef ZEP_BUILD_TYPE
#define ZEP_BUILD_TYPE ""
#endif

namespace zep::app {

namespace {

QString Compiler() {
#if defined(__clang__)
    return QStringLiteral("clang %1").arg(QStringLiteral(__clang_version__));
#elif defined(__GNUC__)
    return QStringLiteral("gcc %1").arg(QStringLiteral(__VERSION__));
#elif defined(_MSC_VER)
    return QStringLiteral("MSVC %1").arg(_MSC_VER);
#else
    return QStringLiteral("unknown compiler");
#endif
}

// The program's icon drawn directly (the icon file is SVG, which needs a plug-in that may be absent).
QPixmap Logo(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1e, 0x3a, 0x8a));
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    painter.setBrush(QColor(0x0f, 0x17, 0x2a));
    painter.setPen(QPen(QColor(0x60, 0xa5, 0xfa), 6));
    painter.drawRoundedRect(QRectF(34, 52, 188, 120), 14, 14);
    const QPointF trace[] = {{46, 140},  {74, 140},  {90, 84},  {110, 160}, {130, 100},
                             {146, 128}, {166, 128}, {182, 76}, {198, 140}, {210, 140}};
    painter.setPen(QPen(QColor(0x34, 0xd3, 0x99), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(trace, static_cast<int>(std::size(trace)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf5, 0x9e, 0x0b));
    painter.drawEllipse(QPointF(72, 206), 16, 16);
    painter.setBrush(QColor(0x60, 0xa5, 0xfa));
    painter.drawEllipse(QPointF(128, 206), 16, 16);
    painter.setBrush(QColor(0xe5, 0xe7, 0xeb));
    painter.drawRoundedRect(QRectF(168, 194, 44, 24), 6, 6);
    return pixmap;
}

} // namespace

AboutForm::AboutForm(Session& session, const QString& settingsFile, const QString& logFile, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(tr("About ZEP"));
    const QString buildType = QStringLiteral(ZEP_BUILD_TYPE);
    const QStringList facts{
        QStringLiteral("ZEP %1").arg(QStringLiteral(ZEP_VERSION_TEXT)),
        QStringLiteral("Build: %1 %2, %3%4")
            .arg(QStringLiteral(__DATE__), QStringLiteral(__TIME__), Compiler(),
                 buildType.isEmpty() ? QString() : QStringLiteral(", ") + buildType),
        QStringLiteral("Qt: %1 (built with %2)")
            .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)),
        QStringLiteral("VISA: %1").arg(ToQt(VisaImplementationText(session.VisaLibrary()))),
        QStringLiteral("System: %1, %2 %3")
            .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion()),
        QStringLiteral("Settings file: %1").arg(settingsFile),
        QStringLiteral("Diagnostic log: %1").arg(logFile),
    };
    support_ = facts.join(QLatin1Char('\n'));

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* logo = new QLabel(this);
    logo->setPixmap(Logo(72));
    top->addWidget(logo, 0, Qt::AlignTop);
    auto* title = new QLabel(QStringLiteral("<span style='font-size:16pt; font-weight:600'>ZEP %1</span><br>"
                                            "Test executor for remote-controlled measurement instruments")
                                 .arg(QStringLiteral(ZEP_VERSION_TEXT)),
                             this);
    top->addWidget(title, 1);
    layout->addLayout(top);
    auto* details = new QLabel(facts.mid(1).join(QStringLiteral("\n")), this);
    details->setObjectName(QStringLiteral("SupportFacts"));
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->setWordWrap(true);
    details->setStyleSheet(
        QStringLiteral("background: white; border: 1px solid #d1d5db; border-radius: 4px; padding: 8px;"));
    layout->addWidget(details, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* copy = buttons->addButton(tr("Copy support information"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopySupport"));
    connect(copy, &QPushButton::clicked, this, &AboutForm::CopySupportText);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);
    resize(640, 360);
}

void AboutForm::CopySupportText() {
    QGuiApplication::clipboard()->setText(support_);
}

DiagnosticForm::DiagnosticForm(DiagnosticLog& log, bool crashReport, QWidget* parent)
    : QDialog(parent), log_(log), crashReport_(crashReport) {
    setObjectName(crashReport ? QStringLiteral("CrashReport") : QStringLiteral("DiagnosticForm"));
    setWindowTitle(crashReport ? tr("ZEP did not end normally") : tr("Diagnostic log"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        crashReport ? tr("<b>The last run of ZEP did not end normally.</b><br>Its last operations are below. "
                         "Please copy them into your support request, with what you were doing at the time.")
                    : tr("The last operations of ZEP, newest at the end. The log is kept in %1.")
                          .arg(ToQt(log.File().string()).toHtmlEscaped()),
        this);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* copy = buttons->addButton(tr("Copy log"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyLog"));
    connect(copy, &QPushButton::clicked, this, &DiagnosticForm::CopyLog);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);
    Reload();
    resize(820, 460);
}

void DiagnosticForm::Reload() {
    QStringList lines;
    for (const auto& line : log_.Tail(2000))
        lines << ToQt(line);
    text_->setPlainText(lines.join(QLatin1Char('\n')));
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void DiagnosticForm::CopyLog() {
    QGuiApplication::clipboard()->setText(text_->toPlainText());
}

StartupSplash::StartupSplash(int thresholdMs) : thresholdMs_(thresholdMs) {
    clock_.start();
}

StartupSplash::~StartupSplash() = default;

void StartupSplash::Step(const QString& text) {
    if (!splash_ && clock_.elapsed() > thresholdMs_) {
        QPixmap picture(480, 240);
        picture.fill(QColor(0xF3, 0xF4, 0xF6));
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPixmap(32, 48, Logo(96));
        QFont title = painter.font();
        title.setPointSize(26);
        title.setBold(true);
        painter.setFont(title);
        painter.setPen(QColor(0x1F, 0x29, 0x37));
        painter.drawText(QRect(150, 52, 310, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZEP"));
        QFont subtitle = painter.font();
        subtitle.setPointSize(10);
        subtitle.setBold(false);
        painter.setFont(subtitle);
        painter.drawText(QRect(150, 102, 310, 40), Qt::AlignLeft | Qt::TextWordWrap,
                         QStringLiteral("Test executor, version %1").arg(QStringLiteral(ZEP_VERSION_TEXT)));
        painter.end();
        splash_ = std::make_unique<QSplashScreen>(picture);
        splash_->show();
    }
    if (!splash_) return;
    splash_->showMessage(text, Qt::AlignBottom | Qt::AlignLeft, QColor(0x37, 0x41, 0x51));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void StartupSplash::Finish(QWidget* window) {
    if (splash_) splash_->finish(window);
}

} // namespace zep::app
