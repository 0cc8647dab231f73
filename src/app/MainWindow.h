#pragma once

#include "app/Slider.h"
#include "app/WindowDialogs.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"

#include <QImage>
#include <QMainWindow>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class TfmMorvelt;

// The paint area: draws and takes pointer input through the main window's handlers.
class TPaintBox : public QWidget {
    Q_OBJECT

public:
    explicit TPaintBox(TfmMorvelt &owner);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    TfmMorvelt &Owner;
};

// The editor's main window: the open image, the view of its current level, the pointer state, and the
// commands of the side panels.
class TfmMorvelt : public QMainWindow, public IImageEditor {
    Q_OBJECT

public:
    explicit TfmMorvelt(IDialogs &dialogs, QWidget *parent = nullptr);
    ~TfmMorvelt() override;

    // IImageEditor
    QSqlDatabase Connection() override;
    void RepaintNow() override;
    // A progress dialog that shows after half a second (TProgressDialog).
    std::unique_ptr<IOperationProgress> StartProgress(const QString &label, qint64 total) override;

    // Window state
    std::unique_ptr<TSegmentImage> Image;
    int LastMouseX = 0;
    int LastMouseY = 0;
    int PanX = 0;
    int PanY = 0;
    bool AutoScroll = false;
    TImageLevel *CurLevel = nullptr;
    double OffsetX = 0;
    double OffsetY = 0;
    bool Selecting = false;
    bool Dragging = false;
    int DragStartX = 0;
    int DragStartY = 0;
    int DragX = 0;
    int DragY = 0;

    // Controls
    TPaintBox *PaintBox = nullptr;
    QWidget *Panel1 = nullptr;
    QWidget *Panel2 = nullptr;
    QLabel *StaticText1 = nullptr;
    QLabel *Label1 = nullptr;
    TSlider *tbScale = nullptr;
    TSlider *tbLevels = nullptr;
    QPushButton *bbOpenImage = nullptr;
    QPushButton *bbAddNewLevel = nullptr;
    QPushButton *bbRemoveBottomLevel = nullptr;
    QPushButton *bbCheckImageValidity = nullptr;
    QPushButton *bbSelectAll = nullptr;
    QPushButton *bbClearAll = nullptr;
    QPushButton *bbSelectDownLevelRegion = nullptr;
    QPushButton *bbEmptySelectedSegments = nullptr;
    QPushButton *bbMoveSelectedRegion = nullptr;
    QPushButton *btnEditSelectedSegments = nullptr;
    QPushButton *bbRegenerateUpLevelsForSelectedSegments = nullptr;
    QPushButton *bbDegenerateSelectedSegmentsToDownLevel = nullptr;
    QPushButton *bbSaveSelectedSegments = nullptr;
    QPushButton *bbExportSelectedSegments = nullptr;
    QPushButton *bbImportToSelectedRegion = nullptr;
    QPushButton *bbRegenerateChanged = nullptr;
    QTimer *MouseControlUpdater = nullptr;

    // Shell and opening
    // Shows the window maximized; restored, it is 696 x 737 and centred on its screen.
    void ShowAtStart();
    void FormCreate();
    void bbOpenImageClick();
    void OpenImage();
    void CloseImage();
    void tbLevelsChange();
    void CancelDrag();
    // Ends the pointer gesture as a release does (selecting, panning, auto-scroll), except that a drag
    // is cancelled, never dropped: a box is about to open, or the release went to another window.
    void EndGesture();

    // View
    void tbScaleChange();
    void PaintBoxPaint(QPainter &surface);
    // A wheel turn of delta eighths of a degree (120 a notch) with the pointer at (x, y).
    void PaintBoxWheel(int delta, int x, int y);

    // Pointer
    // The cell under paint-area point (x, y); true when it lies in the grid.
    bool PointToCell(int x, int y, int &column, int &row) const;
    void PaintBoxMouseDown(Qt::MouseButton button, int x, int y);
    void PaintBoxMouseMove(int x, int y);
    void PaintBoxMouseUp(Qt::MouseButton button, int x, int y);
    // A pointer move with no button held while a gesture is going on: its release was lost.
    bool GestureOutlivedItsButtons(Qt::MouseButtons held) const;
    void MouseControlUpdaterTimer();
    void bbSelectAllClick();
    void bbClearAllClick();
    void bbSelectDownLevelRegionClick();

    // Moving the selection: the drag, its picture over the view, its drop, and the Move command
    void StartDrag(int column, int row);
    void DrawDragImage(QPainter &surface);
    void DropSelection();
    void bbMoveSelectedRegionClick();

    // Level commands
    void bbAddNewLevelClick();
    void bbRemoveBottomLevelClick();
    void bbCheckImageValidityClick();

    // Region commands: Empty, Edit, Save, Export, Import
    void bbEmptySelectedSegmentsClick();
    void btnEditSelectedSegmentsClick();
    void bbSaveSelectedSegmentsClick();
    void bbExportSelectedSegmentsClick();
    void bbImportToSelectedRegionClick();
    // Rebuilding levels from each other
    void bbRegenerateUpLevelsForSelectedSegmentsClick();
    void bbRegenerateChangedClick();
    // Another process changed the record of changed cells: the marks are drawn anew.
    void ChangedCellsTimer();
    void bbDegenerateSelectedSegmentsToDownLevelClick();

    // Runs a handler; an error leaving it is shown in the error box and goes no further.
    void Guarded(const std::function<void()> &handler);

private:
    friend class TWindowDialogs;

    void BuildControls();
    QPushButton *AddButton(const QString &caption, const QString &hint, int x, int y, int height,
                           void (TfmMorvelt::*handler)());
    // The message of the error an action raised; nothing when it ran through.
    static std::optional<QString> FailureOf(const std::function<void()> &action);
    // Ends selecting, panning and auto-scroll, as the release of any button does.
    void EndPointerModes();
    // Errors that cannot be shown at once (raised by a paint, at start-up, or while a box is up) wait
    // and are shown one box after another, one per distinct message.
    void ShowErrorLater(const QString &message);
    // Whether a move takes the levels below along: asked only above the bottom level with segments below
    // the selection.
    bool MoveWithDownLevels();
    void ShowPendingErrors();
    // The last open box has closed: show what waited for it.
    void BoxesClosed();

    TWindowDialogs Dialogs;
    QStringList PendingErrors;
    bool ShowingPendingErrors = false;
    // A paint met an unreadable cell and drew no further.
    bool PaintStoppedShort = false;
    // Wheel turn not yet making a whole zoom step, in eighths of a degree.
    int WheelRemainder = 0;
    const QString ConnectionName;
    // Where a zoom keeps the picture in place: the pointer while the wheel zooms, else the centre.
    std::optional<QPointF> ZoomAnchor;
};
