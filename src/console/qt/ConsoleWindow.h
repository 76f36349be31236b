// The console's window in Qt 6 Widgets, and the view that connects it to the
// console thread.
//
// ConsoleWindow lives on the GUI thread. It builds the 24 controls of
// console::Layout() and arranges them with Qt layouts (the table's pixel
// frames are the default window's, not used here), applies model snapshots (only the controls whose
// revision moved, with their signals blocked, so nothing echoes back) and
// reports the operator's actions only from signals that user actions fire.
//
// QtConsoleView is the console's ConsoleView: any thread may call it; it
// never waits on the GUI thread except in Alert, which the GUI thread answers
// through a promise (a shown alert's finished signal, or Shutdown). The GUI
// thread never waits on the console.
#pragma once

#include <QPointer>
#include <QWidget>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "console/ConsoleModel.h"

class QGroupBox;
class QLayout;
class QMessageBox;
class QPushButton;

namespace console {

class ConsoleWindow : public QWidget {
 public:
  explicit ConsoleWindow(QWidget* parent = nullptr);

  // Where the operator's actions go; none before it is set.
  void SetActions(ActionSink sink) { fSink = std::move(sink); }
  // Applies a snapshot: every control whose revision differs from the last
  // one applied.
  void ApplyModel(const ConsoleModel& model);
  QWidget* Control(const std::string& id) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build(const ControlLayout& layout);
  // Puts the built controls into the titled groups Online, Accounts, Rooms
  // and Board.
  void Arrange();
  QGroupBox* Group(const char* title, QLayout* contents);
  void ApplyControl(const ControlLayout& layout, const console::Control& state);
  void Report(Action action);

  ActionSink fSink;
  std::map<std::string, QWidget*> fControls;  // the control widget by view name
  std::map<std::string, QWidget*> fFrames;    // the widget that is enabled and placed
  std::map<std::string, uint64_t> fApplied;   // revision applied, by view name
  QPushButton* fApply = nullptr;
};

class QtConsoleView : public ConsoleView, public std::enable_shared_from_this<QtConsoleView> {
 public:
  // window: the window it drives; owned by the GUI thread.
  explicit QtConsoleView(ConsoleWindow* window);
  ~QtConsoleView() override;

  void Attach(ActionSink sink) override;
  void Show(const ConsoleModel& model) override;
  int Alert(const AlertRequest& alert) override;
  void Shutdown() override;

 private:
  struct Pending {
    AlertRequest request;
    std::promise<int> answer;
    bool answered = false;
    QPointer<QMessageBox> box;
  };
  // GUI thread: applies the newest snapshot; bursts merge into one.
  void ApplyNewest();
  // GUI thread: shows the alert.
  void Open(const std::shared_ptr<Pending>& pending);
  void Answer(const std::shared_ptr<Pending>& pending, int button);

  QPointer<ConsoleWindow> fWindow;
  std::mutex fMutex;
  std::optional<ConsoleModel> fNewest;             // guarded by fMutex
  bool fShutDown = false;                          // guarded by fMutex
  std::vector<std::shared_ptr<Pending>> fPending;  // guarded by fMutex
};

}  // namespace console
