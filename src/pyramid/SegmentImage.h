#pragma once

#include "change/ChangeRecord.h"
#include "pyramid/ImageLevel.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class IImageEditor;
struct TChangeNotice;
class TImageChange;

// An opened segment image: its folder, the image id named by the folder, and its levels as the
// catalogue lists them (list index = level number), and checks that every segment has a parent.
class TSegmentImage {
public:
    // Opens the image of folder: the id from the folder's last name component, then its levels.
    // Fails with the conversion error, "no levels found", "unsupported image" (saying why when a level
    // is missing or listed twice) or the catalogue's error.
    TSegmentImage(IImageEditor &editor, const QString &folder);
    ~TSegmentImage();
    TSegmentImage(const TSegmentImage &) = delete;
    TSegmentImage &operator=(const TSegmentImage &) = delete;

    // An image of folder with no levels read, for building a new image level by level.
    static std::unique_ptr<TSegmentImage> WithoutLevels(IImageEditor &editor, const QString &folder);

    IImageEditor &Editor;
    const QString Folder;
    const int ImageId;
    std::vector<std::unique_ptr<TImageLevel>> Levels;
    int BaseCellSize = 16;
    // The change that is open on the image (every write of its store goes through one); null while none is.
    TImageChange *OpenChange = nullptr;
    // The serial of the history's head as this program last wrote or saw it: another one differs
    // when another program changed the image since.
    std::atomic<qint64> KnownHistorySerial = 0;

    int LevelCount() const { return int(Levels.size()); }

    // The cells changed since the levels above them were rebuilt, as the record in the image folder
    // held them when last read; the view draws its marks from it without reading any file.
    const TChangeRecord &Changes() const { return ChangedCells; }
    // Reads the record again when another process has rewritten it since; true when it did.
    bool ReloadChangesIfRewritten();
    // Changes the record: read afresh from the folder, edited, written back whole. Whoever changes
    // the record holds the image's lock, so no other process writes it meanwhile.
    void RecordChanges(const std::function<void(TChangeRecord &)> &edit);
    // Told once by every change of the image when it ends, while it holds the lock: its cells enter the
    // record of changed cells (unless the notice says otherwise), their grid objects go after Undo and
    // Redo, and the listeners (the view) are told.
    void ChangeEnded(const TChangeNotice &notice);
    // Adds a listener told of every change's notice after the image took it in; the id removes it.
    int AddChangeListener(std::function<void(const TChangeNotice &)> listener);
    void RemoveChangeListener(int id);

    // Whether the catalogue has any row for this image.
    bool HasCatalogueRows() const;

    void LoadLevels();
    void ClearLevels();
    // Fails with a message naming the levels now when the catalogue's rows are not those of Levels
    // (another editor added or removed a level since they were read).
    void RequireLevelsAsRead() const;

    struct TMissingParent {
        int ParentLevel = 0;
        int X = 0;
        int Y = 0;
    };
    // Looks for a segment file whose parent segment file is missing; the first such child in the order
    // level, row, column gives the parent level and cell. Only file existence is tested.
    bool CheckValidity(TMissingParent &missing) const;

private:
    struct TNoLevels {};
    TChangeRecord ChangedCells;
    TChangeRecord::TStamp ChangesStamp{-1, -1, -1};
    std::map<int, std::function<void(const TChangeNotice &)>> ChangeListeners;
    int NextListenerId = 0;

    TSegmentImage(IImageEditor &editor, const QString &folder, TNoLevels);
};

// The image id a folder stands for: its last name component, the plain decimal of a number from 1 up
// (no sign, no leading zeros); anything else fails saying what the name must be.
int ImageIdOfFolder(const QString &folder);
