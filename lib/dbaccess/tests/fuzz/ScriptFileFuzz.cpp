// Script/data files (.qsf): any file loads or is refused whole without harm, and
// every record of a loaded data section decodes; opened to be read record by
// record, every record decodes or raises a stream error. Input: the file's bytes.

#include "FuzzSupport.h"
#include "PellExceptions.h"
#include "ScriptFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString name = Fuzz::WriteFile(QStringLiteral("fuzz.qsf"), Fuzz::Bytes(data, size));
  if (name.isEmpty()) return 0;
  for (const bool headersOnly : {true, false}) {
    TScriptFile script;
    script.FileName = name;
    QStringList errors;
    script.OnError = [&errors](const QString& text) { errors << text; };
    const bool loaded = script.LoadFromFile(headersOnly);
    Fuzz::Check(loaded || script.Sections.Count() == 0, "a refused file kept sections");
    Fuzz::Check(loaded || !errors.isEmpty() || size == 0, "a refused file was not reported");
    if (!loaded || headersOnly) continue;
    for (int i = 0; i < script.Sections.Count(); ++i) {
      auto* section = dynamic_cast<TScriptDataSection*>(script.Sections.GetItem(i));
      if (!section) continue;
      section->SeekDataFirst();
      for (int r = 0; r < section->RecordCount; ++r) {
        section->LoadNextRecord();
        for (int f = 0; f < section->Fields.Count(); ++f) section->Fields.GetItem(f)->GetAsString();
      }
    }
  }
  TScriptFile open;
  open.FileName = name;
  if (open.OpenFromFile()) {
    try {
      for (int i = 0; i < open.Sections.Count(); ++i) {
        auto* section = dynamic_cast<TScriptDataSection*>(open.Sections.GetItem(i));
        if (!section) continue;
        section->SeekDataFirst();
        for (int r = 0; r < section->RecordCount; ++r) section->LoadNextRecord();
      }
    } catch (const EStreamError&) {
    }
  } else {
    Fuzz::Check(open.Sections.Count() == 0 && !open.IsOpen(), "a refused file stayed open");
  }
  return 0;
}
