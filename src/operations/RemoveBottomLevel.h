#pragma once

class TImageChange;
class TSegmentImage;

// Del: removes the bottom level of image, its folder (which must be empty: "level is not empty") through
// change and its catalogue row; nothing to do for an image without levels. Refused, changing nothing,
// when the catalogue's levels are no longer those read (another editor changed them).
void RemoveBottomLevel(TImageChange &change, TSegmentImage &image);
