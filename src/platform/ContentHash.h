#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a file holds, as the history records it: its size and the XXH3-64 hash of its bytes.
struct TContent {
    qint64 Size = 0;
    quint64 Hash = 0;
    bool operator==(const TContent &) const = default;

    static TContent Of(const QByteArray &bytes);
    // The content of the regular file at path (a link is not followed), read in blocks; none when
    // there is no entry of that name or it is no regular file. Fails naming the file when it cannot be
    // read.
    static std::optional<TContent> OfFile(const QString &path);
    // The hash as 16 hex digits, and back: none for any other text.
    static QString HashText(quint64 hash);
    static std::optional<quint64> ParseHash(const QString &text);
};
