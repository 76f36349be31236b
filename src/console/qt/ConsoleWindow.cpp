/*
 * Shows the console's model in Qt widgets and carries the operator's actions and answers back.
 * ConsoleWindow builds a widget for each layout entry, reports what the operator does to its sink,
 * and applies model snapshots with signals blocked, so that they do not return as actions.
 * QtConsoleView crosses the threads: it queues work to the window's thread, and Alert then waits
 * on a future until a button or Shutdown answers. Its mutex guards the newest snapshot, the
 * pending alerts and the shutdown flag.
 */
#include "console/qt/ConsoleWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace console {

namespace {

// A list's property: the last press was on the item already chosen.
constexpr const char* kPressedOnChosen = "pressedOnChosen";

// The characters a text field shows without scrolling.
constexpr int kFieldChars = 8;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

ConsoleWindow::ConsoleWindow(QWidget* parent) : QWidget(parent) {
  setObjectName("Background");
  setWindowTitle(kWindowTitle);
  // A titled window without a close box (Quit ends the board); it may be
  // resized and zoomed, and the layouts keep every control whole.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, QColor(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey));
  setPalette(grey);
  setAutoFillBackground(true);
  // All controls are built before Arrange runs, because Arrange looks frames up with at(), which
  // throws for an id that is missing. The minimum size below in turn needs the finished layouts.
  for (const ControlLayout& layout : Layout()) Build(layout);
  Arrange();
  // The default frame, or larger where the fonts need more room; nothing
  // about the window is remembered from one run to the next.
  const QSize size =
      QSize(kWindowRight - kWindowLeft, kWindowBottom - kWindowTop).expandedTo(minimumSizeHint());
  setGeometry(kWindowLeft, kWindowTop, size.width(), size.height());
  // A default model brings every control to a defined state before the first snapshot arrives.
  ApplyModel(ConsoleModel());
}

// Installing the layout makes the group the parent of the controls inside it, which Build had
// created as children of the window.
QGroupBox* ConsoleWindow::Group(const char* title, QLayout* contents) {
  auto* group = new QGroupBox(title, this);
  group->setObjectName(title);
  contents->setContentsMargins(6, 4, 6, 6);
  contents->setSpacing(4);
  group->setLayout(contents);
  return group;
}

void ConsoleWindow::Arrange() {
  auto frame = [this](const char* id) { return fFrames.at(id); };
  // Without stretch the frames share the row's width equally. With it they get no share of the
  // spare width, which goes to the empty space at the end of the row.
  auto row = [&](std::initializer_list<const char*> ids, bool stretch = false) {
    auto* line = new QHBoxLayout;
    for (const char* id : ids) line->addWidget(frame(id), stretch ? 0 : 1);
    if (stretch) line->addStretch(1);
    return line;
  };

  auto* online = new QVBoxLayout;
  online->addWidget(frame(kOnlineUsers), 1);
  online->addLayout(row({kKickButton}, true));

  // The account panel beside the list of every account.
  auto* panel = new QVBoxLayout;
  panel->addLayout(row({kLoginField, kPasswordField}));
  panel->addWidget(frame(kUserInfo), 1);
  panel->addLayout(row({kWidthField, kLengthField}));
  auto* state = row({kLoggedInBox, kTwitBox}, true);
  // Added after the row's stretch, so the button sits at the right edge, apart from the boxes.
  state->addWidget(frame(kDeleteUserButton));
  panel->addLayout(state);
  auto* creation = row({kNewUserNameField});
  // Factor 0 against the field's 1: the spare width goes to the name field and the button keeps
  // its own.
  creation->addWidget(frame(kNewUserButton), 0);
  panel->addLayout(creation);
  auto* accounts = new QHBoxLayout;
  // Factors 3 and 2 give the panel about three fifths of the width and the list two fifths.
  accounts->addLayout(panel, 3);
  accounts->addWidget(frame(kAllUsers), 2);

  auto* roomPanel = new QVBoxLayout;
  roomPanel->addLayout(row({kRoomNameField}));
  roomPanel->addWidget(frame(kRoomInfo), 1);
  roomPanel->addLayout(row({kNewRoomButton, kDeleteRoomButton}, true));
  auto* rooms = new QHBoxLayout;
  rooms->addWidget(frame(kRooms), 2);
  rooms->addLayout(roomPanel, 3);

  auto* board = new QVBoxLayout;
  board->addWidget(frame(kMoreName));
  board->addWidget(frame(kMaxPosts));
  board->addWidget(frame(kFortressBox));
  // Takes the spare height, which keeps the buttons below at the bottom of the group.
  board->addStretch(1);
  board->addLayout(row({kApplyButton, kRevertButton}, true));
  auto* quit = new QHBoxLayout;
  quit->addStretch(1);
  quit->addWidget(frame(kQuitButtonControl));
  board->addLayout(quit);

  auto* top = new QHBoxLayout;
  top->addWidget(Group("Online", online), 1);
  top->addWidget(Group("Accounts", accounts), 3);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Group("Rooms", rooms), 3);
  bottom->addWidget(Group("Board", board), 1);
  auto* window = new QVBoxLayout(this);
  // Narrow margins: the groups' frames already set the areas apart.
  window->setContentsMargins(4, 4, 4, 4);
  window->setSpacing(4);
  window->addLayout(top, 1);
  window->addLayout(bottom, 1);
}

// Watches the lists' viewports, where mouse presses arrive, and notes for the clicked handler in
// Build whether the press hit the chosen item. The event is passed on, so the list still handles
// it.
bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    // Seen before the list handles the press, which may change the choice.
    auto* list = qobject_cast<QListWidget*>(watched->parent());
    if (list && list->viewport() == watched) {
      const QModelIndex at = list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      // Written at every press, also as false for a press on empty space, so a click never reads
      // the mark of an earlier press.
      list->setProperty(kPressedOnChosen, at.isValid() && list->selectionModel()->isSelected(at));
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ConsoleWindow::keyPressEvent(QKeyEvent* event) {
  // Return reaches the window from every control that does not take it
  // itself (a text view ends a line with it): it presses the default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && fApply->isEnabled()) {
    // Goes through the button's own clicked signal, so the key and the mouse take the same path.
    // While Apply is disabled the key is left to the base class.
    fApply->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

QWidget* ConsoleWindow::Control(const std::string& id) const {
  auto it = fControls.find(id);
  return it == fControls.end() ? nullptr : it->second;
}

void ConsoleWindow::Report(Action action) {
  // Until SetActions has given a sink, actions are dropped.
  if (fSink) fSink(action);
}

// Creates one control, connects its signals to Report and files it twice: fControls holds the
// widget with the state, fFrames the widget to lay out and enable. An action with a code is a
// command; one with code 0 names an edited control by its id.
void ConsoleWindow::Build(const ControlLayout& c) {
  const std::string id = c.id;
  QWidget* control = nullptr;
  QWidget* frame = nullptr;
  switch (c.kind) {
    case ControlKind::kList: {
      auto* list = new QListWidget(this);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      list->setAccessibleName(c.scrollName);
      connect(list, &QListWidget::itemSelectionChanged, this, [this, list, code = c.code] {
        const auto rows = list->selectionModel()->selectedRows();
        // An emptied selection is reported too, as row -1.
        Report({code, "", "", false, rows.isEmpty() ? -1 : rows.first().row()});
      });
      // A click on the item already chosen chooses it again: its details are
      // read anew, with whatever changed elsewhere since.
      connect(list, &QListWidget::clicked, this,
              [this, list, code = c.code](const QModelIndex& at) {
                // A press on another item has already been reported by the selection change;
                // without this test such a click would be reported twice.
                if (list->property(kPressedOnChosen).toBool())
                  Report({code, "", "", false, at.row()});
              });
      list->viewport()->installEventFilter(this);
      control = list;
      break;
    }
    case ControlKind::kButton: {
      auto* button = new QPushButton(c.label, this);
      connect(button, &QPushButton::clicked, this, [this, code = c.code] {
        Report({code, "", "", false, -1});
      });
      if (id == kApplyButton) {
        button->setDefault(true);
        fApply = button;
      }
      control = button;
      break;
    }
    case ControlKind::kCheckBox: {
      auto* box = new QCheckBox(c.label, this);
      // clicked fires for the operator and not for setChecked. A box without a code reports
      // nothing unless it is the twit box, which reports its tick as an edit.
      if (c.code != 0) {
        connect(box, &QCheckBox::clicked, this, [this, code = c.code](bool on) {
          Report({code, "", "", on, -1});
        });
      } else if (id == kTwitBox) {
        connect(box, &QCheckBox::clicked, this, [this, id](bool on) {
          Report({0, id, "", on, -1});
        });
      }
      control = box;
      break;
    }
    case ControlKind::kTextField:
    case ControlKind::kHiddenField: {
      // The frame holds the label and the field together, so that both are placed, enabled and
      // disabled as one.
      frame = new QWidget(this);
      auto* row = new QHBoxLayout(frame);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(2);
      auto* label = new QLabel(c.label, frame);
      label->setObjectName(QString(c.id) + "Label");
      auto* edit = new QLineEdit(frame);
      // Room for a name, a number or a prompt without scrolling it.
      edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString(kFieldChars, 'M')));
      if (c.kind == ControlKind::kHiddenField) edit->setEchoMode(QLineEdit::Password);
      row->addWidget(label);
      row->addWidget(edit, 1);
      // textEdited, unlike textChanged, stays silent when the program sets the text.
      connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        Report({0, id, text.toStdString(), false, -1});
      });
      control = edit;
      break;
    }
    case ControlKind::kTextView: {
      auto* view = new QPlainTextEdit(this);
      view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      // The signal fires for the operator's typing only: snapshots are
      // applied with the view's signals blocked.
      connect(view, &QPlainTextEdit::textChanged, this, [this, view, id] {
        Report({0, id, view->toPlainText().toStdString(), false, -1});
      });
      control = view;
      break;
    }
  }
  control->setObjectName(c.id);
  // Every kind but the labelled text fields is its own frame.
  if (!frame) frame = control;
  fControls[id] = control;
  fFrames[id] = frame;
}

// Touches only controls whose revision differs from the one last applied: with 4 recorded, a
// snapshot at 4 is skipped and one at 6 is applied. Revisions may be jumped over, since Show keeps
// only the newest snapshot.
void ConsoleWindow::ApplyModel(const ConsoleModel& model) {
  for (const ControlLayout& layout : Layout()) {
    const console::Control& state = model.Get(layout.id);
    auto applied = fApplied.find(layout.id);
    if (applied != fApplied.end() && applied->second == state.revision) continue;
    fApplied[layout.id] = state.revision;
    ApplyControl(layout, state);
  }
}

void ConsoleWindow::ApplyControl(const ControlLayout& c, const console::Control& state) {
  QWidget* control = fControls.at(c.id);
  // Holds until the function returns; without it, filling a list or text view would be reported as
  // the operator's doing.
  const QSignalBlocker blocker(control);
  fFrames.at(c.id)->setEnabled(state.enabled);
  switch (c.kind) {
    case ControlKind::kList: {
      auto* list = static_cast<QListWidget*>(control);
      QStringList items;
      for (const std::string& item : state.items) items << Q(item);
      // The list is rebuilt only when its names or their order differ, since clearing it would
      // also lose the scroll position.
      bool same = list->count() == items.size();
      for (int i = 0; same && i < items.size(); ++i) same = list->item(i)->text() == items[i];
      if (!same) {
        list->clear();
        list->addItems(items);
      }
      list->clearSelection();
      // A selection of -1, or one past the end of the list, leaves nothing chosen.
      if (state.selected >= 0 && state.selected < list->count())
        list->setCurrentRow(state.selected, QItemSelectionModel::ClearAndSelect);
      break;
    }
    // The label was fixed in Build and the enabled state is set above.
    case ControlKind::kButton:
      break;
    case ControlKind::kCheckBox:
      static_cast<QCheckBox*>(control)->setChecked(state.ticked);
      break;
    case ControlKind::kTextField:
    case ControlKind::kHiddenField: {
      auto* edit = static_cast<QLineEdit*>(control);
      // Setting equal text again would still move the cursor to the end, under the operator's
      // typing.
      if (edit->text() != Q(state.text)) edit->setText(Q(state.text));
      edit->setPlaceholderText(Q(state.placeholder));
      break;
    }
    case ControlKind::kTextView: {
      auto* view = static_cast<QPlainTextEdit*>(control);
      // As with the fields, equal text is left alone: setPlainText resets the cursor and the undo
      // history.
      if (view->toPlainText() != Q(state.text)) view->setPlainText(Q(state.text));
      view->setPlaceholderText(Q(state.placeholder));
      view->setReadOnly(!state.editable);
      // Comes after setReadOnly, which changes these flags itself and would leave a read-only text
      // selectable by mouse.
      view->setTextInteractionFlags(state.editable ? Qt::TextEditorInteraction
                                                   : Qt::NoTextInteraction);
      break;
    }
  }
}

// --- QtConsoleView ------------------------------------------------------------

QtConsoleView::QtConsoleView(ConsoleWindow* window) : fWindow(window) {}

QtConsoleView::~QtConsoleView() = default;

// The sink is handed over on the window's thread, the one on which the controls' signals call
// Report.
void QtConsoleView::Attach(ActionSink sink) {
  QMetaObject::invokeMethod(
      fWindow,
      [window = fWindow, sink] {
        if (window) window->SetActions(sink);
      },
      Qt::QueuedConnection);
}

// Keeps only the newest snapshot and at most one queued call for it. Three calls before the
// window's thread gets round to it cost one update, which shows the third model.
void QtConsoleView::Show(const ConsoleModel& model) {
  std::lock_guard<std::mutex> lock(fMutex);
  const bool scheduled = fNewest.has_value();
  fNewest = model;
  if (scheduled) return;  // the queued call will take this one too
  // A weak reference lets the view go while the call is queued. The view must be owned by a
  // shared_ptr, or the lock would fail and nothing would be shown.
  std::weak_ptr<QtConsoleView> self = weak_from_this();
  QMetaObject::invokeMethod(
      fWindow,
      [self] {
        if (auto view = self.lock()) view->ApplyNewest();
      },
      Qt::QueuedConnection);
}

void QtConsoleView::ApplyNewest() {
  std::optional<ConsoleModel> newest;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // Emptying fNewest makes the next Show queue a call again. The widgets are updated after the
    // lock is released, so Show does not wait for them.
    newest.swap(fNewest);
  }
  if (newest && fWindow) fWindow->ApplyModel(*newest);
}

// Blocks the calling thread and returns the index of the chosen button, or -1 when the view is
// shut down. It must not be called on the window's thread: the queued Open could not run while
// that thread waits here.
int QtConsoleView::Alert(const AlertRequest& alert) {
  auto pending = std::make_shared<Pending>();
  pending->request = alert;
  std::future<int> answer = pending->answer.get_future();
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // The test and the entry into fPending share one lock, so an alert is either turned away here
    // or found by Shutdown; none is left waiting unanswered.
    if (fShutDown || !fWindow) return -1;
    fPending.push_back(pending);
  }
  std::weak_ptr<QtConsoleView> self = weak_from_this();
  // Without a window to run it, the call is dropped; Shutdown answers.
  QMetaObject::invokeMethod(
      fWindow,
      [self, pending] {
        if (auto view = self.lock()) view->Open(pending);
      },
      Qt::QueuedConnection);
  return answer.get();
}

void QtConsoleView::Open(const std::shared_ptr<Pending>& pending) {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // Shutdown may have answered while this call was queued; then no box is opened.
    if (pending->answered) return;
  }
  auto* box = new QMessageBox(QMessageBox::Information, kWindowTitle, Q(pending->request.text),
                              QMessageBox::NoButton, fWindow);
  box->setObjectName(Q(pending->request.name));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Kept in the request's order, because the answer is a position in that list.
  std::vector<QAbstractButton*> buttons;
  for (const std::string& label : pending->request.buttons)
    buttons.push_back(box->addButton(Q(label), QMessageBox::ActionRole));
  // Closing the alert chooses its last button ("Cancel" or "OK"), as Escape
  // does.
  if (!buttons.empty()) box->setEscapeButton(buttons.back());
  std::weak_ptr<QtConsoleView> self = weak_from_this();
  // The signal's own argument is ignored; the answer is worked out from the clicked button. Of
  // three buttons, the first gives 0, and closing the box gives 2.
  QObject::connect(box, &QMessageBox::finished, box, [self, pending, box, buttons](int) {
    // Closed without a click: the escape button, the last one.
    int chosen = int(buttons.size()) - 1;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box->clickedButton() == buttons[i]) chosen = int(i);
    if (auto view = self.lock()) view->Answer(pending, chosen);
  });
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // A Shutdown that came after the check above queues its close behind this call, so it finds
    // the box set here.
    pending->box = box;
  }
  box->show();
}

// The first answer wins. Closing a box from Shutdown brings its finished signal here as well, and
// a second set_value on the promise would throw.
void QtConsoleView::Answer(const std::shared_ptr<Pending>& pending, int button) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (pending->answered) return;
  pending->answered = true;
  pending->answer.set_value(button);
  std::erase(fPending, pending);
}

// Releases every thread waiting in Alert with -1 and makes later alerts return -1 at once. The
// answers do not depend on the window's thread still running its queue; only closing the boxes
// does.
void QtConsoleView::Shutdown() {
  std::vector<std::shared_ptr<Pending>> open;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fShutDown = true;
    open.swap(fPending);
    for (auto& pending : open) {
      // Marked under the lock, so a click at the same moment cannot answer the same alert again.
      pending->answered = true;
      pending->answer.set_value(-1);
    }
  }
  // The boxes go on the GUI thread; their answers are given already.
  QMetaObject::invokeMethod(
      fWindow,
      [open] {
        for (auto& pending : open)
          if (pending->box) pending->box->close();
      },
      Qt::QueuedConnection);
}

}  // namespace console
