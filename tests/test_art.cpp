// Pictures drawn in code: sizes, highlight colours, distinct disk looks
// and tolerance of out-of-range inputs.
#include "ui/art.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace zz::art;

namespace {

// Converts the whole pixmap to an image on each call.
QColor At(const QPixmap& pm, int x, int y) { return pm.toImage().pixelColor(x, y); }

}  // namespace

TEST(Art, PageButtonsHaveTheButtonSize) {
    for (int page = 0; page < kPageCount; ++page) {
        for (bool hi : {false, true}) {
            const QPixmap pm = PageButton(page, hi);
            ASSERT_FALSE(pm.isNull());
            EXPECT_EQ(pm.size(), QSize(150, 52));
        }
    }
}

TEST(Art, HighlightedButtonIsYellowPlainIsWhite) {
    for (int page = 0; page < kPageCount; ++page) {
        // Near the top right corner there is only the face of the button.
        const QColor hi = At(PageButton(page, true), 140, 10);
        const QColor lo = At(PageButton(page, false), 140, 10);
        // The thresholds test the colour loosely: yellow is red above 200, green above 170 and
        // blue below 140; white is every channel above 230.
        EXPECT_GT(hi.red(), 200);
        EXPECT_GT(hi.green(), 170);
        EXPECT_LT(hi.blue(), 140) << "highlighted face should be yellow";
        EXPECT_GT(lo.red(), 230);
        EXPECT_GT(lo.green(), 230);
        EXPECT_GT(lo.blue(), 230) << "plain face should be white";
        // Beyond the sampled corner, the two states must also differ as whole images.
        EXPECT_NE(PageButton(page, true).toImage(), PageButton(page, false).toImage());
    }
}

TEST(Art, PagesAreDistinct) {
    // Each unordered pair of pages is compared once.
    for (int a = 0; a < kPageCount; ++a)
        for (int b = a + 1; b < kPageCount; ++b)
            EXPECT_NE(PageButton(a, false).toImage(), PageButton(b, false).toImage());
}

TEST(Art, OutOfRangePageIsABlankPlainButton) {
    // The list includes both int extremes. Each must give the very image of page -1 unhighlighted,
    // so the requested highlight is ignored, which the white blue channel at the sampled point
    // confirms.
    for (int page : {-1, 6, 1000, -2147483647 - 1, 2147483647}) {
        const QPixmap pm = PageButton(page, true);
        ASSERT_FALSE(pm.isNull());
        EXPECT_EQ(pm.size(), QSize(150, 52));
        EXPECT_EQ(pm.toImage(), PageButton(-1, false).toImage());
        EXPECT_GT(At(pm, 140, 10).blue(), 230);
    }
    EXPECT_TRUE(PageName(6).isEmpty());
    EXPECT_EQ(PageName(2), QStringLiteral("F/W Upgrade"));
}

TEST(Art, DiskLooksArePairwiseDifferent) {
    const DiskLook looks[] = {DiskLook::Present, DiskLook::Absent, DiskLook::Failed,
                              DiskLook::Rebuilding};
    // Every look is 120×150, the size of a bay from EnclosureBayRect, and all six pairs of the
    // four looks must differ.
    for (DiskLook l : looks) EXPECT_EQ(Disk(l).size(), QSize(120, 150));
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            EXPECT_NE(Disk(looks[a]).toImage(), Disk(looks[b]).toImage()) << a << " vs " << b;
    // Unknown values fall back to a picture rather than crashing.
    EXPECT_FALSE(Disk(static_cast<DiskLook>(42)).isNull());
}

TEST(Art, OtherPictures) {
    EXPECT_EQ(EnclosureTab(true).size(), QSize(64, 40));
    EXPECT_NE(EnclosureTab(true).toImage(), EnclosureTab(false).toImage());
    EXPECT_EQ(Enclosure().size(), QSize(360, 200));
    EXPECT_EQ(LogButton().size(), QSize(96, 32));
    // Both bays lie inside the 360×200 enclosure picture without overlapping, and bay 2 gives a
    // null rectangle.
    for (int bay : {0, 1}) {
        const QRect r = EnclosureBayRect(bay);
        EXPECT_EQ(r.size(), QSize(120, 150));
        EXPECT_TRUE(QRect(QPoint(0, 0), QSize(360, 200)).contains(r));
    }
    EXPECT_TRUE(EnclosureBayRect(2).isNull());
    EXPECT_FALSE(EnclosureBayRect(0).intersects(EnclosureBayRect(1)));

    // A zero or negative size yields a null pixmap. For widths 10 to 190 in steps of 10, the width
    // asked for is kept.
    EXPECT_EQ(Background(QSize(300, 200)).size(), QSize(300, 200));
    EXPECT_TRUE(Background(QSize(0, 10)).isNull());
    EXPECT_TRUE(Background(QSize(-5, -5)).isNull());
    for (int w = 10; w < 200; w += 10) EXPECT_EQ(Background(QSize(w, 20)).width(), w);

    const QIcon icon = AppIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(64, 64)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

TEST(Art, RepeatedCallsAreCached) {
    // An equal cacheKey means the same pixmap is returned again rather than drawn anew.
    EXPECT_EQ(PageButton(3, true).cacheKey(), PageButton(3, true).cacheKey());
    EXPECT_EQ(Enclosure().cacheKey(), Enclosure().cacheKey());
}
