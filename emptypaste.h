// Keeps a paste of an empty clipboard from reaching a text field: it inserts
// nothing, as a paste of nothing should. Qt 6.4's QTextEdit reads the first
// format of the clipboard's data without looking whether it has one, and ends
// the program when it has none (nothing copied since login, or the program
// that copied has quit); Qt 6.8 looks first.
#pragma once

class QTextEdit;

// Once, when the field is made. The field stays a plain QTextEdit.
void ignoreEmptyPaste(QTextEdit *field);
