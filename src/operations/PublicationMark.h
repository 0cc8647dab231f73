#pragma once

#include "pyramid/TileLayouts.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class TPublishedFolder;

// The tile tree of one image in one layout, as a publication holds it.
struct TPublishedTree {
    TileLayouts::TLayout Layout = TileLayouts::TLayout::Xyz;
    int ImageId = 0;
    bool operator==(const TPublishedTree &) const = default;
};

// OUT/.morvelt-publication, the mark that a publish writes (and flushes) before anything else: it names
// the tile trees the folder may hold, the one being written last, so a publish that was killed or ran
// out of disk space is known and finished by the next one, and the trees of earlier layouts are found
// and removed. Once a publish is done the mark names its tree alone.
//
//   morvelt-publication 1
//   tiles dzi 1001
//   tiles xyz 1001
struct TPublicationMark {
    std::vector<TPublishedTree> Trees;
};

extern const QString PublicationMarkName;

QByteArray PublicationMarkText(const TPublicationMark &mark);
// The mark in text; nullopt when text is none, with the number of the first line that is wrong in line.
std::optional<TPublicationMark> ParsePublicationMark(const QByteArray &text, int &line);

// What OUT holds before a publish writes into it.
struct TEarlierPublication {
    enum class TKind {
        // Nothing (or only a temporary file of the mark that a killed publish left).
        None,
        // A publication with its mark.
        Marked,
        // The page of a publication made before publications were marked: its trees are unknown.
        Unmarked,
    };
    TKind Kind = TKind::None;
    TPublicationMark Mark;
};

// Looks at what out holds; fails when it holds files of anything else ("the folder … is not empty and
// holds no earlier publication") or a damaged mark, naming the mark and its line.
TEarlierPublication ExaminePublication(const TPublishedFolder &out);
