// The main window's controls: the paint area with its status bar, the scale column, the command panel
// with its buttons, the keys and the timer, and the window's first showing.

#include "app/MainWindow.h"
#include "app/WindowManager.h"
#include "view/Overview.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The window's size when it is not maximized.
const QSize RestoredSize(696, 737);

QWidget *ColouredPanel(QWidget *parent, QColor colour, int width)
{
    auto *panel = new QWidget(parent);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    panel->setPalette(palette);
    panel->setFixedWidth(width);
    return panel;
}

QLabel *WhiteCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

// A raised separator line, 41 pixels wide, as the level panel draws between its groups of buttons.
void SeparatorLine(QWidget *parent, int y)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Raised);
    line->setGeometry(7, y, 41, 2);
}

// The command panel's scroller: as wide as the panel, and wider by its scroll bar while the window is
// too low for all the buttons.
class TCommandScroller : public QScrollArea {
public:
    TCommandScroller(QWidget *parent, int panelWidth) : QScrollArea(parent), PanelWidth(panelWidth)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFixedWidth(PanelWidth);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        const bool scrolls = widget() && widget()->height() > height();
        setFixedWidth(PanelWidth + (scrolls ? verticalScrollBar()->sizeHint().width() : 0));
        QScrollArea::resizeEvent(event);
    }

private:
    const int PanelWidth;
};

} // namespace

QPushButton *TfmMorvelt::AddButton(const QString &caption, const QString &hint, int x, int y, int height,
                                   void (TfmMorvelt::*handler)())
{
    auto *button = new QPushButton(caption, Panel1);
    button->setToolTip(hint);
    button->setGeometry(x, y, 41, height);
    button->setFocusPolicy(Qt::NoFocus);
    if (handler)
        connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    return button;
}

void TfmMorvelt::BuildControls()
{
    setWindowTitle(ApplicationTitle);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(224, 234, 235));
    setPalette(palette);
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);

    auto *client = new QWidget(this);
    auto *layout = new QHBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The paint area and the status bar below it; the panels beside them keep the window's height.
    auto *viewColumn = new QVBoxLayout;
    viewColumn->setContentsMargins(0, 0, 0, 0);
    viewColumn->setSpacing(0);
    PaintBox = new TPaintBox(*this);
    viewColumn->addWidget(PaintBox, 1);
    Overview = new TOverview(PaintBox);
    Overview->hide();
    Overview->MovedTo = [this](QPointF part) { Guarded([&] { CentreViewOn(part); }); };
    BuildStatusBar(client);
    viewColumn->addWidget(StatusBar);
    layout->addLayout(viewColumn, 1);

    Panel2 = ColouredPanel(client, QColor(0, 112, 166), 33);
    auto *scaleColumn = new QVBoxLayout(Panel2);
    scaleColumn->setContentsMargins(0, 0, 0, 0);
    scaleColumn->setSpacing(0);
    StaticText1 = WhiteCaption(QStringLiteral("Scale"), Panel2);
    StaticText1->setAlignment(Qt::AlignCenter);
    StaticText1->setFixedHeight(20);
    scaleColumn->addWidget(StaticText1);
    tbScale = new TSlider(Qt::Vertical, Panel2);
    // Minimum at the top; the arrow keys and the wheel move the handle the way they point.
    tbScale->setInvertedAppearance(true);
    tbScale->setInvertedControls(true);
    tbScale->setRange(16, 256);
    tbScale->SetPosition(16);
    tbScale->setTickPosition(QSlider::TicksBothSides);
    tbScale->setTickInterval(16);
    scaleColumn->addWidget(tbScale, 1);
    bbFit = new QPushButton(QStringLiteral("Fit"), Panel2);
    bbFit->setToolTip(QStringLiteral("Fit the level into the view"));
    bbFit->setFixedWidth(31);
    bbFit->setFocusPolicy(Qt::NoFocus);
    connect(bbFit, &QPushButton::clicked, this, [this] { Guarded([this] { bbFitClick(); }); });
    scaleColumn->addWidget(bbFit, 0, Qt::AlignHCenter);
    layout->addWidget(Panel2);

    Panel1 = ColouredPanel(client, QColor(0, 128, 192), 56);
    bbOpenImage = AddButton(QStringLiteral("Open"), QStringLiteral("Open a image"), 7, 8, 25, &TfmMorvelt::bbOpenImageClick);
    Label1 = WhiteCaption(QStringLiteral("Levels"), Panel1);
    Label1->move(11, 41);
    tbLevels = new TSlider(Qt::Vertical, Panel1);
    tbLevels->setGeometry(8, 56, 33, 128);
    // Level 0 at the top; the arrow keys and the wheel move the handle the way they point.
    tbLevels->setInvertedAppearance(true);
    tbLevels->setInvertedControls(true);
    tbLevels->setRange(0, 10);
    tbLevels->setTickPosition(QSlider::TicksLeft);
    tbLevels->setTickInterval(1);
    tbLevels->setPageStep(1);
    bbAddNewLevel = AddButton(QStringLiteral("New"), QStringLiteral("Create new level"), 7, 184, 33, &TfmMorvelt::bbAddNewLevelClick);
    bbRemoveBottomLevel = AddButton(QStringLiteral("Del"), QStringLiteral("Remove bottom level"), 7, 224, 33,
                                    &TfmMorvelt::bbRemoveBottomLevelClick);
    bbCheckImageValidity = AddButton(QStringLiteral("Check"), QStringLiteral("Check image validity"), 7, 264, 33,
                                     &TfmMorvelt::bbCheckImageValidityClick);
    bbSelectAll = AddButton(QStringLiteral("All"), QStringLiteral("select all"), 7, 312, 25, &TfmMorvelt::bbSelectAllClick);
    bbClearAll = AddButton(QStringLiteral("Clear"), QStringLiteral("clear selection"), 7, 344, 25, &TfmMorvelt::bbClearAllClick);
    bbSelectDownLevelRegion = AddButton(QStringLiteral("Down"), QStringLiteral("Select down level region"), 7, 384, 25,
                                        &TfmMorvelt::bbSelectDownLevelRegionClick);
    bbEmptySelectedSegments = AddButton(QStringLiteral("Empty"), QStringLiteral("Empty selected segments"), 8, 416, 25, &TfmMorvelt::bbEmptySelectedSegmentsClick);
    bbMoveSelectedRegion = AddButton(QStringLiteral("Move"), QStringLiteral("move selected fragment"), 7, 448, 25,
                                     &TfmMorvelt::bbMoveSelectedRegionClick);
    btnEditSelectedSegments = AddButton(QStringLiteral("Edit"), QStringLiteral("Edit selected segments"), 7, 480, 25, &TfmMorvelt::btnEditSelectedSegmentsClick);
    bbRegenerateUpLevelsForSelectedSegments = AddButton(
        QStringLiteral("Regen"), QStringLiteral("Regenerate up levels for the selected segments"), 7, 512, 25,
        &TfmMorvelt::bbRegenerateUpLevelsForSelectedSegmentsClick);
    bbDegenerateSelectedSegmentsToDownLevel = AddButton(
        QStringLiteral("Degen"), QStringLiteral("Degenerate up levels for the selected segments"), 7, 544, 25,
        &TfmMorvelt::bbDegenerateSelectedSegmentsToDownLevelClick);
    bbSaveSelectedSegments = AddButton(QStringLiteral("Save"), QStringLiteral("Save selected segments as single image"), 7, 576, 25, &TfmMorvelt::bbSaveSelectedSegmentsClick);
    bbExportSelectedSegments = AddButton(QStringLiteral("Export"), QStringLiteral("Export selected segments"), 7, 608, 25, &TfmMorvelt::bbExportSelectedSegmentsClick);
    bbImportToSelectedRegion = AddButton(QStringLiteral("Import"), QStringLiteral("Import segments to the selected region"), 7, 640, 25, &TfmMorvelt::bbImportToSelectedRegionClick);
    // Beside the segments' own commands, below them; two lines fit its caption into the column.
    bbRegenerateChanged = AddButton(QStringLiteral("Regen\nchanged"), QStringLiteral("Rebuild the levels above every changed segment"),
                                    7, 680, 33, &TfmMorvelt::bbRegenerateChangedClick);
    {
        // "changed" is wider than the column at the buttons' size.
        QFont smaller = bbRegenerateChanged->font();
        smaller.setPixelSize(9);
        bbRegenerateChanged->setFont(smaller);
    }
    AddHistoryControls();
    for (int y : {39, 304, 376, 672, 717})
        SeparatorLine(Panel1, y);
    // The panel is as high as its lowest control needs, whatever was added above; it scrolls when the
    // window is lower.
    Panel1->setFixedHeight(Panel1->childrenRect().bottom() + 9);
    CommandPanel = new TCommandScroller(client, Panel1->width());
    CommandPanel->setWidget(Panel1);
    CommandPanel->setAutoFillBackground(true);
    CommandPanel->setPalette(Panel1->palette());
    layout->addWidget(CommandPanel);
    setCentralWidget(client);
    BuildKeys();
    PaintBox->setFocus();

    connect(tbLevels, &QSlider::valueChanged, this, [this] { Guarded([this] { tbLevelsChange(); }); });
    connect(tbScale, &QSlider::valueChanged, this, [this] { Guarded([this] { tbScaleChange(); }); });

    MouseControlUpdater = new QTimer(this);
    MouseControlUpdater->setInterval(200);
    connect(MouseControlUpdater, &QTimer::timeout, this, [this] { Guarded([this] { MouseControlUpdaterTimer(); }); });
    connect(MouseControlUpdater, &QTimer::timeout, this, [this] { Guarded([this] { ChangedCellsTimer(); }); });
    MouseControlUpdater->start();

    resize(RestoredSize);
}

void TfmMorvelt::ShowAtStart()
{
    // The restored geometry is whatever the window has when it is maximized; its top-left corner stays
    // on the screen when the screen is smaller than the window.
    const QRect screenArea = screen()->availableGeometry();
    QRect restored(QPoint(0, 0), RestoredSize);
    restored.moveCenter(screenArea.center());
    restored.moveTopLeft(QPoint(std::max(restored.left(), screenArea.left()), std::max(restored.top(), screenArea.top())));
    setGeometry(restored);
    showMaximized();
    // Where no window manager maximizes it, the window fills the screen itself.
    if (!WindowManagerMaximizes())
        setGeometry(screenArea);
}

