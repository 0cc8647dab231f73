/*
 * Moves the process into a fresh temporary folder, and out again before Dir deletes it; failed
 * setup aborts.
 */
#include "WorkingFolder.h"

#include <QDir>

TWorkingFolder::TWorkingFolder() : Previous(QDir::currentPath())
{
    if (!QDir::setCurrent(Dir.path()) || !QDir().mkdir(QStringLiteral("ExportedRegions")))
        qFatal("cannot prepare the working folder %s", qPrintable(Dir.path()));
}

TWorkingFolder::~TWorkingFolder()
{
    QDir::setCurrent(Previous);
}
