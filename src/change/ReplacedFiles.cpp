#include "change/ReplacedFiles.h"

#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>

#include <unistd.h>

namespace {

std::atomic<quint64> KeptCount{0};

QString FolderOf(const QString &imageFolder)
{
    return FileSystem::Join(imageFolder, QStringLiteral(".morvelt/replaced"));
}

} // namespace

namespace ReplacedFiles {

QString Keep(const QString &imageFolder, const QString &target)
{
    const QString folder = FolderOf(imageFolder);
    // Named for this process and its count, so that no two links of one image share a name.
    const QString kept = FileSystem::Join(folder, QStringLiteral("%1.%2").arg(::getpid()).arg(++KeptCount));
    const QByteArray from = QFile::encodeName(target), to = QFile::encodeName(kept);
    if (::link(from.constData(), to.constData()) == 0)
        return kept;
    // The folder is made with the first link it takes.
    if (errno == ENOENT && !QFile::exists(folder) && FileSystem::CreateFolder(folder) &&
        ::link(from.constData(), to.constData()) == 0)
        return kept;
    return {};
}

void Free(const std::vector<QString> &kept)
{
    for (const QString &path : kept)
        ::unlink(QFile::encodeName(path).constData());
}

void FreeLeftovers(const QString &imageFolder)
{
    const QString folder = FolderOf(imageFolder);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names)
        ::unlink(QFile::encodeName(FileSystem::Join(folder, name)).constData());
}

} // namespace ReplacedFiles
