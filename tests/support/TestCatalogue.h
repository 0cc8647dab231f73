#pragma once

#include "pyramid/ImageEditor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The private catalogue server started by the test script; MORVELT_TEST_DB names its parameter file.
// A test fails, never skips, when the server is not there.
QString TestCatalogueParamsFile();

// An editor for tests: a real connection to the test catalogue, counting the repaints asked of it.
class TTestEditor : public IImageEditor {
public:
    TTestEditor();
    ~TTestEditor() override;

    QSqlDatabase Connection() override;
    void RepaintNow() override { ++Repaints; }
    void Warn(const QString &message) override { Warnings.append(message); }

    int Repaints = 0;
    QStringList Warnings;

private:
    QString ConnectionName;
};

// Direct access to the catalogue rows, independent of the code under test.
struct TLevelRow {
    int Id = 0;
    int Level = 0;
    int DivX = 0;
    int DivY = 0;
    int SegmentWidth = 0;
    int SegmentHeight = 0;
    bool operator==(const TLevelRow &) const = default;
};
namespace TestCatalogue {
void Exec(const QString &sql);
// The first column of the first row of a query; null when it gives no row.
QVariant Value(const QString &sql);
// Inserts one level row and returns its id.
int InsertLevel(int imageId, int level, int divX, int divY);
// The id the server gives the next row: a row of probeImageId is inserted and removed again.
int NextLevelId(int probeImageId);
QList<TLevelRow> Levels(int imageId);
void DeleteImage(int imageId);
} // namespace TestCatalogue
