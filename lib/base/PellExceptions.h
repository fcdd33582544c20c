// Exceptions of the base library.
//
// Only a few base routines raise (the INI class, the text log, the stream codec),
// as their callers expect; everything else reports through results.
#pragma once

#include <QString>
#include <exception>
#include <string>

class EPellException : public std::exception {
 public:
  explicit EPellException(QString message) : Message(std::move(message)), utf8_(Message.toStdString()) {}
  const char* what() const noexcept override { return utf8_.c_str(); }
  QString Message;

 private:
  std::string utf8_;
};

// A file could not be opened, written or closed.
class EInOutError : public EPellException {
 public:
  using EPellException::EPellException;
};

// An INI file could not be written.
class EIniFileException : public EPellException {
 public:
  using EPellException::EPellException;
};

// A registry value holds another type than the one asked for.
class ERegistryException : public EPellException {
 public:
  using EPellException::EPellException;
};

// A stream ended before the field being read, or a field is not valid.
class EStreamError : public EPellException {
 public:
  using EPellException::EPellException;
};
