#pragma once

#include <QLoggingCategory>

// What FreeImage and the libraries under it say while they read or write a file: warnings
// about a file's contents, meant for a developer, never for the user's terminal. Off
// unless enabled, e.g. QT_LOGGING_RULES="pixmeld.freeimage.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcFreeImage)

// Sends those messages to lcFreeImage from now on; once is enough.
void RouteLibraryMessages();
