#pragma once

#include <QSlider>

// A slider with the rules the window relies on: setting the position clamps it into the range and
// signals valueChanged only on a real change; lowering the maximum below the position moves the
// position down (and signals); a maximum below the minimum is not taken.
class TSlider : public QSlider {
    Q_OBJECT

public:
    using QSlider::QSlider;

    void SetMaximum(int maximum)
    {
        if (maximum >= minimum())
            setMaximum(maximum);
    }
    void SetPosition(int position) { setValue(position); }
    int Position() const { return value(); }
};
