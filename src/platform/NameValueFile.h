#pragma once

#include <QHash>
#include <QString>

// A text file of Name=Value lines, read as the configuration files are: lines end at CR, LF or
// CR LF; the name is the text before the first equals sign and the value the text after it, nothing
// trimmed; names match without regard to case; of several lines with one name the last counts; lines
// without an equals sign are ignored; a missing name reads as empty.
class TNameValueList {
public:
    // Reads path; a file that does not exist or cannot be read fails with a message naming it.
    static TNameValueList LoadFromFile(const QString &path);
    static TNameValueList FromText(const QString &text);

    QString Value(const QString &name) const;
    bool Contains(const QString &name) const;

private:
    QHash<QString, QString> Values; // keyed by the case-folded name
};

// Writes the line Name=Value into path (atomically), in place of the lines of that name (in any case)
// and keeping the others (such as the history bounds of Morvelt.ini); lines end with CR LF. A missing
// file is made.
void WriteNameValueLine(const QString &path, const QString &name, const QString &value);
