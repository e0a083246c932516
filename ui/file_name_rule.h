#ifndef ZURERUZ_UI_FILE_NAME_RULE_H_
#define ZURERUZ_UI_FILE_NAME_RULE_H_

#include <QString>

namespace zureruz {

// The file name that a file field hands on for its text:
// - the text itself when it names an existing file (a name whose last part
//   holds the wildcards * or ? counts when it matches an existing file);
// - when it names an existing folder, the text with a '/' appended unless it
//   already ends with one;
// - otherwise, when the text holds a double quote, FirstCommandLineItem(text);
// - otherwise the whole text, cut at a NUL, with characters of codes 1 to 32
//   trimmed from both ends, so that a typed new name with spaces stays whole.
// Relative names are resolved against the working folder.
QString FieldFileName(const QString& text);

// The first item of `text` read like a command line. Items are separated by
// runs of characters with codes 1 to 32; a NUL ends the text. At the start of
// an item pairs of adjacent double quotes (and separators between them) are
// skipped. A double quote opens a stretch up to the next double quote, or to
// the end, in which every character belongs to the item; the quotes
// themselves do not. Empty when the text holds no item. No length cap.
QString FirstCommandLineItem(const QString& text);

// The text a field shows for a path chosen in its dialog or dropped on it:
// the path in double quotes when it contains a space and does not already
// begin with a double quote, else the path as is.
QString QuoteChosenPath(const QString& path);

}  // namespace zureruz

#endif  // ZURERUZ_UI_FILE_NAME_RULE_H_
