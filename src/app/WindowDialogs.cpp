#include "app/WindowDialogs.h"

#include "app/MainWindow.h"

void TWindowDialogs::Opening()
{
    Window.EndGesture();
    ++OpenBoxes;
}

void TWindowDialogs::Closed()
{
    if (--OpenBoxes == 0)
        Window.BoxesClosed();
}
