#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace kestrel {

// The icon-theme file (relative to the theme's folder) that draws one of the screens' symbol names;
// empty for a name the table does not know.
QString symbolIconFile(const QString& symbolName);

// Draws a symbol name's icon `pixelSize` pixels square in one colour; a null image when the name is
// unknown or the icon theme is missing.
QImage renderSymbol(const QString& symbolName, int pixelSize, const QColor& color);

// "image://symbol/<rrggbb>/<symbol name>" for QML images.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace kestrel
