#pragma once

#include "audio/WaveViewModel.h"

#include <QColor>
#include <QLineF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace murmurix::shell {
class DependencyContainer;
}

namespace murmurix::views {

/// The live waveform of the recording screen: on every frame it feeds the recorder's level and
/// pause state to its WaveViewModel and strokes the bars the model lays out, mirrored so that
/// the newest bar sits at the right-hand edge and older ones run to the left.
///
/// QML drives it: `frame()` on every display frame while it is shown and the recorder records,
/// `reset()` whenever it comes on screen. Main thread only.
class RecordingWaveView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murmurix::shell::DependencyContainer* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(float level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)

public:
    /// One bar as it is drawn, before the mirroring.
    struct Stroke {
        QLineF line;
        double opacity = 1;
        double width = 0;
        audio::WaveViewModel::BarColor color = audio::WaveViewModel::BarColor::secondaryText;
    };

    explicit RecordingWaveView(QQuickItem* parent = nullptr);

    shell::DependencyContainer* services() const { return services_; }
    void setServices(shell::DependencyContainer* services);
    float level() const { return level_; }
    void setLevel(float level);
    bool paused() const { return paused_; }
    void setPaused(bool paused);

    /// Advances the model to now with the current level and size, and redraws.
    Q_INVOKABLE void frame();
    /// Forgets the recorded bars.
    Q_INVOKABLE void reset() { model_.reset(); }

    const audio::WaveViewModel& model() const { return model_; }

    /// The strokes of `bars` on a canvas `height` high: each centred on its bar, its length the
    /// bar's height clamped to 0.001 ... 1 times the canvas height, its opacity the height / 0.1
    /// (at most 1).
    static std::vector<Stroke> strokes(const std::vector<audio::WaveViewModel::BarData>& bars, double height);

    void paint(QPainter* painter) override;

signals:
    void servicesChanged();
    void levelChanged();
    void pausedChanged();

private:
    QColor colorOf(audio::WaveViewModel::BarColor color) const;

    shell::DependencyContainer* services_ = nullptr;
    audio::WaveViewModel model_;
    float level_ = 0;
    bool paused_ = false;
};

} // namespace murmurix::views
