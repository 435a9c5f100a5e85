// Keeps the data field answering, however long a text is pasted into it.
// Qt lays a paragraph out again at every change, and breaks a line without a
// space at every position it tries for one: a field holding one long number
// took time that grew with the square of its length at each keystroke (18 s
// at 200,000 digits). The field breaks its lines anywhere instead, so that a
// keystroke costs in proportion to the text, and holds at most kDataFieldLimit
// characters: what goes in beyond them (a paste, a drop, a keystroke into a
// full field) is cut off at its end. A text within the limit stays as it is.
#pragma once

class QTextEdit;

// UTF-16 code units, as a send counts the text. Measured with lines broken
// anywhere: a keystroke in a field of this many took some 10 ms, in one of
// 1,000,000 some 150 ms, beyond the 100 ms a keystroke may take.
constexpr int kDataFieldLimit = 100000;

// Once, when the field is made. The field stays a plain QTextEdit.
void keepDataFieldAnswering(QTextEdit *field);
