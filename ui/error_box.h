#ifndef ZURERUZ_UI_ERROR_BOX_H_
#define ZURERUZ_UI_ERROR_BOX_H_

#include <QString>
#include <string_view>

class QWidget;

namespace zureruz {

// The application's title, derived from the program file's path: the name
// without its folder, cut at its first period, with every character after the
// first in lower case ("/opt/MY_TOOL.EXE" gives "My_tool").
QString ApplicationTitle(const QString& program_path);

// The text an error box shows for an error message: the message followed by a
// period, unless it is empty or its last character's code is not above that
// of the period.
QString ErrorBoxText(const QString& message);

// Bytes from the engine (messages that quote table bytes or file names) as
// text to show: UTF-8 when they are valid UTF-8, else one character per byte
// (Latin-1), so that no byte is lost or merged.
QString DisplayText(std::string_view bytes);

// `text` with every NUL drawn as the visible symbol U+2400, so that a message
// quoting a table's bytes shows all of them; every other character stays.
QString WithVisibleNul(const QString& text);

// `message` with its first character in upper case when it is an ASCII
// letter, for messages the program writes itself ("cannot open ..." gives
// "Cannot open ...").
QString Capitalized(const QString& message);

// Shows `message` in a modal error box: ErrorBoxText(message) with NULs
// drawn visibly, `informative` (when not empty) in smaller text underneath,
// a stop icon, an OK button, and ApplicationTitle() of the running program
// as its title.
void ShowErrorBox(QWidget* parent, const QString& message, const QString& informative = {});

// ApplicationTitle() of the running program.
QString ApplicationTitle();

}  // namespace zureruz

#endif  // ZURERUZ_UI_ERROR_BOX_H_
