/*
 * Runs two loops side by side, Qt's on the calling thread and the board's on a second one, and
 * reads the exit status only after joining the board's thread, which writes it.
 */
#include "app/WindowedRun.h"

#include <QApplication>
#include <memory>
#include <thread>

#include "app/TarnApp.h"
#include "console/qt/ConsoleWindow.h"
#include "kit/Log.h"

int RunWithWindow(Options options, int& argc, char** argv) {
  QApplication qt(argc, argv);
  // The window has no close box: only the console's Quit ends the board.
  qt.setQuitOnLastWindowClosed(false);
  console::ConsoleWindow window;
  auto view = std::make_shared<console::QtConsoleView>(&window);
  auto app = std::make_shared<TarnApp>(std::move(options), view);
  int status = 0;
  std::thread board([&] {
    status = app->Run();
    // Queued, so that quit runs on Qt's own thread; one posted before exec is handled once exec
    // runs.
    QMetaObject::invokeMethod(&qt, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  window.show();
  kit::Log("the console's window is open");
  qt.exec();
  board.join();
  return status;
}
