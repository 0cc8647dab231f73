/*
 * Builds a new image's rows in an open transaction and its level folders in a hidden folder, then
 * makes both visible in Publish. The constructor refuses an id that has rows, clears what a killed
 * run left and inserts the levels; callers fill the folders LevelFolder names and call Publish
 * once. Until Published is set, the destructor undoes everything through Discard.
 */
#include "pyramid/NewImage.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace {

// The file that marks a folder as an image still being built; it goes once the rows are committed.
const QString BuildingMark = QStringLiteral(".morvelt-building");

// Beside the final folder, so the rename stays within one file system: /images/17 is built in
// /images/.17.building. The path must not end in a slash, which cleanPath sees to.
QString BuildFolderOf(const QString &folder)
{
    const QFileInfo info(folder);
    return FileSystem::Join(info.path(), QLatin1Char('.') + info.fileName() + QStringLiteral(".building"));
}

bool IsMarkedAsBuilding(const QString &folder)
{
    return QFileInfo(FileSystem::Join(folder, BuildingMark)).isFile();
}

[[noreturn]] void FailOnFolder(const QString &what, const QString &folder, const QString &reason)
{
    throw TMorveltError(QStringLiteral("could not %1 %2: %3").arg(what, QDir::toNativeSeparators(folder), reason));
}

} // namespace

TNewImage::TNewImage(IImageEditor &editor, const QString &folder, int levels)
    : Folder(QDir::cleanPath(QDir(folder).absolutePath())), BuildFolder(BuildFolderOf(Folder)),
      Rows(editor.Connection())
{
    Id = ImageIdOfFolder(Folder);
    // Must come before ClearLeftovers: a run killed after COMMIT but before the mark was removed
    // leaves a finished image that still looks unfinished, and only its rows tell them apart.
    if (TSegmentImage::WithoutLevels(editor, Folder)->HasCatalogueRows())
        throw TMorveltError(QStringLiteral("image %1 already has levels in the catalogue").arg(Id));
    ClearLeftovers();
    const QDir final(Folder);
    // Taken after the clearing, so a removed leftover counts as not there; Publish uses it to
    // restore an empty folder on failure.
    FolderExisted = final.exists();
    // A new image never mixes with files already there.
    if (FolderExisted && !final.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        throw TMorveltError(QStringLiteral("the folder %1 is not empty").arg(QDir::toNativeSeparators(Folder)));
    // Outside the try: mkdir also fails when the folder exists, and Discard would then remove one
    // this object did not make.
    if (!QDir().mkpath(QFileInfo(Folder).path()) || !QDir().mkdir(BuildFolder))
        throw TMorveltError(QStringLiteral("could not create the folder %1").arg(QDir::toNativeSeparators(Folder)));
    try {
        FileSystem::WriteUnpublishedFile(FileSystem::Join(BuildFolder, BuildingMark), {});
        Rows.Execute(QStringLiteral("START TRANSACTION"));
        InTransaction = true;
        for (int k = 0; k < levels; ++k) {
            // The id must be stored first, as LevelFolder(k) looks it up in LevelIds.
            LevelIds.push_back(InsertLevelRow(Rows, Id, k));
            if (!FileSystem::CreateFolder(LevelFolder(k)))
                throw TMorveltError(QStringLiteral("could not create a folder for a new level"));
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup happens here.
        Discard();
        throw;
    }
}

TNewImage::~TNewImage()
{
    if (!Published)
        Discard();
}

void TNewImage::Discard()
{
    if (InTransaction) {
        try {
            // Cleared before the statement, so a second Discard from the destructor does not roll
            // back again.
            InTransaction = false;
            Rows.Execute(QStringLiteral("ROLLBACK"));
        } catch (const TMorveltError &) {
            // A session that is gone has rolled back on the server already.
        }
    }
    QDir(BuildFolder).removeRecursively();
}

QString TNewImage::LevelFolder(int level) const
{
    return TileStore::LevelFolder(BuildFolder, LevelIds[size_t(level)]);
}

void TNewImage::ClearLeftovers() const
{
    if (QFileInfo(BuildFolder).isDir() && !QDir(BuildFolder).removeRecursively())
        FailOnFolder(QStringLiteral("clear"), BuildFolder, QStringLiteral("a file in it cannot be removed"));
    if (IsMarkedAsBuilding(Folder) && !QDir(Folder).removeRecursively())
        FailOnFolder(QStringLiteral("clear"), Folder, QStringLiteral("a file in it cannot be removed"));
}

void TNewImage::Publish()
{
    // The segments reach the disk before the rename, so the final name cannot show half-written
    // files after a crash.
    FileSystem::SyncFileSystemOf(BuildFolder);
    // Over the final folder when that exists: rename replaces an empty folder in one step.
    if (std::rename(QFile::encodeName(BuildFolder).constData(), QFile::encodeName(Folder).constData()) != 0)
        FailOnFolder(QStringLiteral("put the new image in place as"), Folder, qt_error_string(errno));
    try {
        // Makes the rename durable before the rows that depend on it are committed.
        FileSystem::SyncFileSystemOf(Folder);
        Rows.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        // Not committed: the rows go, and so must the folder (as it was, when it existed).
        QDir(Folder).removeRecursively();
        if (FolderExisted)
            QDir().mkdir(Folder);
        // The build folder was renamed away, so this mainly rolls the rows back.
        Discard();
        throw;
    }
    Published = true;
    QFile::remove(FileSystem::Join(Folder, BuildingMark));
}
