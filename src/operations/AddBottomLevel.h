#pragma once

class TImageChange;
class TSegmentImage;

// New: appends a new bottom level to image (its catalogue row, then its folder through change) and
// returns its level number. Refused, changing nothing, when the catalogue's levels are no longer those
// read (another editor changed them) and when the image has the most levels it can have.
int AddBottomLevel(TImageChange &change, TSegmentImage &image);
