// The view: zoom, the paint handler and the paint area's events.

#include "app/FilledPart.h"
#include "app/MainWindow.h"
#include "platform/NameValueFile.h"
#include "view/Overview.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Wheel notches that double the zoom.
constexpr int NotchesPerDoubling = 4;

// The drawn offset: the nearest integer, ties to the even one. Offsets beyond any picture (which is
// at most 2^38 pixels wide) are held at a bound that still lies outside it.
qint64 DrawnOffset(double offset)
{
    constexpr double Bound = 4.0e15;
    return qint64(std::nearbyint(std::clamp(offset, -Bound, Bound)));
}

// The picture point at paint-area position anchor stays in place when the zoom changes by factor k.
void ScaleAbout(double &offset, double k, double anchor)
{
    offset = offset * k + anchor * (k - 1);
}

} // namespace

TPaintBox::TPaintBox(TfmMorvelt &owner) : QWidget(&owner), Owner(owner)
{
    setMouseTracking(true);
    // Takes the keyboard on a click; the window's keys reach it through the window.
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(64, 64);
}

void TPaintBox::paintEvent(QPaintEvent *event)
{
    QPainter surface(this);
    // The view draws only the cells in the region to repaint.
    surface.setClipRegion(event->region());
    Owner.PaintBoxPaint(surface);
}

void TPaintBox::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    Owner.Guarded([&] { Owner.PaintBoxMouseDown(event->button(), at.x(), at.y()); });
}

void TPaintBox::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    Owner.PointerAt = at;
    Owner.Guarded([&] {
        if (Owner.GestureOutlivedItsButtons(event->buttons()))
            Owner.EndGesture();
        Owner.PaintBoxMouseMove(at.x(), at.y());
    });
    Owner.UpdateStatusBar();
}

void TPaintBox::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    Owner.Guarded([&] { Owner.PaintBoxMouseUp(event->button(), at.x(), at.y()); });
}

void TPaintBox::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    Owner.PaintBoxLeave();
}

void TPaintBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Owner.PlaceOverview();
}

void TPaintBox::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    const QPoint at = event->position().toPoint();
    if (delta != 0)
        Owner.Guarded([&] { Owner.PaintBoxWheel(delta, at.x(), at.y()); });
    event->accept();
}

void TfmMorvelt::tbScaleChange()
{
    if (!CurLevel)
        return;
    const int p = tbScale->Position();
    const double k = double(p) / Image->BaseCellSize;
    const QPointF anchor = ZoomAnchor.value_or(QPointF(PaintBox->width() / 2.0, PaintBox->height() / 2.0));
    ScaleAbout(OffsetX, k, anchor.x());
    ScaleAbout(OffsetY, k, anchor.y());
    Image->BaseCellSize = p;
    RepaintNow();
}

void TfmMorvelt::PaintBoxWheel(int delta, int x, int y)
{
    if (!CurLevel)
        return;
    // Fine-grained turns (touchpads) add up until they make a whole notch.
    WheelRemainder += delta;
    const int notches = WheelRemainder / QWheelEvent::DefaultDeltasPerStep;
    WheelRemainder -= notches * QWheelEvent::DefaultDeltasPerStep;
    if (notches != 0)
        ZoomByNotches(notches, QPointF(x, y));
}

void TfmMorvelt::ZoomByNotches(int notches, QPointF anchor)
{
    if (!CurLevel)
        return;
    // The zoom changes by the same factor every notch, rounded to the slider's positions. From the
    // smallest zoom, 16, a notch is 3 positions, so rounding never swallows a notch.
    const int from = tbScale->Position();
    const int to = int(std::lround(from * std::exp2(double(notches) / NotchesPerDoubling)));
    ZoomAnchor = anchor;
    const auto restore = qScopeGuard([this] { ZoomAnchor.reset(); });
    tbScale->SetPosition(to);
}

void TfmMorvelt::bbFitClick()
{
    if (!CurLevel)
        return;
    // Fit once more, with the view as the last Fit of the filled part left it, shows the whole grid.
    const bool again = FittedFilledPart == ShownView();
    FitPart(again ? QRectF(0, 0, 1, 1) : FilledPart::Of(*CurLevel).value_or(QRectF(0, 0, 1, 1)));
    FittedFilledPart = again ? std::nullopt : std::optional(ShownView());
}

void TfmMorvelt::FitPart(QRectF part)
{
    const int w = PaintBox->width();
    const int h = PaintBox->height();
    // Every level is shown at the same size, BaseCellSize times the bottom level's cells a side.
    const double bottomCells = std::exp2(Image->LevelCount() - 1);
    const double fitting = std::min(w / part.width(), h / part.height()) / bottomCells;
    tbScale->SetPosition(int(std::clamp(std::floor(fitting), double(tbScale->minimum()), double(tbScale->maximum()))));
    const double picture = double(CurLevel->CellSize()) * CurLevel->Division;
    OffsetX = part.center().x() * picture - w / 2.0;
    OffsetY = part.center().y() * picture - h / 2.0;
    RepaintNow();
}

TfmMorvelt::TShownView TfmMorvelt::ShownView() const
{
    return {Image->ImageId, CurLevel->Level, tbScale->Position(), OffsetX, OffsetY, PaintBox->size()};
}

void TfmMorvelt::PaintBoxPaint(QPainter &surface)
{
    const int w = PaintBox->width();
    const int h = PaintBox->height();
    FollowTheHistory(false);
    if (CurLevel && View) {
        // The pictures kept for the view: about three views of the screen the window is on.
        const QScreen *screen = PaintBox->screen();
        View->Pictures.SetByteLimit(TPictureCache::LimitForScreen(screen->size() * screen->devicePixelRatio()));
        const std::optional<QString> failure = FailureOf([&] {
            View->Draw(*CurLevel, surface, DrawnOffset(OffsetX), DrawnOffset(OffsetY), w, h);
            if (Dragging)
                DrawDragImage(surface);
        });
        UpdateOverview();
        if (failure) {
            ShowErrorLater(*failure);
            return;
        }
    }
    surface.setPen(QPen(QColor(255, 0, 0), 1));
    surface.drawLine(w / 2 - 8, h / 2, w / 2 + 7, h / 2);
    surface.drawLine(w / 2, h / 2 - 8, w / 2, h / 2 + 7);
}

void TfmMorvelt::PaintSettled()
{
    for (;;) {
        PaintBox->repaint();
        if (!View || !CurLevel || View->Settled())
            return;
        View->WaitForDecodes();
    }
}

QImage TfmMorvelt::GrabSettledView()
{
    for (;;) {
        QImage shot(PaintBox->size() * PaintBox->devicePixelRatio(), QImage::Format_RGB32);
        shot.setDevicePixelRatio(PaintBox->devicePixelRatio());
        PaintBox->render(&shot, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        if (!View || !CurLevel || View->Settled())
            return shot;
        View->WaitForDecodes();
    }
}

void TfmMorvelt::StartView()
{
    View = std::make_unique<TImageView>(*Image);
    Follower = std::make_unique<THistoryFollower>(Image->Folder);
    FollowedSerial = Follower->Serial();
    connect(View.get(), &TImageView::PicturesArrived, PaintBox, qOverload<const QRect &>(&QWidget::update));
    connect(View.get(), &TImageView::DecodeFailed, this, [this](const QString &message) { ShowErrorLater(message); });
    // The overview shows the top level's picture as soon as it is read.
    connect(View.get(), &TImageView::PicturesArrived, this, [this] { UpdateOverview(); });
    const TNameValueList settings =
        QFileInfo(SettingsFileName).isFile() ? TNameValueList::LoadFromFile(SettingsFileName) : TNameValueList();
    OverviewWanted = settings.Value(ShowOverviewKey) != QLatin1String("0");
    UpdateOverview();
}

void TfmMorvelt::PlaceOverview()
{
    if (Overview)
        Overview->move(PaintBox->width() - Overview->width() - 8, PaintBox->height() - Overview->height() - 8);
}

void TfmMorvelt::UpdateOverview()
{
    Overview->setVisible(OverviewWanted && CurLevel && View);
    if (!Overview->isVisible())
        return;
    const double picture = double(CurLevel->CellSize()) * CurLevel->Division;
    Overview->Show(View->TopPicture(), QRectF(OffsetX / picture, OffsetY / picture, PaintBox->width() / picture,
                                              PaintBox->height() / picture));
}

void TfmMorvelt::ToggleOverview()
{
    OverviewWanted = !OverviewWanted;
    WriteNameValueLine(SettingsFileName, ShowOverviewKey, OverviewWanted ? QStringLiteral("1") : QStringLiteral("0"));
    UpdateOverview();
}

void TfmMorvelt::CentreViewOn(QPointF part)
{
    if (!CurLevel)
        return;
    const double picture = double(CurLevel->CellSize()) * CurLevel->Division;
    OffsetX = part.x() * picture - PaintBox->width() / 2.0;
    OffsetY = part.y() * picture - PaintBox->height() / 2.0;
    RepaintNow();
}
