// The reader of the record of unjournaled writes on any bytes: only level folder names come out, each
// once, and every line that is one does.

#include "change/UnjournaledWrites.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<QString> folders = UnjournaledWrites::FoldersOf(bytes);
    static const QRegularExpression levelFolder(QStringLiteral("^L[1-9][0-9]*$"));
    for (auto folder = folders.begin(); folder != folders.end(); ++folder)
        if (!levelFolder.match(*folder).hasMatch() || folder->contains(u'/') ||
            std::find(folder + 1, folders.end(), *folder) != folders.end())
            std::abort();
    for (const QByteArray &line : bytes.split('\n'))
        if (line.size() <= 11 && levelFolder.match(QString::fromLatin1(line)).hasMatch() &&
            std::find(folders.begin(), folders.end(), QString::fromLatin1(line)) == folders.end())
            std::abort();
    return 0;
}
