#pragma once

#include <QString>

class IImageEditor;

struct TCreateOptions {
    QString Picture;
    QString Folder;
    int Levels = 0; // 0: as many as the picture needs
};

// Builds a new segment image in options.Folder (new or empty; its last name is the image id) from a
// picture and returns its level count. The picture is read in bands of one segment row; the bottom
// level shows it pixel for pixel when it fits, else scaled down to fit, and each upper level is
// composed from the level below as Regen composes a parent from its children, so memory holds a few
// rows of segments whatever the picture's size. The cells of a row are encoded on every core. The
// catalogue rows and the image folder appear together when the whole image is written, or not at all.
int CreateSegmentImage(IImageEditor &editor, const TCreateOptions &options);

// The smallest level count whose bottom level (256 · 2^(count-1) pixels) covers a side of that length.
int LevelsToCover(int side);
