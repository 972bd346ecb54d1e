/*
 * Keeps two display choices in step with QSettings and works out the picture's size and place in
 * its box. The settings are read once, at construction; each setter then writes the store before
 * it signals a change. The geometry functions hold no state: placement takes its scale from
 * pictureScale.
 */
#include "app/desktop_display.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

namespace kestrel {

DesktopDisplaySetting::DesktopDisplaySetting(QObject* parent) : QObject(parent) {
    const QSettings settings;
    fullScreen_ = settings.value(QLatin1String(kFullScreenKey), false).toBool();
    scaling_ = settings.value(QLatin1String(kPictureScalingKey), 0).toInt();
}

void DesktopDisplaySetting::setFullScreen(bool on) {
    QSettings().setValue(QLatin1String(kFullScreenKey), on);
    if (fullScreen_ == on) return;
    fullScreen_ = on;
    emit fullScreenChanged();
}

void DesktopDisplaySetting::setPictureScaling(int raw) {
    QSettings().setValue(QLatin1String(kPictureScalingKey), raw);
    if (scaling_ == raw) return;
    scaling_ = raw;
    emit pictureScalingChanged();
}

double pictureScale(double boxWidth, double boxHeight, double pictureWidth, double pictureHeight, bool sharp,
                    double devicePixelRatio) {
    const double fit = std::min(boxWidth / pictureWidth, boxHeight / pictureHeight);
    if (!sharp || devicePixelRatio <= 0) return fit;
    // The tiny addition keeps a product that rounding left just under a whole number from losing a
    // multiple. A 256 by 240 picture in 800 by 600 at ratio 1.5 fits at 2.5; 3.75 becomes 3, and
    // the scale 2.
    const double whole = std::floor(fit * devicePixelRatio + 1e-9);
    return whole >= 1 ? whole / devicePixelRatio : fit;
}

QRectF picturePlacement(double boxWidth, double boxHeight, double pictureWidth, double pictureHeight, bool sharp,
                        double devicePixelRatio) {
    const double scale = pictureScale(boxWidth, boxHeight, pictureWidth, pictureHeight, sharp, devicePixelRatio);
    const double w = pictureWidth * scale;
    const double h = pictureHeight * scale;
    const double fit = std::min(boxWidth / pictureWidth, boxHeight / pictureHeight);
    // Must stay the same test as in pictureScale, whose result does not tell which case it took.
    const bool whole = sharp && devicePixelRatio > 0 && std::floor(fit * devicePixelRatio + 1e-9) >= 1;
    if (!whole) return QRectF((boxWidth - w) / 2, 0, w, h);
    // Rounds in device pixels: 289 spare at ratio 1 gives 145, not 144.5.
    const auto centred = [&](double room) { return std::round(room / 2 * devicePixelRatio) / devicePixelRatio; };
    return QRectF(centred(boxWidth - w), centred(boxHeight - h), w, h);
}

}  // namespace kestrel
