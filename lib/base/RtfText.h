// A small reader that turns rich text (RTF) into plain text.
//
// It stands where the Windows programs loaded the text into a hidden rich-edit
// control and read it back in plain-text mode. It knows what such texts hold in
// this system (notes and memos written by the CRM client, e-mail bodies): groups,
// control words and symbols, \'xx bytes in code page 1250, \uN characters with
// their \ucN fallbacks, paragraph and line breaks, tabs and the common typographic
// symbols; destinations that carry no text (font and colour tables, style sheets,
// document information, pictures, objects, field instructions and every \*
// destination) are skipped.
//
// Stateless; safe from any thread.
#pragma once

#include <QString>

namespace RtfText {

// Sets Text to the plain text of Rtf: paragraphs separated by CR LF, tabs as tab
// characters. A text that does not begin with "{\rtf" (leading white space aside)
// is plain text already, as the rich-edit control took it: it comes back with
// every line break as CR LF.
// A document cut short (groups left open) gives the text read so far. Returns
// false, with Text empty, iff a \bin block runs past the end of the text.
bool toPlainText(const QString& rtf, QString& text);

}  // namespace RtfText
