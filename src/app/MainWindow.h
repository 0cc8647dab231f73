#pragma once

#include "app/Slider.h"
#include "app/StatusRow.h"
#include "app/WindowDialogs.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "view/HistoryFollower.h"
#include "view/ImageView.h"

#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QAction;
class QDockWidget;
class QKeyEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class TfmMorvelt;
class THistoryPanel;
class TOverview;

// The settings file in the working directory and its keys.
inline const QString SettingsFileName = QStringLiteral("Morvelt.ini");
inline const QString StartImageKey = QStringLiteral("StartImage");
inline const QString LastExportFolderKey = QStringLiteral("LastExportFolder");
inline const QString LastImportFolderKey = QStringLiteral("LastImportFolder");
inline const QString ShowOverviewKey = QStringLiteral("ShowOverview");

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
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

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
    void RepaintWindowNow() override;
    // A progress dialog that shows after half a second (TProgressDialog).
    // Without Cancel where the operation is all or nothing.
    using IImageEditor::StartProgress;
    std::unique_ptr<IOperationProgress> StartProgress(const QString &label, qint64 total, TCancel cancel) override;
    // Runs work on another thread and waits for it with the progress dialog (without a count and
    // without Cancel) showing after half a second; its error passes on. The work touches no widget
    // and no catalogue connection.
    void RunWithProgress(const QString &label, const std::function<void()> &work);

    // Window state
    std::unique_ptr<TSegmentImage> Image;
    // What the paint area shows of the image, and what it learns from its history; they go before it.
    std::unique_ptr<TImageView> View;
    std::unique_ptr<THistoryFollower> Follower;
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
    QPushButton *bbFit = nullptr;
    // Holds Panel1 and scrolls it when the window is too low for all its buttons.
    QScrollArea *CommandPanel = nullptr;
    QPushButton *bbUndo = nullptr;
    QPushButton *bbRedo = nullptr;
    QPushButton *bbRegenerateChanged = nullptr;
    QTimer *MouseControlUpdater = nullptr;
    // The image's overview in the paint area's bottom-right corner; hidden by Ctrl+M and ShowOverview=0.
    TOverview *Overview = nullptr;

    // The status bar below the paint area: what the last command did (for a few seconds), the level,
    // the zoom, the cell under the pointer and the selection.
    TStatusRow *StatusBar = nullptr;
    QLabel *StatusMessage = nullptr;
    QLabel *StatusLevel = nullptr;
    QLabel *StatusZoom = nullptr;
    QLabel *StatusCell = nullptr;
    QLabel *StatusSelection = nullptr;
    // How long a command's outcome stays in the status bar.
    static constexpr int OutcomeShownMs = 6000;

    // Shell and opening
    // Shows the window maximized; restored, it is 696 x 737 and centred on its screen.
    void ShowAtStart();
    void FormCreate();
    void bbOpenImageClick();
    void OpenImage();
    // Opens the image folder given (Open, Open Recent, the program's argument, a folder dropped on the
    // window) and puts it first in the recent image folders.
    void OpenImageFolder(const QString &folder);
    void CloseImage();
    void tbLevelsChange();
    void CancelDrag();
    // Ends the pointer gesture as a release does (selecting, panning, auto-scroll), except that a drag
    // is cancelled, never dropped: a box is about to open, or the release went to another window.
    void EndGesture();

    // View
    void tbScaleChange();
    void PaintBoxPaint(QPainter &surface);
    // Repaints the paint area until every visible cell is drawn from its own picture, waiting for its
    // decodes (Edit's wait, tests, the screenshot).
    void PaintSettled();
    // The paint area as it shows once every visible cell is drawn from its own picture, without the overview.
    QImage GrabSettledView();
    // Shows or hides the overview and remembers it in Morvelt.ini.
    void ToggleOverview();
    // Moves the view's centre to a point given in parts of the level's width and height.
    void CentreViewOn(QPointF part);
    // A wheel turn of delta eighths of a degree (120 a notch) with the pointer at (x, y).
    void PaintBoxWheel(int delta, int x, int y);
    // Zooms by whole wheel notches keeping the picture point at anchor in place.
    void ZoomByNotches(int notches, QPointF anchor);
    // "Fit": the scale and offset that show the part of the current level holding segments in the paint
    // area, centred (the whole level when it holds none); a part larger than the paint area even at the
    // smallest zoom is shown at that zoom, centred. Fit again at once shows the whole level.
    void bbFitClick();

    // Keyboard: one table of keys and the commands they run (MainWindowKeys.cpp).
    // Runs the command of the key; false when the key has none.
    bool KeyCommand(const QKeyEvent &event);
    void PreviousLevel();
    void NextLevel();
    void ZoomIn();
    void ZoomOut();
    void PanLeft();
    void PanRight();
    void PanUp();
    void PanDown();
    // Moves the view by these parts of the paint area's width and height.
    void PanBy(double widths, double heights);

    // Status bar
    void UpdateStatusBar();
    // Shows what a command did, for OutcomeShownMs; a line without time-out while duration is 0.
    void ShowOutcome(const QString &text, int duration = OutcomeShownMs);
    // Warnings beside a command's work join the next outcome shown (the command's own).
    void Warn(const QString &message) override;
    QStringList PendingWarnings;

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

    // The image's history: Undo and Redo (buttons and keys), and following what other editors change
    void bbUndoClick();
    void bbRedoClick();
    // Checks the history's head (cheap: one small file): when another program changed the image, the
    // view reads the cells it changed again (every cell when the history cannot tell which) and their grid
    // objects go, so it never shows a segment that is gone for longer than a decode; the buttons
    // follow the steps there are. With reloadLevels a change of the levels themselves is taken too.
    void FollowTheHistory(bool reloadLevels);
    // Takes what other processes changed into the grid and the view: the cells the history told, or
    // every cell when it could not tell.
    void TakeOthersChanges(const std::optional<THistoryFollower::TCellsByLevel> &cells);

    // The History panel's double click: Undo or Redo one step after another until step is the newest in
    // effect, stopping at the first refusal (which passes on).
    void ReplayUpTo(int step);

    // Menus (MainWindowMenus.cpp): every command of the panel and the keys, greyed while it cannot act.
    void BuildMenus();
    // Greys the items that cannot act now and names the image and level in the window's title.
    void UpdateMenus();
    // The key that runs handler, as the key table has it; empty for none (MainWindowKeys.cpp).
    static QString KeyOf(void (TfmMorvelt::*handler)());
    void ShowKeys();
    void ShowAbout();
    // When the menu items can act.
    bool HasImage() const;
    bool HasSelection() const;
    bool HasSelectionAboveBottom() const;
    bool HasSelectionBelowTop() const;
    bool HasLevelAbove() const;
    bool HasLevelBelow() const;
    bool CanZoomIn() const;
    bool CanZoomOut() const;
    bool CanUndo() const;
    bool CanRedo() const;
    bool Always() const;
    // Whether the overview is wanted (View, Overview is checked).
    bool OverviewShown() const;
    QDockWidget *HistoryDock = nullptr;
    THistoryPanel *HistoryPanel = nullptr;

    // Opening from the recent image folders, the command line and a drop (MainWindowOpening.cpp).
    void OpenFirstRecentImage();
    // Closes the image (File, Close): the window shows none.
    void CloseImageClick();
    void Quit();
    // The editor's argument: an image folder to open once the window shows.
    void OpenAtStart(const QString &folder);

    // File, Publish… and Image, Verify… (MainWindowPublish.cpp).
    void PublishClick();
    void VerifyClick();

    // Runs a handler; an error leaving it is shown in the error box and goes no further.
    void Guarded(const std::function<void()> &handler);

private:
    friend class TPaintBox;

    void BuildControls();
    void BuildStatusBar(QWidget *parent);
    // Names the keys in the buttons' hints and lets the window's keys pass through the sliders.
    void BuildKeys();
    // The hint with the keys of button after it: "Undo the last change of the image (Ctrl+Z)".
    QString WithKeys(const QString &hint, const QPushButton *button) const;
    void keyPressEvent(QKeyEvent *event) override;
    // A folder dragged over the window and dropped on it opens as the image.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The pointer left the paint area: the status bar shows no cell.
    void PaintBoxLeave();
    void AddHistoryControls();
    // The History panel in a dock of its own, hidden until View, History shows it.
    void BuildHistoryDock();
    // Enables Undo and Redo by the steps there are and names them in the tooltips.
    void UpdateHistoryButtons();
    // After Undo or Redo: the levels as they are now, the step's level shown with its selection.
    // Undo (or Redo) of the step there is, the view following it.
    void ReplayStep(bool undo);
    void ShowReplayedStep(int stepLevel, int shownBefore);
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
    // Moves the selection by (dx, dy) with the busy cursor and says how many segments moved.
    void MoveAndTell(qint64 dx, qint64 dy);
    void ShowPendingErrors();
    // The last open box has closed: show what waited for it.
    void BoxesClosed();

    TWindowDialogs Dialogs;
    QStringList PendingErrors;
    bool ShowingPendingErrors = false;
    // Starts the view of the opened image and the overview's state; ends them.
    void StartView();
    void PlaceOverview();
    void UpdateOverview();
    // The overview is shown while an image is open (Morvelt.ini's ShowOverview is not 0).
    bool OverviewWanted = true;
    // Shows this part of the current level (in parts of its width and height) in the paint area, centred.
    void FitPart(QRectF part);
    // What the view shows: the image, level, zoom, offset and paint area's size.
    struct TShownView {
        int ImageId, Level, Zoom;
        double OffsetX, OffsetY;
        QSize PaintArea;
        bool operator==(const TShownView &) const = default;
    };
    TShownView ShownView() const;
    // The view as the last Fit of the filled part left it; none after a Fit of the whole level.
    std::optional<TShownView> FittedFilledPart;
    // The serial of the history's head the view last took other processes' changes from.
    qint64 FollowedSerial = -1;
    // Wheel turn not yet making a whole zoom step, in eighths of a degree.
    int WheelRemainder = 0;
    const QString ConnectionName;
    // The history head the Undo and Redo buttons show; -1 before they were set for the image.
    qint64 ShownHistorySerial = -1;
    // Where a zoom keeps the picture in place: the pointer while the wheel zooms, else the centre.
    std::optional<QPointF> ZoomAnchor;
    // The pointer's place over the paint area; none while it is elsewhere.
    std::optional<QPoint> PointerAt;
    QTimer *OutcomeTimer = nullptr;
    // The menu items and when each can act.
    struct TMenuAction {
        QAction *Action;
        bool (TfmMorvelt::*CanAct)() const;
        bool (TfmMorvelt::*IsOn)() const;
    };
    std::vector<TMenuAction> MenuActions;
    // The image id and level the title names; (-1, -1) for none.
    QPoint TitledLevel{-1, -1};
    QMenu *RecentMenu = nullptr;
    // Fills Open Recent with the recent image folders, greyed while there are none.
    void FillRecentMenu();
};

// A long command's busy cursor, from its first moment to its end; the window is repainted first where a
// box that just closed uncovered it, so the box does not stay painted on it while the work runs.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};
