#ifndef ZURERUZ_UI_MODAL_WATCHER_H_
#define ZURERUZ_UI_MODAL_WATCHER_H_

// Test support: handles the modal boxes and dialogs that code under test opens
// with exec(), the way a user would.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

namespace zureruz::testing {

// Polls for an active modal widget from a timer, which also fires inside the
// nested event loop of exec(), and hands each one to `handle`, which must
// close it (else it is handed over again).
class ModalWatcher : public QObject {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> handle);

  int handled() const { return handled_; }

 private:
  void Poll();

  std::function<void(QWidget*)> handle_;
  QTimer timer_;
  int handled_ = 0;
};

// What a message box showed.
struct SeenMessageBox {
  QString class_name;  // of the modal widget, to spot something that is not a box
  QString title;
  QString text;
  QString informative_text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Records what the modal `widget` shows and closes it: a message box by a
// click on its OK button (or its first button), anything else with close().
SeenMessageBox RecordAndClose(QWidget* widget);

}  // namespace zureruz::testing

#endif  // ZURERUZ_UI_MODAL_WATCHER_H_
