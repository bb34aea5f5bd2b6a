// Build tool: renders the application icon's SVG to the PNG sizes of the
// hicolor theme.  render_icon SVG OUTDIR SIZE... writes OUTDIR/SIZE.png.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  // Select the offscreen platform before QGuiApplication is built, because the platform plugin is
  // chosen in its constructor; without it the tool would need a display to run.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Exit code 2 is used for bad arguments (too few, or a bad size) and 1 for an unreadable SVG or
  // a failed write.
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_icon SVG OUTDIR SIZE...\n");
    return 2;
  }
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "render_icon: %s is not a valid SVG\n", argv[1]);
    return 1;
  }
  // Sizes start at argv[3]. A bad size stops the run, but the PNGs already written for earlier
  // sizes stay in OUTDIR.
  for (int i = 3; i < argc; ++i) {
    // toInt gives 0 for text that is not a number, so the range check below refuses it.
    const int size = QByteArray(argv[i]).toInt();
    if (size < 8 || size > 1024) {
      std::fprintf(stderr, "render_icon: bad size %s\n", argv[i]);
      return 2;
    }
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // Start fully transparent so any area the SVG leaves unpainted stays clear. render() scales
    // the SVG to the whole square image.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p);
    p.end();
    const QString out = QString::fromLocal8Bit(argv[2]) + "/" + QString::number(size) + ".png";
    if (!img.save(out, "PNG")) {
      std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(out));
      return 1;
    }
  }
  return 0;
}
