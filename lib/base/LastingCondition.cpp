/*
 * Turns repeated reports of one lasting condition into one opening line, interval summaries that
 * count the calls since the last line, and one closing total.
 */
#include "LastingCondition.h"

TLastingCondition::TLastingCondition(TWrite write, qint64 intervalMs) : write_(std::move(write)), intervalMs_(intervalMs) {}

void TLastingCondition::Met(const QString& text, qint64 nowMs) {
  // A first call, or a new text while active, resets every counter, so the counts always belong to
  // one text.
  if (!active_ || text != text_) {
    active_ = true;
    text_ = text;
    lastLineMs_ = nowMs;
    sinceLine_ = 0;
    total_ = 1;
    write_(text);
    return;
  }
  ++sinceLine_;
  ++total_;
  // A clock set back counts as an interval gone by, so the lines never stop.
  if (nowMs - lastLineMs_ < intervalMs_ && nowMs >= lastLineMs_) return;
  write_(QStringLiteral("%1 (trvá dál; od minulého záznamu %2×)").arg(text).arg(sinceLine_));
  lastLineMs_ = nowMs;
  sinceLine_ = 0;
}

void TLastingCondition::Ended(const QString& text) {
  if (!active_) return;
  active_ = false;
  write_(QStringLiteral("%1 (stav trval, zjištěn %2×)").arg(text).arg(total_));
  text_.clear();
}
