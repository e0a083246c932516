// Program start: the application, its one window, the event loop.

#include <QApplication>

#include "ui/main_unit.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Lets a desktop match the window to its menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("zureruz"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/zureruz/zureruz.svg")));
  zureruz::TForm1 form;
  zureruz::Form1 = &form;
  form.show();
  return QApplication::exec();
}
