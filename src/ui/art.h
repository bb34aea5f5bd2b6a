// Pictures for the main window, drawn in code with QPainter.
//
// Nothing here reads an image file: every picture is painted on demand
// (antialiased) and cached until the application object goes away.  All
// functions must be called from the GUI thread once a QGuiApplication
// exists (Qt refuses to make any QPixmap, even a null one, before).
// Out-of-range inputs never crash: they give a neutral picture instead.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

namespace zz::art {

// Pages of the main window, in button order.
inline constexpr int kPageCount = 6;  // 0 Status, 1 Setup, 2 F/W Upgrade,
                                      // 3 E-mail, 4 About, 5 SMART

// Sizes of the fixed pictures.
inline constexpr QSize kPageButtonSize{150, 52};
inline constexpr QSize kEnclosureTabSize{64, 40};
inline constexpr QSize kDiskSize{120, 150};
inline constexpr QSize kEnclosureSize{360, 200};
inline constexpr QSize kLogButtonSize{96, 32};
inline constexpr QSize kDiskTabSize{84, 32};

// The name shown on a page button ("Status", "Setup", "F/W Upgrade",
// "E-mail", "About", "SMART"); empty for a page outside 0..5.
QString PageName(int page);

// Page button: an icon glyph in a dark disc followed by the page name.
// Highlighted = yellow face and border, plain = white face.  A page
// outside 0..5 gives a blank plain button.
QPixmap PageButton(int page, bool highlighted);

// Enclosure tab picture: a small two-bay enclosure front.  The device
// label ("Device1"/"Device2") is not drawn in; the caller sets it as text.
// Selected = yellow backing, otherwise white.
QPixmap EnclosureTab(bool selected);

// SMART page tab of member disk 0 ("HDD1") or 1 ("HDD2"): a drive front
// and the name.  Selected = yellow face, otherwise white.  Any other disk
// number gives the HDD1 tab.
QPixmap DiskTab(int disk, bool selected);

// One disk bay for the status page: a drive carrier front.
enum class DiskLook { Present, Absent, Failed, Rebuilding };
QPixmap Disk(DiskLook look);

// The two-bay enclosure front used on the status page, with two empty
// bay openings.
QPixmap Enclosure();

// Where a Disk() picture goes inside Enclosure() for bay 0 or 1
// (kDiskSize, in Enclosure() coordinates); a null rect for other bays.
QRect EnclosureBayRect(int bay);

// Page background: a dark slate gradient with a faint diagonal pattern.
// An empty size gives a null pixmap; very large sizes are clamped.
QPixmap Background(const QSize& size);

// The "Event Log" button picture, with a list glyph.
QPixmap LogButton();

// Application icon (enclosure glyph), holding 64x64 and 32x32 pixmaps.
QIcon AppIcon();

}  // namespace zz::art
