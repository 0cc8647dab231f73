#pragma once

#include <QSqlDatabase>

// What an opened image needs of the program that opened it: the catalogue connection, and a repaint
// carried out at once (for the waits of long operations). The editor window is one; the command-line
// tool and the tests are others.
class IImageEditor {
public:
    virtual ~IImageEditor() = default;
    virtual QSqlDatabase Connection() = 0;
    virtual void RepaintNow() = 0;
};
