/*
 * Paints the program's artwork in code: page buttons, enclosure and disk tabs, the four disk
 * carrier looks, the enclosure front, the window background, the log button and the application
 * icon. Each public function builds a key from a Kind and a few small parameters. Cached paints
 * into a transparent antialiased ARGB image only when that key is missing, then keeps the pixmap
 * in one process-wide hash. Without a QGuiApplication nothing is painted and null pixmaps are
 * returned. The hash and the icon are dropped through a post routine when the application object
 * is destroyed, and Background keeps at most eight window sizes at a time.
 */
#include "ui/art.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zz::art {
namespace {

// ---------------------------------------------------------------- palette

const QColor kInk(0x1e, 0x28, 0x33);          // text on light faces
const QColor kSlateDeep(0x1b, 0x22, 0x2a);    // recesses
const QColor kSlateEdge(0x14, 0x1a, 0x20);    // outlines on dark
const QColor kBadge(0x2e, 0x41, 0x55);        // glyph disc on buttons
const QColor kYellowTop(0xff, 0xe2, 0x6e);
const QColor kYellow(0xf4, 0xc4, 0x22);
const QColor kYellowEdge(0xa8, 0x80, 0x05);
const QColor kYellowGlyph(0xff, 0xd8, 0x4d);
const QColor kWhiteBottom(0xe6, 0xeb, 0xf0);
const QColor kWhiteEdge(0x93, 0xa0, 0xad);
const QColor kGreen(0x39, 0xd3, 0x5f);
const QColor kRed(0xe5, 0x3e, 0x3e);
const QColor kAmber(0xf5, 0x9b, 0x16);
const QColor kGrey(0x8d, 0x97, 0xa2);

// ------------------------------------------------------------------ cache

enum class Kind : quint64 { Page = 1, Tab, Disk, Enclosure, Background, Log, DiskTab };

// Packs the kind into the top 8 bits, the low 24 bits of a into bits 28 to 51, and the low 28 bits
// of b into bits 0 to 27. For example, highlighted page 2 gives (1<<56)|(2<<28)|1. Wider
// parameters would collide, which is why Background clamps its sizes.
quint64 Key(Kind kind, quint64 a = 0, quint64 b = 0) {
    return (static_cast<quint64>(kind) << 56) | ((a & 0xffffffu) << 28) |
           (b & 0xfffffffu);
}

// There is one instance per process, held as a function-local static in State.
struct Store {
    QHash<quint64, QPixmap> pixmaps;
    QIcon icon;
    bool cleanupRegistered = false;
};

Store& State() {
    static Store store;
    return store;
}

// Pixmaps must not outlive the application object: drop them when it goes.
void DropAll() {
    State().pixmaps.clear();
    State().icon = QIcon();
    // Resetting the mark lets a later application object register the cleanup again.
    State().cleanupRegistered = false;
}

QHash<quint64, QPixmap>& Cache() {
    Store& s = State();
    // Registers DropAll only once per application object, on the first cache access.
    if (!s.cleanupRegistered) {
        qAddPostRoutine(DropAll);
        s.cleanupRegistered = true;
    }
    return s.pixmaps;
}

// This is false when there is no application object or only a non-GUI one, since pixmaps need a
// GUI application.
bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

template <typename Paint>
QPixmap Cached(quint64 key, QSize size, Paint&& paint) {
    // Without a GUI, nothing is painted or cached.
    if (!HaveGui()) return {};
    auto& cache = Cache();
    // On a hit the stored pixmap is returned and the paint callback is never called, so a key must
    // fully identify what gets painted.
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        paint(p);
    }
    QPixmap pm = QPixmap::fromImage(img);
    cache.insert(key, pm);
    return pm;
}

// ------------------------------------------------------------------ fonts

QFont UiFont(qreal px, bool bold) {
    // Starts from the application font and swaps its families for a fallback list. The pixel size
    // is rounded and kept at least 1.
    QFont f = QGuiApplication::font();
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

// Largest font from `startPx` down to `minPx` whose text fits `width`;
// at each size the condensed face is tried before going smaller.
QFont FitFont(const QString& text, qreal width, int startPx, int minPx, bool bold) {
    // The loop stops above minPx. With 15 down to 9, sizes 15 to 10 are tried plain and then
    // condensed, and size 9 is returned plain even if the text still does not fit.
    for (int px = startPx; px > minPx; --px) {
        QFont f = UiFont(px, bold);
        if (QFontMetricsF(f).horizontalAdvance(text) <= width) return f;
        f.setStretch(QFont::Condensed);
        if (QFontMetricsF(f).horizontalAdvance(text) <= width) return f;
    }
    return UiFont(minPx, bold);
}

// ---------------------------------------------------------------- helpers

QColor Alpha(QColor c, int a) {
    c.setAlpha(a);
    return c;
}

QPointF Polar(QPointF c, qreal r, qreal deg) {
    const qreal a = deg * std::numbers::pi / 180.0;
    // Angles run counter-clockwise from 3 o'clock. y is subtracted because screen y grows
    // downward, so 90 degrees at radius 10 around (0,0) gives (0,-10), above the centre.
    return {c.x() + r * std::cos(a), c.y() - r * std::sin(a)};
}

// A round indicator LED with a soft glow; `on` = lit.
void Led(QPainter& p, QPointF c, qreal r, const QColor& color, bool on) {
    // Saving and restoring leaves the caller's pen and brush as they were.
    p.save();
    p.setPen(Qt::NoPen);
    if (on) {
        // The glow reaches 2.6 radii and is drawn first, so the bezel and body cover its centre.
        QRadialGradient glow(c, r * 2.6);
        glow.setColorAt(0.0, Alpha(color, 150));
        glow.setColorAt(0.45, Alpha(color, 60));
        glow.setColorAt(1.0, Alpha(color, 0));
        p.setBrush(glow);
        p.drawEllipse(c, r * 2.6, r * 2.6);
    }
    // bezel
    p.setBrush(kSlateEdge);
    p.drawEllipse(c, r + 1.2, r + 1.2);
    // The gradient focus is offset up and left, which lights the body from the upper left.
    QRadialGradient body(c - QPointF(r * 0.35, r * 0.35), r * 1.4);
    if (on) {
        body.setColorAt(0.0, color.lighter(160));
        body.setColorAt(0.5, color);
        body.setColorAt(1.0, color.darker(150));
    } else {
        body.setColorAt(0.0, QColor(0x6a, 0x73, 0x7d));
        body.setColorAt(1.0, QColor(0x3a, 0x41, 0x49));
    }
    p.setBrush(body);
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(255, 255, 255, on ? 170 : 60));
    // A small pale ellipse up and left gives the lens its highlight, and it is dimmer when the LED
    // is off.
    p.drawEllipse(c + QPointF(-r * 0.32, -r * 0.36), r * 0.32, r * 0.24);
    p.restore();
}

// A circular arrow (rebuild / sync) centred in `box`.
void CircularArrow(QPainter& p, const QRectF& box, const QColor& color, qreal width) {
    const QPointF c = box.center();
    // The radius is shrunk by 0.6 pen widths so the stroke stays inside box.
    const qreal r = std::min(box.width(), box.height()) / 2.0 - width * 0.6;
    const qreal start = 105.0;   // degrees, counter-clockwise from 3 o'clock
    const qreal sweep = -285.0;  // drawn clockwise
    const QRectF arcBox(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath arc;
    arc.arcMoveTo(arcBox, start);
    // The arc ends 8 degrees early so the round cap does not poke out past the arrow head.
    arc.arcTo(arcBox, start, sweep + 8.0);  // stop short; the head covers the rest
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arc);
    // Arrow head at the end of the sweep, pointing along the clockwise travel.
    const qreal a = (start + sweep) * std::numbers::pi / 180.0;
    const QPointF travel(std::sin(a), std::cos(a));
    const QPointF outward(std::cos(a), -std::sin(a));
    const QPointF end = Polar(c, r, start + sweep);
    const QPointF tip = end + travel * (width * 1.1);
    const QPointF base = end - travel * (width * 0.9);
    QPolygonF head;
    // The tip lies 1.1 widths ahead of the arc end, and the base lies 0.9 widths behind it with
    // half-width 1.45 widths.
    head << tip << base + outward * (width * 1.45) << base - outward * (width * 1.45);
    p.setPen(QPen(color, width * 0.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPolygon(head);
    p.restore();
}

// A small two-bay enclosure glyph inside `r` (tab picture, app icon).
void EnclosureGlyph(QPainter& p, const QRectF& r, bool detailed) {
    p.save();
    // Every measure scales with the rectangle's height, so the glyph is the same at tab and icon
    // sizes.
    const qreal s = r.height();
    const qreal radius = s * 0.14;
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0.0, QColor(0x4a, 0x58, 0x68));
    body.setColorAt(1.0, QColor(0x2a, 0x33, 0x3e));
    p.setPen(QPen(kSlateEdge, std::max<qreal>(1.0, s / 40.0)));
    p.setBrush(body);
    p.drawRoundedRect(r, radius, radius);

    // Two vertical bays side by side, a narrow control strip on the right.
    const qreal pad = s * 0.13;
    const qreal strip = r.width() * 0.16;
    const qreal gap = s * 0.07;
    // Two bays share what is left after padding on both sides, the strip and the gap. For the
    // 48x26 tab glyph, pad is 3.38, strip 7.68 and gap 1.82, which gives bays 15.87 wide and 19.24
    // high.
    const qreal bayW = (r.width() - 2 * pad - strip - gap) / 2.0;
    const qreal bayH = r.height() - 2 * pad;
    for (int i = 0; i < 2; ++i) {
        QRectF bay(r.left() + pad + i * (bayW + gap), r.top() + pad, bayW, bayH);
        p.setPen(Qt::NoPen);
        p.setBrush(kSlateDeep);
        p.drawRoundedRect(bay, radius * 0.5, radius * 0.5);
        QRectF carrier = bay.adjusted(s * 0.035, s * 0.035, -s * 0.035, -s * 0.035);
        QLinearGradient cg(carrier.topLeft(), carrier.bottomLeft());
        cg.setColorAt(0.0, QColor(0x66, 0x76, 0x88));
        cg.setColorAt(1.0, QColor(0x47, 0x54, 0x63));
        p.setBrush(cg);
        p.drawRoundedRect(carrier, radius * 0.4, radius * 0.4);
        // Vent slots are added only when detailed is set. The tab always asks for them, the icon
        // only at 48 px and above.
        if (detailed) {
            // vent slots
            p.setBrush(Alpha(kSlateEdge, 150));
            const qreal slotH = std::max<qreal>(1.0, s * 0.035);
            for (int k = 0; k < 3; ++k) {
                QRectF slot(carrier.left() + carrier.width() * 0.2,
                            carrier.top() + carrier.height() * (0.42 + 0.13 * k),
                            carrier.width() * 0.6, slotH);
                p.drawRoundedRect(slot, slotH / 2, slotH / 2);
            }
        }
        // The LED radius never drops below 1.2 px, so it stays visible at small sizes.
        const qreal ledR = std::max<qreal>(1.2, s * 0.055);
        Led(p, QPointF(carrier.right() - ledR * 2.0, carrier.top() + ledR * 2.2), ledR, kGreen,
            true);
    }
    // power LED on the control strip
    const QPointF pc(r.right() - pad * 0.5 - strip / 2.0, r.bottom() - pad - strip * 0.35);
    Led(p, pc, std::max<qreal>(1.2, s * 0.05), QColor(0x6c, 0xb8, 0xff), true);
    p.restore();
}

// ----------------------------------------------------------- page glyphs
// Each draws in `b` (a square) with colour `fg`; `bg` is the colour
// underneath, for cut-outs.

void GlyphStatus(QPainter& p, const QRectF& b, const QColor& fg, const QColor&) {
    // The lambda maps fractions of the square to points, so the trace scales with b.
    auto at = [&](qreal x, qreal y) { return QPointF(b.left() + x * b.width(), b.top() + y * b.height()); };
    QPolygonF line;
    line << at(0.0, 0.55) << at(0.24, 0.55) << at(0.34, 0.22) << at(0.50, 0.86)
         << at(0.62, 0.36) << at(0.70, 0.55) << at(1.0, 0.55);
    p.setPen(QPen(fg, b.width() * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
}

// Draws a gear with 8 teeth. Each tooth adds four points: the inner radius at plus or minus 14
// degrees and the outer radius at plus or minus 8.5 degrees around 90 + 45k.
void GlyphSetup(QPainter& p, const QRectF& b, const QColor& fg, const QColor&) {
    const QPointF c = b.center();
    const qreal ro = b.width() * 0.50;
    const qreal ri = b.width() * 0.36;
    QPolygonF gear;
    const int teeth = 8;
    for (int k = 0; k < teeth; ++k) {
        const qreal a = 90.0 + k * 360.0 / teeth;
        gear << Polar(c, ri, a - 14.0) << Polar(c, ro, a - 8.5) << Polar(c, ro, a + 8.5)
             << Polar(c, ri, a + 14.0);
    }
    // Repeating the first point closes the outline.
    gear << gear.first();
    QPainterPath path;
    // With odd-even fill, the circle added next becomes a hole through the gear.
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(gear);
    path.addEllipse(c, b.width() * 0.15, b.width() * 0.15);
    p.setPen(QPen(fg, b.width() * 0.03, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fg);
    p.drawPath(path);
}

// Pins sit at 20, 50 and 80 percent along each side of the chip.
void GlyphFirmware(QPainter& p, const QRectF& b, const QColor& fg, const QColor& bg) {
    // A chip with pins, an upward arrow cut into it.
    const qreal w = b.width();
    QRectF chip(b.left() + w * 0.2, b.top() + w * 0.2, w * 0.6, w * 0.6);
    p.setPen(QPen(fg, w * 0.075, Qt::SolidLine, Qt::RoundCap));
    for (int k = 0; k < 3; ++k) {
        const qreal t = chip.left() + chip.width() * (0.2 + 0.3 * k);
        const qreal u = chip.top() + chip.height() * (0.2 + 0.3 * k);
        p.drawLine(QPointF(t, b.top() + w * 0.04), QPointF(t, chip.top()));
        p.drawLine(QPointF(t, chip.bottom()), QPointF(t, b.bottom() - w * 0.04));
        p.drawLine(QPointF(b.left() + w * 0.04, u), QPointF(chip.left(), u));
        p.drawLine(QPointF(chip.right(), u), QPointF(b.right() - w * 0.04, u));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    p.drawRoundedRect(chip, w * 0.08, w * 0.08);
    // arrow
    const QPointF c = chip.center();
    const qreal aw = chip.width();
    QPolygonF arrow;
    arrow << QPointF(c.x(), chip.top() + aw * 0.14) << QPointF(c.x() + aw * 0.32, c.y() - aw * 0.02)
          << QPointF(c.x() + aw * 0.12, c.y() - aw * 0.02)
          << QPointF(c.x() + aw * 0.12, chip.bottom() - aw * 0.14)
          << QPointF(c.x() - aw * 0.12, chip.bottom() - aw * 0.14)
          << QPointF(c.x() - aw * 0.12, c.y() - aw * 0.02)
          << QPointF(c.x() - aw * 0.32, c.y() - aw * 0.02);
    // The arrow is filled with the colour underneath and has no pen, so it reads as cut out of the
    // chip, which is what the bg parameter is for.
    p.setBrush(bg);
    p.drawPolygon(arrow);
}

void GlyphMail(QPainter& p, const QRectF& b, const QColor& fg, const QColor&) {
    const qreal w = b.width();
    QRectF env(b.left() + w * 0.02, b.top() + w * 0.18, w * 0.96, w * 0.64);
    const qreal pw = w * 0.09;
    p.setPen(QPen(fg, pw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(env, w * 0.07, w * 0.07);
    QPolygonF flap;
    flap << env.topLeft() + QPointF(pw * 0.9, pw * 0.9)
         << QPointF(env.center().x(), env.top() + env.height() * 0.58)
         << env.topRight() + QPointF(-pw * 0.9, pw * 0.9);
    p.drawPolyline(flap);
}

// Draws an "i": a dot above a stem that has a left serif at the top and a foot at the bottom.
void GlyphAbout(QPainter& p, const QRectF& b, const QColor& fg, const QColor&) {
    const qreal w = b.width();
    const QPointF c = b.center();
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    p.drawEllipse(QPointF(c.x(), b.top() + w * 0.13), w * 0.12, w * 0.12);
    QPainterPath stem;
    stem.moveTo(c.x() - w * 0.22, b.top() + w * 0.36);
    stem.lineTo(c.x() + w * 0.10, b.top() + w * 0.36);
    stem.lineTo(c.x() + w * 0.10, b.top() + w * 0.84);
    stem.lineTo(c.x() + w * 0.22, b.top() + w * 0.84);
    stem.lineTo(c.x() + w * 0.22, b.top() + w * 0.98);
    stem.lineTo(c.x() - w * 0.24, b.top() + w * 0.98);
    stem.lineTo(c.x() - w * 0.24, b.top() + w * 0.84);
    stem.lineTo(c.x() - w * 0.10, b.top() + w * 0.84);
    stem.lineTo(c.x() - w * 0.10, b.top() + w * 0.49);
    stem.lineTo(c.x() - w * 0.22, b.top() + w * 0.49);
    stem.closeSubpath();
    p.drawPath(stem);
}

// The arc runs from 200 degrees clockwise to -20 degrees, with ticks at 150, 90 and 30 degrees and
// the needle at 52 degrees.
void GlyphSmart(QPainter& p, const QRectF& b, const QColor& fg, const QColor&) {
    // A health gauge: arc with ticks, needle towards "good".
    const qreal w = b.width();
    const QPointF c(b.center().x(), b.top() + w * 0.60);
    const qreal r = w * 0.46;
    QRectF arcBox(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath arc;
    arc.arcMoveTo(arcBox, 200.0);
    arc.arcTo(arcBox, 200.0, -220.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(fg, w * 0.10, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(arc);
    p.setPen(QPen(fg, w * 0.07, Qt::SolidLine, Qt::RoundCap));
    for (qreal a : {150.0, 90.0, 30.0}) p.drawLine(Polar(c, r * 0.62, a), Polar(c, r * 0.75, a));
    p.setPen(QPen(fg, w * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, Polar(c, r * 0.70, 52.0));
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    p.drawEllipse(c, w * 0.11, w * 0.11);
}

using GlyphFn = void (*)(QPainter&, const QRectF&, const QColor&, const QColor&);
// The table is indexed by page number in the same order as the cases of PageName.
constexpr GlyphFn kGlyphs[kPageCount] = {GlyphStatus, GlyphSetup, GlyphFirmware,
                                         GlyphMail,   GlyphAbout, GlyphSmart};

// Light rounded face used by page buttons and tabs.
void Face(QPainter& p, const QRectF& r, qreal radius, bool highlighted) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (highlighted) {
        g.setColorAt(0.0, kYellowTop);
        g.setColorAt(1.0, kYellow);
        p.setPen(QPen(kYellowEdge, 1.4));
    } else {
        g.setColorAt(0.0, Qt::white);
        g.setColorAt(1.0, kWhiteBottom);
        p.setPen(QPen(kWhiteEdge, 1.0));
    }
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    // inner top light
    p.setPen(QPen(QColor(255, 255, 255, highlighted ? 150 : 255), 1.0));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.3), QPointF(r.right() - radius, r.top() + 1.3));
}

void PaintPageButton(QPainter& p, int page, bool highlighted) {
    // A 0.75 px inset keeps the 1.5 px stroke inside the pixmap.
    const QRectF r(0.75, 0.75, kPageButtonSize.width() - 1.5, kPageButtonSize.height() - 1.5);
    Face(p, r, 9.0, highlighted);
    // An out-of-range page, which is the blank slot PageButton uses, gets only the face.
    if (page < 0 || page >= kPageCount) return;

    // glyph disc
    const QPointF dc(27.0, r.center().y());
    const qreal dr = 18.0;
    QRadialGradient disc(dc - QPointF(0, dr * 0.5), dr * 1.6);
    disc.setColorAt(0.0, kBadge.lighter(125));
    disc.setColorAt(1.0, kBadge.darker(115));
    p.setPen(QPen(highlighted ? kYellowEdge : QColor(0x22, 0x30, 0x3e), 1.0));
    p.setBrush(disc);
    p.drawEllipse(dc, dr, dr);
    const qreal gs = 20.0;
    const QColor fg = highlighted ? kYellowGlyph : Qt::white;
    kGlyphs[page](p, QRectF(dc.x() - gs / 2, dc.y() - gs / 2, gs, gs), fg, kBadge);

    // name
    const QString name = PageName(page);
    // The name starts 8 px right of the disc (27 + 18 + 8 = 53) and ends 6 px before the face's
    // right edge.
    const QRectF textBox(dc.x() + dr + 8.0, r.top(), r.right() - (dc.x() + dr + 8.0) - 6.0, r.height());
    // Tries 15 px down to 9 px, so long names shrink instead of being clipped.
    p.setFont(FitFont(name, textBox.width(), 15, 9, true));
    p.setPen(kInk);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, name);
}

// Carrier front shared by the disk looks (everything but Absent).
void Carrier(QPainter& p, const QRectF& r, const QColor& led) {
    // shadow
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRoundedRect(r.translated(0, 1.5), 7, 7);

    QLinearGradient g(r.topLeft(), r.topRight());
    g.setColorAt(0.0, QColor(0x55, 0x64, 0x75));
    g.setColorAt(0.5, QColor(0x60, 0x70, 0x82));
    g.setColorAt(1.0, QColor(0x4a, 0x57, 0x66));
    p.setPen(QPen(kSlateEdge, 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, 7, 7);
    p.setPen(QPen(QColor(255, 255, 255, 45), 1.0));
    p.drawLine(QPointF(r.left() + 7, r.top() + 1.5), QPointF(r.right() - 7, r.top() + 1.5));

    // top strip: label plate and LED
    QRectF plate(r.left() + 10, r.top() + 10, r.width() - 44, 18);
    p.setPen(QPen(QColor(0x2c, 0x35, 0x40), 1.0));
    p.setBrush(QColor(0x3c, 0x48, 0x55));
    p.drawRoundedRect(plate, 3, 3);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(plate.left() + 6, plate.center().y() - 3),
               QPointF(plate.right() - 14, plate.center().y() - 3));
    p.drawLine(QPointF(plate.left() + 6, plate.center().y() + 3),
               QPointF(plate.right() - 28, plate.center().y() + 3));
    Led(p, QPointF(r.right() - 17, plate.center().y()), 5.0, led, true);

    // vent slots
    p.setPen(Qt::NoPen);
    const int cols = 4, rows = 6;
    // gx spaces the four columns so the first slot starts 12 px inside the left edge and the last
    // ends 12 px inside the right edge.
    const qreal slotW = 14, slotH = 4, gx = (r.width() - 24 - cols * slotW) / (cols - 1);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            QRectF slot(r.left() + 12 + col * (slotW + gx), r.top() + 40 + row * 11, slotW, slotH);
            p.setBrush(QColor(0x1e, 0x25, 0x2d));
            p.drawRoundedRect(slot, 2, 2);
            p.setBrush(QColor(255, 255, 255, 30));
            // A faint 1 px line below each slot gives it a lit lower lip.
            p.drawRect(QRectF(slot.left() + 2, slot.bottom(), slot.width() - 4, 1));
        }
    }

    // handle / latch at the bottom
    QRectF handle(r.left() + 8, r.bottom() - 32, r.width() - 16, 24);
    QLinearGradient hg(handle.topLeft(), handle.bottomLeft());
    hg.setColorAt(0.0, QColor(0x6c, 0x7c, 0x8e));
    hg.setColorAt(1.0, QColor(0x3f, 0x4b, 0x58));
    p.setPen(QPen(kSlateEdge, 1.0));
    p.setBrush(hg);
    p.drawRoundedRect(handle, 5, 5);
    QRectF grip(handle.left() + handle.width() * 0.3, handle.center().y() - 3, handle.width() * 0.4, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x24, 0x2c, 0x35));
    p.drawRoundedRect(grip, 3, 3);
}

// A round status badge over the carrier's vents.
void Badge(QPainter& p, QPointF c, qreal r, const QColor& fill, const QColor& ring) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 80));
    p.drawEllipse(c + QPointF(0, 1.5), r + 1, r + 1);
    p.setPen(QPen(ring, 2.0));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
}

void PaintDisk(QPainter& p, DiskLook look) {
    // The height is reduced by 4.5 instead of 3, which leaves room below the body for the shadow
    // Carrier draws 1.5 px lower.
    const QRectF r(1.5, 1.5, kDiskSize.width() - 3.0, kDiskSize.height() - 4.5);
    // The status badge and the EMPTY text are centred 70 px below the carrier top.
    const QPointF mid(r.center().x(), r.top() + 70);
    switch (look) {
        case DiskLook::Present:
            Carrier(p, r, kGreen);
            return;
        case DiskLook::Failed: {
            Carrier(p, r, kRed);
            p.setPen(QPen(Alpha(kRed, 200), 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 6, 6);
            Badge(p, mid, 22, kRed, QColor(255, 255, 255, 230));
            p.setPen(QPen(Qt::white, 5.0, Qt::SolidLine, Qt::RoundCap));
            // The cross arms reach 8.5 px from the centre on each axis, inside the 22 px badge.
            const qreal d = 8.5;
            p.drawLine(mid + QPointF(-d, -d), mid + QPointF(d, d));
            p.drawLine(mid + QPointF(d, -d), mid + QPointF(-d, d));
            return;
        }
        case DiskLook::Rebuilding:
            Carrier(p, r, kAmber);
            Badge(p, mid, 22, QColor(0x22, 0x2a, 0x33), QColor(0x8a, 0x96, 0xa3));
            // The 31 px arrow box is centred on the badge, so the 4.2 px stroke fits inside its 22
            // px radius.
            CircularArrow(p, QRectF(mid.x() - 15.5, mid.y() - 15.5, 31, 31), kAmber, 4.2);
            return;
        case DiskLook::Absent:
        // Any look without its own case is drawn as an empty bay.
        default: {
            // empty bay: dark recess, dashed outline, unlit LED
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0.0, QColor(0x12, 0x17, 0x1d, 235));
            g.setColorAt(1.0, QColor(0x1e, 0x25, 0x2d, 235));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRoundedRect(r, 7, 7);
            QPen dash(kGrey, 1.6, Qt::CustomDashLine, Qt::RoundCap);
            dash.setDashPattern({4.0, 3.0});
            p.setPen(dash);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 5, 5);
            // guide rails
            p.setPen(QPen(QColor(0x3a, 0x44, 0x50), 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(r.left() + 12, r.top() + 40), QPointF(r.left() + 12, r.bottom() - 20));
            p.drawLine(QPointF(r.right() - 12, r.top() + 40), QPointF(r.right() - 12, r.bottom() - 20));
            Led(p, QPointF(r.right() - 17, r.top() + 19), 5.0, kGrey, false);
            p.setFont(UiFont(13, true));
            p.setPen(kGrey);
            p.drawText(QRectF(r.left(), mid.y() - 12, r.width(), 24), Qt::AlignCenter,
                       QStringLiteral("EMPTY"));
            return;
        }
    }
}

// The two bays are 120x150 each in enclosure pixmap coordinates. EnclosureBayRect returns these
// same rectangles.
constexpr QRect kBays[2] = {QRect(22, 25, 120, 150), QRect(156, 25, 120, 150)};

void PaintEnclosure(QPainter& p) {
    const QRectF r(1.5, 1.5, kEnclosureSize.width() - 3.0, kEnclosureSize.height() - 4.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(r.translated(0, 2), 12, 12);

    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0.0, QColor(0x4a, 0x57, 0x67));
    body.setColorAt(0.08, QColor(0x3c, 0x48, 0x56));
    body.setColorAt(1.0, QColor(0x28, 0x31, 0x3b));
    p.setPen(QPen(kSlateEdge, 1.5));
    p.setBrush(body);
    p.drawRoundedRect(r, 12, 12);
    p.setPen(QPen(QColor(255, 255, 255, 50), 1.0));
    p.drawLine(QPointF(r.left() + 12, r.top() + 1.5), QPointF(r.right() - 12, r.top() + 1.5));

    // bay openings: a dark recess with a shaded top edge
    for (int i = 0; i < 2; ++i) {
        // Each opening extends 4 px beyond its bay rectangle on every side.
        const QRectF bay = QRectF(kBays[i]).adjusted(-4, -4, 4, 4);
        p.setPen(QPen(QColor(255, 255, 255, 35), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bay.adjusted(-1, -1, 1, 1.5), 9, 9);
        QLinearGradient rec(bay.topLeft(), bay.bottomLeft());
        rec.setColorAt(0.0, QColor(0x0c, 0x10, 0x14));
        rec.setColorAt(0.12, kSlateDeep);
        rec.setColorAt(1.0, QColor(0x20, 0x27, 0x30));
        p.setPen(QPen(kSlateEdge, 1.2));
        p.setBrush(rec);
        p.drawRoundedRect(bay, 8, 8);
        // bay number under the opening
        p.setFont(UiFont(11, true));
        p.setPen(QColor(0xb5, 0xc0, 0xcb));
        // The bay number fills the band between the opening's bottom and the body's bottom.
        p.drawText(QRectF(bay.left(), bay.bottom() + 1, bay.width(), r.bottom() - bay.bottom() - 2),
                   Qt::AlignCenter, QStringLiteral("BAY %1").arg(i + 1));
    }

    // control strip on the right: name, power button
    const QRectF strip(kBays[1].right() + 12, r.top() + 16, r.right() - kBays[1].right() - 24, r.height() - 32);
    p.setPen(QPen(QColor(0x1e, 0x25, 0x2d), 1.0));
    p.setBrush(QColor(0x30, 0x3a, 0x45));
    p.drawRoundedRect(strip, 6, 6);
    // Both labels are fitted to the strip width less 10 px, starting from 18 px and 13 px.
    p.setFont(FitFont(QStringLiteral("ZAVI"), strip.width() - 10, 18, 8, true));
    p.setPen(Qt::white);
    p.drawText(QRectF(strip.left(), strip.top() + 10, strip.width(), 22), Qt::AlignCenter,
               QStringLiteral("ZAVI"));
    p.setFont(FitFont(QStringLiteral("ZAR"), strip.width() - 10, 13, 8, false));
    p.setPen(QColor(0xc8, 0xd2, 0xdc));
    p.drawText(QRectF(strip.left(), strip.top() + 32, strip.width(), 18), Qt::AlignCenter,
               QStringLiteral("ZAR"));
    p.setPen(QPen(QColor(0x55, 0x63, 0x72), 1.0));
    p.drawLine(QPointF(strip.left() + 10, strip.top() + 58), QPointF(strip.right() - 10, strip.top() + 58));

    // power button with a soft blue ring and the power symbol
    const QPointF pc(strip.center().x(), strip.bottom() - 30);
    const qreal pr = 15.0;
    QRadialGradient halo(pc, pr * 1.8);
    halo.setColorAt(0.0, QColor(0x6c, 0xb8, 0xff, 90));
    halo.setColorAt(1.0, QColor(0x6c, 0xb8, 0xff, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(pc, pr * 1.8, pr * 1.8);
    QLinearGradient btn(pc - QPointF(0, pr), pc + QPointF(0, pr));
    btn.setColorAt(0.0, QColor(0x5a, 0x68, 0x78));
    btn.setColorAt(1.0, QColor(0x2e, 0x37, 0x42));
    p.setPen(QPen(QColor(0x8c, 0xc8, 0xff), 1.8));
    p.setBrush(btn);
    p.drawEllipse(pc, pr, pr);
    const qreal sr = pr * 0.5;
    const QRectF sb(pc.x() - sr, pc.y() - sr, 2 * sr, 2 * sr);
    QPainterPath ring;  // open at the top
    // An arc from 120 degrees sweeping 300 degrees leaves a 60-degree gap centred on 12 o'clock,
    // and the line drawn next passes through that gap.
    ring.arcMoveTo(sb, 120);
    ring.arcTo(sb, 120, 300);
    p.setPen(QPen(QColor(0xdf, 0xef, 0xff), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(ring);
    p.drawLine(QPointF(pc.x(), pc.y() - sr - 2), QPointF(pc.x(), pc.y() - 1));

    // screws in the corners
    for (QPointF s : {QPointF(r.left() + 9, r.top() + 9), QPointF(r.right() - 9, r.top() + 9),
                      QPointF(r.left() + 9, r.bottom() - 9), QPointF(r.right() - 9, r.bottom() - 9)}) {
        QRadialGradient sg(s - QPointF(1, 1), 4);
        sg.setColorAt(0.0, QColor(0x8a, 0x96, 0xa3));
        sg.setColorAt(1.0, QColor(0x3a, 0x44, 0x4f));
        p.setPen(QPen(kSlateEdge, 0.8));
        p.setBrush(sg);
        p.drawEllipse(s, 3.2, 3.2);
        p.setPen(QPen(QColor(0x25, 0x2d, 0x36), 1.0));
        p.drawLine(s + QPointF(-1.8, 1.8), s + QPointF(1.8, -1.8));
    }
}

// The enclosure glyph sits in a fixed 48x26 box at (8,7), whatever the selection.
void PaintTab(QPainter& p, bool selected) {
    const QRectF r(0.75, 0.75, kEnclosureTabSize.width() - 1.5, kEnclosureTabSize.height() - 1.5);
    Face(p, r, 7.0, selected);
    EnclosureGlyph(p, QRectF(8, 7, 48, 26), true);
}

// A small drive front and the member's name ("HDD1", "HDD2").
void PaintDiskTab(QPainter& p, int disk, bool selected) {
    const QRectF r(0.75, 0.75, kDiskTabSize.width() - 1.5, kDiskTabSize.height() - 1.5);
    Face(p, r, 7.0, selected);
    const QRectF drive(9, 8, 16, r.height() - 15);
    p.setPen(QPen(kInk, 1.1));
    p.setBrush(QColor(0x60, 0x70, 0x82));
    p.drawRoundedRect(drive, 2.5, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? QColor(0x4c, 0xd9, 0x64) : QColor(0xc8, 0xd2, 0xdc));
    p.drawEllipse(QPointF(drive.center().x(), drive.bottom() - 3.5), 1.8, 1.8);
    // Any disk other than 1 is labelled HDD1.
    const QString name = disk == 1 ? QStringLiteral("HDD2") : QStringLiteral("HDD1");
    const QRectF textBox(drive.right() + 6, r.top(), r.right() - drive.right() - 10, r.height());
    p.setFont(FitFont(name, textBox.width(), 14, 8, true));
    p.setPen(kInk);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, name);
}

void PaintBackground(QPainter& p, QSize size) {
    const QRectF r(QPointF(0, 0), QSizeF(size));
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, QColor(0x34, 0x40, 0x4e));
    g.setColorAt(1.0, QColor(0x1f, 0x26, 0x2e));
    p.fillRect(r, g);
    // faint diagonal hatch
    p.setPen(QPen(QColor(255, 255, 255, 9), 1.0));
    const int step = 7;
    // Starting d at minus the height lets lines that begin left of the image still cover its
    // lower-left part. Each line drops at 45 degrees across the full height, 7 px apart.
    const int span = size.width() + size.height();
    for (int d = -size.height(); d < span; d += step)
        p.drawLine(QPointF(d, 0), QPointF(d + size.height(), size.height()));
    // soft light from the upper left
    QRadialGradient light(QPointF(r.width() * 0.2, 0), std::max(r.width(), r.height()) * 0.9);
    light.setColorAt(0.0, QColor(0x9c, 0xb6, 0xd0, 40));
    light.setColorAt(1.0, QColor(0x9c, 0xb6, 0xd0, 0));
    p.fillRect(r, light);
}

// Three bullets with bars, at 18, 50 and 82 percent of the height.
void ListGlyph(QPainter& p, const QRectF& b, const QColor& fg) {
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    for (int k = 0; k < 3; ++k) {
        const qreal y = b.top() + b.height() * (0.18 + 0.32 * k);
        p.drawEllipse(QPointF(b.left() + 1.8, y), 1.8, 1.8);
        p.drawRoundedRect(QRectF(b.left() + 5.5, y - 1.1, b.width() - 5.5, 2.2), 1.1, 1.1);
    }
}

void PaintLogButton(QPainter& p) {
    const QRectF r(0.75, 0.75, kLogButtonSize.width() - 1.5, kLogButtonSize.height() - 1.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, QColor(0x52, 0x61, 0x72));
    g.setColorAt(1.0, QColor(0x35, 0x40, 0x4d));
    p.setPen(QPen(kSlateEdge, 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, 7, 7);
    p.setPen(QPen(QColor(255, 255, 255, 55), 1.0));
    p.drawLine(QPointF(r.left() + 7, r.top() + 1.3), QPointF(r.right() - 7, r.top() + 1.3));
    ListGlyph(p, QRectF(r.left() + 9, r.center().y() - 7, 14, 14), Qt::white);
    const QString text = QStringLiteral("Event Log");
    // The text starts 28 px in, past the 14 px list glyph at 9 px, and stops 6 px short of the
    // right edge.
    const QRectF tb(r.left() + 28, r.top(), r.right() - r.left() - 28 - 6, r.height());
    p.setFont(FitFont(text, tb.width(), 13, 8, true));
    p.setPen(Qt::white);
    p.drawText(tb, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// This image is not stored in the hash; AppIcon keeps the result in Store's icon instead. The
// painter is ended before conversion.
QPixmap IconPixmap(int s) {
    if (!HaveGui()) return {};
    QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // steel-blue tile so the dark enclosure shows on any panel colour
    const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
    QLinearGradient g(tile.topLeft(), tile.bottomLeft());
    g.setColorAt(0.0, QColor(0x5d, 0x8c, 0xbd));
    g.setColorAt(1.0, QColor(0x2f, 0x55, 0x80));
    p.setPen(QPen(QColor(0x1c, 0x33, 0x4d), std::max(1.0, s / 40.0)));
    p.setBrush(g);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);
    const qreal h = s * 0.52;
    // The 64 px icon gets vent slots and the 32 px one does not.
    EnclosureGlyph(p, QRectF(s * 0.12, (s - h) / 2.0 + s * 0.02, s * 0.76, h), s >= 48);
    p.end();
    return QPixmap::fromImage(img);
}

}  // namespace

// Any number outside 0 to 5 gives an empty string.
QString PageName(int page) {
    switch (page) {
        case 0: return QStringLiteral("Status");
        case 1: return QStringLiteral("Setup");
        case 2: return QStringLiteral("F/W Upgrade");
        case 3: return QStringLiteral("E-mail");
        case 4: return QStringLiteral("About");
        case 5: return QStringLiteral("SMART");
        default: return {};
    }
}

QPixmap PageButton(int page, bool highlighted) {
    const bool valid = page >= 0 && page < kPageCount;
    // Every invalid page shares the slot kPageCount and is forced unhighlighted, so they share a
    // single cache entry with a blank face.
    const int slot = valid ? page : kPageCount;  // one blank plain button
    if (!valid) highlighted = false;
    return Cached(Key(Kind::Page, static_cast<quint64>(slot), highlighted ? 1 : 0),
                  kPageButtonSize, [&](QPainter& p) { PaintPageButton(p, slot, highlighted); });
}

QPixmap EnclosureTab(bool selected) {
    return Cached(Key(Kind::Tab, selected ? 1 : 0), kEnclosureTabSize,
                  [&](QPainter& p) { PaintTab(p, selected); });
}

QPixmap DiskTab(int disk, bool selected) {
    // Normalising first makes every value except 1 share HDD1's cache entry.
    const int d = disk == 1 ? 1 : 0;
    return Cached(Key(Kind::DiskTab, static_cast<quint64>(d), selected ? 1 : 0), kDiskTabSize,
                  [&](QPainter& p) { PaintDiskTab(p, d, selected); });
}

QPixmap Disk(DiskLook look) {
    // Unknown enum values are mapped to Absent before keying, so they do not create extra cache
    // entries.
    DiskLook l = look;
    switch (look) {
        case DiskLook::Present:
        case DiskLook::Absent:
        case DiskLook::Failed:
        case DiskLook::Rebuilding: break;
        default: l = DiskLook::Absent; break;
    }
    return Cached(Key(Kind::Disk, static_cast<quint64>(l)), kDiskSize,
                  [&](QPainter& p) { PaintDisk(p, l); });
}

QPixmap Enclosure() {
    return Cached(Key(Kind::Enclosure), kEnclosureSize, [](QPainter& p) { PaintEnclosure(p); });
}

QRect EnclosureBayRect(int bay) {
    if (bay < 0 || bay > 1) return {};
    return kBays[bay];
}

QPixmap Background(const QSize& size) {
    if (size.width() <= 0 || size.height() <= 0) return {};
    // Clamping to 8192 keeps both sides within Key's 24 and 28 bit fields and caps the image size.
    // The returned pixmap is then smaller than a larger request.
    const QSize s(std::min(size.width(), 8192), std::min(size.height(), 8192));
    // Window resizes ask for many sizes: keep only a handful.
    static int stored = 0;
    const quint64 key = Key(Kind::Background, static_cast<quint64>(s.width()),
                            static_cast<quint64>(s.height()));
    if (!Cache().contains(key) && ++stored > 8) {
        for (auto it = Cache().begin(); it != Cache().end();) {
            // The top byte of a key is its kind, as packed by Key.
            if ((it.key() >> 56) == static_cast<quint64>(Kind::Background))
                it = Cache().erase(it);
            else
                ++it;
        }
        stored = 1;
    }
    return Cached(key, s, [&](QPainter& p) { PaintBackground(p, s); });
}

QPixmap LogButton() {
    return Cached(Key(Kind::Log), kLogButtonSize, [](QPainter& p) { PaintLogButton(p); });
}

QIcon AppIcon() {
    if (!HaveGui()) return {};
    // Calling Cache makes sure DropAll will also release the icon.
    Cache();  // registers the cleanup
    QIcon& icon = State().icon;
    // The icon is built once, with 64 px and 32 px pixmaps, and reused until DropAll clears it.
    if (icon.isNull()) {
        icon.addPixmap(IconPixmap(64));
        icon.addPixmap(IconPixmap(32));
    }
    return icon;
}

}  // namespace zz::art
