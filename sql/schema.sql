-- Morvelt catalogue: the levels of every segment image.
-- One row per level of a segment image; idDetailedPictureVisualization is the
-- image's id (the name of its folder). The level's segments live in the
-- folder L<id> under the image folder; Level k is a 2^k x 2^k grid (DivX x DivY)
-- of segments of SegmentWidth x SegmentHeight pixels (256 x 256).
-- Safe to load again: existing tables are kept.
CREATE TABLE IF NOT EXISTS DetailedPictures_Levels (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  idDetailedPictureVisualization INT NOT NULL,
  Level INT NOT NULL,
  DivX INT NOT NULL,
  DivY INT NOT NULL,
  SegmentWidth INT NOT NULL,
  SegmentHeight INT NOT NULL,
  KEY idx_picture (idDetailedPictureVisualization),
  -- An image has one row per level: two editors adding a level at once cannot both succeed.
  UNIQUE KEY uq_picture_level (idDetailedPictureVisualization, Level)
) ENGINE=InnoDB;

-- Who is changing an image: the holder of the image's lock (GET_LOCK('morvelt.image.<id>')) writes its
-- description here, so that an editor who is refused can say who holds it. ConnectionId is the
-- holder's session; a row whose session no longer holds the lock is stale and ignored.
CREATE TABLE IF NOT EXISTS DetailedPictures_Editors (
  idDetailedPictureVisualization INT NOT NULL PRIMARY KEY,
  ConnectionId BIGINT NOT NULL,
  Holder VARCHAR(255) NOT NULL
) ENGINE=InnoDB;
