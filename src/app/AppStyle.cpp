/*
 * Gives the whole application the Fusion style, a light palette with its own greys for disabled
 * text, a font of at least 9.5 points, and a style sheet. The style sheet covers push and tool
 * buttons with a visible focus ring, dock titles, dock separators and splitter handles that
 * highlight on hover, and the status bar. Because all of this is set on the QApplication, every
 * widget inherits it.
 */
#include "app/AppStyle.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace zep::app {

void ApplyAppStyle(QApplication& application) {
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // This starts from a default palette, and only the roles listed are overridden.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF3, 0xF4, 0xF6));
    palette.setColor(QPalette::WindowText, QColor(0x1F, 0x29, 0x37));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xF9, 0xFA, 0xFB));
    palette.setColor(QPalette::Text, QColor(0x11, 0x18, 0x27));
    palette.setColor(QPalette::Button, QColor(0xFA, 0xFA, 0xFB));
    palette.setColor(QPalette::ButtonText, QColor(0x1F, 0x29, 0x37));
    palette.setColor(QPalette::Highlight, QColor(0x25, 0x63, 0xEB));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE8));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    // The Disabled group is set on its own, so disabled buttons and text show grey while every
    // other group keeps the colours above.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9C, 0xA3, 0xAF));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9C, 0xA3, 0xAF));
    application.setPalette(palette);
    QFont font = QApplication::font();
    // Only fonts below 9.5 points are raised; a larger system font is kept as it is.
    if (font.pointSizeF() < 9.5) font.setPointSizeF(9.5);
    application.setFont(font);
    // The style sheet sits on top of the palette; for the widgets it names, its colours and
    // borders take precedence over the palette.
    application.setStyleSheet(
        QStringLiteral("QDockWidget::title { background: #e5e7eb; padding: 5px 8px; font-weight: 600; }"
                       "QPushButton { padding: 5px 12px; border: 1px solid #c4c8cf; border-radius: 4px; "
                       "background: #ffffff; }"
                       "QPushButton:hover { background: #eef2ff; border-color: #2563eb; }"
                       "QPushButton:pressed { background: #dbe4ff; }"
                       "QPushButton:disabled { color: #9ca3af; background: #f3f4f6; }"
                       // The keyboard focus shows as a ring; the padding keeps the button's size.
                       "QPushButton:focus { border: 2px solid #2563eb; padding: 4px 11px; }"
                       "QToolButton:focus { border: 2px solid #2563eb; border-radius: 3px; }"
                       // Resize handles that can be seen and hit: between docks, and in splitters.
                       "QMainWindow::separator { background: #cbd0d8; width: 6px; height: 6px; }"
                       "QMainWindow::separator:hover { background: #2563eb; }"
                       "QSplitter::handle { background: #d8dce2; }"
                       "QSplitter::handle:vertical { height: 5px; }"
                       "QSplitter::handle:horizontal { width: 5px; }"
                       "QSplitter::handle:hover { background: #2563eb; }"
                       "QStatusBar { background: #e5e7eb; }"
                       "QStatusBar QLabel { padding: 2px 6px; }"));
}

} // namespace zep::app
