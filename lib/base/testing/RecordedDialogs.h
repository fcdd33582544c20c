// The user's side of the message boxes in a test: while it lives it stands for
// the program's dialogs (InstallPellDialogs); what the boxes showed and asked is
// recorded, every question gets Answer, and a document to open is only noted.
//
// Test code only; the thread that shows the boxes.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include "PellDialogs.h"

class RecordedDialogs : public TPellDialogs {
 public:
  explicit RecordedDialogs(int answer = IDNO) : answer(answer) { InstallPellDialogs(this); }
  ~RecordedDialogs() override { InstallPellDialogs(nullptr); }
  RecordedDialogs(const RecordedDialogs&) = delete;
  RecordedDialogs& operator=(const RecordedDialogs&) = delete;

  void ShowMessageError(const QString& text, QObject* owner) override {
    errors << text;
    errorOwners << owner;
  }
  void ShowMessageInfo(const QString& text, QObject*) override { infos << text; }
  int ShowMessageConfirm(const QString& text, int, bool, QObject*) override {
    questions << text;
    return answer;
  }
  bool OpenDocument(const QString& file) override {
    documents << file;
    return true;
  }

  QStringList errors, infos, questions, documents;
  QList<QObject*> errorOwners;  // the window each error was shown over
  int answer;
};
