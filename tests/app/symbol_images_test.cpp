/*
 * Checks that symbol names resolve to an icon file and draw as a square image in the requested
 * colour. Names without an icon must give an empty path and a null image.
 */
#include <gtest/gtest.h>

#include <QColor>

#include "app/symbol_images.h"

namespace kestrel {
namespace {

// Every symbol name the screens use draws an icon of the theme, in the colour asked for.
TEST(SymbolImages, EveryScreenSymbolDrawsInItsColour) {
    const char* names[] = {"exclamationmark.triangle", "arrow.down.circle", "iphone.slash",
                           "gearshape",                "arrow.clockwise",   "xmark",
                           "square.and.arrow.down",    "arrow.counterclockwise", "checkmark",
                           "chevron.backward",         "trash"};
    const QColor green(0x30, 0xd1, 0x58);
    for (const char* name : names) {
        ASSERT_FALSE(symbolIconFile(QString::fromLatin1(name)).isEmpty()) << name;
        const QImage image = renderSymbol(QString::fromLatin1(name), 24, green);
        ASSERT_EQ(image.size(), QSize(24, 24)) << name;
        int opaque = 0;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                // Pixels on a shape's edge can be partly transparent and their colour rounded, so
                // the exact comparison is kept to fully opaque ones.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), green.rgb()) << name;
                }
            }
        }
        // A blank image would never reach the colour check above, so this minimum is what makes it
        // fail.
        EXPECT_GT(opaque, 10) << name;
    }
}

TEST(SymbolImages, UnknownNamesDrawNothing) {
    EXPECT_TRUE(symbolIconFile(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_TRUE(renderSymbol(QStringLiteral("no.such.symbol"), 24, Qt::white).isNull());
    // A known name with size zero, so the null image comes from the size.
    EXPECT_TRUE(renderSymbol(QStringLiteral("xmark"), 0, Qt::white).isNull());
}

}  // namespace
}  // namespace kestrel
