#include "PhotographLevel.h"

#include "platform/JpegSegment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtConcurrent>

#include <numeric>

void WritePhotographLevel(const QString &levelFolder, int side)
{
    if (QFile::exists(levelFolder + QStringLiteral("/x%1y%1.jpg").arg(side - 1)))
        return;
    QDir().mkpath(levelFolder);
    const QImage photo = QImage(QStringLiteral("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"))
                             .convertToFormat(QImage::Format_RGB32);
    QList<int> rows(side);
    std::iota(rows.begin(), rows.end(), 0);
    QtConcurrent::blockingMap(rows, [&](int y) {
        for (int x = 0; x < side; ++x) {
            const QRect source((x * 256) % (photo.width() - 256), (y * 256) % (photo.height() - 256), 256, 256);
            TJpegSegment segment;
            segment.Assign(photo.copy(source));
            segment.SaveToFile(levelFolder + QStringLiteral("/x%1y%2.jpg").arg(x).arg(y));
        }
    });
}
