// Shared pieces of the window tests: one QApplication per test program (on the
// offscreen platform that ctest selects), a user who answers the message boxes
// and a script that answers modal dialogs.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "RecordedDialogs.h"
#include "TestEnv.h"
#include "PellDialogs.h"

inline QApplication& visualApp() {
  static int argc = 1;
  static char name[] = "pellvisual_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Points the folders a tool program writes (its registry, home, settings, temp and
// runtime folders) into Root, private to the test (0700).
inline void privateToolFolders(const QTemporaryDir& root) {
  for (const char* name : {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
    const QString dir = root.filePath(QString::fromLatin1(name).toLower());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, QFile::encodeName(dir));
  }
}

// Answers the file and folder dialogs with Answer while it lives and keeps what
// was asked: the offered name or folder, the filter, the default extension and
// the folder an open dialog starts in.
class AnsweredFileDialogs : public TPellDialogs {
 public:
  AnsweredFileDialogs() { InstallPellDialogs(this); }
  ~AnsweredFileDialogs() override { InstallPellDialogs(nullptr); }
  AnsweredFileDialogs(const AnsweredFileDialogs&) = delete;
  AnsweredFileDialogs& operator=(const AnsweredFileDialogs&) = delete;

  bool OpenDialogExecute(QString& fileName, const QString& f, const QString&, const QString& dir, QStringList*) override {
    filter = f;
    initialDir = dir;
    return answered(fileName);
  }
  bool SaveDialogExecute(QString& fileName, const QString& f, const QString& defaultExt) override {
    filter = f;
    ext = defaultExt;
    return answered(fileName);
  }
  bool BrowseDirectoryExecute(QString& dir, const QString&, QObject*) override { return answered(dir); }

  QString asked, filter, ext, initialDir, answer;

 private:
  bool answered(QString& value) {
    asked = value;
    value = answer;
    return true;
  }
};

// Answers the modal windows that open while it lives, one step per window in order:
// each step gets the window (a dialog or message box) and closes it somehow.
class ModalScript {
 public:
  using Step = std::function<void(QWidget*)>;
  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    visualApp();
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w || w == last_ || next_ >= steps_.size()) return;
      // The box of work waiting for the network (kBackgroundBoxName of
      // BackgroundCall.h) is not one of the window's dialogs.
      if (w->objectName() == QLatin1String("ID_BackgroundCall")) return;
      last_ = w;
      seen.push_back(w->objectName());
      steps_[next_++](w);
    });
    timer_.start();
  }
  size_t Done() const { return next_; }
  std::vector<QString> seen;

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  QPointer<QWidget> last_;
  QTimer timer_;
};

// True iff Label shows a literal "&": a mnemonic ("&P", not the escaped "&&") on
// a label with no buddy is drawn as it stands.
inline bool showsLiteralAmpersand(const QLabel* label) {
  QString text = label->text();
  text.remove(QStringLiteral("&&"));
  return !label->buddy() && label->textFormat() != Qt::RichText && text.contains(QLatin1Char('&'));
}

// The texts of Root's labels that show a literal "&".
inline QStringList literalAmpersandLabels(const QWidget* root) {
  QStringList found;
  for (const QLabel* label : root->findChildren<QLabel*>())
    if (showsLiteralAmpersand(label)) found << label->text();
  return found;
}

// The texts of List's rows, top down.
inline QStringList texts(const QListWidget* list) {
  QStringList all;
  for (int i = 0; i < list->count(); ++i) all << list->item(i)->text();
  return all;
}

template <class T>
T* child(QWidget* w, const char* name) {
  return w->findChild<T*>(QLatin1String(name));
}
