#pragma once

#include <QQuickWindow>
#include <QString>

#include <vector>

namespace murmurix::screenshots {

/// The contrast of one thing a window shows that carries meaning, measured on its pixels.
struct ContrastReading {
    QString what;
    /// Against what lies right behind it: 1 (unseen) to 21 (black on white).
    double ratio = 1;
    /// 4.5 for text; 3 for a large title (24 px, or 19 px bold), a symbol, an image, a spinner
    /// and each part of a switch.
    double needed = 4.5;

    bool enough() const { return ratio >= needed; }
};

/// Reads every shown, enabled text (but a colour emoji), text editor, image, spinner and switch
/// (its track, and its knob against the track) of `window` as it is drawn now; while a modal
/// dialog is open only the dialog's. Each is hidden for a moment and the window drawn again: the pixels that change
/// are its own, and the same pixels without it are its ground. Its ratio is the third highest
/// of its pixels' ratios, what its solid strokes show. Things wholly covered are left out.
std::vector<ContrastReading> readContrast(QQuickWindow& window);

/// Where `window` shows a spinner: those places change from one drawing to the next by themselves.
QList<QRect> spinnerAreas(QQuickWindow& window);

/// Reads `window` and prints, for the picture named `picture`, each reading that falls short
/// (to standard error) and the lowest one (to standard output); false when one falls short.
bool reportContrast(QQuickWindow& window, const QString& picture);

} // namespace murmurix::screenshots
