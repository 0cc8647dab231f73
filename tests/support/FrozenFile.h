#pragma once

#include <QString>

// Makes the file at path immutable while the object lives, as an administrator may freeze a file: it
// cannot be renamed, changed or removed, by root neither. IsFrozen is false when the file system or the
// user cannot set the flag.
class TFrozenFile {
public:
    explicit TFrozenFile(const QString &path);
    ~TFrozenFile();
    TFrozenFile(const TFrozenFile &) = delete;
    TFrozenFile &operator=(const TFrozenFile &) = delete;

    bool IsFrozen() const { return Frozen; }

private:
    bool SetImmutable(bool immutable) const;

    const QString Path;
    bool Frozen = false;
};
