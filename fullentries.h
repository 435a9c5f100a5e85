// Lets a list box show its entries whole while the form keeps the box itself
// narrow: its open list is as wide as its longest entry (within the screen),
// and each entry's tool tip, in the open list as on the closed box, is its text.
// Where an entry is still wider than its room, what is drawn ends in an
// ellipsis (ElidingStyle).
#pragma once

class QComboBox;

// Once, when the box is made. Adds nothing to the entries themselves.
void showEntriesInFull(QComboBox *box);
