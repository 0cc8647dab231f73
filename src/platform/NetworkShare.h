#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Folders on a network file system (NFS, SMB/CIFS, a FUSE client of a remote server such as sshfs):
// what kind of mount holds a path, whether its client's caching lets one machine see another's changes
// at once, and reads that ask the server rather than the client's caches.
namespace NetworkShare {

enum class TKind { Local, Nfs, Smb, Fuse };

// The mount that holds a path, as /proc/self/mountinfo and, for a FUSE client, its process describe it.
struct TMount {
    TKind Kind = TKind::Local;
    QString Type;       // "nfs4", "cifs", "fuse.sshfs", …
    QString MountPoint;
    QStringList Options; // the mount's options, and a FUSE client's own -o options
};

// The kind of file system that holds path, from statfs alone (every FUSE file system counts as Fuse);
// a missing name counts as on its folder's; Local for a local disk and when it cannot tell.
TKind KindOf(const QString &path);
// The mount that holds path (statfs, then the mount table); Local for a local disk, for a FUSE file
// system that is no client of a remote one, and when it cannot tell.
TMount MountOf(const QString &path);
// Empty when the mount is local or its caching options show another machine's changes at once; else
// the warning that names the options which do.
QString CachingWarning(const TMount &mount);

// Makes the next listing of folder come from the server: a file made in it and removed again, which a
// caching client takes as a change of the folder and answers by dropping its listing. Nothing to do for
// a folder that does not exist.
void RefreshListing(const QString &folder);
// The whole file, read past the client's caches of its size and content (O_DIRECT) where the file
// system allows it: a client that cached the size of an older file would otherwise end the read there.
// Fails as FileSystem::ReadWholeFile does.
QByteArray ReadFresh(const QString &path);
// Whether path is there, asked of the server: opening a file looks it up there, where a stat may answer
// from the client's cache. Only a missing file counts as gone.
bool ExistsFresh(const QString &path);

} // namespace NetworkShare
