/*
 * Filters a string one UTF-16 unit at a time by its character class, and puts the last component
 * of a path through the same filter.
 */
#include "ShownText.h"

#include <QFileInfo>

QString ShownText(const QString& raw) {
    QString shown;
    shown.reserve(raw.size());
    for (const QChar ch : raw) {
        // Line breaks and tabs still part words.
        if (ch.isSpace()) {
            // Tested before the category: tab and newline are Other_Control, so the switch would
            // turn "a\tb" into "ab".
            shown.append(QChar(u' '));
            continue;
        }
        switch (ch.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            shown.append(ch);
        }
    }
    return shown;
}

QString ShownFileName(const QString& path) {
    return ShownText(QFileInfo(path).fileName());
}
