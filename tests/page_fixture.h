// The main window over a core with its feature services, on the simulated
// bus with a manual clock, for the tests of the window's pages.  Message
// boxes are recorded instead of shown.  With ZZ_SHOT_DIR set, Shot() saves
// a picture of the window there (to look at the pages as a user would).
#pragma once

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QString>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "ui/main_window.h"

namespace zz::testing {

struct Box {
  std::string caption, text;
  MessageKind kind;
};

struct WindowRig : CoreRig {
  std::unique_ptr<MainWindow> form;
  std::vector<Box> boxes;
  MessageKind lastKind = MessageKind::None;

  // Creates the core with its services and the window; `pump` lets the
  // commands run the window's events, as in the program.
  void Open(bool pump = false) {
    Create();
    core->InstallFeatureServices(dir.filePath("settings.ini").toStdString());
    core->SetMessagePumpEnabled(pump);
    QObject::connect(core.get(), &Core::message,
                     [this](const QString&, const QString&, MessageKind k) { lastKind = k; });
    form = std::make_unique<MainWindow>(*core);
    form->showMessage = [this](const QString& caption, const QString& text) {
      boxes.push_back({caption.toStdString(), text.toStdString(), lastKind});
    };
    form->resize(900, 640);
    form->show();
  }
  void BootAll() {
    Boot();
    QApplication::processEvents();
  }

  template <class T>
  T* Find(const char* name) {
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string Panel(int i) {
    return Find<QLabel>(("StatusPanel" + std::to_string(i)).c_str())->text().toStdString();
  }

  static void Press(QWidget* w, QEvent::Type type = QEvent::MouseButtonPress) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // A click on a page button (Image_Sts ... Image_SMART).
  void ShowPage(const char* button) {
    Press(Find<QWidget>(button));
    QApplication::processEvents();
  }

  void Shot(const char* name) {
    const char* dirName = std::getenv("ZZ_SHOT_DIR");
    if (!dirName || !*dirName) return;
    QDir().mkpath(dirName);
    form->grab().save(QDir(dirName).filePath(QString(name) + ".png"));
  }
};

}  // namespace zz::testing
