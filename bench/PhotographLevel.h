#pragma once

#include "pyramid/ImageEditor.h"

#include <QString>

// What the benchmarks share: an editor without catalogue or window, and a level of real photograph
// segments, so decoding costs what it costs on real stores.

class TNoEditor : public IImageEditor {
public:
    QSqlDatabase Connection() override { return {}; }
    void RepaintNow() override {}
};

// An editor for the benchmarks that change a store: the catalogue of MySQLParams.cfg in the working
// folder, on whose server every change takes the image's lock, as in the editor and morvelt-cli.
class TCatalogueEditor : public IImageEditor {
public:
    TCatalogueEditor();
    ~TCatalogueEditor() override;
    QSqlDatabase Connection() override;
    void RepaintNow() override {}
};

// Moves into a private working folder that holds a copy of MySQLParams.cfg of the folder the benchmark
// was started in (scripts/dbserver start FOLDER makes a server and one); fails when there is none.
void EnterBenchWorkFolder();
// Whether the changes keep their history: Morvelt.ini of the working folder, HistorySteps=0 or none.
void KeepHistory(bool keep);

// Fills levelFolder with side × side segments cut from the demo photograph, wrapping around its
// edges, unless its last segment is there already.
void WritePhotographLevel(const QString &levelFolder, int side);

// The floor of reading a segment: the file read whole, then decoded with plain libjpeg calls at 1 /
// denominator of its size into a 32-bit raster, which is thrown away.
void ReadAndDecodeFloor(const QString &path, int denominator);
