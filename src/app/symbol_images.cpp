/*
 * Draws the screens' symbol names as single-colour icons from the installed Adwaita theme.
 * requestImage splits the id into colour and name, and renderSymbol looks the name up in the
 * table, locates the file, renders and recolours it. A failure at one of these steps gives a null
 * image.
 */
#include "app/symbol_images.h"

#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QStandardPaths>
#include <array>
#include <utility>

namespace kestrel {

namespace {

// The one place where the screens' symbol names meet the desktop icon theme.
constexpr std::array<std::pair<const char*, const char*>, 11> kSymbolIcons{{
    {"exclamationmark.triangle", "status/dialog-warning-symbolic.svg"},
    {"arrow.down.circle", "places/folder-download-symbolic.svg"},
    {"iphone.slash", "status/network-cellular-offline-symbolic.svg"},
    {"gearshape", "emblems/emblem-system-symbolic.svg"},
    {"arrow.clockwise", "actions/view-refresh-symbolic.svg"},
    {"xmark", "ui/window-close-symbolic.svg"},
    {"square.and.arrow.down", "actions/document-save-symbolic.svg"},
    {"arrow.counterclockwise", "actions/object-rotate-left-symbolic.svg"},
    {"checkmark", "actions/object-select-symbolic.svg"},
    {"trash", "places/user-trash-symbolic.svg"},
    // The navigation stack's back button.
    {"chevron.backward", "actions/go-previous-symbolic.svg"},
}};

// Searches the user's data folder before the system ones and gives an empty string when none has
// the file.
QString themeFile(const QString& relative) {
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("icons/Adwaita/scalable/") + relative);
}

}  // namespace

QString symbolIconFile(const QString& symbolName) {
    for (const auto& [symbol, file] : kSymbolIcons) {
        if (symbolName == QLatin1String(symbol)) return QString::fromLatin1(file);
    }
    return {};
}

QImage renderSymbol(const QString& symbolName, int pixelSize, const QColor& color) {
    const QString relative = symbolIconFile(symbolName);
    if (relative.isEmpty() || pixelSize <= 0) return {};
    const QString path = themeFile(relative);
    if (path.isEmpty()) return {};
    QImageReader reader(path);
    // Has to be set before read(), so that the SVG is drawn at this size instead of being scaled
    // afterwards as a bitmap.
    reader.setScaledSize(QSize(pixelSize, pixelSize));
    QImage icon = reader.read();
    if (icon.isNull()) return {};
    icon = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Symbolic icons are one shape in one colour: keep the shape, paint it in ours.
    {
        // The block ends the painter before the image is returned.
        QPainter painter(&icon);
        // SourceIn takes the colour from the fill and multiplies it by the alpha already there:
        // transparent pixels stay transparent and smoothed edges stay soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(icon.rect(), color);
    }
    return icon;
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    // "ff8800/trash" gives the colour #ff8800 and the name "trash"; plain "trash" is drawn in
    // white, as is a name whose colour does not parse.
    const QColor color = slash > 0 ? QColor(QLatin1Char('#') + id.left(slash)) : QColor(Qt::white);
    const QString name = slash > 0 ? id.mid(slash + 1) : id;
    // Icons are square, so the longer side counts: a request for 24 × 16 gives 24 pixels. Without
    // a valid size it is 32.
    const int pixels = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 32;
    QImage image = renderSymbol(name, pixels, color.isValid() ? color : QColor(Qt::white));
    if (size) *size = image.size();
    return image;
}

}  // namespace kestrel
