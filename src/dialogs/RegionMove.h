#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The Move-to dialog: asks for the cell where the top-left corner of the selection is to go.
class TfmRegionMove : public QDialog {
    Q_OBJECT

public:
    explicit TfmRegionMove(QWidget *parent = nullptr);

    // Shows the dialog modally, centred on the screen. False when it was closed without OK (x and y are
    // left alone); otherwise x and y take the integer values of the X and then the Y box, and a box whose
    // text is no integer fails with the conversion error.
    bool Execute(int &x, int &y);

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *edX = nullptr;
    QLineEdit *edY = nullptr;
    QPushButton *bbOk = nullptr;

    // Set when OK closed the dialog.
    bool Accepted = false;

private:
    void bbOkClick();
};
