#pragma once

#include "app/Dialogs.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class TfmMorvelt;

// What the benchmarks of the real window share: its dialogs, the image it opens and the timing of its
// paints.

class TBenchDialogs : public IDialogs {
public:
    QString Folder;
    bool Confirm(QWidget *, const QString &) override { return false; }
    void Notice(QWidget *, const QString &) override {}
    void Error(QWidget *, const QString &text) override;
    std::optional<QString> PickFolder(QWidget *, const QString &, const QString &) override { return Folder; }
    bool MoveTo(QWidget *, int &, int &) override { return false; }
};

// A new image of levels levels in the catalogue (made by morvelt-cli create), every segment a piece of
// the photograph: the bottom level is 256 · 2^(levels - 1) pixels a side.
QString MakePhotographImage(int levels);

// The benchmarks' main: an application (offscreen unless QT_QPA_PLATFORM says otherwise) in the bench work
// folder, with a settings file there for the window to remember its image in; then every benchmark asked for.
int RunWindowBenchmarks(int argc, char **argv);

// Shows the window with a paint area of view pixels and opens dialogs' folder in it.
void OpenInWindow(TfmMorvelt &window, QSize view);
// Waits until the view has nothing asked or under way (the top levels read, as they are a moment after
// the image opened).
void WaitUntilIdle(TfmMorvelt &window);

// Times every paint of the window's paint area (the paint area's own handling, on the GUI thread) and
// hands the time to Painted, in seconds, with the frame drawn; paints while Paused are not watched.
class TPaintWatch : public QObject {
public:
    explicit TPaintWatch(TfmMorvelt &window);
    std::function<void(double seconds)> Painted;
    bool Paused = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
