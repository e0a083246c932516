/*
 * Turns engine messages into text for the UI and shows them in a modal error box. DisplayText
 * decodes the bytes, Capitalized and ErrorBoxText shape the sentence, and WithVisibleNul makes
 * NULs visible. ShowErrorBox combines these with a title derived from the program's file name.
 */
#include "ui/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStringDecoder>

namespace zureruz {

QString ApplicationTitle(const QString& program_path) {
  // With no slash, lastIndexOf gives -1 and +1 gives 0, so the whole string is kept.
  QString name = program_path.mid(program_path.lastIndexOf(u'/') + 1);
  const qsizetype period = name.indexOf(u'.');
  // The cut is at the first period, so ".hidden" becomes empty.
  if (period >= 0) name.truncate(period);
  if (name.isEmpty()) return name;
  // The first character may be a surrogate pair; it is kept as it is.
  const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(first) + name.mid(first).toLower();
}

QString ApplicationTitle() { return ApplicationTitle(QCoreApplication::applicationFilePath()); }

QString ErrorBoxText(const QString& message) {
  // The period's code is 0x2E, so a space, "!", "'", ")" or "-" at the end gets no period, while
  // "/" at 0x2F does.
  if (message.isEmpty() || message.back().unicode() <= u'.') return message;
  return message + u'.';
}

QString DisplayText(std::string_view bytes) {
  // The whole input is decoded at once; if any byte sequence is invalid, the entire text falls
  // back to Latin-1.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!decoder.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString WithVisibleNul(const QString& text) {
  QString visible = text;
  visible.replace(QChar(u'\0'), QChar(u'\u2400'));
  return visible;
}

QString Capitalized(const QString& message) {
  // Only a through z are raised; a Cyrillic first letter stays as it is.
  if (message.isEmpty() || message.front() < u'a' || message.front() > u'z') return message;
  return message.front().toUpper() + message.mid(1);
}

void ShowErrorBox(QWidget* parent, const QString& message, const QString& informative) {
  // exec() blocks until the user closes the box.
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), WithVisibleNul(ErrorBoxText(message)),
                  QMessageBox::Ok, parent);
  // Table bytes in the message are shown as they are, never read as markup.
  box.setTextFormat(Qt::PlainText);
  if (!informative.isEmpty()) box.setInformativeText(WithVisibleNul(informative));
  box.exec();
}

}  // namespace zureruz
