#include "PellDBConnection.h"

#include <algorithm>

void TDBConnection::AddReader(TDBReader* reader) {
  if (std::find(readers_.begin(), readers_.end(), reader) == readers_.end()) readers_.push_back(reader);
}

void TDBConnection::RemoveReader(TDBReader* reader) {
  readers_.erase(std::remove(readers_.begin(), readers_.end(), reader), readers_.end());
}

void TDBConnection::BeforeWrite() {
  ++writeSerial_;
  if (releasing_) return;
  releasing_ = true;
  // A reader may remove itself while being released.
  std::vector<TDBReader*> readers = readers_;
  for (TDBReader* reader : readers)
    if (std::find(readers_.begin(), readers_.end(), reader) != readers_.end()) reader->ReleaseReader();
  releasing_ = false;
}

int PellDBErrors::TranslateEngineCode(int code) {
  if (code == ConnectionLost) return 2;
  if (code == ServerNotReachable) return 3;
  return code;
}
