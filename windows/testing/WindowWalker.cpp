// A user who tries everything, loaded into a windowed program under test
// (LD_PRELOAD, with PELL_WINDOW_WALK=1). When the program's QApplication exists it
// waits for the program's main window, then presses every enabled button, menu
// item and page of it in turn, answering every box and dialog that opens (the
// escape answer, else the default one), and at the end the window's own
// "Ukončit" (or its close button). The program itself decides how it ends.
//
// What it did goes to the standard output, one line each, flushed at once so that
// a program that aborts leaves its last step behind:
//   STEP <what was pressed>      BOX <text of an answered message box>
//   CLASH <window>: Alt+<key> <text> | <text>   (two visible controls, one key)
//   QUIT <what ends the program>
// Controls whose text names something that leaves the program's private folders
// (help pages and folders opened on the desktop, services installed or started,
// connection tests, another program run to its end) are not pressed:
// PELL_WINDOW_WALK_SKIP lists more texts or object names, "|" between.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdio>
#include <functional>

namespace {

void say(const QString& kind, const QString& text) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  std::printf("%s %s\n", kind.toUtf8().constData(), line.toUtf8().constData());
  std::fflush(stdout);
}

// A control's text as the user reads it: no mnemonic marks, no trailing dots.
QString plain(QString text) {
  text.remove(QLatin1Char('&'));
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text.trimmed();
}

QChar mnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return text[i + 1].toUpper();
  }
  return {};
}

bool isQuit(const QString& text) {
  const QString t = plain(text);
  return t == QStringLiteral("Ukončit") || t == QStringLiteral("Konec") || t == QStringLiteral("Zavřít");
}

bool isSkipped(const QString& text, const QString& name) {
  static const QStringList skipped = [] {
    QStringList list{QStringLiteral("Nápověda"),      QStringLiteral("nstalovat"),        QStringLiteral("službu"),
                     QStringLiteral("Test připojení"), QStringLiteral("Otestovat"),        QStringLiteral("Vytvořit zástupce"),
                     QStringLiteral("Otevřít složku"), QStringLiteral("BT_ExportAdd")};
    const QString more = qEnvironmentVariable("PELL_WINDOW_WALK_SKIP");
    if (!more.isEmpty()) list << more.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    return list;
  }();
  const QString t = plain(text);
  for (const QString& s : skipped)
    if (t.contains(s, Qt::CaseInsensitive) || name == s) return true;
  return false;
}

class TWindowWalker : public QObject {
 public:
  explicit TWindowWalker(QObject* application) : QObject(application) {
    answerer_.setInterval(20);
    connect(&answerer_, &QTimer::timeout, this, &TWindowWalker::answerBoxes);
    answerer_.start();
    stepper_.setSingleShot(true);
    stepper_.setInterval(0);
    connect(&stepper_, &QTimer::timeout, this, &TWindowWalker::step);
    stepper_.start();
  }

 private:
  QTimer answerer_, stepper_;
  QPointer<QWidget> main_;
  QSet<QString> done_;
  bool busy_ = false;
  bool quitting_ = false;
  int steps_ = 0;

  static bool isBox(QWidget* w) { return qobject_cast<QMessageBox*>(w) || qobject_cast<QFileDialog*>(w); }

  QWidget* findMain() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || isBox(w) || qobject_cast<QMenu*>(w) || w->windowType() == Qt::ToolTip) continue;
      // A dialog opened by the window's own start (a box, a login) is answered first.
      if (QApplication::activeModalWidget() && QApplication::activeModalWidget() != w) continue;
      return w;
    }
    return nullptr;
  }

  // Every box or dialog other than the main window is answered as soon as it shows.
  void answerBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w == main_ || !w->isVisible()) continue;
      auto* dialog = qobject_cast<QDialog*>(w);
      // A box may come before the window (a start that fails); other dialogs only
      // once the window is known, which may be a dialog itself.
      if (!dialog || (!main_ && !qobject_cast<QMessageBox*>(dialog))) continue;
      checkAccelerators(dialog);
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        QStringList buttons;
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        say(QStringLiteral("BOX"), QStringLiteral("%1 [%2]").arg(box->text(), buttons.join(QLatin1Char('|'))));
        // While walking, the answer that keeps the program going (a start that
        // asks whether to end is told no); when ending, the default, which ends it.
        QAbstractButton* answer = quitting_ ? box->defaultButton() : box->escapeButton();
        if (!answer && !quitting_) answer = box->button(QMessageBox::No);
        if (!answer) answer = quitting_ ? box->escapeButton() : box->defaultButton();
        if (!answer && !box->buttons().isEmpty()) answer = box->buttons().first();
        if (answer) {
          answer->click();
          continue;
        }
      } else {
        say(QStringLiteral("DIALOG"), dialog->objectName() + QLatin1Char(' ') + dialog->windowTitle());
        // A dialog's own pages are walked too, then it is cancelled.
        if (auto* tabs = dialog->findChild<QTabWidget*>()) {
          for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            checkAccelerators(dialog);
          }
        }
      }
      dialog->reject();
    }
  }

  // The visible controls of Window with a mnemonic: two of one key are reported.
  void checkAccelerators(QWidget* window) {
    QHash<QChar, QString> seen;
    QSet<QString> reported;
    const auto add = [&](const QString& text) {
      const QChar key = mnemonic(text);
      if (key.isNull()) return;
      if (const auto other = seen.constFind(key); other != seen.constEnd()) {
        const QString line = QStringLiteral("%1: Alt+%2 %3 | %4").arg(window->objectName(), key, *other, text);
        if (!reported.contains(line)) say(QStringLiteral("CLASH"), line);
        reported << line;
        return;
      }
      seen.insert(key, text);
    };
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
      if (b->isVisible() && !qobject_cast<QTabBar*>(b->parentWidget())) add(b->text());
    }
    for (QLabel* l : window->findChildren<QLabel*>()) {
      if (l->isVisible() && l->buddy()) add(l->text());
    }
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
      if (g->isVisible() && g->isCheckable()) add(g->title());
    }
    for (QTabBar* t : window->findChildren<QTabBar*>()) {
      if (!t->isVisible()) continue;
      for (int i = 0; i < t->count(); ++i) add(t->tabText(i));
    }
    for (QMenuBar* m : window->findChildren<QMenuBar*>()) {
      if (!m->isVisible()) continue;
      for (QAction* a : m->actions()) add(a->text());
    }
    // Each menu is a window of its own.
    for (QMenu* menu : window->findChildren<QMenu*>()) {
      QHash<QChar, QString> inMenu;
      for (QAction* a : menu->actions()) {
        const QChar key = mnemonic(a->text());
        if (key.isNull() || !a->isVisible()) continue;
        if (inMenu.contains(key))
          say(QStringLiteral("CLASH"), QStringLiteral("%1 (nabídka): Alt+%2 %3 | %4").arg(window->objectName(), key, inMenu[key], a->text()));
        inMenu.insert(key, a->text());
      }
    }
  }

  struct TTarget {
    QString key, text;
    std::function<void()> press;
    int depth = 0;  // of its control below the window
  };
  static int depthOf(const QWidget* w) {
    int depth = 0;
    for (; w && !w->isWindow(); w = w->parentWidget()) ++depth;
    return depth;
  }

  // What the window offers at this moment: its visible enabled buttons, the items of
  // its menus and drop-downs, and its pages.
  QList<TTarget> targets() {
    QList<TTarget> list;
    const auto actionTargets = [&](QAction* a, const QString& where) {
      if (!a || a->isSeparator() || !a->isEnabled() || !a->isVisible() || a->menu()) return;
      QPointer<QAction> p(a);
      list.append({QStringLiteral("%1/%2/%3").arg(where, a->objectName(), a->text()), a->text(), [p] {
                     if (p) p->trigger();
                   }});
    };
    for (QMenuBar* m : main_->findChildren<QMenuBar*>()) {
      for (QAction* top : m->actions()) {
        if (top->menu())
          for (QAction* a : top->menu()->actions()) actionTargets(a, plain(top->text()));
      }
    }
    for (QAbstractButton* b : main_->findChildren<QAbstractButton*>()) {
      if (!b->isVisible() || !b->isEnabled() || qobject_cast<QTabBar*>(b->parentWidget())) continue;
      if (auto* tool = qobject_cast<QToolButton*>(b)) {
        QMenu* menu = tool->menu() ? tool->menu() : tool->defaultAction() ? tool->defaultAction()->menu() : nullptr;
        if (menu)
          for (QAction* a : menu->actions()) actionTargets(a, plain(tool->text()));
      }
      QPointer<QAbstractButton> p(b);
      list.append({QStringLiteral("button/%1/%2").arg(b->objectName(), b->text()), b->text(),
                   [p] {
                     if (p) p->click();
                   },
                   depthOf(b)});
    }
    for (QTabWidget* tabs : main_->findChildren<QTabWidget*>()) {
      if (!tabs->isVisible()) continue;
      for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabEnabled(i)) continue;
        QPointer<QTabWidget> p(tabs);
        list.append({QStringLiteral("page/%1/%2").arg(tabs->objectName(), tabs->tabText(i)), tabs->tabText(i),
                     [p, i] {
                       if (p) p->setCurrentIndex(i);
                     },
                     depthOf(tabs)});
      }
    }
    return list;
  }

  void step() {
    if (busy_ || quitting_) return;
    if (!main_) {
      main_ = findMain();
      if (!main_) return stepper_.start(20);
      say(QStringLiteral("MAIN"), main_->objectName());
    }
    // Minimising, hiding to the tray: the user brings the window back.
    if (!main_->isVisible() || main_->isMinimized()) main_->showNormal();
    checkAccelerators(main_);
    QList<TTarget> next;
    QList<TTarget> quits, cancels;
    for (const TTarget& t : targets()) {
      const QString name = t.key.section(QLatin1Char('/'), 1, 1);
      if (isQuit(t.text)) {
        quits << t;
        continue;
      }
      // A wizard is left by its "Storno".
      if (plain(t.text) == QLatin1String("Storno")) {
        cancels << t;
        continue;
      }
      if (done_.contains(t.key) || isSkipped(t.text, name)) continue;
      next << t;
    }
    // A cap against a window that grows a new control at every press.
    if (next.isEmpty() || steps_ >= 400) return quit(quits.isEmpty() ? cancels : quits);
    // The controls of the page on show (the deepest) come before the toolbar that
    // opens another page, so that each page is walked while it is open.
    qsizetype pick = 0;
    for (qsizetype i = 1; i < next.size(); ++i)
      if (next[i].depth > next[pick].depth) pick = i;
    const TTarget& t = next[pick];
    done_ << t.key;
    ++steps_;
    say(QStringLiteral("STEP"), t.key);
    busy_ = true;
    t.press();
    busy_ = false;
    if (main_) stepper_.start(0);
  }

  void quit(const QList<TTarget>& quits) {
    quitting_ = true;
    if (!quits.isEmpty()) {
      say(QStringLiteral("QUIT"), quits.first().key);
      quits.first().press();
    } else {
      say(QStringLiteral("QUIT"), QStringLiteral("close"));
      main_->close();
    }
  }
};

void startWalker() {
  if (qgetenv("PELL_WINDOW_WALK") != "1" || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // The programs this one starts are left alone.
  qunsetenv("PELL_WINDOW_WALK");
  qunsetenv("LD_PRELOAD");
  // Qt's standard buttons as this program shows them (its translations are
  // installed once the application exists, so they are read on the event loop).
  QTimer::singleShot(0, [] {
    QMessageBox box;
    QStringList texts;
    for (QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel, QMessageBox::Close})
      texts << box.addButton(b)->text();
    say(QStringLiteral("STANDARD"), texts.join(QLatin1Char('|')));
  });
  new TWindowWalker(QCoreApplication::instance());  // lives as long as the application
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startWalker)
