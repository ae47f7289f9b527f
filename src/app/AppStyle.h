// The look of the application: the Fusion style with a calm light palette and a little spacing.
#pragma once

class QApplication;

namespace zep::app {

void ApplyAppStyle(QApplication& application);

} // namespace zep::app
