// The console's Qt window under the offscreen platform: snapshots mirrored
// into widgets without echo, actions reported, alerts answered, shutdown with
// an alert open, and the real console end to end with a screenshot.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <future>
#include <mutex>
#include <thread>

#include "console/ConsoleThread.h"
#include "console/qt/ConsoleWindow.h"
#include "kit/Looper.h"
#include "model/Room.h"
#include "model/User.h"
#include "online/OnlineRegistry.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Online.h"
#include "protocol/Storage.h"
#include "storage/StorageThread.h"
#include "support/TempDir.h"

using namespace console;

namespace {

// The actions the window reports, in order.
struct Recorder {
  std::mutex mutex;
  std::vector<Action> actions;
  // The sink keeps a pointer to this recorder, so it must not be called once the recorder is gone.
  ActionSink Sink() {
    return [this](const Action& a) {
      std::lock_guard<std::mutex> lock(mutex);
      actions.push_back(a);
    };
  }
  // Empties the list as it returns it, so each check sees just the actions since the previous
  // Take.
  std::vector<Action> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(actions, {});
  }
};

// Looks for a visible alert by object name, up to 200 times with 10 ms between, about two seconds
// in all, then gives null. The waiting runs the event loop, which lets an alert asked for by
// another thread appear. It has to be called on the GUI thread.
QMessageBox* OpenAlert(const char* name) {
  for (int i = 0; i < 200; ++i) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box && box->isVisible() && box->objectName() == name) return box;
    }
    QTest::qWait(10);
  }
  return nullptr;
}

// Null when the control is of another type or the window has none by that id. Most callers use the
// result unchecked, so id and type must agree with the layout.
template <typename T>
T* Find(ConsoleWindow& window, const char* id) {
  return qobject_cast<T*>(window.Control(id));
}

// The window over the real console, storage and registry.
struct RealConsole {
  // Storage performs its first load before the console starts, so the console finds the initial
  // rooms and settings. The console is created in the body because it needs the messengers of
  // members declared around it.
  RealConsole() {
    kit::Message load(storage::kSerialize);
    load.AddInt16(storage::kFieldMode, storage::kModeRead);
    Store(load);
    console = kit::StartLooper<CConsoleThread>(ConsolePeers{
        storage->GetMessenger(), registry->GetMessenger(), application->GetMessenger(), view});
  }
  // The view shuts down first: that answers an open alert, and a console thread waiting in one
  // could not otherwise get to its quit. The loopers it talks to follow after it.
  ~RealConsole() {
    view->Shutdown();
    console->Quit();
    registry->Quit();
    storage->Quit();
    application->Quit();
  }
  // Waits for storage's reply, so a change made through here is complete when the call returns.
  kit::Message Store(kit::Message m) { return storage->GetMessenger().SendMessage(std::move(m)); }

  // Declaration order matters: storage needs the directory's path and the view needs the window's
  // address. Destruction runs the other way, so the directory outlives the storage object.
  kit::TempDir dir;
  std::shared_ptr<CStorageThread> storage = kit::StartLooper<CStorageThread>(dir.Path());
  ConsoleWindow window;
  std::shared_ptr<QtConsoleView> view = std::make_shared<QtConsoleView>(&window);
  std::shared_ptr<kit::Looper> application =
      kit::StartLooper<kit::Looper>("app", app::kQueueCapacity);
  std::shared_ptr<COnlineRegistry> registry = kit::StartLooper<COnlineRegistry>();
  std::shared_ptr<CConsoleThread> console;
};

}  // namespace

class ConsoleWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void windowProperties() {
    ConsoleWindow window;
    QCOMPARE(window.windowTitle(), QString("Console"));
    QCOMPARE(window.geometry(), QRect(50, 50, 600, 400));
    // The title bar must offer no close button.
    QVERIFY(!(window.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(Find<QPushButton>(window, kApplyButton)->isDefault());
    QCOMPARE(Find<QPlainTextEdit>(window, kUserInfo)->placeholderText(), QString("User Biography"));
    QCOMPARE(Find<QPlainTextEdit>(window, kRoomInfo)->placeholderText(), QString("Room Info"));
    QCOMPARE(Find<QLineEdit>(window, kPasswordField)->echoMode(), QLineEdit::Password);
    QVERIFY(!Find<QPushButton>(window, kKickButton)->isEnabled());
    // Every entry of the layout table must have produced a widget; the failing id is printed.
    for (const ControlLayout& c : Layout()) QVERIFY2(window.Control(c.id), c.id);
  }

  // Every label, button, box and field shows its whole text at the default
  // size and at a large one, at the scale factor the test runs under
  // (QT_SCALE_FACTOR); a screenshot of each is kept in the working directory.
  void layoutKeepsEveryTextWhole() {
    ConsoleWindow window;
    ConsoleModel model;
    // Fills the fields with typical values, since the width check below measures the text a field
    // actually shows.
    model.Change(kOnlineUsers).items = {"dave"};
    model.Change(kAllUsers).items = {"carol", "dave"};
    model.Change(kLoginField).text = "carol";
    model.Change(kPasswordField).placeholder = "(unchanged)";
    model.Change(kWidthField).text = "80";
    model.Change(kLengthField).text = "24";
    model.Change(kMoreName).text = "< MORE >";
    model.Change(kMaxPosts).text = "50";
    model.Change(kRooms).items = {"  Lobby", " Mail"};
    model.Change(kRoomNameField).text = "  Lobby";
    window.ApplyModel(model);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
    struct {
      // A default QSize is invalid, so the first pass skips the resize and measures the window as
      // it opens.
      QSize size;  // empty: the window's default
    } cases[] = {{QSize()}, {QSize(1100, 750)}};
    for (const auto& c : cases) {
      if (c.size.isValid()) window.resize(c.size);
      // Gives the resize and the layout that follows it time to be processed before anything is
      // measured.
      QTest::qWait(20);
      const QString at =
          QString("%1x%2 at scale %3").arg(window.width()).arg(window.height()).arg(scale);
      // Below its minimum hint the layout would have to squeeze or overlap widgets.
      QVERIFY2(window.width() >= window.minimumSizeHint().width() &&
                   window.height() >= window.minimumSizeHint().height(),
               qPrintable(at));
      // The search is recursive, so it also meets the child widgets that Qt creates inside its own
      // controls.
      for (QWidget* w : window.findChildren<QWidget*>()) {
        const QString what = w->objectName() + " " + w->metaObject()->className() + " " + at;
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
            qobject_cast<QGroupBox*>(w)) {
          // Labels and buttons need their full preferred width. A group box may be narrower, down
          // to its minimum hint.
          QVERIFY2(w->width() >= w->sizeHint().width() ||
                       (qobject_cast<QGroupBox*>(w) && w->width() >= w->minimumSizeHint().width()),
                   qPrintable(what));
          QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(what));
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
          // A line edit's size hint does not follow its content, so the text is measured with the
          // field's font. An empty field is judged by its placeholder, as the password field is
          // here with "(unchanged)".
          const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
          // The frame and the text margins take a few pixels on each side.
          QVERIFY2(edit->width() - 8 >= edit->fontMetrics().horizontalAdvance(text),
                   qPrintable(what + " \"" + text + "\""));
          QVERIFY2(edit->height() >= edit->minimumSizeHint().height(), qPrintable(what));
        }
        // Nothing hangs out of the window.
        if (w->isVisible()) {
          // Positions are relative to the parent, so the widget's corner is mapped to window
          // coordinates before the comparison.
          const QRect inWindow(w->mapTo(&window, QPoint(0, 0)), w->size());
          QVERIFY2(window.rect().contains(inWindow), qPrintable(what));
        }
      }
      // Size and scale are part of the name, for example console-layout-1100x750-scale-1.png, so
      // runs at different scales do not overwrite each other.
      const QString file = QString("console-layout-%1x%2-scale-%3.png")
                               .arg(window.width())
                               .arg(window.height())
                               .arg(scale);
      QVERIFY(window.grab().toImage().save(QDir::current().filePath(file)));
    }
  }

  void snapshotsMirrorWithoutEcho() {
    ConsoleWindow window;
    Recorder recorder;
    // Connected before the first snapshot, so any change signal that a widget passes on while
    // being filled would be recorded.
    window.SetActions(recorder.Sink());
    ConsoleModel model;
    model.Change(kAllUsers).items = {"alice", "bob"};
    model.Change(kAllUsers).selected = 1;
    model.Change(kLoginField).text = "bob";
    model.Change(kUserInfo).text = "A biography";
    model.Change(kUserInfo).editable = true;
    model.Change(kFortressBox).ticked = true;
    model.Change(kDeleteUserButton).enabled = true;
    window.ApplyModel(model);
    auto* list = Find<QListWidget>(window, kAllUsers);
    QCOMPARE(list->count(), 2);
    // The selection is a row counted from zero, so 1 is "bob".
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(Find<QLineEdit>(window, kLoginField)->text(), QString("bob"));
    QCOMPARE(Find<QPlainTextEdit>(window, kUserInfo)->toPlainText(), QString("A biography"));
    QVERIFY(!Find<QPlainTextEdit>(window, kUserInfo)->isReadOnly());
    QVERIFY(Find<QCheckBox>(window, kFortressBox)->isChecked());
    QVERIFY(Find<QPushButton>(window, kDeleteUserButton)->isEnabled());
    // Filling a list, ticking a box and setting texts must not look like the operator's doing, or
    // the console would receive its own snapshot back as input.
    QVERIFY(recorder.Take().empty());

    // What the operator typed stays when a snapshot leaves that control as
    // it was (a snapshot older than the typing included).
    auto* more = Find<QLineEdit>(window, kMoreName);
    more->setFocus();
    QTest::keyClicks(more, "typed");
    // Only the posts limit changes. The model knows nothing of "typed", so rewriting every control
    // from it would wipe the field the operator is working in.
    model.Change(kMaxPosts).text = "12";
    window.ApplyModel(model);
    QCOMPARE(more->text(), QString("typed"));
    QCOMPARE(Find<QLineEdit>(window, kMaxPosts)->text(), QString("12"));
  }

  void actionsBecomeMessages() {
    ConsoleWindow window;
    Recorder recorder;
    window.SetActions(recorder.Sink());
    ConsoleModel model;
    // A disabled widget ignores clicks, so the controls that depend on a selection are enabled
    // first.
    for (const char* id : {kKickButton, kDeleteUserButton, kDeleteRoomButton, kTwitBox})
      model.Change(id).enabled = true;
    model.Change(kRooms).items = {"  Lobby", " Mail", "Zeta"};
    window.ApplyModel(model);
    window.show();

    struct {
      const char* id;
      uint32_t code;
    } buttons[] = {{kKickButton, kKickPressed},
                   {kNewUserButton, kNewUserPressed},
                   {kDeleteUserButton, kDeleteUserPressed},
                   {kApplyButton, kApplyPressed},
                   {kRevertButton, kRevertPressed},
                   {kQuitButtonControl, kQuitPressed},
                   {kNewRoomButton, kNewRoomPressed},
                   {kDeleteRoomButton, kDeleteRoomPressed}};
    for (const auto& b : buttons) {
      QTest::mouseClick(Find<QPushButton>(window, b.id), Qt::LeftButton);
      auto actions = recorder.Take();
      // One click gives exactly one action, so a signal connected twice would fail here.
      QCOMPARE(actions.size(), size_t(1));
      QCOMPARE(actions[0].code, b.code);
    }
    QTest::mouseClick(Find<QCheckBox>(window, kFortressBox), Qt::LeftButton);
    auto actions = recorder.Take();
    QCOMPARE(actions.size(), size_t(1));
    QCOMPARE(actions[0].code, kFortressToggled);
    // The box started unticked, and the action carries the state after the click.
    QVERIFY(actions[0].ticked);

    QTest::mouseClick(Find<QCheckBox>(window, kTwitBox), Qt::LeftButton);
    actions = recorder.Take();
    QCOMPARE(actions.size(), size_t(1));
    // This box has no code of its own: its action has code 0 and is told apart by the control's
    // id.
    QCOMPARE(actions[0].code, 0u);
    QCOMPARE(actions[0].control, std::string(kTwitBox));

    auto* rooms = Find<QListWidget>(window, kRooms);
    // An item view takes its mouse events on the viewport, and visualItemRect uses the viewport's
    // coordinates, so the click goes there and not to the list itself.
    QTest::mouseClick(rooms->viewport(), Qt::LeftButton, {},
                      rooms->visualItemRect(rooms->item(2)).center());
    actions = recorder.Take();
    QCOMPARE(actions.size(), size_t(1));
    QCOMPARE(actions[0].code, kRoomSelected);
    // Rows count from zero, so "Zeta" is reported as 2.
    QCOMPARE(actions[0].selection, 2);

    auto* name = Find<QLineEdit>(window, kNewUserNameField);
    name->setFocus();
    QTest::keyClicks(name, "ab");
    actions = recorder.Take();
    // Each keystroke is reported separately and carries the field's whole text, so the second
    // action says "ab" and not "b".
    QCOMPARE(actions.size(), size_t(2));
    QCOMPARE(actions[1].control, std::string(kNewUserNameField));
    QCOMPARE(actions[1].text, std::string("ab"));
    // Return in a field presses Apply, the default button.
    QTest::keyClick(name, Qt::Key_Return);
    actions = recorder.Take();
    QCOMPARE(actions.size(), size_t(1));
    QCOMPARE(actions[0].code, kApplyPressed);
  }

  void alertsAnsweredByButtonAndByClosing() {
    ConsoleWindow window;
    auto view = std::make_shared<QtConsoleView>(&window);
    window.show();
    struct Case {
      const char* button;  // nullptr: the alert is closed, which chooses the last button
      int answer;
    } cases[] = {{"Boot!", 0}, {"Cancel", 1}, {nullptr, 1}};
    for (const Case& c : cases) {
      // Alert blocks until it is answered, so it runs on another thread while this one keeps the
      // event loop going, just as the console thread and the window do.
      auto answer = std::async(std::launch::async, [&] {
        return view->Alert(
            {"KickConfirm", "Are you sure you want to kick bob?", {"Boot!", "Cancel"}});
      });
      QMessageBox* box = OpenAlert("KickConfirm");
      QVERIFY(box);
      QCOMPARE(box->text(), QString("Are you sure you want to kick bob?"));
      // The answer is the button's index in the list given to Alert: "Boot!" is 0 and "Cancel" is
      // 1.
      if (c.button) {
        for (QAbstractButton* b : box->buttons())
          if (b->text() == c.button) QTest::mouseClick(b, Qt::LeftButton);
      } else {
        box->close();
      }
      // Checks without blocking and runs the event loop in between. A plain get() would stop event
      // handling on the GUI thread while the answer may still be under way.
      while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
      QCOMPARE(answer.get(), c.answer);
    }
  }

  void shutdownAnswersAnOpenAlert() {
    ConsoleWindow window;
    auto view = std::make_shared<QtConsoleView>(&window);
    auto answer = std::async(std::launch::async, [&] {
      return view->Alert({"a", "text", {"OK"}});
    });
    QVERIFY(OpenAlert("a"));
    view->Shutdown();
    // No events are processed between the shutdown and this get(), so Shutdown itself must release
    // the waiting thread. The answer -1 is no button's index.
    QCOMPARE(answer.get(), -1);
    // Called on the GUI thread itself, so it has to return at once: nobody could answer a box
    // while this thread waits.
    QCOMPARE(view->Alert({"a", "after", {"OK"}}), -1);
    QTest::qWait(20);
    // Takes the full two seconds of OpenAlert's search, and covers both the box that was open and
    // the one refused afterwards.
    QVERIFY(!OpenAlert("a"));
  }

  // The real console and storage behind the window; a screenshot of it is
  // kept as console-window.png in the test's working directory.
  void realConsoleEndToEnd() {
    RealConsole real;
    ConsoleWindow& window = real.window;
    auto& registry = real.registry;
    window.show();
    auto* rooms = Find<QListWidget>(window, kRooms);
    // The console fills the window from its own thread, so the check is retried while events run.
    // A new board has two rooms, Lobby and Mail.
    QTRY_COMPARE(rooms->count(), 2);
    QCOMPARE(rooms->item(0)->text(), QString("  Lobby"));
    QCOMPARE(Find<QLineEdit>(window, kMaxPosts)->text(), QString("50"));

    // New User through the window: the account appears in All Users.
    auto* name = Find<QLineEdit>(window, kNewUserNameField);
    name->setFocus();
    QTest::keyClicks(name, "carol");
    QTest::mouseClick(Find<QPushButton>(window, kNewUserButton), Qt::LeftButton);
    auto* users = Find<QListWidget>(window, kAllUsers);
    QTRY_COMPARE(users->count(), 1);
    QCOMPARE(users->item(0)->text(), QString("carol"));
    // The console clears the name field once the user is created; waiting for that keeps the next
    // steps from overlapping with it.
    QTRY_COMPARE(name->text(), QString());
    QTest::mouseClick(rooms->viewport(), Qt::LeftButton, {},
                      rooms->visualItemRect(rooms->item(1)).center());
    QTRY_COMPARE(Find<QLineEdit>(window, kRoomNameField)->text(), QString(" Mail"));
    // The Mail room's name is shown but cannot be edited.
    QVERIFY(!Find<QLineEdit>(window, kRoomNameField)->isEnabled());

    QImage shot = window.grab().toImage();
    QVERIFY(shot.save(QDir::current().filePath("console-window.png")));
    // Text was drawn: the label of the Quit button holds dark pixels.
    auto* quitButton = Find<QPushButton>(window, kQuitButtonControl);
    const QRect quit(quitButton->mapTo(&window, QPoint(0, 0)), quitButton->size());
    int dark = 0;
    // qGray runs from 0 for black to 255 for white. Counting pixels under 80 and asking for more
    // than ten tells drawn letters from a blank button.
    for (int y = quit.top(); y <= quit.bottom(); ++y)
      for (int x = quit.left(); x <= quit.right(); ++x)
        if (qGray(shot.pixel(x, y)) < 80) ++dark;
    QVERIFY2(dark > 10, "no text rendered in the window");

    // Delete User's question left open: the registry still answers callers
    // at once, and the window shows who came once the sysop has answered.
    QTest::mouseClick(users->viewport(), Qt::LeftButton, {},
                      users->visualItemRect(users->item(0)).center());
    // The details must have arrived before Delete is pressed, as the button concerns the account
    // shown.
    QTRY_COMPARE(Find<QLineEdit>(window, kLoginField)->text(), QString("carol"));
    QTest::mouseClick(Find<QPushButton>(window, kDeleteUserButton), Qt::LeftButton);
    QMessageBox* box = OpenAlert("DeleteConfirm");
    QVERIFY(box);
    // Plays the connection of a caller; the registry gets its messenger along with the name.
    auto caller = kit::StartLooper<kit::Looper>("dave's connection", app::kQueueCapacity);
    kit::Message registration(online::kNewConnection);
    registration.AddString(online::kFieldUsername, "dave");
    registration.AddMessenger(online::kFieldUserConnection, caller->GetMessenger());
    kit::SendStatus status;
    // The timeout is in microseconds. If the registry were waiting for the console, which is
    // itself waiting for the sysop, these calls would give up after a second and fail instead of
    // hanging.
    const int64_t aSecond = 1000 * 1000;
    QVERIFY(registry->GetMessenger()
                .SendMessage(registration, &status, aSecond)
                .FindBool(online::kFieldRegistered));
    QCOMPARE(registry->GetMessenger()
                 .SendMessage(kit::Message(online::kWhosOnline), &status, aSecond)
                 .FindString(online::kFieldOnlineList),
             std::string("\n\nThere is 1 user currently logged in:\ndave.\n"));
    auto* online = Find<QListWidget>(window, kOnlineUsers);
    QCOMPARE(online->count(), 0);  // the console is still waiting for the sysop
    // Cancelling frees the console thread, which then gets to the news of dave's arrival that came
    // in meanwhile.
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Cancel") QTest::mouseClick(b, Qt::LeftButton);
    QTRY_COMPARE(online->count(), 1);
    QCOMPARE(online->item(0)->text(), QString("dave"));
    QCOMPARE(users->count(), 1);  // Cancel deleted nothing

    caller->Quit();
  }

  // Kick, Delete User and Delete Room leave the panels empty or current; a
  // click on the account already chosen shows what changed elsewhere.
  void detailsFollowTheCurrentState() {
    RealConsole real;
    ConsoleWindow& window = real.window;
    // These accounts and the room go straight to storage, past the console, which is not told of
    // them.
    for (const char* name : {"alice", "bob"}) {
      CUser user(name, name, 80, 24);
      QVERIFY(user.HashPlainPassword());
      kit::Message add(storage::kAddUser);
      add.AddLent(storage::kFieldUser, user);
      real.Store(add);
    }
    kit::Message room(storage::kAddRoom);
    room.AddLent(storage::kFieldRoom, CRoom("Zeta", "info of Zeta"));
    real.Store(room);
    window.show();
    auto* users = Find<QListWidget>(window, kAllUsers);
    auto* rooms = Find<QListWidget>(window, kRooms);
    auto* online = Find<QListWidget>(window, kOnlineUsers);
    QTRY_COMPARE(rooms->count(), 2);  // the console is attached
    // Revert makes the console read storage again, and that brings alice, bob and Zeta into the
    // lists.
    QTest::mouseClick(Find<QPushButton>(window, kRevertButton), Qt::LeftButton);
    QTRY_COMPARE(users->count(), 2);
    QTRY_COMPARE(rooms->count(), 3);
    auto Click = [](QListWidget* list, int row) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        list->visualItemRect(list->item(row)).center());
    };
    // Finds the alert by name and presses the button with exactly this label. QVERIFY returns from
    // the lambda alone, so after a failure the test itself goes on to its next check.
    auto Answer = [](const char* alert, const char* button) {
      QMessageBox* box = OpenAlert(alert);
      QVERIFY(box);
      for (QAbstractButton* b : box->buttons())
        if (b->text() == button) QTest::mouseClick(b, Qt::LeftButton);
    };
    auto* login = Find<QLineEdit>(window, kLoginField);
    auto* width = Find<QLineEdit>(window, kWidthField);
    auto* loggedIn = Find<QCheckBox>(window, kLoggedInBox);
    auto* kick = Find<QPushButton>(window, kKickButton);

    auto caller = kit::StartLooper<kit::Looper>("alice's connection", app::kQueueCapacity);
    kit::Message registration(online::kNewConnection);
    registration.AddString(online::kFieldUsername, "alice");
    registration.AddMessenger(online::kFieldUserConnection, caller->GetMessenger());
    QVERIFY(
        real.registry->GetMessenger().SendMessage(registration).FindBool(online::kFieldRegistered));
    QTRY_COMPARE(online->count(), 1);
    Click(online, 0);
    // The Kick button becomes available only after the console has handled the selection, so it is
    // awaited before the click.
    QTRY_VERIFY(kick->isEnabled());
    QVERIFY(loggedIn->isChecked());
    QTest::mouseClick(kick, Qt::LeftButton);
    Answer("KickConfirm", "Boot!");
    QTRY_COMPARE(online->count(), 0);
    // Kicking ends the session but not the account: alice stays in the panel and can still be
    // deleted, while the login tick and the Kick button follow the new state.
    QTRY_VERIFY(!loggedIn->isChecked());
    QVERIFY(!kick->isEnabled());
    QCOMPARE(login->text(), QString("alice"));
    QVERIFY(Find<QPushButton>(window, kDeleteUserButton)->isEnabled());

    // Changed elsewhere, then chosen again.
    Click(users, 0);
    QTRY_COMPARE(width->text(), QString("80"));
    kit::Message get(storage::kGetUser);
    get.AddString(storage::kFieldUsername, "alice");
    auto alice = real.Store(get).TakeOwned<CUser>(storage::kFieldUser);
    QVERIFY(alice);
    // Changed in storage only, so the window goes on showing 80 until the account is read again.
    alice->SetScreenWidth(132);
    kit::Message save(storage::kSaveUser);
    save.AddLent(storage::kFieldUser, *alice);
    real.Store(save);
    // The row is already current, so the list's selection does not change and no change signal
    // comes. The click itself has to fetch the account again for 132 to appear.
    Click(users, 0);
    QTRY_COMPARE(width->text(), QString("132"));

    // Deleted: the panel empties and its Delete button goes grey.
    struct {
      // Rows and counts follow the lists as they stand: bob is row 1 and leaves alice, so 1
      // remains; Zeta is row 2 and leaves Lobby and Mail, so 2 remain.
      QListWidget* list;
      int row;
      const char* field;  // the panel's name field
      const char* name;
      const char* button;
      int left;  // items once it is deleted
    } deletions[] = {{users, 1, kLoginField, "bob", kDeleteUserButton, 1},
                     {rooms, 2, kRoomNameField, "Zeta", kDeleteRoomButton, 2}};
    for (const auto& d : deletions) {
      auto* field = Find<QLineEdit>(window, d.field);
      auto* button = Find<QPushButton>(window, d.button);
      Click(d.list, d.row);
      // Waits until the panel shows the chosen name, so that Delete cannot act on the previous
      // one.
      QTRY_COMPARE(field->text(), QString(d.name));
      QTest::mouseClick(button, Qt::LeftButton);
      Answer("DeleteConfirm", "Delete");
      QTRY_COMPARE(d.list->count(), d.left);
      QTRY_COMPARE(field->text(), QString());
      QVERIFY2(!button->isEnabled(), d.button);
      // No neighbouring row may become selected in place of the deleted one, or the empty panel
      // would disagree with the list.
      QVERIFY(d.list->selectedItems().isEmpty());
    }
    // With no account chosen there is nothing to edit, so the fields are locked as well as
    // emptied.
    QVERIFY(!width->isEnabled());
    QCOMPARE(Find<QPlainTextEdit>(window, kRoomInfo)->toPlainText(), QString());
    caller->Quit();
  }
};

// Supplies main, which creates the application object and runs the private slots as tests in the
// order they are declared. The moc include after it is needed because a Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_MAIN(ConsoleWindowTest)
#include "ConsoleWindowTest.moc"
