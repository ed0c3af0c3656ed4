// The "Error Map" window: where the current iterate (or the transform's collage) is
// far from the target, per pixel or per child block, in a perceptual colour map with
// its scale.
#pragma once

#include <QImage>
#include <functional>
#include <optional>

#include "app/ToolWindow.h"
#include "coding/ErrorMap.h"

class QComboBox;
class QLabel;
class CDib;
class CIFSM;

// What a map is made from; any may be missing.
struct ErrorMapInputs {
    const CIFSM* model = nullptr;
    const CDib* target = nullptr;   // a coding image, or null
    const CDib* iterate = nullptr;  // the shown iterate, a coding image, or null
};

class CErrorMapWnd : public CToolWindow {
public:
    CErrorMapWnd();

    // Where Refresh takes its images from.
    std::function<ErrorMapInputs()> m_inputs;

    // Makes the map anew from the inputs, or says what it lacks.
    void Refresh();

    ErrorMeasure Measure() const;
    void SetMeasure(ErrorMeasure measure);  // and refreshes
    // The map shown, absent when there is none.
    const std::optional<ErrorMap>& Map() const { return m_map; }
    // The picture shown: the map with its scale (null without a map).
    const QImage& Picture() const { return m_picture; }
    // The line under the picture: what is measured and its largest value, or why
    // there is no map.
    QString Note() const;

private:
    QComboBox* m_pMeasure;
    QLabel* m_pPicture;
    QLabel* m_pNote;
    std::optional<ErrorMap> m_map;
    QImage m_picture;
};
