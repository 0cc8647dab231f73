#pragma once

// The image folder the history fuzz targets write their inputs into: the readers are run on real files,
// as Undo, Redo and the history's listing read them.

#include "change/ImageHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace HistoryFiles {

// An image folder, 77, of a temporary folder that lasts as long as the process.
inline QString ImageFolder()
{
    static const QTemporaryDir temporary;
    static const QString folder = temporary.filePath(QStringLiteral("77"));
    return folder;
}

// Writes the bytes to path (its folder made first); aborts when the system refuses, which is no finding.
inline void Write(const QString &path, const uint8_t *data, size_t size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
}

inline void Write(const QString &path, const QByteArray &bytes)
{
    Write(path, reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

inline QString StepFile(int step, const char *name)
{
    return ImageHistory::StepFolder(ImageFolder(), step) + QLatin1Char('/') + QLatin1String(name);
}

} // namespace HistoryFiles
