/*
 * Finds modal widgets while tests run and dismisses them. A 10 ms timer asks for the active modal
 * widget, counts each visible one and passes it to the handler. RecordAndClose is one such
 * handler: it copies what a message box shows, then clicks OK or its first button.
 */
#include "ui/modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <utility>

namespace zureruz::testing {

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
  connect(&timer_, &QTimer::timeout, this, &ModalWatcher::Poll);
  timer_.start(10);
}

void ModalWatcher::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  // A hidden modal is not counted; an unclosed one is counted again on every tick.
  if (modal == nullptr || !modal->isVisible()) return;
  ++handled_;
  handle_(modal);
}

SeenMessageBox RecordAndClose(QWidget* widget) {
  SeenMessageBox seen;
  seen.class_name = QString::fromLatin1(widget->metaObject()->className());
  seen.title = widget->windowTitle();
  auto* box = qobject_cast<QMessageBox*>(widget);
  if (box == nullptr) {
    // For a widget that is not a message box, only the class name and title are recorded; the
    // other fields keep their defaults.
    widget->close();
    return seen;
  }
  seen.text = box->text();
  seen.informative_text = box->informativeText();
  seen.icon = box->icon();
  seen.buttons = box->standardButtons();
  QAbstractButton* button = box->button(QMessageBox::Ok);
  // With no OK button, a Yes/No box gets a click on whichever button comes first in buttons().
  if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().first();
  if (button != nullptr) {
    button->click();
  } else {
    box->close();
  }
  return seen;
}

}  // namespace zureruz::testing
