#pragma once

#include <QString>

// Text that came from outside (a file's name, a profile's), as it may be shown: every space
// a plain one, and no character that could move, hide or fake other text (control and
// formatting characters such as the bidirectional overrides, and characters that are not
// assigned, private or lone halves of a pair).
QString ShownText(const QString& raw);

// The name of the file at path, as it may be shown.
QString ShownFileName(const QString& path);
