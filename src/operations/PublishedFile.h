#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The folder of a publication (OUT) and the files in it. OUT is opened once; every path below it is
// relative ("6/3/2.jpg") and walked one folder at a time without following a symbolic link, so nothing
// outside OUT is ever read, written or removed through one: a link where a folder or a file of the
// publication goes is replaced by it (the link alone goes; what it points to stays as it is), and a
// listing passes over links to folders. Each file is replaced whole (temporary file or link beside it,
// then a rename), and only when it differs from what is there, so publishing again is cheap. A
// publication can be made again from its image, so its tiles are not flushed to the disk one by one.
class TPublishedFolder {
public:
    // Opens the existing folder out (its own path may go through links: it is the operator's choice).
    explicit TPublishedFolder(const QString &out);
    ~TPublishedFolder();
    TPublishedFolder(const TPublishedFolder &) = delete;
    TPublishedFolder &operator=(const TPublishedFolder &) = delete;

    const QString Path;

    // Makes relative a copy of source (with the source's modification time), or with link a hard link
    // to it. Leaves it alone when it is that link already, or (for a copy) when it has the source's size
    // and time, or holds the same bytes. True when it was written.
    bool Place(const QString &source, const QString &relative, bool link) const;
    // Writes bytes to relative unless it holds them already; true when it was written. With durable,
    // the file and its folder are flushed to the disk before it returns.
    bool Write(const QString &relative, const QByteArray &bytes, bool durable = false) const;
    // Creates the folder and its missing parents; fails naming it.
    void MakeFolder(const QString &relative) const;
    // The first bytes of the file relative, at most limit of them; nullopt when no file is there (a link
    // is none).
    std::optional<QByteArray> Read(const QString &relative, qsizetype limit) const;

    enum class TKind { File, Folder, Link, Other };
    // Calls visit(name, kind) for every entry of the folder relative ("" for OUT itself), never "." and
    // "..", without looking through links; a folder that is not there (or is a link) holds none.
    void ForEach(const QString &relative, const std::function<void(const QString &name, TKind kind)> &visit) const;
    // Removes the file (or link) relative; true when it was there and went.
    bool Remove(const QString &relative) const;
    // Removes the folder relative when it is empty.
    void RemoveFolderIfEmpty(const QString &relative) const;
    // Whether OUT is folder or lies anywhere below it, as the system finds OUT's parents ("..").
    bool LiesIn(const QString &folder) const;

private:
    int Fd = -1;
};

// out as an absolute path: the longest part of it that exists as the system resolves it (links and
// ".." included), the rest without "." and "..". Publish writes into the folder at that path.
QString ResolvedPublicationPath(const QString &out);

// The name whose temporary file name is, as the writes of a publication make them
// ("3.jpg.part-123-4" for "3.jpg"); empty for any other name.
QString PublishedTemporaryOf(const QString &name);
