#include "ui/file_name_rule.h"

#include <QDir>
#include <QFileInfo>

namespace zureruz {
namespace {

constexpr QChar kQuote = u'"';

bool IsSeparator(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

QString TrimSeparators(const QString& text) {
  qsizetype first = 0;
  qsizetype end = text.size();
  while (first < end && IsSeparator(text[first])) ++first;
  while (end > first && IsSeparator(text[end - 1])) --end;
  return text.mid(first, end - first);
}

bool HasWildcard(const QString& name) { return name.contains(u'*') || name.contains(u'?'); }

// True when `text` names an existing file that is not a folder. A wildcard in
// the last part of the name counts when it matches at least one such file, as
// the Windows file functions that the field mimics do.
bool NamesExistingFile(const QString& text) {
  const QFileInfo info(text);
  if (info.exists()) return !info.isDir();
  const QString pattern = info.fileName();
  if (!HasWildcard(pattern)) return false;
  const QDir folder = info.dir();
  if (HasWildcard(folder.path())) return false;
  return !folder
              .entryList({pattern},
                         QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
              .isEmpty();
}

}  // namespace

QString FieldFileName(const QString& text) {
  if (text.isEmpty()) return QString();
  // No file name holds a NUL; the file system is not asked about one.
  const bool has_nul = text.contains(QChar(u'\0'));
  if (!has_nul && NamesExistingFile(text)) return text;
  if (!has_nul && QFileInfo(text).isDir()) {
    return text.endsWith(u'/') ? text : text + u'/';
  }
  if (text.contains(kQuote)) return FirstCommandLineItem(text);
  // A new name typed without quotes is taken whole: its first item alone
  // could name another, existing file ("/data/notes" for "/data/notes on
  // patch.txt") that the run would then overwrite.
  return TrimSeparators(text.left(text.indexOf(QChar(u'\0'))));
}

QString FirstCommandLineItem(const QString& text) {
  // Text after a NUL is not part of the text, as for a C string.
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  const qsizetype end = nul < 0 ? text.size() : nul;
  qsizetype i = 0;
  for (;;) {
    while (i < end && IsSeparator(text[i])) ++i;
    if (i + 1 < end && text[i] == kQuote && text[i + 1] == kQuote) {
      i += 2;
    } else {
      break;
    }
  }
  QString item;
  while (i < end && !IsSeparator(text[i])) {
    if (text[i] == kQuote) {
      ++i;
      while (i < end && text[i] != kQuote) item += text[i++];
      if (i < end) ++i;  // the closing quote
    } else {
      item += text[i++];
    }
  }
  return item;
}

QString QuoteChosenPath(const QString& path) {
  if (path.contains(u' ') && !path.startsWith(kQuote)) return kQuote + path + kQuote;
  return path;
}

}  // namespace zureruz
