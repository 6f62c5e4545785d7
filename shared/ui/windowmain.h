// The entry of a program that opens its window: the application, the real boxes and the
// other programs, the one main window, and the message loop until it closes.
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "shared/ui/uikit.h"

namespace qorvel::ui {

using MainWindowFactory = std::function<std::unique_ptr<QWidget>(const WindowServices&)>;

int runMainWindow(int& argc, char** argv, const MainWindowFactory& make);

} // namespace qorvel::ui
