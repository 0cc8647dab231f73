/*
 * Flattens an image's folder and its catalogue rows into one sorted map of strings, so two states
 * compare with a single ==. The folder walk fills in the paths and the query through TestCatalogue
 * adds the rows.
 */
#include "StoreState.h"

#include "TestCatalogue.h"
#include "platform/FileSystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

QMap<QString, QString> StoreState(const QString &imageFolder, int imageId)
{
    QMap<QString, QString> state;
    const QDir root(imageFolder);
    // Hidden entries are included, so a dot file left behind by an operation shows up as a
    // difference.
    QDirIterator it(imageFolder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = root.relativeFilePath(path);
        // The slash in the prefix matters: a sibling such as ".morvelt2" still counts as part of
        // the image.
        if (name == QLatin1String(".morvelt") || name.startsWith(QLatin1String(".morvelt/")))
            continue;
        state.insert(name, QFileInfo(path).isDir()
                               ? QStringLiteral("folder")
                               : QString::fromLatin1(QCryptographicHash::hash(FileSystem::ReadWholeFile(path), QCryptographicHash::Md5).toHex()));
    }
    for (const TLevelRow &row : TestCatalogue::Levels(imageId))
        state.insert(QStringLiteral("row %1").arg(row.Level), QStringLiteral("%1 %2 %3 %4 %5")
                                                                  .arg(row.Id).arg(row.DivX).arg(row.DivY)
                                                                  .arg(row.SegmentWidth).arg(row.SegmentHeight));
    return state;
}
