// Lets a list box show its entries whole while the form keeps the box itself
// narrow: its open list is as wide as its longest entry (within the screen),
// and each entry's tool tip, in the open list as on the closed box, is its text.
#pragma once

class QComboBox;

// Once, when the box is made. Adds nothing to the entries themselves.
void showEntriesInFull(QComboBox *box);
