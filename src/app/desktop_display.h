#pragma once

#include <QObject>
#include <QRectF>

namespace kestrel {

inline constexpr const char* kFullScreenKey = "fullScreen";
inline constexpr const char* kPictureScalingKey = "pictureScaling";

// How the picture fills its box: as large as fits (the watch's way), or the largest whole
// multiple of its pixels, so that every one of them is drawn the same size.
enum class PictureScaling { fit = 0, sharp = 1 };

// The desktop's display settings, off and "fit" until chosen: full screen (F11 or the settings
// screen) and the picture's scaling. One instance per process.
class DesktopDisplaySetting final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(int pictureScaling READ pictureScaling WRITE setPictureScaling NOTIFY pictureScalingChanged)
    Q_PROPERTY(bool sharpScaling READ sharpScaling NOTIFY pictureScalingChanged)

public:
    explicit DesktopDisplaySetting(QObject* parent = nullptr);

    bool fullScreen() const { return fullScreen_; }
    void setFullScreen(bool on);
    Q_INVOKABLE void toggleFullScreen() { setFullScreen(!fullScreen_); }
    // A stored value other than 1 counts as fit.
    int pictureScaling() const { return scaling_; }
    void setPictureScaling(int raw);
    bool sharpScaling() const { return scaling_ == static_cast<int>(PictureScaling::sharp); }

signals:
    void fullScreenChanged();
    void pictureScalingChanged();

private:
    bool fullScreen_ = false;
    int scaling_ = 0;
};

// The scale of a picture of the given size drawn in a box: the largest that fits, or with sharp
// scaling the largest whole number of device pixels per picture pixel that fits (never below the
// fitting scale when even one device pixel per pixel does not fit).
double pictureScale(double boxWidth, double boxHeight, double pictureWidth, double pictureHeight, bool sharp,
                    double devicePixelRatio);

// Where that picture goes in a box at (0, 0): centred across, and at the top as on the watch; with
// sharp scaling at a whole multiple, which mostly leaves a border all round (as in a full screen),
// centred both ways, on whole device pixels.
QRectF picturePlacement(double boxWidth, double boxHeight, double pictureWidth, double pictureHeight, bool sharp,
                        double devicePixelRatio);

}  // namespace kestrel
