#pragma once

class QComboBox;

// While a combo box's list is open, Escape is the list's: it closes the list and nothing more.
// Qt offers the key to the window's shortcuts as well, and an annotating window's Escape closes
// the window (the capture editor, losing its annotations) or stops a recording.
void keepEscapeInOpenList(QComboBox* combo);
